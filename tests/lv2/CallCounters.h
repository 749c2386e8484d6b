#pragma once

// Counts heap allocations and lock acquisitions made on this thread while a
// counter is alive, for the whole process: the allocation functions and the
// pthread lock entry points are replaced in this test binary, which exports them,
// so calls from a plug-in loaded with dlopen land here too.

namespace zarva::lv2
{
class CallCounter final
{
public:
    CallCounter();
    ~CallCounter();
    CallCounter (const CallCounter&) = delete;
    CallCounter& operator= (const CallCounter&) = delete;

    int allocations() const;
    int locks() const;
    // The last lock taken while counting.
    const void* lastLock() const;

    // Locks and allocations while `outer` was held by this thread (a recursive
    // re-entry of `outer` itself counts as a lock inside it).
    void watchInside (const void* outer);
    int locksInside() const;
    int allocationsInside() const;
};
} // namespace zarva::lv2
