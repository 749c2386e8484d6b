// zarva-render run as a process in a scratch folder, as a user runs it: what it
// prints, how it exits, and which files it leaves behind.

#include "../common/SameSamples.h"
#include "RunTool.h"
#include "SoundFiles.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <sys/stat.h>

using zarva::test::ToolRun;

namespace
{
constexpr double rate = 48000.0;
const int tailSamples = 8 * 48000; // the plug-in's tail at 48 kHz

// Each channel gets its own frequency, channel c turning by 0.01 * (c + 1) radians per sample, so
// swapped or merged channels change the result. The amplitude of 0.5 stays clear of full scale.
juce::AudioBuffer<float> testSignal (int channels, int samples)
{
    juce::AudioBuffer<float> signal (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            signal.setSample (c, i, 0.5f * std::sin (0.01f * static_cast<float> ((c + 1) * (i + 1))));
    return signal;
}

using zarva::test::readSoundFile;

// Every file in the folder (hidden ones too, where temporary files would hide) and its content.
std::map<juce::String, juce::MemoryBlock> snapshot (const juce::File& dir)
{
    std::map<juce::String, juce::MemoryBlock> files;
    // Links are not followed, so a link to a folder cannot lead the search out of the scratch
    // folder. Indexing the map creates the entry before the read, so a file that can't be read,
    // such as secret.wav, is still listed by name with empty content.
    for (const auto& file : dir.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        file.loadFileAsData (files[file.getRelativePathFrom (dir)]);
    return files;
}

// A float WAV written by hand: 32 or 64 bits, and with the open sizes (0xFFFFFFFF)
// that a program streaming into a pipe writes, or with a format tag that is not audio we read.
juce::MemoryBlock floatWav (const juce::AudioBuffer<float>& audio, int bits, bool openSizes, int formatTag = 3)
{
    const int channels = audio.getNumChannels();
    // The product is in bits before the division, so an int holds up to 256 MiB of audio. The
    // longest tone written here, 20 s of stereo at 32 bits, makes about 61 million bits.
    const int dataBytes = channels * audio.getNumSamples() * bits / 8;
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // The RIFF size counts what follows its own eight bytes: "WAVE" 4, the fmt chunk 8 + 16 and
    // the data header 8, together 36, then the audio. Written as a 32-bit integer, -1 is
    // 0xFFFFFFFF, the open size.
    out.writeInt (openSizes ? -1 : 36 + dataBytes);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (static_cast<short> (formatTag));
    out.writeShort (static_cast<short> (channels));
    out.writeInt (static_cast<int> (rate));
    out.writeInt (static_cast<int> (rate) * channels * bits / 8);
    out.writeShort (static_cast<short> (channels * bits / 8));
    out.writeShort (static_cast<short> (bits));
    out.write ("data", 4);
    out.writeInt (openSizes ? -1 : dataBytes);
    // Frames run in the outer loop and channels in the inner one, because WAV data is interleaved.
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < channels; ++c)
            if (bits == 64)
                out.writeDouble (audio.getSample (c, i));
            else
                out.writeFloat (audio.getSample (c, i));
    return out.getMemoryBlock();
}

// The audio after a WAV header, found by its data chunk.
juce::MemoryBlock wavData (const juce::MemoryBlock& wav)
{
    const auto* bytes = static_cast<const char*> (wav.getData());
    // Starts behind "RIFF", the size and "WAVE", and tries each byte position instead of stepping
    // from chunk to chunk. The size the data chunk announces is ignored and the rest of the file
    // is taken, so open sizes give the audio too. The condition keeps the tag and size inside the
    // block.
    for (size_t i = 12; i + 8 <= wav.getSize(); ++i)
        if (std::memcmp (bytes + i, "data", 4) == 0)
            return juce::MemoryBlock (bytes + i + 8, wav.getSize() - i - 8);
    return {};
}

// Permission bits do not stop root, so the inputs and cases that depend on a refused read or write
// are chosen by this.
bool runningAsRoot()
{
    return geteuid() == 0;
}

// A scratch folder with input files of every kind, good and bad, and an
// existing output that a failed run must leave alone.
class RenderCommand : public testing::Test
{
protected:
    // The ASSERT lines matter here: after a fatal failure in SetUp, GoogleTest skips the test
    // body, so no test runs on half a set of inputs. TearDown still runs.
    void SetUp() override
    {
        dir.createDirectory();
        // 0.2 s are 9600 frames at 48 kHz. With the 8 s tail a render of them lasts 8.2 s, the
        // length several summaries below are checked for.
        const auto stereo = testSignal (2, static_cast<int> (0.2 * rate));
        const auto mono = testSignal (1, static_cast<int> (0.2 * rate));
        // The mono signal copied by hand into two channels, as the reference for what a mono input
        // should sound like.
        juce::AudioBuffer<float> doubled (2, mono.getNumSamples());
        doubled.copyFrom (0, 0, mono, 0, 0, mono.getNumSamples());
        doubled.copyFrom (1, 0, mono, 0, 0, mono.getNumSamples());

        using zarva::test::writeSoundFile;
        ASSERT_TRUE (writeSoundFile (file ("good.wav"), stereo, rate));
        ASSERT_TRUE (writeSoundFile (file ("good.aiff"), stereo, rate, SF_FORMAT_AIFF | SF_FORMAT_PCM_24));
        ASSERT_TRUE (writeSoundFile (file ("good.flac"), stereo, rate, SF_FORMAT_FLAC | SF_FORMAT_PCM_24));
        ASSERT_TRUE (writeSoundFile (file ("good44.wav"), testSignal (2, 8820), 44100.0));
        ASSERT_TRUE (writeSoundFile (file ("mono.wav"), mono, rate));
        ASSERT_TRUE (writeSoundFile (file ("doubled.wav"), doubled, rate));
        ASSERT_TRUE (writeSoundFile (file ("surround.wav"), testSignal (6, 4800), rate));

        // The first half of a file keeps the header, which still announces the full length, so
        // each format has to notice that its audio ends early.
        for (const char* name : { "good.wav", "good.aiff", "good.flac" })
        {
            juce::MemoryBlock whole;
            ASSERT_TRUE (file (name).loadFileAsData (whole));
            const auto cut = "truncated" + file (name).getFileExtension();
            ASSERT_TRUE (file (cut).replaceWithData (whole.getData(), whole.getSize() / 2));
        }

        const auto f32 = floatWav (stereo, 32, false);
        const auto f64 = floatWav (stereo, 64, false);
        const auto streamed = floatWav (stereo, 32, true);
        const auto adpcm = floatWav (stereo, 32, false, 2);
        file ("float32.wav").replaceWithData (f32.getData(), f32.getSize());
        file ("float64.wav").replaceWithData (f64.getData(), f64.getSize());
        file ("streamed.wav").replaceWithData (streamed.getData(), streamed.getSize());
        file ("adpcm.wav").replaceWithData (adpcm.getData(), adpcm.getSize());
        file ("garbage.state").replaceWithText ("not a state block");

        file ("notaudio.wav").replaceWithText ("this is not audio\n");
        file ("empty.wav").create();
        file ("folder.wav").createDirectory();
        // Plain text rather than audio, so a run that touched the file at all shows up in the
        // comparison of its bytes.
        file ("out.wav").replaceWithText ("an earlier render that must survive a failed one");
        // The call is made on the target, and its argument is the link to create: link.wav points
        // at good.wav.
        file ("good.wav").createSymbolicLink (file ("link.wav"), true);
        // A hard link is a second name of the same file with nothing to resolve, so comparing
        // paths, even with links followed, cannot tell that hardlink.wav and good.wav are one.
        ASSERT_EQ (
            link (file ("good.wav").getFullPathName().toRawUTF8(), file ("hardlink.wav").getFullPathName().toRawUTF8()),
            0);

        // As root neither refusal would happen, so the folder and the file are left out, and
        // unwritableFolder gives another place.
        if (! runningAsRoot())
        {
            file ("locked").createDirectory();
            file ("locked").setReadOnly (true);
            file ("secret.wav").replaceWithText ("unreadable");
            // Mode 0 takes the read permission from the owner too, which is the user the tool runs
            // as.
            chmod (file ("secret.wav").getFullPathName().toRawUTF8(), 0);
        }
    }

    void TearDown() override
    {
        // Entries of a read-only folder cannot be removed, so write permission comes back before
        // the deletion. As root the folder was never made, and the result of the call is not
        // looked at.
        file ("locked").setReadOnly (false);
        dir.deleteRecursively();
    }

    juce::File file (const juce::String& name) const { return dir.getChildFile (name); }

    // The scratch folder is the working folder of the process, so the plain file names in the
    // arguments and in the messages are relative to it.
    ToolRun run (const juce::StringArray& args) const { return zarva::test::runTool (ZARVA_RENDER_EXE, args, dir); }

    // A folder nobody may write in: a read-only folder, or for root (who may
    // write anywhere) the process file system.
    juce::String unwritableFolder() const { return runningAsRoot() ? "/proc" : "locked"; }

    // Supplies a unique path that becomes a folder in SetUp. It must be declared before dir,
    // because members are initialised in the order of their declaration and dir takes its path
    // from it.
    juce::TemporaryFile scratch { "zarva-render-test" };
    juce::File dir = scratch.getFile();
};
} // namespace

// The rows share one division of exit codes: 2 for a request that is wrong as written, such as an
// unknown option or an output that is its own input, and 1 for what is found on carrying it out,
// such as a missing file or a bundle that does not load.
TEST_F (RenderCommand, EachBadRequestEndsInOneLineAndAnExitCodeAndTouchesNoFile)
{
    struct Case
    {
        const char* rule;
        juce::StringArray args;
        int exitCode;
        juce::String message;
    };
    // A message may be just the telling part of the line, since it is searched for and not
    // compared whole. The row with size=0x1 stands beside lowcut=0x20 because its leading zero,
    // read alone, would be a valid size and the mistake would pass unnoticed.
    std::vector<Case> cases {
        { "a missing input", { "missing.wav", "-o", "out.wav" }, 1, "missing.wav: no such file" },
        { "a folder for an input", { "folder.wav", "-o", "out.wav" }, 1, "folder.wav: is a folder, not an audio file" },
        { "a file that is not audio",
          { "notaudio.wav", "-o", "out.wav" },
          1,
          "notaudio.wav: not an audio file in a format that can be read" },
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
          "size=big: 'big' is not a decimal number" },
        { "a hexadecimal value, which would read as its leading zero",
          { "good.wav", "-o", "out.wav", "--set", "lowcut=0x20" },
          2,
          "lowcut=0x20: '0x20' is not a decimal number: give digits with an optional point and exponent, then "
          "optionally Hz (such as 0.5, 120, 2.5e3 or 120 Hz)" },
        { "a hexadecimal value inside the range",
          { "good.wav", "-o", "out.wav", "--set", "size=0x1" },
          2,
          "size=0x1: '0x1' is not a decimal number" },
        { "a number with a unit the parameter does not take",
          { "good.wav", "-o", "out.wav", "--set", "predelay=20 Hz" },
          2,
          "predelay=20 Hz: '20 Hz' is not a decimal number" },
        { "a rate that is not a whole number of hertz",
          { "good.wav", "-o", "out.wav", "--rate", "44100.5" },
          2,
          "--rate wants a whole number of hertz from 8000 to 768000, not '44100.5'" },
        { "a hexadecimal length",
          { "-o", "out.wav", "--demo-length", "0x10" },
          2,
          "--demo-length wants a decimal number" },
        { "a switch set by a word it does not know",
          { "good.wav", "-o", "out.wav", "--set", "freeze=maybe" },
          2,
          "freeze=maybe: 'maybe' is not one of: Off, On, off, no, false, on, yes, true (any case), or an index from 0 "
          "to 1" },
        { "a state file the plug-in would ignore",
          { "good.wav", "-o", "out.wav", "--state-in", "garbage.state" },
          1,
          "garbage.state: is not a state block the plug-in can read" },
        { "a WAV file in an encoding that cannot be decoded (ADPCM of 32 bits, which does not exist)",
          { "adpcm.wav", "-o", "out.wav" },
          1,
          "adpcm.wav: is damaged or in an encoding that cannot be read (" },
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
        { "an output that exists, with --no-clobber",
          { "good.wav", "-o", "out.wav", "--no-clobber" },
          1,
          "out.wav: already exists, and --no-clobber keeps it" },
        { "a state file that exists, with --no-clobber",
          { "good.wav", "-o", "new.wav", "--state-out", "garbage.state", "--no-clobber" },
          1,
          "garbage.state: already exists, and --no-clobber keeps it" },
        { "an output type it does not write",
          { "good.wav", "-o", "out.mp4" },
          2,
          "OUTPUT out.mp4: the extension names no type it writes; give .wav, .aiff, .flac, .ogg, .opus or .mp3" },
        { "float samples in FLAC", { "good.wav", "-o", "out.flac", "--bits", "32f" }, 2, "FLAC holds 16 or 24 bits" },
        { "a bit depth for a lossy type",
          { "good.wav", "-o", "out.ogg", "--bits", "16" },
          2,
          "--bits does not apply to .ogg, which is lossy: give --quality 0 to 10" },
        { "a quality for a lossless type",
          { "good.wav", "-o", "out.aiff", "--quality", "5" },
          2,
          "--quality applies to .ogg, .opus and .mp3; a .aiff file takes --bits" },
        { "a quality out of its range",
          { "good.wav", "-o", "out.mp3", "--quality", "11" },
          2,
          "--quality wants a decimal number from 0 to 10, not '11'" },
        { "a rate Opus does not take",
          { "good.wav", "-o", "out.opus", "--rate", "44100" },
          2,
          "Opus takes 8000, 12000, 16000, 24000 or 48000 Hz, not --rate 44100" },
        { "a rate MP3 does not take",
          { "good.wav", "-o", "out.mp3", "--rate", "96000" },
          2,
          "MP3 takes 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100 or 48000 Hz, not --rate 96000" },
        { "no output", { "good.wav" }, 2, "no output: give -o OUTPUT.wav" },
        { "several inputs without a name pattern",
          { "good.wav", "mono.wav", "-o", "out.wav" },
          2,
          "several inputs need {name} in -o" },
        { "two inputs of a batch that map to one output",
          { "good.wav", "good.flac", "-o", "{name}-out.wav" },
          2,
          "good.wav and good.flac would both write good-out.wav" },
        { "a batch output that is one of its inputs",
          { "good.wav", "mono.wav", "-o", "{name}.wav" },
          2,
          "good.wav, the output of good.wav, is the INPUT good.wav" },
        { "a batch with an unknown parameter, refused before any worker starts",
          { "good.wav", "mono.wav", "-o", "b-{name}.wav", "--set", "sise=1" },
          2,
          "unknown parameter 'sise'" },
        { "JSON and audio both on standard output",
          { "good.wav", "-o", "-", "--json" },
          2,
          "--json prints on standard output, which -o - fills with audio" },
        { "a batch from standard input", { "good.wav", "-", "-o", "b-{name}.wav" }, 2, "cannot use standard input" },
        { "an impulse response from an input", { "good.wav", "--ir", "ir.wav" }, 2, "--ir renders an impulse to FILE" },
        { "an unknown option", { "--loud", "-o", "out.wav" }, 2, "unknown option --loud" },
        { "a sample format it does not write",
          { "--bits", "8", "-o", "out.wav" },
          2,
          "--bits wants 16, 24 or 32f, not '8'" },
        { "a block size of zero",
          { "--block", "0", "-o", "out.wav" },
          2,
          "--block wants a whole number of samples from 1 to 65536, not '0'" },
        { "a missing state file", { "--state-in", "nostate.bin", "-o", "out.wav" }, 1, "nostate.bin: no such file" },
    };
    if (! runningAsRoot())
        cases.push_back (
            { "an input that cannot be read", { "secret.wav", "-o", "out.wav" }, 1, "secret.wav: cannot be read" });

