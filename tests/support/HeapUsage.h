#pragma once

#include <cstddef>
#include <malloc.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_TESTS_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VESK_TESTS_UNDER_ASAN 1
#endif
#if VESK_TESTS_UNDER_ASAN
// The sanitizer runtime's count of the bytes in use (its header is not always installed).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// Bytes the process holds on its heap: glibc's count, or the sanitizer's under ASan, whose
// allocator bypasses glibc's.
inline size_t heapBytesInUse()
{
#if VESK_TESTS_UNDER_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}
