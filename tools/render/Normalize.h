#pragma once

#include "host/AudioFileReader.h"
#include "host/WavWriter.h"
#include "render/Loudness.h"

#include <functional>
#include <optional>

namespace zarva::render
{
inline constexpr double normalizeToleranceLu = 0.05; // how close to the asked loudness a search stops
inline constexpr int mostMeasurePasses = 8;          // measurement passes a search takes at most
inline constexpr int mostReencodes = 3;              // further encodes a lossy file gets to fit its ceiling
inline constexpr double encoderMarginDb = 0.1;       // taken off beyond an encoder's overshoot

// The gain that brings a render to the asked loudness, or less where the true
// peak would pass the ceiling: a normalized file never clips.
struct NormalizeGain
{
    double db = 0.0;
    bool limitedByCeiling = false;
    bool settled = true;               // within normalizeToleranceLu of the asked loudness, or at the ceiling
    std::optional<double> reachedLufs; // as the last measurement found it; none before any
};

// The first guess, as if loudness were linear in gain. `rendered` must have an
// integrated loudness (a silent render has none).
NormalizeGain normalizeGain (double askedLufs, double ceilingDbtp, const LoudnessFigures& rendered);

// The integrated loudness of the render scaled by a gain in dB.
using LoudnessAtGain = std::function<std::optional<double> (double gainDb)>;

// Integrated loudness is not linear in gain: blocks below the absolute gate
// rise above it as the gain grows and pull the average down. So the gain is
// corrected by each measurement's miss (loudness rises with gain, so the two
// gains that bracket the asked loudness close in) until within the tolerance, at
// the ceiling, or out of passes; the true peak is linear in gain and is not measured again.
NormalizeGain searchNormalizeGain (double askedLufs, double ceilingDbtp, const LoudnessFigures& rendered,
                                   const LoudnessAtGain& loudnessAt);

// A measurement-only pass: the integrated loudness of every frame of `rendered` scaled by `gainDb`.
std::optional<double> integratedLoudnessAtGain (host::AudioFileReader& rendered, double gainDb, int blockSize);

// The second pass of --normalize: every frame of `rendered`, scaled by `gain`,
// into `scaled`, in blocks of `blockSize`; `progress` hears the fraction done.
// Returns the loudness of the samples written; a failure ends the command, named
// after `outputName`.
LoudnessFigures writeScaled (host::AudioFileReader& rendered, host::AudioFileWriter& scaled, double gain, int blockSize,
                             const juce::String& outputName, const std::function<void (double)>& progress = {});

// What a file holds as a decoder gives it back.
struct Measured
{
    LoudnessFigures loudness;
    Levels levels;
};

Measured measureFile (host::AudioFileReader& file, int blockSize);

// A lossy encoder does not keep the true peak: its decoded file can pass the
// ceiling that the samples given to it kept. Encodes at `gainDb`, measures the
// decoded file, and while its true peak is above the ceiling lowers the gain by
// the overshoot and encoderMarginDb and encodes again, at most mostReencodes
// times; the last file is kept either way.
struct Encoded
{
    Measured decoded;
    double gainDb = 0.0;
    int encodes = 0;
    bool aboveCeiling = false; // still, after the last encode
};

Encoded encodeUnderCeiling (double gainDb, double ceilingDbtp, const std::function<void (double gainDb)>& encode,
                            const std::function<Measured()>& decodeAndMeasure);
} // namespace zarva::render
