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
#include <iterator>
#include <optional>
#include <regex>
#include <utility>
#include <vector>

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

// ffmpeg's loudness meter, which shares no code with ours: its summary, and the
// short-term loudness it logs every 100 ms.
struct FfmpegLoudness
{
    double integratedLufs = 0.0, rangeLu = 0.0, truePeakDb = 0.0;
    std::vector<std::pair<double, double>> shortTerm; // (seconds, LUFS)
};

std::optional<FfmpegLoudness> ffmpegLoudness (const juce::File& dir, const juce::String& name)
{
    const auto run = runTool ("/bin/sh",
                              { "-c", "ffmpeg -nostdin -nostats -hide_banner -i '" + name +
                                          "' -af ebur128=peak=true:framelog=info -f null - 2>&1" },
                              dir);
    const auto text = run.out.toStdString();
    FfmpegLoudness loudness;
    const std::regex frame (R"(t: *([0-9.]+) +TARGET:\S+ LUFS +M: *\S+ S: *(-?[0-9.]+))");
    for (auto it = std::sregex_iterator (text.begin(), text.end(), frame); it != std::sregex_iterator(); ++it)
        loudness.shortTerm.emplace_back (std::stod ((*it)[1]), std::stod ((*it)[2]));
    const std::regex summary (
        R"(Summary:[\s\S]*I: +(-?[0-9.]+) LUFS[\s\S]*LRA: +([0-9.]+) LU[\s\S]*Peak: +(-?[0-9.]+) dBFS)");
    std::smatch m;
    if (run.exitCode != 0 || ! std::regex_search (text, m, summary))
        return std::nullopt;
    loudness.integratedLufs = std::stod (m[1]);
    loudness.rangeLu = std::stod (m[2]);
    loudness.truePeakDb = std::stod (m[3]);
    return loudness;
}

// The loudness range of short-term readings (EBU Tech 3342): those above -70 LUFS
// and within 20 LU of their mean power, from the 10th to the 95th percentile, each
// picked as one meter picks it.
enum class Picks
{
    libebur128, // the values at round(p (N - 1))
    ffmpeg      // counted up through a histogram to round(p N)
};

double loudnessRange (const std::vector<double>& readings, Picks picks)
{
    std::vector<double> kept;
    double power = 0.0;
    for (const double lufs : readings)
        if (lufs > -70.0)
        {
            kept.push_back (lufs);
            power += std::pow (10.0, lufs / 10.0);
        }
    if (kept.empty())
        return 0.0;
    const double gate = 10.0 * std::log10 (power / static_cast<double> (kept.size())) - 20.0;
    std::vector<double> gated;
    std::copy_if (kept.begin(), kept.end(), std::back_inserter (gated), [gate] (double l) { return l >= gate; });
    std::sort (gated.begin(), gated.end());
    const auto n = static_cast<double> (gated.size());
    const auto at = [&] (double p)
    {
        const auto i = picks == Picks::libebur128 ? std::lround (p * (n - 1.0)) : std::lround (p * n) - 1;
        return gated[static_cast<size_t> (std::clamp<long> (i, 0, static_cast<long> (n) - 1))];
    };
    return at (0.95) - at (0.10);
}

