// The reverb network: the frame in the order its rules give, and the same frames
// over a chunk as passes, one or a few lines each.

#include "dsp/ReverbNetwork.h"

#include "dsp/ReverbMath.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace kelvo::dsp
{

namespace
{
constexpr float frozenFeedback = 0.999f;
constexpr float darkestDamping = 0.92f; // low-pass coefficient lost at darkness 1

using namespace networkMap;
using Line = NetworkLine;
constexpr float rightDelayMax = static_cast<float> (rightDelay.maxTap);
constexpr float rightDelayCentre = 4680.0f;

// The order of ReverbNetwork::tappedLines.
enum TapIndex
{
    in1Tap,
    in2Tap,
    in3Tap,
    in4Tap,
    leftATap,
    leftBTap,
    leftDelayTap,
    rightATap,
    rightBTap
};

// A line's tap at the smallest size (size factor 0.35), by the tap rule.
constexpr int smallestTap (Line line)
{
    const int t = static_cast<int> (0.35f * static_cast<float> (line.maxTap));
    return t < 2 ? 1 : t;
}

// The read positions a chunk's oscillator cosines (in time order) give, all at once,
// in memory order.
template <typename Position>
void positionsInMemoryOrder (const ChunkArray& cosines, int count, Position position, ChunkArray& positions)
{
    const ChunkOrder order { count };
    for (int i = 0; i < count; ++i)
        positions[static_cast<size_t> (order.memoryIndexOf (i))] = position (cosines[static_cast<size_t> (i)]);
}

constexpr int smearWriteOffset = 100;
constexpr float smearCentre = 10.0f;
constexpr float smearMax = 111.0f;

// Oscillator rates in Hz: base plus a share that follows the modulation amount.
constexpr double smearRateBase = 0.15, smearRateMod = 0.85;
constexpr double tankRateBase = 0.09, tankRateMod = 0.45;

// A read position from an oscillator's cosine. Held by value, so that a loop over a
// chunk keeps its numbers in registers instead of reading them again after every
// store. It never falls as the cosine rises.
struct PositionRule
{
    float depth, centre, size, least, most;
    float operator() (float lfoCos) const { return clamp ((lfoCos * depth + centre) * size, least, most); }
};

// The smear's and the right delay's rules.
PositionRule smearRule (const ReverbNetwork::Controls& c)
{
    return { c.smearDepth, smearCentre, c.sizeFactor, c.smearLowest, smearMax };
}

PositionRule tankRule (const ReverbNetwork::Controls& c)
{
    return { c.tankDepth, rightDelayCentre, c.sizeFactor, 0.0f, rightDelayMax };
}
} // namespace

ReverbNetwork::Controls ReverbNetwork::controlsFor (const Settings& settings, double sampleRate)
{
    static_assert (std::size (tappedLines) == tapCount);

    Controls controls;
    controls.allpassCoeff = settings.diffusion;
    controls.dampCoeff = clamp (1.0f - darkestDamping * settings.darkness, 0.02f, 1.0f);
    controls.feedback = settings.frozen ? frozenFeedback : settings.reverbTime;
    controls.sizeFactor = settings.sizeFactor;
    controls.smearDepth = 140.0f * settings.modAmount;
    controls.tankDepth = 240.0f * settings.modAmount;

    const double mod = static_cast<double> (settings.modAmount);
    controls.smearLfoIncrement = static_cast<float> ((smearRateBase + smearRateMod * mod) / sampleRate);
    controls.tankLfoIncrement = static_cast<float> ((tankRateBase + tankRateMod * mod) / sampleRate);

    for (size_t i = 0; i < controls.taps.size(); ++i)
        controls.taps[i] = tapFor (tappedLines[i].maxTap, settings.sizeFactor);

    // Offset 0 holds the right delay's oldest cell until the first all-pass writes its
    // head there. While that all-pass's tap reaches the smear's write offset, a smear
    // read there would close a second loop through the tank, whose gain can pass 1 at
    // long times with modulation: the smear then reads from offset 1 up.
    controls.smearLowest = controls.taps[in1Tap] >= smearWriteOffset ? 1.0f : 0.0f;
    return controls;
}

int ReverbNetwork::tapFor (int maxTap, float sizeFactor)
{
    const int t = truncToInt (sizeFactor * static_cast<float> (maxTap));
    if (t >= maxTap)
        return maxTap;
    return t < 2 ? 1 : t;
}

float ReverbNetwork::Controls::smearPosition (float lfoCos) const
{
    return smearRule (*this) (lfoCos);
}

float ReverbNetwork::Controls::tankPosition (float lfoCos) const
{
    return tankRule (*this) (lfoCos);
}

void ReverbNetwork::reset()
{
    memory.clear();
    dampLeft = dampRight = 0.0f;
    smearLfoPhase = tankLfoPhase = 0.0f;
    smearLfoCos = tankLfoCos = 1.0f;
}

void ReverbNetwork::scaleDampStates (float scale)
{
    dampLeft = dampLeft * scale;
    dampRight = dampRight * scale;
}

StereoFrame ReverbNetwork::processFrame (float x, const Controls& controls)
{
    const float g = controls.allpassCoeff;
    const auto& taps = controls.taps;

    // The oscillators, then the cursor.
    smearLfoPhase = nextPhase (smearLfoPhase, controls.smearLfoIncrement);
    tankLfoPhase = nextPhase (tankLfoPhase, controls.tankLfoIncrement);
    smearLfoCos = std::cos (smearLfoPhase * twoPi);
    tankLfoCos = std::cos (tankLfoPhase * twoPi);
    memory.stepCursor();

    // Smear, inside the first diffuser's span.
    const float smear = memory.readTapInterpolated (inputAllpass1.head, controls.smearPosition (smearLfoCos));
    memory.writeTap (inputAllpass1.head + smearWriteOffset, smear);

    // Input diffusers.
    float d = allpassPositive (inputAllpass1, taps[in1Tap], x, g);
    d = allpassPositive (inputAllpass2, taps[in2Tap], d, g);
    d = allpassPositive (inputAllpass3, taps[in3Tap], d, g);
    d = allpassPositive (inputAllpass4, taps[in4Tap], d, g);

    // Left branch, fed by the right delay at a modulated position. A low-pass state
    // that would overflow restarts from 0.
    const float fedLeft = memory.readTapInterpolated (rightDelay.head, controls.tankPosition (tankLfoCos));
    dampLeft = finiteOrZero (dampStep (dampLeft, fedLeft, d, controls));
    float yL = allpassNegative (leftAllpassA, taps[leftATap], dampLeft, g);
    yL = allpassPositive (leftAllpassB, taps[leftBTap], yL, g);
    memory.writeTap (leftDelay.head, yL);

    // Right branch, fed by the left delay at a fixed tap.
    const float fedRight = memory.readTap (leftDelay.head + taps[leftDelayTap]);
    dampRight = finiteOrZero (dampStep (dampRight, fedRight, d, controls));
    float yR = allpassPositive (rightAllpassA, taps[rightATap], dampRight, g);
    yR = allpassNegative (rightAllpassB, taps[rightBTap], yR, g);
    memory.writeTap (rightDelay.head, yR);

    return { yL + yL, yR + yR };
}

float ReverbNetwork::allpassPositive (Line line, int tap, float in, float g)
{
    const float delayed = memory.readTap (line.head + tap);
    const float v = delayed * g + in;
    memory.writeTap (line.head, v);
    return delayed - g * v;
}

float ReverbNetwork::allpassNegative (Line line, int tap, float in, float g)
{
    const float delayed = memory.readTap (line.head + tap);
    const float v = in - g * delayed;
    memory.writeTap (line.head, v);
    return delayed + g * v;
}

void ReverbNetwork::advanceLfos (int count, const Controls& controls, const kernels::KernelSet& kernels)
{
    // The phases first; the cosines, independent of each other, are worked out after
    // them, several at a time. A cosine is only read to move a position by its depth; with no depth the position is
    // fixed whatever the cosine, so it is not worked out, the last one stands, and the readers take the chunk's one
    // position from the first entry.
    const auto run = [count, &kernels] (float& phase, float increment, float depth, float& last,
                                        std::array<float, chunkFrames>& cosines)
    {
        float p = phase;
        if (depth != 0.0f)
        {
            p = fillPhases (p, increment, cosines.data(), count);
            for (int i = 0; i < count; ++i)
                cosines[static_cast<size_t> (i)] *= twoPi;
            kernels.cos (cosines.data(), count);
            last = cosines[static_cast<size_t> (count - 1)];
        }
        else
        {
            p = advancePhase (p, increment, count);
            cosines[0] = last;
        }
        phase = p;
    };
    run (smearLfoPhase, controls.smearLfoIncrement, controls.smearDepth, smearLfoCos, smearCos);
    run (tankLfoPhase, controls.tankLfoIncrement, controls.tankDepth, tankLfoCos, tankCos);
}

// The network frame by frame reads and writes the memory in one fixed order. Here it
// runs as passes over the chunk, one or a few lines each, which gives the same cells
// and samples because no line reads, within a chunk, a cell that another line's later
// pass writes (the lines sit further apart than a chunk is long), with one exception:
// the right delay's oldest cells are those the smear and the first all-passes take
// over, so its reads all come first.
void ReverbNetwork::processChunk (const float* in, float* wetLeft, float* wetRight, int count, const Controls& controls,
                                  const kernels::KernelSet& kernels)
{
    // What the passes below rely on.
    static_assert (smallestTap (inputAllpass2) >= kernels::widestVector &&
                       smallestTap (inputAllpass3) >= kernels::widestVector &&
                       smallestTap (inputAllpass4) >= kernels::widestVector,
                   "a diffuser run by vectors reads only what it stored a whole vector earlier");
    static_assert (smallestTap (leftAllpassA) > chunkFrames && smallestTap (leftAllpassB) > chunkFrames &&
                       smallestTap (leftDelay) > chunkFrames && smallestTap (rightAllpassA) > chunkFrames &&
                       smallestTap (rightAllpassB) > chunkFrames,
                   "a tank line's pass over a chunk reads only what earlier chunks stored");

    advanceLfos (count, controls, kernels);
    // The whole chunk's steps of the cursor at once: no pass reaches the top cells of
    // the window before its frame, nor the new cells before they are brought along.
    const int newestCursor = memory.advance (count);
    std::reverse_copy (in, in + count, networkIn.begin());

    readTankInputs (count, controls, newestCursor, kernels);
    runSmearAndFirstDiffuser (count, controls, newestCursor, kernels);
    runDiffusers (count, controls, newestCursor, kernels);
    dampTankInputs (count, controls);
    runTankBranches (count, controls, newestCursor, kernels);

    // The branches' outputs, doubled, in time order.
    const ChunkOrder order { count };
    for (int i = 0; i < count; ++i)
    {
        const auto r = static_cast<size_t> (order.memoryIndexOf (i));
        wetLeft[i] = tankLeft[r] + tankLeft[r];
        wetRight[i] = tankRight[r] + tankRight[r];
    }
}

void ReverbNetwork::readTankInputs (int count, const Controls& controls, int newestCursor,
                                    const kernels::KernelSet& kernels)
{
    // Each branch is fed by the other's delay: the right one at a modulated position,
    // the left one at a fixed tap (reaching older values than the head it writes).
    const int leftTap = leftDelay.head + controls.taps[leftDelayTap];
    if (controls.tankDepth == 0.0f)
    {
        // One position for the whole chunk: both reads walk straight along the memory.
        const float steady = controls.tankPosition (tankCos[0]);
        const int whole = truncToInt (steady);
        const float fraction = steady - static_cast<float> (whole);
        const std::int16_t* right = memory.cellsFrom (newestCursor + rightDelay.head + whole);
        const std::int16_t* left = memory.cellsFrom (newestCursor + leftTap);
        for (int r = 0; r < count; ++r)
        {
            const float a = static_cast<float> (right[r]) * cell::step;
            const float b = static_cast<float> (right[r + 1]) * cell::step;
            fromRight[static_cast<size_t> (r)] = blend (a, b, fraction);
            fromLeft[static_cast<size_t> (r)] = static_cast<float> (left[r]) * cell::step;
        }
        return;
    }

    // The positions, then the reads at them.
    positionsInMemoryOrder (tankCos, count, tankRule (controls), rightPositions);
    const std::int16_t* right = memory.cellsFrom (newestCursor + rightDelay.head);
    kernels.lineTaps (right, right, rightPositions.data(), fromRight.data(), count);
    const std::int16_t* left = memory.cellsFrom (newestCursor + leftTap);
    for (int r = 0; r < count; ++r)
        fromLeft[static_cast<size_t> (r)] = static_cast<float> (left[r]) * cell::step;
}

void ReverbNetwork::runSmearAndFirstDiffuser (int count, const Controls& controls, int newestCursor,
                                              const kernels::KernelSet& kernels)
{
    // The read positions are worked out first, all at once; with no depth there is
    // one for the whole chunk.
    const SmearRun run { count, controls.allpassCoeff, controls.taps[in1Tap], newestCursor };
    const auto belowWrites = [] (float p) { return p < static_cast<float> (smearWriteOffset); };

    if (controls.smearDepth == 0.0f)
    {
        const float steady = controls.smearPosition (smearCos[0]);
        runSmearAndFirstAllpass (
            run, kernels, [steady] (int) { return steady; }, true, belowWrites (steady));
        return;
    }
    positionsInMemoryOrder (smearCos, count, smearRule (controls), smearPositions);
    int readsReachWrites = 0; // a sum rather than a search, so it runs several at a time
    for (int r = 0; r < count; ++r)
        readsReachWrites |= ! belowWrites (smearPositions[static_cast<size_t> (r)]);
    runSmearAndFirstAllpass (
        run, kernels, [this] (int r) { return smearPositions[static_cast<size_t> (r)]; }, false, readsReachWrites == 0);
}

template <typename PositionAt>
void ReverbNetwork::runSmearAndFirstAllpass (const SmearRun& run, const kernels::KernelSet& kernels,
                                             PositionAt positionAt, bool steady, bool readsBelowWrites)
{
    // The smear reads inside the first all-pass's span and writes near its head, and
    // at the largest sizes that all-pass reads what the smear wrote a few frames
    // before: the two then run together, frame by frame.
    if (run.tap < smearWriteOffset)
        runFirstAllpassThenSmear (run, kernels, positionAt, steady, readsBelowWrites);
    else
        runSmearWithFirstAllpassByFrame (run, positionAt);
}

template <typename PositionAt>
void ReverbNetwork::runSmearWithFirstAllpassByFrame (const SmearRun& run, PositionAt positionAt)
{
    const float g = run.g;
    const ChunkOrder order { run.count };
    for (int i = 0; i < run.count; ++i) // the oldest frame first
    {
        const int r = order.memoryIndexOf (i);
        const int cursor = run.newestCursor + r;
        memory.writeCell (cursor + smearWriteOffset, memory.readCellInterpolated (cursor, positionAt (r)));

        const auto at = static_cast<size_t> (r);
        const float delayed = memory.readCell (cursor + run.tap);
        const float v = delayed * g + networkIn[at];
        memory.writeCell (cursor + inputAllpass1.head, v);
        diffused[at] = delayed - g * v;
    }
}

// When the all-pass reads short of the smear's cells, it can run first, over the
// whole chunk, several frames at a time, and the smear after it. A position below 1
// reads the frame's own head cell, which its all-pass stores after the smear has
// read it: such a read takes the cell as the chunk found it. Below the write offset,
// no smear read reaches a cell that an older frame of the chunk writes, so all the
// reads can come first, then all the writes.
template <typename PositionAt>
void ReverbNetwork::runFirstAllpassThenSmear (const SmearRun& run, const kernels::KernelSet& kernels,
                                              PositionAt positionAt, bool steady, bool readsBelowWrites)
{
    const int count = run.count;
    const int newestCursor = run.newestCursor;
    auto& headsFound = firstAllpassHeads;
    std::copy_n (memory.cellsFrom (newestCursor + inputAllpass1.head), count, headsFound.begin());

    kernels.allpassPositive (memory.lineRun (newestCursor + inputAllpass1.head, run.tap, count), run.g,
                             networkIn.data(), diffused.data());

    const auto smearAt = [&] (int r)
    {
        const float p = positionAt (r);
        const int k = truncToInt (p);
        const float a = k == 0 ? static_cast<float> (headsFound[static_cast<size_t> (r)]) * cell::step
                               : memory.readCell (newestCursor + r + k);
        return blend (a, memory.readCell (newestCursor + r + k + 1), p - static_cast<float> (k));
    };
    if (! readsBelowWrites)
    {
        // A read may reach what an older frame of the chunk wrote: the oldest first.
        const ChunkOrder order { count };
        for (int i = 0; i < count; ++i)
        {
            const int r = order.memoryIndexOf (i);
            memory.writeCell (newestCursor + r + smearWriteOffset, smearAt (r));
        }
        return;
    }
    // One position for the whole chunk reads two runs of cells, a plain loop; moving
    // ones go to the kernel.
    if (steady)
    {
        for (int r = 0; r < count; ++r)
            smeared[static_cast<size_t> (r)] = smearAt (r);
    }
    else
    {
        kernels.lineTaps (memory.cellsFrom (newestCursor), headsFound.data(), smearPositions.data(), smeared.data(),
                          count);
    }
    kernels.storeLine (memory.lineRun (newestCursor + smearWriteOffset, 0, count), smeared.data());
}

void ReverbNetwork::runDiffusers (int count, const Controls& controls, int newestCursor,
                                  const kernels::KernelSet& kernels)
{
    // The taps of these lines are at least 56 cells at the smallest size.
    const float g = controls.allpassCoeff;
    float* d = diffused.data();
    const auto& taps = controls.taps;
    kernels.allpassPositive (memory.lineRun (newestCursor + inputAllpass2.head, taps[in2Tap], count), g, d, d);
    kernels.allpassPositive (memory.lineRun (newestCursor + inputAllpass3.head, taps[in3Tap], count), g, d, d);
    kernels.allpassPositive (memory.lineRun (newestCursor + inputAllpass4.head, taps[in4Tap], count), g, d, d);
}

void ReverbNetwork::dampTankInputs (int count, const Controls& controls)
{
    // Each low-pass state that would overflow restarts from 0.
    const ChunkOrder order { count };
    const auto state =
        runGuardedRecursion ({ dampLeft, dampRight }, count,
                             [this, order, &controls] (StatePair lr, int i, auto guard) -> StatePair
                             {
                                 const auto at = static_cast<size_t> (order.memoryIndexOf (i));
                                 tankLeft[at] = guard (dampStep (lr[0], fromRight[at], diffused[at], controls));
                                 tankRight[at] = guard (dampStep (lr[1], fromLeft[at], diffused[at], controls));
                                 return { tankLeft[at], tankRight[at] };
                             });
    dampLeft = state[0];
    dampRight = state[1];
}

void ReverbNetwork::runTankBranches (int count, const Controls& controls, int newestCursor,
                                     const kernels::KernelSet& kernels)
{
    // The taps of these lines are at least 578 cells, longer than a chunk.
    const float g = controls.allpassCoeff;
    const auto& taps = controls.taps;
    const auto& k = kernels;

    float* left = tankLeft.data();
    k.allpassNegative (memory.lineRun (newestCursor + leftAllpassA.head, taps[leftATap], count), g, left, left);
    k.allpassPositive (memory.lineRun (newestCursor + leftAllpassB.head, taps[leftBTap], count), g, left, left);
    k.storeLine (memory.lineRun (newestCursor + leftDelay.head, 0, count), left);

    float* right = tankRight.data();
    k.allpassPositive (memory.lineRun (newestCursor + rightAllpassA.head, taps[rightATap], count), g, right, right);
    k.allpassNegative (memory.lineRun (newestCursor + rightAllpassB.head, taps[rightBTap], count), g, right, right);
    k.storeLine (memory.lineRun (newestCursor + rightDelay.head, 0, count), right);
}

bool ReverbNetwork::atRest (const Controls& controls) const
{
    // A tank low-pass stands still when its step with nothing fed leaves it as it is,
    // and what the tank then stores truncates to an empty cell.
    const auto standsStill = [&controls] (float state)
    {
        return std::fabs (state) * cell::scale < 1.0f &&
               libm_detail::bitsOf (dampStep (state, 0.0f, 0.0f, controls)) == libm_detail::bitsOf (state);
    };
    return standsStill (dampLeft) && standsStill (dampRight) && memory.holdsOnlyZeros();
}

void ReverbNetwork::skipSilence (int count, const Controls& controls)
{
    smearLfoPhase = advancePhase (smearLfoPhase, controls.smearLfoIncrement, count);
    tankLfoPhase = advancePhase (tankLfoPhase, controls.tankLfoIncrement, count);
    if (controls.smearDepth != 0.0f)
        smearLfoCos = std::cos (smearLfoPhase * twoPi);
    if (controls.tankDepth != 0.0f)
        tankLfoCos = std::cos (tankLfoPhase * twoPi);
}

bool ReverbNetwork::holdsOnlyFiniteValues() const
{
    const auto finite = [] (float v) { return std::isfinite (v); };
    return finite (dampLeft) && finite (dampRight) && finite (smearLfoPhase) && finite (tankLfoPhase) &&
           finite (smearLfoCos) && finite (tankLfoCos);
}

} // namespace kelvo::dsp
