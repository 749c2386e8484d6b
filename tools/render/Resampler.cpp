/*
 * Converts audio between sample rates by feeding libsoxr from a pull callback. Each read hands the
 * converter what is left of the last pulled block, pulls another once that is used up, and repeats
 * until the caller's block is full or the converter has nothing more to give. The output length is
 * fixed at construction and kept exactly, with silence filling any shortfall. resample runs the
 * same stream over a whole buffer.
 */
#include "render/Resampler.h"

#include <soxr.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace zarva::render
{
namespace
{
constexpr int inputBlock = 4096;
} // namespace

// Owns the handle apart from the Resampler, so it is freed even when the constructor throws:
// members already built are still destroyed.
struct Resampler::Converter
{
    soxr_t soxr = nullptr;
    ~Converter() { soxr_delete (soxr); }
};

// For example, 1000 frames from 44100 to 48000 Hz give 1088.4, rounded to 1088.
juce::int64 resampledLength (juce::int64 length, double fromRate, double toRate)
{
    return static_cast<juce::int64> (std::llround (static_cast<double> (length) * toRate / fromRate));
}

Resampler::Resampler (double fromRate, double toRate, int channelsIn, juce::int64 inputLength, Pull pullIn)
    : converter (std::make_unique<Converter>()),
      channels (channelsIn),
      outputLength (resampledLength (inputLength, fromRate, toRate)),
      pull (std::move (pullIn)),
      input (channelsIn, inputBlock)
{
    // Split format: one pointer per channel, as AudioBuffer stores its samples.
    const auto io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const auto quality = soxr_quality_spec (SOXR_VHQ, 0);
    soxr_error_t error = nullptr;
    converter->soxr = soxr_create (fromRate, toRate, static_cast<unsigned> (channels), &error, &io, &quality, nullptr);
    if (error != nullptr)
        throw std::runtime_error (std::string ("the resampler cannot be set up: ") + error);
}

// Defined here because the unique_ptr can only delete Converter where the type is complete.
Resampler::~Resampler() = default;

void Resampler::fillPending()
{
    // Unused frames must be consumed before the block is overwritten, and after a pull has given 0
    // the callback is not called again.
    if (inputUsed < inputFrames || inputEnded)
        return;
    inputFrames = pull (input, inputBlock);
    inputUsed = 0;
    inputEnded = inputFrames == 0;
}

int Resampler::read (juce::AudioBuffer<float>& block, int count)
{
    // Stops at the fixed length: with 1088 frames in all, reads of 1000 return 1000, then 88, then
    // 0.
    const auto wanted = static_cast<int> (juce::jmin<juce::int64> (count, outputLength - produced));
    int done = 0;
    while (done < wanted && ! drained)
    {
        fillPending();

        // Built anew each turn, since both offsets move as frames are consumed and made.
        std::vector<const float*> in;
        std::vector<float*> out;
        for (int c = 0; c < channels; ++c)
        {
            in.push_back (input.getReadPointer (c, inputUsed));
            out.push_back (block.getWritePointer (c, done));
        }

        size_t consumed = 0, made = 0;
        // A null input tells soxr that no more is coming, so it gives out what it still holds.
        const auto error = soxr_process (converter->soxr, inputEnded ? nullptr : in.data(),
                                         static_cast<size_t> (inputFrames - inputUsed), &consumed, out.data(),
                                         static_cast<size_t> (wanted - done), &made);
        if (error != nullptr)
            throw std::runtime_error (std::string ("the resampler failed: ") + error);

        inputUsed += static_cast<int> (consumed);
        done += static_cast<int> (made);
        // Making nothing before the input's end only means that the converter needs more input, so
        // both conditions are needed.
        drained = inputEnded && made == 0;
    }

    // The converter may end a sample or two short of the rounded length.
    for (int c = 0; c < channels; ++c)
        block.clear (c, done, wanted - done);
    // Counts the silent padding too, so the blocks add up to outputLength.
    produced += wanted;
    return wanted;
}

juce::AudioBuffer<float> resample (const juce::AudioBuffer<float>& source, double fromRate, double toRate)
{
    int position = 0;
    Resampler resampler (fromRate, toRate, source.getNumChannels(), source.getNumSamples(),
                         [&] (juce::AudioBuffer<float>& block, int count)
                         {
                             // Reaches 0 once the source is used up, which is the end signal that
                             // Pull asks for.
                             const int n = juce::jmin (count, source.getNumSamples() - position);
                             for (int c = 0; c < source.getNumChannels(); ++c)
                                 block.copyFrom (c, 0, source, c, position, n);
                             position += n;
                             return n;
                         });

    juce::AudioBuffer<float> output (source.getNumChannels(), static_cast<int> (resampler.getOutputLength()));
    juce::AudioBuffer<float> block (source.getNumChannels(), inputBlock);
    for (int at = 0; at < output.getNumSamples();)
    {
        const int n = resampler.read (block, inputBlock);
        for (int c = 0; c < source.getNumChannels(); ++c)
            output.copyFrom (c, at, block, c, 0, n);
        at += n;
    }
    return output;
}
} // namespace zarva::render