    for (const auto& c : cases)
    {
        // Taken anew for each row, so a change is blamed on the request that made it.
        const auto before = snapshot (dir);
        const auto result = run (c.args);

        // Zero means that the process ended by itself. A crash would show as a signal here, apart
        // from a wrong exit code.
        EXPECT_EQ (result.signal, 0) << c.rule;
        EXPECT_EQ (result.exitCode, c.exitCode) << c.rule << ": " << result.err;
        // Fatal on purpose in its effect: the first row with more or less than one line ends the
        // test, and the rows after it do not run.
        ASSERT_EQ (result.errLines().size(), 1) << c.rule << ": " << result.err;
        EXPECT_TRUE (result.err.startsWith ("zarva-render: ")) << c.rule;
        EXPECT_TRUE (result.err.contains (c.message)) << c.rule << ": " << result.err;
        EXPECT_TRUE (result.out.isEmpty()) << c.rule;
        // Compares names and contents, so a leftover temporary file counts as much as a changed
        // output. Inside EXPECT_TRUE a failure prints the rule and not the bytes of the files.
        EXPECT_TRUE (snapshot (dir) == before) << c.rule << ": a file was changed, added or removed";
    }
}

TEST_F (RenderCommand, ARenderReplacesOnlyItsNamedOutputsWhole)
{
    const auto before = snapshot (dir);
    // One run with three outputs: out.wav replaces an existing file, while the picture and the
    // state are new.
    const auto result = run ({ "good.wav", "-o", "out.wav", "--png", "picture.png", "--state-out", "state.bin" });
    ASSERT_EQ (result.exitCode, 0) << result.err;

    auto after = snapshot (dir);
    // Each output has to be there, and is then taken out of the map, so what remains must equal
    // the folder as it was.
    for (const char* output : { "out.wav", "picture.png", "state.bin" })
    {
        EXPECT_EQ (after.count (output), 1u) << output;
        after.erase (output);
    }
    auto unchanged = before;
    // Only out.wav has to be removed from the earlier picture of the folder, since the other two
    // outputs did not exist then.
    unchanged.erase ("out.wav");
    EXPECT_TRUE (after == unchanged) << "only the named outputs may change, and no temporary file may remain";

    const auto rendered = readSoundFile (file ("out.wav"));
    EXPECT_EQ (rendered.samples.getNumChannels(), 2);
    // 9600 frames of input and 384000 of tail. The 24 bits checked below are what the tool writes
    // when --bits is not given.
    EXPECT_EQ (rendered.samples.getNumSamples(), static_cast<int> (0.2 * rate) + tailSamples);
    EXPECT_EQ (rendered.sampleRate, rate);
    EXPECT_EQ (rendered.bits, 24);

    const auto picture = juce::ImageFileFormat::loadFrom (file ("picture.png"));
    EXPECT_EQ (picture.getWidth(), 1200);
    EXPECT_GT (file ("state.bin").getSize(), 0);
}

