#pragma once

// The reverb network: a modulated smear, four input all-passes and a figure-eight
// tank of two branches. All ten lines share the delay memory, each at its own place;
// the network owns the memory, the tank's two low-pass states and its two
// modulation oscillators.

#include "dsp/BlockKernels.h"
#include "dsp/DelayMemory.h"
#include "dsp/ReverbMath.h"
#include "dsp/StereoFrame.h"

#include <array>
#include <cstdint>

namespace kelvo::dsp
{

// Where a line starts in the memory, and its longest tap.
struct NetworkLine
{
    int head;
    int maxTap;
};

// The line after another: each reserves its longest tap plus one cell, then one
// spare cell.
constexpr NetworkLine lineAfter (NetworkLine previous, int maxTap)
{
    return { previous.head + previous.maxTap + 2, maxTap };
}

// The memory map, in memory order.
namespace networkMap
{
inline constexpr NetworkLine inputAllpass1 { 0, 112 };
inline constexpr NetworkLine inputAllpass2 = lineAfter (inputAllpass1, 161);
inline constexpr NetworkLine inputAllpass3 = lineAfter (inputAllpass2, 240);
inline constexpr NetworkLine inputAllpass4 = lineAfter (inputAllpass3, 398);
inline constexpr NetworkLine leftAllpassA = lineAfter (inputAllpass4, 1652);
inline constexpr NetworkLine leftAllpassB = lineAfter (leftAllpassA, 2037);
inline constexpr NetworkLine leftDelay = lineAfter (leftAllpassB, 3410);
inline constexpr NetworkLine rightAllpassA = lineAfter (leftDelay, 1912);
inline constexpr NetworkLine rightAllpassB = lineAfter (rightAllpassA, 1662);
inline constexpr NetworkLine rightDelay = lineAfter (rightAllpassB, 4780); // read as an interpolated pair
static_assert (rightDelay.head + rightDelay.maxTap + 2 == DelayMemory::size,
               "the right delay's interpolated pair reaches the memory's last cell");
} // namespace networkMap

class ReverbNetwork
{
public:
    using Line = NetworkLine;

    // The lines read at a whole-sample tap, in memory order.
    static constexpr int tapCount = 9;
    static constexpr Line tappedLines[tapCount] = { networkMap::inputAllpass1, networkMap::inputAllpass2,
                                                    networkMap::inputAllpass3, networkMap::inputAllpass4,
                                                    networkMap::leftAllpassA,  networkMap::leftAllpassB,
                                                    networkMap::leftDelay,     networkMap::rightAllpassA,
                                                    networkMap::rightAllpassB };

    // The engine's controls the network follows.
    struct Settings
    {
        float diffusion;
        float darkness;
        float reverbTime;
        float sizeFactor;
        float modAmount;
        bool frozen;
    };

    // What the network derives from them, again whenever they change.
    struct Controls
    {
        float allpassCoeff = 0.0f;
        float dampCoeff = 1.0f;
        float feedback = 0.0f;
        float sizeFactor = 1.0f;
        float smearDepth = 0.0f;           // samples
        float tankDepth = 0.0f;            // samples
        float smearLowest = 0.0f;          // the smear's lowest read position
        float smearLfoIncrement = 0.0f;    // phase per sample
        float tankLfoIncrement = 0.0f;     // phase per sample
        std::array<int, tapCount> taps {}; // of tappedLines

        // The read positions an oscillator's cosine gives.
        float smearPosition (float lfoCos) const;
        float tankPosition (float lfoCos) const;
    };
    static Controls controlsFor (const Settings& settings, double sampleRate);

    // A line's tap at a size factor: its longest tap scaled, at least 1.
    static int tapFor (int maxTap, float sizeFactor);

    // Clears the memory and the low-pass states, and restarts the oscillators.
    void reset();

    // Freeze engaging: the tank's low-pass states keep this share.
    void scaleDampStates (float scale);

