#pragma once

#include "host/AudioFileReader.h"
#include "host/WavWriter.h"
#include "render/Loudness.h"

#include <functional>

namespace zarva::render
{
// The gain that brings a render to the asked loudness, or less where the true
// peak would pass the ceiling: a normalized file never clips.
struct NormalizeGain
{
    double db = 0.0;
    bool limitedByCeiling = false;
};

// `rendered` must have an integrated loudness (a silent render has none).
NormalizeGain normalizeGain (double askedLufs, double ceilingDbtp, const LoudnessFigures& rendered);

// The second pass of --normalize: every frame of `rendered`, scaled by `gain`,
// into `scaled`, in blocks of `blockSize`; `progress` hears the fraction done.
// Returns the loudness of the samples written; a failure ends the command, named
// after `outputName`.
LoudnessFigures writeScaled (host::AudioFileReader& rendered, host::AudioFileWriter& scaled, double gain, int blockSize,
                             const juce::String& outputName, const std::function<void (double)>& progress = {});
} // namespace zarva::render
