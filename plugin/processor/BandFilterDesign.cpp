/*
 * Turns a band's settings into coefficients for a cascade of state-variable sections plus an
 * optional first-order section, and works out the ring-out time and frequency response of the
 * result. The design runs in layers, each kept in the set beside the inputs it came from: the
 * prewarped tangent, the dampings for structure and Q, then the part that follows the gain. A
 * repeated call redoes only the layers whose inputs changed. The tail and response functions read
 * the stored coefficients, so they describe the last design and must run after it. The band-region
 * filter is designed on its own and keeps no cache.
 */
#include "BandFilterDesign.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double sqrt2 = 1.414213562373095;
// Indexed by shelf shape and used directly as k, in place of 1 / Q, while a shelf has no slope
// setting.
constexpr double shelfDamping[4] = { 2.5, 1.4142135623730951, 1.05, 0.8 };
// Divided by 12 to get a section count: entry 1 gives 6 / 12 = 0, leaving the first-order shelf
// alone, and entry 7 gives 96 / 12 = 8, which exactly fills maxSections.
constexpr int shelfSlopeDbPerOctave[8] = { 0, 6, 12, 24, 36, 48, 72, 96 };
constexpr int cutSectionCounts[5] = { 1, 2, 3, 4, 6 };

enum FilterType
{
    bell,
    lowShelf,
    highShelf,
    lowCut,
    highCut,
    notch
};

inline bool isShelf (int type) noexcept
{
    return type == lowShelf || type == highShelf;
}
inline bool isCut (int type) noexcept
{
    return type == lowCut || type == highCut;
}

// std::clamp would let a NaN through, so it is caught first; an infinity of either sign also lands
// on -48 dB.
inline double clampGainDb (double gainDb) noexcept
{
    if (!std::isfinite (gainDb))
        gainDb = -48.0;
    return std::clamp (gainDb, -48.0, 48.0);
}

// 10^(gainDb / divisor) as exp, which costs well under half of pow here (within a unit or two in
// the last place of it).
inline double gainFromDb (double gainDb, double divisor) noexcept
{
    return std::exp (gainDb * (2.302585092994046 / divisor));
}

// The bilinear transform's frequency warping, undone in advance so the corner falls on the wanted
// frequency: a quarter of the sample rate gives tan(pi / 4) = 1. Callers clamp the frequency
// first, as the tangent runs away near half the sample rate.
inline double prewarp (double frequency, double sampleRate) noexcept
{
    return std::tan (pi * frequency / sampleRate);
}

// The radius's decay time to -120 dB.
double decaySeconds (double radius, double sampleRate) noexcept
{
    if (radius == 0.0 || !std::isfinite (radius))
        return 0.0;
    // A pole on or outside the unit circle never decays and one just inside takes very long, so
    // both count as ten seconds.
    if (radius >= 0.999999999)
        return 10.0;
    // The constant is ln(10^-6), the amplitude at -120 dB. A radius of 0.999 at 48000 Hz gives
    // 13.8155 / (0.0010005 * 48000), about 0.29 s.
    const auto seconds = -13.815510557964274 / (std::log (radius) * sampleRate);
    return (seconds < 0.0 || !std::isfinite (seconds)) ? 0.0 : seconds;
}
} // namespace

double clampDesignFrequency (double frequency, double sampleRate) noexcept
{
    if (!std::isfinite (frequency))
        frequency = 10.0;
    // At 48000 Hz the ceiling is 22800 Hz; above roughly 63158 Hz the fixed 30000 Hz takes over.
    const auto upper = std::min (0.475 * sampleRate, 30000.0);
    return frequency > upper ? upper : std::max (10.0, frequency);
}

double clampDesignQ (double q) noexcept
{
    if (!std::isfinite (q))
        q = 0.1;
    return std::clamp (q, 0.1, 20.0);
}

