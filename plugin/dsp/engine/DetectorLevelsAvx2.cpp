#include "DetectorFilter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <immintrin.h>

// Four levels per vector: x = m 2^e with m in [sqrt(1/2), sqrt(2)), ln m = 2 atanh (s) with
// s = (m - 1) / (m + 1), |s| < 0.1716, summed as an odd series to below 1e-18 relative, and
// e ln 2 added in two parts so the exponent's share is exact. Built with AVX2 and FMA; used
// only where hasAvx2Fma() holds.
namespace
{
constexpr double minimumPower = 1.0e-18;
constexpr double ln2High = 6.93147180369123816490e-01; // trailing bits zero: e x ln2High is exact
constexpr double ln2Low = 1.90821492927058770002e-10;
constexpr double tenOverLn10 = 4.3429448190325182765; // 10 / ln 10
constexpr double sqrtHalf = 0.70710678118654752440;

inline __m256d levelsOfFour (__m256d x) noexcept
{
    x = _mm256_max_pd (x, _mm256_set1_pd (minimumPower));

    // Split into a mantissa in [1, 2) and the exponent; the mantissa's top half moves down an
    // octave so that it lies around 1.
    const auto bits = _mm256_castpd_si256 (x);
    const auto mantissaBits = _mm256_or_si256 (_mm256_and_si256 (bits, _mm256_set1_epi64x (0x000fffffffffffffLL)),
                                               _mm256_set1_epi64x (0x3ff0000000000000LL));
    auto m = _mm256_castsi256_pd (mantissaBits);
    const auto high = _mm256_cmp_pd (m, _mm256_set1_pd (2.0 * sqrtHalf), _CMP_GT_OQ);
    m = _mm256_blendv_pd (m, _mm256_mul_pd (m, _mm256_set1_pd (0.5)), high);

    // The biased exponent as a double through the 2^52 trick (the sign bit is 0 here).
    const auto exponentBits = _mm256_srli_epi64 (bits, 52);
    const auto magic = _mm256_set1_pd (4503599627370496.0); // 2^52
    auto e = _mm256_sub_pd (_mm256_castsi256_pd (_mm256_or_si256 (exponentBits, _mm256_castpd_si256 (magic))),
                            _mm256_add_pd (magic, _mm256_set1_pd (1023.0)));
    e = _mm256_add_pd (e, _mm256_and_pd (high, _mm256_set1_pd (1.0)));

    const auto one = _mm256_set1_pd (1.0);
    const auto s = _mm256_div_pd (_mm256_sub_pd (m, one), _mm256_add_pd (m, one));
    const auto z = _mm256_mul_pd (s, s);

    // 1 + z/3 + z^2/5 + ... + z^11/23
    auto p = _mm256_set1_pd (1.0 / 23.0);
    p = _mm256_fmadd_pd (p, z, _mm256_set1_pd (1.0 / 21.0));
    p = _mm256_fmadd_pd (p, z, _mm256_set1_pd (1.0 / 19.0));
    p = _mm256_fmadd_pd (p, z, _mm256_set1_pd (1.0 / 17.0));
    p = _mm256_fmadd_pd (p, z, _mm256_set1_pd (1.0 / 15.0));
    p = _mm256_fmadd_pd (p, z, _mm256_set1_pd (1.0 / 13.0));
    p = _mm256_fmadd_pd (p, z, _mm256_set1_pd (1.0 / 11.0));
    p = _mm256_fmadd_pd (p, z, _mm256_set1_pd (1.0 / 9.0));
    p = _mm256_fmadd_pd (p, z, _mm256_set1_pd (1.0 / 7.0));
    p = _mm256_fmadd_pd (p, z, _mm256_set1_pd (1.0 / 5.0));
    p = _mm256_fmadd_pd (p, z, _mm256_set1_pd (1.0 / 3.0));
    p = _mm256_mul_pd (p, z); // the series beyond its first term

    // ln m = 2 s + 2 s p; ln x = e ln2High + (ln m + e ln2Low)
    const auto twoS = _mm256_add_pd (s, s);
    const auto lnM = _mm256_fmadd_pd (twoS, p, twoS);
    const auto lnX = _mm256_add_pd (_mm256_mul_pd (e, _mm256_set1_pd (ln2High)),
                                    _mm256_fmadd_pd (e, _mm256_set1_pd (ln2Low), lnM));
    return _mm256_mul_pd (lnX, _mm256_set1_pd (tenOverLn10));
}
} // namespace

void detectorLevelsDbAvx2 (const double* power, double* levelDb, int count) noexcept
{
    int k = 0;
    for (; k + 4 <= count; k += 4)
        _mm256_storeu_pd (levelDb + k, levelsOfFour (_mm256_loadu_pd (power + k)));

    if (k < count)
    {
        double in[4] = { 1.0, 1.0, 1.0, 1.0 }, out[4];
        std::memcpy (in, power + k, sizeof (double) * (size_t) (count - k));
        _mm256_storeu_pd (out, levelsOfFour (_mm256_loadu_pd (in)));
        std::memcpy (levelDb + k, out, sizeof (double) * (size_t) (count - k));
    }
}
