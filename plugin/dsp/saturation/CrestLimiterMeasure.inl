// The passes of CrestMeasureBlock, shared by its builds (CrestLimiterMeasure*.cpp). The files that
// use it compile it without fused products and with no errno from the square root (the values
// stay IEEE's), and include it inside an anonymous namespace after CrestLimiterMeasure.h and
// <cmath>.
namespace crestmeasure
{
using crestratios::basePeakRatio;
using crestratios::deepestGain;
using crestratios::tubePeakRatio;
constexpr double peakFloor = 1.0e-16;
constexpr double debiasFloor = 1.0e-12;

// std::max and std::min as the limiter's scalar code has them (the first value where they tie or
// fail to compare), kept here so that nothing of this file is left out of line.
inline double larger (double x, double y) noexcept
{
    return x < y ? y : x;
}

inline double smaller (double x, double y) noexcept
{
    return y < x ? y : x;
}

inline bool isFinite (double x) noexcept
{
    return x - x == 0.0;
}

// A body ratio that is not finite counts as 0; otherwise clamped to 0..1.
inline double unitBodyRatio (double x) noexcept
{
    const auto finite = isFinite (x);
    const auto clamped = x < 0.0 ? 0.0 : (1.0 < x ? 1.0 : x);
    return finite ? clamped : 0.0;
}

// 1 for a peak within the limit, else sqrt (limit / peak) within 0.55..1; a limit or a reduction
// that is not finite gives 0.55.
inline double askedGain (double peak, double limit) noexcept
{
    const auto reduction = std::sqrt (limit / peak);
    const auto limited = isFinite (reduction) ? smaller (larger (reduction, deepestGain), 1.0) : deepestGain;
    const auto gain = peak > limit ? limited : 1.0;
    return isFinite (limit) ? gain : deepestGain;
}

// Over count samples, or over fixedCount when that is above 0 (the usual full block, whose passes
// then need no remainder).
template <int32_t fixedCount>
inline void measure (CrestMeasureBlock& m) noexcept
{
    const auto count = fixedCount > 0 ? fixedCount : m.count;
    const auto a = m.slowCoefficient, aRest = 1.0 - m.slowCoefficient;
    const StereoPair* __restrict harmonics = m.harmonics;
    const StereoPair* __restrict delayedDry = m.delayedDry;
    const double* __restrict tubeWeights = m.tubeWeights;
    const double* __restrict bodyRatios = m.bodyRatios;
    const double* __restrict smoothed = m.smoothedWeights;
    StereoPair* __restrict signals = m.signals;
    double* __restrict weights = m.weights;
    double* __restrict asked = m.askedGains;
    double* __restrict leftTerms = m.meanTerms[0];
    double* __restrict rightTerms = m.meanTerms[1];
    double* __restrict wetTerms = m.wetTerms;
    double* __restrict dryTerms = m.dryTerms;
    double* __restrict peaks = m.peaks;
    double* __restrict means = m.means;
    double* __restrict scales = m.scales;

    // The signal, the recursions' inputs and the peak of every sample.
    for (int32_t i = 0; i < count; ++i)
    {
        const auto j = harmonics[i], d = delayedDry[i];
        const auto left = j.left + d.left, right = j.right + d.right;
        signals[i].left = left;
        signals[i].right = right;
        leftTerms[i] = aRest * left * left;
        rightTerms[i] = aRest * right * right;
        wetTerms[i] = aRest * unitBodyRatio (bodyRatios[i]) * (j.left * j.left + j.right * j.right);
        dryTerms[i] = aRest * (d.left * d.left + d.right * d.right);
        peaks[i] = larger (left * left, right * right);
    }

    // The recursions, and the harmonic amount every 16th sample.
    auto ms0 = m.meanSquare[0], ms1 = m.meanSquare[1], db = m.debias;
    auto wet = m.wetEnergy, dry = m.dryEnergy, amount = m.harmonicAmount;
    for (int32_t i = 0; i < count; ++i)
    {
        ms0 = a * ms0 + leftTerms[i];
        ms1 = a * ms1 + rightTerms[i];
        db = a * db + aRest;
        wet = a * wet + wetTerms[i];
        dry = a * dry + dryTerms[i];
        if ((m.firstSample + i) % 16 == 0)
        {
            const auto value = 4.0 * std::sqrt (wet / (dry + 1.0e-20));
            amount = isFinite (value) ? smaller (larger (value, 0.0), 1.0) : 0.0;
        }
        means[i] = larger (ms0, ms1);
        scales[i] = larger (db, debiasFloor);
        weights[i] = smoothed[i] * amount;
    }
    m.meanSquare[0] = ms0;
    m.meanSquare[1] = ms1;
    m.debias = db;
    m.wetEnergy = wet;
    m.dryEnergy = dry;
    m.harmonicAmount = amount;

    // The gains asked for. A sample that asks for no reduction gets a peak of 0 against a limit
    // of 1, which gives 1.
    for (int32_t i = 0; i < count; ++i)
    {
        const auto measured = peaks[i] > peakFloor;
        const auto limit = means[i] * (basePeakRatio + tubePeakRatio * tubeWeights[i]) / scales[i];
        asked[i] = askedGain (measured ? peaks[i] : 0.0, measured ? limit : 1.0);
    }
}

inline void measureBlock (CrestMeasureBlock& m) noexcept
{
    if (m.count == CrestMeasureBlock::maxSamples)
        measure<CrestMeasureBlock::maxSamples> (m);
    else
        measure<0> (m);
}
} // namespace crestmeasure
