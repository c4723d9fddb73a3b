#pragma once

#include "dsp/engine/StereoPair.h"
#include "processor/BandFilterDesign.h"

// One edge of the harmonics range: two state-variable sections forming a fourth-order
// Butterworth high-pass or low-pass, with a cutoff and an amount that glide to their targets.
// The cutoff is kept as x = t / (1 + t), t = tan (pi fc / fs), so the glide stays inside 0..1.
// Audio thread; no allocation.
struct HarmonicsChain
{
    static constexpr double firstDamping = 1.8477590650225735;  // 2 cos (pi / 8)
    static constexpr double secondDamping = 0.7653668647301795; // 2 cos (3 pi / 8)

    FilterSection sections[2] {};
    double states[2][2][2] {}; // section, channel, (ic1, ic2)
    double cutoff = 0.0;
    double targetCutoff = 0.0;
    double amount = 0.0;
    double targetAmount = 0.0;
    bool highPass = false;

    // Sets the output weights of both sections for a high-pass or a low-pass.
    void setKind (bool isHighPass) noexcept;

    // Designs both sections from the current cutoff.
    void updateCoefficients() noexcept;

    void clearStates() noexcept;
    void clearChannel (int channel) noexcept;

    // Clears the states and jumps both glides to their targets.
    void snap() noexcept;

    // One step on both channels, or on one channel (0 or 1). With an amount below 1 the
    // result is blended with the input.
    StereoPair processStereo (StereoPair x) noexcept;
    double processChannel (double x, int channel) noexcept;
};

// Limits a saturating band's harmonics to the range chosen on the band card: a fourth-order
// high-pass at the low limit (only when it is above 0 Hz) and a fourth-order low-pass at the
// high limit (only below 96 kHz and below 0.475 fs). Each edge fades in and out with a 20 ms
// time constant. Audio thread; no allocation.
class HarmonicsRangeFilter
{
public:
    // Rate in Hz, limits in Hz. Snaps both edges.
    void prepare (double sampleRate, double lowHz, double highHz) noexcept;

    // New limits in Hz; a silent edge jumps to its cutoff at once and then fades in.
    void setRange (double lowHz, double highHz) noexcept;

    // Jumps both edges to their targets.
    void snap() noexcept;

    // One smoothing step; call once per sample while enabled.
    void update() noexcept;

    // A sample that is not finite clears its channel and gives 0.
    StereoPair processStereo (StereoPair h) noexcept;

    // count samples of update and processStereo, in place, while enabled; both channels side by
    // side while the edges rest.
    void processStereoBlock (StereoPair* h, int32_t count) noexcept;
    double processMono (double v) noexcept;

    // processStereoBlock of two filters over their own blocks. While both rest with the same
    // edges running they run side by side (AVX2 build); each gives exactly its own block form.
    static void processStereoBlockPair (HarmonicsRangeFilter& a, StereoPair* ha, HarmonicsRangeFilter& b,
                                        StereoPair* hb, int32_t count) noexcept;

    // processStereoBlock of four filters (filters[k] over blocks[k]). While all four rest with the
    // same edges running they run side by side (AVX-512 build), otherwise as two pairs; each gives
    // exactly its own block form.
    static void processStereoBlockQuad (HarmonicsRangeFilter* const* filters, StereoPair* const* blocks,
                                        int32_t count) noexcept;

    // Filters of one key (0 or more) run side by side in processStereoBlockPair and
    // processStereoBlockQuad: they rest with the same edges running. -1 for a filter that runs alone.
    int sideBySideKey() const noexcept;

    bool isEnabled() const noexcept { return enabled; }
    // True when the last block ran beside another filter's (a pair's or a group of four's).
    bool ranBesideAnother() const noexcept { return lastBlockPaired; }
    const HarmonicsChain& getHighPass() const noexcept { return highPass; }
    const HarmonicsChain& getLowPass() const noexcept { return lowPass; }

private:
    bool restsWithWholeEdges() const noexcept;
    static void processStereoBlockPairAvx2 (HarmonicsRangeFilter& a, StereoPair* ha, HarmonicsRangeFilter& b,
                                            StereoPair* hb, int32_t count) noexcept;
    static void processStereoBlockQuadAvx512 (HarmonicsRangeFilter* const* filters, StereoPair* const* blocks,
                                              int32_t count) noexcept;
    void retarget (HarmonicsChain& chain, bool run, double limitHz) noexcept;
    void clearChannel (int channel) noexcept;
    double processChannelChains (double x, int channel) noexcept;
    void updateEnabled() noexcept;

    HarmonicsChain highPass;
    HarmonicsChain lowPass;
    bool enabled = false;
    bool changed = false;
    bool lastBlockPaired = false;
    double sampleRate = 48000.0;
    double smoothing = 0.0;
    double lastLow = 0.0;
    double lastHigh = 96000.0;
};
