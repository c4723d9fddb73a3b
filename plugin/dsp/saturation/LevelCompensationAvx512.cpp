// The AVX-512 build of the level compensation, compiled with -mavx512f -mavx512dq -mavx512vl
// beside -mavx2 -mfma but without fused products: the plain build's arithmetic in the same order,
// so all builds give the same values. Four frames of both channels share a 512-bit register
// (left in the low half, right in the high half); the energies are summed frame by frame with the
// dry and the saturated sums side by side, and the correction filter runs frame by frame on both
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

// N frames of one input sample, four frames of both channels per register:
// lanes { L0, L1, L2, L3, R0, R1, R2, R3 }.
template <int N>
struct StereoFrames
{
    static constexpr size_t vectors = N / 4;

    // The last dry vector: lanes 3 and 7 hold the last frame.
    __m512d lastDry;
    __m512d saturated[vectors], wet[vectors];
    __m128d state, coefficient;

    explicit StereoFrames (const LevelCompensationState& s) noexcept
        : lastDry (_mm512_insertf64x4 (_mm512_castpd256_pd512 (_mm256_set1_pd (s.previousDry[0])),
                                       _mm256_set1_pd (s.previousDry[1]), 1)),
          state (_mm_loadu_pd (s.correctionState)), coefficient (_mm_set1_pd (s.correctionCoefficient))
    {
    }

    static __m512d loadStereo (const double* left, const double* right) noexcept
    {
        return _mm512_insertf64x4 (_mm512_castpd256_pd512 (_mm256_loadu_pd (left)), _mm256_loadu_pd (right), 1);
    }

    void measure (const double* dryL, const double* dryR, const double* wetL, const double* wetR, double& dryEnergy,
                  double& saturatedEnergy) noexcept
    {
        // The dry frames half a frame earlier: each frame's predecessor, the first from lastDry.
        const auto previousIndex = _mm512_setr_epi64 (11, 0, 1, 2, 15, 4, 5, 6);
        // Frames 0 and 1, then 2 and 3, of the squares: { dry L, dry R, saturated L, saturated R }.
        const auto firstIndex = _mm512_setr_epi64 (0, 4, 8, 12, 1, 5, 9, 13);
        const auto secondIndex = _mm512_setr_epi64 (2, 6, 10, 14, 3, 7, 11, 15);
        __m256d sums = _mm256_setzero_pd();
        for (size_t v = 0; v < vectors; ++v)
        {
            const auto dry = loadStereo (dryL + 4 * v, dryR + 4 * v);
            const auto previous = _mm512_permutex2var_pd (dry, previousIndex, lastDry);
            lastDry = dry;
            const auto mid = _mm512_mul_pd (_mm512_set1_pd (0.5), _mm512_add_pd (previous, dry));
            wet[v] = loadStereo (wetL + 4 * v, wetR + 4 * v);
            saturated[v] = _mm512_add_pd (mid, wet[v]);
            const auto drySquares = _mm512_mul_pd (mid, mid);
            const auto saturatedSquares = _mm512_mul_pd (saturated[v], saturated[v]);
            const auto first = _mm512_permutex2var_pd (drySquares, firstIndex, saturatedSquares);
            const auto second = _mm512_permutex2var_pd (drySquares, secondIndex, saturatedSquares);
            sums = v == 0 ? _mm512_castpd512_pd256 (first) : _mm256_add_pd (sums, _mm512_castpd512_pd256 (first));
            sums = _mm256_add_pd (sums, _mm512_extractf64x4_pd (first, 1));
            sums = _mm256_add_pd (sums, _mm512_castpd512_pd256 (second));
            sums = _mm256_add_pd (sums, _mm512_extractf64x4_pd (second, 1));
        }
        const auto drySum = _mm256_castpd256_pd128 (sums), saturatedSum = _mm256_extractf128_pd (sums, 1);
        dryEnergy = (_mm_cvtsd_f64 (drySum) + _mm_cvtsd_f64 (_mm_unpackhi_pd (drySum, drySum))) / N;
        saturatedEnergy =
            (_mm_cvtsd_f64 (saturatedSum) + _mm_cvtsd_f64 (_mm_unpackhi_pd (saturatedSum, saturatedSum))) / N;
    }

