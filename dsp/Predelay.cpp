/*
 * Delays a stereo signal by a whole number of samples, reading each frame from a ring before the
 * incoming one is stored. prepare sizes the ring and setDelay sets how far behind the write index
 * to read, so both need the same sample rate. Single frames and chunks share that index and may be
 * mixed freely.
 */
#include "dsp/Predelay.h"

#include "dsp/ReverbMath.h"

#include <algorithm>
#include <cmath>

namespace kelvo::dsp
{

namespace
{
constexpr double maxSeconds = 0.25;
}

void Predelay::prepare (double sampleRate)
{
    const int longest = truncToInt (sampleRate * maxSeconds);
    predelayLine.assign (static_cast<size_t> (longest > 0 ? longest + 2 : 2), StereoFrame {});
    // The delay in samples is kept, so a new rate needs setDelay again.
    predelayWriteIndex = 0;
}

void Predelay::setDelay (float milliseconds, double sampleRate)
{
    const double r = roundHalfAway (static_cast<double> (milliseconds) * sampleRate * 0.001);
    const double longest = std::trunc (sampleRate * maxSeconds);
    // At 48 kHz, 10 ms gives 480 samples, 300 ms is held to 12000, and a negative time gives 0.
    predelaySamples = r < 0.0 ? 0 : truncToInt (std::min (r, longest));
}

StereoFrame Predelay::process (StereoFrame in)
{
    if (predelayLine.empty())
        return in;

    const int n = static_cast<int> (predelayLine.size());
    const int w = predelayWriteIndex;
    StereoFrame out = in;

    if (predelaySamples > 0)
    {
        int readIndex = w - predelaySamples;
        if (readIndex < 0)
            readIndex += n;
        if (readIndex < 0) // only before prepare, when the ring is shorter than the delay
            readIndex = ((w - predelaySamples) % n + n) % n;
        out = predelayLine[static_cast<size_t> (readIndex)];
    }

    predelayLine[static_cast<size_t> (w)] = in;
    predelayWriteIndex = w + 1 == n ? 0 : w + 1;
    return out;
}

bool Predelay::holdsOnlyFiniteValues() const
{
    return std::all_of (predelayLine.begin(), predelayLine.end(), [] (StereoFrame f) { return isFinite (f); });
}

void Predelay::processChunk (float* left, float* right, int count)
{
    const int n = static_cast<int> (predelayLine.size());
    const int d = predelaySamples;
    if (count > n || (d > 0 && d < count) || d >= n)
    {
        // A delay shorter than the chunk reads frames the chunk itself stores.
        for (int i = 0; i < count; ++i)
        {
            const StereoFrame out = process ({ left[i], right[i] });
            left[i] = out.left;
            right[i] = out.right;
        }
        return;
    }

    // Otherwise every frame read was stored before the chunk: read them all, then
    // store the chunk.
    const int w = predelayWriteIndex;
    if (d > 0)
    {
        // Reading must come first: with a delay of 12000 in a ring of 12002, the third frame
        // stored overwrites the first one read. The output waits here because left and right still
        // hold the input.
        ChunkArray delayedLeft {}, delayedRight {};
        loadRoundRing (predelayLine, w - d < 0 ? w - d + n : w - d, delayedLeft.data(), delayedRight.data(), count);
        predelayWriteIndex = storeRoundRing (predelayLine, w, left, right, count);
        std::copy_n (delayedLeft.begin(), count, left);
        std::copy_n (delayedRight.begin(), count, right);
    }
    else
    {
        // With no delay the samples pass unchanged, but storing them gives a delay raised later
        // real history to read.
        predelayWriteIndex = storeRoundRing (predelayLine, w, left, right, count);
    }
}

} // namespace kelvo::dsp
