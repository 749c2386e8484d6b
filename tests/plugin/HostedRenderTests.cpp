// The render host (tools/zarva-render) loads the VST3 bundle as a DAW does. Run
// as its own process, it must give exactly what the processor linked here gives
// for the same input, settings and block sizes: the bundle's entry points,
// factory, controller and component add nothing and lose nothing.

#include "ProcessorFixture.h"

#include "../tools/RunTool.h"

#include <optional>

#ifdef ZARVA_RENDER_EXE

using zarva::test::runTool;
using zarva::test::setPlain;

namespace
{
// 32-bit float WAV files, written and read by hand here so the comparison does
// not rest on the tool's own file code.
void writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio, int rate)
{
    const int channels = audio.getNumChannels();
    const int dataBytes = channels * audio.getNumSamples() * 4;

    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (36 + dataBytes);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (3); // IEEE float
    out.writeShort (static_cast<short> (channels));
    out.writeInt (rate);
    out.writeInt (rate * channels * 4);
    out.writeShort (static_cast<short> (channels * 4));
    out.writeShort (32);
    out.write ("data", 4);
    out.writeInt (dataBytes);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < channels; ++c)
            out.writeFloat (audio.getSample (c, i));
    ASSERT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
}

struct FloatWav
{
    juce::AudioBuffer<float> audio;
    int rate = 0;
};

std::optional<FloatWav> readFloatWav (const juce::File& file)
{
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
        return std::nullopt;
    juce::MemoryInputStream in (data, false);

    const auto tag = [&in]
    {
        char id[5] {};
        in.read (id, 4);
        return juce::String (id);
    };
    if (tag() != "RIFF")
        return std::nullopt;
    in.readInt(); // RIFF size
    if (tag() != "WAVE")
        return std::nullopt;

    FloatWav wav;
    int channels = 0, format = 0, bits = 0;
    while (in.getNumBytesRemaining() >= 8)
    {
        const auto id = tag();
        const auto size = static_cast<juce::int64> (static_cast<juce::uint32> (in.readInt()));
        const auto next = in.getPosition() + size + (size & 1);
        if (id == "fmt ")
        {
            format = in.readShort() & 0xffff;
            channels = in.readShort();
            wav.rate = in.readInt();
            in.skipNextBytes (6);
            bits = in.readShort();
            if (format == 0xfffe) // extensible: the format is the first word of the sub-format
            {
                in.skipNextBytes (8);
                format = in.readShort() & 0xffff;
            }
        }
        else if (id == "data")
        {
            if (format != 3 || bits != 32 || channels < 1)
                return std::nullopt;
            const auto frames = static_cast<int> (size / (channels * 4));
            wav.audio.setSize (channels, frames);
            for (int i = 0; i < frames; ++i)
                for (int c = 0; c < channels; ++c)
                    wav.audio.setSample (c, i, in.readFloat());
            return wav;
        }
        in.setPosition (next);
    }
    return std::nullopt;
}

struct TempFolder
{
    juce::TemporaryFile temp { "zarva-hosted" };
    juce::File dir = temp.getFile();

    TempFolder() { dir.createDirectory(); }
    ~TempFolder() { dir.deleteRecursively(); }
};
} // namespace