// Both meters take the short-term (3 s) loudness of the same samples alike; ours
// (libebur128) keeps one reading a second, ffmpeg's ten, and they pick the
// percentiles apart. On a long programme that changes little; where few readings
// pass the gates, as on a short render whose tail falls steeply into silence, the
// two ranges differ by the loudness between their picks (a plucked chord: 24.2
// against 26.9 LU). So the range must agree within 0.2 LU with ffmpeg's own
// readings taken once a second and picked as ours picks them, and ffmpeg's range
// must be its readings picked its way; directly, the two must agree within 0.5 LU
// on the long demo only.
TEST_F (ForeignDecoders, TheLoudnessRangeIsFfmpegsShortTermLoudnessReadOnceASecond)
{
    ASSERT_TRUE (zarva::test::writeSoundFile (file ("chord.wav"), zarva::test::pluckedChord (rate, 2.0, 0.9886), rate,
                                              SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    struct Case
    {
        const char* rule;
        juce::StringArray args;
        std::optional<double> directTolerance;
    };
    const Case cases[] = {
        { "the demo, a minute long", { "-o", "out.wav", "--demo-length", "60" }, 0.5 },
        { "the demo, 4 s and its tail", { "-o", "out.wav" }, std::nullopt },
        { "a plucked chord and its tail, which falls into silence", { "chord.wav", "-o", "out.wav" }, std::nullopt },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rule);
        auto args = c.args;
        args.addArray ({ "--bits", "32f", "--json" });
        const auto result = runTool (ZARVA_RENDER_EXE, args, dir);
        ASSERT_EQ (result.exitCode, 0) << result.err;
        const double ours = juce::JSON::parse (result.out)["loudness"]["range_lu"];
        const auto theirs = ffmpegLoudness (dir, "out.wav");
        ASSERT_TRUE (theirs.has_value());

        std::vector<double> everyTenth, everySecond;
        for (const auto& [seconds, lufs] : theirs->shortTerm)
        {
            everyTenth.push_back (lufs);
            const auto tenths = std::lround (seconds * 10.0);
            if (tenths >= 30 && tenths % 10 == 0)
                everySecond.push_back (lufs);
        }
        ASSERT_GT (everySecond.size(), 2u);
        EXPECT_NEAR (loudnessRange (everyTenth, Picks::ffmpeg), theirs->rangeLu, 0.15) << "ffmpeg's own picks";
        EXPECT_NEAR (ours, loudnessRange (everySecond, Picks::libebur128), 0.2) << "ffmpeg's readings, picked as ours";
        if (c.directTolerance)
        {
            EXPECT_NEAR (ours, theirs->rangeLu, *c.directTolerance);
        }
    }
}

// A lossy file normalized up to its ceiling holds the ceiling as it decodes, by our
// meter on libsndfile's decoding and by ffmpeg's on its own; the two read the same
// true peak (ffmpeg prints one decimal) and loudness.
TEST_F (ForeignDecoders, ALossyFileNormalizedToTheCeilingHoldsItAsDecoded)
{
    ASSERT_TRUE (zarva::test::writeSoundFile (file ("chord.wav"), zarva::test::pluckedChord (rate, 2.0, 0.9886), rate,
                                              SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    for (const char* output : { "out.mp3", "out.ogg", "out.opus" })
    {
        SCOPED_TRACE (output);
        const auto result =
            runTool (ZARVA_RENDER_EXE, { "chord.wav", "-o", output, "--normalize", "-6", "--json" }, dir);
        ASSERT_EQ (result.exitCode, 0) << result.err;
        const auto summary = juce::JSON::parse (result.out);
        EXPECT_TRUE (static_cast<bool> (summary["measured_as_decoded"]));
        EXPECT_TRUE (static_cast<bool> (summary["limited_by_ceiling"]));
        EXPECT_FALSE (static_cast<bool> (summary["true_peak_above_limit"]));
        const double truePeak = summary["loudness"]["true_peak_dbtp"];
        EXPECT_LE (truePeak, -1.0);
        EXPECT_GE (static_cast<int> (summary["encodes"]), 1);
        EXPECT_LE (static_cast<int> (summary["encodes"]), 4);
        const bool lowered = static_cast<double> (summary["lowered_for_encoder_db"]) > 0.0;
        EXPECT_EQ (lowered, static_cast<int> (summary["encodes"]) > 1);
        EXPECT_EQ (lowered, result.err.contains ("encoder's overshoot took the decoded true peak above the ceiling"))
            << result.err;

        const auto theirs = ffmpegLoudness (dir, output);
        ASSERT_TRUE (theirs.has_value());
        EXPECT_LE (theirs->truePeakDb, -1.0 + 0.05) << "as ffmpeg decodes it";
        EXPECT_NEAR (theirs->truePeakDb, truePeak, 0.15);
        EXPECT_NEAR (theirs->integratedLufs, static_cast<double> (summary["loudness"]["integrated_lufs"]), 0.1);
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
