// The LV2 against the VST3: the same input through both at the same block size
// gives the same bits, and a state saved by either restores in the other.
#include "Lv2TestSupport.h"
#include "StateBlock.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace zarva::lv2;
using namespace zarva::lv2::test;

namespace
{
// One parameter choice in the two forms a render needs: the text goes to the render tool's --set
// option, the number to Lv2Instance::setParameter. Both must mean the same value, as "Sunny Tape"
// and 2.0 do for quality; otherwise the formats differ for a reason that lies in the test.
struct Setting
{
    std::string id, vst3Text;
    float lv2Value;
};

// Renders `input`, then silence to `frames`, in blocks of `block`, offline, as the
// render tool does.
StereoAudio renderThroughLv2 (const StereoAudio& input, size_t frames, uint32_t block,
                              const std::vector<Setting>& settings)
{
    Lv2Instance plugin (bundle(), input.sampleRate, block);
    EXPECT_TRUE (plugin.valid());
    StereoAudio output;
    output.sampleRate = input.sampleRate;
    // EXPECT_TRUE records the failure but does not leave the function, so this return keeps an
    // invalid instance from being run.
    if (! plugin.valid())
        return output;
    plugin.setFreeWheeling (true);
    for (const auto& s : settings)
        plugin.setParameter (s.id, s.lv2Value);

    // The copy is lengthened with zeros so that the plug-in keeps running after the input ends and
    // its tail comes out. A `frames` below the input's length would cut the input instead, which
    // the caller rules out with an assertion.
    auto padded = input;
    for (auto& channel : padded.channels)
        channel.resize (frames, 0.0f);
    for (auto& channel : output.channels)
        channel.resize (frames);
    for (size_t at = 0; at < frames; at += block)
    {
        // The last block takes what is left: 1000 frames in blocks of 333 run as 333, 333, 333 and
        // 1. No block exceeds the size the instance was created with.
        const auto n = static_cast<uint32_t> (std::min<size_t> (block, frames - at));
        plugin.run (padded.channels[0].data() + at, padded.channels[1].data() + at, output.channels[0].data() + at,
                    output.channels[1].data() + at, n);
    }
    return output;
}

// The name also becomes the suffix of the generated test's name, so it has to be unique in the
// suite and made of letters, digits or underscores, as GoogleTest demands.
struct RenderCase
{
    const char* name;
    uint32_t block;
    std::vector<Setting> settings;
};

// GoogleTest finds this through the namespace of RenderCase, so the two must stay together.
// Without it, failure messages would show the parameter as raw bytes.
void PrintTo (const RenderCase& c, std::ostream* out)
{
    *out << c.name;
}
} // namespace

class Lv2Render : public testing::TestWithParam<RenderCase>
{
};