TEST (HostedRender, TheBundleRendersExactlyWhatTheLinkedProcessorRendersWithItsTailAppended)
{
    constexpr int rate = 44100; // not the tool's default: the input's rate is followed
    constexpr int block = 300;  // divides neither the input nor the tail: short last blocks
    TempFolder folder;

    auto input = zarva::test::testSignal (2, rate / 2, 0.4f);
    input.setSample (0, 1000, 1.0f); // a click to excite the tank
    writeFloatWav (folder.dir.getChildFile ("in.wav"), input, rate);

    const auto run =
        runTool (ZARVA_RENDER_EXE,
                 { "in.wav", "-o", "out.wav", "--bits", "32f", "--block", juce::String (block), "--set", "size=0.9",
                   "--set", "predelay=120", "--set", "quality=Sunny Tape", "--set", "mod=0.5", "--set", "lowcut=200" },
                 folder.dir);
    ASSERT_EQ (run.signal, 0);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto rendered = readFloatWav (folder.dir.getChildFile ("out.wav"));
    ASSERT_TRUE (rendered.has_value());
    EXPECT_EQ (rendered->rate, rate);

    KelvoVaporaReverbAudioProcessor processor;
    setPlain (processor, "size", 0.9f);
    setPlain (processor, "predelay", 120.0f);
    setPlain (processor, "quality", 2.0f);
    setPlain (processor, "mod", 0.5f);
    setPlain (processor, "lowcut", 200.0f);
    processor.prepareToPlay (rate, block);

    const int tail = juce::roundToInt (processor.getTailLengthSeconds() * rate);
    juce::AudioBuffer<float> expected (2, input.getNumSamples() + tail);
    expected.clear();
    for (int c = 0; c < 2; ++c)
        expected.copyFrom (c, 0, input, c, 0, input.getNumSamples());
    juce::MidiBuffer midi;
    for (int start = 0; start < expected.getNumSamples(); start += block)
    {
        juce::AudioBuffer<float> view (expected.getArrayOfWritePointers(), 2, start,
                                       juce::jmin (block, expected.getNumSamples() - start));
        processor.processBlock (view, midi);
    }

    // The tail is appended in full, and the reverb is still sounding in it.
    ASSERT_EQ (rendered->audio.getNumChannels(), 2);
    ASSERT_EQ (rendered->audio.getNumSamples(), input.getNumSamples() + 8 * rate);
    EXPECT_GT (rendered->audio.getRMSLevel (0, input.getNumSamples(), rate / 2), 1.0e-4f);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            ASSERT_EQ (rendered->audio.getSample (c, i), expected.getSample (c, i))
                << "channel " << c << ", sample " << i;
}

TEST (HostedRender, EverySettingGivenByIdReachesThePluginInItsOwnUnits)
{
    struct Case
    {
        const char* rule;
        const char* id;
        const char* text;
        float plain;
    };
    // Every parameter away from its default, so one that does not arrive shows.
    const Case cases[] = {
        { "a factor", "dry", "0.8", 0.8f },
        { "a factor above 1", "wet", "1.2", 1.2f },
        { "the ID 'size' is the control named Size / Time", "size", "0.3", 0.3f },
        { "the ID 'time' is the control named Decay, at its top", "time", "0.999", 0.999f },
        { "milliseconds", "predelay", "120", 120.0f },
        { "tone", "tone", "0.6", 0.6f },
        { "diffusion", "diffusion", "0.4", 0.4f },
        { "hertz, with the unit written", "lowcut", "200 Hz", 200.0f },
        { "a gain above 1", "pregain", "1.5", 1.5f },
        { "a switch by 'on'", "freeze", "on", 1.0f },
        { "mod", "mod", "0.25", 0.25f },
        { "a choice by its text", "quality", "Scorched Cassette", 3.0f },
    };

    TempFolder folder;
    juce::StringArray args { "-o", "out.wav", "--demo-length", "0.05", "--state-out", "state.bin" };
    for (const auto& c : cases)
        args.addArray ({ "--set", juce::String (c.id) + "=" + c.text });

    const auto run = runTool (ZARVA_RENDER_EXE, args, folder.dir);
    ASSERT_EQ (run.signal, 0);
    ASSERT_EQ (run.exitCode, 0) << run.err;

    // The state the bundle's component saved after the render, read by the processor linked here.
    juce::MemoryBlock state;
    ASSERT_TRUE (folder.dir.getChildFile ("state.bin").loadFileAsData (state));
    KelvoVaporaReverbAudioProcessor restored, reference;
    restored.setStateInformation (state.getData(), static_cast<int> (state.getSize()));

    for (const auto& c : cases)
    {
        setPlain (reference, c.id, c.plain);
        EXPECT_EQ (restored.parameters.getRawParameterValue (c.id)->load(),
                   reference.parameters.getRawParameterValue (c.id)->load())
            << c.rule;
    }
}

#else

TEST (HostedRender, NeedsTheRenderTool)
{
    GTEST_SKIP() << "zarva-render is not part of this build (sanitizer builds leave it out)";
}

#endif
