// The normalising step on its own: the gain it chooses, and the second pass that
// scales a rendered file into another, sample for sample.

#include "SoundFiles.h"
#include "host/AudioFileReader.h"
#include "host/WavWriter.h"
#include "render/Normalize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

using zarva::render::LoudnessFigures;
using zarva::render::normalizeGain;

// The rows expect the smaller of two gains: asked minus integrated loudness, and ceiling minus
// true peak. In the second row these are -14 + 20 = 6 dB and -1 + 4 = 3 dB, so the gain is 3 dB
// and counts as limited. In the third they are -9 and -0.5 dB, so the ceiling plays no part.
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

// Loudness as a function of gain, shaped as renders shape it: a reverb tail whose
// quiet blocks rise above the absolute gate as the gain grows gains less than the
// gain (here 0.7 dB per dB above 0 dB); a ceiling can stop the search on the way.
TEST (NormalizeGainSearch, MeasuresAgainUntilWithinTheToleranceOrAtTheCeilingAndSaysWhichWhenNeither)
{
    struct Case
    {
        const char* rule;
        std::function<double (double)> loudnessAt; // of the render at 0 dB: -20 LUFS, true peak -10 dBTP
        double asked, ceiling;
        bool limited, settled;
        // An upper bound, checked with "at most": a search that needs fewer measurements still
        // passes.
        int mostPasses;
    };
    const auto linear = [] (double db) { return -20.0 + db; };
    // At the first guess of 6 dB this model yields just 4.2 dB, 1.8 LU short. The full 6 LU need 6
    // / 0.7 = 8.57 dB, which fits under the 9 dB of room that a ceiling of -1 leaves, but not
    // under the 7 dB that a ceiling of -3 leaves.
    const auto tail = [] (double db) { return -20.0 + db - 0.3 * std::max (0.0, db); };
    const auto steps = [] (double db) { return -20.0 + std::floor (db); }; // never within 0.05 LU of -13.5
    const Case cases[] = {
        { "linear: the first guess is right", linear, -14.0, -1.0, false, true, 1 },
        { "a tail below the gate: corrected by the miss until within 0.05 LU", tail, -14.0, -1.0, false, true, 5 },
        { "turned down, the same", tail, -30.0, -1.0, false, true, 2 },
        { "a tail whose correction reaches the ceiling: limited there", tail, -14.0, -3.0, true, true, 2 },
        { "loudness in steps the tolerance falls between: the closest, unsettled", steps, -13.5, -1.0, false, false,
          zarva::render::mostMeasurePasses },
    };
    for (const auto& c : cases)
    {
        LoudnessFigures rendered;
        rendered.integratedLufs = -20.0;
        rendered.truePeakDb = -10.0;
        int passes = 0;
        std::vector<double> measuredAt;
        const auto gain = zarva::render::searchNormalizeGain (c.asked, c.ceiling, rendered,
                                                              [&] (double db)
                                                              {
                                                                  ++passes;
                                                                  // Keeps the gains tried, so that the search can be
                                                                  // checked on its way and not only at its end.
                                                                  measuredAt.push_back (db);
                                                                  return std::optional<double> (c.loudnessAt (db));
                                                              });
        EXPECT_EQ (gain.limitedByCeiling, c.limited) << c.rule;
        EXPECT_EQ (gain.settled, c.settled) << c.rule;
        EXPECT_LE (passes, c.mostPasses) << c.rule;
        // The peak starts at -10 dBTP, so a ceiling of -1 allows gains up to 9 dB. The tiny
        // addition absorbs floating-point rounding.
        for (const double db : measuredAt)
            EXPECT_LE (db, c.ceiling - rendered.truePeakDb + 1e-9) << c.rule << ": never measured past the ceiling";
        ASSERT_TRUE (gain.reachedLufs.has_value()) << c.rule;
        // Feeds the returned gain into the model again. A search that corrected the gain once more
        // after its last measurement would report a loudness that belongs to another gain, and
        // fail.
        EXPECT_NEAR (*gain.reachedLufs, c.loudnessAt (gain.db), 1e-9) << c.rule << ": the gain returned is measured";
        if (c.limited)
        {
            EXPECT_NEAR (gain.db, c.ceiling - rendered.truePeakDb, 1e-9) << c.rule;
            EXPECT_LT (*gain.reachedLufs, c.asked) << c.rule;
        }
        else if (c.settled)
        {
            EXPECT_NEAR (*gain.reachedLufs, c.asked, zarva::render::normalizeToleranceLu) << c.rule;
        }
        else
        {
            // The steps give -14 or -13 LUFS around the asked -13.5, so the best possible miss is
            // half a unit.
            EXPECT_NEAR (*gain.reachedLufs, c.asked, 0.5) << c.rule << ": the closest step";
        }
    }
}

