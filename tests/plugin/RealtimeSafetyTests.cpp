// Counts heap allocations made on this thread while a flag is armed, by
// replacing the global allocation functions for the whole test binary.
#include "ProcessorFixture.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool counting = false;
thread_local int allocations = 0;

void* allocate (std::size_t size)
{
    if (counting)
        ++allocations;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

struct AllocationCounter
{
    AllocationCounter() { allocations = 0; counting = true; }
    ~AllocationCounter() { counting = false; }
    int count() const { return allocations; }
};
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    if (counting)
        ++allocations;
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t& tag) noexcept { return operator new (size, tag); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

TEST (RealtimeSafety, ProcessBlockAtTheAnnouncedSizeNeverAllocates)
{
    KelvoVaporaReverbAudioProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    juce::MidiBuffer midi;

    // Every quality mode, freeze on and off, chorus on, long predelay.
    zarva::test::setPlain (processor, "mod", 1.0f);
    zarva::test::setPlain (processor, "predelay", 250.0f);

    for (int block = 0; block < 16; ++block)
    {
        zarva::test::setPlain (processor, "quality", static_cast<float> (block % 4));
        zarva::test::setPlain (processor, "freeze", static_cast<float> ((block / 4) % 2));
        auto buffer = zarva::test::testSignal (2, block % 2 == 0 ? 512 : 100);

        AllocationCounter counter;
        processor.processBlock (buffer, midi);
        ASSERT_EQ (counter.count(), 0) << "block " << block;
    }
}

TEST (RealtimeSafety, ALongerBlockThanAnnouncedAllocatesOnceOnly)
{
    KelvoVaporaReverbAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    juce::MidiBuffer midi;
    auto longBlock = zarva::test::testSignal (2, 1024);
    auto again = zarva::test::testSignal (2, 1024);

    int first = 0, second = 0;
    {
        AllocationCounter counter;
        processor.processBlock (longBlock, midi);
        first = counter.count();
    }
    {
        AllocationCounter counter;
        processor.processBlock (again, midi);
        second = counter.count();
    }
    EXPECT_EQ (first, 1);
    EXPECT_EQ (second, 0);
}
