// A fixed run of engine blocks on noise, for counting instructions per block under
// callgrind: a second of warm-up, then the counted blocks, all inside
// processCountedBlocks so that callgrind can collect that call alone.
//
//   ZARVA_KERNELS=avx2 valgrind --tool=callgrind --toggle-collect='processCountedBlocks*' \
//       zarva_engine_blocks [--block N] [--blocks N] [--quality Q] [--mod M]
//
// Instructions per block are the collected total divided by the blocks counted.

#include "EngineRun.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
using namespace kelvo::bench;

struct Options
{
    int block = 64;
    int blocks = 200;
    ReverbSettings settings;
};

Options parse (int argc, char** argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const char* value = argv[i + 1];
        if (std::strcmp (argv[i], "--block") == 0)
            o.block = std::max (1, std::atoi (value));
        else if (std::strcmp (argv[i], "--blocks") == 0)
            o.blocks = std::max (1, std::atoi (value));
        else if (std::strcmp (argv[i], "--quality") == 0)
            o.settings.quality = std::strtof (value, nullptr);
        else if (std::strcmp (argv[i], "--mod") == 0)
            o.settings.mod = std::strtof (value, nullptr);
    }
    return o;
}

void processBlocks (VaporaReverb& engine, const Options& o, int blocks, std::vector<StereoFrame>& buffer,
                    const std::vector<StereoFrame>& input)
{
    for (int b = 0; b < blocks; ++b)
    {
        buffer = input;
        engine.updateSettings (o.settings);
        engine.process (buffer.data(), o.block);
    }
}
} // namespace

// Outside the anonymous namespace and never inlined, so callgrind finds it by name.
[[gnu::noinline]] void processCountedBlocks (VaporaReverb& engine, const Options& o, std::vector<StereoFrame>& buffer,
                                             const std::vector<StereoFrame>& input)
{
    processBlocks (engine, o, o.blocks, buffer, input);
}

int main (int argc, char** argv)
{
    flushDenormals();
    const Options o = parse (argc, argv);

    VaporaReverb engine;
    engine.prepare (sampleRate);
    const auto input = noiseFrames (o.block);
    auto buffer = input;

    processBlocks (engine, o, static_cast<int> (sampleRate) / o.block, buffer, input);
    processCountedBlocks (engine, o, buffer, input);

    double sum = 0.0;
    for (const auto& f : buffer)
        sum += static_cast<double> (f.left) + static_cast<double> (f.right);
    std::printf ("%d blocks of %d counted; last block's sum %.9g\n", o.blocks, o.block, sum);
    return 0;
}
