#pragma once

// 8-bit mu-law (mu = 255, 127 steps per polarity), compressing half: the signed step
// -127 to 127 of a sample clamped to [-1, 1], as a whole float (a NaN stays NaN, and
// a step of 0 keeps the input's sign).

namespace kelvo::dsp
{

// By the formula: round (127 log1p (255 |x|) / log1p (255)), signed.
float muLawStepByFormula (float x) noexcept;

// The same step without a logarithm: the formula rises with |x|, so the step is the
// number of thresholds at or below |x|, the thresholds found once from the formula.
// An exhaustive test checks the two agree on every float.
float muLawStep (float x) noexcept;

} // namespace kelvo::dsp
