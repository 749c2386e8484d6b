/*
 * Turns the program's argument list into one Options value, or throws a CommandError carrying an
 * exit code and a message. parseArguments walks the arguments once: applyOption converts and
 * range-checks each value as it is met, while the rules that link several options wait until the
 * whole line is read, so options may come in any order. checkOutputs then settles where the result
 * goes and chooseFileType what it holds. With several inputs, or a name pattern in the output,
 * batchOptions returns either the whole batch or, when an item index was given, the options of
 * that one render. The usage text at the end is a hand-written copy of the same rules.
 */
#include "render/RenderOptions.h"

#include "host/AudioFiles.h"
#include "host/DecimalNumber.h"
#include "render/DemoMaterial.h"
#include "render/FactoryPresets.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zarva::render
{
namespace
{
using host::displayPath;
using host::SampleFormat;

// The limits are inclusive. The two rates are cast to int before use, so they must stay whole
// numbers that fit one.
constexpr double lowestRate = 8000.0;
constexpr double highestRate = 768000.0;
constexpr int largestBlockSize = 65536;
constexpr double longestDemoSeconds = 3.0 * 3600.0;
constexpr int mostJobs = 256;
constexpr double longestTailSeconds = 3600.0;
// It goes through the same parser as the public options but is left out of the usage text.
const juce::String batchItemOption = "--batch-item"; // internal: how a batch starts its workers

// Means standard input as an INPUT and standard output as the value of -o. Other options that take
// a file treat it as an ordinary file name.
const juce::String pipeName = "-";

// What the command line gave, checked against the output's type once all is read.
struct FormatRequest
{
    // Empty means the option was not given. That difference matters: --bits 24 with an .mp3 output
    // is refused, while no --bits at all is accepted.
    std::optional<SampleFormat> bits;
    std::optional<double> quality;
};

// Resolves a relative path against the current directory and leaves an absolute one as it is. The
// result always counts as set for isSet, because an empty path is refused first.
juce::File fileArgument (const juce::String& option, const juce::String& path)
{
    // An empty path would otherwise resolve to the current directory itself.
    if (path.isEmpty())
        failUsage (option + " needs a file name");
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

double numberArgument (const juce::String& option, const juce::String& text, double lowest, double highest)
{
    // The range test is a negated "inside" rather than an "outside" test, so a NaN, for which
    // every comparison is false, would be refused too. Both ends are accepted: --quality 0 and
    // --quality 10 pass.
    const auto value = host::parseDecimal (text);
    if (! value || ! (*value >= lowest && *value <= highest))
        failUsage (option + " wants a decimal number from " + juce::String (lowest) + " to " + juce::String (highest) +
                   ", not '" + text + "'");
    return *value;
}

int wholeNumberArgument (const juce::String& option, const juce::String& text, int lowest, int highest,
                         const juce::String& unit)
{
    // A value is whole when it equals its own floor, so 512 passes and 512.5 does not. The range
    // is checked before the cast below because converting a double that does not fit an int is
    // undefined behaviour.
    const auto value = host::parseDecimal (text);
    if (! value || ! juce::exactlyEqual (*value, std::floor (*value)) || *value < lowest || *value > highest)
        failUsage (option + " wants a whole number of " + unit + " from " + juce::String (lowest) + " to " +
                   juce::String (highest) + ", not '" + text + "'");
    return static_cast<int> (*value);
}

void requireExtension (const juce::String& role, const juce::File& file, const char* extension)
{
    // JUCE compares extensions without regard to case, so OUT.WAV passes for ".wav".
    if (! file.hasFileExtension (extension))
        failUsage (role + " " + displayPath (file) + " must end in " + extension);
}

// The text must match exactly: 32 without the f is refused. No return is needed at the end because
// failUsage always throws.
SampleFormat formatArgument (const juce::String& value)
{
    if (value == "16")
        return SampleFormat::int16;
    if (value == "24")
        return SampleFormat::int24;
    if (value == "32f")
        return SampleFormat::float32;
    failUsage ("--bits wants 16, 24 or 32f, not '" + value + "'");
}

// true for "auto", false for "reported".
bool tailArgument (const juce::String& value)
{
    if (value != "auto" && value != "reported")
        failUsage ("--tail wants auto or reported, not '" + value + "'");
    return value == "auto";
}

// Stores one option's value. A repeated option replaces the earlier value, except --set, which
// adds to a list in command-line order. The --ir file and the format request go to separate
// variables because their meaning depends on options that may still follow. A name that matches no
// branch is dropped without an error, so a new option needs both a branch here and an entry in the
// lists of parseArguments.
void applyOption (Options& o, const juce::String& name, const juce::String& value, juce::File& impulseFile,
                  FormatRequest& format)
{
    if (name == "-o" || name == "--out")
    {
        // Both members are written every time, so the last -o wins and the two never hold at once:
        // "-o - -o a.wav" ends with the file, "-o a.wav -o -" with the pipe and no file.
        o.outputToPipe = value == pipeName;
        o.output = o.outputToPipe ? juce::File() : fileArgument (name, value);
    }
    else if (name == "--plugin")
        o.bundle = fileArgument (name, value);
    else if (name == "--set")
    {
        // An ID of nothing but spaces is refused like a missing one; an empty value, as in
        // "size=", is let through.
        if (! value.containsChar ('=') || value.upToFirstOccurrenceOf ("=", false, false).trim().isEmpty())
            failUsage ("--set wants ID=VALUE, not '" + value + "'");
        // Splits at the first '=', so a value may itself contain one: "a=b=c" gives ID "a" and
        // value "b=c". The ID is trimmed, the value is kept exactly as typed.
        o.settings.push_back ({ value.upToFirstOccurrenceOf ("=", false, false).trim(),
                                value.fromFirstOccurrenceOf ("=", false, false) });
    }
    else if (name == "--state-in")
        o.stateIn = fileArgument (name, value);
    else if (name == "--preset")
    {
        if (value.trim().isEmpty())
            failUsage ("--preset needs a preset's name or a .vstpreset file (see --list-presets)");
        // A preset is held either as a name or as a file. Each --preset clears the other form, so
        // an earlier one of the other kind cannot linger beside the last one given.
        o.presetName = namesPresetFile (value) ? juce::String() : value;
        o.presetFile = namesPresetFile (value) ? fileArgument (name, value) : juce::File();
    }
    else if (name == "--state-out")
        o.stateOut = fileArgument (name, value);
    else if (name == "--rate")
        o.rate =
            wholeNumberArgument (name, value, static_cast<int> (lowestRate), static_cast<int> (highestRate), "hertz");
    else if (name == "--block")
        o.blockSize = wholeNumberArgument (name, value, 1, largestBlockSize, "samples");
    else if (name == "--bits")
        format.bits = formatArgument (value);
    else if (name == "--quality")
        format.quality = numberArgument (name, value, 0.0, 10.0);
    else if (name == "--png")
        o.picture = fileArgument (name, value);
    else if (name == "--ir")
        impulseFile = fileArgument (name, value);
    else if (name == "--demo-length")
        o.demoSeconds = numberArgument (name, value, 0.001, longestDemoSeconds);
    else if (name == "--normalize")
        o.normalizeLufs = numberArgument (name, value, -70.0, 0.0);
    else if (name == "--ceiling")
        o.ceilingDbtp = numberArgument (name, value, -70.0, 24.0);
    else if (name == "--tail")
        o.autoTail = tailArgument (value);
    else if (name == "--max-tail")
        o.maxTailSeconds = numberArgument (name, value, 0.0, longestTailSeconds);
    else if (name == "--jobs")
        o.jobs = wholeNumberArgument (name, value, 1, mostJobs, "worker processes");
    else if (name == batchItemOption)
        o.batchItem = wholeNumberArgument (name, value, 0, std::numeric_limits<int>::max(), "files");
}

// Looks at the full path, so the pattern may also stand in a folder name, as in
// out/{name}/dry.wav. An unset file has an empty path and gives false.
bool hasNamePattern (const juce::File& file)
{
    return file.getFullPathName().contains (namePattern);
}

// Several inputs, or one with a {name} pattern: each goes to its own worker,
// which gets the same command line and the index of its input.
Options batchOptions (Options o, const juce::StringArray& files)
{
    // Reached without inputs when only the output holds the pattern, since that alone makes the
    // command a batch.
    if (files.isEmpty())
        failUsage (juce::String (namePattern) + " in an output path names each file after its INPUT: give one or more");
    if (files.contains (pipeName) || o.outputToPipe)
        failUsage ("a batch reads and writes files: it cannot use standard input or output");
    // With a fixed path, each worker would write to the same file. One input cannot clash with
    // itself, so it is exempt, and outputs that were not asked for are skipped.
    if (files.size() > 1)
        for (const auto& [role, file] : { std::pair<const char*, juce::File> { "-o", o.output },
                                          { "--png", o.picture },
                                          { "--state-out", o.stateOut } })
            if (isSet (file) && ! hasNamePattern (file))
                failUsage (juce::String ("several inputs need ") + namePattern + " in " + role +
                           ", such as -o 'out/{name}.wav', so that each file has its own");
    for (const auto& f : files)
        o.batch.push_back (fileArgument ("INPUT", f));

    // Without an index this is the process that runs the batch: it keeps the full list of inputs
    // and the patterns unreplaced. With one, it is a worker and gets the options of a single
    // render.
    if (! o.batchItem)
        return o;
    // Indices start at 0, so three inputs take 0 to 2 and 3 is refused. optionsForBatchItem relies
    // on this check, as it indexes the list directly. The cast is sound because the option's own
    // range excludes negative numbers.
    if (static_cast<size_t> (*o.batchItem) >= o.batch.size())
        failUsage (batchItemOption + " " + juce::String (*o.batchItem) + " is not an input of the batch");
    return optionsForBatchItem (o, static_cast<size_t> (*o.batchItem));
}

// Joins all but the last rate with commas and puts "or" before the last: 8000, 12000 and 16000
// become "8000, 12000 or 16000". The list must not be empty, which the caller checks.
juce::String rateList (const std::vector<int>& rates)
{
    juce::StringArray names;
    for (const int rate : rates)
        names.add (juce::String (rate));
    return names.joinIntoString (", ", 0, names.size() - 1) + " or " + names[names.size() - 1];
}

// The output's type by its extension, and the sample format or quality that type takes.
void chooseFileType (Options& o, const FormatRequest& format)
{
    using host::FileType;
    // Standard output has no extension to go by, so it is fixed to WAV. For a file, the caller has
    // already made sure that an output is set.
    const auto type = o.outputToPipe ? std::optional<FileType> (FileType::wav) : host::fileTypeOf (o.output);
    if (! type)
        failUsage ("OUTPUT " + displayPath (o.output) +
                   ": the extension names no type it writes; give .wav, .aiff, .flac, .ogg, .opus or .mp3");
    o.fileType = *type;
    const auto extension = host::extensionOf (*type);
    // A lossy type takes a quality and no sample format, the others the reverse; the option that
    // does not fit is refused rather than ignored. The format is still set to float32 here, so
    // later code cannot tell from the format alone that the output is a float file.
    if (host::isLossy (*type))
    {
        if (format.bits)
            failUsage ("--bits does not apply to " + extension + ", which is lossy: give --quality 0 to 10");
        o.format = SampleFormat::float32;
        o.quality = format.quality.value_or (o.quality);
    }
    else
    {
        if (format.quality)
            failUsage ("--quality applies to .ogg, .opus and .mp3; a " + extension + " file takes --bits");
        o.format = format.bits.value_or (SampleFormat::int24);
        // Only an explicit --bits 32f can get here with FLAC, since the default is 24 bits.
        if (*type == FileType::flac && o.format == SampleFormat::float32)
            failUsage ("FLAC holds 16 or 24 bits, not 32-bit float: give --bits 16 or 24");
    }

    // An empty list means the type sets no limit of its own. Only an explicit --rate is refused;
    // without one, nothing is decided here about the input's rate. Going by the Opus rates in the
    // usage text, --rate 44100 fails for an .opus output and --rate 48000 passes.
    const auto rates = host::ratesTakenBy (*type);
    if (o.rate && ! rates.empty() && std::find (rates.begin(), rates.end(), static_cast<int> (*o.rate)) == rates.end())
        failUsage (host::nameOf (*type) + " takes " + rateList (rates) + " Hz, not --rate " +
                   juce::String (static_cast<int> (*o.rate)));
}

// The order matters. --ir first puts its file in o.output, so that the later checks treat it like
// any other output, and chooseFileType must run before the --ceiling check, which reads the format
// and type it sets.
void checkOutputs (Options& o, const juce::File& impulseFile, bool haveInput, const FormatRequest& format)
{
    if (isSet (impulseFile))
    {
        if (haveInput || isSet (o.output) || o.outputToPipe)
            failUsage ("--ir renders an impulse to FILE: it takes no INPUT or -o");
        o.output = impulseFile;
        o.impulseResponse = true;
        // Stricter than the types chooseFileType accepts: an impulse response is written as .wav
        // only. It still goes through chooseFileType, so --bits applies to it and --quality is
        // refused.
        requireExtension ("--ir", o.output, ".wav");
    }
    else if (! isSet (o.output) && ! o.outputToPipe)
        failUsage ("no output: give -o OUTPUT.wav, or -o - for standard output (see --help)");
    chooseFileType (o, format);
    if (isSet (o.picture))
        requireExtension ("--png", o.picture, ".png");
    if (o.json && o.outputToPipe)
        failUsage ("--json prints on standard output, which -o - fills with audio");
    if (o.normalizeLufs && o.outputToPipe)
        failUsage ("--normalize scales the output in a second pass over the file: it cannot write to standard output");
    if (o.ceilingDbtp && ! o.normalizeLufs)
        failUsage ("--ceiling limits the gain of --normalize, which is not given");
    // Lossy types need their own test because their format is float32 as well. With --normalize
    // given, --ceiling 2 is refused for a .wav at the default 24 bits and for an .mp3, and
    // accepted for a .wav with --bits 32f. Exactly 0 passes for every type.
    if (o.ceilingDbtp && *o.ceilingDbtp > 0.0 && (o.format != SampleFormat::float32 || host::isLossy (o.fileType)))
        failUsage ("--ceiling above 0 dBTP needs a float output (--bits 32f): a 16- or 24-bit file clips at 0 dBFS, "
                   "and so may the decoder of a lossy one");
}
} // namespace

// Callers depend on this never returning: several read an optional straight after the check that
// calls it, which would be undefined if control came back.
[[noreturn]] void failUsage (const juce::String& message)
{
    throw CommandError { exitUsage, message };
}

[[noreturn]] void fail (const juce::String& message)
{
    // Throws the same type as failUsage with a different exit code, so a single handler can catch
    // both.
    throw CommandError { exitFailure, message };
}

bool isSet (const juce::File& file)
{
    // A default-constructed File stands for an option that was not given.
    return file != juce::File();
}

// Reads the whole line first and checks combinations afterwards. Errors within a single argument
// are thrown during the loop, so an unknown option fails even beside --help.
Options parseArguments (const juce::StringArray& args)
{
    // These lists decide which names are accepted and whether a name takes a value. A name missing
    // from all of them is reported as unknown, even if applyOption has a branch for it.
    static const juce::StringArray optionsWithValue { "-o",          "--out",       "--plugin", "--set",
                                                      "--state-in",  "--state-out", "--rate",   "--block",
                                                      "--bits",      "--png",       "--ir",     "--demo-length",
                                                      "--normalize", "--ceiling",   "--quality" };
    static const juce::StringArray switches { "-h", "--help", "--list", "--quiet", "-q", "--version" };
    static const juce::StringArray outputSwitches { "--no-clobber", "--json" };
    static const juce::StringArray tailAndBatchOptions { "--tail", "--max-tail", "--jobs", batchItemOption };
    static const juce::StringArray presetOptions { "--preset" };
    static const juce::StringArray presetSwitches { "--list-presets" };
    Options o;
    // Set before the loop so that --demo-length can replace it.
    o.demoSeconds = demoPhraseSeconds;
    juce::StringArray files;
    juce::File impulseFile;
    FormatRequest format;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Everything after "--" is an INPUT, even if it starts with a dash. A lone "-" there still
        // means standard input, because the test for it comes later; a file of that name can be
        // given as ./-
        if (arg == "--")
        {
            while (++i < args.size())
                files.add (args[i]);
            break;
        }
        // A lone "-" is an input, not an option. An empty argument lands here as well, and
        // fileArgument refuses it when it is turned into a file.
        if (! arg.startsWith ("-") || arg == pipeName)
        {
            files.add (arg);
            continue;
        }

        // For an argument without '=', this is the whole argument.
        const auto name = arg.upToFirstOccurrenceOf ("=", false, false);
        if (switches.contains (name) || presetSwitches.contains (name))
        {
            // Each flag is combined with its earlier value, so a later switch does not clear one
            // already seen.
            o.help = o.help || name == "-h" || name == "--help";
            o.listParameters = o.listParameters || name == "--list";
            o.listPresets = o.listPresets || name == "--list-presets";
            o.quiet = o.quiet || name == "-q" || name == "--quiet";
            o.version = o.version || name == "--version";
            continue;
        }
        if (outputSwitches.contains (name))
        {
            o.noClobber = o.noClobber || name == "--no-clobber";
            o.json = o.json || name == "--json";
            continue;
        }
        if (! optionsWithValue.contains (name) && ! tailAndBatchOptions.contains (name) &&
            ! presetOptions.contains (name))
            failUsage ("unknown option " + name + " (see --help)");

        juce::String value;
        // A value after '=' takes precedence, split at the first one: "--set=size=0.9" gives
        // "size=0.9". Otherwise the next argument is used up as the value, whatever it looks like.
        // It must not be tested for a leading dash, or "--normalize -14" and "-o -" would stop
        // working.
        if (arg.containsChar ('='))
            value = arg.fromFirstOccurrenceOf ("=", false, false);
        else if (i + 1 < args.size())
            value = args[++i];
        else
            failUsage (name + " needs a value");
        applyOption (o, name, value, impulseFile, format);
    }

    // Returns before the combination checks, which would demand an output.
    if (o.help || o.version)
        return o;

    // --jobs starts at 1, so 0 can only mean that it was not given. The maximum keeps at least one
    // worker if the processor count comes back as 0.
    if (o.jobs == 0)
        o.jobs = juce::jmax (1, juce::SystemStats::getNumCpus());
    const bool haveInput = ! files.isEmpty();
    // Listing writes no file, so it has to return before checkOutputs, which would fail for lack
    // of an output.
    if (o.listParameters || o.listPresets)
    {
        if (haveInput || isSet (o.output) || o.outputToPipe || isSet (impulseFile))
            failUsage (juce::String (o.listParameters ? "--list" : "--list-presets") + " takes no INPUT or output");
        return o;
    }
    // Runs before the batch split, so one file type and format hold for every item. The pattern
    // does not get in the way: out/{name}.wav already ends in .wav.
    checkOutputs (o, impulseFile, haveInput, format);

    // A single input with the pattern in -o is a batch of one.
    if (files.size() > 1 || hasNamePattern (o.output))
        return batchOptions (o, files);
    // Without any input, both input members keep their defaults. Only the first entry matters, as
    // more than one has already gone to batchOptions.
    if (haveInput)
    {
        o.inputFromPipe = files[0] == pipeName;
        if (! o.inputFromPipe)
            o.input = fileArgument ("INPUT", files[0]);
    }
    return o;
}

// Derives a single render from a batch: for the input songs/take1.flac, out/{name}.wav becomes
// out/take1.wav. The index must be below the number of inputs; it is not checked here.
Options optionsForBatchItem (const Options& batch, size_t index)
{
    Options o = batch;
    o.input = batch.batch[index];
    // An empty list marks the result as one render instead of a batch. The input was read from the
    // caller's copy, which this leaves untouched.
    o.batch.clear();
    o.batchItem = static_cast<int> (index);
    const auto name = o.input.getFileNameWithoutExtension();
    // The pointers refer to members of the copy, so the paths change in place. Every occurrence of
    // the pattern is replaced, in folder names too, and outputs that are not set stay unset.
    for (auto* file : { &o.output, &o.picture, &o.stateOut })
        if (isSet (*file))
            *file = juce::File (file->getFullPathName().replace (namePattern, name));
    return o;
}

juce::String versionText()
{
    return "zarva-render " + juce::String (ZARVA_VERSION) + "\n";
}

// A raw string, shown exactly as typed, spaces and line breaks included; a closing parenthesis
// followed directly by a double quote would end it early. Defaults and ranges are typed out here
// rather than taken from the code, so a change to one, such as the 24-bit default in
// chooseFileType, has to be made here as well.
juce::String usageText()
{
    return R"(usage: zarva-render [INPUT] -o OUTPUT.wav [options]
       zarva-render INPUT... -o 'out/{name}.wav' [options]
       zarva-render --ir FILE.wav [options]
       zarva-render --list [--plugin PATH]
       zarva-render --list-presets

Renders INPUT (an audio file of any type libsndfile reads: WAV, RF64, AIFF,
FLAC, Ogg Vorbis, Opus, MP3 and more; mono plays on both sides) through a
VST3 plug-in, appends the plug-in's tail, and writes OUTPUT in the type its
extension names: .wav (RF64 past 4 GiB), .aiff, .flac, .ogg (Vorbis), .opus or
.mp3 (- writes a WAV stream to standard output). Without INPUT it renders a
built-in demo phrase. INPUT - reads standard input; it, a named pipe, <(...)
or a device is copied to a temporary file first, and the copy stops with an
error before the disk holding it has less than 5 % (at least 64 MiB) free; a
terminal is refused. Prints one line: length, peak, RMS, loudness (integrated,
range, true peak), the real-time factor of the plug-in's processing and the
wall time.

  -o, --out FILE      the rendered file, or - for a WAV stream on standard
                      output (the summary then goes to standard error)
  --plugin PATH       the VST3 bundle (default: the one this build made, when
                      run from its build tree; else Zarva Redo.vst3 in ~/.vst3,
                      /usr/lib/vst3 or /usr/local/lib/vst3: see --version)
  --set ID=VALUE      set a parameter in its own units or by choice, e.g.
                      --set size=0.9 --set predelay=120 --set quality="Sunny Tape"
                      --set freeze=on --set bypass=on
  --list              list the plug-in's parameters, ranges and defaults
  --state-in FILE     start from a saved state block (before any --set)
  --preset NAME|FILE  load a preset by name (any case) or identifier, yours or
                      a factory preset, or any .vstpreset file; after
                      --state-in and before any --set; a factory preset leaves
                      dry and wet as they are
  --list-presets      list your presets and the factory bank, merged (where a
                      name is in both, yours is used), with their descriptions
                      and the folders they came from
  --state-out FILE    save the plug-in's state block after the render
  --rate HZ           sample rate, a whole number of hertz (default: the
                      input's, or 48000); a file at another rate is resampled.
                      Opus takes 8000, 12000, 16000, 24000 or 48000 Hz, MP3
                      8000 to 48000 Hz in its nine rates: an input at another
                      rate is resampled to the nearest one taken, with a note;
                      a --rate it does not take is refused
  --block N           samples per process call (default 512)
  --bits 16|24|32f    sample format of a .wav, .aiff or .flac (default 24; 16
                      is dithered; FLAC holds no float)
  --quality Q         encoder quality of a .ogg, .opus or .mp3, from 0 (the
                      smallest file) to 10 (the best sound; default 6)
  --png FILE          draw the input and output waveforms and the output's
                      spectrogram
  --ir FILE           render the impulse response to FILE and print its decay
                      time (RT60) per octave band from 125 Hz to 8 kHz
  --demo-length SEC   length of the built-in demo (default 4 s; it repeats)
  --normalize LUFS    scale the output to this integrated loudness, within
                      0.05 LU (the gain is found in passes that measure the
                      rendered file, then written in a second pass; not with
                      -o -), never raising its true peak above the ceiling.
                      A .ogg, .opus or .mp3 file is measured as it decodes:
                      while its true peak is above the ceiling, it is encoded
                      again with the gain lowered by the overshoot and 0.1 dB,
                      at most three times, and the last file is kept
  --ceiling DBTP      that ceiling (default -1 dBTP; above 0 only with
                      --bits 32f)
  --no-clobber        refuse to replace an output that already exists
  --jobs N            a batch (several inputs, {name} in -o, --png and
                      --state-out standing for each input's name) renders
                      N files at a time, each in its own process (default:
                      one per core); exit 0 only if every file rendered
  --tail auto|reported  end the tail once the output has stayed below -90 dBFS
                      for 100 ms (plus the pre-delay), however long that
                      takes up to --max-tail; or render the tail the plug-in
                      reports (the default)
  --max-tail SEC      the longest tail rendered either way (default 60 s)
  --json              print the summary (with a batch, each file's result) as
                      one JSON document on standard output, also with --quiet
  -q, --quiet         print nothing but errors
  --version           print the version, and the bundle a render would load
                      (exit 1 when none loads)
  -h, --help          show this text

Exit status: 0 done; 1 a file, the bundle or the plug-in failed; 2 a bad
command line; 128 + N when stopped by signal N. Outputs are written beside
their targets and renamed into place only when complete; nothing else is left
behind, also when the render is interrupted.
)";
}
} // namespace zarva::render
