/*
 * Computes the complex response of a chain of band filters at one frequency, as 2x2 matrices
 * acting on a channel pair. evaluateResponse takes sections already stored in a model, multiplies
 * the band matrices in model order and applies gain and mix last. evaluateModelDefault designs one
 * band from its settings instead, and blendResponse returns a plain complex value for a region
 * filter. Both matrix routes place the response through placeResponse, and no state is kept
 * between calls. Sample rates must not be zero, because delayTerms divides by them.
 */
#include "ResponseEvaluation.h"

#include <algorithm>
#include <cmath>

namespace
{
using Complex = std::complex<double>;
constexpr double pi = 3.141592653589793238;

struct DelayTerms
{
    Complex z1, z2;
};

// z1 is a delay of one sample on the unit circle and z2 a delay of two. At a quarter of the sample
// rate z1 is -j and z2 is -1.
DelayTerms delayTerms (double frequency, double sampleRate) noexcept
{
    const auto w = -2.0 * pi * frequency / sampleRate;
    return { { std::cos (w), std::sin (w) }, { std::cos (2.0 * w), std::sin (2.0 * w) } };
}

bool inactiveInMono (int channelMode) noexcept
{
    return channelMode == 2 || channelMode == 4; // side, right
}

// The matrix that applies a band response H with a channel placement.
ChannelMatrix placeResponse (Complex h, int channelMode, bool mono) noexcept
{
    // In mono only the first channel carries the response, whatever the mode, so callers sort out
    // side and right bands beforehand.
    if (mono)
        return { h, 0.0, 0.0, 1.0 };

    switch (channelMode)
    {
        case 0:
            return { h, 0.0, 0.0, h };
        case 1:
            // Filters only what the two channels share. With h = 3 the rows are (2, 1) and (1, 2):
            // inputs (1, 1) give (3, 3), while (1, -1) passes unchanged. Mode 2 flips the
            // off-diagonal signs and so does the reverse.
            return { 0.5 * (h + 1.0), 0.5 * (h - 1.0), 0.5 * (h - 1.0), 0.5 * (h + 1.0) };
        case 2:
            return { 0.5 * (h + 1.0), 0.5 * (1.0 - h), 0.5 * (1.0 - h), 0.5 * (h + 1.0) };
        case 3:
            return { h, 0.0, 0.0, 1.0 };
        case 4:
            return { 1.0, 0.0, 0.0, h };
        default:
            return ChannelMatrix::identity();
    }
}

ChannelMatrix blend (const ChannelMatrix& a, const ChannelMatrix& b, double weightOfB) noexcept
{
    const auto wa = 1.0 - weightOfB;
    return { wa * a.m00 + weightOfB * b.m00, wa * a.m01 + weightOfB * b.m01, wa * a.m10 + weightOfB * b.m10,
             wa * a.m11 + weightOfB * b.m11 };
}

// The product of the set's sections as one fraction, m0 + n / d = (m0 d + n) / d per section,
// so a cascade of eight costs one complex division instead of eight; the painting calls this for
// every band and plot column. A denominator that is not finite gives NaN, as per section.
Complex cascadeResponse (const FilterSectionSet& set, Complex z1, Complex z2) noexcept
{
    Complex numerator = 1.0, denominator = 1.0;
    // Limits the loop to the array size; a count of zero or less yields a response of 1.
    const auto count = std::min (set.sectionCount, FilterSectionSet::maxSections);
    const auto onePlusZ2 = 1.0 + z2, oneMinusZ2 = 1.0 - z2, lowPassZeros = 1.0 + 2.0 * z1 + z2;
    for (int i = 0; i < count; ++i)
    {
        const auto& s = set.sections[i];
        const auto gg = s.g * s.g;
        // At zero frequency z1 = z2 = 1, so d is 4 gg and a section with non-zero g reduces to m0
        // + m2. At half the sample rate z1 = -1 and z2 = 1, so d is 4 and only m0 remains.
        const auto d = (1.0 + gg) * onePlusZ2 + s.g * s.k * oneMinusZ2 + 2.0 * (gg - 1.0) * z1;
        numerator *= s.m0 * d + s.m1 * s.g * oneMinusZ2 + s.m2 * gg * lowPassZeros;
        denominator *= d;
    }
    return count > 0 ? smithDivide (numerator, denominator) : Complex { 1.0 };
}

// b x a: a acts first.
ChannelMatrix after (const ChannelMatrix& b, const ChannelMatrix& a) noexcept
{
    return { b.m00 * a.m00 + b.m01 * a.m10, b.m00 * a.m01 + b.m01 * a.m11, b.m10 * a.m00 + b.m11 * a.m10,
             b.m10 * a.m01 + b.m11 * a.m11 };
}
} // namespace

