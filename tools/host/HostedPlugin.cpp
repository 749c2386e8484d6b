/*
 * Loads a VST3 plug-in, turns text into normalised parameter values, and renders stereo audio
 * through it offline. load() makes the object, and prepare() must succeed before process() or
 * renderOffline() is used. parseValue() builds on describe(), and both rely on the plug-in's own
 * text conversion rather than a table of units. The framework wraps plug-in state in XML, which
 * getState() takes off and setState() puts back.
 */
#include "host/HostedPlugin.h"

#include "host/DecimalNumber.h"

#include <cmath>
#include <cstdlib>
#include <ctime>

namespace zarva::host
{
namespace
{
// More steps than this and a discrete parameter is set by number, not by listing its choices.
constexpr int maxListedChoices = 128;

// Words that set a two-choice parameter such as a switch.
const juce::StringArray switchOnWords { "on", "yes", "true" };
const juce::StringArray switchOffWords { "off", "no", "false" };

// Requiring two steps also keeps choiceValue() from dividing by zero.
bool hasChoices (const juce::AudioProcessorParameter& parameter)
{
    const int steps = parameter.getNumSteps();
    return parameter.isDiscrete() && steps >= 2 && steps <= maxListedChoices;
}

// Spreads the choices evenly over 0 to 1: index 2 of 5 gives 2 / 4 = 0.5.
float choiceValue (int index, int count)
{
    return static_cast<float> (index) / static_cast<float> (count - 1);
}

// A parameter that carries no host ID is known by its index, written as text.
juce::String hostIdOf (const juce::AudioProcessorParameter& parameter)
{
    if (const auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*> (&parameter))
        return hosted->getParameterID();
    return juce::String (parameter.getParameterIndex());
}
} // namespace

// Counts only time the calling thread spends running, so waiting and other threads' work are left
// out.
double threadCpuSeconds() noexcept
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double> (now.tv_sec) + 1.0e-9 * static_cast<double> (now.tv_nsec);
}

//==============================================================================
HostedPlugin::HostedPlugin (std::unique_ptr<juce::VST3PluginFormat> formatIn,
                            std::unique_ptr<juce::AudioPluginInstance> pluginIn)
    : format (std::move (formatIn)),
      plugin (std::move (pluginIn))
{
}

// Members are destroyed in reverse order of declaration, so `format` must stay declared before
// `plugin`.
HostedPlugin::~HostedPlugin() = default; // the instance goes before the format that loaded its module

std::unique_ptr<HostedPlugin> HostedPlugin::load (const juce::File& bundle, juce::String& error)
{
    const auto path = bundle.getFullPathName();
    if (! bundle.exists())
    {
        error = "no plug-in bundle at " + path;
        return nullptr;
    }

    auto vst3 = std::make_unique<juce::VST3PluginFormat>();
    juce::OwnedArray<juce::PluginDescription> types;
    vst3->findAllTypesForFile (types, path);
    if (types.isEmpty())
    {
        error = path + ": not a VST3 bundle that loads";
        return nullptr;
    }

    juce::String why;
    // The rate and block size here only serve creation; prepare() sets the ones used for
    // rendering.
    auto instance = vst3->createInstanceFromDescription (*types.getFirst(), 48000.0, 512, why);
    if (instance == nullptr)
    {
        error = path + ": the plug-in cannot be instantiated" + (why.isNotEmpty() ? " (" + why + ")" : juce::String());
        return nullptr;
    }

    return std::unique_ptr<HostedPlugin> (new HostedPlugin (std::move (vst3), std::move (instance)));
}

//==============================================================================
juce::AudioProcessorParameter* HostedPlugin::findParameter (const juce::String& id) const
{
    // `false` asks for the full 32-bit hash. A plug-in may instead use it with the top bit
    // cleared, so both are tried as unsigned text: 0x80000005 gives "5" and "2147483653".
    const auto hashed = juce::VST3ClientExtensions::convertJuceParameterId (id, false);
    const juce::StringArray candidates { id, juce::String (static_cast<unsigned int> (hashed & 0x7fffffffu)),
                                         juce::String (static_cast<unsigned int> (hashed)) };

    for (auto* parameter : plugin->getParameters())
        if (candidates.contains (hostIdOf (*parameter)))
            return parameter;
    // Tried last, so a parameter whose own ID is "bypass" wins. The result may be null when the
    // plug-in has no bypass parameter.
    if (id.equalsIgnoreCase (bypassId))
        return plugin->getBypassParameter();
    return nullptr;
}

