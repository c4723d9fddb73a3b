#pragma once

#include <cstdint>
#include <cstring>

namespace vorel
{

// condition ? a : b by bit masks. The compiler keeps a float comparison that chooses between two
// values as a branch (the comparison may trap), which stops a loop from vectorising; a mask does
// not. For the analyzer's per-bin loops.
inline float pick (bool condition, float a, float b) noexcept
{
    const auto mask = 0u - (uint32_t) condition;
    uint32_t bitsA, bitsB;
    std::memcpy (&bitsA, &a, sizeof (bitsA));
    std::memcpy (&bitsB, &b, sizeof (bitsB));
    const auto bits = (bitsA & mask) | (bitsB & ~mask);
    float result;
    std::memcpy (&result, &bits, sizeof (result));
    return result;
}

inline float larger (float a, float b) noexcept
{
    return pick (a > b, a, b);
}

inline float smaller (float a, float b) noexcept
{
    return pick (a < b, a, b);
}

} // namespace vorel
