#pragma once

// Run-time choice between the plain kernels and their AVX2/FMA and AVX-512 builds.

// True when the processor has AVX2 and FMA and the operating system saves the YMM registers.
// Asked once per process (thread-safe); afterwards a cheap read, safe on the audio thread.
// Returns false while plain kernels are forced (see ScopedPlainKernels).
bool hasAvx2Fma() noexcept;

// The processor's own answer, ignoring any forcing; for tests and benchmarks that need both builds.
bool processorHasAvx2Fma() noexcept;

// True when, beside AVX2 and FMA, the processor has AVX-512 F, DQ and VL and the operating system
// saves the ZMM and mask registers. Same cost and thread rules as hasAvx2Fma. Returns false while
// plain or AVX2 kernels are forced.
bool hasAvx512() noexcept;

// The processor's own answer, ignoring any forcing.
bool processorHasAvx512() noexcept;

// While an instance lives, hasAvx2Fma answers false, so that tests and benchmarks on an AVX2
// machine can run the plain kernels through the ordinary dispatch. Nests; not for use while
// audio runs on another thread.
class ScopedPlainKernels
{
public:
    ScopedPlainKernels() noexcept;
    ~ScopedPlainKernels();

    ScopedPlainKernels (const ScopedPlainKernels&) = delete;
    ScopedPlainKernels& operator= (const ScopedPlainKernels&) = delete;
};

// While an instance lives, hasAvx512 answers false (hasAvx2Fma is unchanged), so that tests and
// benchmarks on an AVX-512 machine can run the AVX2 kernels through the ordinary dispatch. Nests;
// not for use while audio runs on another thread.
class ScopedAvx2Kernels
{
public:
    ScopedAvx2Kernels() noexcept;
    ~ScopedAvx2Kernels();

    ScopedAvx2Kernels (const ScopedAvx2Kernels&) = delete;
    ScopedAvx2Kernels& operator= (const ScopedAvx2Kernels&) = delete;
};
