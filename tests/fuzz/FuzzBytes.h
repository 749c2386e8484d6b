#pragma once

// Reading a fuzzer's input: bytes in order, raw floats, and the engine's settings.

#include "dsp/VaporaReverb.h"

#include <cstdint>
#include <cstring>

namespace zarva::fuzz
{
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

    uint16_t word()
    {
        const uint8_t low = byte();
        return static_cast<uint16_t> (low | (byte() << 8));
    }

    float rawFloat()
    {
        uint8_t bytes[4] = { byte(), byte(), byte(), byte() };
        float v;
        std::memcpy (&v, bytes, sizeof v);
        return v;
    }
};

// Rates a host may announce, odd ones included; each allocates a bounded ring.
inline constexpr double sampleRates[] = {
    8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 0.0, -48000.0, 1.0, 1.5
};
inline constexpr int maxBlock = 2048;

// Each field is either left at its default or replaced by raw bytes (NaN and huge values included).
inline kelvo::dsp::ReverbSettings readSettings (ByteReader& in)
{
    kelvo::dsp::ReverbSettings s;
    float* fields[] = { &s.dry,       &s.wet,    &s.size,    &s.time,   &s.predelay, &s.tone,
                        &s.diffusion, &s.lowcut, &s.pregain, &s.freeze, &s.mod,      &s.quality };
    const uint16_t mask = in.word();
    for (size_t i = 0; i < 12; ++i)
        if (mask & (1u << i))
            *fields[i] = in.rawFloat();
    return s;
}

// A block of count frames: raw floats, or a short pattern of small values that gives
// the tank something to ring with.
inline void readFrames (ByteReader& in, kelvo::dsp::StereoFrame* frames, int count)
{
    const bool rawSamples = in.byte() & 1;
    for (int i = 0; i < count; ++i)
    {
        if (rawSamples)
            frames[i] = { in.rawFloat(), in.rawFloat() };
        else
            frames[i] = { static_cast<float> (static_cast<int8_t> (in.byte())) / 64.0f,
                          static_cast<float> (static_cast<int8_t> (in.byte())) / 64.0f };
    }
}
} // namespace zarva::fuzz
