#pragma once

// The input chorus: a stereo modulated delay in front of the predelay, on the wet
// path only. Depth, rate, mix and level all follow the modulation amount; with
// modulation off it passes frames through but keeps recording them.

#include "dsp/BlockKernels.h"
#include "dsp/ReverbMath.h"
#include "dsp/StereoFrame.h"

#include <vector>

namespace kelvo::dsp
{

class InputChorus
{
public:
    // What the chorus derives from the modulation amount once per process call.
    struct Controls
    {
        bool active = false;
        float phaseIncrement = 0.0f; // phase per sample
        float swingMs = 0.0f;
        float sampleRate = 0.0f;
        float mix = 0.0f;
        float gain = 1.0f;
    };
    static Controls controlsFor (float modAmount, double sampleRate);

    // Rebuilds the ring with silence for this rate and restarts the oscillator. May allocate.
    void prepare (double sampleRate);

    // One frame.
    StereoFrame process (StereoFrame in, const Controls& controls, const kernels::KernelSet& kernels);

    // count frames (at most chunkFrames) in place, as count calls of process.
    void processChunk (float* left, float* right, int count, const Controls& controls,
                       const kernels::KernelSet& kernels);

    // count silent frames into a ring that holds only silence: the oscillator and the
    // write position move, the ring stays silent.
    void skipSilence (int count, const Controls& controls)
    {
        if (controls.active)
            chorusLfoPhase = advancePhase (chorusLfoPhase, controls.phaseIncrement, count);
        const auto n = static_cast<long long> (chorusLine.size());
        chorusWriteIndex = static_cast<int> ((chorusWriteIndex + static_cast<long long> (count)) % n);
    }

    float lfoPhase() const { return chorusLfoPhase; }
    void setLfoPhase (float phase) { chorusLfoPhase = phase; }
    int writeIndex() const { return chorusWriteIndex; }
    const std::vector<StereoFrame>& line() const { return chorusLine; }
    bool holdsOnlyFiniteValues() const;

private:
    void record (const float* left, const float* right, int count);
    // The active chorus over a chunk, all frames' stores first, or frame by frame.
    void chorusChunk (float* left, float* right, int count, const Controls& controls,
                      const kernels::KernelSet& kernels);
    void chorusFrames (float* left, float* right, int count, const Controls& controls);
    void fillSines (int count, float increment, const kernels::KernelSet& kernels);

    std::vector<StereoFrame> chorusLine = std::vector<StereoFrame> (1);
    int chorusWriteIndex = 0;
    float chorusLfoPhase = 0.0f;
    ChunkArray sinLeft {};
    ChunkArray sinRight {};
};

} // namespace kelvo::dsp
