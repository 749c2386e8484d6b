// What the render tool writes, read by decoders nobody here wrote: sox and ffmpeg
// must take every format and bit depth we write to files without a warning and
// give the samples we meant; standard output redirected to a file gets its real
// sizes, a pipe or an appended file keeps a stream's open ones.

#include "RunTool.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cstring>

namespace
{
using zarva::test::runTool;

constexpr double rate = 48000.0;

bool have (const char* program)
{
    return runTool ("/bin/sh", { "-c", juce::String ("command -v ") + program }, juce::File ("/")).exitCode == 0;
}

class ForeignDecoders : public testing::Test
{
protected:
    void SetUp() override
    {
        if (! have ("sox") || ! have ("ffmpeg"))
            GTEST_SKIP() << "sox and ffmpeg are installed by scripts/setup.sh";
        dir.createDirectory();
    }
    void TearDown() override { dir.deleteRecursively(); }

    zarva::test::ToolRun render (juce::StringArray args) const
    {
        args.addArray ({ "--demo-length", "0.5", "--quiet" });
        return runTool (ZARVA_RENDER_EXE, args, dir);
    }
    zarva::test::ToolRun shell (const juce::String& command) const
    {
        return runTool ("/bin/sh", { "-c", command }, dir);
    }
    juce::File file (const juce::String& name) const { return dir.getChildFile (name); }

    // The file as sox and as ffmpeg decode it to raw floats, with what each said on its error stream.
    struct Decoded
    {
        std::vector<float> sox, ffmpeg;
        juce::String soxSaid, ffmpegSaid;
    };
    Decoded decode (const juce::String& name) const
    {
        // Raw floats go to files: a pipe between processes would need its own reader here.
        const auto sox = shell ("sox '" + name + "' -t f32 sox.raw");
        const auto ffmpeg =
            shell ("ffmpeg -nostdin -v warning -y -i '" + name + "' -f f32le -c:a pcm_f32le ffmpeg.raw");
        juce::MemoryBlock soxRaw, ffmpegRaw;
        file ("sox.raw").loadFileAsData (soxRaw);
        file ("ffmpeg.raw").loadFileAsData (ffmpegRaw);
        const auto asFloats = [] (const juce::MemoryBlock& raw)
        {
            std::vector<float> samples (raw.getSize() / sizeof (float));
            std::memcpy (samples.data(), raw.getData(), samples.size() * sizeof (float));
            return samples;
        };
        // ffmpeg guesses the layout of every WAV without a channel mask; only the
        // extensible form carries one, and that form makes sox warn.
        juce::StringArray ffmpegLines;
        ffmpegLines.addLines (ffmpeg.err.trimEnd());
        ffmpegLines.removeString ("Guessed Channel Layout for Input Stream #0.0 : stereo");
        ffmpegLines.removeEmptyStrings();
        return { asFloats (soxRaw), asFloats (ffmpegRaw), sox.err + (sox.exitCode != 0 ? " (failed)" : ""),
                 ffmpegLines.joinIntoString ("\n") + (ffmpeg.exitCode != 0 ? " (failed)" : "") };
    }

    const juce::File dir = juce::File::createTempFile ("foreign-decoders");
};

// The render itself as float, then each format: every decoder must agree with it
// within the format's own step.
TEST_F (ForeignDecoders, EveryFormatWeWriteDecodesWithoutAWarningToTheSamplesWeMeant)
{
    ASSERT_EQ (render ({ "-o", "reference.wav", "--bits", "32f" }).exitCode, 0);
    const auto reference = decode ("reference.wav");
    ASSERT_EQ (reference.soxSaid, "");
    ASSERT_EQ (reference.ffmpegSaid, "");
    ASSERT_GT (reference.ffmpeg.size(), static_cast<size_t> (rate));
    // sox holds samples as 32-bit integers inside, so a float comes back within its step.
    constexpr float soxStep = 1.0f / 4194304.0f;

    struct Case
    {
        const char* bits;
        float step; // the largest difference from the float render
    };
    const Case cases[] = { { "16", 2.5f / 32768.0f }, { "24", 1.0f / 8388608.0f }, { "32f", 0.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.bits) + " bits");
        ASSERT_EQ (render ({ "-o", "out.wav", "--bits", c.bits }).exitCode, 0);
        const auto decoded = decode ("out.wav");
        EXPECT_EQ (decoded.soxSaid, "");
        EXPECT_EQ (decoded.ffmpegSaid, "");
        ASSERT_EQ (decoded.sox.size(), reference.ffmpeg.size());
        ASSERT_EQ (decoded.ffmpeg.size(), reference.ffmpeg.size());
        float soxWorst = 0.0f, ffmpegWorst = 0.0f;
        for (size_t i = 0; i < reference.ffmpeg.size(); ++i)
        {
            soxWorst = std::max (soxWorst, std::abs (decoded.sox[i] - reference.ffmpeg[i]));
            ffmpegWorst = std::max (ffmpegWorst, std::abs (decoded.ffmpeg[i] - reference.ffmpeg[i]));
        }
        EXPECT_LE (soxWorst, c.step + soxStep);
        EXPECT_LE (ffmpegWorst, c.step);
    }
}

TEST_F (ForeignDecoders, StandardOutputRedirectedToAFileGetsTheRealSizes)
{
    ASSERT_EQ (render ({ "-o", "file.wav", "--bits", "32f" }).exitCode, 0);
    const auto reference = decode ("file.wav").ffmpeg;

    struct Case
    {
        const char* rule;
        juce::String command;
        bool realSizes;
    };
    const juce::String tool = juce::String ("'") + ZARVA_RENDER_EXE + "' --demo-length 0.5 --quiet --bits 32f -o -";
    const Case cases[] = {
        { "> out.wav: the header is rewritten at the end", tool + " > out.wav", true },
        { "1<> over a longer file: rewritten, and the old content is gone",
          "head -c 9000000 /dev/zero > out.wav && " + tool + " 1<> out.wav", true },
        { ">> out.wav: appending, so the stream's open sizes stay", "rm -f out.wav && " + tool + " >> out.wav", false },
        { "a pipe: the stream's open sizes", tool + " | cat > out.wav", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rule);
        const auto result = shell (c.command);
        ASSERT_EQ (result.exitCode, 0) << result.err;
        juce::MemoryBlock bytes;
        file ("out.wav").loadFileAsData (bytes);
        ASSERT_GT (bytes.getSize(), 44u);
        std::uint32_t riffSize = 0;
        std::memcpy (&riffSize, static_cast<const char*> (bytes.getData()) + 4, 4);
        if (c.realSizes)
        {
            EXPECT_EQ (riffSize, bytes.getSize() - 8);
            const auto decoded = decode ("out.wav");
            EXPECT_EQ (decoded.soxSaid, "");
            EXPECT_EQ (decoded.ffmpegSaid, "");
            EXPECT_EQ (decoded.ffmpeg, reference);
            EXPECT_EQ (decoded.sox.size(), reference.size());
        }
        else
        {
            EXPECT_EQ (riffSize, 0xffffffffu);
        }
    }
}
} // namespace
