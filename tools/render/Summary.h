#pragma once

#include "host/SoundFileWriter.h"
#include "host/WavWriter.h"
#include "render/DecayAnalysis.h"
#include "render/Loudness.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace zarva::render
{
// What a render reports, gathered once and given either as the summary line
// (with the decay per band after it) or as one JSON document for scripts.
struct RenderSummary
{
    enum class Tail
    {
        reported,  // the plug-in's reported tail, whole
        autoQuiet, // --tail auto, ended once the output fell quiet
        autoCapped // --tail auto, still sounding when --max-tail cut it
    };

    juce::String output; // as the user named it, or "standard output"
    juce::String input;  // the input file, "standard input", "built-in demo" or "impulse response"
    double sampleRate = 0.0;
    host::SampleFormat format = host::SampleFormat::int24;
    host::FileType fileType = host::FileType::wav;
    double quality = 0.0; // of a lossy type, 0 to 10
    bool impulse = false;
    double inputSeconds = 0.0;
    double tailSeconds = 0.0;
    Tail tail = Tail::reported;
    double tailLimitSeconds = 0.0; // --max-tail
    double peak = 0.0;             // linear
    double rms = 0.0;              // linear
    LoudnessFigures loudness;
    std::optional<double> normalizedByDb; // with --normalize: the gain, the loudness asked, the ceiling
    double normalizeAskedLufs = 0.0;
    double ceilingDbtp = -1.0;
    bool limitedByCeiling = false;    // the gain stopped at the ceiling, short of the loudness asked
    bool truePeakAboveLimit = false;  // the written file's true peak passed the ceiling
    bool gainSettled = true;          // the gain came within the tolerance of the loudness asked, or met the ceiling
    double loweredForEncoderDb = 0.0; // a lossy file's gain, lowered for its encoder's overshoot
    int encodes = 0;                  // of a lossy file, to fit the ceiling
    bool decoded = false;             // levels and loudness are the decoded lossy file's
    std::optional<double> realTimeFactor;
    double wallSeconds = 0.0;
    std::vector<BandDecay> decay; // with --ir
};

// A linear level in dBFS with one decimal ("-inf dBFS" for silence).
juce::String decibelsText (double level);

// The summary line, then with --ir one "RT60" line per band.
juce::String summaryText (const RenderSummary& s);

// The same figures as a JSON object; levels of silence (minus infinity) are null.
juce::var summaryJson (const RenderSummary& s);

// One JSON document on one line, ending in a newline.
juce::String jsonDocument (const juce::var& document);
} // namespace zarva::render