// Gain and mix of 1 make the wet path pass unscaled with no dry part. evaluateResponse does not
// read valid, so checking it is up to the caller.
void resetResponseModel (ResponseModel& model) noexcept
{
    for (auto& band : model.bands)
        band = BandResponse {};
    model.sampleRate = 48000.0;
    model.outputGain = 1.0;
    model.mix = 1.0;
    model.mono = 0;
    model.valid = 0;
}

ChannelMatrix bandChannelMatrix (const ResponseSectionSet& set, Complex z1, Complex z2, bool mono) noexcept
{
    const auto& filter = set.filter;
    if (mono && inactiveInMono (filter.channel))
        return ChannelMatrix::identity();

    auto h = cascadeResponse (filter, z1, z2) * firstOrderResponse (filter, z1);
    // Drops the phase, leaving a real, non-negative response.
    if (set.magnitudeOnly != 0)
        h = std::abs (h);

    return placeResponse (h, filter.channel, mono);
}

ChannelMatrix evaluateResponse (const ResponseModel& model, double frequency, int component) noexcept
{
    const auto z = delayTerms (frequency, model.sampleRate);
    const bool mono = model.mono != 0;
    auto total = ChannelMatrix::identity();

    for (const auto& band : model.bands)
    {
        // Bands with component 0 count for every request, the others only for their own number.
        if (band.component != 0 && band.component != component)
            continue;

        auto m = bandChannelMatrix (band.current, z.z1, z.z2, mono);
        // Mixes complex matrices, not magnitudes: a blend of 0.25 takes 0.75 of current and 0.25
        // of next.
        if (band.blending != 0)
            m = blend (m, bandChannelMatrix (band.next, z.z1, z.z2, mono), band.blend);
        // An amount of 0 turns the band into identity. The order of factors matters because, for
        // example, a mode 1 and a mode 3 matrix do not commute.
        total = after (blend (ChannelMatrix::identity(), m, band.amount), total);
    }

    // Output gain scales only the wet path. With mix 0.5 and gain 2, wet is 1 and dry 0.5, so an
    // identity chain gives 1.5 on the diagonal.
    const auto wet = model.mix * model.outputGain;
    const auto dry = 1.0 - model.mix;
    return { wet * total.m00 + dry, wet * total.m01, wet * total.m10, wet * total.m11 + dry };
}

ChannelMatrix evaluateModelDefault (const BandSettings& settings, double frequency, double sampleRate,
                                    bool mono) noexcept
{
    if (!settings.enabled || settings.bypassed || (mono && inactiveInMono (settings.channel)))
        return ChannelMatrix::identity();

    // The design lives for one call, so sweeping many frequencies repeats designBandFilter for
    // each.
    FilterSectionSet design;
    design.type = settings.type;
    design.channel = settings.channel;
    design.slopeIndex = settings.slopeIndex;
    design.shelfShape = settings.shelfShape;
    design.shelfSlope = settings.shelfSlope;
    design.cutResonance = settings.cutResonance;
    designBandFilter (design, settings.frequency, settings.gain, settings.q, sampleRate, settings.shelfShape);

    return placeResponse (bandFilterResponse (design, frequency, sampleRate), settings.channel, mono);
}

Complex blendResponse (const BandRegionFilter& region, double frequency, double sampleRate) noexcept
{
    const auto z = delayTerms (frequency, sampleRate);
    const auto bandPass = stateVariableResponse (region.bandPassSection, z.z1, z.z2);
    const auto edges = stateVariableResponse (region.highPassSection, z.z1, z.z2) *
                       stateVariableResponse (region.lowPassSection, z.z1, z.z2);
    // A blend of 0 gives the band-pass alone, and 1 gives the product of the two edge filters, the
    // only part that normalisation scales.
    return (1.0 - region.blend) * bandPass + region.blend * region.normalisation * edges;
}
