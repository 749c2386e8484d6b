#pragma once

// The input low-cut: a one-pole RC high-pass on the mono sum of the wet path.

#include "dsp/StereoFrame.h"

#include <cmath>

namespace kelvo::dsp
{

class LowCut
{
public:
    void setCorner (float hz, double sampleRate);
    void reset();

    // One frame's mono sum, high-passed.
    float process (StereoFrame in);

    // count frames (at most chunkFrames), as count calls of process.
    void processChunk (const float* left, const float* right, float* out, int count);

    float coefficient() const { return highPassCoeff; }
    bool atRest() const // both zero, of either sign
    {
        return std::fpclassify (highPassPrevIn) == FP_ZERO && std::fpclassify (highPassOut) == FP_ZERO;
    }
    bool holdsOnlyFiniteValues() const { return std::isfinite (highPassPrevIn) && std::isfinite (highPassOut); }

private:
    float highPass (float mono);

    float highPassCoeff = 0.99f;
    float highPassPrevIn = 0.0f;
    float highPassOut = 0.0f;
    ChunkArray mono {};
};

} // namespace kelvo::dsp
