// The AVX2 build of the level compensation, compiled with -mavx2 -mfma but without fused
// products: the plain build's arithmetic in the same order, so both give the same values. Four
// frames of one channel share a register; the correction filter runs frame by frame on both
// channels as in the plain build. Everything here but the entry point has internal linkage.

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include "LevelCompensation.h"

#include "dsp/SampleGuards.h"

#include <algorithm>
#include <cmath>
#include <immintrin.h>
#include <limits>
#include <type_traits>

namespace
{
#include "LevelCompensationBody.inl"
#include "LevelCompensationGroup.inl"

// N frames of one input sample, four frames of a channel per register.
template <int N>
struct WideFrames
{
    // One register per channel for N = 4 and two for N = 8; N has to be a multiple of 4, or the
    // remaining frames would be left out.
    static constexpr size_t vectors = N / 4;

    // The last dry vector turned by one frame: lane 0 holds the last frame.
    __m256d turnedLeft, turnedRight;
    // Filled by measure and read again by correct, so measure has to run first on the same frames.
    __m256d midLeft[vectors], midRight[vectors], wetLeft[vectors], wetRight[vectors];
    // The correction filter's memory, left channel in lane 0 and right in lane 1, with the same
    // coefficient in both.
    __m128d state, coefficient;

    // Loads what finish stored after the preceding block. The last dry frame is spread over all
    // lanes, though midpoints reads only lane 0.
    explicit WideFrames (const LevelCompensationState& s) noexcept
        : turnedLeft (_mm256_set1_pd (s.previousDry[0])), turnedRight (_mm256_set1_pd (s.previousDry[1])),
          state (_mm_loadu_pd (s.correctionState)), coefficient (_mm_set1_pd (s.correctionCoefficient))
    {
    }

    // The frames of the dry signal half a frame earlier.
    static __m256d midpoints (__m256d dry, __m256d& turned) noexcept
    {
        // Rotates { d0, d1, d2, d3 } to { d3, d0, d1, d2 }. The blend then replaces lane 0 with
        // the last frame of the preceding vector, so each lane holds the frame before its own.
        // With a last frame of 2 and dry { 4, 6, 8, 10 }, previous is { 2, 4, 6, 8 } and the
        // midpoints are { 3, 5, 7, 9 }.
        const auto next = _mm256_permute4x64_pd (dry, _MM_SHUFFLE (2, 1, 0, 3));
        const auto previous = _mm256_blend_pd (next, turned, 1);
        // Must come after the blend, which still needs the old value; lane 0 now carries d3 to the
        // next vector.
        turned = next;
        return _mm256_mul_pd (_mm256_set1_pd (0.5), _mm256_add_pd (previous, dry));
    }

    // Adds the squares of four frames of both channels to the running sums, frame after frame.
    static __m128d addSquares (__m128d sums, __m256d left, __m256d right, bool first) noexcept
    {
        // even holds the squares { L0, R0, L2, R2 } and odd { L1, R1, L3, R3 }, so each 128-bit
        // half is one frame with left in lane 0.
        const auto even = _mm256_unpacklo_pd (_mm256_mul_pd (left, left), _mm256_mul_pd (right, right));
        const auto odd = _mm256_unpackhi_pd (_mm256_mul_pd (left, left), _mm256_mul_pd (right, right));
        // Adds frames 0, 1, 2, 3 in turn. Rounding depends on the order of additions, so summing
        // whole registers first could change the last bits. For the first vector the sum starts
        // from frame 0 itself and the value passed in is ignored.
        sums = first ? _mm256_castpd256_pd128 (even) : _mm_add_pd (sums, _mm256_castpd256_pd128 (even));
        sums = _mm_add_pd (sums, _mm256_castpd256_pd128 (odd));
        sums = _mm_add_pd (sums, _mm256_extractf128_pd (even, 1));
        return _mm_add_pd (sums, _mm256_extractf128_pd (odd, 1));
    }

    // Gives the energy per frame, both channels added together: with N = 4 and every midpoint 1,
    // each channel sums to 4 and dryEnergy is 8 / 4 = 2. The wet arrays hold a difference, so the
    // saturated signal is midpoint plus wet. Each call moves the remembered dry frame on, so it
    // must run once per group of frames, in time order.
    void measure (const double* dryL, const double* dryR, const double* wetL, const double* wetR, double& dryEnergy,
                  double& saturatedEnergy) noexcept
    {
        auto drySum = _mm_setzero_pd(), saturatedSum = _mm_setzero_pd();
        for (size_t v = 0; v < vectors; ++v)
        {
            midLeft[v] = midpoints (_mm256_loadu_pd (dryL + 4 * v), turnedLeft);
            midRight[v] = midpoints (_mm256_loadu_pd (dryR + 4 * v), turnedRight);
            wetLeft[v] = _mm256_loadu_pd (wetL + 4 * v);
            wetRight[v] = _mm256_loadu_pd (wetR + 4 * v);
            drySum = addSquares (drySum, midLeft[v], midRight[v], v == 0);
            saturatedSum = addSquares (saturatedSum, _mm256_add_pd (midLeft[v], wetLeft[v]),
                                       _mm256_add_pd (midRight[v], wetRight[v]), v == 0);
        }
        dryEnergy = (_mm_cvtsd_f64 (drySum) + _mm_cvtsd_f64 (_mm_unpackhi_pd (drySum, drySum))) / N;
        saturatedEnergy =
            (_mm_cvtsd_f64 (saturatedSum) + _mm_cvtsd_f64 (_mm_unpackhi_pd (saturatedSum, saturatedSum))) / N;
    }

