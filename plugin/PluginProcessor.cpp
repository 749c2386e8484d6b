#include "plugin/PluginProcessor.h"

#include "plugin/ParameterIds.h"
#include "plugin/PluginEditor.h"
#include "plugin/StateRestore.h"

#include <cmath>

namespace
{
using Range = juce::NormalisableRange<float>;

std::unique_ptr<juce::AudioParameterFloat> makeFloat (const char* id, const char* name, Range range, float defaultValue,
                                                      const char* label = "")
{
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name, range, defaultValue,
                                                        juce::AudioParameterFloatAttributes().withLabel (label));
}

juce::StringArray qualityChoices()
{
    return { "Clean 48k", "Cold Digital", "Sunny Tape", "Scorched Cassette" };
}

} // namespace

juce::AudioProcessor::BusesProperties KelvoVaporaReverbAudioProcessor::stereoBuses()
{
    return BusesProperties()
        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

KelvoVaporaReverbAudioProcessor::KelvoVaporaReverbAudioProcessor()
    : juce::AudioProcessor (stereoBuses()),
      parameters (*this, nullptr, kelvo::ids::treeType, createParameterLayout())
{
}

KelvoVaporaReverbAudioProcessor::~KelvoVaporaReverbAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout KelvoVaporaReverbAudioProcessor::createParameterLayout()
{
    namespace id = kelvo::ids;

    std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;
    params.push_back (makeFloat (id::dry, "Dry", { 0.0f, 1.5f, 0.001f, 1.0f }, 1.0f));
    params.push_back (makeFloat (id::wet, "Wet", { 0.0f, 1.5f, 0.001f, 1.0f }, 0.35f));
    params.push_back (makeFloat (id::size, "Size / Time", { 0.0f, 1.0f, 0.001f, 1.0f }, 0.75f));
    params.push_back (makeFloat (id::time, "Decay", { 0.0f, 0.999f, 0.001f, 1.0f }, 0.75f));
    params.push_back (makeFloat (id::predelay, "Predelay", { 0.0f, 250.0f, 0.1f, 2.0f }, 0.0f, "ms"));
    params.push_back (makeFloat (id::tone, "Tone", { 0.0f, 1.0f, 0.001f, 1.0f }, 0.45f));
    params.push_back (makeFloat (id::diffusion, "Diffusion", { 0.0f, 1.0f, 0.001f, 1.0f }, 0.7f));
    params.push_back (makeFloat (id::lowcut, "Lowcut", { 20.0f, 1000.0f, 0.1f, 0.35f }, 80.0f, "Hz"));
    params.push_back (makeFloat (id::pregain, "Pregain", { 0.0f, 4.0f, 0.001f, 1.0f }, 0.2f));
    params.push_back (
        std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id::freeze, 1 }, "Freeze", false));
    params.push_back (makeFloat (id::mod, "Mod", { 0.0f, 1.0f, 0.001f, 1.0f }, 0.0f));
    params.push_back (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id::quality, 1 }, "Quality",
                                                                    qualityChoices(), 1));

    return { params.begin(), params.end() };
}

//==============================================================================
const juce::String KelvoVaporaReverbAudioProcessor::getName() const
{
    return "Zarva Redo";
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

bool KelvoVaporaReverbAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();
    return input == output && output == juce::AudioChannelSet::stereo();
}

//==============================================================================
void KelvoVaporaReverbAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    reverb.prepare (sampleRate);
    frameBuffer.resize (static_cast<size_t> (juce::jmax (1, samplesPerBlock)));
}

void KelvoVaporaReverbAudioProcessor::releaseResources() {}

std::array<KelvoVaporaReverbAudioProcessor::SettingSource, KelvoVaporaReverbAudioProcessor::settingCount>
KelvoVaporaReverbAudioProcessor::findSettingSources() const
{
    namespace id = kelvo::ids;
    using S = kelvo::dsp::ReverbSettings;
    const auto source = [this] (float S::*setting, const char* paramId) {
        return SettingSource { setting, parameters.getRawParameterValue (paramId) };
    };

    return { source (&S::dry, id::dry),
             source (&S::wet, id::wet),
             source (&S::size, id::size),
             source (&S::time, id::time),
             source (&S::predelay, id::predelay),
             source (&S::tone, id::tone),
             source (&S::diffusion, id::diffusion),
             source (&S::lowcut, id::lowcut),
             source (&S::pregain, id::pregain),
             source (&S::freeze, id::freeze),
             source (&S::mod, id::mod),
             source (&S::quality, id::quality) };
}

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

    reverb.updateSettings (readSettings());

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    for (size_t i = 0; i < count; ++i)
        frameBuffer[i] = { left[i], right[i] };

    reverb.process (frameBuffer.data(), numSamples);

    for (size_t i = 0; i < count; ++i)
    {
        left[i] = frameBuffer[i].left;
        right[i] = frameBuffer[i].right;
    }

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
    const auto xml = kelvo::state::readStateXml (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (kelvo::ids::treeType))
        return;

    stateRestorer.restore (*xml);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KelvoVaporaReverbAudioProcessor();
}