ParameterDescription HostedPlugin::describe (const juce::AudioProcessorParameter& parameter)
{
    ParameterDescription d;
    d.hostId = hostIdOf (parameter);
    d.name = parameter.getName (256);
    d.label = parameter.getLabel();
    d.defaultText = parameter.getText (parameter.getDefaultValue(), 256);

    if (hasChoices (parameter))
    {
        const int count = parameter.getNumSteps();
        for (int i = 0; i < count; ++i)
            d.choices.add (parameter.getText (choiceValue (i, count), 256));
    }
    else
    {
        // The range comes from the text at both ends, with the unit removed. Ends are sorted
        // because a parameter may run downwards: "0 dB" to "-60 dB" gives -60 to 0. If either end
        // is a word, the range stays unset and parseValue() skips its range check.
        const auto low = parseDecimalWithUnit (parameter.getText (0.0f, 256), d.label);
        const auto high = parseDecimalWithUnit (parameter.getText (1.0f, 256), d.label);
        if (low && high)
            d.range = std::make_pair (juce::jmin (low->value, high->value), juce::jmax (low->value, high->value));
    }
    return d;
}

std::optional<float> HostedPlugin::parseValue (const juce::AudioProcessorParameter& parameter, const juce::String& text,
                                               juce::String& error)
{
    const auto d = describe (parameter);
    const auto wanted = text.trim();

    if (! d.choices.isEmpty())
    {
        // Texts are matched before indices. With the choices "1", "2" and "4", the input "2" picks
        // the second one, value 0.5, and not index 2.
        const int count = d.choices.size();
        for (int i = 0; i < count; ++i)
            if (d.choices[i].trim().equalsIgnoreCase (wanted))
                return choiceValue (i, count);

        // Reached only when the plug-in's own two texts did not match. On is the second choice and
        // off the first, whatever they are called.
        if (count == 2)
        {
            if (switchOnWords.contains (wanted, true))
                return 1.0f;
            if (switchOffWords.contains (wanted, true))
                return 0.0f;
        }

        // Digits alone rule out signs and points, and fewer than four of them cover every index
        // below maxListedChoices without overflowing the integer.
        if (wanted.containsOnly ("0123456789") && wanted.isNotEmpty() && wanted.length() < 4 &&
            wanted.getIntValue() < count)
            return choiceValue (wanted.getIntValue(), count);

        error = "'" + text + "' is not one of: " + d.choices.joinIntoString (", ") +
                (count == 2 ? ", " + switchOffWords.joinIntoString (", ") + ", " + switchOnWords.joinIntoString (", ")
                            : juce::String()) +
                " (any case), or an index from 0 to " + juce::String (count - 1);
        return std::nullopt;
    }

    const auto number = parseDecimalWithUnit (wanted, d.label);
    if (! number)
    {
        error = "'" + text + "' is not a decimal number: give digits with an optional point and exponent" +
                (d.label.isNotEmpty() ? ", then optionally " + d.label : juce::String()) + " (such as 0.5, 120, 2.5e3" +
                (d.label.isNotEmpty() ? " or 120 " + d.label : juce::String()) + ")";
        return std::nullopt;
    }

    if (d.range)
    {
        const auto [low, high] = *d.range;
        // Lets a value at the very end of the range pass despite rounding. A range of -60 to 0
        // allows 6e-8 beyond either end; a span below 1 allows 1e-9.
        const double slack = 1.0e-9 * juce::jmax (1.0, high - low);
        if (number->value < low - slack || number->value > high + slack)
        {
            error = number->digits + " is out of range: " + parameter.getText (0.0f, 64) + " to " +
                    parameter.getText (1.0f, 64) + (d.label.isNotEmpty() ? " " + d.label : juce::String());
            return std::nullopt;
        }
    }

    // Passes the number without its unit, so the plug-in's parser need not understand the suffix.
    const float normalised = parameter.getValueForText (number->digits);
    // NaN would slip through both comparisons, hence the separate finite test.
    if (! std::isfinite (normalised) || normalised < 0.0f || normalised > 1.0f)
    {
        error = "the plug-in does not accept " + number->digits;
        return std::nullopt;
    }
    return normalised;
}

//==============================================================================
bool HostedPlugin::prepare (double sampleRate, int maximumBlockSize, juce::String& error)
{
    auto layout = plugin->getBusesLayout();
    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
    {
        error = plugin->getName() + " has no audio input or no audio output";
        return false;
    }

    // Edits a copy of the present layout so the number of buses stays the same. The first bus each
    // way becomes stereo, and further ones, such as a side chain, are turned off.
    for (auto* buses : { &layout.inputBuses, &layout.outputBuses })
        for (int i = 0; i < buses->size(); ++i)
            buses->getReference (i) = i == 0 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();

    if (! plugin->setBusesLayout (layout))
    {
        error = plugin->getName() + " does not take stereo in and stereo out";
        return false;
    }

    // VST3 takes the process mode and bus arrangement while a plug-in is inactive, so both are
    // settled before prepareToPlay() activates it.
    plugin->setNonRealtime (true);
    plugin->prepareToPlay (sampleRate, maximumBlockSize);
    return true;
}

