#pragma once

#include <cmath>

// The biased soft curve both saturation stages shape with:
//   S(u) = scale * ((u + bias) / sqrt ((u + bias)^2 + 1) - offset)
// with offset = bias / sqrt (bias^2 + 1) and scale = (bias^2 + 1)^1.5, so that S(0) = 0 and
// S'(0) = 1 for any bias; a positive bias lets the positive side saturate harder.
struct BiasCurve
{
    double bias = 0.0;
    double offset = 0.0;
    double scale = 1.0;
};

// The functions have internal linkage in every translation unit that includes this header, so a
// file compiled for another instruction set keeps its own copies and none of them can replace the
// plain build's at link time. For the same reason they call only C library maths (no inline
// standard-library helpers, which would be shared between builds).
namespace
{
inline BiasCurve makeBiasCurve (double bias) noexcept
{
    const auto root = std::sqrt (bias * bias + 1.0);
    return { bias, bias / root, root * root * root };
}

// The curve at one point; exactly 0 at 0 without evaluating the formula.
inline double biasedSigmoid (const BiasCurve& curve, double u) noexcept
{
    if (u == 0.0)
        return 0.0;

    const auto v = u + curve.bias;
    return curve.scale * (v / std::sqrt (v * v + 1.0) - curve.offset);
}

// First-order antiderivative antialiasing between the previous argument u0 and the present u1:
// the difference quotient of scale * (sqrt ((u + bias)^2 + 1) - offset * u), written without the
// cancelling subtraction. Close arguments take the curve at their midpoint. The result stands for
// the curve half a sample late, so callers compare it against the mean of the two dry samples.
inline double biasedSigmoidAntialiased (const BiasCurve& curve, double u1, double u0) noexcept
{
    constexpr double closeArgumentLimit = 1.0e-5;

    const auto difference = u1 - u0;
    if (difference < closeArgumentLimit && difference > -closeArgumentLimit)
        return biasedSigmoid (curve, 0.5 * (u1 + u0));

    const auto v0 = u0 + curve.bias;
    const auto v1 = u1 + curve.bias;
    return curve.scale * ((v1 + v0) / (std::sqrt (v0 * v0 + 1.0) + std::sqrt (v1 * v1 + 1.0)) - curve.offset);
}
} // namespace