// A lossy encoder's overshoot, as a decoder finds it: the decoded true peak is the
// gain's plus an overshoot that may change as the gain does.
TEST (EncodeUnderCeiling, LowersTheGainByTheDecodedOvershootAndAMarginAtMostThreeTimesAndKeepsTheLast)
{
    using zarva::render::encoderMarginDb;
    struct Case
    {
        const char* rule;
        std::vector<double> overshoots; // dB above the gain's peak, one per encode
        int encodes;
        bool above;
        double loweredDb;
    };
    // The third row, traced: 1.4 dB over at first, so the gain falls by 1.4 plus the margin. The
    // next overshoot of 1.6 is then 0.2 less the margin too high, and adding the margin again
    // makes that step 0.2. The total is 1.6 plus one margin.
    const Case cases[] = {
        { "the decoded peak fits: one encode", { 0.0 }, 1, false, 0.0 },
        { "a steady overshoot: lowered once by it and the margin", { 1.4, 1.4 }, 2, false, 1.4 + encoderMarginDb },
        { "an overshoot that grows as the gain falls: again", { 1.4, 1.6 }, 3, false, 1.6 + encoderMarginDb },
        { "never fits (each encode 0.4 dB over again): four encodes, and the last file is kept",
          { 1.0, 1.5, 2.0, 2.5, 3.0 },
          4,
          true,
          1.0 + 0.4 + 0.4 + 3.0 * encoderMarginDb },
    };
    constexpr double ceiling = -1.0;
    for (const auto& c : cases)
    {
        std::vector<double> encodedAt;
        const auto encoded = zarva::render::encodeUnderCeiling (
            0.0, ceiling, [&] (double db) { encodedAt.push_back (db); },
            [&]
            {
                zarva::render::Measured decoded;
                // The number of encodes so far picks the overshoot, and the last one repeats when
                // the list is shorter. An encode must have come before each decode, since both
                // this index and encodedAt.back() need at least one entry.
                const auto index = std::min (encodedAt.size(), c.overshoots.size()) - 1;
                decoded.loudness.truePeakDb = ceiling + encodedAt.back() + c.overshoots[index];
                return decoded;
            });
        EXPECT_EQ (encoded.encodes, c.encodes) << c.rule;
        EXPECT_EQ (static_cast<int> (encodedAt.size()), c.encodes) << c.rule;
        EXPECT_EQ (encoded.aboveCeiling, c.above) << c.rule;
        EXPECT_NEAR (-encoded.gainDb, c.loweredDb, 1e-9) << c.rule;
        // Exact equality, because the gain reported has to be the very one the last encode was
        // given, also when the attempts ran out.
        EXPECT_EQ (encoded.gainDb, encodedAt.back()) << c.rule << ": the figures are the last file's";
        if (! c.above)
        {
            EXPECT_LE (encoded.decoded.loudness.truePeakDb, ceiling) << c.rule;
        }
    }
}

TEST (WriteScaled, EveryFrameOfTheRenderIsScaledIntoTheOutputAndMeasuredThere)
{
    constexpr double rate = 48000.0;
    // With blocks of 512 these 144077 frames make 281 full blocks and a rest of 205, so a loop
    // that drops or pads the last block is caught.
    constexpr int frames = 3 * 48000 + 77; // not a whole number of blocks
    juce::AudioBuffer<float> tone (2, frames);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            tone.setSample (c, i, 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * 997.0f * i / 48000.0f));

    juce::TemporaryFile rendered (".wav"), scaled (".wav");
    {
        // The scope destroys this writer, and with it the output stream, before the reader opens
        // the same file.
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
    // 0.5 is a linear factor, not decibels. Halving a float changes only its exponent here, which
    // is why the samples below can be compared exactly.
    const auto loudness = zarva::render::writeScaled (*reader, *writer, 0.5, 512, "scaled.wav");
    // Releases the output stream before the file is read back.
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
