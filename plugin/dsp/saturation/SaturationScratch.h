#pragma once

#include <cstddef>

// Scratch arrays between the saturator's stages. A StereoPair (and what holds one) sets itself to
// 0 when constructed, which for an array on the stack is a fill on every call; these are written
// before anything reads them, so they are left unset. Used as a T*.
template <typename T, size_t N>
union Scratch
{
    Scratch() noexcept {}

    operator T*() noexcept { return values; }
    operator const T*() const noexcept { return values; }

    T values[N];
};

struct StereoPair;

// The AVX2 builds of the path's layout changes between frames and channel arrays (same values).
// count frames, any count. Only while hasAvx2Fma() is true.
void splitFramesAvx2 (const StereoPair* frames, double* left, double* right, int count) noexcept;
void mergeFramesAvx2 (const double* left, const double* right, StereoPair* frames, int count) noexcept;
