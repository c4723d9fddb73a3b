// VESK_BENCH_KERNELS=avx2 (or plain) runs every benchmark with that build of the kernels on a
// processor that has a wider one, so that the builds can be timed against each other.

#include "dsp/saturation/CpuFeatures.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
struct KernelBuildSwitch
{
    std::unique_ptr<ScopedAvx2Kernels> avx2;
    std::unique_ptr<ScopedPlainKernels> plain;

    KernelBuildSwitch()
    {
        if (const auto* build = std::getenv ("VESK_BENCH_KERNELS"))
        {
            if (std::strcmp (build, "avx2") == 0)
                avx2 = std::make_unique<ScopedAvx2Kernels>();
            else if (std::strcmp (build, "plain") == 0)
                plain = std::make_unique<ScopedPlainKernels>();
        }
    }
};

const KernelBuildSwitch kernelBuildSwitch;
} // namespace
