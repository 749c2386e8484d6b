// The reverb network: a modulated smear, four input all-passes and a figure-eight
// tank of two branches. All ten lines share the delay memory, each at its own place.

#include "dsp/VaporaReverb.h"

#include "dsp/ReverbMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace kelvo::dsp
{

namespace
{
constexpr float frozenFeedback = 0.999f;
constexpr float darkestDamping = 0.92f; // low-pass coefficient lost at darkness 1

// Where each line starts in the memory and its longest tap. Each line reserves its
// longest tap plus one cell, then one spare cell.
struct Line
{
    int head;
    int maxTap;
};

constexpr Line inputAllpass1 { 0, 112 };
constexpr Line inputAllpass2 { 114, 161 };
constexpr Line inputAllpass3 { 277, 240 };
constexpr Line inputAllpass4 { 519, 398 };
constexpr Line leftAllpassA { 919, 1652 };
constexpr Line leftAllpassB { 2573, 2037 };
constexpr Line leftDelay { 4612, 3410 };
constexpr Line rightAllpassA { 8024, 1912 };
constexpr Line rightAllpassB { 9938, 1662 };
constexpr int rightDelayHead = 11602;
constexpr float rightDelayMax = 4780.0f; // read as an interpolated pair
constexpr float rightDelayCentre = 4680.0f;

// The lines read at a whole-sample tap, in memory-map order (the order of the taps
// in NetworkControls).
constexpr Line tappedLines[] = { inputAllpass1, inputAllpass2, inputAllpass3, inputAllpass4, leftAllpassA,
                                 leftAllpassB,  leftDelay,     rightAllpassA, rightAllpassB };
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

// Rewrites a chunk's oscillator cosines as the read positions they give, all at once.
template <typename Position>
void cosinesToPositions (ChunkArray& values, int count, Position position)
{
    std::transform (values.begin(), values.begin() + count, values.begin(), position);
}

constexpr int smearWriteOffset = 100;
constexpr float smearCentre = 10.0f;
constexpr float smearMax = 111.0f;

// Oscillator rates in Hz: base plus a share that follows the modulation amount.
constexpr double smearRateBase = 0.15, smearRateMod = 0.85;
constexpr double tankRateBase = 0.09, tankRateMod = 0.45;
} // namespace

VaporaReverb::NetworkControls VaporaReverb::takeNetworkControls() const
{
    static_assert (std::size (tappedLines) == tapCount);

    NetworkControls controls;
    controls.allpassCoeff = diffusion;
    controls.dampCoeff = clamp (1.0f - darkestDamping * darkness, 0.02f, 1.0f);
    controls.feedback = frozen ? frozenFeedback : reverbTime;
    controls.smearDepth = 140.0f * modAmount;
    controls.tankDepth = 240.0f * modAmount;

    const double mod = static_cast<double> (modAmount);
    controls.smearLfoIncrement = static_cast<float> ((smearRateBase + smearRateMod * mod) / sampleRate);
    controls.tankLfoIncrement = static_cast<float> ((tankRateBase + tankRateMod * mod) / sampleRate);

    for (size_t i = 0; i < controls.taps.size(); ++i)
        controls.taps[i] = tapFor (tappedLines[i].maxTap);
    return controls;
}

void VaporaReverb::advanceLfos (int count, const NetworkControls& controls)
{
    // The phases first; the cosines, independent of each other, are worked out after
    // them, several at a time. A cosine is only read to move
    // a position by its depth; with no depth the position is fixed whatever the
    // cosine, so it is not worked out, the last one stands, and the readers take the
    // chunk's one position from the first entry.
    const auto run =
        [this, count] (float& phase, float increment, float depth, float& last, std::array<float, chunkFrames>& cosines)
    {
        float p = phase;
        if (depth != 0.0f)
        {
            p = fillPhases (p, increment, cosines.data(), count);
            for (int i = 0; i < count; ++i)
                cosines[static_cast<size_t> (i)] *= twoPi;
            kernelsInUse->cos (cosines.data(), count);
            last = cosines[static_cast<size_t> (count - 1)];
        }
        else
        {
            p = advancePhase (p, increment, count);
            cosines[0] = last;
        }
        phase = p;
    };
    run (smearLfoPhase, controls.smearLfoIncrement, controls.smearDepth, smearLfoCos, scratch.smearCos);
    run (tankLfoPhase, controls.tankLfoIncrement, controls.tankDepth, tankLfoCos, scratch.tankCos);
}

int VaporaReverb::tapFor (int maxTap) const
{
    const int t = truncToInt (sizeFactor * static_cast<float> (maxTap));
    if (t >= maxTap)
        return maxTap;
    return t < 2 ? 1 : t;
}

namespace
{
// A read position from an oscillator's cosine. Held by value, so that a loop over a
// chunk keeps its numbers in registers instead of reading them again after every
// store. It never falls as the cosine rises.
struct PositionRule
{
    float depth, centre, size, least, most;
    float operator() (float lfoCos) const { return clamp ((lfoCos * depth + centre) * size, least, most); }
};

// The smear's and the right delay's rules at a modulation depth and a size factor.
PositionRule smearRule (float depth, float size, float least)
{
    return { depth, smearCentre, size, least, smearMax };
}

PositionRule tankRule (float depth, float size)
{
    return { depth, rightDelayCentre, size, 0.0f, rightDelayMax };
}
} // namespace

// Offset 0 holds the right delay's oldest cell until the first all-pass writes its
// head there. While that all-pass's tap reaches the smear's write offset, a smear
// read there would close a second loop through the tank, whose gain can pass 1 at
// long times with modulation: the smear then reads from offset 1 up.
float VaporaReverb::smearLowestPosition() const
{
    return tapFor (inputAllpass1.maxTap) >= smearWriteOffset ? 1.0f : 0.0f;
}

float VaporaReverb::smearReadPosition (float lfoCos, float depth) const
{
    return smearRule (depth, sizeFactor, smearLowestPosition()) (lfoCos);
}

float VaporaReverb::tankReadPosition (float lfoCos, float depth) const
{
    return tankRule (depth, sizeFactor) (lfoCos);
}

// The network frame by frame reads and writes the memory in one fixed order. Here it
// runs as passes over the chunk, one or a few lines each, which gives the same cells
// and samples because no line reads, within a chunk, a cell that another line's later
// pass writes (the lines sit further apart than a chunk is long), with one exception:
// the right delay's oldest cells are those the smear and the first all-passes take
// over, so its reads all come first.
void VaporaReverb::runNetwork (int count, const NetworkControls& controls)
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

    // The whole chunk's steps of the cursor at once: no pass reaches the top cells of
    // the window before its frame, nor the new cells before they are brought along.
    const int newestCursor = memory.advance (count);

    readTankInputs (count, controls, newestCursor);
    runSmearAndFirstDiffuser (count, controls, newestCursor);
    runDiffusers (count, controls, newestCursor);
    dampTankInputs (count, controls);
    runTankBranches (count, controls, newestCursor);

    for (int i = 0; i < count; ++i)
    {
        const auto r = static_cast<size_t> (count - 1 - i);
        scratch.wetLeft[static_cast<size_t> (i)] = scratch.tankLeft[r] + scratch.tankLeft[r];
        scratch.wetRight[static_cast<size_t> (i)] = scratch.tankRight[r] + scratch.tankRight[r];
    }
}

