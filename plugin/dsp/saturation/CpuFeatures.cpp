/*
 * Answers which kernel build the dispatch may use. The processor and operating system are asked
 * through CPUID and XGETBV on first need, the answer is kept in function-local statics, and each
 * later call combines it with two counters that the scoped objects raise while they live. Forcing
 * plain kernels turns off both answers, forcing AVX2 kernels the AVX-512 one alone. Off x86 both
 * queries answer false.
 */
#include "CpuFeatures.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace
{
// Counts rather than flags, so that scopes nest: with two alive the first destructor leaves 1,
// which still forces. Relaxed order suffices because no other data is published through them.
std::atomic<int> plainKernelsForced { 0 };
std::atomic<int> avx2KernelsForced { 0 };

#if defined(__x86_64__) || defined(__i386__)
// XGETBV through inline assembly: the intrinsic needs -mxsave for the whole file.
unsigned long long readExtendedControlRegister (unsigned int index) noexcept
{
    unsigned int low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(index));
    return ((unsigned long long) high << 32) | low;
}

bool queryAvx2Fma() noexcept
{
    constexpr unsigned int fmaBit = 1u << 12, osxsaveBit = 1u << 27, avxBit = 1u << 28;
    constexpr unsigned int avx2Bit = 1u << 5;
    constexpr unsigned long long xmmYmmState = 0x6; // XCR0 bits 1 (SSE) and 2 (AVX)

    // Leaf 7 is read further down without another check, so its existence has to be settled here.
    if (__get_cpuid_max (0, nullptr) < 7)
        return false;

    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid (1, eax, ebx, ecx, edx);

    const auto leafOneBits = fmaBit | osxsaveBit | avxBit;
    if ((ecx & leafOneBits) != leafOneBits)
        return false;

    // Only safe to execute once OSXSAVE is confirmed.
    if ((readExtendedControlRegister (0) & xmmYmmState) != xmmYmmState)
        return false;

    __cpuid_count (7, 0, eax, ebx, ecx, edx);
    return (ebx & avx2Bit) != 0;
}

bool queryAvx512() noexcept
{
    constexpr unsigned int avx512fBit = 1u << 16, avx512dqBit = 1u << 17, avx512vlBit = 1u << 31;
    constexpr unsigned long long zmmState = 0xe6; // XCR0: SSE, AVX, opmask, ZMM0-15 high, ZMM16-31

    // Also settles that OSXSAVE is set and leaf 7 exists, which the XGETBV and CPUID steps below
    // rely on.
    if (!queryAvx2Fma())
        return false;

    // Every bit is required: a register value of 0x7 passes the YMM test, but 0x7 & 0xe6 is 0x6
    // and fails here.
    if ((readExtendedControlRegister (0) & zmmState) != zmmState)
        return false;

    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid_count (7, 0, eax, ebx, ecx, edx);
    const auto bits = avx512fBit | avx512dqBit | avx512vlBit;
    return (ebx & bits) == bits;
}
#else
bool queryAvx2Fma() noexcept
{
    return false;
}

bool queryAvx512() noexcept
{
    return false;
}
#endif
} // namespace

bool processorHasAvx2Fma() noexcept
{
    static const bool available = queryAvx2Fma();
    return available;
}

bool hasAvx2Fma() noexcept
{
    return processorHasAvx2Fma() && plainKernelsForced.load (std::memory_order_relaxed) == 0;
}

bool processorHasAvx512() noexcept
{
    static const bool available = queryAvx512();
    return available;
}

bool hasAvx512() noexcept
{
    return processorHasAvx512() && plainKernelsForced.load (std::memory_order_relaxed) == 0
           && avx2KernelsForced.load (std::memory_order_relaxed) == 0;
}

ScopedPlainKernels::ScopedPlainKernels() noexcept
{
    plainKernelsForced.fetch_add (1, std::memory_order_relaxed);
}

ScopedPlainKernels::~ScopedPlainKernels()
{
    plainKernelsForced.fetch_sub (1, std::memory_order_relaxed);
}

ScopedAvx2Kernels::ScopedAvx2Kernels() noexcept
{
    avx2KernelsForced.fetch_add (1, std::memory_order_relaxed);
}

ScopedAvx2Kernels::~ScopedAvx2Kernels()
{
    avx2KernelsForced.fetch_sub (1, std::memory_order_relaxed);
}