// The VST3 is rendered first, by the tool in its own process, because the length of its file
// decides how many frames the LV2 has to render. Both outputs then have equal sizes, and the
// comparison covers the tail as well as the input.
TEST_P (Lv2Render, EqualsTheVst3RenderThroughTheRenderToolBitForBit)
{
    const auto& c = GetParam();
    const auto folder = scratchFolder();
    const auto input = testSignal (48000.0, 48000);
    ASSERT_TRUE (writeFloatWav (folder + "/in.wav", input));

    // 32-bit float output keeps the file from rounding the samples, which a comparison of bits
    // could not survive. The block size is passed on too, so that both plug-ins see the same block
    // boundaries.
    std::vector<std::string> args { folder + "/in.wav",      "-o", folder + "/vst3.wav", "--bits", "32f", "--block",
                                    std::to_string (c.block) };
    // A setting becomes two arguments, such as "--set" and "size=0.5".
    for (const auto& s : c.settings)
        args.insert (args.end(), { "--set", s.id + "=" + s.vst3Text });
    ASSERT_EQ (runRenderTool (args).exitCode, 0);
    const auto vst3 = readFloatWav (folder + "/vst3.wav");
    ASSERT_TRUE (vst3.has_value());
    ASSERT_GT (vst3->frames(), input.frames()) << "the render carries the tail";

    const auto lv2 = renderThroughLv2 (input, vst3->frames(), c.block, c.settings);
    for (size_t channel = 0; channel < 2; ++channel)
    {
        const auto& a = lv2.channels[channel];
        const auto& b = vst3->channels[channel];
        // With both ends given, std::mismatch stops at the shorter channel. A result equal to
        // a.size() therefore means that no sample of the LV2 differs, and that a failure comes
        // from the lengths alone.
        const auto firstDifference = std::mismatch (a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
        EXPECT_TRUE (sameBits (a, b)) << "channel " << channel << " first differs at frame " << firstDifference
                                      << " of " << a.size();
    }
}

INSTANTIATE_TEST_SUITE_P (
    BlocksAndSettings, Lv2Render,
    testing::Values (RenderCase { "Defaults512", 512, {} }, RenderCase { "DefaultsOddBlock", 333, {} },
                     RenderCase {
                         "SunnyTapeWithChorus",
                         512,
                         { { "quality", "Sunny Tape", 2.0f }, { "size", "0.5", 0.5f }, { "mod", "0.5", 0.5f } } }),
    [] (const auto& info) { return std::string (info.param.name); });

namespace
{
// Values off every default, as in a project a user saved; each is exact in both formats' units.
const std::vector<Setting> savedSettings {
    { "dry", "0.8", 0.8f },       { "wet", "1.2", 1.2f },        { "size", "0.3", 0.3f },
    { "time", "0.5", 0.5f },      { "predelay", "120", 120.0f }, { "tone", "0.9", 0.9f },
    { "diffusion", "0.1", 0.1f }, { "lowcut", "200", 200.0f },   { "pregain", "0.5", 0.5f },
    { "freeze", "on", 1.0f },     { "mod", "0.6", 0.6f },        { "quality", "Sunny Tape", 2.0f },
};

// The count is compared first, so a surplus parameter is noticed as well as a missing one. The
// tolerance is absolute and allows for conversion between text and float: near 200 it spans about
// six float steps. A failed ASSERT leaves this helper, not the test that called it.
void expectSavedSettings (const std::map<std::string, float>& values, const char* where)
{
    EXPECT_EQ (values.size(), savedSettings.size()) << where;
    for (const auto& s : savedSettings)
    {
        const auto it = values.find (s.id);
        ASSERT_NE (it, values.end()) << where << ": no " << s.id;
        EXPECT_NEAR (it->second, s.lv2Value, 1e-4f) << where << ": " << s.id;
    }
}

// Runs one block so that the plug-in reports what changed, and returns that.
std::map<std::string, float> reportAfterOneBlock (Lv2Instance& plugin)
{
    // Both inputs may share one silent buffer, while the outputs get one each. The report is read
    // after the run, since the run is what produces it.
    std::vector<float> silence (64, 0.0f), left (64), right (64);
    plugin.run (silence.data(), silence.data(), left.data(), right.data(), 64);
    return plugin.reportedParameters();
}
} // namespace

TEST (Lv2State, AStateTheVst3SavedRestoresTheSameTwelveValues)
{
    const auto folder = scratchFolder();
    // The short demo render is only a means to get the state written; its audio is not examined.
    std::vector<std::string> args { "--demo-length",      "0.2",         "-o",
                                    folder + "/demo.wav", "--state-out", folder + "/vst3.state" };
    for (const auto& s : savedSettings)
        args.insert (args.end(), { "--set", s.id + "=" + s.vst3Text });
    ASSERT_EQ (runRenderTool (args).exitCode, 0);
    const auto vst3State = readFile (folder + "/vst3.state");
    // Checking the source first means that a later mismatch points at the LV2's restore and not at
    // what the tool saved.
    expectSavedSettings (stateBlockValues (vst3State), "the VST3's state");

    // The LV2 state holds one property, the framework's text of the state block:
    // the VST3's block takes its place, as a host converting a project would put it.
    Lv2Instance plugin (bundle(), 48000.0, 512);
    ASSERT_TRUE (plugin.valid());
    // Saving first supplies a property with the key and type the plug-in itself uses, so that just
    // its value has to be replaced.
    auto state = plugin.saveState();
    ASSERT_TRUE (state.has_value());
    ASSERT_EQ (state->size(), 1u);
    // The value is stored with its terminating NUL, hence size() + 1 below, because the size of an
    // LV2 string atom includes it. fromFrameworkBase64 stops at that byte when it reads such a
    // value.
    const auto text = toFrameworkBase64 (vst3State);
    (*state)[0].value = std::string (text.c_str(), text.size() + 1);
    ASSERT_TRUE (plugin.restoreState (*state));

    expectSavedSettings (reportAfterOneBlock (plugin), "reported by the LV2 after the restore");
    const auto saved = plugin.saveState();
    ASSERT_TRUE (saved.has_value());
    // Text that cannot be decoded becomes an empty block, which yields no values and so fails the
    // count check in expectSavedSettings.
    expectSavedSettings (stateBlockValues (fromFrameworkBase64 ((*saved)[0].value).value_or ("")),
                         "saved again by the LV2");
}

TEST (Lv2State, AStateTheLv2SavedRestoresInTheVst3)
{
    Lv2Instance plugin (bundle(), 48000.0, 512);
    ASSERT_TRUE (plugin.valid());
    for (const auto& s : savedSettings)
        plugin.setParameter (s.id, s.lv2Value);
    // The block runs between setting and saving so that the changes have passed through the
    // plug-in's run before its state is taken. The returned report is not needed here.
    reportAfterOneBlock (plugin);
    const auto state = plugin.saveState();
    ASSERT_TRUE (state.has_value());
    ASSERT_EQ (state->size(), 1u);
    EXPECT_EQ ((*state)[0].type, LV2_ATOM__String);
    const auto block = fromFrameworkBase64 ((*state)[0].value);
    ASSERT_TRUE (block.has_value());
    expectSavedSettings (stateBlockValues (*block), "the LV2's state");

    // The render tool loads it into the VST3 and saves the VST3's own state after a render.
    const auto folder = scratchFolder();
    writeFile (folder + "/lv2.state", *block);
    ASSERT_EQ (runRenderTool ({ "--demo-length", "0.2", "-o", folder + "/demo.wav", "--state-in", folder + "/lv2.state",
                                "--state-out", folder + "/vst3.state" })
                   .exitCode,
               0);
    expectSavedSettings (stateBlockValues (readFile (folder + "/vst3.state")), "the VST3's state after the restore");
}