void HostedPlugin::release()
{
    plugin->releaseResources();
}

std::optional<juce::int64> HostedPlugin::tailSamples() const
{
    const double seconds = plugin->getTailLengthSeconds();
    // Infinity must be caught before rounding, as it has no integer value. A finite tail of 0.5 s
    // at 48000 Hz gives 24000 samples, and a negative one counts as 0.
    if (std::isinf (seconds))
        return std::nullopt;
    return static_cast<juce::int64> (std::llround (juce::jmax (0.0, seconds) * plugin->getSampleRate()));
}

void HostedPlugin::process (juce::AudioBuffer<float>& block)
{
    const double start = threadCpuSeconds();
    plugin->processBlock (block, noMidi);
    cpuSeconds += threadCpuSeconds() - start;
    // The plug-in may write MIDI output into this buffer, which would otherwise be its input for
    // the next block.
    noMidi.clear();
}

juce::AudioBuffer<float> renderOffline (HostedPlugin& plugin, const juce::AudioBuffer<float>& input, int extraSamples,
                                        int blockSize, const std::function<void (double)>& progress)
{
    const int total = input.getNumSamples() + extraSamples;
    juce::AudioBuffer<float> audio (2, total);
    audio.clear();
    // Input channels beyond two are ignored, and a one-channel input leaves the second channel
    // silent.
    for (int channel = 0; channel < juce::jmin (2, input.getNumChannels()); ++channel)
        audio.copyFrom (channel, 0, input, channel, 0, input.getNumSamples());

    // `blockSize` must be above zero and within the maximum given to prepare(). A total of 1000 in
    // blocks of 512 runs 512 and then 488 samples.
    for (int start = 0; start < total; start += blockSize)
    {
        const int count = juce::jmin (blockSize, total - start);
        // Refers to the samples in `audio` without copying them, so the plug-in's output replaces
        // the input there.
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, start, count);
        plugin.process (block);
        if (progress)
            progress (static_cast<double> (start + count) / total);
    }
    return audio;
}

//==============================================================================
// The framework's VST3 host keeps a plug-in's state as XML holding the
// component's and the controller's blocks in base64 ("IComponent",
// "IEditController"); the component's block is the plug-in's own state.
namespace
{
constexpr const char* hostStateTag = "VST3PluginState";
constexpr const char* componentTag = "IComponent";
} // namespace

juce::MemoryBlock HostedPlugin::getState() const
{
    juce::MemoryBlock wrapped;
    plugin->getStateInformation (wrapped);

    juce::MemoryBlock state;
    // If the wrapper cannot be read or has no component element, the state returned is an empty
    // block.
    if (const auto xml =
            juce::AudioProcessor::getXmlFromBinary (wrapped.getData(), static_cast<int> (wrapped.getSize())))
        if (const auto* component = xml->getChildByName (componentTag))
            state.fromBase64Encoding (component->getAllSubText());
    return state;
}

void HostedPlugin::setState (const juce::MemoryBlock& state)
{
    juce::XmlElement xml (hostStateTag);
    // JUCE's own base64 form puts the byte count before the data, so this must be paired with
    // fromBase64Encoding(), as in getState(); ordinary base64 does not fit.
    xml.createNewChildElement (componentTag)->addTextElement (state.toBase64Encoding());

    juce::MemoryBlock wrapped;
    juce::AudioProcessor::copyXmlToBinary (xml, wrapped);
    plugin->setStateInformation (wrapped.getData(), static_cast<int> (wrapped.getSize()));
}

bool HostedPlugin::loadPresetFile (const juce::MemoryBlock& presetFile)
{
    // setPreset() is reached through the visitor that getExtensions() calls back. For an instance
    // without a VST3 client the callback does not run, and `loaded` stays false.
    struct PresetLoader final : juce::ExtensionsVisitor
    {
        explicit PresetLoader (const juce::MemoryBlock& file)
            : data (file)
        {
        }
        void visitVST3Client (const VST3Client& client) override { loaded = client.setPreset (data); }

        // Only a reference, which is enough because the loader does not outlive this call.
        const juce::MemoryBlock& data;
        bool loaded = false;
    };

    PresetLoader loader (presetFile);
    plugin->getExtensions (loader);
    return loader.loaded;
}
} // namespace zarva::host