    void correct (double amountValue, double keepValue, double* wetL, double* wetR) noexcept
    {
        const auto amount = _mm512_set1_pd (amountValue);
        const auto keep = _mm512_set1_pd (keepValue);
        const auto toFrames = _mm512_setr_epi64 (0, 4, 1, 5, 2, 6, 3, 7);
        const auto toChannels = _mm512_setr_epi64 (0, 2, 4, 6, 1, 3, 5, 7);
        for (size_t v = 0; v < vectors; ++v)
        {
            const auto q = _mm512_mul_pd (amount, saturated[v]);
            const auto kept = _mm512_add_pd (_mm512_mul_pd (keep, wet[v]), q);

            // Frame by frame on both channels.
            const auto frames = _mm512_permutexvar_pd (toFrames, q);
            const auto filter = [this] (__m128d x)
            {
                state = _mm_add_pd (state, _mm_mul_pd (_mm_sub_pd (x, state), coefficient));
                return state;
            };
            auto states = _mm512_castpd128_pd512 (filter (_mm512_castpd512_pd128 (frames)));
            states = _mm512_insertf64x2 (states, filter (_mm512_extractf64x2_pd (frames, 1)), 1);
            states = _mm512_insertf64x2 (states, filter (_mm512_extractf64x2_pd (frames, 2)), 2);
            states = _mm512_insertf64x2 (states, filter (_mm512_extractf64x2_pd (frames, 3)), 3);
            const auto corrected = _mm512_sub_pd (kept, _mm512_permutexvar_pd (toChannels, states));
            _mm256_storeu_pd (wetL + 4 * v, _mm512_castpd512_pd256 (corrected));
            _mm256_storeu_pd (wetR + 4 * v, _mm512_extractf64x4_pd (corrected, 1));
        }
        const auto magnitude = _mm_andnot_pd (_mm_set1_pd (-0.0), state);
        state = _mm_andnot_pd (_mm_cmplt_pd (magnitude, _mm_set1_pd (levelbody::energyFlush)), state);
    }

    bool stateIsZero() const noexcept { return _mm_movemask_pd (_mm_cmpeq_pd (state, _mm_setzero_pd())) == 3; }

    bool stateBelow (double level) const noexcept
    {
        return _mm_movemask_pd (_mm_cmplt_pd (_mm_andnot_pd (_mm_set1_pd (-0.0), state), _mm_set1_pd (level))) == 3;
    }

    void clearState() noexcept { state = _mm_setzero_pd(); }

    void finish (LevelCompensationState& s) const noexcept
    {
        s.previousDry[0] =
            _mm_cvtsd_f64 (_mm_unpackhi_pd (_mm512_extractf64x2_pd (lastDry, 1), _mm512_extractf64x2_pd (lastDry, 1)));
        s.previousDry[1] =
            _mm_cvtsd_f64 (_mm_unpackhi_pd (_mm512_extractf64x2_pd (lastDry, 3), _mm512_extractf64x2_pd (lastDry, 3)));
        _mm_storeu_pd (s.correctionState, state);
    }
};
} // namespace

void compensateLevelAvx512 (LevelCompensationState& state, int32_t factor, const double* dryLeft,
                            const double* dryRight, double* wetLeft, double* wetRight, int32_t inputSamples,
                            double driveStartDb, double driveEndDb) noexcept
{
    if (factor == 4)
        levelbody::compensate<4, StereoFrames<4>> (state, dryLeft, dryRight, wetLeft, wetRight, inputSamples,
                                                   driveStartDb, driveEndDb);
    else
        levelbody::compensate<8, StereoFrames<8>> (state, dryLeft, dryRight, wetLeft, wetRight, inputSamples,
                                                   driveStartDb, driveEndDb);
}

