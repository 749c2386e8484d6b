/*
 * Finds the gain that brings a rendered file to the asked loudness and writes the file at that
 * gain. searchNormalizeGain() starts from the linear guess of normalizeGain() and corrects it by
 * measuring through a callback, which can be integratedLoudnessAtGain(). The chosen gain then goes
 * to writeScaled(), and for a lossy output encodeUnderCeiling() repeats the encode until the
 * decoded peak fits. Each pass reads a file from front to back through forEachBlock(), so it needs
 * a reader that stands at the start.
 */
#include "render/Normalize.h"

#include "render/RenderOptions.h"

#include <cmath>
#include <limits>

namespace zarva::render
{
namespace
{
// A gain that was measured, and what it gave.
struct Measurement
{
    double db;
    double lufs;
};

// The next gain to try: corrected by the miss, kept inside the bracket of gains
// known to fall short of and to pass the asked loudness (by the line between them
// where the correction would leave it), and never above the ceiling's.
double nextGain (double askedLufs, const Measurement& last, const std::optional<Measurement>& below,
                 const std::optional<Measurement>& above, double ceilingDb)
{
    // If 6 dB gave -15.5 LUFS and -14 is asked, the next try is 7.5 dB.
    double next = last.db + (askedLufs - last.lufs);
    // The gains can lie in reverse order, since loudness may step down as quiet blocks cross the
    // gate. With -14 asked, 8 dB giving -15 and 6 dB, the last try, giving -13, the correction
    // says 5 dB, which is outside; the line between the two says 8 - 2 * 1 / 2 = 7 dB.
    if (below && above && ! (next > below->db && next < above->db))
    {
        const double span = above->lufs - below->lufs;
        next = span > 0.0 ? below->db + (above->db - below->db) * (askedLufs - below->lufs) / span
                          : 0.5 * (below->db + above->db);
    }
    // Applied last, so the ceiling wins over both the correction and the bracket.
    return std::min (next, ceilingDb);
}

// Reads the file to its end, handing each block of `count` frames to `use` with the
// share of the file read so far.
template <typename Use>
void forEachBlock (host::AudioFileReader& file, int blockSize, Use&& use)
{
    juce::AudioBuffer<float> block (2, blockSize);
    juce::String error;
    const auto total = file.getLength();
    for (juce::int64 start = 0; start < total; start += blockSize)
    {
        // The last block may be shorter: 1000 frames in blocks of 512 arrive as 512 and 488. A
        // file without frames never reaches `use`.
        const auto count = static_cast<int> (juce::jmin<juce::int64> (blockSize, total - start));
        if (! file.readNext (block, count, error))
            fail (error);
        use (block, count, static_cast<double> (start + count) / static_cast<double> (total));
    }
}
} // namespace

NormalizeGain normalizeGain (double askedLufs, double ceilingDbtp, const LoudnessFigures& rendered)
{
    const double wanted = askedLufs - *rendered.integratedLufs;
    // The true peak moves dB for dB with the gain. With -14 asked, a render at -20 LUFS wants 6
    // dB, but a peak of -3 under a ceiling of -1 leaves room for 2, so the gain is 2 dB and marked
    // as limited.
    const double room = ceilingDbtp - rendered.truePeakDb;
    return room < wanted ? NormalizeGain { room, true, true, std::nullopt }
                         : NormalizeGain { wanted, false, true, std::nullopt };
}

NormalizeGain searchNormalizeGain (double askedLufs, double ceilingDbtp, const LoudnessFigures& rendered,
                                   const LoudnessAtGain& loudnessAt)
{
    auto gain = normalizeGain (askedLufs, ceilingDbtp, rendered);
    // Loudness grows no faster than the gain, so a linear guess at the ceiling
    // means the ceiling stops it short.
    if (gain.limitedByCeiling)
        return gain;

    const double ceilingDb = ceilingDbtp - rendered.truePeakDb;
    std::optional<Measurement> below, above, closest;
    for (int pass = 0; pass < mostMeasurePasses; ++pass)
    {
        const auto lufs = loudnessAt (gain.db);
        // No loudness at this gain means there is no miss to correct by; the search ends with the
        // closest measurement so far, if there is one.
        if (! lufs)
            break;
        const Measurement measured { gain.db, *lufs };
        // Kept apart from the bracket, because a later pass can land further away than an earlier
        // one.
        if (! closest || std::abs (askedLufs - *lufs) < std::abs (askedLufs - closest->lufs))
            closest = measured;
        if (std::abs (askedLufs - *lufs) <= normalizeToleranceLu)
            return { gain.db, false, true, *lufs };
        // Still too quiet with no room left: more gain would break the ceiling, so this counts as
        // settled, though short of the loudness asked.
        if (*lufs < askedLufs && gain.db >= ceilingDb)
            return { gain.db, true, true, *lufs };
        (*lufs < askedLufs ? below : above) = measured;
        gain.db = nextGain (askedLufs, measured, below, above, ceilingDb);
    }
    // Not even the first pass gave a loudness, so the linear guess is returned unsettled.
    if (! closest)
        return { gain.db, false, false, std::nullopt };
    // The gain worked out after the last pass was never measured, so the closest measured one is
    // returned instead.
    return { closest->db, false, false, closest->lufs };
}

std::optional<double> integratedLoudnessAtGain (host::AudioFileReader& rendered, double gainDb, int blockSize)
{
    LoudnessMeter meter (rendered.getSampleRate(), LoudnessMeter::Figures::integratedOnly);
    // JUCE returns 0 for gains at or below the floor, which is -100 dB by default; the lower floor
    // keeps very small gains from turning into silence.
    const auto gain = static_cast<float> (juce::Decibels::decibelsToGain (gainDb, -1000.0));
    forEachBlock (rendered, blockSize,
                  [&] (juce::AudioBuffer<float>& block, int count, double)
                  {
                      block.applyGain (0, count, gain);
                      meter.add (block, count);
                  });
    return meter.figures().integratedLufs;
}

// `gain` is a linear factor here, unlike the dB values in the rest of the search.
LoudnessFigures writeScaled (host::AudioFileReader& rendered, host::AudioFileWriter& scaled, double gain, int blockSize,
                             const juce::String& outputName, const std::function<void (double)>& progress)
{
    LoudnessMeter meter (rendered.getSampleRate());
    forEachBlock (rendered, blockSize,
                  [&] (juce::AudioBuffer<float>& block, int count, double done)
                  {
                      block.applyGain (0, count, static_cast<float> (gain));
                      // Metered after the gain, so the figures describe the samples handed to the
                      // writer.
                      meter.add (block, count);
                      if (! scaled.write (block, count))
                          fail (outputName + ": cannot write the file (is the disk full?)");
                      if (progress)
                          progress (done);
                  });
    // Finishing can fail even when each write succeeded, so it is checked before any figures are
    // returned.
    if (! scaled.finish())
        fail (outputName + ": cannot write the file (is the disk full?)");
    return meter.figures();
}

Measured measureFile (host::AudioFileReader& file, int blockSize)
{
    LoudnessMeter meter (file.getSampleRate());
    Measured measured;
    forEachBlock (file, blockSize,
                  [&] (juce::AudioBuffer<float>& block, int count, double)
                  {
                      meter.add (block, count);
                      measured.levels.add (block, count);
                  });
    measured.loudness = meter.figures();
    return measured;
}

Encoded encodeUnderCeiling (double gainDb, double ceilingDbtp, const std::function<void (double gainDb)>& encode,
                            const std::function<Measured()>& decodeAndMeasure)
{
    Encoded encoded;
    encoded.gainDb = gainDb;
    for (;;)
    {
        encode (encoded.gainDb);
        ++encoded.encodes;
        encoded.decoded = decodeAndMeasure();
        const double overshoot = encoded.decoded.loudness.truePeakDb - ceilingDbtp;
        encoded.aboveCeiling = overshoot > 0.0;
        // Tested after the count goes up, so the first encode and mostReencodes more can run, four
        // in all. Returning before the gain is lowered keeps gainDb the gain of the file that was
        // kept.
        if (! encoded.aboveCeiling || encoded.encodes > mostReencodes)
            return encoded;
        // A decoded peak of -0.6 dBTP under a ceiling of -1 is 0.4 over, so the gain drops by 0.5
        // dB.
        encoded.gainDb -= overshoot + encoderMarginDb;
    }
}
} // namespace zarva::render