TEST_F (RenderCommand, TheSummaryIsOneLineWithLengthLevelsLoudnessRealTimeFactorAndWallTime)
{
    // Without an INPUT the tool renders its own demo signal, here half a second of it. With the 8
    // s tail that makes the 8.50 s in the pattern.
    const auto result = run ({ "-o", "out.wav", "--demo-length", "0.5", "--bits", "32f" });
    ASSERT_EQ (result.exitCode, 0) << result.err;

    // The levels and the loudness are expected with a minus sign, so a render that reached 0 dBFS
    // would not match. The pattern ends in a newline and regex_match wants the whole text, so a
    // second line would fail as well.
    const std::regex summary (R"(out\.wav: 8\.50 s at 48000 Hz \(0\.50 s \+ 8\.00 s tail\), 32-bit float; )"
                              R"(peak -\d+\.\d dBFS, RMS -\d+\.\d dBFS; loudness -\d+\.\d LUFS, range \d+\.\d LU, )"
                              R"(true peak -\d+\.\d dBTP; real-time factor \d+x, wall time \d+\.\d\d s\n)");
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
        { "a 64-bit float WAV reads as the 32-bit one", "float32.wav", "float64.wav" },
        { "a streamed WAV with open sizes reads to its end", "float32.wav", "streamed.wav" },
    };

    for (const auto& c : cases)
    {
        // Float output keeps rounding to a bit depth out of the comparison, so a difference
        // between the two files has to come from how the inputs were read.
        ASSERT_EQ (run ({ c.first, "-o", "first.wav", "--bits", "32f" }).exitCode, 0) << c.rule;
        ASSERT_EQ (run ({ c.second, "-o", "second.wav", "--bits", "32f" }).exitCode, 0) << c.rule;
        EXPECT_TRUE (zarva::test::sameSamples (readSoundFile (file ("first.wav")).samples,
                                               readSoundFile (file ("second.wav")).samples))
            << c.rule;
    }
}

TEST_F (RenderCommand, AFileAtAnotherRateIsResampledWhenAskedToOrWhenTheOutputTypeDoesNotTakeItsRate)
{
    struct Case
    {
        const char* rule;
        juce::StringArray args;
        double rate;
        juce::String note;
        int frames = 0; // a lossy file's length is the decoder's: not checked
    };
    const Case cases[] = {
        { "--rate asks for it: 0.2 s at 48 kHz, then the tail",
          { "good44.wav", "-o", "out.wav", "--rate", "48000" },
          48000.0,
          {},
          9600 + tailSamples },
        { "Opus takes no 44.1 kHz: the nearest rate it takes, with a note",
          { "good44.wav", "-o", "out.opus" },
          48000.0,
          "zarva-render: note: Opus does not take 44100 Hz; the input is resampled to 48000 Hz" },
        { "MP3 takes 44.1 kHz: no resampling", { "good44.wav", "-o", "out.mp3" }, 44100.0, {} },
    };
    for (const auto& c : cases)
    {
        const auto result = run (c.args);
        ASSERT_EQ (result.exitCode, 0) << c.rule << ": " << result.err;
        // The whole of standard error is compared: either empty, or the note with the hint about
        // --rate. The rows leave the hint out, and it is added here once.
        EXPECT_EQ (result.err.trimEnd(), c.note.isEmpty() ? juce::String() : c.note + " (--rate chooses another)")
            << c.rule;
        // Finds the output by its place, so the arguments of a new row must also start with the
        // input, -o and the output.
        const auto rendered = readSoundFile (file (c.args[2]));
        EXPECT_EQ (rendered.sampleRate, c.rate) << c.rule;
        if (c.frames > 0)
        {
            EXPECT_EQ (rendered.samples.getNumSamples(), c.frames) << c.rule;
        }
    }
}

TEST_F (RenderCommand, TheStateSavedAfterARenderRestoresTheSameSettings)
{
    const juce::StringArray demo { "--demo-length", "0.05" };
    auto first = demo, second = demo, overridden = demo;
    // The three runs depend on each other: this one writes a.bin, which the other two load, so it
    // has to come first in the loop below.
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
    // The third run loads the same state and then sets size to 0.5 instead of 0.31. Had the loaded
    // state been applied last, both files would be equal.
    EXPECT_NE (bytes ("c.bin"), bytes ("a.bin")) << "--set applies on top of the loaded state";
}

TEST_F (RenderCommand, TheImpulseResponseReportsADecayPerOctaveBandThatFollowsTheDecayControl)
{
    // Renders the impulse response for one setting of time and gives back the decay printed for
    // the 1 kHz band, in seconds.
    const auto rt60AtOneKilohertz = [this] (const char* time)
    {
        const auto result = run ({ "--ir", "ir.wav", "--set", juce::String ("time=") + time });
        EXPECT_EQ (result.exitCode, 0) << result.err;
        // The impulse is a single frame, so the file holds that frame and the 384000 of the tail.
        EXPECT_EQ (readSoundFile (file ("ir.wav")).samples.getNumSamples(), 1 + tailSamples);

        const auto lines = juce::StringArray::fromLines (result.out.trimEnd());
        EXPECT_EQ (lines.size(), 8) << result.out; // the summary, then 125 Hz to 8 kHz
        const auto band = lines[4];
        EXPECT_TRUE (band.startsWith ("RT60   1 kHz: ")) << result.out;
        // getDoubleValue reads the number after the colon and ignores text behind it, such as a
        // unit. A band without a number would give 0, which the lower bound of 0.05 below rejects.
        return band.fromFirstOccurrenceOf (": ", false, false).getDoubleValue();
    };

    const double shorter = rt60AtOneKilohertz ("0.3");
    const double longer = rt60AtOneKilohertz ("0.9");
    EXPECT_GT (shorter, 0.05);
    // The setting is three times as large, but the decay has to grow just by half: this fixes the
    // direction of the control, not its exact curve.
    EXPECT_GT (longer, 1.5 * shorter);
}

TEST_F (RenderCommand, StandardInputAndOutputCarryTheSameAudioAsFiles)
{
    // Leaves the header out of the comparison, so that just the audio has to agree.
    const auto renderedData = [this] (const char* name)
    {
        juce::MemoryBlock wav;
        file (name).loadFileAsData (wav);
        return wavData (wav);
    };

    // Standard input has no name and so no extension: the tool has to tell WAV, FLAC and AIFF
    // apart by their content. The last file also has open sizes, so its end is where the stream
    // ends.
    for (const char* input : { "good.wav", "good.flac", "good.aiff", "streamed.wav" })
    {
        ASSERT_EQ (run ({ input, "-o", "file.wav", "--bits", "32f" }).exitCode, 0) << input;
        // The file goes in as the fourth argument and becomes the standard input of the process,
        // which the tool is told to read by the name "-".
        const auto result =
            zarva::test::runTool (ZARVA_RENDER_EXE, { "-", "-o", "piped.wav", "--bits", "32f" }, dir, file (input));
        ASSERT_EQ (result.exitCode, 0) << input << ": " << result.err;
        EXPECT_TRUE (result.out.startsWith ("piped.wav: 8.20 s at 48000 Hz")) << result.out;
        EXPECT_TRUE (renderedData ("piped.wav") == renderedData ("file.wav")) << input << " read from standard input";
    }

    ASSERT_EQ (run ({ "good.wav", "-o", "file.wav", "--bits", "32f" }).exitCode, 0);
    const auto fromFile = renderedData ("file.wav");
    // Started through StartedTool because standard output now carries binary audio, which a
    // juce::String cannot hold. It is loaded as bytes from the file that collects it.
    zarva::test::StartedTool tool (ZARVA_RENDER_EXE, { "good.wav", "-o", "-", "--bits", "32f" }, dir);
    juce::MemoryBlock streamed;
    const auto result = tool.finish();
    ASSERT_EQ (result.exitCode, 0) << result.err;
    ASSERT_TRUE (tool.outputFile().loadFileAsData (streamed));
    // 44 bytes are the smallest header of such a file: 12 for RIFF and WAVE, 24 for the fmt chunk
    // and 8 for the data header. The check also makes the read at byte 4 below valid.
    ASSERT_GT (streamed.getSize(), 44u);
    // The tool's standard output is a regular file here, so it gets the real sizes
    // (a pipe keeps them open: ForeignDecoders covers both).
    const auto* header = static_cast<const unsigned char*> (streamed.getData());
    // The size field counts what follows it, so it is the length of the file less the eight bytes
    // of the tag and the field itself.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (header + 4), streamed.getSize() - 8) << "the RIFF size is filled in";
    EXPECT_TRUE (wavData (streamed) == fromFile) << "standard output carries the file's samples";
    EXPECT_TRUE (result.err.startsWith ("standard output: 8.20 s")) << "the summary moves to standard error";
}

