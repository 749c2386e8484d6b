// An hour of audio at 48 kHz through the engine, blocks of 512, with the settings
// moving every block and freeze switched on and off. The input and the automation
// repeat every minute, so after the first minute every minute should cost the same
// and sound the same: a growing cost (denormals, growing state) or a drifting level
// shows up when the minutes are compared.
//
//   zarva_longrun [--no-flush] [--minutes N]
//
// --no-flush leaves the floating-point unit as it is (denormals computed in full)
// instead of flushing them as the processor does. The exit status is 1 when the
// output leaves the saturator's range, turns non-finite, drifts, or the last
// minute costs more than 20 % over the first (tenth percentile of the block times).

#include "EngineRun.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
using namespace kelvo::bench;

constexpr int blocksPerMinute = 5625; // 60 s at 48 kHz is 5625 blocks of 512
constexpr double twoPi = 6.283185307179586;
constexpr double maxDriftRatio = 1.25; // per-minute level against the second minute
constexpr double maxCostRatio = 1.2;   // last minute's cost per block against the first's

std::uint32_t hash (std::uint32_t v)
{
    v ^= v >> 16;
    v *= 0x7feb352du;
    v ^= v >> 15;
    v *= 0x846ca68bu;
    v ^= v >> 16;
    return v;
}

float bipolar (std::uint32_t v)
{
    return static_cast<float> (hash (v) >> 8) / 8388608.0f - 1.0f;
}

// The settings of block b: every control sweeps at its own rate, with a little
// per-block jitter; quality steps through the four modes; freeze is on twice.
ReverbSettings automation (int b)
{
    const int inMinute = b % blocksPerMinute;
    const double u = static_cast<double> (inMinute) / blocksPerMinute;
    const auto sweep = [u] (double cycles, double offset)
    { return 0.5 + 0.5 * std::sin (twoPi * (cycles * u) + offset); };
    const auto jitter = [inMinute] (std::uint32_t control)
    { return 0.02f * bipolar (static_cast<std::uint32_t> (inMinute) * 16u + control); };

    ReverbSettings s;
    s.dry = 1.0f;
    s.wet = static_cast<float> (0.2 + 0.6 * sweep (3.0, 0.3)) + jitter (0);
    s.size = static_cast<float> (sweep (1.0, 0.0)) + jitter (1);
    s.time = static_cast<float> (0.9 * sweep (2.0, 1.0)) + jitter (2);
    s.predelay = static_cast<float> (250.0 * sweep (6.0, 0.0));
    s.tone = static_cast<float> (sweep (3.0, 2.0)) + jitter (3);
    s.diffusion = static_cast<float> (sweep (5.0, 0.0)) + jitter (4);
    s.lowcut = static_cast<float> (20.0 + 980.0 * sweep (7.0, 0.7));
    s.pregain = static_cast<float> (0.2 + 1.8 * sweep (2.0, 2.5));
    s.mod = static_cast<float> (sweep (4.0, 0.5)) + jitter (5);
    s.quality = std::floor (static_cast<float> (4.0 * u));
    s.freeze = (u >= 0.40 && u < 0.45) || (u >= 0.80 && u < 0.82) ? 1.0f : 0.0f;
    return s;
}

// The input of frame f: two seconds of noise every six seconds, a decaying tone in
// between, and silence, so the tails decay toward nothing in every minute.
StereoFrame inputFrame (std::int64_t f)
{
    const auto inMinute = static_cast<std::uint32_t> (f % (static_cast<std::int64_t> (blocksPerMinute) * blockSize));
    const double seconds = inMinute / sampleRate;
    const double inCycle = std::fmod (seconds, 6.0);
    if (inCycle < 2.0)
        return { 0.3f * bipolar (2u * inMinute), 0.3f * bipolar (2u * inMinute + 1u) };
    if (inCycle < 3.0)
    {
        const auto tone =
            static_cast<float> (0.25 * std::exp (-4.0 * (inCycle - 2.0)) * std::sin (twoPi * 220.0 * seconds));
        return { tone, -tone };
    }
    return {};
}

struct MinuteStats
{
    double sumSquares = 0.0;
    float peak = 0.0f;
    std::vector<double> blockNanos;
};

// The value below which the given share of v lies.
double percentile (std::vector<double> v, double share)
{
    std::sort (v.begin(), v.end());
    return v.empty() ? 0.0 : v[static_cast<size_t> (share * static_cast<double> (v.size() - 1))];
}

double median (const std::vector<double>& v)
{
    return percentile (v, 0.5);
}

// Other processes on a shared machine slow some blocks down; the tenth percentile
// is the least disturbed measure of what a block costs the engine itself.
double lowCost (const std::vector<double>& v)
{
    return percentile (v, 0.1);
}

double mean (const std::vector<double>& v)
{
    double sum = 0.0;
    for (double x : v)
        sum += x;
    return v.empty() ? 0.0 : sum / static_cast<double> (v.size());
}
} // namespace

