// Renders a short plucked test signal through the processor and writes a WAV file.
#include "plugin/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>

namespace
{
// The signal, the processor setup and the WAV header share this rate, so the pitch and length stay
// right if it changes.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// A few decaying sine plucks, one per half second, alternating between the sides.
juce::AudioBuffer<float> makeTestSignal (int numSamples)
{
    juce::AudioBuffer<float> signal (2, numSamples);
    signal.clear();
    const float notesHz[] = { 220.0f, 277.18f, 329.63f, 440.0f };
    const int spacing = static_cast<int> (sampleRate / 2);

    // Each pluck is added from its start to the end of the buffer, so tails overlap. Pluck 1
    // starts at sample 24000, on channel 1, at 277.18 Hz.
    for (int n = 0; n * spacing < numSamples; ++n)
    {
        const float hz = notesHz[n % 4];
        const int channel = n % 2;
        for (int i = n * spacing; i < numSamples; ++i)
        {
            const auto t = static_cast<float> (i - n * spacing) / static_cast<float> (sampleRate);
            const float sample = 0.5f * std::exp (-6.0f * t) * std::sin (juce::MathConstants<float>::twoPi * hz * t);
            signal.addSample (channel, i, sample);
            signal.addSample (1 - channel, i, 0.3f * sample);
        }
    }
    return signal;
}

void render (juce::AudioBuffer<float>& audio)
{
    KelvoVaporaReverbAudioProcessor processor;
    // prepareToPlay does not store these values itself; setting them first lets getSampleRate()
    // and getBlockSize() answer correctly inside it.
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        // The last block may be short: 288000 samples make 562 full blocks and one of 256.
        const int count = juce::jmin (blockSize, audio.getNumSamples() - start);
        // This buffer refers to the memory of `audio` rather than copying it, so processBlock
        // replaces the signal in place.
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, start, count);
        processor.processBlock (block, midi);
    }
    processor.releaseResources();
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    file.getParentDirectory().createDirectory();
    // Writing goes to a temporary file, so a failure before the final replace leaves an existing
    // target untouched.
    juce::TemporaryFile temp (file);
    auto stream = temp.getFile().createOutputStream();
    if (stream == nullptr)
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 2, 24, {}, 0));
    if (writer == nullptr)
        return false;
    // Released only after the null check: when no writer is created, `stream` must still delete
    // the stream.
    stream.release(); // the writer owns it now

    if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
        return false;
    // Destroying the writer completes the header and closes the file, which must happen before it
    // is moved over the target.
    writer.reset();
    return temp.overwriteTargetFileWithTemporary();
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: zarva-render-demo OUTPUT.wav\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    const auto output = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    // Two seconds of plucks followed by four seconds of tail.
    auto audio = makeTestSignal (static_cast<int> (6 * sampleRate));
    // Silences samples 96000 to 287999, dropping plucks 4 to 11 and earlier decays, so only the
    // processor's own tail sounds there.
    audio.clear (static_cast<int> (2 * sampleRate), static_cast<int> (4 * sampleRate));
    render (audio);

    if (! writeWav (output, audio))
    {
        std::cerr << "zarva-render-demo: cannot write " << output.getFullPathName() << "\n";
        return 1;
    }

    std::cout << "wrote " << output.getFullPathName() << ": " << audio.getNumSamples() / sampleRate
              << " s, peak " << audio.getMagnitude (0, audio.getNumSamples()) << "\n";
    return 0;
}
