#include "dsp/saturation/CpuFeatures.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>

// VESK_BENCH_KERNELS=avx2 (or plain) times the AVX2 (or plain) builds of the vector paths on a
// processor that has more, through the ordinary dispatch.
int main (int argc, char** argv)
{
    const char* kernels = std::getenv ("VESK_BENCH_KERNELS");
    const bool avx2 = kernels != nullptr && std::strcmp (kernels, "avx2") == 0;
    const bool plain = kernels != nullptr && std::strcmp (kernels, "plain") == 0;
    const auto forceAvx2 = avx2 ? std::make_unique<ScopedAvx2Kernels>() : nullptr;
    const auto forcePlain = plain ? std::make_unique<ScopedPlainKernels>() : nullptr;

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
