#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace zarva::host
{
// What a host can learn about one parameter through the plug-in's own text
// conversion: its name, unit, and either its choices or its plain range.
struct ParameterDescription
{
    juce::String hostId; // the ID the host sees (for VST3, the numeric parameter ID)
    juce::String name;
    juce::String label;
    juce::StringArray choices;                      // one per step of a discrete parameter
    std::optional<std::pair<double, double>> range; // plain range of a continuous one, when its text is numeric
    juce::String defaultText;
};

// One instance of a VST3 plug-in loaded from its bundle through the framework's
// VST3 hosting, so it runs through the module's entry points, factory, component
// and controller. It is driven as a DAW drives an offline render: stereo in and
// out, offline mode, and parameter changes delivered with the next process call.
// Everything here runs on the message thread.
class HostedPlugin final
{
public:
    static constexpr const char* bypassId = "bypass";

    // Loads the first plug-in class of a bundle. nullptr and a one-line reason on failure.
    static std::unique_ptr<HostedPlugin> load (const juce::File& bundle, juce::String& error);
    ~HostedPlugin();

    juce::AudioPluginInstance& instance() noexcept { return *plugin; }
    const juce::AudioPluginInstance& instance() const noexcept { return *plugin; }
    juce::String getName() const { return plugin->getName(); }

    // The parameter a host would automate for `id`: either the ID the host sees,
    // or a plug-in's own string ID, which a framework-built plug-in hashes into its
    // VST3 ID exactly as `VST3ClientExtensions::convertJuceParameterId` does, or
    // "bypass" for the host's bypass parameter.
    juce::AudioProcessorParameter* findParameter (const juce::String& id) const;

    static ParameterDescription describe (const juce::AudioProcessorParameter& parameter);

    // The normalised value for `text` given as a decimal number in the parameter's
    // plain units (an optional unit suffix is allowed) or, for a discrete
    // parameter, a choice by its text (any case) or its index, and for a switch
    // also on/off, yes/no, true/false. nullopt and a reason when the text is not
    // wholly one of those, out of range, or not one of the choices.
    static std::optional<float> parseValue (const juce::AudioProcessorParameter& parameter, const juce::String& text,
                                            juce::String& error);

    // Sets stereo in and out, offline processing, and activates the plug-in.
    bool prepare (double sampleRate, int maximumBlockSize, juce::String& error);
    void release();

    // The tail the plug-in reports at the prepared rate, in samples; nullopt when infinite.
    std::optional<juce::int64> tailSamples() const;

    // Processes one block in place and adds the thread CPU time it took to `cpuSeconds`.
    void process (juce::AudioBuffer<float>& block);
    double getProcessingCpuSeconds() const noexcept { return cpuSeconds; }

    // The component's state block, exactly as a DAW stores it in a project.
    juce::MemoryBlock getState() const;
    // Hands a state block to the component and its controller, as a DAW does when
    // it opens a project.
    void setState (const juce::MemoryBlock& state);
    // Hands a whole .vstpreset file to the plug-in as a host loads a preset: the
    // SDK's reader checks the class ID, then the component and the controller
    // take its state. False when the plug-in or the reader refuses it.
    bool loadPresetFile (const juce::MemoryBlock& presetFile);

private:
    HostedPlugin (std::unique_ptr<juce::VST3PluginFormat>, std::unique_ptr<juce::AudioPluginInstance>);

    std::unique_ptr<juce::VST3PluginFormat> format;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::MidiBuffer noMidi;
    double cpuSeconds = 0.0;

    JUCE_DECLARE_NON_COPYABLE (HostedPlugin)
};

// Runs `input` and then `extraSamples` of silence through a prepared plug-in in
// blocks of `blockSize` (the last one shorter), as a DAW's offline render does,
// and returns the output. `progress` hears the share done after each block.
juce::AudioBuffer<float> renderOffline (HostedPlugin& plugin, const juce::AudioBuffer<float>& input, int extraSamples,
                                        int blockSize, const std::function<void (double)>& progress = {});

// Seconds of CPU time the calling thread has used.
double threadCpuSeconds() noexcept;
} // namespace zarva::host
