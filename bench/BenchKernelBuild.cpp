#include "dsp/saturation/CpuFeatures.h"

#include <cstdlib>
#include <cstring>
#include <memory>

// VESK_BENCH_KERNELS=avx2 (or plain) makes the whole benchmark run choose that build of the
// saturation kernels, so that one binary times each build on a machine that has the wider ones.
namespace
{
struct KernelBuildFromEnvironment
{
    KernelBuildFromEnvironment()
    {
        const auto* value = std::getenv ("VESK_BENCH_KERNELS");
        if (value == nullptr)
            return;
        if (std::strcmp (value, "avx2") == 0)
            avx2 = std::make_unique<ScopedAvx2Kernels>();
        else if (std::strcmp (value, "plain") == 0)
            plain = std::make_unique<ScopedPlainKernels>();
    }

    std::unique_ptr<ScopedAvx2Kernels> avx2;
    std::unique_ptr<ScopedPlainKernels> plain;
};

const KernelBuildFromEnvironment kernelBuildFromEnvironment;
} // namespace
