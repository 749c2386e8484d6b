#include "render/RenderCommand.h"

#include "host/AudioFiles.h"
#include "host/HostedPlugin.h"
#include "plugin/ParameterIds.h"
#include "render/DecayAnalysis.h"
#include "render/DemoMaterial.h"
#include "render/RenderPicture.h"
#include "render/Resampler.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <ostream>

namespace zarva::render
{
namespace
{
using host::displayPath;
using host::HostedPlugin;
using host::PendingFile;
using host::SampleFormat;

constexpr double defaultRate = 48000.0;
constexpr int defaultBlockSize = 512;
constexpr double lowestRate = 8000.0;
constexpr double highestRate = 768000.0;
constexpr int largestBlockSize = 65536;
constexpr double longestDemoSeconds = 3600.0;
constexpr double longestTailSeconds = 60.0; // what a plug-in reporting an endless tail gets

//==============================================================================
struct CommandError
{
    int exitCode;
    juce::String message;
};

[[noreturn]] void failUsage (const juce::String& message)
{
    throw CommandError { exitUsage, message };
}

[[noreturn]] void fail (const juce::String& message)
{
    throw CommandError { exitFailure, message };
}

struct Setting
{
    juce::String id;
    juce::String value;
};

struct Options
{
    juce::File input;  // none: the built-in demo
    juce::File output; // the render, or with --ir the impulse response
    bool impulseResponse = false;
    juce::File picture;
    juce::File stateIn;
    juce::File stateOut;
    juce::File bundle { juce::String (ZARVA_DEFAULT_BUNDLE) };
    std::vector<Setting> settings;
    std::optional<double> rate;
    int blockSize = defaultBlockSize;
    SampleFormat format = SampleFormat::int24;
    double demoSeconds = demoPhraseSeconds;
    bool listParameters = false;
    bool help = false;
};

bool isSet (const juce::File& file)
{
    return file != juce::File();
}

juce::File fileArgument (const juce::String& option, const juce::String& path)
{
    if (path.isEmpty())
        failUsage (option + " needs a file name");
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

double numberArgument (const juce::String& option, const juce::String& text, double lowest, double highest)
{
    const auto digits = text.trim().toStdString();
    char* end = nullptr;
    const double value = std::strtod (digits.c_str(), &end);
    if (digits.empty() || *end != '\0' || ! (value >= lowest && value <= highest))
        failUsage (option + " wants a number from " + juce::String (lowest) + " to " + juce::String (highest) +
                   ", not '" + text + "'");
    return value;
}

void requireExtension (const juce::String& role, const juce::File& file, const char* extension)
{
    if (! file.hasFileExtension (extension))
        failUsage (role + " " + displayPath (file) + " must end in " + extension);
}

Options parseArguments (const juce::StringArray& args)
{
    static const juce::StringArray optionsWithValue { "-o",         "--out",       "--plugin", "--set",
                                                      "--state-in", "--state-out", "--rate",   "--block",
                                                      "--bits",     "--png",       "--ir",     "--demo-length" };
    Options o;
    juce::StringArray files;
    juce::File impulseFile;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        if (arg == "--")
        {
            while (++i < args.size())
                files.add (args[i]);
            break;
        }
        if (! arg.startsWith ("-") || arg == "-")
        {
            files.add (arg);
            continue;
        }

        const auto name = arg.upToFirstOccurrenceOf ("=", false, false);
        if (name == "-h" || name == "--help")
        {
            o.help = true;
            continue;
        }
        if (name == "--list")
        {
            o.listParameters = true;
            continue;
        }
        if (! optionsWithValue.contains (name))
            failUsage ("unknown option " + name + " (see --help)");

        juce::String value;
        if (arg.containsChar ('='))
            value = arg.fromFirstOccurrenceOf ("=", false, false);
        else if (i + 1 < args.size())
            value = args[++i];
        else
            failUsage (name + " needs a value");

        if (name == "-o" || name == "--out")
            o.output = fileArgument (name, value);
        else if (name == "--plugin")
            o.bundle = fileArgument (name, value);
        else if (name == "--set")
        {
            if (! value.containsChar ('=') || value.upToFirstOccurrenceOf ("=", false, false).trim().isEmpty())
                failUsage ("--set wants ID=VALUE, not '" + value + "'");
            o.settings.push_back ({ value.upToFirstOccurrenceOf ("=", false, false).trim(),
                                    value.fromFirstOccurrenceOf ("=", false, false) });
        }
        else if (name == "--state-in")
            o.stateIn = fileArgument (name, value);
        else if (name == "--state-out")
            o.stateOut = fileArgument (name, value);
        else if (name == "--rate")
            o.rate = numberArgument (name, value, lowestRate, highestRate);
        else if (name == "--block")
        {
            const double size = numberArgument (name, value, 1, largestBlockSize);
            if (! juce::exactlyEqual (size, std::floor (size)))
                failUsage ("--block wants a whole number of samples, not '" + value + "'");
            o.blockSize = static_cast<int> (size);
        }
        else if (name == "--bits")
        {
            if (value == "16")
                o.format = SampleFormat::int16;
            else if (value == "24")
                o.format = SampleFormat::int24;
            else if (value == "32f")
                o.format = SampleFormat::float32;
            else
                failUsage ("--bits wants 16, 24 or 32f, not '" + value + "'");
        }
        else if (name == "--png")
            o.picture = fileArgument (name, value);
        else if (name == "--ir")
            impulseFile = fileArgument (name, value);
        else if (name == "--demo-length")
            o.demoSeconds = numberArgument (name, value, 0.001, longestDemoSeconds);
    }

    if (o.help)
        return o;

    if (files.size() > 1)
        failUsage ("one INPUT at most, not " + files.joinIntoString (" "));
    if (files.size() == 1)
        o.input = fileArgument ("INPUT", files[0]);

    if (o.listParameters)
    {
        if (isSet (o.input) || isSet (o.output) || isSet (impulseFile))
            failUsage ("--list takes no INPUT or output");
        return o;
    }

    if (isSet (impulseFile))
    {
        if (isSet (o.input) || isSet (o.output))
            failUsage ("--ir renders an impulse to FILE: it takes no INPUT or -o");
        o.output = impulseFile;
        o.impulseResponse = true;
        requireExtension ("--ir", o.output, ".wav");
    }
    else if (! isSet (o.output))
        failUsage ("no output: give -o OUTPUT.wav (see --help)");
    else
        requireExtension ("OUTPUT", o.output, ".wav");
    if (isSet (o.picture))
        requireExtension ("--png", o.picture, ".png");
    return o;
}

//==============================================================================
// Whether two paths reach the same file: the same resolved path (symbolic links
// followed) or, for existing files, the same file behind two names.
bool sameFile (const juce::File& a, const juce::File& b)
{
    namespace fs = std::filesystem;
    const fs::path pathA (a.getFullPathName().toStdString());
    const fs::path pathB (b.getFullPathName().toStdString());

    std::error_code ignored;
    const auto canonicalA = fs::weakly_canonical (pathA, ignored);
    const auto canonicalB = fs::weakly_canonical (pathB, ignored);
    if (canonicalA == canonicalB)
        return true;

    std::error_code missing;
    return fs::equivalent (pathA, pathB, missing) && ! missing;
}

// No file that is read may be written, and no two outputs may share a file.
void requireSeparateFiles (const Options& o)
{
    struct Named
    {
        juce::String role;
        juce::File file;
    };
    std::vector<Named> outputs, inputs;
    for (const Named& n : { Named { o.impulseResponse ? "--ir" : "OUTPUT", o.output }, Named { "--png", o.picture },
                            Named { "--state-out", o.stateOut } })
        if (isSet (n.file))
            outputs.push_back (n);
    for (const Named& n : { Named { "INPUT", o.input }, Named { "--state-in", o.stateIn } })
        if (isSet (n.file))
            inputs.push_back (n);

    for (size_t i = 0; i < outputs.size(); ++i)
    {
        for (const auto& in : inputs)
            if (sameFile (outputs[i].file, in.file))
                failUsage (outputs[i].role + " " + displayPath (outputs[i].file) + " is the same file as " + in.role +
                           ": it would be overwritten");
        for (size_t j = i + 1; j < outputs.size(); ++j)
            if (sameFile (outputs[i].file, outputs[j].file))
                failUsage (outputs[i].role + " and " + outputs[j].role + " name the same file");
    }
}

std::unique_ptr<PendingFile> reserveOutput (const juce::File& file)
{
    if (! isSet (file))
        return nullptr;
    auto pending = std::make_unique<PendingFile> (file);
    juce::String error;
    if (! pending->reserve (error))
        fail (error);
    return pending;
}

//==============================================================================
// The IDs to name a parameter by: the plug-in's own string IDs where they match,
// otherwise the ID the host sees.
std::map<const juce::AudioProcessorParameter*, juce::String> parameterNames (const HostedPlugin& plugin)
{
    std::map<const juce::AudioProcessorParameter*, juce::String> names;
    for (const char* id : kelvo::ids::all)
        if (const auto* parameter = plugin.findParameter (id))
            names[parameter] = id;
    return names;
}

juce::String idOf (const juce::AudioProcessorParameter& parameter,
                   const std::map<const juce::AudioProcessorParameter*, juce::String>& names)
{
    const auto known = names.find (&parameter);
    return known != names.end() ? known->second : HostedPlugin::describe (parameter).hostId;
}

void listParameters (HostedPlugin& plugin, std::ostream& out)
{
    const auto names = parameterNames (plugin);
    out << juce::String ("ID").paddedRight (' ', 12) << juce::String ("NAME").paddedRight (' ', 14)
        << juce::String ("VALUES").paddedRight (' ', 56) << "DEFAULT\n";

    for (const auto* parameter : plugin.instance().getParameters())
    {
        const auto d = HostedPlugin::describe (*parameter);
        const auto unit = d.label.isNotEmpty() ? " " + d.label : juce::String();
        juce::String values = d.choices.joinIntoString (" | ");
        if (d.range)
            values = parameter->getText (0.0f, 64) + " to " + parameter->getText (1.0f, 64) + unit;
        out << (idOf (*parameter, names) + " ").paddedRight (' ', 12) << (d.name + " ").paddedRight (' ', 14)
            << (values + " ").paddedRight (' ', 56) << d.defaultText << (d.choices.isEmpty() ? unit : juce::String())
            << "\n";
    }
}

juce::String parameterIdList (const HostedPlugin& plugin)
{
    juce::StringArray ids;
    const auto names = parameterNames (plugin);
    for (const auto* parameter : plugin.instance().getParameters())
        ids.add (names.count (parameter) != 0 ? names.at (parameter)
                                              : idOf (*parameter, names) + " (" + parameter->getName (64) + ")");
    return ids.joinIntoString (", ");
}

// Applies each --set in order; returns "id value" for the picture's caption.
juce::StringArray applySettings (HostedPlugin& plugin, const std::vector<Setting>& settings)
{
    juce::StringArray applied;
    for (const auto& setting : settings)
    {
        auto* parameter = plugin.findParameter (setting.id);
        if (parameter == nullptr)
            failUsage ("unknown parameter '" + setting.id + "'; the parameters are " + parameterIdList (plugin));

        juce::String error;
        const auto value = HostedPlugin::parseValue (*parameter, setting.value, error);
        if (! value)
            failUsage (setting.id + "=" + setting.value + ": " + error);

        parameter->setValueNotifyingHost (*value);
        const auto label = parameter->getLabel();
        applied.add (setting.id + " " + parameter->getCurrentValueAsText() + (label.isNotEmpty() ? " " + label : ""));
    }
    return applied;
}

void loadState (HostedPlugin& plugin, const juce::File& file, std::ostream& err)
{
    juce::String error;
    const auto state = host::readWholeFile (file, error);
    if (! state)
        fail (error);
    if (state->isEmpty())
        fail (displayPath (file) + ": is empty");

    const auto before = plugin.getState();
    plugin.setState (*state);
    if (plugin.getState() == before)
        err << "zarva-render: note: " << displayPath (file)
            << " changed no setting (the plug-in refused it, or it holds the settings already in place)\n";
}

//==============================================================================
struct Source
{
    juce::AudioBuffer<float> audio;
    double sampleRate;
    juce::String description;
};

Source loadSource (const Options& o)
{
    if (o.impulseResponse)
    {
        juce::AudioBuffer<float> impulse (2, 1);
        impulse.setSample (0, 0, 1.0f);
        impulse.setSample (1, 0, 1.0f);
        return { std::move (impulse), o.rate.value_or (defaultRate), "impulse response" };
    }

    if (! isSet (o.input))
    {
        const double rate = o.rate.value_or (defaultRate);
        return { makeDemoMaterial (rate, o.demoSeconds), rate, "built-in demo" };
    }

    juce::String error;
    auto file = host::readStereoAudio (o.input, error);
    if (! file)
        fail (error);

    Source source { std::move (file->audio), file->sampleRate, o.input.getFileName() };
    if (o.rate && ! juce::exactlyEqual (*o.rate, source.sampleRate))
    {
        source.audio = resample (source.audio, source.sampleRate, *o.rate);
        source.description << " (" << juce::String (source.sampleRate, 0) << " Hz resampled)";
        source.sampleRate = *o.rate;
    }
    return source;
}

//==============================================================================
// A bar on the terminal for renders that take more than a moment.
class ProgressBar final
{
public:
    ProgressBar (std::ostream& streamIn, bool enabledIn)
        : stream (streamIn),
          enabled (enabledIn)
    {
    }
    ~ProgressBar() { clear(); }

