#pragma once

// Test-only access to the engine's internals, plus the small helpers the engine
// tests share. The engine befriends VaporaReverbProbe; nothing else reaches inside.

#include "dsp/ReverbMath.h"
#include "dsp/VaporaReverb.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kelvo::dsp
{

struct VaporaReverbProbe
{
    VaporaReverb& engine;

    // Read-only views of the state.
    const InputChorus& inputChorus() const { return engine.inputChorus; }
    const Predelay& predelay() const { return engine.predelay; }
    const LowCut& lowCut() const { return engine.lowCut; }
    const QualityHold& qualityHold() const { return engine.shaping.hold(); }
    int freezeInjectCounter() const { return engine.freezeInjectCounter; }
    bool frozen() const { return engine.frozen; }
    float dampLeft() const { return engine.network.dampStates().left; }
    float dampRight() const { return engine.network.dampStates().right; }
    int quality() const { return engine.quality; }
    float reverbTime() const { return engine.reverbTime; }
    float darkness() const { return engine.darkness; }
    float dryGain() const { return engine.dryGain; }
    float wetGain() const { return engine.wetGain; }
    float sizeFactor() const { return engine.sizeFactor; }
    float predelayMs() const { return engine.predelayMs; }
    float diffusion() const { return engine.diffusion; }
    float lowcutHz() const { return engine.lowcutHz; }
    float pregain() const { return engine.pregain; }
    float modAmount() const { return engine.modAmount; }

    bool skippingSilence() const { return engine.silence.engaged; }

    ReverbNetwork::Controls networkControls() const { return engine.takeNetworkControls(); }

    // True when every float the engine keeps between frames is finite.
    bool stateIsFinite() const
    {
        return engine.network.holdsOnlyFiniteValues() && engine.inputChorus.holdsOnlyFiniteValues() &&
               engine.predelay.holdsOnlyFiniteValues() && engine.lowCut.holdsOnlyFiniteValues() &&
               engine.shaping.hold().holdsOnlyFiniteValues();
    }

    // Runs the engine on a given set of kernels instead of the one chosen for this processor.
    void useKernels (const kernels::KernelSet& set) { engine.kernelsInUse = &set; }
};

namespace testing_support
{
// Every kernel set this build has and this processor runs, the scalar one first.
inline std::vector<const kernels::KernelSet*> runnableKernelSets()
{
    std::vector<const kernels::KernelSet*> sets { &kernels::scalar() };
    for (const auto* set : { kernels::baseline(), kernels::avx2(), kernels::avx512() })
        if (set != nullptr)
            sets.push_back (set);
    return sets;
}

inline float saturated (float x)
{
    return std::tanh (1.15f * x) / 1.15f;
}
inline const float saturationLimit = std::tanh (4.6f) / 1.15f;

inline std::uint32_t bitsOf (float v)
{
    std::uint32_t b;
    std::memcpy (&b, &v, sizeof b);
    return b;
}

// A fixed-seed generator whose sequence is the same on every platform and library.
struct Lcg
{
    std::uint64_t state;

    std::uint32_t next()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t> (state >> 33);
    }

    // Uniform in [-1, 1), exact in single precision.
    float bipolar()
    {
        return static_cast<float> (static_cast<int> (next() >> 7) - (1 << 23)) / static_cast<float> (1 << 23);
    }

    // Uniform in [lo, hi].
    float between (float lo, float hi) { return lo + (hi - lo) * static_cast<float> (next() >> 8) / 16777215.0f; }
};

// Runs frames through the engine as the processor does: settings before every block.
inline std::vector<StereoFrame> runBlocks (VaporaReverb& engine, const ReverbSettings& settings,
                                           std::vector<StereoFrame> frames, int blockSize = 512)
{
    for (size_t start = 0; start < frames.size(); start += static_cast<size_t> (blockSize))
    {
        const size_t count = std::min (static_cast<size_t> (blockSize), frames.size() - start);
        engine.updateSettings (settings);
        engine.process (frames.data() + start, static_cast<int> (count));
    }
    return frames;
}

} // namespace testing_support

} // namespace kelvo::dsp
