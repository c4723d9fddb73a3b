// The AVX2 build (-mavx2 -mfma) of a running crest limiter's block measurement, without fused
// products and without errno from the square root (CMakeLists.txt), so that every build gives the
// same values. Everything here but the entry point has internal linkage.

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include "CrestLimiterMeasure.h"

#include <cmath>

namespace
{
#include "CrestLimiterMeasure.inl"
} // namespace

void measureCrestBlockAvx2 (CrestMeasureBlock& block) noexcept
{
    crestmeasure::measureBlock (block);
}
