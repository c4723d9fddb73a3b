#pragma once

#include "dsp/engine/StereoPair.h"

// The audio callback's conversions and its output stage at rest, each in the widest build the
// processor has (AVX-512 where hasAvx512, AVX2 where hasAvx2Fma, otherwise SSE2), with the same
// bits in every build.
// Audio thread; nothing allocates.
namespace callbackkernels
{
// pairs[k] = { left[k], right[k] } in double precision.
void toPairs (const float* left, const float* right, StereoPair* pairs, int n) noexcept;

// left[k] = (float) pairs[k].left and right[k] = (float) pairs[k].right.
void fromPairs (const StereoPair* pairs, float* left, float* right, int n) noexcept;

// y[i] = (float) (d + m (clean (w g) - d)) with w = wet[i], g = gain[i], d = dry[i], the same
// operations in the same order as that plain expression; when peak is not null the largest
// |d + m (clean (w g) - d)| is raised into *peak.
void mixAtRest (const float* wet, const float* dry, const double* gain, double m, float* y, int n,
                double* peak) noexcept;

// The AVX-512 builds behind them; only for processors with AVX-512 F, DQ and VL.
void toPairsAvx512 (const float* left, const float* right, StereoPair* pairs, int n) noexcept;
void fromPairsAvx512 (const StereoPair* pairs, float* left, float* right, int n) noexcept;
void mixAtRestAvx512 (const float* wet, const float* dry, const double* gain, double m, float* y, int n,
                      double* peak) noexcept;

// The AVX2 builds; only for processors with AVX2.
void toPairsAvx2 (const float* left, const float* right, StereoPair* pairs, int n) noexcept;
void fromPairsAvx2 (const StereoPair* pairs, float* left, float* right, int n) noexcept;
void mixAtRestAvx2 (const float* wet, const float* dry, const double* gain, double m, float* y, int n,
                    double* peak) noexcept;
} // namespace callbackkernels
