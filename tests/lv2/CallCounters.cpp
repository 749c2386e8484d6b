/*
 * Replaces the C allocation functions and several pthread lock functions with versions that count
 * the call and then forward it to the real one. Counting is on only between the construction and
 * destruction of a CallCounter, and all the counts are thread-local, so a counter sees just the
 * calls of its own thread and must be read there. Constructing one clears the shared counts, so
 * two can't be nested on a thread. After watchInside names a lock, calls made while it is held are
 * also counted separately.
 */
#include "CallCounters.h"

#include <pthread.h>

#include <cstddef>
#include <dlfcn.h>

// glibc's own allocator, under the names it exports for this purpose.
extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void* __libc_memalign (size_t, size_t);

namespace
{
thread_local bool counting = false;
thread_local int allocationCount = 0;
thread_local int lockCount = 0;
thread_local const void* lastLockTaken = nullptr;
thread_local const void* watchedLock = nullptr;
thread_local int watchedDepth = 0;
thread_local int insideCount = 0;
thread_local int allocationsInsideCount = 0;

void countAllocation()
{
    if (! counting)
        return;
    ++allocationCount;
    if (watchedDepth > 0)
        ++allocationsInsideCount;
}

void countLock (const void* lock)
{
    // The inside test comes before the depth rises, so the first take of the watched lock isn't
    // inside itself. Taking watched A, then B, then A again gives three locks, two of them inside,
    // and a depth of 2.
    if (! counting)
        return;
    ++lockCount;
    lastLockTaken = lock;
    if (watchedDepth > 0)
        ++insideCount;
    if (lock == watchedLock)
        ++watchedDepth;
}

void countUnlock (const void* lock)
{
    // The depth check ignores the release of a lock taken before watching began, which would
    // otherwise push the depth below zero.
    if (counting && lock == watchedLock && watchedDepth > 0)
        --watchedDepth;
}

template <typename Function>
Function next (const char* name)
{
    // RTLD_NEXT skips this object and finds the following definition. A plain call by name would
    // come back to the wrapper and recurse without end.
    return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
}
} // namespace

extern "C" void* malloc (size_t size)
{
    countAllocation();
    // Forwards to glibc's direct name instead of using dlsym, which may itself allocate and
    // re-enter this function. Blocks still come from glibc's heap, so the ordinary free can
    // release them.
    return __libc_malloc (size);
}

extern "C" void* calloc (size_t count, size_t size)
{
    countAllocation();
    return __libc_calloc (count, size);
}

extern "C" void* realloc (void* p, size_t size)
{
    countAllocation();
    return __libc_realloc (p, size);
}

extern "C" void* memalign (size_t alignment, size_t size)
{
    countAllocation();
    return __libc_memalign (alignment, size);
}

extern "C" void* aligned_alloc (size_t alignment, size_t size)
{
    countAllocation();
    return __libc_memalign (alignment, size);
}

extern "C" int posix_memalign (void** out, size_t alignment, size_t size)
{
    countAllocation();
    *out = __libc_memalign (alignment, size);
    // posix_memalign reports failure through its return value, unlike the other allocators here,
    // which return null.
    return *out != nullptr ? 0 : 12; // ENOMEM
}

extern "C" int pthread_mutex_lock (pthread_mutex_t* m)
{
    // Looked up on the first call and kept, so later locks skip the symbol search.
    static const auto real = next<int (*) (pthread_mutex_t*)> ("pthread_mutex_lock");
    countLock (m);
    return real (m);
}

extern "C" int pthread_mutex_trylock (pthread_mutex_t* m)
{
    static const auto real = next<int (*) (pthread_mutex_t*)> ("pthread_mutex_trylock");
    countLock (m);
    return real (m);
}

extern "C" int pthread_mutex_unlock (pthread_mutex_t* m)
{
    static const auto real = next<int (*) (pthread_mutex_t*)> ("pthread_mutex_unlock");
    countUnlock (m);
    return real (m);
}

extern "C" int pthread_rwlock_rdlock (pthread_rwlock_t* l)
{
    static const auto real = next<int (*) (pthread_rwlock_t*)> ("pthread_rwlock_rdlock");
    countLock (l);
    return real (l);
}

extern "C" int pthread_rwlock_wrlock (pthread_rwlock_t* l)
{
    static const auto real = next<int (*) (pthread_rwlock_t*)> ("pthread_rwlock_wrlock");
    countLock (l);
    return real (l);
}

namespace zarva::lv2
{
CallCounter::CallCounter()
{
    // Everything is cleared before counting starts. With watchedLock null, no real lock matches
    // until watchInside is called.
    allocationCount = lockCount = insideCount = allocationsInsideCount = watchedDepth = 0;
    lastLockTaken = watchedLock = nullptr;
    counting = true;
}

CallCounter::~CallCounter()
{
    counting = false;
}

int CallCounter::allocations() const
{
    return allocationCount;
}

int CallCounter::locks() const
{
    return lockCount;
}

const void* CallCounter::lastLock() const
{
    return lastLockTaken;
}

void CallCounter::watchInside (const void* outer)
{
    // Takes effect from the next time the lock is taken: if it is already held, the depth stays at
    // zero and nothing counts as inside. Call it after construction, which clears the watched
    // lock.
    watchedLock = outer;
}

int CallCounter::locksInside() const
{
    return insideCount;
}

int CallCounter::allocationsInside() const
{
    return allocationsInsideCount;
}
} // namespace zarva::lv2