std::complex<double> smithDivide (std::complex<double> a, std::complex<double> b) noexcept
{
    const auto br = b.real(), bi = b.imag();
    if (std::isnan (br) || std::isnan (bi))
    {
        constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
        return { nan, nan };
    }
    // Dividing by the larger part keeps the ratio within 1 and avoids squaring either part, which
    // could overflow. For 1 / (3 + 4i) the second branch has ratio 0.75 and denominator 6.25,
    // giving 0.12 - 0.16i.
    if (std::abs (br) >= std::abs (bi))
    {
        const auto ratio = bi / br;
        const auto denominator = br + bi * ratio;
        return { (a.real() + a.imag() * ratio) / denominator, (a.imag() - a.real() * ratio) / denominator };
    }
    const auto ratio = br / bi;
    const auto denominator = bi + br * ratio;
    return { (a.real() * ratio + a.imag()) / denominator, (a.imag() * ratio - a.real()) / denominator };
}

bool bellGainAloneMoves (const FilterSectionSet& set, double frequency, double q, double sampleRate,
                         int32_t shelfShape) noexcept
{
    // Compares the raw arguments exactly, as they were stored before clamping. A NaN frequency or
    // Q therefore never matches and takes the full design.
    return set.valid && set.type == bell && set.designedSectionCount == 1 && frequency == set.designedFrequency &&
           q == set.designedQ && sampleRate == set.designedSampleRate && shelfShape == set.designedShelfShape &&
           set.shapeType == bell && set.shapeQ == q && !set.firstOrderEnabled;
}

void designBellGain (FilterSectionSet& set, double gainDb) noexcept
{
    // Divisor 40 makes a the square root of the linear gain, so a * a is the full gain: +12 dB
    // gives a = 1.995 and a * a = 3.98.
    const auto a = gainDb != 0.0 ? gainFromDb (clampGainDb (gainDb), 40.0) : 1.0;
    const auto kStored = set.shapeDamping[0] / a;
    auto& s = set.sections[0];
    s.setCoefficients (set.prewarpTangent, kStored);
    s.m0 = 1.0;
    // The band output peaks at 1 / k, so the centre gain is 1 + m1 / k = a * a. Dividing the
    // damping by a makes a cut the mirror image of the equal boost.
    s.m1 = kStored * (a * a - 1.0);
    s.m2 = 0.0;
    set.designedGain = gainDb;
}

