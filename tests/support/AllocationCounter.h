#pragma once

#include <atomic>
#include <cstddef>

// Counts global operator new calls on the current thread while a scope is armed,
// so a test can prove that an audio-thread call allocates nothing.
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();

    size_t allocations() const noexcept;

private:
    size_t start = 0;
};

namespace allocation_counter_detail
{
size_t threadAllocations() noexcept;
}
