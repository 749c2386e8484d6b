// Quality shaping: the four characters of the wet signal (waveshaping, requantising,
// mu-law companding) and the sample-and-hold that lowers its effective rate.

#include "dsp/QualityShaping.h"

#include "dsp/BlockKernels.h"
#include "dsp/MuLawSteps.h"
#include "dsp/QualityModes.h"
#include "dsp/ReverbMath.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kelvo::dsp
{

namespace
{
enum QualityIndex
{
    clean48k = 0,
    coldDigital = 1,
    sunnyTape = 2,
    scorchedCassette = 3
};
static_assert (qualityModes[coldDigital].shaping == Shaping::drive &&
               qualityModes[sunnyTape].shaping == Shaping::drive &&
               qualityModes[scorchedCassette].shaping == Shaping::muLawThenDrive &&
               qualityModes[clean48k].shaping == Shaping::none);

constexpr kernels::DriveShape coldDigitalShape = qualityModes[coldDigital].drive;
constexpr kernels::DriveShape sunnyTapeShape = qualityModes[sunnyTape].drive;
constexpr kernels::DriveShape cassetteShape = qualityModes[scorchedCassette].drive;

// The cassette character of one mu-law step: expand, then drive and quantise.
float cassetteOutput (float step)
{
    const float q = step / muLaw::topStep;
    const float e = std::copysign ((std::exp2 (muLaw::bits * std::fabs (q)) - 1.0f) / muLaw::mu, q);
    return kernels::driveAndQuantise (e, cassetteShape);
}

// The cassette output takes only 255 values, one per step, and the two signs of
// zero; they are worked out once, by the same expressions, so a sample costs a mu-law
// step and a look-up.
const kernels::CassetteTables cassetteTable = []
{
    kernels::CassetteTables t {};
    for (int step = 0; step <= MuLawThresholds::topStep; ++step)
    {
        t.output[step] = cassetteOutput (static_cast<float> (step));
        t.output[step + 128] = cassetteOutput (-static_cast<float> (step));
    }
    return t;
}();

// Calls use with the shaping function of a mode.
template <typename Use>
void withShaper (int mode, Use&& use)
{
    switch (mode)
    {
    case coldDigital: use ([] (float x) { return kernels::driveAndQuantise (x, coldDigitalShape); }); break;
    case sunnyTape: use ([] (float x) { return kernels::driveAndQuantise (x, sunnyTapeShape); }); break;
    case scorchedCassette: use ([] (float x) { return kernels::cassette (x); }); break;
    default: use ([] (float x) { return x; }); break;
    }
}
} // namespace

float kernels::cassette (float x) noexcept
{
    const float step = muLawStep (x);
    if (std::isnan (step))
        return cassetteOutput (step); // NaN
    const auto magnitude = static_cast<size_t> (std::fabs (step));
    return cassetteTable.output[std::signbit (step) ? magnitude + 128 : magnitude];
}

const kernels::CassetteTables& kernels::cassetteTables() noexcept
{
    return cassetteTable;
}

float QualityShaping::shape (float x, int mode)
{
    float y = x;
    withShaper (mode, [&] (auto shaper) { y = shaper (x); });
    return y;
}

StereoFrame QualityShaping::processFrame (StereoFrame wet, int mode)
{
    lastShapedPair = { finiteOrZero (shape (wet.left, mode)), finiteOrZero (shape (wet.right, mode)) };
    return qualityHold.process (lastShapedPair.left, lastShapedPair.right, qualityModes[mode].holdFrames);
}

void QualityShaping::processChunk (float* left, float* right, int count, int mode, const kernels::KernelSet& kernels)
{
    // The samples are shaped independently of each other, the mode chosen once.
    // Only a wet sample that overflowed in the tank can be non-finite; the hold
    // must not keep it.
    const auto driven = [&] (kernels::DriveShape shape)
    {
        kernels.driveAndQuantise (left, count, shape);
        kernels.driveAndQuantise (right, count, shape);
    };
    if (mode == coldDigital)
        driven (coldDigitalShape);
    else if (mode == sunnyTape)
        driven (sunnyTapeShape);
    else if (mode == scorchedCassette)
    {
        kernels.cassette (left, count);
        kernels.cassette (right, count);
    }
    else
        withShaper (mode,
                    [&] (auto shaper)
                    {
                        for (int i = 0; i < count; ++i)
                        {
                            left[i] = finiteOrZero (shaper (left[i]));
                            right[i] = finiteOrZero (shaper (right[i]));
                        }
                    });

    lastShapedPair = { left[count - 1], right[count - 1] };
    qualityHold.processChunk (left, right, count, qualityModes[mode].holdFrames);
}

void QualityShaping::skipSilence (int count, int mode)
{
    qualityHold.skip (count, qualityModes[mode].holdFrames);
}

} // namespace kelvo::dsp