// What a shell hands over that is not a regular file: each is copied first, and
// renders as the file it carries.
TEST_F (RenderCommand, ProcessSubstitutionAndNamedPipesCarryTheSameAudioAsFiles)
{
    ASSERT_EQ (run ({ "good.flac", "-o", "file.wav", "--bits", "32f" }).exitCode, 0);
    juce::MemoryBlock fromFile;
    ASSERT_TRUE (file ("file.wav").loadFileAsData (fromFile));

    struct Case
    {
        const char* rule;
        juce::String command;
    };
    // The quotes keep a path with spaces together when the shell splits the command.
    const juce::String tool = juce::String ("'") + ZARVA_RENDER_EXE + "' ";
    // Both rows need a shell, and the first needs bash, since <( ) is not part of plain sh. In the
    // second the writer goes to the background, because opening a pipe for writing blocks until
    // somebody reads. In the foreground it would never let the tool start.
    const Case cases[] = {
        { "process substitution, read through /dev/fd/N", tool + "<(cat good.flac) -o piped.wav --bits 32f" },
        { "a named pipe that its writer opened first",
          "mkfifo pipe.flac && { cat good.flac > pipe.flac & } && " + tool + "pipe.flac -o piped.wav --bits 32f" },
    };
    for (const auto& c : cases)
    {
        // mkfifo fails on a name that exists, and a piped.wav left by the row before would let a
        // run that wrote nothing pass.
        file ("pipe.flac").deleteFile();
        file ("piped.wav").deleteFile();
        const auto result = zarva::test::runTool ("/bin/bash", { "-c", c.command }, dir);
        ASSERT_EQ (result.exitCode, 0) << c.rule << ": " << result.err;
        EXPECT_TRUE (result.out.startsWith ("piped.wav: 8.20 s at 48000 Hz")) << c.rule << ": " << result.out;
        juce::MemoryBlock piped;
        ASSERT_TRUE (file ("piped.wav").loadFileAsData (piped));
        // Here the whole files are compared, headers included, because both were written to a
        // regular file with the same format.
        EXPECT_TRUE (piped == fromFile) << c.rule;
    }
}

TEST_F (RenderCommand, ANamedPipeWithoutAWriterIsWaitedForWithOneLine)
{
    ASSERT_EQ (run ({ "good.wav", "-o", "file.wav", "--bits", "32f" }).exitCode, 0);
    ASSERT_EQ (mkfifo (file ("later.wav").getFullPathName().toRawUTF8(), 0600), 0);
    zarva::test::StartedTool tool (ZARVA_RENDER_EXE, { "later.wav", "-o", "piped.wav", "--bits", "32f" }, dir);

    const juce::String waiting = "zarva-render: later.wav: waiting for a program to write into this pipe";
    // Looks every 10 ms for at most about 6 s. If the line never comes the loop just ends, and the
    // comparison after the pause reports it.
    for (int i = 0; i < 600 && ! tool.errorFile().loadFileAsString().contains (waiting); ++i)
        juce::Thread::sleep (10);
    juce::Thread::sleep (1500); // long enough for a second line, were it repeated
    EXPECT_EQ (tool.errorFile().loadFileAsString(), waiting + "\n") << "said once, while no writer has come";

    juce::MemoryBlock audio;
    ASSERT_TRUE (file ("good.wav").loadFileAsData (audio));
    // Opening the pipe for writing returns once the tool has it open for reading, so from here on
    // the two are connected.
    const int writer = open (file ("later.wav").getFullPathName().toRawUTF8(), O_WRONLY);
    ASSERT_GE (writer, 0);
    // The descriptor is a blocking one, so the call returns the full count even when the audio is
    // larger than the pipe's buffer, as the tool empties it meanwhile.
    EXPECT_EQ (write (writer, audio.getData(), audio.getSize()), static_cast<ssize_t> (audio.getSize()));
    // Closing the last writer is what gives the tool its end of file. It has to come before
    // finish, or both sides would wait for each other.
    close (writer);

    const auto result = tool.finish();
    ASSERT_EQ (result.exitCode, 0) << result.err;
    // The same single line as before: the arrival of the writer adds no message of its own.
    EXPECT_EQ (result.errLines(), juce::StringArray (waiting));
    juce::MemoryBlock fromFile, piped;
    ASSERT_TRUE (file ("file.wav").loadFileAsData (fromFile));
    ASSERT_TRUE (file ("piped.wav").loadFileAsData (piped));
    EXPECT_TRUE (piped == fromFile);
}

// A render from a keyboard would wait for audio that never comes.
TEST_F (RenderCommand, ATerminalIsRefusedAsInput)
{
    // Makes a pseudo-terminal, so the test needs no real one. This is the controlling side, and
    // ptsname below gives the path of the side that looks like a keyboard. O_NOCTTY keeps it from
    // becoming the terminal of the test process, and grantpt and unlockpt must come before the
    // other side is opened.
    const int terminal = posix_openpt (O_RDWR | O_NOCTTY);
    ASSERT_GE (terminal, 0);
    ASSERT_EQ (grantpt (terminal), 0);
    ASSERT_EQ (unlockpt (terminal), 0);
    const juce::String terminalPath (ptsname (terminal));

    struct Case
    {
        const char* rule;
        juce::StringArray args;
        // What the process gets as standard input. The row that names the terminal as an argument
        // leaves it empty.
        juce::File input;
        juce::String message;
    };
    const Case cases[] = {
        { "a terminal named as INPUT",
          { terminalPath, "-o", "out.wav" },
          {},
          "zarva-render: " + terminalPath + ": is a terminal, not an audio file" },
        { "standard input from a terminal",
          { "-", "-o", "out.wav" },
          juce::File (terminalPath),
          "zarva-render: standard input is a terminal: redirect or pipe audio into it (such as - < take.wav), or "
          "name the file" },
    };
    for (const auto& c : cases)
    {
        const auto before = snapshot (dir);
        const auto result = zarva::test::runTool (ZARVA_RENDER_EXE, c.args, dir, c.input);
        EXPECT_EQ (result.exitCode, 1) << c.rule << ": " << result.err;
        EXPECT_EQ (result.errLines(), juce::StringArray (c.message)) << c.rule;
        EXPECT_TRUE (snapshot (dir) == before) << c.rule;
    }
    // Closed after the last row, since the path of the terminal is valid only while this side is
    // open.
    close (terminal);
}

// The copy goes to a small file system of its own (a tmpfs in a mount namespace
// of the test's own), so that no real disk fills.
TEST_F (RenderCommand, AnEndlessInputStopsItsCopyBeforeTheDiskFillsAndTheCopyIsRemoved)
{
    // Tries the mount once in namespaces of its own. It disappears with the process, and where the
    // system does not allow it the test is skipped instead of failing.
    if (zarva::test::runTool ("/bin/sh", { "-c", "unshare -Urm mount -t tmpfs none /mnt" }, dir).exitCode != 0)
        GTEST_SKIP() << "a tmpfs of the test's own needs unshare with user and mount namespaces";
    // The mount point for the small file system, also named in TMPDIR so that the copy lands
    // there. A snapshot lists files alone, so this empty folder does not count as a change.
    file ("scratch").createDirectory();

    struct Case
    {
        const char* rule;
        juce::String command;
        juce::String name;
    };
    const juce::String tool = juce::String ("'") + ZARVA_RENDER_EXE + "' ";
    const Case cases[] = {
        { "/dev/zero as INPUT", tool + "/dev/zero -o out.wav", "/dev/zero" },
        { "- fed from /dev/zero", tool + "- -o out.wav < /dev/zero", "standard input" },
    };
    for (const auto& c : cases)
    {
        const auto before = snapshot (dir);
        // 160 MiB: the copy keeps its 64 MiB free and stops after about 95 MiB.
        const auto result =
            zarva::test::runTool ("/usr/bin/unshare",
                                  { "-Urm", "/bin/sh", "-c",
                                    "mount -t tmpfs -o size=160m none scratch && TMPDIR=\"$PWD/scratch\" " + c.command +
                                        "; status=$?; echo \"left: $(ls -A scratch | wc -l)\"; exit $status" },
                                  dir);
        // The shell stores the tool's status before it counts the leftovers and exits with it, so
        // this is the tool's code and not that of echo.
        EXPECT_EQ (result.exitCode, 1) << c.rule << ": " << result.err;
        // The count is made inside the namespace, because the mounted folder is not visible from
        // outside it. Equality with the whole output also shows that the tool itself printed
        // nothing there.
        EXPECT_EQ (result.out, "left: 0\n") << c.rule << ": the copy is removed";
        ASSERT_EQ (result.errLines().size(), 1) << c.rule << ": " << result.err;
        const std::regex message (R"(zarva-render: (.+): stopped copying it after (\d+(\.\d+)?) MB, before the disk )"
                                  R"(holding .*/scratch falls below 64\.0 MB free; an input that never ends \(such as )"
                                  R"(/dev/zero\) cannot be rendered)");
        std::smatch m;
        // Kept in a variable because the match results point into this string. They would dangle
        // if it were a temporary.
        const auto line = result.errLines()[0].toStdString();
        ASSERT_TRUE (std::regex_match (line, m, message)) << c.rule << ": " << line;
        EXPECT_EQ (juce::String (m[1].str()), c.name) << c.rule;
        // The file system holds 160 MiB and 64 must stay free, so the copy can reach at most 96.
        // Stopping below 80 would mean that it gave up long before the margin.
        EXPECT_GT (std::stod (m[2]), 80.0) << c.rule << ": copied until near the margin";
        EXPECT_LE (std::stod (m[2]), 96.0) << c.rule << ": and no further";
        EXPECT_TRUE (snapshot (dir) == before) << c.rule << ": the old output is kept, and nothing is left";
    }
}