void designBandFilter (FilterSectionSet& set, double frequency, double gainDb, double q, double sampleRate,
                       int32_t shelfShape) noexcept
{
    const int type = set.type;
    const bool shelfSlopeMode = isShelf (type) && set.shelfSlope >= 1;

    int n = 1;
    // A slope of 1 gives no sections here, since the first-order shelf does the whole job. The
    // lower bound needs no clamp because slope mode already means at least 1.
    if (isShelf (type) && shelfSlopeMode)
        n = shelfSlopeDbPerOctave[std::min (set.shelfSlope, 7)] / 12;
    else if (isCut (type))
        n = set.slopeIndex == 5 ? 0 : (set.slopeIndex == 6 ? 1 : cutSectionCounts[std::clamp (set.slopeIndex, 0, 4)]);
    set.sectionCount = n;

    const bool sameShape = set.valid && frequency == set.designedFrequency && q == set.designedQ &&
                           sampleRate == set.designedSampleRate && n == set.designedSectionCount &&
                           shelfShape == set.designedShelfShape;
    // Type, slope and cut resonance are not compared here, so after changing one of them the owner
    // clears valid to be sure of a new design.
    if (sameShape && gainDb == set.designedGain)
        return;

    // A Bell whose frequency, Q and damping hold (a dynamic Bell at a control tick): the gain's
    // share alone, the same arithmetic as below.
    if (sameShape && type == bell && set.shapeType == bell && set.shapeQ == q && !set.firstOrderEnabled)
    {
        designBellGain (set, gainDb);
        return;
    }

    const bool gainMatters = type == bell || isShelf (type);
    const bool firstOrderShelf = isShelf (type) && set.shelfSlope == 1;

    // Everything but the gain as the last design left it (a dynamic band's redesign at a control
    // tick): the tangent, the first-order flags and the dampings stay, only the gain's share is
    // made again. The dampings' keys are checked as well, for an owner that changed the structure
    // without invalidating.
    const bool onlyGainMoved = sameShape && set.shapeType == type && set.shapeSlopeIndex == set.slopeIndex &&
                               set.shapeShelfSlope == set.shelfSlope && set.shapeCutResonance == set.cutResonance &&
                               set.shapeSectionCount == n && set.shapeQ == q;
    if (!onlyGainMoved)
    {
        const auto fc = clampDesignFrequency (frequency, sampleRate);
        // Keyed by the clamped frequency, so 25000 and 28000 Hz at a 48000 Hz rate both become
        // 22800 and share one tangent.
        if (fc != set.prewarpFrequency || sampleRate != set.prewarpSampleRate)
        {
            set.prewarpTangent = prewarp (fc, sampleRate);
            set.prewarpFrequency = fc;
            set.prewarpSampleRate = sampleRate;
        }
        const auto t = set.prewarpTangent;

        const bool firstOrderCut = isCut (type) && (set.slopeIndex == 5 || set.slopeIndex == 6);
        // Written for every type, so a set that changes from a first-order slope to a Bell stops
        // using its old first-order section.
        set.firstOrderEnabled = firstOrderCut || firstOrderShelf;
        if (firstOrderCut)
        {
            // The one-pole low-pass coefficient in trapezoidal form; a low cut uses its
            // complement, chosen by highPass.
            set.firstOrderCoefficient = t / (1.0 + t);
            set.highPass = type == lowCut;
            set.shelf = false;
        }

        // The dampings depend on the structure and Q only (q compared as given: a NaN never
        // matches, so it is worked out again, to the same values).
        if (set.shapeType != type || set.shapeSlopeIndex != set.slopeIndex || set.shapeShelfSlope != set.shelfSlope ||
            set.shapeCutResonance != set.cutResonance || set.shapeSectionCount != n || !(set.shapeQ == q))
        {
            const auto qc = clampDesignQ (q);
            for (int i = 0; i < n; ++i)
            {
                double qs = q;
                // Butterworth Qs for 2n poles: with n = 2 they are 0.541 and 1.307. At slope index
                // 6 a Q of 1 joins the first-order section to make a third-order Butterworth.
                if (isCut (type))
                    qs = set.slopeIndex == 6 ? 1.0 : 1.0 / (2.0 * std::cos ((2 * i + 1) * pi / (4.0 * n)));
                else if (shelfSlopeMode)
                    qs = 1.0 / (2.0 * std::cos ((2 * i + 1) * pi / (4.0 * n)));
                // Resonance scales just the last section, which has the highest Q. Without it a
                // cut ignores Q altogether.
                if (isCut (type) && i == n - 1 && set.cutResonance)
                    qs *= qc;

                // The limit applies after the resonance: 1.307 * 20 is held to 20, for a damping
                // of 0.05. A Q that is not finite gets 10, the damping of the lowest Q, 0.1.
                set.shapeDamping[i] = std::isfinite (qs) ? 1.0 / (qs > 20.0 ? 20.0 : std::max (0.1, qs)) : 10.0;
            }
            // These keys must change together with the dampings, or a later call would take stale
            // values as current.
            set.shapeType = type;
            set.shapeSlopeIndex = set.slopeIndex;
            set.shapeShelfSlope = set.shelfSlope;
            set.shapeCutResonance = set.cutResonance;
            set.shapeSectionCount = n;
            set.shapeQ = q;
        }
    }
    const auto t = set.prewarpTangent;

    if (firstOrderShelf)
    {
        // Divisor 20 gives the full linear gain, as one section carries all of it. Moving the
        // corner by its square root puts pole and zero evenly around t, so half the decibels are
        // reached at the set frequency. The corner follows the gain, so this is redone even when
        // only the gain moved.
        const auto a1 = gainFromDb (clampGainDb (gainDb), 20.0);
        const auto g1 = type == lowShelf ? t / std::sqrt (a1) : t * std::sqrt (a1);
        set.lowGain = type == lowShelf ? a1 : 1.0;
        set.highGain = type == lowShelf ? 1.0 : a1;
        set.firstOrderCoefficient = g1 / (1.0 + g1);
        set.shelf = true;
    }

    // A cut's or a notch's sections do not depend on the gain.
    if (n >= 1 && (gainMatters || !onlyGainMoved))
    {
        // A sloped shelf shares its decibels equally: 24 dB over two sections is 12 dB each. The
        // gain limit then applies to each share.
        auto w = shelfSlopeMode ? gainDb / n : gainDb;
        double a = 1.0;
        if (gainMatters && w != 0.0)
            a = gainFromDb (clampGainDb (w), 40.0);

        const auto kShelf = shelfDamping[std::clamp (shelfShape, 0, 3)];
        const auto sqrtA = std::sqrt (a);

        for (int i = 0; i < n; ++i)
        {
            const auto k = set.shapeDamping[i];
            auto& s = set.sections[i];
            switch (type)
            {
                case bell:
                {
                    // Must stay the same arithmetic as designBellGain, which stands in for this
                    // case when only the gain moves.
                    const auto kStored = k / a;
                    s.setCoefficients (t, kStored);
                    s.m0 = 1.0;
                    s.m1 = kStored * (a * a - 1.0);
                    s.m2 = 0.0;
                    break;
                }
                case lowShelf:
                {
                    const auto kStored = shelfSlopeMode ? k : kShelf;
                    // The shifted tangent keeps the set frequency at half the shelf's decibels. At
                    // DC the low output is 1, so the gain is m0 + m2 = a * a; at the top it is m0
                    // = 1.
                    s.setCoefficients (t / sqrtA, kStored);
                    s.m0 = 1.0;
                    s.m1 = kStored * (a - 1.0);
                    s.m2 = a * a - 1.0;
                    break;
                }
                case highShelf:
                {
                    const auto kStored = shelfSlopeMode ? k : kShelf;
                    // Mirrors the low shelf: the gain is a * a at the top and m0 + m2 = 1 at DC.
                    s.setCoefficients (t * sqrtA, kStored);
                    s.m0 = a * a;
                    s.m1 = kStored * a * (1.0 - a);
                    s.m2 = 1.0 - a * a;
                    break;
                }
                case lowCut:
                    s.setCoefficients (t, k);
                    // Input minus k times band minus low leaves the high-pass output.
                    s.m0 = 1.0;
                    s.m1 = -k;
                    s.m2 = -1.0;
                    break;
                case highCut:
                    s.setCoefficients (t, k);
                    s.m0 = 0.0;
                    s.m1 = 0.0;
                    s.m2 = 1.0;
                    break;
                default: // notch
                    s.setCoefficients (t, k);
                    // Band times k is exactly 1 at the centre, so subtracting it from the input
                    // puts a null there.
                    s.m0 = 1.0;
                    s.m1 = -k;
                    s.m2 = 0.0;
                    break;
            }
        }
    }

    // Stored as given, not clamped, because the next call compares its raw arguments with these.
    set.designedFrequency = frequency;
    set.designedGain = gainDb;
    set.designedQ = q;
    set.designedSampleRate = sampleRate;
    set.designedSectionCount = n;
    set.designedShelfShape = shelfShape;
    set.valid = true;
}

