#pragma once

#include <array>
#include <cmath>

namespace kelvo::dsp
{

// One stereo sample. A block is a contiguous array of frames, processed in place.
struct StereoFrame
{
    float left = 0.0f;
    float right = 0.0f;
};

inline bool isFinite (StereoFrame f) noexcept
{
    return std::isfinite (f.left) && std::isfinite (f.right);
}

// process runs the stages as passes over chunks of at most this many frames; a
// chunk's values travel from one pass to the next in arrays of this length.
inline constexpr int chunkFrames = 256;
using ChunkArray = std::array<float, chunkFrames>;

} // namespace kelvo::dsp
