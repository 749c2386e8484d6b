// The fast engine, on every kernel set this processor runs, against the plain
// per-frame reference: the same output bits over a table of scenarios, each run
// with denormals flushed (as the plug-in runs) and not.

#include "EngineTestSupport.h"
#include "ReferenceReverb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>
#include <xmmintrin.h>

namespace kelvo::dsp
{
namespace
{
using namespace testing_support;

// One thing a host does to the engine.
struct Command
{
    enum class Kind
    {
        prepare,
        settings,
        block
    } kind;
    double rate = 0.0;
    ReverbSettings settings {};
    std::vector<StereoFrame> frames {};
};

using Script = std::vector<Command>;

struct ScriptWriter
{
    Script script;
    Lcg rng;

    void prepare (double rate) { script.push_back ({ Command::Kind::prepare, rate }); }
    void settings (const ReverbSettings& s) { script.push_back ({ Command::Kind::settings, 0.0, s }); }

    // Noise bursts and impulses with silences between them, so that tails decay
    // into the smallest values.
    void block (int count, float level = 0.5f)
    {
        Command c { Command::Kind::block };
        c.frames.resize (static_cast<size_t> (count));
        for (auto& f : c.frames)
        {
            const auto pick = rng.next() % 64;
            if (pick < 20)
                f = { level * rng.bipolar(), level * rng.bipolar() };
            else if (pick == 20)
                f = { level, -level };
        }
        script.push_back (std::move (c));
    }

    int oddBlockSize() { return 1 + static_cast<int> (rng.next() % 1100); }

