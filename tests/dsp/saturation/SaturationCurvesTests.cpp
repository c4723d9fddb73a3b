/*
 * Checks the biased saturation curve against its closed-form maths, and the processor flags that
 * choose the kernel build against the compiler's own check. The curve tests build a BiasCurve from
 * a bias, then compare its plain and antialiased evaluations with slopes, symmetry and an
 * antiderivative. The flag tests read the dispatch before, inside and after nested scoped objects,
 * so no other such object may be alive when they start.
 */
#include "dsp/saturation/CpuFeatures.h"
#include "dsp/saturation/SaturationCurves.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
double antiderivative (const BiasCurve& curve, double u)
{
    // The derivative in u is scale * (v / sqrt (v * v + 1) - offset), the curve under test; a
    // constant of integration would cancel in the quotient.
    const auto v = u + curve.bias;
    return curve.scale * (std::sqrt (v * v + 1.0) - curve.offset * u);
}
} // namespace

TEST (SaturationCurves, BiasCurveIsZeroWithUnitSlopeAtZero)
{
    for (const auto bias : { -0.22, 0.0, 0.09, 0.2, 0.295, 0.35 })
    {
        const auto curve = makeBiasCurve (bias);
        EXPECT_EQ (biasedSigmoid (curve, 0.0), 0.0);
        const auto h = 1.0e-6;
        EXPECT_NEAR ((biasedSigmoid (curve, h) - biasedSigmoid (curve, -h)) / (2.0 * h), 1.0, 1.0e-9) << bias;
        // The slope of v / sqrt (v * v + 1) at v = bias is (bias * bias + 1)^-1.5, so this scale
        // restores it to 1; bias 0.2 gives about 1.0606.
        EXPECT_NEAR (curve.scale, std::pow (bias * bias + 1.0, 1.5), 1.0e-15);
    }
}

TEST (SaturationCurves, ZeroBiasIsOddAndPositiveBiasSaturatesThePositiveSideHarder)
{
    const auto symmetric = makeBiasCurve (0.0);
    EXPECT_DOUBLE_EQ (biasedSigmoid (symmetric, -0.7), -biasedSigmoid (symmetric, 0.7));

    const auto biased = makeBiasCurve (0.2);
    // The two sides come to about 0.607 and 0.871.
    EXPECT_LT (std::abs (biasedSigmoid (biased, 1.0)), std::abs (biasedSigmoid (biased, -1.0)));
}

TEST (SaturationCurves, AntialiasedCurveIsTheDifferenceQuotientOfItsAntiderivative)
{
    const auto curve = makeBiasCurve (0.23);

    EXPECT_EQ (biasedSigmoidAntialiased (curve, 0.0, 0.0), 0.0);
    // Equal inputs make the quotient 0 / 0, so the curve's own value must come back; for nearly
    // equal ones the next check expects the curve at their midpoint.
    EXPECT_DOUBLE_EQ (biasedSigmoidAntialiased (curve, 0.4, 0.4), biasedSigmoid (curve, 0.4));
    EXPECT_DOUBLE_EQ (biasedSigmoidAntialiased (curve, 1.0e-6, 0.0), biasedSigmoid (curve, 5.0e-7));

    for (const auto& [x1, x0] : { std::pair { 0.501, 0.5 }, { -3.0, 2.0 }, { 12.0, 11.9 } })
    {
        const auto quotient = (antiderivative (curve, x1) - antiderivative (curve, x0)) / (x1 - x0);
        EXPECT_NEAR (biasedSigmoidAntialiased (curve, x1, x0), quotient, 1.0e-9) << x1 << " " << x0;
    }
}

TEST (CpuFeatures, ScopedPlainKernelsForcesThePlainBuildAndNests)
{
    const auto processor = processorHasAvx2Fma();
    EXPECT_EQ (hasAvx2Fma(), processor);
    {
        ScopedPlainKernels outer;
        EXPECT_FALSE (hasAvx2Fma());
        {
            ScopedPlainKernels inner;
            EXPECT_FALSE (hasAvx2Fma());
        }
        // The end of the inner object must not release the outer one's hold, as a simple on/off
        // flag would.
        EXPECT_FALSE (hasAvx2Fma());
    }
    EXPECT_EQ (hasAvx2Fma(), processor);
}

TEST (CpuFeatures, ScopedKernelsForceTheNarrowerBuildsAndNest)
{
    const auto avx2 = processorHasAvx2Fma();
    const auto avx512 = processorHasAvx512();
    EXPECT_TRUE (avx2 || !avx512);
    EXPECT_EQ (hasAvx512(), avx512);
    {
        ScopedAvx2Kernels outer;
        EXPECT_FALSE (hasAvx512());
        EXPECT_EQ (hasAvx2Fma(), avx2);
        {
            ScopedAvx2Kernels inner;
            EXPECT_FALSE (hasAvx512());
        }
        EXPECT_FALSE (hasAvx512());
    }
    EXPECT_EQ (hasAvx512(), avx512);
    {
        ScopedPlainKernels plain;
        EXPECT_FALSE (hasAvx512());
        EXPECT_FALSE (hasAvx2Fma());
    }
    EXPECT_EQ (hasAvx512(), avx512);
}

TEST (CpuFeatures, AgreesWithTheCompilerRuntimeCheck)
{
    __builtin_cpu_init();
    const bool expected = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    EXPECT_EQ (processorHasAvx2Fma(), expected);
    // AVX-512 counts only on top of AVX2 and FMA.
    const bool expected512 = expected && __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512dq")
                             && __builtin_cpu_supports ("avx512vl");
    EXPECT_EQ (processorHasAvx512(), expected512);
}
