#pragma once

#include <algorithm>
#include <cmath>

// The clipper's transfer curve for one set of parameters: hard, soft (a quadratic knee that
// leaves the identity with slope 1 and meets the ceiling with slope 0) or a blend of the two,
// with its antiderivative for anti-aliased clipping. T is float for the 1x path and double for
// the oversampled ones. Pure functions; audio-thread safe.
template <typename T>
struct ClipCurve
{
    static constexpr T kneeWidthFactor = T (0.95);
    static constexpr T softnessFloor = T (1.0e-6);

    // ceiling: K > 0, linear; softness 0..1; modeBlend 0 Hard .. 1 Soft.
    ClipCurve (T ceiling, T softnessValue, T modeBlend) noexcept
        : K (ceiling), softness (softnessValue), blend (modeBlend)
    {
        const auto sc = std::clamp (softness, T (0), T (1));
        softKnee = sc > softnessFloor;
        w = kneeWidthFactor * K * sc;
        p = K - w;
        q = K + w;
        linearLimit = (softness <= softnessFloor || blend <= T (0)) ? K : K * (T (1) - kneeWidthFactor * sc);
        softAtQ = p * p / T (2) + T (2) * p * w + T (4) / T (3) * w * w;
    }

    T hard (T x) const noexcept { return std::clamp (x, -K, K); }

    T soft (T x) const noexcept
    {
        if (!softKnee)
            return hard (x);

        const auto ax = std::abs (x);
        if (ax <= p)
            return x;

        const auto sign = x < T (0) ? T (-1) : T (1);
        if (ax >= q)
            return sign * K;

        const auto t = ax - p;
        return sign * (ax - t * t / (T (4) * w));
    }

    T clip (T x) const noexcept
    {
        const auto h = hard (x);
        if (blend <= T (0))
            return h;
        return h + std::min (blend, T (1)) * (soft (x) - h);
    }

    T hardAntiderivative (T x) const noexcept
    {
        const auto ax = std::abs (x);
        return ax <= K ? x * x / T (2) : K * ax - K * K / T (2);
    }

    T softAntiderivative (T x) const noexcept
    {
        if (!softKnee)
            return hardAntiderivative (x);

        const auto ax = std::abs (x);
        if (ax <= p)
            return x * x / T (2);

        if (ax < q)
        {
            const auto t = ax - p;
            return p * p / T (2) + p * t + t * t / T (2) - t * t * t / (T (12) * w);
        }

        return (ax - q) * K + softAtQ;
    }

    T antiderivative (T x) const noexcept
    {
        if (blend <= T (0))
            return hardAntiderivative (x);
        if (blend >= T (1))
            return softAntiderivative (x);
        const auto h = hardAntiderivative (x);
        return h + blend * (softAntiderivative (x) - h);
    }

    // The average of the curve over the straight line from a to b (two consecutive oversampled
    // inputs). Below the knee that is the plain average; near-equal inputs take the curve at
    // their midpoint rather than a quotient of tiny differences.
    T antiderivativeClip (T a, T b) const noexcept
    {
        if (std::abs (a) <= linearLimit && std::abs (b) <= linearLimit)
            return (a + b) / T (2);

        const auto d = b - a;
        if (std::abs (d) <= T (1.0e-6) * std::max (std::abs (a) + std::abs (b), T (1)))
            return clip ((a + b) / T (2));

        return (antiderivative (b) - antiderivative (a)) / d;
    }

    T K, softness, blend;
    T w = 0, p = 0, q = 0, linearLimit = 0, softAtQ = 0;
    bool softKnee = false;
};
