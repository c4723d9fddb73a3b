#pragma once

#include "dsp/saturation/CpuFeatures.h"

#include <benchmark/benchmark.h>

#include <optional>

// Holds one build of the wide stages for a benchmark's life: 0 plain, 1 AVX2, 2 AVX-512 (the
// machine's widest). A build this processor lacks skips the benchmark: check available().
class BenchBuild
{
public:
    BenchBuild (benchmark::State& state, int build)
    {
        if ((build == 1 && !processorHasAvx2Fma()) || (build == 2 && !processorHasAvx512()))
        {
            state.SkipWithError ("this processor lacks the build");
            usable = false;
        }
        else if (build == 0)
            plain.emplace();
        else if (build == 1)
            avx2.emplace();
    }

    bool available() const noexcept { return usable; }

private:
    bool usable = true;
    std::optional<ScopedPlainKernels> plain;
    std::optional<ScopedAvx2Kernels> avx2;
};
