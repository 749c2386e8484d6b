// The WAV writer and the pending output file, driven through their own
// interfaces: RF64 past the RIFF limit (shown with a small limit, so no test
// writes 4 GiB), dither at 16 bits, and an output that must not be replaced.

#include "SoundFiles.h"
#include "host/AudioFiles.h"
#include "host/WavWriter.h"

#include <gtest/gtest.h>

#include <cmath>

using zarva::host::SampleFormat;

namespace
{
constexpr double rate = 48000.0;

// A WAV file written by our writer into memory, through a stream that can seek.
juce::MemoryBlock writeWav (const juce::AudioBuffer<float>& audio, SampleFormat format,
                            std::uint64_t riffLimit = zarva::host::largestRiffSize)
{
    juce::MemoryBlock bytes;
    auto writer = zarva::host::createWavFileWriter (std::make_unique<juce::MemoryOutputStream> (bytes, false), rate,
                                                    audio.getNumChannels(), format, riffLimit);
    EXPECT_TRUE (writer->write (audio, audio.getNumSamples()));
    EXPECT_TRUE (writer->finish());
    writer.reset();
    return bytes;
}

// The samples of a WAV file in memory, as libsndfile reads them.
juce::AudioBuffer<float> readBack (const juce::MemoryBlock& wav)
{
    juce::TemporaryFile file (".wav");
    file.getFile().replaceWithData (wav.getData(), wav.getSize());
    return zarva::test::readSoundFile (file.getFile()).samples;
}

std::uint32_t u32At (const juce::MemoryBlock& b, size_t at)
{
    return juce::ByteOrder::littleEndianInt (static_cast<const char*> (b.getData()) + at);
}

std::uint64_t u64At (const juce::MemoryBlock& b, size_t at)
{
    return juce::ByteOrder::littleEndianInt64 (static_cast<const char*> (b.getData()) + at);
}

juce::String tagAt (const juce::MemoryBlock& b, size_t at)
{
    return juce::String (static_cast<const char*> (b.getData()) + at, 4);
}

// Stereo samples on the 24-bit grid, so a 24-bit file holds them exactly.
juce::AudioBuffer<float> gridSignal (int frames)
{
    juce::AudioBuffer<float> audio (2, frames);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, static_cast<float> (((i * 7919 + c * 104729) % 16777216) - 8388608) / 8388608.0f);
    return audio;
}
} // namespace

TEST (WavFileWriter, TurnsIntoRF64OnlyWhenTheRiffChunkWouldPassItsLimit)
{
    constexpr int frames = 1000;
    constexpr std::uint64_t dataBytes = frames * 6;
    constexpr std::uint64_t riffBytes = 72 + dataBytes; // "WAVE", JUNK/ds64 36, fmt 24, data header 8, audio
    const auto audio = gridSignal (frames);

    struct Case
    {
        const char* rule;
        std::uint64_t limit;
        bool rf64;
    };
    const Case cases[] = {
        { "far below the 32-bit limit: a plain RIFF file", zarva::host::largestRiffSize, false },
        { "a RIFF chunk exactly at the limit still fits", riffBytes, false },
        { "one byte past the limit: RF64", riffBytes - 1, true },
    };
    for (const auto& c : cases)
    {
        const auto wav = writeWav (audio, SampleFormat::int24, c.limit);
        ASSERT_EQ (wav.getSize(), 80 + dataBytes) << c.rule;
        EXPECT_EQ (tagAt (wav, 0), c.rf64 ? "RF64" : "RIFF") << c.rule;
        EXPECT_EQ (tagAt (wav, 12), c.rf64 ? "ds64" : "JUNK") << c.rule;
        EXPECT_EQ (tagAt (wav, 48), "fmt ") << c.rule;
        EXPECT_EQ (tagAt (wav, 72), "data") << c.rule;
        if (c.rf64)
        {
            EXPECT_EQ (u32At (wav, 4), 0xffffffffu) << c.rule;
            EXPECT_EQ (u32At (wav, 76), 0xffffffffu) << c.rule;
            EXPECT_EQ (u64At (wav, 20), riffBytes) << c.rule << ": ds64 RIFF size";
            EXPECT_EQ (u64At (wav, 28), dataBytes) << c.rule << ": ds64 data size";
            EXPECT_EQ (u64At (wav, 36), static_cast<std::uint64_t> (frames)) << c.rule << ": ds64 frame count";
        }
        else
        {
            EXPECT_EQ (u32At (wav, 4), riffBytes) << c.rule;
            EXPECT_EQ (u32At (wav, 76), dataBytes) << c.rule;
        }

        // libsndfile, which the tool reads with, reads every sample back exactly.
        const auto back = readBack (wav);
        ASSERT_EQ (back.getNumSamples(), frames) << c.rule;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < frames; ++i)
                ASSERT_EQ (back.getSample (ch, i), audio.getSample (ch, i)) << c.rule << ", frame " << i;
    }
}

