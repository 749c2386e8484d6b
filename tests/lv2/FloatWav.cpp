/*
 * Builds a stereo float WAV in memory and writes it in one go, and parses one by walking its
 * chunks until the sample data turns up. Samples are copied as raw bytes in both directions, so no
 * value is rounded. The helpers use the machine's byte order, which must be little-endian to match
 * RIFF.
 */
#include "FloatWav.h"

#include "StateBlock.h"

#include <cstdint>
#include <cstring>

namespace zarva::lv2
{
namespace
{
constexpr uint16_t formatFloat = 3, formatExtensible = 0xfffe;

template <typename T>
void put (std::string& out, T value)
{
    out.append (reinterpret_cast<const char*> (&value), sizeof (T));
}

template <typename T>
T get (const std::string& in, size_t at)
{
    T value {};
    std::memcpy (&value, in.data() + at, sizeof (T));
    return value;
}
} // namespace

bool writeFloatWav (const std::string& path, const StereoAudio& audio)
{
    // Both channels must hold frames() samples, as only the first sets the length. 512 frames give
    // 4096 data bytes and a RIFF size of 4132; the 36 covers the form type, the fmt chunk and the
    // data header.
    const auto dataBytes = static_cast<uint32_t> (audio.frames() * 2 * sizeof (float));
    std::string out = "RIFF";
    put<uint32_t> (out, 36 + dataBytes);
    out += "WAVEfmt ";
    put<uint32_t> (out, 16);
    put<uint16_t> (out, formatFloat);
    put<uint16_t> (out, 2);
    put<uint32_t> (out, static_cast<uint32_t> (audio.sampleRate));
    put<uint32_t> (out, static_cast<uint32_t> (audio.sampleRate) * 8);
    put<uint16_t> (out, 8);
    put<uint16_t> (out, 32);
    out += "data";
    put<uint32_t> (out, dataBytes);
    for (size_t i = 0; i < audio.frames(); ++i)
        for (const auto& channel : audio.channels)
            put<float> (out, channel[i]);
    writeFile (path, out);
    return readFile (path).size() == out.size();
}

std::optional<StereoAudio> readFloatWav (const std::string& path)
{
    const auto in = readFile (path);
    if (in.size() < 12 || in.compare (0, 4, "RIFF") != 0 || in.compare (8, 4, "WAVE") != 0)
        return std::nullopt;

    StereoAudio audio;
    uint16_t channels = 0, format = 0, bits = 0;
    for (size_t at = 12; at + 8 <= in.size();)
    {
        const auto id = in.substr (at, 4);
        const auto size = get<uint32_t> (in, at + 4);
        const auto body = at + 8;
        if (body + size > in.size())
            return std::nullopt;
        if (id == "fmt ")
        {
            format = get<uint16_t> (in, body);
            channels = get<uint16_t> (in, body + 2);
            audio.sampleRate = get<uint32_t> (in, body + 4);
            bits = get<uint16_t> (in, body + 14);
            // The extensible form keeps the real format code in the first two bytes of its
            // subformat, at offset 24.
            if (format == formatExtensible && size >= 26)
                format = get<uint16_t> (in, body + 24);
        }
        else if (id == "data")
        {
            // A data chunk met before fmt still sees format 0 and is refused.
            if (format != formatFloat || bits != 32 || channels < 1 || channels > 2)
                return std::nullopt;
            // A partial last frame is dropped. Mono fills both channels; in stereo, frame 3 of
            // channel 1 is sample 7, at byte 28.
            const size_t frames = size / (channels * sizeof (float));
            for (size_t i = 0; i < frames; ++i)
                for (size_t c = 0; c < 2; ++c)
                    audio.channels[c].push_back (
                        get<float> (in, body + (i * channels + (channels == 2 ? c : 0)) * sizeof (float)));
            return audio;
        }
        // Chunks are padded to an even length, so size 5 moves on by 6.
        at = body + size + (size & 1);
    }
    return std::nullopt;
}
} // namespace zarva::lv2
