#pragma once

// The predelay: a ring of stereo frames on the wet path, up to a quarter second.

#include "dsp/StereoFrame.h"

#include <cstddef>
#include <vector>

namespace kelvo::dsp
{

class Predelay
{
public:
    // Rebuilds the ring with silence, long enough for the longest delay at this rate. May allocate.
    void prepare (double sampleRate);

    // The delay, in milliseconds rounded to whole samples (halves away from zero),
    // at most the ring's quarter second.
    void setDelay (float milliseconds, double sampleRate);

    // One frame: stores it and returns the frame stored the delay earlier.
    StereoFrame process (StereoFrame in);

    // count frames in place, as count calls of process.
    void processChunk (float* left, float* right, int count);

    int delaySamples() const { return predelaySamples; }
    std::size_t ringSize() const { return predelayLine.size(); }
    bool holdsOnlyFiniteValues() const;

private:
    std::vector<StereoFrame> predelayLine = std::vector<StereoFrame> (1);
    int predelayWriteIndex = 0;
    int predelaySamples = 0;
};

} // namespace kelvo::dsp
