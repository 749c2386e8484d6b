#include "render/Normalize.h"

#include "render/RenderOptions.h"

namespace zarva::render
{
NormalizeGain normalizeGain (double askedLufs, double ceilingDbtp, const LoudnessFigures& rendered)
{
    const double wanted = askedLufs - *rendered.integratedLufs;
    const double room = ceilingDbtp - rendered.truePeakDb;
    return room < wanted ? NormalizeGain { room, true } : NormalizeGain { wanted, false };
}

LoudnessFigures writeScaled (host::AudioFileReader& rendered, host::AudioFileWriter& scaled, double gain, int blockSize,
                             const juce::String& outputName, const std::function<void (double)>& progress)
{
    LoudnessMeter meter (rendered.getSampleRate());
    juce::AudioBuffer<float> block (2, blockSize);
    juce::String error;
    const auto total = rendered.getLength();
    for (juce::int64 start = 0; start < total; start += blockSize)
    {
        const auto count = static_cast<int> (juce::jmin<juce::int64> (blockSize, total - start));
        if (! rendered.readNext (block, count, error))
            fail (error);
        block.applyGain (0, count, static_cast<float> (gain));
        meter.add (block, count);
        if (! scaled.write (block, count))
            fail (outputName + ": cannot write the file (is the disk full?)");
        if (progress)
            progress (static_cast<double> (start + count) / static_cast<double> (total));
    }
    if (! scaled.finish())
        fail (outputName + ": cannot write the file (is the disk full?)");
    return meter.figures();
}
} // namespace zarva::render
