// The mu-law step by formula, and by thresholds worked out from it.

#include "dsp/MuLawSteps.h"

#include "dsp/ReverbMath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace kelvo::dsp
{

namespace
{
// Positive floats order as their bits do, so |x| is compared as an integer.
std::uint32_t magnitudeBits (float x) noexcept
{
    return libm_detail::bitsOf (x) & 0x7fffffffu;
}

struct Thresholds : MuLawThresholds
{
    Thresholds()
    {
        atLeast[0] = 0;
        for (int s = 1; s <= topStep; ++s)
            atLeast[static_cast<size_t> (s)] = smallestMagnitudeWithStep (s);
        // Stops the constructor's while loop at the top step, and leaves the last buckets without
        // a threshold of their own.
        atLeast[topStep + 1] = 0xffffffffu;

        constexpr std::uint32_t width = 1u << bucketShift;
        int s = 0;
        for (std::uint32_t b = 0; b < bucketCount; ++b)
        {
            const std::uint32_t start = b * width;
            while (atLeast[static_cast<size_t> (s + 1)] <= start)
                ++s;
            // With no threshold inside the bucket this is the full width. The last bucket, 4064,
            // starts at the bits of 1.0, so it holds step 127 and offset 262144.
            const std::uint32_t offset = std::min (atLeast[static_cast<size_t> (s + 1)] - start, width);
            bucket[b] = static_cast<std::int32_t> ((static_cast<std::uint32_t> (s) << stepShift) | offset);
        }
    }

    static std::uint32_t smallestMagnitudeWithStep (int s)
    {
        // Bisection, relying on the formula never falling as the magnitude rises: hi always has
        // step s or more, and everything below lo has less.
        std::uint32_t lo = 0, hi = oneBits; // the step of 1.0 is the top one
        while (lo < hi)
        {
            const std::uint32_t mid = lo + (hi - lo) / 2;
            if (muLawStepByFormula (libm_detail::fromBits (mid)) >= static_cast<float> (s))
                hi = mid;
            else
                lo = mid + 1;
        }
        return lo;
    }
};

const Thresholds thresholds;
} // namespace

float muLawStepByFormula (float x) noexcept
{
    const float c = clamp (x, -1.0f, 1.0f);
    // For x = 0.5 this is about 0.8757, and 127 times that rounds to step 111; -0.5 gives -111.
    const float m = std::log1p (muLaw::mu * std::fabs (c)) / std::log1p (muLaw::mu);
    return roundHalfAway (std::copysign (muLaw::topStep * m, c));
}

float muLawStep (float x) noexcept
{
    // A NaN's magnitude bits lie above 0x7f800000 and could index past the last bucket, so it
    // never reaches the table.
    if (std::isnan (x))
        return muLawStepByFormula (x);
    const float c = clamp (x, -1.0f, 1.0f);
    // The table knows magnitudes only, so the sign is put back here, also on a step of 0.
    return std::copysign (static_cast<float> (thresholds.step (magnitudeBits (c))), c);
}

const MuLawThresholds& muLawThresholds() noexcept
{
    return thresholds;
}

} // namespace kelvo::dsp
