#pragma once

// The quality shaping: every wet sample takes its mode's character (waveshaping,
// requantising, mu-law companding), then the mode's sample-and-hold lowers the wet
// signal's effective rate. The mode is the quality index of QualityModes.h.

#include "dsp/BlockKernels.h"
#include "dsp/QualityHold.h"
#include "dsp/StereoFrame.h"

namespace kelvo::dsp
{

class QualityShaping
{
public:
    // One wet sample in a mode's character; any other index passes it through, and a
    // NaN stays NaN.
    static float shape (float x, int mode);

    // The hold takes a new pair at the next frame.
    void reset() { qualityHold.reset(); }

    // One wet pair: shaped (a sample that is not finite then goes on as 0), then held.
    StereoFrame processFrame (StereoFrame wet, int mode);

    // count pairs in place, as count calls of processFrame.
    void processChunk (float* left, float* right, int count, int mode, const kernels::KernelSet& kernels);

    // count frames whose shaped pair is the one held: only the hold's countdown moves.
    void skipSilence (int count, int mode);

    // The last frame's shaped pair, before the hold.
    StereoFrame lastShaped() const { return lastShapedPair; }
    const QualityHold& hold() const { return qualityHold; }

private:
    QualityHold qualityHold;
    StereoFrame lastShapedPair;
};

} // namespace kelvo::dsp
