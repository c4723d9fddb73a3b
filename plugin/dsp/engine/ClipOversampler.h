#pragma once

#include <cstddef>
#include <cstdint>

// The interpolator and the two decimator chains of one oversampled clipper path (2x, 4x or 8x).
// Interpolation is a cascade of half-band stages; decimation starts with a droop-compensating
// stage that undoes the high-frequency loss of the antiderivative clipping, then half-band
// stages. With the half-sample delay of that clipping, a path's latency is a whole number of
// base-rate samples: 54 (2x), 62 (4x) or 64 (8x). Double precision, stereo pairs.
//
// Every history is a mirrored ring (R entries stored twice), so any R consecutive entries are
// contiguous and the filter loops never wrap. Created zeroed; all calls are audio-thread safe
// (no allocation, no lock).
class ClipOversampler
{
public:
    struct Pair
    {
        double left = 0.0;
        double right = 0.0;
    };

    enum class Chain
    {
        clipped,
        delta
    };

    static constexpr int maxFactor = 8;

    // factorIndex 1, 2 or 3 for 2x, 4x or 8x.
    explicit ClipOversampler (int factorIndex) noexcept;

    int getFactorIndex() const noexcept { return factorIndex; }
    int getFactor() const noexcept { return 1 << factorIndex; }

    // One base-rate pair in, getFactor() oversampled pairs out, in time order.
    void upsample (Pair input, Pair* output) noexcept;

    // The 8x interpolation chain: one base-rate pair in, eight pairs out.
    void upsample8x (Pair input, Pair* output) noexcept;

    // getFactor() oversampled pairs in time order through the named chain's decimators.
    Pair downsample (Chain chain, const Pair* input) noexcept;

    // Every history of every chain.
    void reset() noexcept;

    // Only the delta chain's decimator histories; the interpolator and clipped chain go on.
    void resetDelta() noexcept;

    template <size_t R>
    struct InterpolatorHistory
    {
        Pair ring[2 * R];
        int32_t writeIndex = 0;
    };

    template <size_t R>
    struct DecimatorHistory
    {
        Pair even[2 * R];
        Pair odd[2 * R];
        int32_t writeIndex = 0;
    };

    struct DecimatorChain
    {
        DecimatorHistory<64> droop108;
        DecimatorHistory<32> droop32;
        DecimatorHistory<16> droop16;
        DecimatorHistory<32> halfband31;
        DecimatorHistory<64> halfband107;
    };

private:
    int factorIndex = 1;

    InterpolatorHistory<64> halfband107;
    InterpolatorHistory<32> halfband31;
    InterpolatorHistory<16> halfband15;
    DecimatorChain clippedChain;
    DecimatorChain deltaChain;
};
