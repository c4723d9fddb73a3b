#pragma once

// Run-time choice between the plain saturation kernels and their AVX2/FMA builds.

// True when the processor has AVX2 and FMA and the operating system saves the YMM registers.
// Asked once per process (thread-safe); afterwards a cheap read, safe on the audio thread.
// Returns false while plain kernels are forced (see ScopedPlainKernels).
bool hasAvx2Fma() noexcept;

// The processor's own answer, ignoring any forcing; for tests and benchmarks that need both builds.
bool processorHasAvx2Fma() noexcept;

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
