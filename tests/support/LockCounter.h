#pragma once

#include <cstddef>

// Counts, on the current thread, calls that take a lock (mutexes, read-write locks) or block
// (condition waits, semaphores, sleeps) while a scope is armed, so a test can show that a call
// meant for the audio or message thread never waits on another thread. The test executable
// interposes the pthread functions and passes each call on to the real one.
class LockCounter
{
public:
    LockCounter() noexcept;

    size_t locks() const noexcept;
    size_t waits() const noexcept;

private:
    size_t startLocks = 0, startWaits = 0;
};
