// The normalising step on its own: the gain it chooses, and the second pass that
// scales a rendered file into another, sample for sample.

#include "SoundFiles.h"
#include "host/AudioFileReader.h"
#include "host/WavWriter.h"
#include "render/Normalize.h"

#include <gtest/gtest.h>

#include <cmath>

using zarva::render::LoudnessFigures;
using zarva::render::normalizeGain;

TEST (NormalizeGain, ReachesTheAskedLoudnessUnlessTheTruePeakWouldPassTheCeiling)
{
    struct Case
    {
        const char* rule;
        double asked, ceiling, integrated, truePeak;
        double db;
        bool limited;
    };
    const Case cases[] = {
        { "room to spare: the whole way", -14.0, -1.0, -20.0, -10.0, 6.0, false },
        { "the peak would pass the ceiling: stop at it", -14.0, -1.0, -20.0, -4.0, 3.0, true },
        { "too loud already: turned down, whatever the ceiling", -23.0, -1.0, -14.0, -0.5, -9.0, false },
        { "a ceiling above 0 dBTP for float output", -10.0, 2.0, -20.0, -6.0, 8.0, true },
    };
    for (const auto& c : cases)
    {
        LoudnessFigures rendered;
        rendered.integratedLufs = c.integrated;
        rendered.truePeakDb = c.truePeak;
        const auto gain = normalizeGain (c.asked, c.ceiling, rendered);
        EXPECT_NEAR (gain.db, c.db, 1e-9) << c.rule;
        EXPECT_EQ (gain.limitedByCeiling, c.limited) << c.rule;
    }
}

TEST (WriteScaled, EveryFrameOfTheRenderIsScaledIntoTheOutputAndMeasuredThere)
{
    constexpr double rate = 48000.0;
    constexpr int frames = 3 * 48000 + 77; // not a whole number of blocks
    juce::AudioBuffer<float> tone (2, frames);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            tone.setSample (c, i, 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * 997.0f * i / 48000.0f));

    juce::TemporaryFile rendered (".wav"), scaled (".wav");
    {
        auto writer = zarva::host::createWavFileWriter (rendered.getFile().createOutputStream(), rate, 2,
                                                        zarva::host::SampleFormat::float32);
        ASSERT_TRUE (writer->write (tone, frames));
        ASSERT_TRUE (writer->finish());
    }
    juce::String error;
    auto reader = zarva::host::AudioFileReader::open (rendered.getFile(), "rendered.wav", error);
    ASSERT_NE (reader, nullptr) << error;
    auto writer = zarva::host::createWavFileWriter (scaled.getFile().createOutputStream(), rate, 2,
                                                    zarva::host::SampleFormat::float32);
    const auto loudness = zarva::render::writeScaled (*reader, *writer, 0.5, 512, "scaled.wav");
    writer.reset();

    const auto back = zarva::test::readSoundFile (scaled.getFile()).samples;
    ASSERT_EQ (back.getNumSamples(), frames);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            ASSERT_EQ (back.getSample (c, i), 0.5f * tone.getSample (c, i)) << "channel " << c << ", frame " << i;
    // A 997 Hz sine at 0.25 peak (-12.04 dBFS) in both channels: one channel at full
    // scale reads -3.01 LUFS, so this one -3.01 - 12.04 + 3.01 LUFS.
    ASSERT_TRUE (loudness.integratedLufs.has_value());
    EXPECT_NEAR (*loudness.integratedLufs, -12.04, 0.1);
    EXPECT_NEAR (loudness.truePeakDb, -12.04, 0.1);
}
