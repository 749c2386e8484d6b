/*
 * Chooses where a render's audio comes from and wraps it in a Source whose read callback hands out
 * the next frames. openSource settles on the impulse first, then the demo when no input is named,
 * and otherwise opens the input, the only kind that can also go through the resampler. The demo,
 * file and resampled callbacks move on with every call, so their frames have to be asked for in
 * order and once, and no more of them than the Source's length. What a callback points into is
 * kept alive by the Source's keepAlive.
 */
#include "render/RenderSource.h"

#include "host/AudioFileReader.h"
#include "host/AudioFiles.h"
#include "host/SoundFileWriter.h"
#include "host/StreamedInput.h"
#include "host/TemporaryFiles.h"
#include "render/DemoMaterial.h"
#include "render/Resampler.h"

#include <cmath>
#include <ostream>
#include <unistd.h>

namespace zarva::render
{
namespace
{
using host::displayPath;

// The length of one frame is what makes this a single impulse: the callback keeps no position and
// would write a new one on every call. It needs a count of at least 1.
Source impulseSource (double rate)
{
    Source source { rate, 1, "impulse response", {}, {} };
    source.read = [] (juce::AudioBuffer<float>& block, int count)
    {
        block.clear (0, count);
        block.setSample (0, 0, 1.0f);
        block.setSample (1, 0, 1.0f);
    };
    return source;
}

// The phrase is made once at the render's own rate, so the demo never needs resampling, and it
// repeats for as long as frames are asked for.
Source demoSource (double rate, double seconds)
{
    auto phrase = std::make_shared<juce::AudioBuffer<float>> (makeDemoPhrase (rate));
    // A very short demo still gets one frame: 0.00001 s at 48000 Hz is 0.48 frames, which rounds
    // to 0 and is raised to 1.
    Source source { rate, juce::jmax<juce::int64> (1, std::llround (seconds * rate)), "built-in demo", {}, phrase };
    // The position lives inside the callback, hence mutable; a copy of the callback would go on
    // from its own position.
    source.read = [phrase, position = juce::int64 { 0 }] (juce::AudioBuffer<float>& block, int count) mutable
    {
        for (int done = 0; done < count;)
        {
            // Wraps at the phrase's end. With a phrase of 1000 frames, position 900 and count 300,
            // the first turn copies 100 frames from 900 and the second 200 from 0.
            const auto at = static_cast<int> (position % phrase->getNumSamples());
            const int n = juce::jmin (count - done, phrase->getNumSamples() - at);
            for (int channel = 0; channel < 2; ++channel)
                block.copyFrom (channel, done, *phrase, channel, at, n);
            done += n;
            position += n;
        }
    };
    return source;
}

// A file is read as it is rendered; standard input, a pipe or a device is copied
// to a temporary file first.
struct OpenedFile
{
    // Null when the input file is read directly. Declared before the reader so that it is
    // destroyed after it, and the reader never outlives the file it reads.
    std::unique_ptr<host::ScratchFile> copy;
    std::unique_ptr<host::AudioFileReader> reader;
};

// Closes a descriptor it was given when it goes out of scope.
struct Descriptor
{
    int fd;
    ~Descriptor()
    {
        // Standard input, output and error stay open for the rest of the program, and a negative
        // descriptor is skipped.
        if (fd > STDERR_FILENO)
            ::close (fd);
    }
};

// The descriptor an input is copied from: standard input, or the pipe or device opened.
int openToCopy (const Options& o, const juce::String& name, std::ostream& err)
{
    juce::String error;
    if (o.inputFromPipe)
    {
        if (! host::standardInputIsUsable (error))
            fail (error);
        return STDIN_FILENO;
    }
    const auto fd = host::openStreamedInput (
        o.input, name,
        [&]
        {
            // Flushed so that the note shows while the wait is still going on.
            if (! o.quiet)
                err << "zarva-render: " << name << ": waiting for a program to write into this pipe\n" << std::flush;
        },
        error);
    if (fd < 0)
        fail (error);
    return fd;
}

// Both ways in end at the same reader: a streamed input only swaps `file` for its scratch copy,
// while `name` stays what the user gave.
Source fileSource (const Options& o, ProgressBar& bar, std::ostream& err)
{
    auto opened = std::make_shared<OpenedFile>();
    juce::File file = o.input;
    juce::String name = o.inputFromPipe ? juce::String ("standard input") : displayPath (o.input);
    juce::String error;
    if (o.inputFromPipe || host::isStreamedInput (o.input))
    {
        // Lives only in this block, so a pipe or device is closed once the copy is done, before
        // the reader opens the scratch file.
        const Descriptor input { openToCopy (o, name, err) };
        opened->copy = std::make_unique<host::ScratchFile> (".zarva-render-input");
        file = opened->copy->getFile();
        if (! host::copyToScratch (input.fd, name, file, error,
                                   [&bar] (juce::int64 bytes) {
                                       bar.update ("reading",
                                                   juce::File::descriptionOfSizeInBytes (bytes).toStdString());
                                   }))
            fail (error);
    }

    opened->reader = host::AudioFileReader::open (file, name, error);
    if (opened->reader == nullptr)
        fail (error);

    // The callback holds a bare pointer, valid only while `opened` lives. The Source's keepAlive
    // holds that, so `read` must not be used after keepAlive is let go.
    auto* reader = opened->reader.get();
    Source source { reader->getSampleRate(),
                    reader->getLength(),
                    o.inputFromPipe ? juce::String ("standard input") : o.input.getFileName(),
                    {},
                    opened };
    source.read = [reader] (juce::AudioBuffer<float>& block, int count)
    {
        juce::String why;
        if (! reader->readNext (block, count, why))
            fail (why);
    };
    return source;
}

// The source converted to `rate`.
Source resampledSource (Source original, double rate)
{
    // Shared, so that copies of the pull callback count down the same number.
    auto remaining = std::make_shared<juce::int64> (original.length);
    auto resampler =
        std::make_shared<Resampler> (original.sampleRate, rate, 2, original.length,
                                     [read = original.read, remaining] (juce::AudioBuffer<float>& block, int count)
                                     {
                                         // The resampler asks for full blocks, but the original
                                         // must not be read past its length. For 10000 frames
                                         // asked for 4096 at a time, this gives 4096, 4096, 1808
                                         // and then 0, which tells the resampler that the input
                                         // has ended.
                                         const auto n = static_cast<int> (juce::jmin<juce::int64> (count, *remaining));
                                         if (n > 0)
                                             read (block, n);
                                         *remaining -= n;
                                         return n;
                                     });

    // The length is the converted one. keepAlive carries the original's along, because the pull
    // callback copies only `read`, not what that points into.
    Source source { rate,
                    resampler->getOutputLength(),
                    original.description + " (" + juce::String (original.sampleRate, 0) + " Hz resampled)",
                    {},
                    std::make_shared<std::pair<std::shared_ptr<void>, std::shared_ptr<Resampler>>> (original.keepAlive,
                                                                                                    resampler) };
    source.read = [resampler] (juce::AudioBuffer<float>& block, int count) { resampler->read (block, count); };
    return source;
}

// The rate of a file's render: --rate, else the file's own, else (for a type
// that takes only some rates) the nearest one the output takes.
double renderRateFor (const Options& o, double fileRate, std::ostream& err)
{
    if (o.rate)
        return *o.rate;
    const auto taken = static_cast<double> (host::nearestRateTakenBy (o.fileType, fileRate));
    if (! juce::exactlyEqual (taken, fileRate) && ! o.quiet)
        err << "zarva-render: note: " << host::nameOf (o.fileType) << " does not take " << juce::String (fileRate, 0)
            << " Hz; the input is resampled to " << juce::String (taken, 0) << " Hz (--rate chooses another)\n";
    return taken;
}
} // namespace

Source openSource (const Options& o, ProgressBar& bar, std::ostream& err)
{
    if (o.impulseResponse)
        return impulseSource (o.rate.value_or (defaultRate));
    if (! isSet (o.input) && ! o.inputFromPipe)
        return demoSource (o.rate.value_or (defaultRate), o.demoSeconds);

    auto source = fileSource (o, bar, err);
    const auto rate = renderRateFor (o, source.sampleRate, err);
    // With equal rates the converter is left out and the samples pass through unchanged.
    if (! juce::exactlyEqual (rate, source.sampleRate))
        return resampledSource (std::move (source), rate);
    return source;
}
} // namespace zarva::render