    void update (double done)
    {
        if (! enabled)
            return;
        const auto now = Clock::now();
        if (now - started < std::chrono::milliseconds (300) || now - lastDrawn < std::chrono::milliseconds (100))
            return;
        lastDrawn = now;
        shown = true;
        const auto filled = static_cast<size_t> (std::lround (done * width));
        stream << "\rrendering [" << std::string (filled, '#') << std::string (width - filled, '.') << "] "
               << std::lround (done * 100.0) << "%" << std::flush;
    }

    void clear()
    {
        if (shown)
            stream << "\r" << std::string (width + 20, ' ') << "\r" << std::flush;
        shown = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t width = 40;

    std::ostream& stream;
    const bool enabled;
    const Clock::time_point started = Clock::now();
    Clock::time_point lastDrawn = started;
    bool shown = false;
};

juce::String decibels (double level)
{
    return level > 0.0 ? juce::String (20.0 * std::log10 (level), 1) + " dBFS" : juce::String ("-inf dBFS");
}

double rmsOf (const juce::AudioBuffer<float>& audio)
{
    double sum = 0.0;
    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            sum += static_cast<double> (audio.getSample (channel, i)) * audio.getSample (channel, i);
    return std::sqrt (sum / juce::jmax (1.0, static_cast<double> (audio.getNumChannels()) * audio.getNumSamples()));
}

juce::String seconds (double s)
{
    return juce::String (s, 2) + " s";
}

const char* formatName (SampleFormat format)
{
    switch (format)
    {
    case SampleFormat::int16: return "16-bit";
    case SampleFormat::int24: return "24-bit";
    case SampleFormat::float32: return "32-bit float";
    }
    return "";
}

//==============================================================================
int render (const Options& o, std::ostream& out, std::ostream& err, bool interactive)
{
    requireSeparateFiles (o);

    // Every output is reserved before any work, so an unwritable place fails fast.
    auto mainOutput = o.listParameters ? nullptr : reserveOutput (o.output);
    auto pictureOutput = reserveOutput (o.picture);
    auto stateOutput = reserveOutput (o.stateOut);

    juce::String error;
    auto plugin = HostedPlugin::load (o.bundle, error);
    if (plugin == nullptr)
        fail (error);

    if (o.listParameters)
    {
        listParameters (*plugin, out);
        return 0;
    }

    juce::StringArray settingsInUse;
    if (isSet (o.stateIn))
    {
        loadState (*plugin, o.stateIn, err);
        settingsInUse.add ("state from " + o.stateIn.getFileName());
    }
    settingsInUse.addArray (applySettings (*plugin, o.settings));

    const auto source = loadSource (o);
    const double rate = source.sampleRate;
    if (! plugin->prepare (rate, o.blockSize, error))
        fail (error);

    auto tail = plugin->tailSamples();
    const auto longestTail = static_cast<juce::int64> (longestTailSeconds * rate);
    if (! tail || *tail > longestTail)
    {
        err << "zarva-render: note: the plug-in reports "
            << (tail ? "a tail of " + seconds (static_cast<double> (*tail) / rate) : "an endless tail")
            << "; rendering " << seconds (longestTailSeconds) << " of it\n";
        tail = longestTail;
    }
    if (source.audio.getNumSamples() + *tail > std::numeric_limits<int>::max())
        fail ("the render would be too long to hold in memory");

    ProgressBar bar (err, interactive);
    const auto output = host::renderOffline (*plugin, source.audio, static_cast<int> (*tail), o.blockSize,
                                             [&bar] (double done) { bar.update (done); });
    bar.clear();
    const double cpuSeconds = plugin->getProcessingCpuSeconds();

    // Everything is written beside its target first, and renamed into place once all is written.
    if (! mainOutput->write ([&] (juce::OutputStream& s) { return host::writeWav (s, output, rate, o.format); }, error))
        fail (error);

    const double peak = output.getMagnitude (0, output.getNumSamples());
    const double rms = rmsOf (output);
    if (pictureOutput != nullptr)
    {
        const auto caption =
            plugin->getName() + " | " + juce::String (rate, 0) + " Hz, blocks of " + juce::String (o.blockSize) +
            " | " +
            (settingsInUse.isEmpty() ? juce::String ("default settings") : settingsInUse.joinIntoString (", ")) +
            " | output peak " + decibels (peak) + ", RMS " + decibels (rms);
        const auto picture =
            drawRenderPicture (source.audio, output, rate, plugin->getName() + ": " + source.description, caption);
        if (! pictureOutput->write ([&] (juce::OutputStream& s) { return writePng (s, picture); }, error))
            fail (error);
    }

    if (stateOutput != nullptr)
    {
        const auto state = plugin->getState();
        if (state.isEmpty())
            fail ("the plug-in gave no state block to save");
        if (! stateOutput->write (state, error))
            fail (error);
    }

    for (auto* pending : { mainOutput.get(), pictureOutput.get(), stateOutput.get() })
        if (pending != nullptr && ! pending->publish (error))
            fail (error);

    const double audioSeconds = output.getNumSamples() / rate;
    out << displayPath (o.output) << ": " << seconds (audioSeconds) << " at " << juce::String (rate, 0) << " Hz ("
        << (o.impulseResponse ? juce::String ("impulse") : seconds (source.audio.getNumSamples() / rate)) << " + "
        << seconds (static_cast<double> (*tail) / rate) << " tail), " << formatName (o.format) << "; peak "
        << decibels (peak) << ", RMS " << decibels (rms) << "; real-time factor "
        << (cpuSeconds > 0.0 ? juce::String (juce::roundToInt (audioSeconds / cpuSeconds)) + "x" : juce::String ("n/a"))
        << "\n";

    if (o.impulseResponse)
    {
        // The direct sound is the impulse's own sample (after any latency); the decay is measured after it.
        const int direct = plugin->instance().getLatencySamples() + 1;
        for (const auto& band : measureDecay (output, rate, direct))
        {
            const auto centre = band.centreHz >= 1000.0 ? juce::String (band.centreHz / 1000.0, 0) + " kHz"
                                                        : juce::String (band.centreHz, 0) + " Hz";
            out << "RT60 " << centre.paddedLeft (' ', 7) << ": "
                << (band.rt60Seconds ? seconds (*band.rt60Seconds) : juce::String ("n/a (no 25 dB decay)")) << "\n";
        }
    }
    return 0;
}
} // namespace

juce::String usageText()
{
    return R"(usage: zarva-render [INPUT] -o OUTPUT.wav [options]
       zarva-render --ir FILE.wav [options]
       zarva-render --list [--plugin PATH]

Renders INPUT (WAV, AIFF or FLAC; mono plays on both sides) through a VST3
plug-in, appends the plug-in's tail, and writes OUTPUT as WAV. Without INPUT it
renders a built-in demo phrase. Prints one line: length, peak, RMS and the
real-time factor of the plug-in's processing.

  -o, --out FILE      the rendered WAV file
  --plugin PATH       the VST3 bundle (default: the one this build made)
  --set ID=VALUE      set a parameter in its own units or by choice, e.g.
                      --set size=0.9 --set predelay=120 --set quality="Sunny Tape"
                      --set freeze=on
  --list              list the plug-in's parameters, ranges and defaults
  --state-in FILE     start from a saved state block (before any --set)
  --state-out FILE    save the plug-in's state block after the render
  --rate HZ           sample rate (default: the input's, or 48000); a file at
                      another rate is resampled
  --block N           samples per process call (default 512)
  --bits 16|24|32f    output sample format (default 24)
  --png FILE          draw the input and output waveforms and the output's
                      spectrogram
  --ir FILE           render the impulse response to FILE and print its decay
                      time (RT60) per octave band from 125 Hz to 8 kHz
  --demo-length SEC   length of the built-in demo (default 4 s; it repeats)
  -h, --help          show this text

Exit status: 0 done; 1 a file, the bundle or the plug-in failed; 2 a bad
command line. Outputs are written beside their targets and renamed into place
only when complete; nothing else is ever written.
)";
}

int runRenderCommand (const juce::StringArray& args, std::ostream& out, std::ostream& err, bool interactive)
{
    try
    {
        const auto options = parseArguments (args);
        if (options.help)
        {
            out << usageText();
            return 0;
        }
        return render (options, out, err, interactive);
    }
    catch (const CommandError& e)
    {
        err << "zarva-render: " << e.message.replaceCharacters ("\r\n", "  ") << std::endl;
        return e.exitCode;
    }
    catch (const std::exception& e)
    {
        err << "zarva-render: " << e.what() << std::endl;
        return exitFailure;
    }
}
} // namespace zarva::render