    // One frame: the oscillators and the cursor move, then x runs through the
    // network; the left and right wet samples come out.
    StereoFrame processFrame (float x, const Controls& controls);

    // count frames (at most chunkFrames), as count calls of processFrame.
    void processChunk (const float* in, float* wetLeft, float* wetRight, int count, const Controls& controls,
                       const kernels::KernelSet& kernels);

    // At rest: silence in leaves everything as it is but the oscillators, and the
    // wet samples are silent.
    bool atRest (const Controls& controls) const;

    // count frames of silence at rest: only the oscillators move.
    void skipSilence (int count, const Controls& controls);

    StereoFrame dampStates() const { return { dampLeft, dampRight }; }
    bool holdsOnlyFiniteValues() const;

private:
    static float dampStep (float state, float fed, float diffused, const Controls& controls)
    {
        return state + ((fed * controls.feedback + diffused) - state) * controls.dampCoeff;
    }

    // One frame's lines, by offset from the cursor.
    float allpassPositive (Line line, int tap, float in, float g);
    float allpassNegative (Line line, int tap, float in, float g);

    // Passes of processChunk over one chunk; newestCursor is the cursor of its last frame.
    void advanceLfos (int count, const Controls& controls, const kernels::KernelSet& kernels);
    void readTankInputs (int count, const Controls& controls, int newestCursor, const kernels::KernelSet& kernels);
    void runSmearAndFirstDiffuser (int count, const Controls& controls, int newestCursor,
                                   const kernels::KernelSet& kernels);

    // The smear and the first all-pass over a chunk, in one of two orders;
    // positionAt (r) is the smear's read position for the frame at memory index r.
    struct SmearRun
    {
        int count;
        float g;
        int tap; // the first all-pass's
        int newestCursor;
    };
    template <typename PositionAt>
    void runSmearAndFirstAllpass (const SmearRun& run, const kernels::KernelSet& kernels, PositionAt positionAt,
                                  bool steady, bool readsBelowWrites);
    template <typename PositionAt>
    void runSmearWithFirstAllpassByFrame (const SmearRun& run, PositionAt positionAt);
    template <typename PositionAt>
    void runFirstAllpassThenSmear (const SmearRun& run, const kernels::KernelSet& kernels, PositionAt positionAt,
                                   bool steady, bool readsBelowWrites);
    void runDiffusers (int count, const Controls& controls, int newestCursor, const kernels::KernelSet& kernels);
    void dampTankInputs (int count, const Controls& controls);
    void runTankBranches (int count, const Controls& controls, int newestCursor, const kernels::KernelSet& kernels);

    DelayMemory memory;
    float dampLeft = 0.0f;
    float dampRight = 0.0f;
    float smearLfoPhase = 0.0f;
    float tankLfoPhase = 0.0f;
    float smearLfoCos = 1.0f;
    float tankLfoCos = 1.0f;

    // Values one pass hands to the next, for one chunk: the oscillators' cosines in
    // time order, everything else in memory order (ChunkOrder). Each array holds one
    // thing; a signal that runs through several lines is rewritten in place by each.
    ChunkArray smearCos {};                                     // the smear oscillator's cosines
    ChunkArray tankCos {};                                      // the tank oscillator's cosines
    ChunkArray smearPositions {};                               // the smear's read positions, while it moves
    ChunkArray rightPositions {};                               // the right delay's read positions, while they move
    ChunkArray fromRight {};                                    // the right delay's output, at those positions
    ChunkArray fromLeft {};                                     // the left delay's output, at its tap
    ChunkArray networkIn {};                                    // the chunk's input
    ChunkArray diffused {};                                     // the input through the input all-passes
    ChunkArray tankLeft {};                                     // the left branch: damped, then through its all-passes
    ChunkArray tankRight {};                                    // the right branch, likewise
    ChunkArray smeared {};                                      // the smear's values, before they are stored
    std::array<std::int16_t, chunkFrames> firstAllpassHeads {}; // as the chunk found them
};

} // namespace kelvo::dsp
