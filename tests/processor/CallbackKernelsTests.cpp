/*
 * Each expected value is worked out in the test with ordinary scalar code and compared with the
 * kernel's output byte for byte. Both tests loop over the builds, keep a ForcedBuild alive around
 * every kernel call of that pass, and try each length from 0 to 40. Inputs come from the awkward
 * lists through valueAt, with a different stride per channel so that a swapped channel shows.
 * Output buffers start filled with 7, which neither list contains, so an element the kernel leaves
 * unwritten is caught.
 */
#include "processor/CallbackKernels.h"

#include "dsp/SampleGuards.h"
#include "dsp/saturation/CpuFeatures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

// Each kernel in each build (the machine's, with AVX-512 where it has it, AVX2 and the plain one
// forced) against its plain expression, bit for bit, over lengths that leave every remainder of
// every vector width and values that test the guards: signed zeros, NaN, infinities, denormals,
// the clamp's limits, values that round to another float.
namespace
{
enum class Build
{
    machine,
    avx2Forced,
    plain
};

// Holds at most one scoped override for as long as it lives; for Build::machine both pointers stay
// null and nothing is forced. Kernels must be called while it is in scope.
struct ForcedBuild
{
    explicit ForcedBuild (Build build)
    {
        if (build == Build::avx2Forced)
            avx2 = std::make_unique<ScopedAvx2Kernels>();
        if (build == Build::plain)
            plain = std::make_unique<ScopedPlainKernels>();
    }
    std::unique_ptr<ScopedAvx2Kernels> avx2;
    std::unique_ptr<ScopedPlainKernels> plain;
};

std::vector<float> awkwardFloats()
{
    const auto inf = std::numeric_limits<float>::infinity();
    return { 0.0f, -0.0f, 0.25f, -0.75f, std::numeric_limits<float>::quiet_NaN(), inf, -inf,
             std::numeric_limits<float>::denorm_min(), -1.0e-40f, 3.0e7f, -3.0e7f, 1.0e6f, 0.999999f, -1.0f,
             std::numeric_limits<float>::max(), 0.123456789f, -2.5e-3f };
}

std::vector<double> awkwardDoubles()
{
    const auto inf = std::numeric_limits<double>::infinity();
    // For the narrowing direction: 1.0e300 and -1.0e40 lie beyond the float range, 1.0e-310
    // vanishes to zero, -4.0e-39 lands on a float denormal and 1.0 + 1.0e-12 rounds to exactly 1.
    return { 0.0, -0.0, 0.1, -0.3, std::numeric_limits<double>::quiet_NaN(), inf, -inf, 1.0e-310, -4.0e-39,
             1.0e300, -1.0e40, 0.1234567890123, 1.0 + 1.0e-12, -7.25 };
}

bool sameBits (float a, float b)
{
    // Comparing with == would accept 0.0 for -0.0 and reject a NaN against itself; comparing bytes
    // does neither.
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

bool sameBits (double a, double b)
{
    return std::memcmp (&a, &b, sizeof (double)) == 0;
}

template <typename T>
T valueAt (const std::vector<T>& values, size_t i, size_t stride)
{
    // The strides used share no factor with the list sizes (17 and 14), so one pass visits each
    // value once. The i / size term shifts the next pass by one: with 17 values and stride 5, i =
    // 0 gives index 0 and i = 17 gives (85 + 1) % 17 = 1, which moves values to other vector
    // lanes.
    return values[(i * stride + i / values.size()) % values.size()];
}
} // namespace

TEST (CallbackKernels, ConversionsGiveThePlainCastsInEveryBuild)
{
    const auto floats = awkwardFloats();
    const auto doubles = awkwardDoubles();
    for (const auto build : { Build::machine, Build::avx2Forced, Build::plain })
    {
        const ForcedBuild forced (build);
        for (int n = 0; n <= 40; ++n)
        {
            std::vector<float> left ((size_t) n), right ((size_t) n);
            std::vector<StereoPair> pairs ((size_t) n, StereoPair { 7.0, 7.0 });
            for (size_t i = 0; i < (size_t) n; ++i)
            {
                left[i] = valueAt (floats, i, 5);
                right[i] = valueAt (floats, i, 3);
            }
            callbackkernels::toPairs (left.data(), right.data(), pairs.data(), n);
            for (size_t i = 0; i < (size_t) n; ++i)
            {
                ASSERT_TRUE (sameBits (pairs[i].left, (double) left[i])) << n << " " << i;
                ASSERT_TRUE (sameBits (pairs[i].right, (double) right[i])) << n << " " << i;
            }

            // The pairs are refilled with true doubles, because widened floats would narrow back
            // without any rounding.
            for (size_t i = 0; i < (size_t) n; ++i)
                pairs[i] = { valueAt (doubles, i, 5), valueAt (doubles, i, 3) };
            std::vector<float> outLeft ((size_t) n, 7.0f), outRight ((size_t) n, 7.0f);
            callbackkernels::fromPairs (pairs.data(), outLeft.data(), outRight.data(), n);
            for (size_t i = 0; i < (size_t) n; ++i)
            {
                ASSERT_TRUE (sameBits (outLeft[i], (float) pairs[i].left)) << n << " " << i;
                ASSERT_TRUE (sameBits (outRight[i], (float) pairs[i].right)) << n << " " << i;
            }
        }
    }
}

TEST (CallbackKernels, OutputAtRestGivesThePlainMixAndPeakInEveryBuild)
{
    const auto floats = awkwardFloats();
    const double gains[] = { 1.0, 0.5, 2.0, 1.0e-3, 0.7071067811865476, 3.9810717055349722 };
    for (const auto build : { Build::machine, Build::avx2Forced, Build::plain })
    {
        const ForcedBuild forced (build);
        // The end points go through the full formula too: in doubles d + 1.0 * (w - d) need not
        // equal w, as d = 0.25 and w = 1.0e-20 give 0.
        for (const auto m : { 1.0, 0.0, 0.37, 1.0 - 1.0e-7 })
        {
            for (int n = 0; n <= 40; ++n)
            {
                std::vector<float> wet ((size_t) n), dry ((size_t) n), y ((size_t) n, 7.0f), plainY ((size_t) n);
                std::vector<double> gain ((size_t) n);
                double plainPeak = 0.25;
                for (size_t i = 0; i < (size_t) n; ++i)
                {
                    wet[i] = valueAt (floats, i, 7);
                    // The dry path is cleaned before it gets here.
                    dry[i] = sampleguards::clean (valueAt (floats, i, 4));
                    gain[i] = gains[i % 6];
                    const auto d = (double) dry[i];
                    // The gain is applied and the product cleaned in double before the dry sample
                    // is subtracted. The peak takes this unrounded result, and rounding to float
                    // comes last.
                    const auto r = d + m * (sampleguards::clean ((double) wet[i] * gain[i]) - d);
                    plainPeak = std::max (plainPeak, std::abs (r));
                    plainY[i] = (float) r;
                }

                // The peak is a running maximum, so the kernel must keep the value it is handed:
                // at n = 0 it stays 0.25.
                double peak = 0.25;
                callbackkernels::mixAtRest (wet.data(), dry.data(), gain.data(), m, y.data(), n, &peak);
                EXPECT_EQ (peak, plainPeak) << n;
                std::vector<float> unpeaked ((size_t) n, 7.0f);
                // A null peak pointer asks for the mix alone, which must give the same samples.
                callbackkernels::mixAtRest (wet.data(), dry.data(), gain.data(), m, unpeaked.data(), n, nullptr);
                for (size_t i = 0; i < (size_t) n; ++i)
                {
                    ASSERT_TRUE (sameBits (y[i], plainY[i])) << "mix " << m << " n " << n << " at " << i;
                    ASSERT_TRUE (sameBits (unpeaked[i], plainY[i])) << "mix " << m << " n " << n << " at " << i;
                }
            }
        }
    }
}