double bandTailSeconds (const FilterSectionSet& set, double sampleRate) noexcept
{
    double seconds = 0.0;
    // The first-order pole lies at 1 - 2g and may be negative, hence the magnitude.
    if (set.firstOrderEnabled)
        seconds += decaySeconds (std::abs (1.0 - 2.0 * set.firstOrderCoefficient), sampleRate);

    for (int i = 0; i < std::clamp (set.sectionCount, 0, FilterSectionSet::maxSections); ++i)
    {
        const auto& s = set.sections[i];
        const auto d0 = 1.0 + s.g * (s.g + s.k);
        // c is half the sum of the section's two poles and d their product. A negative e means a
        // complex pair of radius sqrt(d); otherwise the larger real pole decides. With g = k = 1,
        // c = 0 and d = 1/3, so the radius is 0.577.
        const auto c = (1.0 - s.g * s.g) / d0;
        const auto d = (1.0 - s.g * s.k + s.g * s.g) / d0;
        const auto e = c * c - d;
        const auto radius = e < 0.0 ? std::sqrt (d) : std::abs (c) + std::sqrt (e);
        seconds += decaySeconds (radius, sampleRate);
    }
    return seconds;
}

BandRegionFilter designStateVariableFilter (double frequency, double q, double sampleRate) noexcept
{
    BandRegionFilter region;
    const auto fc = clampDesignFrequency (frequency, sampleRate);
    const auto qc = clampDesignQ (q);

    const auto k = 1.0 / qc;
    region.bandPassSection.setCoefficients (prewarp (fc, sampleRate), k);
    region.bandPassSection.m0 = 0.0;
    // A mix of k cancels the band output's peak of 1 / k, giving unity gain at the centre for any
    // Q.
    region.bandPassSection.m1 = k;
    region.bandPassSection.m2 = 0.0;

    // Fades smoothly from the band-pass at Q 1 and above to the high-pass and low-pass pair at Q
    // 0.5 and below; Q 0.75 gives u = 0.5 and a blend of 0.5.
    auto u = 2.0 * (1.0 - qc);
    u = std::isfinite (u) ? std::clamp (u, 0.0, 1.0) : 0.0;
    region.blend = (3.0 - 2.0 * u) * u * u;

    // The base is the ratio of the band-pass's upper -3 dB edge to its centre, widened by the
    // power 1.5. At Q 0.5 it is 2.414, so width is 3.75 and a 1000 Hz centre spans about 267 to
    // 3751 Hz.
    const auto width = std::pow ((std::sqrt (4.0 * qc * qc + 1.0) + 1.0) / (2.0 * qc), 1.5);
    const auto fLow = clampDesignFrequency (fc / width, sampleRate);
    const auto fHigh = clampDesignFrequency (fc * width, sampleRate);

    region.highPassSection.setCoefficients (prewarp (fLow, sampleRate), sqrt2);
    region.highPassSection.m0 = 1.0;
    region.highPassSection.m1 = -sqrt2;
    region.highPassSection.m2 = -1.0;
    region.lowPassSection.setCoefficients (prewarp (fHigh, sampleRate), sqrt2);
    region.lowPassSection.m0 = 0.0;
    region.lowPassSection.m1 = 0.0;
    region.lowPassSection.m2 = 1.0;

    // The pair is levelled at the geometric mean of its two tangents, which stays between the
    // corners even when clamping has moved one of them. The floor of 0.25 holds the make-up gain
    // to 4.
    const auto omega0 = 2.0 * std::atan (std::sqrt (region.lowPassSection.g * region.highPassSection.g));
    const auto z1 = std::polar (1.0, -omega0);
    const auto h = stateVariableResponse (region.highPassSection, z1, z1 * z1) *
                   stateVariableResponse (region.lowPassSection, z1, z1 * z1);
    region.normalisation = 1.0 / std::max (0.25, std::abs (h));
    return region;
}

