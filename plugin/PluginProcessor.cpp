/*
 * Builds the host's parameters from the rows of the parameter table and runs stereo audio through
 * the reverb engine. The same rows later tie each engine setting to its live parameter value, so
 * every block starts by copying those values into a settings struct for the engine. Audio is then
 * packed into stereo frames, processed and unpacked into the host's own buffer, unless the engine
 * reports that the silent block can be skipped. Saved state travels as XML between the host and
 * the parameter tree.
 */
#include "plugin/PluginProcessor.h"

#include "dsp/ParameterTable.h"
#include "plugin/ParameterIds.h"
#include "plugin/PluginEditor.h"
#include "plugin/StateRestore.h"

#include <cmath>

namespace
{
// A mode's position in the table is its choice index, and the saved state holds that index, so
// reordering the modes changes what existing projects load.
juce::StringArray qualityChoices()
{
    juce::StringArray choices;
    for (const auto& mode : kelvo::dsp::qualityModes)
        choices.add (mode.hostName);
    return choices;
}

// One parameter as its row of the table describes it.
std::unique_ptr<juce::RangedAudioParameter> makeParameter (const kelvo::dsp::ParameterSpec& p)
{
    const juce::ParameterID id { p.id, 1 };
    switch (p.kind)
    {
    case kelvo::dsp::ParameterKind::toggle:
        // The table keeps every default as a float; above 0.5 means on, so 1 starts on while 0 and
        // 0.5 itself start off.
        return std::make_unique<juce::AudioParameterBool> (id, p.name, p.defaultValue > 0.5f);
    case kelvo::dsp::ParameterKind::choice:
        return std::make_unique<juce::AudioParameterChoice> (id, p.name, qualityChoices(),
                                                             static_cast<int> (p.defaultValue));
    // Leaves the switch for the float parameter built below.
    case kelvo::dsp::ParameterKind::continuous: break;
    }
    return std::make_unique<juce::AudioParameterFloat> (
        id, p.name, juce::NormalisableRange<float> { p.start, p.end, p.interval, p.skew }, p.defaultValue,
        juce::AudioParameterFloatAttributes().withLabel (p.label));
}

} // namespace

juce::AudioProcessor::BusesProperties KelvoVaporaReverbAudioProcessor::stereoBuses()
{
    return BusesProperties()
        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

// The null argument means the tree runs without an undo manager. The setting sources are filled by
// their member initialiser once the tree has its parameters, before this body runs.
KelvoVaporaReverbAudioProcessor::KelvoVaporaReverbAudioProcessor()
    : juce::AudioProcessor (stereoBuses()),
      parameters (*this, nullptr, kelvo::ids::treeType, createParameterLayout())
{
}

KelvoVaporaReverbAudioProcessor::~KelvoVaporaReverbAudioProcessor() = default;

// Runs while the tree is still being constructed, so it is static and relies on the table alone.
// Parameters are added in row order.
juce::AudioProcessorValueTreeState::ParameterLayout KelvoVaporaReverbAudioProcessor::createParameterLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;
    for (const auto& row : kelvo::dsp::parameterTable)
        params.push_back (makeParameter (row));
    return { params.begin(), params.end() };
}

//==============================================================================
const juce::String KelvoVaporaReverbAudioProcessor::getName() const
{
    return JucePlugin_Name;
}
double KelvoVaporaReverbAudioProcessor::getTailLengthSeconds() const
{
    return 8.0;
}
bool KelvoVaporaReverbAudioProcessor::acceptsMidi() const
{
    return false;
}
bool KelvoVaporaReverbAudioProcessor::producesMidi() const
{
    return false;
}
bool KelvoVaporaReverbAudioProcessor::isMidiEffect() const
{
    return false;
}

juce::AudioProcessorEditor* KelvoVaporaReverbAudioProcessor::createEditor()
{
    return new KelvoVaporaReverbAudioProcessorEditor (*this);
}

bool KelvoVaporaReverbAudioProcessor::hasEditor() const
{
    return true;
}

