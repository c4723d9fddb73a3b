#include "dsp/SampleGuards.h"
#include "dsp/SampleGuardsWide.h"
#include "dsp/saturation/CpuFeatures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{
template <typename T>
std::vector<T> awkwardValues()
{
    const auto inf = std::numeric_limits<T>::infinity();
    const auto limit = (T) sampleguards::maxSampleMagnitude;
    return { (T) 0,
             -(T) 0,
             (T) 0.25,
             (T) -0.75,
             std::numeric_limits<T>::quiet_NaN(),
             inf,
             -inf,
             std::numeric_limits<T>::denorm_min(),
             -std::numeric_limits<T>::denorm_min(),
             limit,
             -limit,
             (T) 3.0e7,
             (T) -3.0e7,
             std::numeric_limits<T>::max(),
             std::numeric_limits<T>::lowest(),
             std::nextafter (limit, inf),
             std::nextafter (-limit, -inf),
             (T) 1.5 };
}

// Every value cleanBlock writes is the one clean gives, bit for bit (signed zeros included), over
// lengths that leave every remainder of the vector width, in place and into another array, and
// with a limit of its own.
template <typename T>
void checkBlockAgainstSamples()
{
    const auto values = awkwardValues<T>();
    for (const auto limit : { (T) sampleguards::maxSampleMagnitude, (T) 1.0 })
    {
        for (size_t length = 0; length <= values.size(); ++length)
        {
            std::vector<T> in (values.begin(), values.begin() + (std::ptrdiff_t) length), out (length, (T) 7);
            auto inPlace = in;
            sampleguards::cleanBlock (in.data(), out.data(), (int) length, limit);
            sampleguards::cleanBlock (inPlace.data(), inPlace.data(), (int) length, limit);
            for (size_t i = 0; i < length; ++i)
            {
                const auto expected = sampleguards::clean (in[i], limit);
                EXPECT_EQ (std::memcmp (&out[i], &expected, sizeof (T)), 0) << in[i] << " length " << length;
                EXPECT_EQ (std::memcmp (&inPlace[i], &expected, sizeof (T)), 0) << in[i] << " in place";
            }
        }
    }
}
} // namespace

TEST (SampleGuards, BlockCleanEqualsTheSampleCleanForEveryValue)
{
    checkBlockAgainstSamples<double>();
    checkBlockAgainstSamples<float>();
}

// The wide form in each build (the machine's, AVX2 and plain forced), over lengths that leave
// every remainder of every vector width: the same bits as clean for every awkward value.
template <typename T>
void checkWideAgainstSamples()
{
    const auto values = awkwardValues<T>();
    for (const auto limit : { (T) sampleguards::maxSampleMagnitude, (T) 1.0 })
    {
        for (size_t length = 0; length <= 3 * values.size(); ++length)
        {
            std::vector<T> in (length), out (length, (T) 7);
            for (size_t i = 0; i < length; ++i)
                in[i] = values[(i * 7) % values.size()];
            auto inPlace = in;
            sampleguards::cleanBlockWide (in.data(), out.data(), (int) length, limit);
            sampleguards::cleanBlockWide (inPlace.data(), inPlace.data(), (int) length, limit);
            for (size_t i = 0; i < length; ++i)
            {
                const auto expected = sampleguards::clean (in[i], limit);
                ASSERT_EQ (std::memcmp (&out[i], &expected, sizeof (T)), 0) << in[i] << " length " << length;
                ASSERT_EQ (std::memcmp (&inPlace[i], &expected, sizeof (T)), 0) << in[i] << " in place";
            }
        }
    }
}

TEST (SampleGuards, WideBlockCleanEqualsTheSampleCleanInEveryBuild)
{
    enum Build
    {
        machine, // AVX-512 where the processor has it
        avx2,
        plain
    };
    for (const auto build : { machine, avx2, plain })
    {
        if (build == avx2 && !processorHasAvx2Fma())
            continue;
        std::unique_ptr<ScopedAvx2Kernels> forcedAvx2;
        std::unique_ptr<ScopedPlainKernels> forcedPlain;
        if (build == avx2)
            forcedAvx2 = std::make_unique<ScopedAvx2Kernels>();
        if (build == plain)
            forcedPlain = std::make_unique<ScopedPlainKernels>();
        checkWideAgainstSamples<double>();
        checkWideAgainstSamples<float>();
    }
}
