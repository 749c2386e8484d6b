/*
 * Declares the processor that joins the parameter tree, the reverb engine and the scratch buffer
 * between host and engine. Parameter values flow from the tree through a fixed list of sources
 * into one settings struct per block. prepareToPlay has to come before the first block, since it
 * sets the engine's rate and sizes the buffer. The order of the data members matters, because some
 * are built from earlier ones.
 */
#pragma once

#include "dsp/ParameterTable.h"
#include "dsp/VaporaReverb.h"
#include "plugin/StateRestore.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <vector>

class KelvoVaporaReverbAudioProcessor final : public juce::AudioProcessor
{
public:
    KelvoVaporaReverbAudioProcessor();
    ~KelvoVaporaReverbAudioProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Frames the scratch buffer holds; lets tests check when the audio thread allocates.
    size_t getFrameBufferSize() const noexcept { return frameBuffer.size(); }

    // Must stay declared above the setting sources and the state restorer: both use it while they
    // are constructed, and reverse destruction keeps it alive until they are gone.
    juce::AudioProcessorValueTreeState parameters;

private:
    static BusesProperties stereoBuses();
    kelvo::dsp::ReverbSettings readSettings() const noexcept;

    // Each setting the engine reads and the parameter value it comes from, found once by ID.
    struct SettingSource
    {
        // Points to a member of the settings struct rather than to one object, so the same entry
        // fills a fresh struct for each block.
        float kelvo::dsp::ReverbSettings::*setting;
        // Owned by the parameter tree, not by this struct.
        std::atomic<float>* value;
    };
    static constexpr size_t settingCount = kelvo::dsp::parameterCount;
    std::array<SettingSource, settingCount> findSettingSources() const;

    const std::array<SettingSource, settingCount> settingSources = findSettingSources();
    kelvo::state::StateRestorer stateRestorer { parameters };
    kelvo::dsp::VaporaReverb reverb;
    // Only ever grows during playback, when a block is longer than the buffer; prepareToPlay sets
    // its length anew.
    std::vector<kelvo::dsp::StereoFrame> frameBuffer;
    double preparedRate = 0.0; // the rate of the last prepareToPlay, 0 before the first

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelvoVaporaReverbAudioProcessor)
};
