// Drives the engine with fuzzer-chosen settings (raw, unclamped floats: NaN and
// huge values included), sample rates, block sizes and input samples, and checks
// that every output sample stays finite and bounded and no engine state turns
// non-finite.
#include "../dsp/ReverbProbe.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
using kelvo::dsp::ReverbSettings;
using kelvo::dsp::StereoFrame;

// Rates a host may announce, odd ones included; each allocates a bounded ring.
constexpr double sampleRates[] = { 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 0.0, -48000.0, 1.0, 1.5 };
constexpr int maxBlock = 2048;

// Reads the fuzzer's bytes in order; runs out as zeros.
struct ByteReader
{
    const uint8_t* data;
    size_t size;

    bool empty() const { return size == 0; }

    uint8_t byte()
    {
        if (size == 0)
            return 0;
        --size;
        return *data++;
    }

    float rawFloat()
    {
        uint8_t bytes[4] = { byte(), byte(), byte(), byte() };
        float v;
        std::memcpy (&v, bytes, sizeof v);
        return v;
    }
};

void fail (const char* what, double value)
{
    std::fprintf (stderr, "engine fuzz: %s (%g)\n", what, value);
    std::abort();
}

ReverbSettings readSettings (ByteReader& in)
{
    ReverbSettings s;
    float* fields[] = { &s.dry,       &s.wet,    &s.size,    &s.time,   &s.predelay, &s.tone,
                        &s.diffusion, &s.lowcut, &s.pregain, &s.freeze, &s.mod,      &s.quality };
    // Each field is either left alone or replaced by raw bytes.
    const uint16_t mask = static_cast<uint16_t> (in.byte() | (in.byte() << 8));
    for (size_t i = 0; i < 12; ++i)
        if (mask & (1u << i))
            *fields[i] = in.rawFloat();
    return s;
}

void processBlock (kelvo::dsp::VaporaReverb& engine, ByteReader& in, std::vector<StereoFrame>& frames)
{
    static const float limit = std::tanh (4.6f) / 1.15f;
    const int count = (in.byte() | (in.byte() << 8)) % (maxBlock + 1);
    const bool rawSamples = in.byte() & 1;

    for (int i = 0; i < count; ++i)
    {
        if (rawSamples)
            frames[static_cast<size_t> (i)] = { in.rawFloat(), in.rawFloat() };
        else // a short pattern of small values, so the tank has something to ring with
            frames[static_cast<size_t> (i)] = { static_cast<float> (static_cast<int8_t> (in.byte())) / 64.0f,
                                                static_cast<float> (static_cast<int8_t> (in.byte())) / 64.0f };
    }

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
        case 0: engine.prepare (sampleRates[in.byte() % std::size (sampleRates)]); break;
        case 1: engine.updateSettings (readSettings (in)); break;
        default: processBlock (engine, in, frames); break;
        }
        if (! probe.stateIsFinite())
            fail ("engine state turned non-finite at step", step);
    }
    return 0;
}
