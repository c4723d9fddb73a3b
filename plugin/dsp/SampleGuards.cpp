/*
 * Chooses a cleanBlock build by block length and processor, falling back to the plain one for
 * short blocks.
 */
#include "SampleGuardsWide.h"

#include "dsp/saturation/CpuFeatures.h"

namespace sampleguards
{
void cleanBlockWide (const double* in, double* out, int count, double limit) noexcept
{
    if (count >= 16 && hasAvx512())
        cleanBlockAvx512 (in, out, count, limit);
    else if (count >= 8 && hasAvx2Fma())
        cleanBlockAvx2 (in, out, count, limit);
    else
        cleanBlock (in, out, count, limit);
}

void cleanBlockWide (const float* in, float* out, int count, float limit) noexcept
{
    // Each threshold is two full vectors: 32 floats for AVX-512, 16 for AVX2. So 20 floats never
    // use AVX-512.
    if (count >= 32 && hasAvx512())
        cleanBlockAvx512 (in, out, count, limit);
    else if (count >= 16 && hasAvx2Fma())
        cleanBlockAvx2 (in, out, count, limit);
    else
        cleanBlock (in, out, count, limit);
}
} // namespace sampleguards
