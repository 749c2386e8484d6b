// "Bench Peer Reverb": juce::dsp::Reverb with its default parameters as a VST3 of
// its own, so that zarva_hosted_bench reaches both reverbs through the same host.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

namespace
{
class PeerReverbProcessor final : public juce::AudioProcessor
{
public:
    PeerReverbProcessor()
        : AudioProcessor (BusesProperties()
                              .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
    }

    const juce::String getName() const override { return JucePlugin_Name; }

    // Stereo in and out is the one layout accepted, so the channel count of 2 given to
    // reverb.prepare holds; a mono or surround request is refused.
    bool isBusesLayoutSupported (const BusesLayout& layout) const override
    {
        return layout.getMainInputChannelSet() == juce::AudioChannelSet::stereo() &&
               layout.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
    }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override
    {
        // Fields in ProcessSpec's order: sample rate, largest block, channels. The cast is needed
        // because braces reject narrowing from int to uint32.
        reverb.prepare ({ sampleRate, static_cast<juce::uint32> (maximumBlockSize), 2 });
        // Clears the reverb's delay lines, so a tail from an earlier run can't leak into the next.
        reverb.reset();
    }

    void releaseResources() override {}

    using AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        // A reverb tail decays towards denormal floats, which can be slow to compute with; they
        // count as zero until this scope ends.
        juce::ScopedNoDenormals noDenormals;
        // The block refers to the buffer's own samples, so the replacing context reads input and
        // writes output in place.
        juce::dsp::AudioBlock<float> block (buffer);
        reverb.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    juce::dsp::Reverb reverb;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PeerReverbProcessor)
};
} // namespace

// JUCE's plug-in wrapper calls this for each instance and owns the result.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PeerReverbProcessor();
}