    // Blocks of odd sizes, each after the same settings, until frames have passed.
    void oddBlocksFor (int frames, const ReverbSettings& s, float level = 0.5f)
    {
        for (int done = 0; done < frames;)
        {
            const int n = oddBlockSize();
            settings (s);
            block (n, level);
            done += n;
        }
    }
};

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

float* field (ReverbSettings& s, int index)
{
    float* fields[] = { &s.dry,       &s.wet,    &s.size,    &s.time,   &s.predelay, &s.tone,
                        &s.diffusion, &s.lowcut, &s.pregain, &s.freeze, &s.mod,      &s.quality };
    return fields[index];
}

// Each field anywhere in a span a little wider than its range.
ReverbSettings randomSettings (Lcg& rng)
{
    const float highs[] = { 2.5f, 2.5f, 1.2f, 1.2f, 300.0f, 1.2f, 1.2f, 1200.0f, 5.0f, 1.0f, 1.2f, 4.0f };
    ReverbSettings s;
    for (int i = 0; i < 12; ++i)
        *field (s, i) = rng.between (-0.1f * highs[i], highs[i]);
    return s;
}

Script oddBlockCuts (float mod)
{
    ScriptWriter w { {}, Lcg { 11 } };
    w.prepare (48000.0);
    ReverbSettings s;
    s.mod = mod;
    for (int frames = 0; frames < 60000;)
    {
        const int n = w.oddBlockSize();
        w.settings (s);
        w.block (n);
        frames += n;
    }
    return w.script;
}

Script everyParameterSweptPerBlock()
{
    ScriptWriter w { {}, Lcg { 12 } };
    w.prepare (44100.0);
    const float highs[] = { 1.5f, 1.5f, 1.0f, 0.999f, 250.0f, 1.0f, 1.0f, 1000.0f, 4.0f, 1.0f, 1.0f, 3.0f };
    ReverbSettings s;
    s.mod = 0.4f;
    for (int round = 0; round < 4; ++round)
        for (int i = 0; i < 12; ++i)
            for (const float share : { 0.0f, 0.37f, 1.0f, 2.0f })
                for (const float special : { 1.0f, nan, -inf, inf, -1.0f })
                {
                    *field (s, i) = special == 1.0f ? share * highs[i] : special;
                    w.settings (s);
                    w.block (1 + (round * 97 + i * 13) % 300);
                }
    return w.script;
}

Script reprepareAtOtherRates()
{
    ScriptWriter w { {}, Lcg { 13 } };
    for (const double rate : { 44100.0, 96000.0, 22050.0, 192000.0, 0.0, 1.5, 48000.0, 8000.0 })
    {
        w.prepare (rate);
        for (int b = 0; b < 12; ++b)
        {
            w.settings (randomSettings (w.rng));
            w.block (w.oddBlockSize());
        }
    }
    return w.script;
}

Script freezeToggles()
{
    ScriptWriter w { {}, Lcg { 14 } };
    w.prepare (48000.0);
    ReverbSettings s;
    s.time = 0.9f;
    s.mod = 0.25f;
    for (int b = 0; b < 90; ++b)
    {
        s.freeze = (b / 7) % 2 == 1 ? 1.0f : 0.0f;
        w.settings (s);
        w.block (w.oddBlockSize(), b % 3 == 0 ? 0.5f : 0.0f);
    }
    return w.script;
}

Script randomSettingsPerBlock()
{
    ScriptWriter w { {}, Lcg { 15 } };
    w.prepare (44100.0);
    for (int b = 0; b < 150; ++b)
    {
        w.settings (randomSettings (w.rng));
        w.block (w.oddBlockSize());
    }
    return w.script;
}

// The quality changes every block while a hold is under way.
Script qualitySwitchedMidHold()
{
    ScriptWriter w { {}, Lcg { 16 } };
    w.prepare (48000.0);
    ReverbSettings s;
    for (int b = 0; b < 200; ++b)
    {
        s.quality = static_cast<float> ((b * 7) % 4);
        s.mod = b % 2 == 0 ? 0.0f : 0.6f;
        w.settings (s);
        w.block (1 + static_cast<int> (w.rng.next() % 11));
    }
    return w.script;
}

// Infinite, NaN and huge samples, with the chorus off and on.
Script nonFiniteAndHugeSamples()
{
    ScriptWriter w { {}, Lcg { 17 } };
    w.prepare (48000.0);
    ReverbSettings s;
    s.pregain = 4.0f;
    const float odd[] = { inf, -inf, nan, 3.0e38f, -3.0e38f, 1.0e30f };
    for (int b = 0; b < 60; ++b)
    {
        s.mod = b % 2 == 0 ? 0.0f : 1.0f;
        w.settings (s);
        w.block (w.oddBlockSize());
        auto& frames = w.script.back().frames;
        frames[w.rng.next() % frames.size()].left = odd[b % 6];
        frames[w.rng.next() % frames.size()].right = odd[(b + 3) % 6];
    }
    return w.script;
}

// Before the first prepare the rings hold one frame each.
Script beforePrepare()
{
    ScriptWriter w { {}, Lcg { 18 } };
    ReverbSettings s;
    s.predelay = 40.0f;
    s.mod = 0.8f;
    for (int b = 0; b < 30; ++b)
    {
        s.quality = static_cast<float> (b % 4);
        w.settings (s);
        w.block (w.oddBlockSize());
    }
    return w.script;
}

// Sound, then silence long enough for the engine to skip silent blocks (with
// denormals flushed), then sound again, twice, in odd block cuts. Silent frames hold
// zeros of either sign.
Script soundThenSilence (ReverbSettings s, double silentSeconds)
{
    ScriptWriter w { {}, Lcg { 19 } };
    w.prepare (48000.0);
    for (int round = 0; round < 2; ++round)
    {
        w.oddBlocksFor (static_cast<int> (0.4 * 48000.0), s, 0.5f);
        w.oddBlocksFor (static_cast<int> (silentSeconds * 48000.0), s, 0.0f);
    }
    return w.script;
}

// The size toggles every block between one where the first all-pass reads short of
// the smear's cells and one where it reads them, at full modulation, so that what the
// smear stored while out of reach is heard.
Script smearComesIntoReach()
{
    ScriptWriter w { {}, Lcg { 20 } };
    w.prepare (48000.0);
    ReverbSettings s;
    s.mod = 1.0f;
    for (int b = 0; b < 300; ++b)
    {
        s.size = b % 2 == 0 ? 0.5f : 1.0f;
        w.settings (s);
        w.block (b % 2 == 0 ? w.oddBlockSize() : 1 + static_cast<int> (w.rng.next() % 13));
    }
    return w.script;
}

// At the smallest size, full modulation swings the smear's read position down to 0
// for half of each slow cycle: whole runs of frames read their own head cell, as the
// chunk found it.
Script smearHeldAtItsHead()
{
    ScriptWriter w { {}, Lcg { 21 } };
    w.prepare (48000.0);
    ReverbSettings s;
    s.size = 0.0f;
    s.mod = 1.0f;
    w.oddBlocksFor (60000, s);
    return w.script;
}

ReverbSettings frozen()
{
    ReverbSettings s;
    s.freeze = 1.0f;
    return s;
}

ReverbSettings cassetteWithChorus()
{
    ReverbSettings s;
    s.quality = 3.0f;
    s.mod = 1.0f;
    return s;
}

struct Scenario
{
    const char* name;
    std::function<Script()> write;
};

const Scenario scenarios[] = {
    { "odd block cuts, chorus off", [] { return oddBlockCuts (0.0f); } },
    { "odd block cuts, chorus on", [] { return oddBlockCuts (0.7f); } },
    { "every parameter swept per block, out of range and NaN included", everyParameterSweptPerBlock },
    { "re-prepared mid-stream at other rates", reprepareAtOtherRates },
    { "freeze toggled", freezeToggles },
    { "random settings every block", randomSettingsPerBlock },
    { "quality switched while a hold runs", qualitySwitchedMidHold },
    { "infinite, NaN and huge input samples", nonFiniteAndHugeSamples },
    { "before the first prepare", beforePrepare },
    { "the smear coming into the first all-pass's reach", smearComesIntoReach },
    { "the smear held at its head by full modulation", smearHeldAtItsHead },
    { "silence after sound, defaults", [] { return soundThenSilence ({}, 3.0); } },
    { "silence after sound, frozen", [] { return soundThenSilence (frozen(), 8.0); } },
    { "silence after sound, cassette with the chorus", [] { return soundThenSilence (cassetteWithChorus(), 3.0); } },
};

// Flushes denormals (flush to zero, denormals are zero) for its lifetime, or leaves them.
struct DenormalMode
{
    explicit DenormalMode (bool flush)
        : saved (_mm_getcsr())
    {
        _mm_setcsr (flush ? (saved | 0x8040u) : (saved & ~0x8040u));
    }
    ~DenormalMode() { _mm_setcsr (saved); }
    unsigned saved;
};

// Plays the script to the engine and returns its output; afterBlock runs after each block.
template <typename Engine>
std::vector<StereoFrame> play (const Script& script, Engine& engine, bool flushDenormals,
                               const std::function<void()>& afterBlock = {})
{
    const DenormalMode mode (flushDenormals);
    std::vector<StereoFrame> output;
    for (const auto& c : script)
    {
        if (c.kind == Command::Kind::prepare)
            engine.prepare (c.rate);
        else if (c.kind == Command::Kind::settings)
            engine.updateSettings (c.settings);
        else
        {
            auto frames = c.frames;
            engine.process (frames.data(), static_cast<int> (frames.size()));
            output.insert (output.end(), frames.begin(), frames.end());
            if (afterBlock)
                afterBlock();
        }
    }
    return output;
}

// The index of the first frame whose bits differ, or -1.
long firstDifference (const std::vector<StereoFrame>& a, const std::vector<StereoFrame>& b)
{
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        if (bitsOf (a[i].left) != bitsOf (b[i].left) || bitsOf (a[i].right) != bitsOf (b[i].right))
            return static_cast<long> (i);
    return a.size() == b.size() ? -1 : static_cast<long> (std::min (a.size(), b.size()));
}

TEST (ReferenceEquivalence, EveryKernelSetGivesTheReferencesBitsInEveryScenario)
{
    for (const auto& scenario : scenarios)
    {
        const Script script = scenario.write();
        for (const bool flush : { true, false })
        {
            reference::ReferenceReverb referenceEngine;
            const auto expected = play (script, referenceEngine, flush);
            ASSERT_FALSE (expected.empty());

            for (const auto* set : runnableKernelSets())
            {
                VaporaReverb engine;
                engine.useKernels (*set);
                const auto actual = play (script, engine, flush);
                const long at = firstDifference (actual, expected);
                EXPECT_EQ (at, -1) << scenario.name << ", kernels " << set->name
                                   << (flush ? ", denormals flushed" : ", denormals kept") << ": first differing frame "
                                   << at << " of " << expected.size();
            }
        }
    }
}

// The silence scenarios above must really reach the skipped blocks, and leave them
// when sound returns.
TEST (ReferenceEquivalence, SilenceScenariosSkipBlocksAndProcessAgainWhenSoundReturns)
{
    const std::pair<ReverbSettings, double> cases[] = { { {}, 3.0 }, { frozen(), 8.0 }, { cassetteWithChorus(), 3.0 } };
    for (const auto& [settings, seconds] : cases)
    {
        VaporaReverb engine;
        int skipped = 0, resumed = 0;
        bool wasSkipping = false;
        play (soundThenSilence (settings, seconds), engine, true,
              [&]
              {
                  skipped += engine.skipsSilence() ? 1 : 0;
                  resumed += wasSkipping && ! engine.skipsSilence() ? 1 : 0;
                  wasSkipping = engine.skipsSilence();
              });
        EXPECT_GT (skipped, 50) << "freeze " << settings.freeze << ", quality " << settings.quality;
        EXPECT_EQ (resumed, 1) << "freeze " << settings.freeze << ", quality " << settings.quality;
    }
}

} // namespace
} // namespace kelvo::dsp
