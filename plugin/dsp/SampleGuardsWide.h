#pragma once

#include "SampleGuards.h"

// Kept apart from SampleGuards.h so that only the stages that use it depend on it.
namespace sampleguards
{
// cleanBlock for longer blocks: the same values, with AVX-512 or AVX2 where the processor has it
// (hasAvx512, hasAvx2Fma), defined out of line so that no copy built for either stands in for the
// plain one.
void cleanBlockWide (const double* in, double* out, int count, double limit = maxSampleMagnitude) noexcept;
void cleanBlockWide (const float* in, float* out, int count, float limit = (float) maxSampleMagnitude) noexcept;

// The AVX2 builds behind cleanBlockWide; only for processors with AVX2.
void cleanBlockAvx2 (const double* in, double* out, int count, double limit) noexcept;
void cleanBlockAvx2 (const float* in, float* out, int count, float limit) noexcept;

// The AVX-512 builds; only for processors with AVX-512 F, DQ and VL.
void cleanBlockAvx512 (const double* in, double* out, int count, double limit) noexcept;
void cleanBlockAvx512 (const float* in, float* out, int count, float limit) noexcept;
} // namespace sampleguards
