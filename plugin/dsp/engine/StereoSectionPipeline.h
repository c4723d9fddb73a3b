#pragma once

#include "StereoPair.h"
#include "processor/BandFilterDesign.h"

// The block path's pipeline for a run of settled stereo bands: consecutive section sets placed
// Stereo without a first-order section, applied in order over one chunk in place (at most
// maxPipelineFrames frames at a time), frame-major and skewed over the sections so the bands'
// recursions overlap. The result equals running each set's processBlock in turn (to the bit in
// the plain build; in the AVX2 and AVX-512 builds within the rounding of their regrouped step,
// with tiny states flushed at the chunk's end instead of at every frame), overflow resets
// included. Audio thread; no allocation.
// A whole block of the usual sizes: the longer the chunk, the less the skew at its ends weighs.
constexpr int maxPipelineFrames = 512;
constexpr int maxPipelineSets = 16;

// Chooses the AVX-512 build when the processor has it, else the AVX2/FMA build, else the plain one.
// A chunk longer than maxPipelineFrames runs in pieces of that length.
void runStereoSectionPipeline (FilterSectionSet* const* sets, int setCount, StereoPair* chain, int count) noexcept;

// The AVX2/FMA build: two sections per vector, left and right of each. Only on processors where
// hasAvx2Fma() holds.
void runStereoSectionPipelineAvx2 (FilterSectionSet* const* sets, int setCount, StereoPair* chain, int count) noexcept;

// The AVX-512 build: four sections per vector, left and right of each. Only on processors where
// hasAvx512() holds.
void runStereoSectionPipelineAvx512 (FilterSectionSet* const* sets, int setCount, StereoPair* chain,
                                     int count) noexcept;