    // Writes keep * wet + (q - state), where q is amount times the saturated signal and state is q
    // after a one-pole low-pass. Only the faster part of q is thus added. With coefficient 0.25,
    // state 0 and a constant q of 1, the state goes to 0.25 and then 0.4375, so the added part
    // shrinks from 0.75 to 0.5625.
    void correct (double amountValue, double keepValue, double* wetL, double* wetR) noexcept
    {
        const auto amount = _mm256_set1_pd (amountValue);
        const auto keep = _mm256_set1_pd (keepValue);
        for (size_t v = 0; v < vectors; ++v)
        {
            const auto qLeft = _mm256_mul_pd (amount, _mm256_add_pd (midLeft[v], wetLeft[v]));
            const auto qRight = _mm256_mul_pd (amount, _mm256_add_pd (midRight[v], wetRight[v]));
            const auto keptLeft = _mm256_add_pd (_mm256_mul_pd (keep, wetLeft[v]), qLeft);
            const auto keptRight = _mm256_add_pd (_mm256_mul_pd (keep, wetRight[v]), qRight);

            // Frame by frame on both channels: { q0, q2 } and { q1, q3 }.
            const auto even = _mm256_unpacklo_pd (qLeft, qRight), odd = _mm256_unpackhi_pd (qLeft, qRight);
            // Each call changes the member state and the next one starts from it, so the four
            // calls below must stay in frame order.
            const auto filter = [this] (__m128d q)
            {
                state = _mm_add_pd (state, _mm_mul_pd (_mm_sub_pd (q, state), coefficient));
                return state;
            };
            const auto s0 = filter (_mm256_castpd256_pd128 (even));
            const auto s1 = filter (_mm256_castpd256_pd128 (odd));
            const auto s2 = filter (_mm256_extractf128_pd (even, 1));
            const auto s3 = filter (_mm256_extractf128_pd (odd, 1));
            // Regroups the states by channel: the two registers hold { s0 L, s0 R, s2 L, s2 R }
            // and { s1 L, s1 R, s3 L, s3 R }, and unpacking them gives the left states 0 to 3 for
            // wetL and the right ones for wetR.
            const auto states02 = _mm256_insertf128_pd (_mm256_castpd128_pd256 (s0), s2, 1);
            const auto states13 = _mm256_insertf128_pd (_mm256_castpd128_pd256 (s1), s3, 1);
            _mm256_storeu_pd (wetL + 4 * v, _mm256_sub_pd (keptLeft, _mm256_unpacklo_pd (states02, states13)));
            _mm256_storeu_pd (wetR + 4 * v, _mm256_sub_pd (keptRight, _mm256_unpackhi_pd (states02, states13)));
        }
        // Clears a channel's state once its magnitude is under energyFlush, so a decaying tail
        // reaches an exact 0, which stateIsZero tests for, instead of lingering at tiny values.
        // This happens once per call, after the last frame.
        const auto magnitude = _mm_andnot_pd (_mm_set1_pd (-0.0), state);
        state = _mm_andnot_pd (_mm_cmplt_pd (magnitude, _mm_set1_pd (levelbody::energyFlush)), state);
    }

    // Both channels must be 0, hence mask 3. Negative zero counts as 0; a NaN does not.
    bool stateIsZero() const noexcept { return _mm_movemask_pd (_mm_cmpeq_pd (state, _mm_setzero_pd())) == 3; }

    // True only when both magnitudes are strictly below the level; a NaN in either channel makes
    // it false.
    bool stateBelow (double level) const noexcept
    {
        return _mm_movemask_pd (_mm_cmplt_pd (_mm_andnot_pd (_mm_set1_pd (-0.0), state), _mm_set1_pd (level))) == 3;
    }

    void clearState() noexcept { state = _mm_setzero_pd(); }

    // Hands the last dry frame (lane 0 of the turned vectors) and the filter state to the next
    // block. Without it the next block's first midpoint would average with an outdated frame and
    // the filter would jump.
    void finish (LevelCompensationState& s) const noexcept
    {
        s.previousDry[0] = _mm256_cvtsd_f64 (turnedLeft);
        s.previousDry[1] = _mm256_cvtsd_f64 (turnedRight);
        _mm_storeu_pd (s.correctionState, state);
    }
};
} // namespace

// The factor becomes a template argument, so the frame loops have a fixed length. Every factor
// other than 4 runs as 8, so the caller must pass one of these two.
void compensateLevelAvx2 (LevelCompensationState& state, int32_t factor, const double* dryLeft, const double* dryRight,
                          double* wetLeft, double* wetRight, int32_t inputSamples, double driveStartDb,
                          double driveEndDb) noexcept
{
    if (factor == 4)
        levelbody::compensate<4, WideFrames<4>> (state, dryLeft, dryRight, wetLeft, wetRight, inputSamples,
                                                 driveStartDb, driveEndDb);
    else
        levelbody::compensate<8, WideFrames<8>> (state, dryLeft, dryRight, wetLeft, wetRight, inputSamples,
                                                 driveStartDb, driveEndDb);
}

// Here a register's four lanes are four bands, not four frames of one channel as in WideFrames, so
// lanes must point to four entries. As above, a factor other than 4 runs as 8.
void compensateLevelGroupAvx2 (const LevelCompensationLane* lanes, int32_t factor, int32_t inputSamples) noexcept
{
    if (factor == 4)
        levelgroup::compensate<levelgroup::Lanes4, 4> (lanes, inputSamples);
    else
        levelgroup::compensate<levelgroup::Lanes4, 8> (lanes, inputSamples);
}
