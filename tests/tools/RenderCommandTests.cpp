// zarva-render run as a process in a scratch folder, as a user runs it: what it
// prints, how it exits, and which files it leaves behind.

#include "../common/SameSamples.h"
#include "RunTool.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <map>
#include <regex>

using zarva::test::ToolRun;

namespace
{
constexpr double rate = 48000.0;
const int tailSamples = 8 * 48000; // the plug-in's tail at 48 kHz

juce::AudioBuffer<float> testSignal (int channels, int samples)
{
    juce::AudioBuffer<float> signal (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            signal.setSample (c, i, 0.5f * std::sin (0.01f * static_cast<float> ((c + 1) * (i + 1))));
    return signal;
}

void writeAudio (juce::AudioFormat&& format, const juce::File& file, const juce::AudioBuffer<float>& audio,
                 double sampleRate, int bits = 24)
{
    auto stream = file.createOutputStream();
    ASSERT_NE (stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (
        stream.get(), sampleRate, static_cast<unsigned int> (audio.getNumChannels()), bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
}

struct Audio
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    int bits = 0;
};

Audio readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return {};
    Audio audio { juce::AudioBuffer<float> (static_cast<int> (reader->numChannels),
                                            static_cast<int> (reader->lengthInSamples)),
                  reader->sampleRate, static_cast<int> (reader->bitsPerSample) };
    reader->read (&audio.samples, 0, audio.samples.getNumSamples(), 0, true, true);
    return audio;
}

// Every file in the folder (hidden ones too, where temporary files would hide) and its content.
std::map<juce::String, juce::MemoryBlock> snapshot (const juce::File& dir)
{
    std::map<juce::String, juce::MemoryBlock> files;
    for (const auto& file : dir.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        file.loadFileAsData (files[file.getRelativePathFrom (dir)]);
    return files;
}

bool runningAsRoot()
{
    return geteuid() == 0;
}

// A scratch folder with input files of every kind, good and bad, and an
// existing output that a failed run must leave alone.
class RenderCommand : public testing::Test
{
protected:
    void SetUp() override
    {
        dir.createDirectory();
        const auto stereo = testSignal (2, static_cast<int> (0.2 * rate));
        const auto mono = testSignal (1, static_cast<int> (0.2 * rate));
        juce::AudioBuffer<float> doubled (2, mono.getNumSamples());
        doubled.copyFrom (0, 0, mono, 0, 0, mono.getNumSamples());
        doubled.copyFrom (1, 0, mono, 0, 0, mono.getNumSamples());

        writeAudio (juce::WavAudioFormat(), file ("good.wav"), stereo, rate);
        writeAudio (juce::AiffAudioFormat(), file ("good.aiff"), stereo, rate);
        writeAudio (juce::FlacAudioFormat(), file ("good.flac"), stereo, rate);
        writeAudio (juce::WavAudioFormat(), file ("good44.wav"), testSignal (2, 8820), 44100.0);
        writeAudio (juce::WavAudioFormat(), file ("mono.wav"), mono, rate);
        writeAudio (juce::WavAudioFormat(), file ("doubled.wav"), doubled, rate);
        writeAudio (juce::WavAudioFormat(), file ("surround.wav"), testSignal (6, 4800), rate);

        for (const char* name : { "good.wav", "good.aiff", "good.flac" })
        {
            juce::MemoryBlock whole;
            ASSERT_TRUE (file (name).loadFileAsData (whole));
            const auto cut = "truncated" + file (name).getFileExtension();
            ASSERT_TRUE (file (cut).replaceWithData (whole.getData(), whole.getSize() / 2));
        }

        file ("notaudio.wav").replaceWithText ("this is not audio\n");
        file ("empty.wav").create();
        file ("folder.wav").createDirectory();
        file ("out.wav").replaceWithText ("an earlier render that must survive a failed one");
        file ("good.wav").createSymbolicLink (file ("link.wav"), true);
        ASSERT_EQ (
            link (file ("good.wav").getFullPathName().toRawUTF8(), file ("hardlink.wav").getFullPathName().toRawUTF8()),
            0);

        if (! runningAsRoot())
        {
            file ("locked").createDirectory();
            file ("locked").setReadOnly (true);
            file ("secret.wav").replaceWithText ("unreadable");
            chmod (file ("secret.wav").getFullPathName().toRawUTF8(), 0);
        }
    }

    void TearDown() override
    {
        file ("locked").setReadOnly (false);
        dir.deleteRecursively();
    }

    juce::File file (const juce::String& name) const { return dir.getChildFile (name); }

    ToolRun run (const juce::StringArray& args) const { return zarva::test::runTool (ZARVA_RENDER_EXE, args, dir); }

    // A folder nobody may write in: a read-only folder, or for root (who may
    // write anywhere) the process file system.
    juce::String unwritableFolder() const { return runningAsRoot() ? "/proc" : "locked"; }

    juce::TemporaryFile scratch { "zarva-render-test" };
    juce::File dir = scratch.getFile();
};
} // namespace

TEST_F (RenderCommand, EachBadRequestEndsInOneLineAndAnExitCodeAndTouchesNoFile)
{
    struct Case
    {
        const char* rule;
        juce::StringArray args;
        int exitCode;
        juce::String message;
    };
    std::vector<Case> cases {
        { "a missing input", { "missing.wav", "-o", "out.wav" }, 1, "missing.wav: no such file" },
        { "a folder for an input", { "folder.wav", "-o", "out.wav" }, 1, "folder.wav: is a folder, not an audio file" },
        { "a file that is not audio",
          { "notaudio.wav", "-o", "out.wav" },
          1,
          "notaudio.wav: not a WAV, AIFF or FLAC audio file" },
        { "an empty file", { "empty.wav", "-o", "out.wav" }, 1, "empty.wav: is empty" },
        { "a WAV file cut short", { "truncated.wav", "-o", "out.wav" }, 1, "truncated.wav: is truncated or damaged" },
        { "an AIFF file cut short",
          { "truncated.aiff", "-o", "out.wav" },
          1,
          "truncated.aiff: is truncated or damaged" },
        { "a FLAC file cut short",
          { "truncated.flac", "-o", "out.wav" },
          1,
          "truncated.flac: is truncated or damaged" },
        { "more than two channels", { "surround.wav", "-o", "out.wav" }, 1, "surround.wav: has 6 channels" },
        { "an unknown parameter",
          { "good.wav", "-o", "out.wav", "--set", "sise=0.5" },
          2,
          "unknown parameter 'sise'; the parameters are dry, wet, size, time, predelay" },
        { "a value above its range",
          { "good.wav", "-o", "out.wav", "--set", "predelay=300" },
          2,
          "predelay=300: 300 is out of range: 0.0 to 250.0 ms" },
        { "a value below its range",
          { "good.wav", "-o", "out.wav", "--set", "size=-0.1" },
          2,
          "size=-0.1: -0.1 is out of range: 0.000 to 1.000" },
        { "a value that is not a number",
          { "good.wav", "-o", "out.wav", "--set", "size=big" },
          2,
          "size=big: 'big' is not a number" },
        { "an unknown choice",
          { "good.wav", "-o", "out.wav", "--set", "quality=Sunny" },
          2,
          "quality=Sunny: 'Sunny' is not one of: Clean 48k, Cold Digital, Sunny Tape, Scorched Cassette" },
        { "a setting without a value",
          { "good.wav", "-o", "out.wav", "--set", "size" },
          2,
          "--set wants ID=VALUE, not 'size'" },
        { "a missing bundle", { "good.wav", "-o", "out.wav", "--plugin", "nowhere.vst3" }, 1, "no plug-in bundle at " },
        { "a bundle path that holds no plug-in",
          { "good.wav", "-o", "out.wav", "--plugin", "folder.wav" },
          1,
          "folder.wav: not a VST3 bundle that loads" },
        { "the output is the input", { "good.wav", "-o", "good.wav" }, 2, "OUTPUT good.wav is the same file as INPUT" },
        { "the output is a link to the input",
          { "good.wav", "-o", "link.wav" },
          2,
          "OUTPUT link.wav is the same file as INPUT" },
        { "the output is another name of the input",
          { "good.wav", "-o", "hardlink.wav" },
          2,
          "OUTPUT hardlink.wav is the same file as INPUT" },
        { "the saved state would replace the input",
          { "good.wav", "-o", "out.wav", "--state-out", "good.wav" },
          2,
          "--state-out good.wav is the same file as INPUT" },
        { "an output folder that does not exist",
          { "good.wav", "-o", "nowhere/out.wav" },
          1,
          "nowhere/out.wav: the folder nowhere does not exist" },
        { "an output folder that cannot be written",
          { "good.wav", "-o", unwritableFolder() + "/out.wav" },
          1,
          "out.wav: cannot write in " + unwritableFolder() },
        { "an output that is not a WAV file", { "good.wav", "-o", "out.mp3" }, 2, "OUTPUT out.mp3 must end in .wav" },
        { "no output", { "good.wav" }, 2, "no output: give -o OUTPUT.wav" },
        { "two inputs", { "good.wav", "mono.wav", "-o", "out.wav" }, 2, "one INPUT at most" },
        { "an impulse response from an input", { "good.wav", "--ir", "ir.wav" }, 2, "--ir renders an impulse to FILE" },
        { "an unknown option", { "--loud", "-o", "out.wav" }, 2, "unknown option --loud" },
        { "a sample format it does not write",
          { "--bits", "8", "-o", "out.wav" },
          2,
          "--bits wants 16, 24 or 32f, not '8'" },
        { "a block size of zero",
          { "--block", "0", "-o", "out.wav" },
          2,
          "--block wants a number from 1 to 65536, not '0'" },
        { "a missing state file", { "--state-in", "nostate.bin", "-o", "out.wav" }, 1, "nostate.bin: no such file" },
    };
    if (! runningAsRoot())
        cases.push_back (
            { "an input that cannot be read", { "secret.wav", "-o", "out.wav" }, 1, "secret.wav: cannot be read" });

    for (const auto& c : cases)
    {
        const auto before = snapshot (dir);
        const auto result = run (c.args);

        EXPECT_EQ (result.signal, 0) << c.rule;
        EXPECT_EQ (result.exitCode, c.exitCode) << c.rule << ": " << result.err;
        ASSERT_EQ (result.errLines().size(), 1) << c.rule << ": " << result.err;
        EXPECT_TRUE (result.err.startsWith ("zarva-render: ")) << c.rule;
        EXPECT_TRUE (result.err.contains (c.message)) << c.rule << ": " << result.err;
        EXPECT_TRUE (result.out.isEmpty()) << c.rule;
        EXPECT_TRUE (snapshot (dir) == before) << c.rule << ": a file was changed, added or removed";
    }
}

TEST_F (RenderCommand, ARenderReplacesOnlyItsNamedOutputsWhole)
{
    const auto before = snapshot (dir);
    const auto result = run ({ "good.wav", "-o", "out.wav", "--png", "picture.png", "--state-out", "state.bin" });
    ASSERT_EQ (result.exitCode, 0) << result.err;

    auto after = snapshot (dir);
    for (const char* output : { "out.wav", "picture.png", "state.bin" })
    {
        EXPECT_EQ (after.count (output), 1u) << output;
        after.erase (output);
    }
    auto unchanged = before;
    unchanged.erase ("out.wav");
    EXPECT_TRUE (after == unchanged) << "only the named outputs may change, and no temporary file may remain";

    const auto rendered = readAudio (file ("out.wav"));
    EXPECT_EQ (rendered.samples.getNumChannels(), 2);
    EXPECT_EQ (rendered.samples.getNumSamples(), static_cast<int> (0.2 * rate) + tailSamples);
    EXPECT_EQ (rendered.sampleRate, rate);
    EXPECT_EQ (rendered.bits, 24);

    const auto picture = juce::ImageFileFormat::loadFrom (file ("picture.png"));
    EXPECT_EQ (picture.getWidth(), 1200);
    EXPECT_GT (file ("state.bin").getSize(), 0);
}

TEST_F (RenderCommand, TheSummaryIsOneLineWithLengthLevelsAndRealTimeFactor)
{
    const auto result = run ({ "-o", "out.wav", "--demo-length", "0.5", "--bits", "32f" });
    ASSERT_EQ (result.exitCode, 0) << result.err;

    const std::regex summary (R"(out\.wav: 8\.50 s at 48000 Hz \(0\.50 s \+ 8\.00 s tail\), 32-bit float; )"
                              R"(peak -\d+\.\d dBFS, RMS -\d+\.\d dBFS; real-time factor \d+x\n)");
    EXPECT_TRUE (std::regex_match (result.out.toStdString(), summary)) << result.out;
    EXPECT_TRUE (result.err.isEmpty()) << result.err;
}

TEST_F (RenderCommand, InputsOfEachFormatAndLayoutRenderAlike)
{
    struct Case
    {
        const char* rule;
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        { "AIFF reads as the WAV it was written from", "good.wav", "good.aiff" },
        { "FLAC reads as the WAV it was written from", "good.wav", "good.flac" },
        { "a mono file plays on both sides", "mono.wav", "doubled.wav" },
    };

    for (const auto& c : cases)
    {
        ASSERT_EQ (run ({ c.first, "-o", "first.wav", "--bits", "32f" }).exitCode, 0) << c.rule;
        ASSERT_EQ (run ({ c.second, "-o", "second.wav", "--bits", "32f" }).exitCode, 0) << c.rule;
        EXPECT_TRUE (
            zarva::test::sameSamples (readAudio (file ("first.wav")).samples, readAudio (file ("second.wav")).samples))
            << c.rule;
    }
}

TEST_F (RenderCommand, AFileAtAnotherRateIsResampledWhenAskedTo)
{
    const auto result = run ({ "good44.wav", "-o", "out.wav", "--rate", "48000" });
    ASSERT_EQ (result.exitCode, 0) << result.err;

    const auto rendered = readAudio (file ("out.wav"));
    EXPECT_EQ (rendered.sampleRate, 48000.0);
    EXPECT_EQ (rendered.samples.getNumSamples(), 9600 + tailSamples); // 0.2 s at 48 kHz, then the tail
}

TEST_F (RenderCommand, TheStateSavedAfterARenderRestoresTheSameSettings)
{
    const juce::StringArray demo { "--demo-length", "0.05" };
    auto first = demo, second = demo, overridden = demo;
    first.addArray ({ "-o", "a.wav", "--set", "size=0.31", "--set", "quality=Sunny Tape", "--state-out", "a.bin" });
    second.addArray ({ "-o", "b.wav", "--state-in", "a.bin", "--state-out", "b.bin" });
    overridden.addArray ({ "-o", "c.wav", "--state-in", "a.bin", "--set", "size=0.5", "--state-out", "c.bin" });

    for (const auto& args : { first, second, overridden })
        ASSERT_EQ (run (args).exitCode, 0) << args.joinIntoString (" ");

    const auto bytes = [this] (const char* name)
    {
        juce::MemoryBlock block;
        file (name).loadFileAsData (block);
        return block;
    };
    EXPECT_EQ (bytes ("b.bin"), bytes ("a.bin")) << "a restored state saves as it was loaded";
    EXPECT_EQ (bytes ("b.wav"), bytes ("a.wav")) << "and renders alike";
    EXPECT_NE (bytes ("c.bin"), bytes ("a.bin")) << "--set applies on top of the loaded state";
}

TEST_F (RenderCommand, TheImpulseResponseReportsADecayPerOctaveBandThatFollowsTheDecayControl)
{
    const auto rt60AtOneKilohertz = [this] (const char* time)
    {
        const auto result = run ({ "--ir", "ir.wav", "--set", juce::String ("time=") + time });
        EXPECT_EQ (result.exitCode, 0) << result.err;
        EXPECT_EQ (readAudio (file ("ir.wav")).samples.getNumSamples(), 1 + tailSamples);

        const auto lines = juce::StringArray::fromLines (result.out.trimEnd());
        EXPECT_EQ (lines.size(), 8) << result.out; // the summary, then 125 Hz to 8 kHz
        const auto band = lines[4];
        EXPECT_TRUE (band.startsWith ("RT60   1 kHz: ")) << result.out;
        return band.fromFirstOccurrenceOf (": ", false, false).getDoubleValue();
    };

    const double shorter = rt60AtOneKilohertz ("0.3");
    const double longer = rt60AtOneKilohertz ("0.9");
    EXPECT_GT (shorter, 0.05);
    EXPECT_GT (longer, 1.5 * shorter);
}