TEST_F (RenderCommand, ASignalRemovesTheTemporaryFilesKeepsTheOldOutputAndEndsTheProcessByThatSignal)
{
    // A render long enough to be caught in the middle, and input from a pipe that
    // stays open, so the tool is caught while it reads.
    const auto tmp = dir.getSiblingFile (dir.getFileName() + "-tmp");
    // Beside the scratch folder and not in it, as is the pipe below, so that neither appears in
    // the snapshots of dir.
    tmp.createDirectory();
    const juce::File fifo = tmp.getSiblingFile (dir.getFileName() + ".fifo");
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const char* oldTmpdir = getenv ("TMPDIR");
    // Copied into a string at once, since the pointer from getenv may not survive the setenv that
    // follows.
    const juce::String savedTmpdir = oldTmpdir != nullptr ? oldTmpdir : "";
    // The tool inherits this environment, so its copy of standard input goes to a folder where the
    // test can count it.
    setenv ("TMPDIR", tmp.getFullPathName().toRawUTF8(), 1);

    // Polls every 10 ms for at most about 6 s. The condition is asked once more at the end, so the
    // caller learns whether it came true or the time ran out.
    const auto waitFor = [] (const std::function<bool()>& ready)
    {
        for (int i = 0; i < 600 && ! ready(); ++i)
            juce::Thread::sleep (10);
        return ready();
    };
    const auto inputCopies = [&tmp]
    { return tmp.getNumberOfChildFiles (juce::File::findFiles, "*zarva-render-input*"); };
    // A name with a leading dot in the output folder is the temporary file of a render in
    // progress, so its appearance shows that the output has been reserved.
    const auto hiddenFileIn = [] (const juce::File& folder)
    { return folder.findChildFiles (juce::File::findFiles, false, ".*").size() > 0; };

    struct Case
    {
        const char* rule;
        int signal;
        bool whileReading;
    };
    const Case cases[] = {
        { "Ctrl-C while rendering", SIGINT, false },
        { "SIGTERM while rendering", SIGTERM, false },
        { "SIGHUP while rendering", SIGHUP, false },
        { "SIGTERM while reading standard input", SIGTERM, true },
    };
    for (const auto& c : cases)
    {
        const auto before = snapshot (dir);
        std::unique_ptr<zarva::test::StartedTool> tool;
        // -1 means that there is no pipe to close in this row.
        int writer = -1;
        if (c.whileReading)
        {
            tool = std::make_unique<zarva::test::StartedTool> (ZARVA_RENDER_EXE,
                                                               juce::StringArray { "-", "-o", "out.wav" }, dir, fifo);
            // Blocks until the other end is open, so the tool has to be started first.
            writer = open (fifo.getFullPathName().toRawUTF8(), O_WRONLY);
            ASSERT_GE (writer, 0);
            // Four bytes are enough to start the copy. As the pipe stays open the tool goes on
            // waiting for more, which holds it in the middle of reading.
            ASSERT_EQ (write (writer, "RIFF", 4), 4);
            EXPECT_TRUE (waitFor ([&] { return inputCopies() > 0; })) << c.rule;
        }
        else
        {
            // An hour of demo audio keeps the render busy far longer than the test needs to find
            // it and send the signal.
            tool = std::make_unique<zarva::test::StartedTool> (
                ZARVA_RENDER_EXE, juce::StringArray { "-o", "out.wav", "--demo-length", "3600", "--bits", "16" }, dir);
            EXPECT_TRUE (waitFor ([&] { return hiddenFileIn (dir); })) << c.rule;
            // The temporary file exists from the start, so a short pause lets the render get under
            // way before the signal arrives.
            juce::Thread::sleep (200);
        }

        kill (tool->pid(), c.signal);
        const auto result = tool->finish();
        // Closed only after the tool has ended. Closing it earlier would be an ordinary end of
        // input, and the tool might fail on its own before the signal acts.
        if (writer >= 0)
            close (writer);

        // The process must have died by the signal itself and not left with an exit code after
        // cleaning up, because that is how a calling shell tells an interrupted command from a
        // failed one.
        EXPECT_EQ (result.signal, c.signal) << c.rule << ": " << result.err;
        EXPECT_TRUE (snapshot (dir) == before) << c.rule << ": a temporary file was left, or the old output changed";
        EXPECT_EQ (inputCopies(), 0) << c.rule << ": the copy of the input was left";
    }

    // An empty string stands for a variable that was not set, so it is removed and not set to
    // nothing.
    if (savedTmpdir.isEmpty())
        unsetenv ("TMPDIR");
    else
        setenv ("TMPDIR", savedTmpdir.toRawUTF8(), 1);
    fifo.deleteFile();
    tmp.deleteRecursively();
}

TEST_F (RenderCommand, PeakMemoryDoesNotGrowWithTheLength)
{
    // Four times the length, the same memory (within 10 %): the audio is streamed,
    // through our WAV writer and through libsndfile's readers and encoders alike.
    struct Case
    {
        const char* rule;
        juce::StringArray args;
    };
    // The order matters: the third case reads the FLAC that the second has just written. As the
    // loop below goes through the cases once per length, that input has the right length each
    // time.
    const Case cases[] = {
        { "the demo into a dithered WAV, with a picture", { "-o", "long.wav", "--bits", "16", "--png", "long.png" } },
        { "the demo into FLAC", { "-o", "long.flac" } },
        { "that FLAC read back into Ogg Vorbis", { "long.flac", "-o", "long.ogg" } },
    };
    std::map<juce::String, double> peakKb;
    for (const char* seconds : { "60", "240" })
        for (const auto& c : cases)
        {
            auto args = c.args;
            args.addArray ({ "--demo-length", seconds });
            const auto result = run (args);
            EXPECT_EQ (result.exitCode, 0) << c.rule << ": " << result.err;
            // Rule and length together form the key, so the two lengths of a case can be paired up
            // afterwards.
            peakKb[juce::String (c.rule) + seconds] = static_cast<double> (result.peakMemoryKb);
        }
    for (const auto& c : cases)
    {
        const double shorter = peakKb[juce::String (c.rule) + "60"];
        const double longer = peakKb[juce::String (c.rule) + "240"];
        // A zero would mean that no memory figure was taken, and the comparison after it would say
        // nothing.
        EXPECT_GT (shorter, 0.0) << c.rule;
        EXPECT_LT (longer, 1.1 * shorter) << c.rule << ": " << shorter << " kB for 60 s, " << longer << " kB for 240 s";
    }
}

TEST_F (RenderCommand, BypassByNamePassesTheInputThroughUntouched)
{
    // Float in and float out, so no rounding stands between the two files and the samples can be
    // compared exactly.
    const auto result = run ({ "float32.wav", "-o", "out.wav", "--bits", "32f", "--set", "bypass=on" });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    const auto input = readSoundFile (file ("float32.wav")).samples;
    const auto output = readSoundFile (file ("out.wav")).samples;
    // Bypass does not shorten the render: the plug-in's tail is still added, and has to be pure
    // silence.
    ASSERT_EQ (output.getNumSamples(), input.getNumSamples() + tailSamples);
    juce::AudioBuffer<float> head (2, input.getNumSamples());
    for (int c = 0; c < 2; ++c)
        head.copyFrom (c, 0, output, c, 0, input.getNumSamples());
    EXPECT_TRUE (zarva::test::sameSamples (head, input));
    EXPECT_EQ (output.getMagnitude (input.getNumSamples(), tailSamples), 0.0f) << "and the tail is silent";
}

TEST_F (RenderCommand, AReplacedOutputKeepsItsModeAndALinkIsReplacedNotWrittenThrough)
{
    // 0640 differs from the mode a new file normally gets, so a replacement that did not carry the
    // mode over would be noticed.
    chmod (file ("out.wav").getFullPathName().toRawUTF8(), 0640);
    file ("kept.txt").replaceWithText ("the file a link points at");
    // linked.wav points at kept.txt. Writing through the link would destroy the text, while
    // replacing the link leaves it alone.
    file ("kept.txt").createSymbolicLink (file ("linked.wav"), true);

    ASSERT_EQ (run ({ "good.wav", "-o", "out.wav" }).exitCode, 0);
    ASSERT_EQ (run ({ "good.wav", "-o", "linked.wav" }).exitCode, 0);

    struct stat info
    {
    };
    ASSERT_EQ (stat (file ("out.wav").getFullPathName().toRawUTF8(), &info), 0);
    // The mask removes the bits for the kind of file, which st_mode holds beside the permissions.
    EXPECT_EQ (info.st_mode & 07777, 0640u);
    EXPECT_FALSE (file ("linked.wav").isSymbolicLink());
    EXPECT_EQ (readSoundFile (file ("linked.wav")).sampleRate, rate);
    EXPECT_EQ (file ("kept.txt").loadFileAsString(), "the file a link points at");
}

