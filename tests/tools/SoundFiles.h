#pragma once

// Audio files for the tool's tests, through libsndfile: inputs of each type
// written as fixtures, and the tool's outputs read back.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <sndfile.h>

#include <cmath>
#include <vector>

namespace zarva::test
{
// Writes `audio` as `format` (SF_FORMAT_WAV | SF_FORMAT_PCM_24 and so on).
inline bool writeSoundFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate,
                            int format = SF_FORMAT_WAV | SF_FORMAT_PCM_24)
{
    SF_INFO info {};
    info.samplerate = static_cast<int> (sampleRate);
    info.channels = audio.getNumChannels();
    info.format = format;
    auto* sf = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    if (sf == nullptr)
        return false;
    std::vector<float> interleaved (static_cast<size_t> (audio.getNumSamples() * info.channels));
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < info.channels; ++c)
            interleaved[static_cast<size_t> (i * info.channels + c)] = audio.getSample (c, i);
    const bool written = sf_writef_float (sf, interleaved.data(), audio.getNumSamples()) == audio.getNumSamples();
    return sf_close (sf) == 0 && written;
}

// A plucked chord (four notes of a major chord, each decaying) of `seconds`,
// scaled to `peak` (linear), in both channels: music whose tail falls through the
// loudness gate.
inline juce::AudioBuffer<float> pluckedChord (double sampleRate, double seconds, double peak)
{
    const double notes[] = { 261.63, 329.63, 392.0, 523.25 };
    juce::AudioBuffer<float> chord (2, static_cast<int> (seconds * sampleRate));
    for (int i = 0; i < chord.getNumSamples(); ++i)
    {
        const double t = i / sampleRate;
        double sum = 0.0;
        for (const double hz : notes)
            sum += std::exp (-3.0 * t) * std::sin (juce::MathConstants<double>::twoPi * hz * t);
        chord.setSample (0, i, static_cast<float> (sum));
    }
    chord.applyGain (0, 0, chord.getNumSamples(),
                     static_cast<float> (peak) / chord.getMagnitude (0, 0, chord.getNumSamples()));
    chord.copyFrom (1, 0, chord, 0, 0, chord.getNumSamples());
    return chord;
}

struct Audio
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    int bits = 0; // 16, 24 or 32 (float), else 0
};

// The file's samples; empty when libsndfile cannot read it.
inline Audio readSoundFile (const juce::File& file)
{
    SF_INFO info {};
    auto* sf = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
    if (sf == nullptr)
        return {};
    std::vector<float> interleaved (static_cast<size_t> (info.frames * info.channels));
    const auto frames = static_cast<int> (sf_readf_float (sf, interleaved.data(), info.frames));
    sf_close (sf);

    Audio audio { juce::AudioBuffer<float> (info.channels, frames), static_cast<double> (info.samplerate), 0 };
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < info.channels; ++c)
            audio.samples.setSample (c, i, interleaved[static_cast<size_t> (i * info.channels + c)]);
    switch (info.format & SF_FORMAT_SUBMASK)
    {
    case SF_FORMAT_PCM_16: audio.bits = 16; break;
    case SF_FORMAT_PCM_24: audio.bits = 24; break;
    case SF_FORMAT_FLOAT: audio.bits = 32; break;
    default: break;
    }
    return audio;
}
} // namespace zarva::test
