/*
 * Replaces the program's global operator new and delete so that allocations can be counted per
 * thread. The throwing forms go through the two helpers and the nothrow forms count for
 * themselves; memory comes from malloc or aligned_alloc. An AllocationCounter stores the thread's
 * running total when built and later reports the difference, so it must be read on the thread that
 * built it. Direct malloc calls are not counted.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
// Never reset, so nested counters do not disturb each other; being per thread, it needs no atomic.
thread_local size_t allocationsOnThisThread = 0;

void* countedAllocate (std::size_t size)
{
    ++allocationsOnThisThread;
    // malloc (0) may return null, which would look like a failure, so one byte is requested
    // instead.
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* countedAllocateAligned (std::size_t size, std::align_val_t alignment)
{
    ++allocationsOnThisThread;
    const auto align = static_cast<std::size_t> (alignment);
    // Rounds up to a multiple of the alignment, as aligned_alloc expects: 100 bytes at 64 become
    // 163 / 64 * 64 = 128.
    const auto rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;
    if (auto* p = std::aligned_alloc (align, rounded))
        return p;
    throw std::bad_alloc();
}
} // namespace

namespace allocation_counter_detail
{
size_t threadAllocations() noexcept { return allocationsOnThisThread; }
} // namespace allocation_counter_detail

AllocationCounter::AllocationCounter() : start (allocationsOnThisThread) {}
AllocationCounter::~AllocationCounter() = default;
size_t AllocationCounter::allocations() const noexcept { return allocationsOnThisThread - start; }

void* operator new (std::size_t size) { return countedAllocate (size); }
void* operator new[] (std::size_t size) { return countedAllocate (size); }
// Cannot use countedAllocate: its bad_alloc would leave a noexcept function and terminate. Failure
// is returned as null.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    ++allocationsOnThisThread;
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    ++allocationsOnThisThread;
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new (std::size_t size, std::align_val_t alignment) { return countedAllocateAligned (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return countedAllocateAligned (size, alignment); }
// free accepts memory from both malloc and aligned_alloc, so size and alignment can be ignored in
// all these forms.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