void VaporaReverb::readTankInputs (int count, const NetworkControls& controls, int newestCursor)
{
    // Each branch is fed by the other's delay: the right one at a modulated position,
    // the left one at a fixed tap (reaching older values than the head it writes).
    auto& position = scratch.tankCos;
    const int leftTap = leftDelay.head + controls.taps[leftDelayTap];
    if (controls.tankDepth == 0.0f)
    {
        // One position for the whole chunk: both reads walk straight along the memory.
        const float steady = tankReadPosition (position[0], 0.0f);
        const int whole = truncToInt (steady);
        const float fraction = steady - static_cast<float> (whole);
        const std::int16_t* right = memory.cellsFrom (newestCursor + rightDelayHead + whole);
        const std::int16_t* left = memory.cellsFrom (newestCursor + leftTap);
        for (int r = 0; r < count; ++r)
        {
            const float a = static_cast<float> (right[r]) * cell::step;
            const float b = static_cast<float> (right[r + 1]) * cell::step;
            scratch.fromRight[static_cast<size_t> (r)] = blend (a, b, fraction);
            scratch.fromLeft[static_cast<size_t> (r)] = static_cast<float> (left[r]) * cell::step;
        }
        return;
    }

    // The positions in memory order, then the reads over them in place.
    auto& fromRight = scratch.fromRight;
    const PositionRule rule = tankRule (controls.tankDepth, sizeFactor);
    for (int i = 0; i < count; ++i)
        fromRight[static_cast<size_t> (count - 1 - i)] = rule (position[static_cast<size_t> (i)]);
    const std::int16_t* right = memory.cellsFrom (newestCursor + rightDelayHead);
    kernelsInUse->lineTaps (right, right, fromRight.data(), fromRight.data(), count);
    const std::int16_t* left = memory.cellsFrom (newestCursor + leftTap);
    for (int r = 0; r < count; ++r)
        scratch.fromLeft[static_cast<size_t> (r)] = static_cast<float> (left[r]) * cell::step;
}