TEST_F (RenderCommand, AnAutomaticTailEndsAfterAQuietStretchOrAtItsLimit)
{
    struct Case
    {
        const char* rule;
        juce::StringArray settings;
        double quietMs;    // 0: never quiet, so capped
        double longerThan; // seconds of tail at least
        double limit;      // --max-tail
    };
    // 8 s, the fixed tail the plug-in reports. The frozen case has to run past it, which shows
    // that the automatic tail is not bound by that figure.
    const double reported = static_cast<double> (tailSamples) / rate;
    // The quiet stretch is 100 ms plus the pre-delay, because an echo could still arrive that
    // late: 200 ms of pre-delay make it 300. The last two rows use the same sound and differ in
    // the limit, so the one ends by itself and the other is cut.
    const Case cases[] = {
        { "without pre-delay the tail ends after 100 ms below -90 dBFS", { "--set", "predelay=0" }, 100.0, 0.0, 60.0 },
        { "a pre-delay of 200 ms is waited out on top", { "--set", "predelay=200" }, 300.0, 0.0, 60.0 },
        { "a long frozen tail is followed past the reported one until it falls quiet",
          { "--set", "freeze=on", "--set", "pregain=1", "--set", "tone=0.8" },
          100.0,
          reported,
          60.0 },
        { "a tail still sounding at the limit is cut there, and the summary says so",
          { "--set", "freeze=on", "--set", "pregain=1", "--set", "tone=0.8" },
          0.0,
          0.0,
          3.0 },
    };
    const int inputSamples = static_cast<int> (0.5 * rate);
    const float quietLevel = juce::Decibels::decibelsToGain (-90.0f);
    for (const auto& c : cases)
    {
        juce::StringArray args { "-o", "out.wav", "--demo-length", "0.5", "--bits", "32f", "--tail", "auto" };
        args.addArray (c.settings);
        args.addArray ({ "--max-tail", juce::String (c.limit) });
        const auto result = run (args);
        ASSERT_EQ (result.exitCode, 0) << c.rule << ": " << result.err;
        const auto output = readSoundFile (file ("out.wav")).samples;
        const int tail = output.getNumSamples() - inputSamples;
        // A row that falls quiet expects "auto)", a capped one the longer note with its limit,
        // such as "3.00 s limit)". The tail length in the text comes from the file, so the summary
        // has to agree with what was written.
        EXPECT_TRUE (result.out.contains (
            "(0.50 s + " + juce::String (tail / rate, 2) + " s tail, auto" +
            (c.quietMs > 0.0 ? juce::String (")")
                             : ": capped, still sounding at the " + juce::String (c.limit, 2) + " s limit)")))
            << c.rule << ": " << result.out;
        // A capped tail has no quiet stretch to look for. It just has to be exactly as long as the
        // limit, 144000 frames for 3 s, and the checks below do not apply.
        if (c.quietMs <= 0.0)
        {
            EXPECT_EQ (tail, juce::roundToInt (c.limit * rate)) << c.rule;
            continue;
        }

        const int stretch = juce::roundToInt (c.quietMs / 1000.0 * rate);
        // Fatal, because the reads below step back by the stretch from the end and would reach
        // into the input if the tail were shorter.
        ASSERT_GT (tail, stretch) << c.rule;
        EXPECT_GT (tail, juce::roundToInt (c.longerThan * rate)) << c.rule;
        EXPECT_LT (tail, juce::roundToInt (c.limit * rate)) << c.rule;
        EXPECT_LT (output.getMagnitude (output.getNumSamples() - stretch, stretch), quietLevel)
            << c.rule << ": the stretch at the end is quiet";
        // The last frame before the quiet stretch. One channel at or above the threshold there
        // proves that the stretch could not have started sooner, so the tail ended as soon as it
        // was complete. For 100 ms the stretch is 4800 frames.
        const int lastLoud = output.getNumSamples() - stretch - 1;
        EXPECT_GE (juce::jmax (std::abs (output.getSample (0, lastLoud)), std::abs (output.getSample (1, lastLoud))),
                   quietLevel)
            << c.rule << ": and it is the first such stretch";
    }
}

TEST_F (RenderCommand, ABatchRendersEachFileAsAloneAndADamagedOneFailsAlone)
{
    ASSERT_EQ (run ({ "good.wav", "-o", "alone.wav" }).exitCode, 0);
    file ("batch").createDirectory();

    // The damaged file stands between two good ones, so its failure has to leave both the render
    // before it and the one after it alone.
    const auto result =
        run ({ "good.wav", "truncated.wav", "mono.wav", "-o", "batch/{name}.wav", "--jobs", "2", "--tail", "auto" });
    // One failure is enough for exit code 1, although the other two files are written.
    EXPECT_EQ (result.exitCode, 1) << result.err;
    const auto lines = juce::StringArray::fromLines (result.out.trimEnd());
    EXPECT_EQ (lines.size(), 2) << result.out;
    // With two jobs the files may finish in either order, so each name is looked for in both
    // lines.
    for (const char* name : { "batch/good.wav: ", "batch/mono.wav: " })
        EXPECT_TRUE (lines[0].startsWith (name) || lines[1].startsWith (name)) << name << result.out;
    EXPECT_EQ (result.errLines(),
               juce::StringArray ({ "zarva-render: truncated.wav: is truncated or damaged: it holds less audio than "
                                    "its header announces",
                                    "zarva-render: 1 of 3 files failed; the others are written" }))
        << result.err;

    const auto written = file ("batch").findChildFiles (juce::File::findFiles, false, "*");
    EXPECT_EQ (written.size(), 2) << "the two good files, and no temporary file";
    // The batch ran with --tail auto, so the render to compare it with needs the same option. It
    // replaces the alone.wav from above, which had the fixed tail.
    run ({ "good.wav", "-o", "alone.wav", "--tail", "auto" });
    EXPECT_TRUE (zarva::test::sameSamples (readSoundFile (file ("batch/good.wav")).samples,
                                           readSoundFile (file ("alone.wav")).samples))
        << "a file renders in a batch as it does alone";

    // Without a failure there is no closing line on standard error, and the exit code is 0.
    const auto allGood = run ({ "good.wav", "mono.wav", "-o", "batch/{name}-again.wav" });
    EXPECT_EQ (allGood.exitCode, 0) << allGood.err;
    EXPECT_TRUE (allGood.err.isEmpty()) << allGood.err;

    // When nothing was written, the last line must not say that the others were.
    struct AllFailed
    {
        juce::StringArray inputs;
        juce::String lastLine;
    };
    const AllFailed allFailed[] = {
        { { "truncated.wav", "notaudio.wav" }, "zarva-render: all 2 files failed" },
        { { "truncated.flac" }, "zarva-render: the one file failed" },
    };
    for (const auto& c : allFailed)
    {
        auto args = c.inputs;
        args.addArray ({ "-o", "failed/{name}.wav" });
        // The tool does not create missing output folders, so without this the files would fail
        // for another reason than their damage.
        file ("failed").createDirectory();
        const auto failed = run (args);
        EXPECT_EQ (failed.exitCode, 1) << failed.err;
        // One line for each input that failed, then the closing line.
        EXPECT_EQ (failed.errLines().size(), c.inputs.size() + 1) << failed.err;
        EXPECT_EQ (failed.errLines()[failed.errLines().size() - 1], c.lastLine) << failed.err;
        EXPECT_EQ (file ("failed").getNumberOfChildFiles (juce::File::findFiles), 0);
    }
}

TEST_F (RenderCommand, ASignalToABatchEndsItsWorkersAndLeavesNoTemporaryFile)
{
    // Inputs that are pipes nobody writes: each worker reserves its output and
    // then waits on its input, so the batch is caught with workers at work.
    file ("batch").createDirectory();
    // The three pipes are added behind the options. Nothing is ever read from them, so the same
    // arguments serve both signals.
    juce::StringArray args { "--jobs", "2", "-o", "batch/{name}.wav" };
    for (const char* name : { "one.wav", "two.wav", "three.wav" })
    {
        ASSERT_EQ (mkfifo (file (name).getFullPathName().toRawUTF8(), 0600), 0);
        args.add (name);
    }
    // Counts the hidden files in the output folder, which are the reserved outputs of the workers
    // still running.
    const auto temporaries = [this]
    { return file ("batch").findChildFiles (juce::File::findFiles, false, ".*").size(); };

    for (const int signal : { SIGTERM, SIGINT })
    {
        zarva::test::StartedTool tool (ZARVA_RENDER_EXE, args, dir);
        for (int i = 0; i < 600 && temporaries() < 2; ++i)
            juce::Thread::sleep (10);
        // Gives a third worker time to appear, should the batch start more than --jobs allows. The
        // exact count below would then be 3.
        juce::Thread::sleep (200);
        EXPECT_EQ (temporaries(), 2) << "two workers at a time, each with its output reserved";

        // The signal goes to this one process and not to a group, so the workers end only if the
        // batch passes it on.
        kill (tool.pid(), signal);
        const auto result = tool.finish();
        EXPECT_EQ (result.signal, signal) << result.err;
        // Counted directly after the batch has ended, so the batch must wait for its workers to
        // clean up before it goes.
        EXPECT_EQ (temporaries(), 0) << "the workers were ended and removed their temporary files";
    }
}