std::complex<double> stateVariableResponse (const FilterSection& s, std::complex<double> z1,
                                            std::complex<double> z2) noexcept
{
    // The section's transfer function after the bilinear transform: band is g(1 - z2) and low is g
    // * g(1 + z1)^2 over the shared denominator. At DC, z1 = 1, this reduces to m0 + m2.
    const auto numerator = s.m1 * s.g * (1.0 - z2) + s.m2 * s.g * s.g * (1.0 + 2.0 * z1 + z2);
    const auto denominator =
        (1.0 + s.g * s.k + s.g * s.g) + 2.0 * (s.g * s.g - 1.0) * z1 + (1.0 - s.g * s.k + s.g * s.g) * z2;
    return s.m0 + smithDivide (numerator, denominator);
}

std::complex<double> firstOrderResponse (const FilterSectionSet& set, std::complex<double> z1) noexcept
{
    // A response of 1 leaves the product in bandFilterResponse unchanged.
    if (!set.firstOrderEnabled)
        return 1.0;
    const auto g = set.firstOrderCoefficient;
    const auto lowPass = smithDivide (g * (1.0 + z1), 1.0 - (1.0 - 2.0 * g) * z1);
    // Tested before highPass, which a shelf design leaves at its previous value.
    if (set.shelf)
        return set.lowGain * lowPass + set.highGain * (1.0 - lowPass);
    return set.highPass ? 1.0 - lowPass : lowPass;
}

std::complex<double> bandFilterResponse (const FilterSectionSet& set, double hz, double sampleRate) noexcept
{
    const auto z1 = std::polar (1.0, -2.0 * pi * hz / sampleRate);
    const auto z2 = z1 * z1;
    std::complex<double> h = firstOrderResponse (set, z1);
    // Sections run in series, so their responses multiply; with no sections the first-order
    // response stands alone.
    for (int i = 0; i < std::clamp (set.sectionCount, 0, FilterSectionSet::maxSections); ++i)
        h *= stateVariableResponse (set.sections[i], z1, z2);
    return h;
}