void VaporaReverb::runSmearAndFirstDiffuser (int count, const NetworkControls& controls, int newestCursor)
{
    // The smear reads inside the first all-pass's span and writes near its head, and
    // at the largest sizes that all-pass reads what the smear wrote a few frames
    // before: the two run together, frame by frame. The read positions are worked
    // out first, all at once; with no depth there is one for the whole chunk.
    const float g = controls.allpassCoeff;
    const int tap = controls.taps[in1Tap];
    const auto frameByFrame = [&] (auto positionOf)
    {
        for (int i = 0; i < count; ++i)
        {
            const int r = count - 1 - i;
            const int cursor = newestCursor + r;
            memory.writeCell (cursor + smearWriteOffset, memory.readCellInterpolated (cursor, positionOf (i)));

            const float delayed = memory.readCell (cursor + tap);
            const float v = delayed * g + scratch.networkIn[static_cast<size_t> (i)];
            memory.writeCell (cursor + inputAllpass1.head, v);
            scratch.diffused[static_cast<size_t> (r)] = delayed - g * v;
        }
    };

    // When the all-pass reads short of the smear's cells, it can run first, over the
    // whole chunk, several frames at a time, and the smear after it. A position below
    // 1 reads the frame's own head cell, which its all-pass stores after the smear has
    // read it: such a read takes the cell as the chunk found it. Below the write
    // offset, no smear read reaches a cell that an older frame of the chunk writes, so
    // all the reads can come first, then all the writes.
    const auto allpassThenSmear = [&] (auto positionOf, bool steady, bool readsBelowWrites)
    {
        auto& headsFound = scratch.firstAllpassHeads;
        std::copy_n (memory.cellsFrom (newestCursor + inputAllpass1.head), count, headsFound.begin());

        float* d = scratch.diffused.data();
        for (int i = 0; i < count; ++i)
            d[count - 1 - i] = scratch.networkIn[static_cast<size_t> (i)];
        kernelsInUse->allpassPositive (memory.lineRun (newestCursor + inputAllpass1.head, tap, count), g, d, d);

        const auto smearAt = [&] (int r)
        {
            const float p = positionOf (count - 1 - r);
            const int k = truncToInt (p);
            const float a = k == 0 ? static_cast<float> (headsFound[static_cast<size_t> (r)]) * cell::step
                                   : memory.readCell (newestCursor + r + k);
            return blend (a, memory.readCell (newestCursor + r + k + 1), p - static_cast<float> (k));
        };
        if (! readsBelowWrites)
        {
            for (int r = count - 1; r >= 0; --r)
                memory.writeCell (newestCursor + r + smearWriteOffset, smearAt (r));
            return;
        }
        // One position for the whole chunk reads two runs of cells, a plain loop;
        // moving ones go to the kernel.
        auto& smeared = scratch.smeared;
        if (steady)
        {
            for (int r = 0; r < count; ++r)
                smeared[static_cast<size_t> (r)] = smearAt (r);
        }
        else
        {
            for (int r = 0; r < count; ++r)
                smeared[static_cast<size_t> (r)] = positionOf (count - 1 - r);
            kernelsInUse->lineTaps (memory.cellsFrom (newestCursor), headsFound.data(), smeared.data(), smeared.data(),
                                    count);
        }
        kernelsInUse->storeLine (memory.lineRun (newestCursor + smearWriteOffset, 0, count), smeared.data());
    };
    const auto runWith = [&] (auto positionOf, bool steady, bool readsBelowWrites)
    {
        if (tap < smearWriteOffset)
            allpassThenSmear (positionOf, steady, readsBelowWrites);
        else
            frameByFrame (positionOf);
    };
    const auto belowWrites = [] (float p) { return p < static_cast<float> (smearWriteOffset); };

    auto& position = scratch.smearCos;
    if (controls.smearDepth == 0.0f)
    {
        const float steady = smearReadPosition (position[0], 0.0f);
        runWith ([steady] (int) { return steady; }, true, belowWrites (steady));
        return;
    }
    cosinesToPositions (position, count, smearRule (controls.smearDepth, sizeFactor, smearLowestPosition()));
    int readsReachWrites = 0; // a sum rather than a search, so it runs several at a time
    for (int i = 0; i < count; ++i)
        readsReachWrites |= ! belowWrites (position[static_cast<size_t> (i)]);
    runWith ([&position] (int i) { return position[static_cast<size_t> (i)]; }, false, readsReachWrites == 0);
}