TEST_F (RenderCommand, VersionAndQuiet)
{
    // The version, then the bundle a render would load and where it was found.
    const auto version = run ({ "--version" });
    EXPECT_EQ (version.exitCode, 0);
    // The whole text is compared. The macros are string literals, which the compiler joins with
    // their neighbours into one.
    EXPECT_EQ (version.out, "zarva-render " ZARVA_VERSION "\nplug-in: Zarva Redo " ZARVA_VERSION
                            " by Quintor Lab, this build's: " ZARVA_DEFAULT_BUNDLE "\n");
    // The missing bundle is reported on standard output, in the place where the plug-in would be
    // named, while the exit code carries the failure.
    const auto missing = run ({ "--version", "--plugin", "nowhere.vst3" });
    EXPECT_EQ (missing.exitCode, 1) << "a script asking for the version learns that nothing would render";
    EXPECT_TRUE (missing.out.contains ("\nplug-in: no plug-in bundle at ") && missing.out.endsWith ("/nowhere.vst3\n"))
        << missing.out;

    // Silence is all that --quiet changes: the file has the full length of input and tail.
    const auto quiet = run ({ "good.wav", "-o", "out.wav", "--quiet" });
    EXPECT_EQ (quiet.exitCode, 0);
    EXPECT_TRUE (quiet.out.isEmpty() && quiet.err.isEmpty()) << quiet.out << quiet.err;
    EXPECT_EQ (readSoundFile (file ("out.wav")).samples.getNumSamples(), static_cast<int> (0.2 * rate) + tailSamples);
}

