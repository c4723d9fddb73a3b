#include "dsp/saturation/CpuFeatures.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>

// VESK_BENCH_KERNELS=avx2 or =plain runs every benchmark through that build of the kernels, so the
// builds can be compared on one machine.
int main (int argc, char** argv)
{
    const auto* kernels = std::getenv ("VESK_BENCH_KERNELS");
    const auto avx2 =
        kernels != nullptr && std::strcmp (kernels, "avx2") == 0 ? std::make_unique<ScopedAvx2Kernels>() : nullptr;
    const auto plain =
        kernels != nullptr && std::strcmp (kernels, "plain") == 0 ? std::make_unique<ScopedPlainKernels>() : nullptr;

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