void VaporaReverb::runDiffusers (int count, const NetworkControls& controls, int newestCursor)
{
    // The taps of these lines are at least 56 cells at the smallest size.
    const float g = controls.allpassCoeff;
    float* d = scratch.diffused.data();
    const auto& taps = controls.taps;
    kernelsInUse->allpassPositive (memory.lineRun (newestCursor + inputAllpass2.head, taps[in2Tap], count), g, d, d);
    kernelsInUse->allpassPositive (memory.lineRun (newestCursor + inputAllpass3.head, taps[in3Tap], count), g, d, d);
    kernelsInUse->allpassPositive (memory.lineRun (newestCursor + inputAllpass4.head, taps[in4Tap], count), g, d, d);
}

void VaporaReverb::dampTankInputs (int count, const NetworkControls& controls)
{
    // Each low-pass state that would overflow restarts from 0.
    auto& s = scratch;
    const auto state =
        runGuardedRecursion ({ dampLeft, dampRight }, count,
                             [&] (StatePair lr, int i, auto guard) -> StatePair
                             {
                                 const auto at = static_cast<size_t> (count - 1 - i);
                                 s.tankLeft[at] = guard (dampStep (lr[0], s.fromRight[at], s.diffused[at], controls));
                                 s.tankRight[at] = guard (dampStep (lr[1], s.fromLeft[at], s.diffused[at], controls));
                                 return { s.tankLeft[at], s.tankRight[at] };
                             });
    dampLeft = state[0];
    dampRight = state[1];
}

void VaporaReverb::runTankBranches (int count, const NetworkControls& controls, int newestCursor)
{
    // The taps of these lines are at least 578 cells, longer than a chunk.
    const float g = controls.allpassCoeff;
    const auto& taps = controls.taps;
    const auto& k = *kernelsInUse;

    float* left = scratch.tankLeft.data();
    k.allpassNegative (memory.lineRun (newestCursor + leftAllpassA.head, taps[leftATap], count), g, left, left);
    k.allpassPositive (memory.lineRun (newestCursor + leftAllpassB.head, taps[leftBTap], count), g, left, left);
    k.storeLine (memory.lineRun (newestCursor + leftDelay.head, 0, count), left);

    float* right = scratch.tankRight.data();
    k.allpassPositive (memory.lineRun (newestCursor + rightAllpassA.head, taps[rightATap], count), g, right, right);
    k.allpassNegative (memory.lineRun (newestCursor + rightAllpassB.head, taps[rightBTap], count), g, right, right);
    k.storeLine (memory.lineRun (newestCursor + rightDelayHead, 0, count), right);
}

} // namespace kelvo::dsp
