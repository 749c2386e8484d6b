#include "render/RenderCommand.h"

#include "host/AudioFileReader.h"
#include "host/AudioFiles.h"
#include "host/HostedPlugin.h"
#include "host/StateCheck.h"
#include "plugin/ParameterIds.h"
#include "render/Batch.h"
#include "render/DecayAnalysis.h"
#include "render/FactoryPresets.h"
#include "render/Locations.h"
#include "render/Loudness.h"
#include "render/Normalize.h"
#include "render/ProgressBar.h"
#include "render/RenderOutput.h"
#include "render/RenderPicture.h"
#include "render/RenderSource.h"
#include "render/Summary.h"
#include "render/TailEnd.h"

#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <ostream>

namespace zarva::render
{
namespace
{
using host::displayPath;
using host::HostedPlugin;
using host::PendingFile;
using host::sameFile;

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

// One line per parameter in columns: ID, name, range or choices, default. The
// values column is as wide as its longest entry, so the default column lines up.
void listParameters (HostedPlugin& plugin, std::ostream& out)
{
    const auto names = parameterNames (plugin);
    struct Row
    {
        juce::String id, name, values, defaultText;
    };
    std::vector<Row> rows;
    int valuesWidth = juce::String ("VALUES").length();
    for (const auto* parameter : plugin.instance().getParameters())
    {
        const auto d = HostedPlugin::describe (*parameter);
        const auto unit = d.label.isNotEmpty() ? " " + d.label : juce::String();
        juce::String values = d.choices.joinIntoString (" | ");
        if (d.range)
            values = parameter->getText (0.0f, 64) + " to " + parameter->getText (1.0f, 64) + unit;
        rows.push_back ({ idOf (*parameter, names), d.name, values,
                          d.defaultText + (d.choices.isEmpty() ? unit : juce::String()) });
        valuesWidth = juce::jmax (valuesWidth, values.length());
    }

    out << juce::String ("ID").paddedRight (' ', 12) << juce::String ("NAME").paddedRight (' ', 14)
        << juce::String ("VALUES").paddedRight (' ', valuesWidth + 1) << "DEFAULT\n";
    for (const auto& row : rows)
        out << (row.id + " ").paddedRight (' ', 12) << (row.name + " ").paddedRight (' ', 14)
            << row.values.paddedRight (' ', valuesWidth + 1) << row.defaultText << "\n";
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
// The steps of a render, in the order render() takes them.

// Every output, reserved before any work so that an unwritable place fails fast.
struct Outputs
{
    std::unique_ptr<PendingFile> audio; // none for standard output
    std::unique_ptr<PendingFile> picture;
    std::unique_ptr<PendingFile> state;
    std::unique_ptr<PendingFile> normalized; // the second pass of --normalize, published in place of `audio`
};

Outputs reserveOutputs (const Options& o)
{
    Outputs outputs;
    outputs.audio = o.listParameters || o.outputToPipe ? nullptr : reserveOutput (o.output, o.noClobber);
    outputs.picture = reserveOutput (o.picture, o.noClobber);
    outputs.state = reserveOutput (o.stateOut, o.noClobber);
    return outputs;
}

// The preset asked for, found and read before the plug-in loads, so a bad name fails fast.
std::optional<host::Vst3Preset> presetAsked (const Options& o)
{
    if (o.presetName.isNotEmpty())
        return findNamedPreset (o.presetName);
    if (isSet (o.presetFile))
        return readPresetFile (o.presetFile);
    return std::nullopt;
}

std::unique_ptr<HostedPlugin> loadPlugin (const juce::File& bundle)
{
    juce::String error;
    auto plugin = HostedPlugin::load (bundle, error);
    if (plugin == nullptr)
        fail (error);
    return plugin;
}

// The state, then the preset, then each --set; returns what was set, for the picture's caption.
juce::StringArray setUpPlugin (HostedPlugin& plugin, const Options& o, const std::optional<host::Vst3Preset>& preset)
{
    juce::StringArray settingsInUse;
    if (isSet (o.stateIn))
    {
        loadState (plugin, o.stateIn);
        settingsInUse.add ("state from " + o.stateIn.getFileName());
    }
    if (preset)
    {
        loadPreset (plugin, *preset, isSet (o.presetFile) ? displayPath (o.presetFile) : "preset " + preset->name);
        settingsInUse.add ("preset " + preset->name);
    }
    settingsInUse.addArray (applySettings (plugin, o.settings));
    return settingsInUse;
}

// The source through the prepared plug-in into the output; with --normalize into a
// float file first, which the next step scales.
RenderResult renderToOutput (const Options& o, HostedPlugin& plugin, Source& source, PendingFile* output,
                             std::ostream& out, std::ostream& err, ProgressBar& bar)
{
    juce::String error;
    if (! plugin.prepare (source.sampleRate, o.blockSize, error))
        fail (error);
    const auto tail = tailToRender (plugin, source.sampleRate, o, err);

    auto writer = openWriter (o, output, out, source.sampleRate, o.normalizeLufs ? unscaledFormat : outputFormat (o));
    auto result = renderStream (o, plugin, source, tail, *writer, bar);
    bar.update ("writing", 1.0);
    if (! writer->finish())
        fail (displayPath (o.output) + ": cannot write the file (is the disk full?)");
    if (output != nullptr)
        output->markWritten();
    return result;
}

// What the published file holds: its loudness, and the gain --normalize gave it.
struct Written
{
    LoudnessFigures loudness;
    std::optional<Levels> levels; // a lossy file's, as decoded; else the render's times `gain`
    double gain = 1.0;
    bool limitedByCeiling = false;
    bool settled = true;              // the search came within the tolerance, or stopped at the ceiling
    double loweredForEncoderDb = 0.0; // taken off a lossy file for its encoder's overshoot
    int encodes = 0;                  // of a lossy file
    bool decoded = false;             // the figures are the decoded lossy file's
};

double ceilingOf (const Options& o)
{
    return o.ceilingDbtp.value_or (defaultCeilingDbtp);
}

// A file this render wrote, read from its start: the first pass's float file, or a
// lossy output as its decoder gives it back.
std::unique_ptr<host::AudioFileReader> openWritten (const juce::File& file, const juce::String& name)
{
    juce::String error;
    auto reader = host::AudioFileReader::open (file, name, error);
    if (reader == nullptr)
        fail (error);
    return reader;
}

std::unique_ptr<host::AudioFileReader> openRendered (const Outputs& outputs, const juce::String& name)
{
    return openWritten (outputs.audio->getTemporary(), name);
}

// The gain, found in measurement-only passes over the float file.
NormalizeGain findGain (const Options& o, const Written& rendered, const Outputs& outputs, ProgressBar& bar)
{
    int pass = 0;
    return searchNormalizeGain (*o.normalizeLufs, ceilingOf (o), rendered.loudness,
                                [&] (double db)
                                {
                                    bar.update ("measuring", "pass " + std::to_string (++pass));
                                    return integratedLoudnessAtGain (*openRendered (outputs, displayPath (o.output)),
                                                                     db, o.blockSize);
                                });
}

// The float file scaled by `gainDb` into the normalized output; returns the loudness written.
LoudnessFigures writeNormalized (const Options& o, Outputs& outputs, double rate, double gainDb, ProgressBar& bar)
{
    auto reader = openRendered (outputs, displayPath (o.output));
    auto writer = openFileWriter (*outputs.normalized, rate, outputFormat (o));
    return writeScaled (*reader, *writer, juce::Decibels::decibelsToGain (gainDb, -1000.0), o.blockSize,
                        displayPath (o.output), [&bar] (double done) { bar.update ("normalizing", done); });
}

// A lossy file counts as it decodes: encoded, read back by libsndfile and
// measured, and encoded again lower while its true peak passes the ceiling.
void encodeNormalized (const Options& o, Outputs& outputs, double rate, double gainDb, ProgressBar& bar,
                       Written& written)
{
    const auto encoded = encodeUnderCeiling (
        gainDb, ceilingOf (o), [&] (double db) { writeNormalized (o, outputs, rate, db, bar); },
        [&]
        {
            bar.update ("decoding", 0.0);
            return measureFile (*openWritten (outputs.normalized->getTemporary(), displayPath (o.output)), o.blockSize);
        });
    written.gain = juce::Decibels::decibelsToGain (encoded.gainDb, -1000.0);
    written.loudness = encoded.decoded.loudness;
    written.levels = encoded.decoded.levels;
    written.loweredForEncoderDb = gainDb - encoded.gainDb;
    written.encodes = encoded.encodes;
    written.decoded = true;
}

// With --normalize, a second pass scales the rendered (float) file into the
// output's own format, in an output of its own.
Written normalizeOutput (const Options& o, const RenderResult& result, Outputs& outputs, double rate, ProgressBar& bar)
{
    Written written;
    written.loudness = result.loudness->figures();
    if (! o.normalizeLufs)
        return written;
    if (! written.loudness.integratedLufs)
        fail (displayPath (o.output) + ": the output is silent, so it cannot be normalized");

    const auto gain = findGain (o, written, outputs, bar);
    written.gain = juce::Decibels::decibelsToGain (gain.db, -1000.0);
    written.limitedByCeiling = gain.limitedByCeiling;
    written.settled = gain.settled;
    outputs.normalized = reserveOutput (o.output, o.noClobber);
    if (host::isLossy (o.fileType))
        encodeNormalized (o, outputs, rate, gain.db, bar, written);
    else
        written.loudness = writeNormalized (o, outputs, rate, gain.db, bar);
    outputs.normalized->markWritten();
    return written;
}

// A decoded file is held to the ceiling itself; a lossless one within the meter's reach.
bool truePeakAboveCeiling (const Options& o, const Written& written)
{
    return written.loudness.truePeakDb > ceilingOf (o) + (written.decoded ? 0.0 : 0.05);
}

// What kept the loudness from the one asked, on standard error.
void noteNormalizing (const Options& o, const Written& written, std::ostream& err)
{
    if (! o.normalizeLufs || o.quiet)
        return;
    const auto reached = juce::String (written.loudness.integratedLufs.value_or (-70.0), 1);
    const auto ceiling = juce::String (ceilingOf (o), 1);
    if (written.limitedByCeiling)
        err << "zarva-render: note: " << juce::String (*o.normalizeLufs, 1)
            << " LUFS would take the true peak above the ceiling of " << ceiling << " dBTP; the gain stops there, at "
            << reached << " LUFS (--ceiling sets it)\n";
    if (! written.settled)
        err << "zarva-render: note: no gain found within " << juce::String (normalizeToleranceLu, 2) << " LU of "
            << juce::String (*o.normalizeLufs, 1) << " LUFS in " << mostMeasurePasses
            << " passes: the loudness steps as quiet blocks cross the gate; the closest is kept, at " << reached
            << " LUFS\n";
    if (written.loweredForEncoderDb > 0.0)
        err << "zarva-render: note: the " << host::nameOf (o.fileType)
            << " encoder's overshoot took the decoded true peak above the ceiling of " << ceiling
            << " dBTP; the gain is lowered by " << juce::String (written.loweredForEncoderDb, 1) << " dB, to "
            << reached << " LUFS\n";
    if (written.decoded && truePeakAboveCeiling (o, written))
        err << "zarva-render: note: after " << written.encodes << " encodes the decoded true peak is still "
            << juce::String (written.loudness.truePeakDb, 2) << " dBTP, above the ceiling of " << ceiling
            << " dBTP; the last file is kept\n";
}

void writePicture (PendingFile& file, const Options& o, const HostedPlugin& plugin, const Source& source,
                   const RenderResult& result, const juce::StringArray& settingsInUse, double gain)
{
    const auto caption =
        plugin.getName() + " | " + juce::String (source.sampleRate, 0) + " Hz, blocks of " +
        juce::String (o.blockSize) + " | " +
        (settingsInUse.isEmpty() ? juce::String ("default settings") : settingsInUse.joinIntoString (", ")) +
        " | output peak " + decibelsText (result.levels.peak * gain) + ", RMS " +
        decibelsText (result.levels.rms() * gain);
    const auto picture = drawRenderPicture (*result.sketch, plugin.getName() + ": " + source.description, caption);
    juce::MemoryOutputStream png;
    juce::String error;
    if (! writePng (png, picture) || ! file.write (png.getMemoryBlock(), error))
        fail (error.isNotEmpty() ? error : displayPath (o.picture) + ": cannot encode the picture");
}

void saveState (PendingFile& file, HostedPlugin& plugin)
{
    const auto state = plugin.getState();
    if (state.isEmpty())
        fail ("the plug-in gave no state block to save");
    juce::String error;
    if (! file.write (state, error))
        fail (error);
}

void publish (Outputs& outputs)
{
    auto* audio = outputs.normalized != nullptr ? outputs.normalized.get() : outputs.audio.get();
    juce::String error;
    for (auto* pending : { audio, outputs.picture.get(), outputs.state.get() })
        if (pending != nullptr && ! pending->publish (error))
            fail (error);
}

RenderSummary summaryOf (const Options& o, const Source& source, const RenderResult& result, const Written& written)
{
    RenderSummary summary;
    summary.output = o.outputToPipe ? juce::String ("standard output") : displayPath (o.output);
    summary.input = inputName (o);
    summary.sampleRate = source.sampleRate;
    summary.format = o.format;
    summary.fileType = o.fileType;
    summary.quality = o.quality;
    summary.impulse = o.impulseResponse;
    summary.inputSeconds = static_cast<double> (source.length) / source.sampleRate;
    summary.tailSeconds = static_cast<double> (result.tailSamples) / source.sampleRate;
    if (o.autoTail)
        summary.tail = result.tailEndedQuiet ? RenderSummary::Tail::autoQuiet : RenderSummary::Tail::autoCapped;
    summary.tailLimitSeconds = o.maxTailSeconds;
    summary.peak = written.levels ? written.levels->peak : result.levels.peak * written.gain;
    summary.rms = written.levels ? written.levels->rms() : result.levels.rms() * written.gain;
    summary.loudness = written.loudness;
    if (o.normalizeLufs)
    {
        summary.normalizedByDb = juce::Decibels::gainToDecibels (written.gain);
        summary.normalizeAskedLufs = *o.normalizeLufs;
        summary.ceilingDbtp = ceilingOf (o);
        summary.limitedByCeiling = written.limitedByCeiling;
        summary.truePeakAboveLimit = truePeakAboveCeiling (o, written);
        summary.gainSettled = written.settled;
        summary.loweredForEncoderDb = written.loweredForEncoderDb;
        summary.encodes = written.encodes;
        summary.decoded = written.decoded;
    }
    return summary;
}

// Which bundle a render would load, from where, and what it says it is; false
// when none loads.
bool printBundleVersion (const juce::File& given, std::ostream& out)
{
    try
    {
        const auto place = bundleToLoad (given);
        juce::String error;
        const auto plugin = HostedPlugin::load (place.file, error);
        if (plugin == nullptr)
        {
            out << "plug-in: " << error << "\n";
            return false;
        }
        const auto description = plugin->instance().getPluginDescription();
        out << "plug-in: " << description.name << " " << description.version << " by " << description.manufacturerName
            << ", " << place.what << ": " << place.file.getFullPathName() << "\n";
        return true;
    }
    catch (const CommandError& e)
    {
        out << "plug-in: " << e.message << "\n";
        return false;
    }
}

//==============================================================================
int render (const Options& o, std::ostream& out, std::ostream& err, bool interactive)
{
    const auto wallStart = std::chrono::steady_clock::now();
    requireSeparateFiles (o);
    auto outputs = reserveOutputs (o);
    if (o.listPresets)
    {
        listPresets (out, err);
        return 0;
    }
    const auto preset = presetAsked (o);
    auto plugin = loadPlugin (bundleToLoad (o.bundle).file);
    if (o.listParameters)
    {
        listParameters (*plugin, out);
        return 0;
    }
    const auto settingsInUse = setUpPlugin (*plugin, o, preset);

    // Reader, processor and writer; then the steps that follow from what was written.
    ProgressBar bar (err, interactive && ! o.quiet);
    auto source = openSource (o, bar, err);
    const auto result = renderToOutput (o, *plugin, source, outputs.audio.get(), out, err, bar);
    const double cpuSeconds = plugin->getProcessingCpuSeconds();
    const auto written = normalizeOutput (o, result, outputs, source.sampleRate, bar);
    bar.clear();
    noteNormalizing (o, written, err);
    if (outputs.picture != nullptr)
        writePicture (*outputs.picture, o, *plugin, source, result, settingsInUse, written.gain);
    if (outputs.state != nullptr)
        saveState (*outputs.state, *plugin);
    publish (outputs);

    if (o.quiet && ! o.json)
        return 0;
    auto summary = summaryOf (o, source, result, written);
    if (cpuSeconds > 0.0)
        summary.realTimeFactor = (summary.inputSeconds + summary.tailSeconds) / cpuSeconds;
    summary.wallSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallStart).count();
    if (o.impulseResponse)
        summary.decay = decayOf (result, *plugin, source.sampleRate);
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
    auto plugin = loadPlugin (bundleToLoad (o.bundle).file);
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
            return printBundleVersion (options.bundle, out) ? 0 : exitFailure;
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