namespace
{
// Eight bands in a 512-bit register.
struct Lanes8
{
    using V = __m512d;
    static constexpr int width = 8;

    static V splat (double x) noexcept { return _mm512_set1_pd (x); }
    static V root (V x) noexcept { return _mm512_sqrt_pd (x); }
    template <typename M>
    static bool any (M m) noexcept
    {
        return _mm512_test_epi64_mask ((__m512i) m, (__m512i) m) != 0;
    }

    static V pair (const double* a, const double* b) noexcept
    {
        return _mm512_insertf64x4 (_mm512_castpd256_pd512 (_mm256_loadu_pd (a)), _mm256_loadu_pd (b), 1);
    }

    // rows[b] + frame holds four frames of band b; out[k] gets frame k of every band. Bands two
    // by two, then frames 0 and 1 (and 2 and 3) of four bands, then of all eight.
    static void load (const double* const* rows, int frame, V* out) noexcept
    {
        const auto evenFrames = _mm512_setr_epi64 (0, 4, 8, 12, 1, 5, 9, 13);
        const auto oddFrames = _mm512_setr_epi64 (2, 6, 10, 14, 3, 7, 11, 15);
        V c[2], d[2];
        for (int h = 0; h < 2; ++h)
        {
            const auto first = pair (rows[4 * h] + frame, rows[4 * h + 1] + frame);
            const auto second = pair (rows[4 * h + 2] + frame, rows[4 * h + 3] + frame);
            c[h] = _mm512_permutex2var_pd (first, evenFrames, second);
            d[h] = _mm512_permutex2var_pd (first, oddFrames, second);
        }
        out[0] = _mm512_shuffle_f64x2 (c[0], c[1], 0x44);
        out[1] = _mm512_shuffle_f64x2 (c[0], c[1], 0xee);
        out[2] = _mm512_shuffle_f64x2 (d[0], d[1], 0x44);
        out[3] = _mm512_shuffle_f64x2 (d[0], d[1], 0xee);
    }

    static void store (const V* in, double* const* rows, int frame) noexcept
    {
        const auto firstBands = _mm512_setr_epi64 (0, 4, 8, 12, 1, 5, 9, 13);
        const auto secondBands = _mm512_setr_epi64 (2, 6, 10, 14, 3, 7, 11, 15);
        for (int h = 0; h < 2; ++h)
        {
            const auto imm = h == 0;
            const auto c = imm ? _mm512_shuffle_f64x2 (in[0], in[1], 0x44) : _mm512_shuffle_f64x2 (in[0], in[1], 0xee);
            const auto d = imm ? _mm512_shuffle_f64x2 (in[2], in[3], 0x44) : _mm512_shuffle_f64x2 (in[2], in[3], 0xee);
            const auto first = _mm512_permutex2var_pd (c, firstBands, d);
            const auto second = _mm512_permutex2var_pd (c, secondBands, d);
            _mm256_storeu_pd (rows[4 * h] + frame, _mm512_castpd512_pd256 (first));
            _mm256_storeu_pd (rows[4 * h + 1] + frame, _mm512_extractf64x4_pd (first, 1));
            _mm256_storeu_pd (rows[4 * h + 2] + frame, _mm512_castpd512_pd256 (second));
            _mm256_storeu_pd (rows[4 * h + 3] + frame, _mm512_extractf64x4_pd (second, 1));
        }
    }
};
} // namespace

void compensateLevelGroupAvx512 (const LevelCompensationLane* lanes, int32_t width, int32_t factor,
                                 int32_t inputSamples) noexcept
{
    if (width == 8)
    {
        if (factor == 4)
            levelgroup::compensate<Lanes8, 4> (lanes, inputSamples);
        else
            levelgroup::compensate<Lanes8, 8> (lanes, inputSamples);
    }
    else if (factor == 4)
        levelgroup::compensate<levelgroup::Lanes4, 4> (lanes, inputSamples);
    else
        levelgroup::compensate<levelgroup::Lanes4, 8> (lanes, inputSamples);
}
