#pragma once

#include "host/SoundFileWriter.h"
#include "host/WavWriter.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace zarva::render
{
inline constexpr int exitFailure = 1; // a file, the bundle or the plug-in let the render down
inline constexpr int exitUsage = 2;   // the command line asks for something that cannot be done

// A failure that ends the command with one line and an exit code.
struct CommandError
{
    int exitCode;
    juce::String message;
};

[[noreturn]] void failUsage (const juce::String& message);
[[noreturn]] void fail (const juce::String& message);

struct Setting
{
    juce::String id;
    juce::String value;
};

// What the command line asks for.
struct Options
{
    juce::File input;           // none: the built-in demo
    juce::File output;          // the render, or with --ir the impulse response
    bool inputFromPipe = false; // INPUT is "-"
    bool outputToPipe = false;  // -o is "-"
    bool impulseResponse = false;
    juce::File picture;
    juce::File stateIn;
    juce::String presetName; // a preset by name (yours or the factory bank's), or
    juce::File presetFile;   // any .vstpreset file
    juce::File stateOut;
    juce::File bundle; // --plugin; none: the first of bundlePlaces() (render/Locations.h) that exists
    std::vector<Setting> settings;
    std::optional<double> rate;
    int blockSize = 512;
    host::FileType fileType = host::FileType::wav;         // by the output's extension
    host::SampleFormat format = host::SampleFormat::int24; // --bits, for a lossless type
    double quality = 6.0;                                  // --quality, 0 to 10, for a lossy type
    double demoSeconds = 4.0;
    std::optional<double> normalizeLufs; // a second pass scales the output to this integrated loudness
    std::optional<double> ceilingDbtp;   // ... never past this true peak (default -1 dBTP)
    bool noClobber = false;              // refuse to replace an existing output
    bool autoTail = false;               // end the tail once the output is quiet, at most maxTailSeconds
    double maxTailSeconds = 60.0;        // the longest tail rendered, also of a plug-in reporting an endless one
    std::vector<juce::File> batch;       // several inputs (or a {name} pattern): each rendered by a worker process
    int jobs = 0;                        // worker processes for a batch (0: one per core)
    bool json = false;                   // the summary as one JSON document on standard output
    std::optional<int> batchItem;        // in a worker: the one input of the batch to render
    bool listParameters = false;
    bool listPresets = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
};

bool isSet (const juce::File& file);

// In an output path of a batch, stands for the input's file name without its extension.
inline constexpr const char* namePattern = "{name}";

// The options of a batch narrowed to its input at `index`, with the name
// pattern filled in each output.
Options optionsForBatchItem (const Options& batch, size_t index);

// Reads the arguments after the program name; throws CommandError for a bad command line.
Options parseArguments (const juce::StringArray& args);

juce::String usageText();
juce::String versionText();
} // namespace zarva::render
