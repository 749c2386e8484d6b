// Quality shaping: the four characters of the wet signal (waveshaping, requantising,
// mu-law companding) and the sample-and-hold that lowers its effective rate.

#include "dsp/VaporaReverb.h"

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

float VaporaReverb::shapeQuality (float x) const
{
    float y = x;
    withShaper (quality, [&] (auto shape) { y = shape (x); });
    return y;
}

void VaporaReverb::shapeAndHold (int count)
{
    auto& left = scratch.wetLeft;
    auto& right = scratch.wetRight;

    // The samples are shaped independently of each other, the mode chosen once.
    // Only a wet sample that overflowed in the tank can be non-finite; the hold
    // must not keep it.
    const auto& shapers = *kernelsInUse;
    const auto driven = [&] (kernels::DriveShape shape)
    {
        shapers.driveAndQuantise (left.data(), count, shape);
        shapers.driveAndQuantise (right.data(), count, shape);
    };
    if (quality == coldDigital)
        driven (coldDigitalShape);
    else if (quality == sunnyTape)
        driven (sunnyTapeShape);
    else if (quality == scorchedCassette)
    {
        shapers.cassette (left.data(), count);
        shapers.cassette (right.data(), count);
    }
    else
        withShaper (quality,
                    [&] (auto shape)
                    {
                        for (int i = 0; i < count; ++i)
                        {
                            left[static_cast<size_t> (i)] = finiteOrZero (shape (left[static_cast<size_t> (i)]));
                            right[static_cast<size_t> (i)] = finiteOrZero (shape (right[static_cast<size_t> (i)]));
                        }
                    });

    silence.lastShaped = { left[static_cast<size_t> (count - 1)], right[static_cast<size_t> (count - 1)] };
    qualityHold.processChunk (left.data(), right.data(), count, qualityModes[quality].holdFrames);
}

} // namespace kelvo::dsp