TEST (WavFileWriter, SixteenBitsAreDitheredWithTriangularNoiseOfOneLsbEitherSide)
{
    // A level below half an LSB, which plain rounding would turn into silence:
    // with dither its mean survives, and the error has the power of TPDF dither
    // plus rounding (1/6 + 1/12 = 1/4 LSB squared), not of rounding alone (1/12)
    // or of rectangular dither (1/6).
    constexpr double lsb = 1.0 / 32768.0;
    constexpr int frames = 200000;
    juce::AudioBuffer<float> audio (2, frames);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, static_cast<float> (0.3 * lsb));

    const auto back = readBack (writeWav (audio, SampleFormat::int16));
    ASSERT_EQ (back.getNumSamples(), frames);
    double sum = 0.0, sumOfSquaredErrors = 0.0;
    float lowest = 1.0f, highest = -1.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
        {
            const double s = back.getSample (c, i) / lsb;
            sum += s;
            sumOfSquaredErrors += (s - 0.3) * (s - 0.3);
            lowest = juce::jmin (lowest, back.getSample (c, i));
            highest = juce::jmax (highest, back.getSample (c, i));
        }
    EXPECT_NEAR (sum / (2.0 * frames), 0.3, 0.01) << "the mean level survives";
    EXPECT_NEAR (sumOfSquaredErrors / (2.0 * frames), 0.25, 0.01) << "the error power of TPDF dither";
    EXPECT_GE (lowest / lsb, -1.0f) << "one LSB either side, no more";
    EXPECT_LE (highest / lsb, 2.0f);

    // 24 bits and float are not dithered: what is on their grid comes back exactly.
    const auto grid = gridSignal (4800);
    for (const auto format : { SampleFormat::int24, SampleFormat::float32 })
    {
        const auto exact = readBack (writeWav (grid, format));
        ASSERT_EQ (exact.getNumSamples(), grid.getNumSamples());
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < grid.getNumSamples(); ++i)
                ASSERT_EQ (exact.getSample (c, i), grid.getSample (c, i)) << zarva::host::bitsOf (format) << " bits";
    }
}

TEST (PendingFile, AKeptTargetIsNeverReplacedAlsoWhenItAppearsWhileTheOutputIsWritten)
{
    juce::TemporaryFile folder;
    const auto dir = folder.getFile();
    ASSERT_TRUE (dir.createDirectory());
    using zarva::host::PendingFile;
    juce::String error;

    const auto taken = dir.getChildFile ("taken.wav");
    const auto late = dir.getChildFile ("late.wav");
    const auto fresh = dir.getChildFile ("fresh.wav");
    taken.replaceWithText ("an earlier render");
    {
        PendingFile refused (taken, PendingFile::Existing::keep);
        EXPECT_FALSE (refused.reserve (error));
        EXPECT_TRUE (error.endsWith ("taken.wav: already exists, and --no-clobber keeps it")) << error;
    }
    {
        PendingFile racing (late, PendingFile::Existing::keep);
        ASSERT_TRUE (racing.reserve (error)) << error;
        ASSERT_TRUE (racing.write (juce::MemoryBlock ("new", 3), error)) << error;
        late.replaceWithText ("written by someone else meanwhile");
        EXPECT_FALSE (racing.publish (error));
        EXPECT_TRUE (error.contains ("already exists")) << error;
        EXPECT_EQ (late.loadFileAsString(), "written by someone else meanwhile");
    }
    {
        PendingFile created (fresh, PendingFile::Existing::keep);
        ASSERT_TRUE (created.reserve (error)) << error;
        ASSERT_TRUE (created.write (juce::MemoryBlock ("new", 3), error)) << error;
        EXPECT_TRUE (created.publish (error)) << error;
    }
    EXPECT_EQ (fresh.loadFileAsString(), "new");
    EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFiles, "*"), 3) << "no temporary file is left";
    dir.deleteRecursively();
}
