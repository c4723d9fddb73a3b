#pragma once

#include "dsp/saturation/CpuFeatures.h"

#include <optional>

// The three builds of the saturation kernels that the run-time dispatch chooses between, for
// tests that compare them.
enum class KernelBuild
{
    plain,
    avx2,
    avx512
};

inline const char* kernelBuildName (KernelBuild b)
{
    return b == KernelBuild::plain ? "plain" : b == KernelBuild::avx2 ? "avx2" : "avx512";
}

inline bool kernelBuildAvailable (KernelBuild b)
{
    return b == KernelBuild::plain || (b == KernelBuild::avx2 ? processorHasAvx2Fma() : processorHasAvx512());
}

// Makes the dispatch choose the given build (when the processor has it) while the object lives.
struct ScopedKernelBuild
{
    explicit ScopedKernelBuild (KernelBuild b)
    {
        if (b == KernelBuild::plain)
            plain.emplace();
        else if (b == KernelBuild::avx2)
            avx2.emplace();
    }

    std::optional<ScopedPlainKernels> plain;
    std::optional<ScopedAvx2Kernels> avx2;
};
