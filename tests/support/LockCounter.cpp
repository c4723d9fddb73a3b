/*
 * Defines the pthread, semaphore and sleep functions in the executable itself, so that the dynamic
 * linker binds calls here ahead of the C library. Each wrapper raises one of two per-thread totals
 * and forwards to the next definition. A LockCounter stores both totals when built and reports the
 * differences, so it must be read on the thread that built it.
 */
#include "LockCounter.h"

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>

namespace
{
// Running totals that are never reset, so several counters can overlap on one thread.
thread_local size_t locksOnThisThread = 0;
thread_local size_t waitsOnThisThread = 0;

// The next definition after this executable's: a sanitizer's interceptor or the C library.
template <typename Function>
Function nextDefinition (const char* name) noexcept
{
    // RTLD_NEXT skips this executable. An ordinary lookup by name could find the wrapper itself
    // and recurse without end.
    return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
}
} // namespace

LockCounter::LockCounter() noexcept : startLocks (locksOnThisThread), startWaits (waitsOnThisThread) {}
size_t LockCounter::locks() const noexcept
{
    return locksOnThisThread - startLocks;
}
size_t LockCounter::waits() const noexcept
{
    return waitsOnThisThread - startWaits;
}

// Parameters and arguments are passed with their parentheses, so their commas survive the macro
// and they can be pasted as they stand: for sem_wait the pointer type becomes int (*) (sem_t * s).
// The lookup runs once, on the first call. Counting comes before forwarding, so a call that fails
// or times out still counts.
#define VESK_COUNTED(counter, result, name, parameters, arguments)                                                     \
    extern "C" result name parameters                                                                                  \
    {                                                                                                                  \
        static const auto next = nextDefinition<result (*) parameters> (#name);                                        \
        ++counter;                                                                                                     \
        return next arguments;                                                                                         \
    }

// The same wrapper with noexcept, to agree with how the system headers declare the lock functions.
// The waiting functions use the plain form because they are cancellation points, and glibc cancels
// a thread by unwinding its stack, which a noexcept frame would turn into termination.
#define VESK_COUNTED_NOTHROW(counter, result, name, parameters, arguments)                                             \
    extern "C" result name parameters noexcept                                                                         \
    {                                                                                                                  \
        static const auto next = nextDefinition<result (*) parameters> (#name);                                        \
        ++counter;                                                                                                     \
        return next arguments;                                                                                         \
    }

// Taking a lock counts even when uncontended, and a trylock counts even when it fails. Unlocking
// is not counted.
VESK_COUNTED_NOTHROW (locksOnThisThread, int, pthread_mutex_lock, (pthread_mutex_t * m), (m))
VESK_COUNTED_NOTHROW (locksOnThisThread, int, pthread_mutex_trylock, (pthread_mutex_t * m), (m))
VESK_COUNTED_NOTHROW (locksOnThisThread, int, pthread_mutex_timedlock, (pthread_mutex_t * m, const struct timespec* t),
                      (m, t))
VESK_COUNTED_NOTHROW (locksOnThisThread, int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
VESK_COUNTED_NOTHROW (locksOnThisThread, int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
VESK_COUNTED_NOTHROW (locksOnThisThread, int, pthread_spin_lock, (pthread_spinlock_t * l), (l))
VESK_COUNTED (waitsOnThisThread, int, pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t* m), (c, m))
VESK_COUNTED (waitsOnThisThread, int, pthread_cond_timedwait,
              (pthread_cond_t * c, pthread_mutex_t* m, const struct timespec* t), (c, m, t))
VESK_COUNTED (waitsOnThisThread, int, pthread_cond_clockwait,
              (pthread_cond_t * c, pthread_mutex_t* m, clockid_t id, const struct timespec* t), (c, m, id, t))
VESK_COUNTED (waitsOnThisThread, int, sem_wait, (sem_t * s), (s))
VESK_COUNTED (waitsOnThisThread, int, sem_timedwait, (sem_t * s, const struct timespec* t), (s, t))
VESK_COUNTED (waitsOnThisThread, int, nanosleep, (const struct timespec* t, struct timespec* r), (t, r))
VESK_COUNTED (waitsOnThisThread, int, clock_nanosleep,
              (clockid_t id, int flags, const struct timespec* t, struct timespec* r), (id, flags, t, r))
