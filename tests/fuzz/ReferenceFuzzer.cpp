// Drives the fast engine and the plain reference with the same fuzzer-chosen
// settings, rates, block cuts, samples and denormal mode, and stops at the first
// output bit on which they differ.
#include "../dsp/ReferenceReverb.h"
#include "FuzzBytes.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <xmmintrin.h>

namespace
{
using kelvo::dsp::StereoFrame;
using zarva::fuzz::ByteReader;

// Two bits of the SSE control register: 0x8000 zeroes denormal results, 0x0040 reads denormal
// operands as zero.
constexpr unsigned flushBits = 0x8040u; // flush to zero, denormals are zero

void compareBlocks (const std::vector<StereoFrame>& fast, const std::vector<StereoFrame>& plain, int count, int step)
{
    // Comparing bytes instead of floats tells 0.0 from -0.0 and lets two NaNs with the same bits
    // match. A count of zero compares nothing and passes.
    if (std::memcmp (fast.data(), plain.data(), sizeof (StereoFrame) * static_cast<size_t> (count)) == 0)
        return;
    for (int i = 0; i < count; ++i)
        if (std::memcmp (&fast[static_cast<size_t> (i)], &plain[static_cast<size_t> (i)], sizeof (StereoFrame)) != 0)
        {
            // %a prints hexadecimal floats, so a difference in the last bit still shows.
            std::fprintf (stderr, "reference fuzz: step %d, frame %d: engine (%a, %a), reference (%a, %a)\n", step, i,
                          static_cast<double> (fast[static_cast<size_t> (i)].left),
                          static_cast<double> (fast[static_cast<size_t> (i)].right),
                          static_cast<double> (plain[static_cast<size_t> (i)].left),
                          static_cast<double> (plain[static_cast<size_t> (i)].right));
            std::abort();
        }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The control register belongs to the thread and outlives this call, so it is saved here and
    // put back at the end. Otherwise one input's denormal mode would leak into the next.
    const unsigned savedMode = _mm_getcsr();
    ByteReader in { data, size };
    kelvo::dsp::VaporaReverb engine;
    kelvo::dsp::reference::ReferenceReverb reference;
    std::vector<StereoFrame> fast (zarva::fuzz::maxBlock), plain (zarva::fuzz::maxBlock);

    for (int step = 0; step < 64 && ! in.empty(); ++step)
    {
        // Remainders 3 and 4 both reach the default case, so two of five values process audio.
        // Nothing forces a prepare first: a block may run on freshly constructed objects.
        switch (in.byte() % 5)
        {
        case 0:
        {
            const double rate = zarva::fuzz::sampleRates[in.byte() % std::size (zarva::fuzz::sampleRates)];
            engine.prepare (rate);
            reference.prepare (rate);
            break;
        }
        case 1:
        {
            const auto settings = zarva::fuzz::readSettings (in);
            engine.updateSettings (settings);
            reference.updateSettings (settings);
            break;
        }
        // Both modes start from savedMode, so the other control bits keep their values whatever
        // was chosen before.
        case 2: _mm_setcsr ((in.byte() & 1) != 0 ? (savedMode | flushBits) : (savedMode & ~flushBits)); break;
        default:
        {
            const int count = in.word() % (zarva::fuzz::maxBlock + 1);
            zarva::fuzz::readFrames (in, fast.data(), count);
            // Both sides process in place, so the input must be copied before the engine
            // overwrites it.
            std::copy_n (fast.begin(), count, plain.begin());
            engine.process (fast.data(), count);
            reference.process (plain.data(), count);
            compareBlocks (fast, plain, count, step);
            break;
        }
        }
    }
    _mm_setcsr (savedMode);
    return 0;
}
