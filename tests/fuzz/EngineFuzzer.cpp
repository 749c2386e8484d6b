// Drives the engine with fuzzer-chosen settings (raw, unclamped floats: NaN and
// huge values included), sample rates, block sizes and input samples, and checks
// that every output sample stays finite and bounded and no engine state turns
// non-finite.
#include "../dsp/ReverbProbe.h"
#include "FuzzBytes.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
using kelvo::dsp::StereoFrame;
using zarva::fuzz::ByteReader;
using zarva::fuzz::maxBlock;

void fail (const char* what, double value)
{
    std::fprintf (stderr, "engine fuzz: %s (%g)\n", what, value);
    std::abort();
}

void processBlock (kelvo::dsp::VaporaReverb& engine, ByteReader& in, std::vector<StereoFrame>& frames)
{
    static const float limit = std::tanh (4.6f) / 1.15f;
    const int count = in.word() % (maxBlock + 1);
    zarva::fuzz::readFrames (in, frames.data(), count);

    engine.process (frames.data(), count);

    for (int i = 0; i < count; ++i)
        for (float y : { frames[static_cast<size_t> (i)].left, frames[static_cast<size_t> (i)].right })
            if (! std::isfinite (y) || std::fabs (y) > limit)
                fail ("output sample out of bounds", y);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    ByteReader in { data, size };
    kelvo::dsp::VaporaReverb engine;
    kelvo::dsp::VaporaReverbProbe probe { engine };
    std::vector<StereoFrame> frames (maxBlock);

    for (int step = 0; step < 64 && ! in.empty(); ++step)
    {
        switch (in.byte() % 4)
        {
        case 0: engine.prepare (zarva::fuzz::sampleRates[in.byte() % std::size (zarva::fuzz::sampleRates)]); break;
        case 1: engine.updateSettings (zarva::fuzz::readSettings (in)); break;
        default: processBlock (engine, in, frames); break;
        }
        if (! probe.stateIsFinite())
            fail ("engine state turned non-finite at step", step);
    }
    return 0;
}
