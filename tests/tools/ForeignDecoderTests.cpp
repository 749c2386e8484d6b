// What the render tool writes, read by decoders nobody here wrote: sox and ffmpeg
// must take every type and sample format we write to files without a warning and
// give the samples we meant (sox has no Opus decoder; ffmpeg alone checks that);
// the tool reads each back as they do; standard output redirected to a file gets
// its real sizes, a pipe or an appended file keeps a stream's open ones.

#include "RunTool.h"
#include "SoundFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
    Decoded decode (const juce::String& name, bool withSox = true) const
    {
        // Raw floats go to files: a pipe between processes would need its own reader here.
        file ("sox.raw").deleteFile();
        const auto sox = shell (withSox ? "sox '" + name + "' -t f32 sox.raw" : juce::String ("true"));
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

float largestDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    float worst = 0.0f;
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        worst = std::max (worst, std::abs (a[i] - b[i]));
    return worst;
}

double rmsDb (const std::vector<float>& samples)
{
    double sum = 0.0;
    for (const float s : samples)
        sum += static_cast<double> (s) * s;
    return 10.0 * std::log10 (sum / static_cast<double> (std::max<size_t> (1, samples.size())));
}

std::vector<float> interleaved (const juce::AudioBuffer<float>& audio)
{
    std::vector<float> samples;
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < audio.getNumChannels(); ++c)
            samples.push_back (audio.getSample (c, i));
    return samples;
}

// The render itself as float, then each type and sample format. A lossless file
// must decode to the render within the format's own step; a lossy one to its
// length (within the codecs' padding, under 0.1 s here) and its level (within
// 0.5 dB RMS). The tool must then read each back as ffmpeg decoded it: the same
// samples for a lossless file, the same length and level for a lossy one, whose
// decoders differ.
TEST_F (ForeignDecoders, EachTypeAndSampleFormatWeWriteDecodesToTheRenderAndReadsBack)
{
    ASSERT_EQ (render ({ "-o", "reference.wav", "--bits", "32f" }).exitCode, 0);
    const auto reference = decode ("reference.wav");
    ASSERT_EQ (reference.soxSaid, "");
    ASSERT_EQ (reference.ffmpegSaid, "");
    ASSERT_GT (reference.ffmpeg.size(), static_cast<size_t> (rate));
    // sox holds samples as 32-bit integers inside, so a float comes back within its step.
    constexpr float soxStep = 1.0f / 4194304.0f;
    constexpr float step16 = 2.5f / 32768.0f; // rounding and the dither of one LSB either side
    constexpr float step24 = 1.0f / 8388608.0f;
    constexpr size_t lossyLengthSamples = 2 * 4800; // 0.1 s of two channels
    constexpr double lossyLevelDb = 0.5;

    struct Case
    {
        const char* output;
        const char* option;
        const char* value;
        float step; // the largest difference from the float render; negative for a lossy type
        bool sox = true;
    };
    const Case cases[] = {
        { "out.wav", "--bits", "16", step16 },          { "out.wav", "--bits", "24", step24 },
        { "out.wav", "--bits", "32f", 0.0f },           { "out.aiff", "--bits", "16", step16 },
        { "out.aiff", "--bits", "24", step24 },         { "out.aiff", "--bits", "32f", 0.0f },
        { "out.flac", "--bits", "16", step16 },         { "out.flac", "--bits", "24", step24 },
        { "out.ogg", "--quality", "6", -1.0f },         { "out.ogg", "--quality", "0", -1.0f },
        { "out.opus", "--quality", "6", -1.0f, false }, { "out.mp3", "--quality", "6", -1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.output) + " " + c.option + " " + c.value);
        const bool lossy = c.step < 0.0f;
        ASSERT_EQ (render ({ "-o", c.output, c.option, c.value }).exitCode, 0);
        const auto decoded = decode (c.output, c.sox);
        EXPECT_EQ (decoded.soxSaid, "");
        EXPECT_EQ (decoded.ffmpegSaid, "");
        const auto& ffmpeg = decoded.ffmpeg;
        if (lossy)
        {
            for (const auto* samples : { &decoded.ffmpeg, c.sox ? &decoded.sox : &decoded.ffmpeg })
            {
                EXPECT_NEAR (static_cast<double> (samples->size()), static_cast<double> (reference.ffmpeg.size()),
                             static_cast<double> (lossyLengthSamples));
                EXPECT_NEAR (rmsDb (*samples), rmsDb (reference.ffmpeg), lossyLevelDb);
            }
        }
        else
        {
            ASSERT_EQ (ffmpeg.size(), reference.ffmpeg.size());
            ASSERT_EQ (decoded.sox.size(), reference.ffmpeg.size());
            EXPECT_LE (largestDifference (ffmpeg, reference.ffmpeg), c.step);
            EXPECT_LE (largestDifference (decoded.sox, reference.ffmpeg), c.step + soxStep);
        }

        // Read back by the tool, passed through untouched.
        const auto back =
            render ({ c.output, "-o", "back.wav", "--bits", "32f", "--set", "bypass=on", "--max-tail", "0" });
        ASSERT_EQ (back.exitCode, 0) << back.err;
        const auto readBack = interleaved (zarva::test::readSoundFile (file ("back.wav")).samples);
        if (lossy)
        {
            EXPECT_NEAR (static_cast<double> (readBack.size()), static_cast<double> (ffmpeg.size()),
                         static_cast<double> (lossyLengthSamples));
            EXPECT_NEAR (rmsDb (readBack), rmsDb (ffmpeg), lossyLevelDb);
        }
        else
        {
            EXPECT_EQ (readBack, ffmpeg);
        }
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
