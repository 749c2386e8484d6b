// Counts heap allocations and lock acquisitions made on this thread while a flag
// is armed, by replacing the global allocation functions and the pthread lock
// entry points for the whole test binary.
#include "ProcessorFixture.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>
#include <mutex>
#include <new>

namespace
{
// All three are per thread, so work done by other threads in the process never shows in a test's
// figures. Counting starts off and is armed only by AllocationCounter.
thread_local bool counting = false;
thread_local int allocations = 0;
thread_local int locks = 0;

template <typename Function>
Function next (const char* name)
{
    // RTLD_NEXT looks past this binary's own definition to the next one in the search order. A
    // plain call by name from the replacements below would reach themselves and recurse without
    // end.
    return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
}

void* countedMalloc (std::size_t size) noexcept
{
    if (counting)
        ++allocations;
    // malloc (0) may return null, which allocate would take for a failure, while operator new must
    // return a non-null pointer even for size 0. One byte avoids both.
    return std::malloc (size == 0 ? 1 : size);
}

void* allocate (std::size_t size)
{
    if (void* p = countedMalloc (size))
        return p;
    throw std::bad_alloc();
}

// Arms the counters for its own scope, starting from zero. The counters are shared by the whole
// thread, so two of these must not overlap: the inner one would reset the outer one's figures and
// disarm it on leaving.
struct AllocationCounter
{
    AllocationCounter()
    {
        allocations = 0;
        locks = 0;
        counting = true;
    }
    ~AllocationCounter() { counting = false; }
    int count() const { return allocations; }
    int lockCount() const { return locks; }
};

void countLock()
{
    if (counting)
        ++locks;
}
} // namespace

extern "C" int pthread_mutex_lock (pthread_mutex_t* m)
{
    static const auto real = next<int (*) (pthread_mutex_t*)> ("pthread_mutex_lock");
    countLock();
    return real (m);
}

extern "C" int pthread_mutex_trylock (pthread_mutex_t* m)
{
    // The count is taken before the real call, so an attempt that fails to get the lock counts as
    // well.
    static const auto real = next<int (*) (pthread_mutex_t*)> ("pthread_mutex_trylock");
    countLock();
    return real (m);
}

extern "C" int pthread_rwlock_rdlock (pthread_rwlock_t* l)
{
    static const auto real = next<int (*) (pthread_rwlock_t*)> ("pthread_rwlock_rdlock");
    countLock();
    return real (l);
}

extern "C" int pthread_rwlock_wrlock (pthread_rwlock_t* l)
{
    static const auto real = next<int (*) (pthread_rwlock_t*)> ("pthread_rwlock_wrlock");
    countLock();
    return real (l);
}

void* operator new (std::size_t size)
{
    return allocate (size);
}
void* operator new[] (std::size_t size)
{
    return allocate (size);
}
// The nothrow forms report failure by returning null, so they go to countedMalloc directly and
// skip the throw in allocate.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    return countedMalloc (size);
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    return countedMalloc (size);
}
// Every replaced operator new takes its memory from std::malloc, so each form of delete has to
// hand it back to std::free.
void operator delete (void* p) noexcept
{
    std::free (p);
}
void operator delete[] (void* p) noexcept
{
    std::free (p);
}
// Libraries built with sized deallocation call these even where this compiler does
// not declare them.
#if ! defined(__cpp_sized_deallocation)
void operator delete (void* p, std::size_t) noexcept;
void operator delete[] (void* p, std::size_t) noexcept;
#endif
void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    std::free (p);
}

TEST (RealtimeSafety, TheCountersSeeAllocationsAndLocks)
{
    juce::CriticalSection section;
    std::mutex mutex;
    // Declared after the two locks so that making them is not counted. The make_unique below is
    // the one allocation expected, and the two guards are the two lock calls.
    AllocationCounter counter;
    auto allocated = std::make_unique<int> (1);
    {
        const juce::ScopedLock lock (section);
        const std::lock_guard<std::mutex> guard (mutex);
    }
    EXPECT_EQ (counter.count(), 1);
    EXPECT_EQ (counter.lockCount(), 2);
}

TEST (RealtimeSafety, ProcessBlockAtTheAnnouncedSizeNeverAllocatesNorLocks)
{
    KelvoVaporaReverbAudioProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    juce::MidiBuffer midi;
    auto* quality = processor.parameters.getParameter ("quality");

    // Every parameter at its minimum, its maximum and a point between, each
    // with every quality mode, so that every stage and branch runs.
    for (auto* param : processor.getParameters())
    {
        for (float normalised : { 0.0f, 1.0f, 0.37f })
        {
            param->setValueNotifyingHost (normalised);
            for (int mode = 0; mode < 4; ++mode)
            {
                // When the outer loop reaches the quality parameter itself, this overwrites the
                // value it has just set.
                quality->setValueNotifyingHost (quality->convertTo0to1 (static_cast<float> (mode)));
                // Modes 0 and 2 get a full block of 512 samples, modes 1 and 3 a short one of 100.
                auto buffer = zarva::test::testSignal (2, mode % 2 == 0 ? 512 : 100);

                // Armed only now, because setting parameters and building the buffer may allocate
                // or lock.
                AllocationCounter counter;
                processor.processBlock (buffer, midi);
                ASSERT_EQ (counter.count(), 0) << param->getName (32) << " at " << normalised << ", mode " << mode;
                ASSERT_EQ (counter.lockCount(), 0) << param->getName (32) << " at " << normalised << ", mode " << mode;
            }
        }
    }
}

TEST (RealtimeSafety, ALongerBlockThanAnnouncedAllocatesOnceOnly)
{
    KelvoVaporaReverbAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    juce::MidiBuffer midi;
    auto longBlock = zarva::test::testSignal (2, 1024);
    auto again = zarva::test::testSignal (2, 1024);

    // The figures are copied out so that each counter is disarmed before the next step. Both
    // buffers were made earlier for the same reason.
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
    // 1024 samples exceed the announced 256, so the first call may allocate once. The second, of
    // the same length, has to manage with what is already there.
    EXPECT_EQ (first, 1);
    EXPECT_EQ (second, 0);
}
