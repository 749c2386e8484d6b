// Throughput of VaporaReverb::process: stereo, 48 kHz, blocks of 512 frames, as a
// host would drive it. "xRealtime" is seconds of audio processed per second of CPU.
// Peers on the same input: juce::dsp::Reverb with its default parameters, and a
// plain copy of the block, the floor every row pays.

#include "EngineRun.h"

#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
using namespace kelvo::bench;

std::vector<StereoFrame> noiseBlock()
{
    return noiseFrames (blockSize);
}

void reportRate (benchmark::State& state)
{
    const auto frames = static_cast<double> (state.iterations()) * blockSize;
    state.SetItemsProcessed (static_cast<std::int64_t> (frames));
    state.counters["xRealtime"] = benchmark::Counter (frames / sampleRate, benchmark::Counter::kIsRate);
}

// Arguments: quality mode, modulation amount in percent.
void processBlocks (benchmark::State& state)
{
    flushDenormals();

    ReverbSettings settings;
    settings.quality = static_cast<float> (state.range (0));
    settings.mod = static_cast<float> (state.range (1)) / 100.0f;

    VaporaReverb engine;
    engine.prepare (sampleRate);
    const auto input = noiseBlock();
    auto buffer = input;

    for (auto _ : state)
    {
        buffer = input;
        engine.updateSettings (settings);
        engine.process (buffer.data(), blockSize);
        benchmark::DoNotOptimize (buffer.data());
        benchmark::ClobberMemory();
    }

    reportRate (state);
}

BENCHMARK (processBlocks)
    ->ArgNames ({ "quality", "modPercent" })
    ->Args ({ 1, 0 }) // defaults (Cold Digital, chorus off)
    ->Args ({ 0, 0 })
    ->Args ({ 2, 0 })
    ->Args ({ 3, 0 })
    ->Args ({ 1, 100 }) // chorus active
    ->Args ({ 3, 100 });

// Silent blocks once the tail of a burst of noise has died (10 s of silence), at
// the defaults.
void silentBlocks (benchmark::State& state)
{
    flushDenormals();

    VaporaReverb engine;
    engine.prepare (sampleRate);
    const ReverbSettings settings;
    auto buffer = noiseBlock();
    const std::vector<StereoFrame> silence (blockSize);
    for (int b = 0; b < static_cast<int> (10.0 * sampleRate) / blockSize; ++b)
    {
        engine.updateSettings (settings);
        engine.process (buffer.data(), blockSize);
        buffer = silence;
    }

    for (auto _ : state)
    {
        buffer = silence;
        engine.updateSettings (settings);
        engine.process (buffer.data(), blockSize);
        benchmark::DoNotOptimize (buffer.data());
        benchmark::ClobberMemory();
    }

    reportRate (state);
}

BENCHMARK (silentBlocks);

// juce::dsp::Reverb, default parameters, on the same frames split into two channels.
void juceReverb (benchmark::State& state)
{
    flushDenormals();

    const auto input = noiseBlock();
    std::vector<float> inLeft (blockSize), inRight (blockSize);
    for (size_t i = 0; i < input.size(); ++i)
    {
        inLeft[i] = input[i].left;
        inRight[i] = input[i].right;
    }
    auto left = inLeft;
    auto right = inRight;
    float* channels[] = { left.data(), right.data() };

    juce::dsp::Reverb reverb;
    reverb.prepare ({ sampleRate, static_cast<juce::uint32> (blockSize), 2 });
    juce::dsp::AudioBlock<float> block (channels, 2, static_cast<size_t> (blockSize));

    for (auto _ : state)
    {
        left = inLeft;
        right = inRight;
        reverb.process (juce::dsp::ProcessContextReplacing<float> (block));
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        benchmark::ClobberMemory();
    }

    reportRate (state);
}

BENCHMARK (juceReverb);

// The floor: the copy of the input that every row above makes before processing.
void copyOnly (benchmark::State& state)
{
    const auto input = noiseBlock();
    auto buffer = input;

    for (auto _ : state)
    {
        buffer = input;
        benchmark::DoNotOptimize (buffer.data());
        benchmark::ClobberMemory();
    }

    reportRate (state);
}

BENCHMARK (copyOnly);
} // namespace

BENCHMARK_MAIN();
