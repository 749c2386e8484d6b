#pragma once

// The sample-and-hold of the quality modes: it keeps a wet pair for a number of
// frames, lowering the wet signal's effective rate.

#include "dsp/StereoFrame.h"

namespace kelvo::dsp
{

class QualityHold
{
public:
    void reset()
    {
        holdCounter = 0;
        heldFrame = {};
    }

    // One shaped wet pair in, the pair the mix uses out (applyQualityHold). A hold of one frame passes
    // every pair and leaves the countdown where it stands, for a longer hold to resume.
    StereoFrame process (float wetLeft, float wetRight, int holdFrames)
    {
        if (holdFrames == 1)
        {
            heldFrame = { wetLeft, wetRight };
            return heldFrame;
        }

        if (holdCounter <= 0)
        {
            heldFrame = { wetLeft, wetRight };
            holdCounter = holdFrames;
        }
        --holdCounter;
        return heldFrame;
    }

    // count pairs in place, as count calls of process.
    void processChunk (float* left, float* right, int count, int holdFrames)
    {
        if (holdFrames == 1)
        {
            heldFrame = { left[count - 1], right[count - 1] };
            return;
        }
        for (int i = 0; i < count; ++i)
        {
            const StereoFrame held = process (left[i], right[i], holdFrames);
            left[i] = held.left;
            right[i] = held.right;
        }
    }

    // count frames of a pair equal to the one held: only the countdown moves.
    void skip (int count, int holdFrames)
    {
        if (holdFrames == 1)
            return;
        const int running = holdCounter > 0 ? holdCounter : 0;
        if (count <= running)
        {
            holdCounter = running - count;
            return;
        }
        holdCounter = (holdFrames - (count - running) % holdFrames) % holdFrames;
    }

    int counter() const { return holdCounter; }
    StereoFrame held() const { return heldFrame; }
    bool holdsOnlyFiniteValues() const { return isFinite (heldFrame); }

private:
    int holdCounter = 0;
    StereoFrame heldFrame;
};

} // namespace kelvo::dsp