// One program with an empty name; selecting or renaming it changes nothing.
int KelvoVaporaReverbAudioProcessor::getNumPrograms()
{
    return 1;
}
int KelvoVaporaReverbAudioProcessor::getCurrentProgram()
{
    return 0;
}
void KelvoVaporaReverbAudioProcessor::setCurrentProgram (int) {}
const juce::String KelvoVaporaReverbAudioProcessor::getProgramName (int)
{
    return {};
}
void KelvoVaporaReverbAudioProcessor::changeProgramName (int, const juce::String&) {}

// Accepts stereo in with stereo out and nothing else: mono to stereo fails the equality, mono to
// mono fails the second test.
bool KelvoVaporaReverbAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();
    return input == output && output == juce::AudioChannelSet::stereo();
}

//==============================================================================
void KelvoVaporaReverbAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // The app's audio device restarts whenever a JACK input or output port gains its
    // first connection or loses its last: at the same rate, the tail rings on. Hosts
    // of the plug-in formats prepare to start afresh, and get a cleared engine.
    const bool appDeviceRestart =
        wrapperType == wrapperType_Standalone && juce::exactlyEqual (sampleRate, preparedRate);
    // The stored rate starts at 0, so the first call prepares the engine even in the app. After
    // that, 48000 followed by 48000 keeps the tail there, while 48000 followed by 44100 prepares
    // again.
    if (! appDeviceRestart)
        reverb.prepare (sampleRate);
    preparedRate = sampleRate;
    // Sized here so that blocks up to the announced length need no allocation in processBlock; an
    // announced size of 0 still gives one frame.
    frameBuffer.resize (static_cast<size_t> (juce::jmax (1, samplesPerBlock)));
}

// Leaves the engine's state alone, which lets the app's tail survive a stop and a restart at the
// same rate.
void KelvoVaporaReverbAudioProcessor::releaseResources() {}

// Looks parameters up by their string ID once, so that the audio thread only follows pointers. The
// IDs come from the table that built the tree, so each lookup finds its parameter.
std::array<KelvoVaporaReverbAudioProcessor::SettingSource, KelvoVaporaReverbAudioProcessor::settingCount>
KelvoVaporaReverbAudioProcessor::findSettingSources() const
{
    std::array<SettingSource, settingCount> sources {};
    for (size_t i = 0; i < settingCount; ++i)
    {
        const auto& row = kelvo::dsp::parameterTable[i];
        sources[i] = { row.field, parameters.getRawParameterValue (row.id) };
    }
    return sources;
}

// Values arrive in each parameter's own units, not 0 to 1: a toggle as 0 or 1, a choice as its
// index. Each load is atomic by itself, but the set is not, so a change made midway can show up in
// part until the next block.
kelvo::dsp::ReverbSettings KelvoVaporaReverbAudioProcessor::readSettings() const noexcept
{
    kelvo::dsp::ReverbSettings settings;
    for (const auto& source : settingSources)
        settings.*source.setting = source.value->load();
    return settings;
}

void KelvoVaporaReverbAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    if (numChannels < 2 || numSamples <= 0)
        return;

    const auto count = static_cast<size_t> (numSamples);
    if (frameBuffer.size() < count)
        frameBuffer.resize (count); // only when the host sends more than it announced

    // Comes before the silence check, so a knob moved during a silent block still reaches the
    // engine.
    reverb.updateSettings (readSettings());

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    // A silent block at the engine's rest costs little; interleaving it would cost
    // more than the engine does.
    if (! reverb.skipSilentChannels (left, right, numSamples))
    {
        // The engine works on interleaved frames, while the host supplies one array per channel.
        for (size_t i = 0; i < count; ++i)
            frameBuffer[i] = { left[i], right[i] };

        reverb.process (frameBuffer.data(), numSamples);

        for (size_t i = 0; i < count; ++i)
        {
            left[i] = frameBuffer[i].left;
            right[i] = frameBuffer[i].right;
        }
    }

    // Channels beyond the first two get no reverb and are silenced, also when the engine skipped
    // the block.
    for (int channel = 2; channel < numChannels; ++channel)
        buffer.clear (channel, 0, numSamples);
}

//==============================================================================
void KelvoVaporaReverbAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = parameters.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void KelvoVaporaReverbAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Data that yields no XML leaves the current parameters as they are.
    if (const auto xml = kelvo::state::readPluginStateXml (data, sizeInBytes))
        stateRestorer.restore (*xml);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KelvoVaporaReverbAudioProcessor();
}
