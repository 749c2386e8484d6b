#include "render/RenderCommand.h"

#include "host/AudioFiles.h"
#include "host/HostedPlugin.h"
#include "host/StateCheck.h"
#include "host/TemporaryFiles.h"
#include "host/WavWriter.h"
#include "plugin/ParameterIds.h"
#include "render/Batch.h"
#include "render/DecayAnalysis.h"
#include "render/DemoMaterial.h"
#include "render/FactoryPresets.h"
#include "render/Loudness.h"
#include "render/ProgressBar.h"
#include "render/RenderPicture.h"
#include "render/Resampler.h"
#include "render/Summary.h"
#include "render/TailEnd.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <ostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zarva::render
{
namespace
{
using host::displayPath;
using host::HostedPlugin;
using host::PendingFile;
using host::sameFile;
using host::SampleFormat;

constexpr double defaultRate = 48000.0;
constexpr double defaultCeilingDbtp = -1.0; // the true peak a normalized output stays under

//==============================================================================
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
    for (const Named& n :
         { Named { "INPUT", o.input }, Named { "--state-in", o.stateIn }, Named { "--preset", o.presetFile } })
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

std::unique_ptr<PendingFile> reserveOutput (const juce::File& file, bool noClobber)
{
    if (! isSet (file))
        return nullptr;
    auto pending =
        std::make_unique<PendingFile> (file, noClobber ? PendingFile::Existing::keep : PendingFile::Existing::replace);
    juce::String error;
    if (! pending->reserve (error))
        fail (error);
    return pending;
}

//==============================================================================
// The IDs to name a parameter by: the plug-in's own string IDs where they match,
// "bypass" for the host's bypass parameter, otherwise the ID the host sees.
std::map<const juce::AudioProcessorParameter*, juce::String> parameterNames (const HostedPlugin& plugin)
{
    std::map<const juce::AudioProcessorParameter*, juce::String> names;
    for (const char* id : kelvo::ids::all)
        if (const auto* parameter = plugin.findParameter (id))
            names[parameter] = id;
    if (const auto* bypass = plugin.findParameter (HostedPlugin::bypassId))
        names[bypass] = HostedPlugin::bypassId;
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

void loadState (HostedPlugin& plugin, const juce::File& file)
{
    juce::String error;
    const auto state = host::readWholeFile (file, error);
    if (! state)
        fail (error);
    if (state->isEmpty())
        fail (displayPath (file) + ": is empty");

    // The plug-in ignores a block it cannot read without a word, and the render
    // would go on with the defaults; so the block is judged here first.
    const auto why = host::whyStateIsIgnored (*state);
    if (why.isNotEmpty())
        fail (displayPath (file) + ": " + why + "; the plug-in would ignore it");
    plugin.setState (*state);
}

// Hands a preset file to the plug-in as a host does (the SDK's preset reader,
// the component and then the controller), after the same checks as --state-in.
void loadPreset (HostedPlugin& plugin, const host::Vst3Preset& preset, const juce::String& source)
{
    const auto why = host::whyStateIsIgnored (preset.componentState);
    if (why.isNotEmpty())
        fail (source + ": the preset's state " + why + "; the plug-in would ignore it");
    if (! plugin.loadPresetFile (preset.fileData))
        fail (source + ": the plug-in refused the preset (is it a preset of another plug-in?)");
}

//==============================================================================
// Where the audio comes from: a file, the demo or an impulse, at the render's
// rate, read block by block.
struct Source
{
    double sampleRate = defaultRate;
    juce::int64 length = 0;
    juce::String description;
    // Fills the start of both channels of a block with the next `count` frames.
    std::function<void (juce::AudioBuffer<float>&, int)> read;
    std::shared_ptr<void> keepAlive;
};

Source impulseSource (double rate)
{
    Source source { rate, 1, "impulse response", {}, {} };
    source.read = [] (juce::AudioBuffer<float>& block, int count)
    {
        block.clear (0, count);
        block.setSample (0, 0, 1.0f);
        block.setSample (1, 0, 1.0f);
    };
    return source;
}

Source demoSource (double rate, double seconds)
{
    auto phrase = std::make_shared<juce::AudioBuffer<float>> (makeDemoPhrase (rate));
    Source source { rate, juce::jmax<juce::int64> (1, std::llround (seconds * rate)), "built-in demo", {}, phrase };
    source.read = [phrase, position = juce::int64 { 0 }] (juce::AudioBuffer<float>& block, int count) mutable
    {
        for (int done = 0; done < count;)
        {
            const auto at = static_cast<int> (position % phrase->getNumSamples());
            const int n = juce::jmin (count - done, phrase->getNumSamples() - at);
            for (int channel = 0; channel < 2; ++channel)
                block.copyFrom (channel, done, *phrase, channel, at, n);
            done += n;
            position += n;
        }
    };
    return source;
}

// A file is read as it is rendered; standard input is copied to a temporary file first.
struct OpenedFile
{
    std::unique_ptr<host::ScratchFile> copy;
    std::unique_ptr<host::AudioFileReader> reader;
};

Source fileSource (const Options& o, ProgressBar& bar)
{
    auto opened = std::make_shared<OpenedFile>();
    juce::File file = o.input;
    juce::String name = displayPath (o.input);
    juce::String error;
    if (o.inputFromPipe)
    {
        opened->copy = std::make_unique<host::ScratchFile> (".zarva-render-input");
        file = opened->copy->getFile();
        name = "standard input";
        if (! host::copyStandardInput (file, error,
                                       [&bar] (juce::int64 bytes) {
                                           bar.update ("reading",
                                                       juce::File::descriptionOfSizeInBytes (bytes).toStdString());
                                       }))
            fail (error);
    }

    opened->reader = host::AudioFileReader::open (file, name, error);
    if (opened->reader == nullptr)
        fail (error);

    auto* reader = opened->reader.get();
    Source source { reader->getSampleRate(),
                    reader->getLength(),
                    o.inputFromPipe ? juce::String ("standard input") : o.input.getFileName(),
                    {},
                    opened };
    source.read = [reader] (juce::AudioBuffer<float>& block, int count)
    {
        juce::String why;
        if (! reader->readNext (block, count, why))
            fail (why);
    };
    return source;
}

// The source converted to `rate`.
Source resampledSource (Source original, double rate)
{
    auto remaining = std::make_shared<juce::int64> (original.length);
    auto resampler =
        std::make_shared<Resampler> (original.sampleRate, rate, 2, original.length,
                                     [read = original.read, remaining] (juce::AudioBuffer<float>& block, int count)
                                     {
                                         const auto n = static_cast<int> (juce::jmin<juce::int64> (count, *remaining));
                                         if (n > 0)
                                             read (block, n);
                                         *remaining -= n;
                                         return n;
                                     });

    Source source { rate,
                    resampler->getOutputLength(),
                    original.description + " (" + juce::String (original.sampleRate, 0) + " Hz resampled)",
                    {},
                    std::make_shared<std::pair<std::shared_ptr<void>, std::shared_ptr<Resampler>>> (original.keepAlive,
                                                                                                    resampler) };
    source.read = [resampler] (juce::AudioBuffer<float>& block, int count) { resampler->read (block, count); };
    return source;
}

Source openSource (const Options& o, ProgressBar& bar)
{
    if (o.impulseResponse)
        return impulseSource (o.rate.value_or (defaultRate));
    if (! isSet (o.input) && ! o.inputFromPipe)
        return demoSource (o.rate.value_or (defaultRate), o.demoSeconds);

    auto source = fileSource (o, bar);
    if (o.rate && ! juce::exactlyEqual (*o.rate, source.sampleRate))
        return resampledSource (std::move (source), *o.rate);
    return source;
}

//==============================================================================
// Audio written to a std::ostream (standard output), which cannot seek.
class StdOutputStream final : public juce::OutputStream
{
public:
    explicit StdOutputStream (std::ostream& targetIn)
        : target (targetIn)
    {
    }

    void flush() override { target.flush(); }
    bool setPosition (juce::int64) override { return false; }
    juce::int64 getPosition() override { return position; }
    bool write (const void* data, size_t bytes) override
    {
        target.write (static_cast<const char*> (data), static_cast<std::streamsize> (bytes));
        position += static_cast<juce::int64> (bytes);
        return target.good();
    }

private:
    std::ostream& target;
    juce::int64 position = 0;
};

// Standard output redirected to a regular file (`> out.wav`): written through its
// descriptor, so the header's sizes can be filled in at the end.
class SeekableStdOutput final : public juce::OutputStream
{
public:
    void flush() override {}
    bool setPosition (juce::int64 position) override
    {
        return ::lseek (STDOUT_FILENO, static_cast<off_t> (position), SEEK_SET) == static_cast<off_t> (position);
    }
    juce::int64 getPosition() override { return ::lseek (STDOUT_FILENO, 0, SEEK_CUR); }
    bool write (const void* data, size_t bytes) override
    {
        const auto* from = static_cast<const char*> (data);
        while (bytes > 0)
        {
            const auto written = ::write (STDOUT_FILENO, from, bytes);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            from += written;
            bytes -= static_cast<size_t> (written);
        }
        return true;
    }
};

// True when standard output is a regular file opened at its start without append:
// the header can then be rewritten. A pipe, `>>` or a later offset keep the stream's
// open sizes.
bool standardOutputCanBeRewound()
{
    struct stat info
    {
    };
    if (::fstat (STDOUT_FILENO, &info) != 0 || ! S_ISREG (info.st_mode))
        return false;
    const int flags = ::fcntl (STDOUT_FILENO, F_GETFL);
    return flags != -1 && (flags & O_APPEND) == 0 && ::lseek (STDOUT_FILENO, 0, SEEK_CUR) == 0;
}

std::unique_ptr<host::AudioFileWriter> openFileWriter (PendingFile& pending, double rate, SampleFormat format)
{
    juce::String error;
    auto stream = pending.openStream (error);
    if (stream == nullptr)
        fail (error);
    auto writer = host::createWavFileWriter (std::move (stream), rate, 2, format);
    if (writer == nullptr)
        fail (displayPath (pending.getTarget()) + ": cannot write a WAV file at " + juce::String (rate, 0) + " Hz");
    return writer;
}

std::unique_ptr<host::AudioFileWriter> openWriter (const Options& o, PendingFile* pending, std::ostream& out,
                                                   double rate, SampleFormat format)
{
    // `1<>file` opens without truncating: what the file held before goes.
    if (o.outputToPipe && &out == &std::cout && standardOutputCanBeRewound() && ::ftruncate (STDOUT_FILENO, 0) == 0)
    {
        std::cout.flush();
        return host::createWavFileWriter (std::make_unique<SeekableStdOutput>(), rate, 2, format);
    }
    if (o.outputToPipe)
        return host::createStreamedWavWriter (std::make_unique<StdOutputStream> (out), rate, 2, format);
    return openFileWriter (*pending, rate, format);
}

//==============================================================================
// Peak and RMS, summed as the output goes by.
struct Levels
{
    double peak = 0.0;
    double sumOfSquares = 0.0;
    juce::int64 samples = 0;

    void add (const juce::AudioBuffer<float>& block, int count)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < count; ++i)
            {
                const double s = block.getSample (channel, i);
                peak = juce::jmax (peak, std::abs (s));
                sumOfSquares += s * s;
            }
        samples += 2 * count;
    }

    double rms() const { return std::sqrt (sumOfSquares / juce::jmax<double> (1.0, static_cast<double> (samples))); }
};

juce::String seconds (double s)
{
    return juce::String (s, 2) + " s";
}

// An automatic tail may run to the limit: a long decay or a frozen tank can sound
// well past the tail the plug-in reports, and the quiet stretch ends it sooner.
juce::int64 tailToRender (const HostedPlugin& plugin, double rate, const Options& o, std::ostream& err)
{
    const auto longestTail = std::llround (o.maxTailSeconds * rate);
    if (o.autoTail)
        return longestTail;
    auto tail = plugin.tailSamples();
    if (! tail || *tail > longestTail)
    {
        if (! o.quiet)
            err << "zarva-render: note: the plug-in reports "
                << (tail ? "a tail of " + seconds (static_cast<double> (*tail) / rate) : "an endless tail")
                << "; rendering " << seconds (o.maxTailSeconds) << " of it (--max-tail)\n";
        tail = longestTail;
    }
    return *tail;
}

// An automatic tail waits for 100 ms of quiet after the pre-delay that is set:
// the wet sound of the input's last moment starts only after it.
juce::int64 quietStretchSamples (const HostedPlugin& plugin, double rate)
{
    double predelayMs = 0.0;
    if (const auto* predelay = plugin.findParameter (kelvo::ids::predelay))
        predelayMs = juce::jmax (0.0, predelay->getText (predelay->getValue(), 64).getDoubleValue());
    return std::llround ((TailEnd::quietSeconds + predelayMs / 1000.0) * rate);
}

// What the render loop hands on besides the written file.
struct RenderResult
{
    juce::int64 tailSamples = 0; // as rendered: with --tail auto, often less than the reported tail
    bool tailEndedQuiet = false;
    Levels levels;
    std::unique_ptr<LoudnessMeter> loudness;
    std::unique_ptr<RenderSketch> sketch;
    juce::AudioBuffer<float> impulseResponse;
};

// Source, then the tail's silence, through the plug-in in blocks, into the writer.
RenderResult renderStream (const Options& o, HostedPlugin& plugin, Source& source, juce::int64 tail,
                           host::AudioFileWriter& writer, ProgressBar& bar)
{
    const auto total = source.length + tail;
    std::optional<TailEnd> tailEnd;
    if (o.autoTail)
        tailEnd.emplace (quietStretchSamples (plugin, source.sampleRate));
    RenderResult result;
    result.loudness = std::make_unique<LoudnessMeter> (source.sampleRate);
    if (isSet (o.picture))
        result.sketch = std::make_unique<RenderSketch> (total, source.length, source.sampleRate);
    if (o.impulseResponse)
        result.impulseResponse.setSize (2, static_cast<int> (total));

    juce::AudioBuffer<float> block (2, o.blockSize), dry (2, o.blockSize);
    juce::int64 rendered = 0;
    for (juce::int64 start = 0; start < total && ! (tailEnd && tailEnd->reached()); start += o.blockSize)
    {
        auto count = static_cast<int> (juce::jmin<juce::int64> (o.blockSize, total - start));
        const auto fromSource = static_cast<int> (juce::jlimit<juce::int64> (0, count, source.length - start));
        block.clear();
        if (fromSource > 0)
            source.read (block, fromSource);
        if (result.sketch != nullptr)
            dry.makeCopyOf (block, true);

        juce::AudioBuffer<float> part (block.getArrayOfWritePointers(), 2, count);
        plugin.process (part);
        if (tailEnd)
            count = tailEnd->framesToKeep (block, fromSource, count);
        rendered = start + count;

        if (! writer.write (block, count))
            fail ((o.outputToPipe ? juce::String ("standard output") : displayPath (o.output)) +
                  ": cannot write the file (is the disk full?)");
        result.levels.add (block, count);
        result.loudness->add (block, count);
        if (result.sketch != nullptr)
            result.sketch->add (dry, block, count);
        if (o.impulseResponse)
            for (int channel = 0; channel < 2; ++channel)
                result.impulseResponse.copyFrom (channel, static_cast<int> (start), block, channel, 0, count);
        bar.update ("rendering", static_cast<double> (start + count) / static_cast<double> (total));
    }
    if (result.sketch != nullptr)
        result.sketch->finish();
    if (o.impulseResponse)
        result.impulseResponse.setSize (2, static_cast<int> (rendered), true);
    result.tailSamples = rendered - source.length;
    result.tailEndedQuiet = tailEnd && tailEnd->reached();
    return result;
}

// The second pass of --normalize: the rendered (float) file, scaled by `gain`, into the
// output's own format. Returns the loudness of the samples written.
LoudnessFigures writeScaled (const Options& o, const PendingFile& rendered, PendingFile& scaled, double rate,
                             double gain, ProgressBar& bar)
{
    LoudnessMeter meter (rate);
    juce::String error;
    auto reader = host::AudioFileReader::open (rendered.getTemporary(), displayPath (o.output), error);
    if (reader == nullptr)
        fail (error);
    auto writer = openFileWriter (scaled, rate, o.format);

    juce::AudioBuffer<float> block (2, o.blockSize);
    const auto total = reader->getLength();
    for (juce::int64 start = 0; start < total; start += o.blockSize)
    {
        const auto count = static_cast<int> (juce::jmin<juce::int64> (o.blockSize, total - start));
        if (! reader->readNext (block, count, error))
            fail (error);
        block.applyGain (0, count, static_cast<float> (gain));
        meter.add (block, count);
        if (! writer->write (block, count))
            fail (displayPath (o.output) + ": cannot write the file (is the disk full?)");
        bar.update ("normalizing", static_cast<double> (start + count) / static_cast<double> (total));
    }
    if (! writer->finish())
        fail (displayPath (o.output) + ": cannot write the file (is the disk full?)");
    scaled.markWritten();
    return meter.figures();
}

// The gain that brings the render to the asked loudness, or less where the true peak
// would pass the ceiling: a normalized file never clips.
struct NormalizeGain
{
    double db = 0.0;
    bool limitedByCeiling = false;
};

NormalizeGain normalizeGain (double askedLufs, double ceilingDbtp, const LoudnessFigures& rendered)
{
    const double wanted = askedLufs - *rendered.integratedLufs;
    const double room = ceilingDbtp - rendered.truePeakDb;
    return room < wanted ? NormalizeGain { room, true } : NormalizeGain { wanted, false };
}

// The direct sound is the impulse's own sample (after any latency); the decay is measured after it.
std::vector<BandDecay> decayOf (const RenderResult& result, const HostedPlugin& plugin, double rate)
{
    return measureDecay (result.impulseResponse, rate, plugin.instance().getLatencySamples() + 1);
}

juce::String inputName (const Options& o)
{
    if (o.impulseResponse)
        return "impulse response";
    if (o.inputFromPipe)
        return "standard input";
    return isSet (o.input) ? displayPath (o.input) : juce::String ("built-in demo");
}

//==============================================================================
int render (const Options& o, std::ostream& out, std::ostream& err, bool interactive)
{
    const auto wallStart = std::chrono::steady_clock::now();
    requireSeparateFiles (o);

    // Every output is reserved before any work, so an unwritable place fails fast.
    auto mainOutput = o.listParameters || o.outputToPipe ? nullptr : reserveOutput (o.output, o.noClobber);
    auto pictureOutput = reserveOutput (o.picture, o.noClobber);
    auto stateOutput = reserveOutput (o.stateOut, o.noClobber);

    if (o.listPresets)
    {
        listFactoryPresets (out);
        return 0;
    }
    // Found and read before the plug-in loads, so a bad name fails fast.
    std::optional<host::Vst3Preset> preset;
    if (o.presetName.isNotEmpty())
        preset = findFactoryPreset (o.presetName);
    else if (isSet (o.presetFile))
        preset = readPresetFile (o.presetFile);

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
        loadState (*plugin, o.stateIn);
        settingsInUse.add ("state from " + o.stateIn.getFileName());
    }
    if (preset)
    {
        loadPreset (*plugin, *preset, isSet (o.presetFile) ? displayPath (o.presetFile) : "preset " + preset->name);
        settingsInUse.add ("preset " + preset->name);
    }
    settingsInUse.addArray (applySettings (*plugin, o.settings));

    ProgressBar bar (err, interactive && ! o.quiet);
    auto source = openSource (o, bar);
    const double rate = source.sampleRate;
    if (! plugin->prepare (rate, o.blockSize, error))
        fail (error);
    const auto tail = tailToRender (*plugin, rate, o, err);

    // With --normalize the first pass keeps full precision; the second writes the asked-for format.
    auto writer = openWriter (o, mainOutput.get(), out, rate, o.normalizeLufs ? SampleFormat::float32 : o.format);
    const auto result = renderStream (o, *plugin, source, tail, *writer, bar);
    bar.update ("writing", 1.0);
    if (! writer->finish())
        fail (displayPath (o.output) + ": cannot write the file (is the disk full?)");
    writer.reset();
    if (mainOutput != nullptr)
        mainOutput->markWritten();
    const double cpuSeconds = plugin->getProcessingCpuSeconds();

    auto loudness = result.loudness->figures();
    double gain = 1.0;
    bool limitedByCeiling = false;
    const double ceiling = o.ceilingDbtp.value_or (defaultCeilingDbtp);
    std::unique_ptr<PendingFile> normalizedOutput;
    if (o.normalizeLufs)
    {
        if (! loudness.integratedLufs)
            fail (displayPath (o.output) + ": the output is silent, so it cannot be normalized");
        const auto normalize = normalizeGain (*o.normalizeLufs, ceiling, loudness);
        limitedByCeiling = normalize.limitedByCeiling;
        gain = juce::Decibels::decibelsToGain (normalize.db, -1000.0);
        normalizedOutput = reserveOutput (o.output, o.noClobber);
        loudness = writeScaled (o, *mainOutput, *normalizedOutput, rate, gain, bar);
    }
    bar.clear();
    if (limitedByCeiling && ! o.quiet)
        err << "zarva-render: note: " << juce::String (*o.normalizeLufs, 1)
            << " LUFS would take the true peak above the ceiling of " << juce::String (ceiling, 1)
            << " dBTP; the gain stops there, at " << juce::String (loudness.integratedLufs.value_or (-70.0), 1)
            << " LUFS (--ceiling sets it)\n";
    const bool truePeakTooHigh = o.normalizeLufs && loudness.truePeakDb > ceiling + 0.05;

    const double peak = result.levels.peak * gain;
    const double rms = result.levels.rms() * gain;
    if (pictureOutput != nullptr)
    {
        const auto caption =
            plugin->getName() + " | " + juce::String (rate, 0) + " Hz, blocks of " + juce::String (o.blockSize) +
            " | " +
            (settingsInUse.isEmpty() ? juce::String ("default settings") : settingsInUse.joinIntoString (", ")) +
            " | output peak " + decibelsText (peak) + ", RMS " + decibelsText (rms);
        const auto picture = drawRenderPicture (*result.sketch, plugin->getName() + ": " + source.description, caption);
        juce::MemoryOutputStream png;
        if (! writePng (png, picture) || ! pictureOutput->write (png.getMemoryBlock(), error))
            fail (error.isNotEmpty() ? error : displayPath (o.picture) + ": cannot encode the picture");
    }

    if (stateOutput != nullptr)
    {
        const auto state = plugin->getState();
        if (state.isEmpty())
            fail ("the plug-in gave no state block to save");
        if (! stateOutput->write (state, error))
            fail (error);
    }

    auto* finalOutput = normalizedOutput != nullptr ? normalizedOutput.get() : mainOutput.get();
    for (auto* pending : { finalOutput, pictureOutput.get(), stateOutput.get() })
        if (pending != nullptr && ! pending->publish (error))
            fail (error);

    if (o.quiet && ! o.json)
        return 0;

    RenderSummary summary;
    summary.output = o.outputToPipe ? juce::String ("standard output") : displayPath (o.output);
    summary.input = inputName (o);
    summary.sampleRate = rate;
    summary.format = o.format;
    summary.impulse = o.impulseResponse;
    summary.inputSeconds = static_cast<double> (source.length) / rate;
    summary.tailSeconds = static_cast<double> (result.tailSamples) / rate;
    if (o.autoTail)
        summary.tail = result.tailEndedQuiet ? RenderSummary::Tail::autoQuiet : RenderSummary::Tail::autoCapped;
    summary.tailLimitSeconds = o.maxTailSeconds;
    summary.peak = peak;
    summary.rms = rms;
    summary.loudness = loudness;
    if (o.normalizeLufs)
    {
        summary.normalizedByDb = juce::Decibels::gainToDecibels (gain);
        summary.normalizeAskedLufs = *o.normalizeLufs;
        summary.ceilingDbtp = ceiling;
        summary.limitedByCeiling = limitedByCeiling;
    }
    summary.truePeakAboveLimit = truePeakTooHigh;
    if (cpuSeconds > 0.0)
        summary.realTimeFactor = (summary.inputSeconds + summary.tailSeconds) / cpuSeconds;
    summary.wallSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallStart).count();
    if (o.impulseResponse)
        summary.decay = decayOf (result, *plugin, rate);

    if (o.json)
        out << jsonDocument (summaryJson (summary));
    else
        (o.outputToPipe ? err : out) << summaryText (summary);
    return 0;
}

// What the workers of a batch share is checked once, before any starts: the
// outputs, the bundle, the state block and each --set.
int renderBatch (const Options& o, const juce::StringArray& args, std::ostream& out, std::ostream& err,
                 bool interactive)
{
    requireDistinctBatchOutputs (o);
    juce::String error;
    auto plugin = HostedPlugin::load (o.bundle, error);
    if (plugin == nullptr)
        fail (error);
    if (isSet (o.stateIn))
        loadState (*plugin, o.stateIn);
    applySettings (*plugin, o.settings);
    plugin.reset();
    return runBatch (o, args, out, err, interactive);
}
} // namespace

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
        if (options.version)
        {
            out << versionText();
            return 0;
        }
        if (! options.batch.empty())
            return renderBatch (options, args, out, err, interactive);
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