int main (int argc, char** argv)
{
    bool flush = true;
    int minutes = 60;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--no-flush") == 0)
            flush = false;
        else if (std::strcmp (argv[i], "--minutes") == 0 && i + 1 < argc)
            minutes = std::max (2, std::atoi (argv[++i]));
    }

    if (flush)
        flushDenormals();

    const float limit = std::tanh (4.6f) / 1.15f;
    VaporaReverb engine;
    engine.prepare (sampleRate);

    std::vector<MinuteStats> stats (static_cast<size_t> (minutes));
    std::vector<StereoFrame> block (blockSize);
    std::int64_t nonFinite = 0, outOfRange = 0;
    const auto wallStart = std::chrono::steady_clock::now();

    for (int b = 0; b < minutes * blocksPerMinute; ++b)
    {
        const std::int64_t first = static_cast<std::int64_t> (b) * blockSize;
        for (int i = 0; i < blockSize; ++i)
            block[static_cast<size_t> (i)] = inputFrame (first + i);

        const ReverbSettings settings = automation (b);
        const auto start = std::chrono::steady_clock::now();
        engine.updateSettings (settings);
        engine.process (block.data(), blockSize);
        const auto end = std::chrono::steady_clock::now();

        auto& minute = stats[static_cast<size_t> (b / blocksPerMinute)];
        minute.blockNanos.push_back (std::chrono::duration<double, std::nano> (end - start).count());
        for (const auto& f : block)
        {
            for (float v : { f.left, f.right })
            {
                if (! std::isfinite (v))
                    ++nonFinite;
                else if (std::fabs (v) > limit)
                    ++outOfRange;
                else
                {
                    minute.sumSquares += static_cast<double> (v) * v;
                    minute.peak = std::max (minute.peak, std::fabs (v));
                }
            }
        }
    }

    const double wallSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallStart).count();
    const double samplesPerMinute = 2.0 * blocksPerMinute * blockSize;

    std::printf ("zarva_longrun: %d minutes at 48 kHz, blocks of %d, denormals %s, %.1f s wall\n", minutes, blockSize,
                 flush ? "flushed (FTZ|DAZ)" : "NOT flushed", wallSeconds);
    std::printf ("%6s %12s %12s %12s %10s %10s\n", "minute", "p10 us/blk", "median us/blk", "mean us/blk", "rms",
                 "peak");
    for (size_t m = 0; m < stats.size(); ++m)
        std::printf ("%6zu %12.2f %12.2f %12.2f %10.5f %10.5f\n", m + 1, lowCost (stats[m].blockNanos) / 1000.0,
                     median (stats[m].blockNanos) / 1000.0, mean (stats[m].blockNanos) / 1000.0,
                     std::sqrt (stats[m].sumSquares / samplesPerMinute), static_cast<double> (stats[m].peak));

    const auto& firstMinute = stats.front();
    const auto& lastMinute = stats.back();
    const double costRatio = lowCost (lastMinute.blockNanos) / lowCost (firstMinute.blockNanos);
    const double medianRatio = median (lastMinute.blockNanos) / median (firstMinute.blockNanos);
    const double meanRatio = mean (lastMinute.blockNanos) / mean (firstMinute.blockNanos);

    // Steady state: every minute after the first against the second.
    const double reference = std::sqrt (stats[1].sumSquares / samplesPerMinute);
    double lowest = reference, highest = reference;
    for (size_t m = 1; m < stats.size(); ++m)
    {
        const double rms = std::sqrt (stats[m].sumSquares / samplesPerMinute);
        lowest = std::min (lowest, rms);
        highest = std::max (highest, rms);
    }
    const bool drifted = reference <= 0.0 || highest / reference > maxDriftRatio || reference / lowest > maxDriftRatio;

    for (const auto* minute : { &firstMinute, &lastMinute })
        std::printf ("cost per block, %s minute: p10 %.2f us, median %.2f us, mean %.2f us (%.0fx real time at p10)\n",
                     minute == &firstMinute ? "first" : "last ", lowCost (minute->blockNanos) / 1000.0,
                     median (minute->blockNanos) / 1000.0, mean (minute->blockNanos) / 1000.0,
                     blockSize / sampleRate * 1.0e9 / lowCost (minute->blockNanos));
    std::printf ("last / first: p10 %.3f, median %.3f, mean %.3f (limit %.2f on the p10)\n", costRatio, medianRatio,
                 meanRatio, maxCostRatio);
    std::printf ("steady-state rms, minutes 2-%d: %.5f to %.5f, minute 2 %.5f (limit x%.2f either way)\n", minutes,
                 lowest, highest, reference, maxDriftRatio);
    std::printf ("non-finite samples: %lld, beyond +-%.6f: %lld\n", static_cast<long long> (nonFinite),
                 static_cast<double> (limit), static_cast<long long> (outOfRange));

    const bool ok = nonFinite == 0 && outOfRange == 0 && ! drifted && costRatio <= maxCostRatio;
    std::printf ("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