namespace
{
// A sine in both channels of a stereo buffer, at `levelDb` dBFS peak.
juce::AudioBuffer<float> stereoSine (double hz, double levelDb, double seconds, double phase = 0.0)
{
    juce::AudioBuffer<float> tone (2, static_cast<int> (seconds * rate));
    // Decibels to a linear peak: -23 dBFS gives 0.0708.
    const double amplitude = std::pow (10.0, levelDb / 20.0);
    for (int i = 0; i < tone.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            tone.setSample (
                c, i,
                static_cast<float> (amplitude * std::sin (juce::MathConstants<double>::twoPi * hz * i / rate + phase)));
    return tone;
}

struct Loudness
{
    double integratedLufs = 0.0, truePeakDb = 0.0, samplePeakDb = 0.0;
};

// Takes the three figures out of a summary line as numbers, with the one decimal they are printed
// with. A text without them, such as that of a failed run, gives an empty optional.
std::optional<Loudness> loudnessIn (const juce::String& summary)
{
    const std::regex figures (
        R"(peak (-?\d+\.\d) dBFS, .*loudness (-?\d+\.\d) LUFS, range \d+\.\d LU, true peak (-?\d+\.\d) dBTP)");
    std::smatch m;
    const auto text = summary.toStdString();
    if (! std::regex_search (text, m, figures))
        return std::nullopt;
    // The summary prints the sample peak first, but the struct holds it last, hence the order of
    // the groups.
    return Loudness { std::stod (m[2]), std::stod (m[3]), std::stod (m[1]) };
}
} // namespace

// Measured with the plug-in bypassed: its output saturator would change the level.
TEST_F (RenderCommand, TheSummaryReportsLoudnessAndTruePeakAsTheStandardMeasuresThem)
{
    struct Case
    {
        const char* rule;
        juce::AudioBuffer<float> tone;
        double integratedLufs, truePeakDb, samplePeakDb;
    };
    // In the third row each sample lies 45 degrees from a peak, at 0.707 of it, so the sample peak
    // is -9 dBFS. Its loudness combines about 4 dB of weighting at 12 kHz with gating: 17 full
    // blocks and three that run into the silent tail average 0.925 of the energy, 0.34 dB less,
    // which ends near -3 LUFS.
    const Case cases[] = {
        { "1 kHz at -23 dBFS in both channels reads -23 LUFS (the first EBU meter case)",
          stereoSine (1000.0, -23.0, 20.0), -23.0, -23.0, -23.0 },
        { "1 kHz at -33 dBFS reads -33 LUFS", stereoSine (1000.0, -33.0, 20.0), -33.0, -33.0, -33.0 },
        { "a quarter of the rate, 45 degrees off the samples: the true peak is 3 dB over the sample peak",
          stereoSine (rate / 4.0, -6.0, 2.0, juce::MathConstants<double>::pi / 4.0), -3.0, -6.0, -9.0 },
    };
    for (const auto& c : cases)
    {
        // Written as float, so the tone keeps its exact level and no rounding noise enters the
        // figures.
        const auto wav = floatWav (c.tone, 32, false);
        file ("tone.wav").replaceWithData (wav.getData(), wav.getSize());
        const auto result = run ({ "tone.wav", "-o", "out.wav", "--set", "bypass=on", "--bits", "32f" });
        ASSERT_EQ (result.exitCode, 0) << result.err;
        const auto figures = loudnessIn (result.out);
        ASSERT_TRUE (figures.has_value()) << result.out;
        EXPECT_NEAR (figures->integratedLufs, c.integratedLufs, 0.1) << c.rule;
        EXPECT_NEAR (figures->truePeakDb, c.truePeakDb, 0.1) << c.rule;
        EXPECT_NEAR (figures->samplePeakDb, c.samplePeakDb, 0.1) << c.rule;
    }
}

TEST_F (RenderCommand, NormalizeScalesTheOutputToTheAskedLoudnessAndSaysWhatItMeasuredInTheFile)
{
    const auto wav = floatWav (stereoSine (1000.0, -23.0, 20.0), 32, false);
    file ("tone.wav").replaceWithData (wav.getData(), wav.getSize());

    const auto normalized = run ({ "tone.wav", "-o", "out.wav", "--set", "bypass=on", "--normalize", "-16" });
    ASSERT_EQ (normalized.exitCode, 0) << normalized.err;
    EXPECT_TRUE (normalized.err.isEmpty()) << normalized.err;
    // The summary has one decimal, so this tolerance admits -16.0 and rejects -15.9 and -16.1.
    EXPECT_NEAR (loudnessIn (normalized.out)->integratedLufs, -16.0, 0.05) << normalized.out;
    // The tone reads -23 LUFS and -16 are asked, a difference of 7.0 dB. The bypass leaves the
    // level alone, so the gain can be known beforehand.
    EXPECT_TRUE (normalized.out.contains ("normalized by 7.0 dB (asked -16.0 LUFS)")) << normalized.out;

    // Measured again from the written file, on its own.
    const auto again = run ({ "out.wav", "-o", "again.wav", "--set", "bypass=on" });
    ASSERT_EQ (again.exitCode, 0) << again.err;
    EXPECT_NEAR (loudnessIn (again.out)->integratedLufs, -16.0, 0.1) << again.out;
    EXPECT_EQ (readSoundFile (file ("out.wav")).bits, 24) << "the second pass writes the asked-for format";

    // A second pass needs a file it can read again, which standard output is not, so the request
    // is refused as wrong.
    const auto toPipe = run ({ "tone.wav", "-o", "-", "--normalize", "-16" });
    EXPECT_EQ (toPipe.exitCode, 2);
    EXPECT_TRUE (toPipe.err.contains ("--normalize scales the output in a second pass")) << toPipe.err;
}

// A quiet tone with a few loud clicks: its loudness is far below its peak, so a
// loud target would clip a fixed-point file.
TEST_F (RenderCommand, NormalizeNeverTakesTheTruePeakPastTheCeiling)
{
    // The tone alone reads about -30 LUFS, and the clicks of 0.7 peak near -3.1 dBFS. Reaching -10
    // LUFS takes about 20 dB, but a ceiling of -1 leaves only about 2.
    auto material = stereoSine (1000.0, -30.0, 10.0);
    // One sample in each channel at 1, 2, 3, 4 and 5 s. They set the peak but add very little to
    // the loudness.
    for (int click = 0; click < 5; ++click)
        for (int c = 0; c < 2; ++c)
            material.setSample (c, static_cast<int> (rate) * (click + 1), 0.7f);
    const auto wav = floatWav (material, 32, false);
    file ("clicks.wav").replaceWithData (wav.getData(), wav.getSize());

    struct Case
    {
        const char* rule;
        juce::StringArray extra;
        double ceilingDb;
        bool limited;
    };
    const Case cases[] = {
        { "24 bits, the default ceiling of -1 dBTP", {}, -1.0, true },
        { "16 bits, a ceiling of -3 dBTP", { "--bits", "16", "--ceiling", "-3" }, -3.0, true },
        { "float, asked to go above full scale", { "--bits", "32f", "--ceiling", "20" }, 20.0, false },
    };
    for (const auto& c : cases)
    {
        // JSON carries the flags of the normalising step as fields, so they can be checked without
        // searching the text.
        juce::StringArray args { "clicks.wav", "-o", "out.wav", "--set", "bypass=on", "--normalize", "-10", "--json" };
        args.addArray (c.extra);
        const auto result = run (args);
        ASSERT_EQ (result.exitCode, 0) << c.rule << ": " << result.err;
        const auto summary = juce::JSON::parse (result.out);
        EXPECT_EQ (static_cast<bool> (summary["limited_by_ceiling"]), c.limited) << c.rule << ": " << result.out;
        EXPECT_EQ (static_cast<double> (summary["normalize_asked_lufs"]), -10.0) << c.rule;
        EXPECT_EQ (static_cast<double> (summary["ceiling_dbtp"]), c.ceilingDb) << c.rule;
        EXPECT_FALSE (static_cast<bool> (summary["true_peak_above_limit"])) << c.rule;

        // The loudness reported is the written file's, measured again here on its own.
        const auto again = run ({ "out.wav", "-o", "again.wav", "--set", "bypass=on", "--bits", "32f" });
        ASSERT_EQ (again.exitCode, 0) << again.err;
        const auto measured = loudnessIn (again.out);
        ASSERT_TRUE (measured.has_value()) << again.out;
        const double reported = summary["loudness"]["integrated_lufs"];
        EXPECT_NEAR (reported, measured->integratedLufs, 0.1) << c.rule;
        // With this material the ceiling is the one thing that can keep the target from being
        // reached, so the two flags are opposites.
        EXPECT_EQ (static_cast<bool> (summary["reached_target"]), ! c.limited) << c.rule;
        // A JSON null is parsed into a void juce::var, which is what a run that met its target
        // must give here.
        EXPECT_EQ (summary["shortfall"], c.limited ? juce::var ("ceiling") : juce::var()) << c.rule;
        if (c.limited)
        {
            EXPECT_LT (reported, -10.5) << c.rule << ": the gain stopped short of the loudness asked";
            EXPECT_LE (measured->truePeakDb, c.ceilingDb + 0.1) << c.rule;
            // Looks at the samples themselves over the 10 s of material. The extra 0.05 dB leaves
            // room for rounding and, at 16 bits, for dither.
            EXPECT_LE (readSoundFile (file ("out.wav")).samples.getMagnitude (0, 10 * static_cast<int> (rate)),
                       juce::Decibels::decibelsToGain (static_cast<float> (c.ceilingDb) + 0.05f))
                << c.rule << ": no sample reaches full scale";
        }
        else
        {
            EXPECT_NEAR (reported, -10.0, 0.05) << c.rule;
            // About 20 dB of gain lift the clicks to roughly +17 dBFS, below the ceiling of 20.
            // The second run writes float as well, so nothing clips them on the way.
            EXPECT_GT (measured->samplePeakDb, 0.0) << c.rule << ": a float file keeps the peaks above full scale";
        }
    }

    const auto hotFixedPoint = run ({ "clicks.wav", "-o", "hot.wav", "--normalize", "-10", "--ceiling", "1" });
    EXPECT_EQ (hotFixedPoint.exitCode, 2);
    EXPECT_TRUE (hotFixedPoint.err.contains ("--ceiling above 0 dBTP needs a float output")) << hotFixedPoint.err;
    // The request is refused before an output is made, so no file appears under the new name.
    EXPECT_FALSE (file ("hot.wav").existsAsFile());
    const auto withoutNormalize = run ({ "clicks.wav", "-o", "hot.wav", "--ceiling", "-2" });
    EXPECT_EQ (withoutNormalize.exitCode, 2) << withoutNormalize.err;
}

// A reverb tail's quiet blocks rise above the absolute gate as the gain grows, so
// the loudness a gain gives is not the linear guess: the gain is measured until it
// gives the loudness asked.
TEST_F (RenderCommand, NormalizeReachesTheAskedLoudnessOfARenderWithALongTail)
{
    struct Case
    {
        const char* rule;
        double inputRate, peak;
        juce::StringArray extra;
    };
    // Quiet chords, raised by about 30 dB: a linear guess ends 0.55 LU short.
    const Case cases[] = {
        { "a quiet chord (0.02) at its own rate", 48000.0, 0.02, {} },
        { "a quiet chord at 44.1 kHz, rendered at 48 kHz", 44100.0, 0.02, { "--rate", "48000" } },
    };
    for (const auto& c : cases)
    {
        // Saved as float, because at a peak of 0.02 the rounding noise of a fixed-point file would
        // be raised together with the chord.
        ASSERT_TRUE (zarva::test::writeSoundFile (file ("chord.wav"),
                                                  zarva::test::pluckedChord (c.inputRate, 2.0, c.peak), c.inputRate,
                                                  SF_FORMAT_WAV | SF_FORMAT_FLOAT));
        juce::StringArray args { "chord.wav", "-o", "out.wav", "--normalize", "-18", "--json" };
        args.addArray (c.extra);
        const auto result = run (args);
        ASSERT_EQ (result.exitCode, 0) << c.rule << ": " << result.err;
        // A target that is met leaves standard error empty, also in the row that resamples.
        EXPECT_TRUE (result.err.isEmpty()) << c.rule << ": " << result.err;
        const auto summary = juce::JSON::parse (result.out);
        const double reported = summary["loudness"]["integrated_lufs"];
        EXPECT_NEAR (reported, -18.0, 0.05) << c.rule << ": " << result.out;
        EXPECT_TRUE (static_cast<bool> (summary["reached_target"])) << c.rule;
        EXPECT_TRUE (summary["shortfall"].isVoid()) << c.rule;
        EXPECT_FALSE (static_cast<bool> (summary["limited_by_ceiling"])) << c.rule;

        // The written file goes through a bypassed run with JSON output, whose figures are finer
        // than the one decimal of the text summary. So the tight tolerance of 0.05 means something
        // here.
        const auto again = run ({ "out.wav", "-o", "again.wav", "--set", "bypass=on", "--bits", "32f", "--json" });
        ASSERT_EQ (again.exitCode, 0) << again.err;
        EXPECT_NEAR (static_cast<double> (juce::JSON::parse (again.out)["loudness"]["integrated_lufs"]), -18.0, 0.05)
            << c.rule << ": measured in the file";
    }
}

TEST_F (RenderCommand, JsonGivesTheSummaryTheDecayAndEachFileOfABatchAsOneDocument)
{
    // The same render with the text summary, as the reference for the figures in the JSON below.
    const auto text = run ({ "good.wav", "-o", "text.wav" });
    // --quiet is given too, and the document must still be printed: it silences the summary but
    // not the JSON that was asked for.
    const auto single = run ({ "good.wav", "-o", "out.wav", "--json", "--quiet" });
    ASSERT_EQ (single.exitCode, 0) << single.err;
    const auto summary = juce::JSON::parse (single.out);
    EXPECT_EQ (single.out.trimEnd().indexOfChar ('\n'), -1) << "one line";
    EXPECT_EQ (summary["output"].toString(), "out.wav");
    EXPECT_EQ (summary["input"].toString(), "good.wav");
    EXPECT_EQ (static_cast<double> (summary["seconds"]), 8.2);
    EXPECT_EQ (summary["tail"].toString(), "reported");
    const auto levels = loudnessIn (text.out);
    ASSERT_TRUE (levels.has_value()) << text.out;
    // The text rounds to one decimal and so may lie up to 0.05 away from the JSON figure. The last
    // thousandth is slack for the comparison.
    EXPECT_NEAR (static_cast<double> (summary["peak_dbfs"]), levels->samplePeakDb, 0.051) << single.out;
    EXPECT_NEAR (static_cast<double> (summary["loudness"]["integrated_lufs"]), levels->integratedLufs, 0.051);
    EXPECT_NEAR (static_cast<double> (summary["loudness"]["true_peak_dbtp"]), levels->truePeakDb, 0.051);

    const auto ir = juce::JSON::parse (run ({ "--ir", "ir.wav", "--json" }).out);
    const auto* bands = ir["rt60"].getArray();
    ASSERT_NE (bands, nullptr);
    // The octaves from 125 Hz to 8 kHz, so index 0 is 125 Hz and index 3, checked below, is 1 kHz.
    ASSERT_EQ (bands->size(), 7);
    EXPECT_EQ (static_cast<double> ((*bands)[0]["centre_hz"]), 125.0);
    EXPECT_GT (static_cast<double> ((*bands)[3]["rt60_seconds"]), 0.05);

    file ("batch").createDirectory();
    // The damaged input is in the middle, so a list in the order of finishing, or with failures
    // moved to the end, would not match the order given.
    const auto batch = run ({ "mono.wav", "truncated.wav", "good.wav", "-o", "batch/{name}.wav", "--json" });
    EXPECT_EQ (batch.exitCode, 1);
    const auto document = juce::JSON::parse (batch.out);
    const auto* files = document["files"].getArray();
    ASSERT_NE (files, nullptr) << batch.out;
    ASSERT_EQ (files->size(), 3);
    const char* inputs[] = { "mono.wav", "truncated.wav", "good.wav" };
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ ((*files)[i]["input"].toString(), inputs[i]) << "in the order given";
        // The entry at index 1 is truncated.wav. It carries an error where the others carry a
        // summary.
        EXPECT_EQ (static_cast<bool> ((*files)[i]["ok"]), i != 1) << inputs[i];
    }
    EXPECT_EQ ((*files)[2]["summary"]["output"].toString(), "batch/good.wav");
    // The message starts with the file name: inside the document it does not have the
    // "zarva-render: " that leads the lines on standard error.
    EXPECT_TRUE ((*files)[1]["error"].toString().startsWith ("truncated.wav: is truncated or damaged"));
    EXPECT_EQ (static_cast<int> (document["rendered"]), 2);
    EXPECT_EQ (static_cast<int> (document["failed"]), 1);
}
