#pragma once

#include <complex>
#include <cstdint>

// One trapezoidal state-variable section: y = m0 x + m1 band + m2 low.
// The default passes the signal through.
struct FilterSection
{
    double g = 0.1;
    double k = 1.0;
    double a1 = 1.0;
    double a2 = 0.0;
    double a3 = 0.0;
    double m0 = 1.0;
    double m1 = 0.0;
    double m2 = 0.0;

    // Sets g and k and derives a1, a2, a3 from them.
    void setCoefficients (double newG, double newK) noexcept
    {
        g = newG;
        k = newK;
        a1 = 1.0 / (1.0 + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }
};

struct StereoPair;

// One band's cascade of up to eight sections plus an optional first-order
// section, with their states and the cache of the last design.
struct FilterSectionSet
{
    static constexpr int maxSections = 8;

    int32_t type = 0;
    int32_t channel = 0;
    int32_t slopeIndex = 0;
    int32_t sectionCount = 1;
    int32_t shelfShape = 1;
    int32_t shelfSlope = 0;
    FilterSection sections[maxSections] {};
    double state[2][maxSections][2] {};
    double firstOrderCoefficient = 0.0;
    double firstOrderState[2] {};
    bool firstOrderEnabled = false;
    bool highPass = false;
    bool shelf = false;
    double lowGain = 1.0;
    double highGain = 1.0;
    double designedFrequency = 0.0;
    double designedGain = 0.0;
    double designedQ = 0.0;
    double designedSampleRate = 0.0;
    int32_t designedSectionCount = 0;
    int32_t designedShelfShape = 1;
    // The prewarped tangent of the last design's clamped frequency: a dynamic band's gain moves
    // at every control tick while its frequency stays.
    double prewarpFrequency = 0.0;
    double prewarpSampleRate = 0.0;
    double prewarpTangent = 0.0;
    // Each section's damping before the gain scales it, for the last design's structure and Q:
    // a dynamic band's redesign at a control tick then only takes the gain.
    double shapeDamping[maxSections] {};
    double shapeQ = 0.0;
    int32_t shapeType = -1;
    int32_t shapeSlopeIndex = 0;
    int32_t shapeShelfSlope = 0;
    int32_t shapeSectionCount = 0;
    bool shapeCutResonance = false;
    bool valid = false;
    bool cutResonance = false;

    // Running the cascade (defined with the engine's band processing). Audio thread: no
    // allocation, no lock. processSample applies the set's channel placement; in and out may be
    // the same pair. processBlock works in place and is never mono. processChannel runs the
    // sections and the first-order section on one channel (0 or 1) and returns the result.
    void processSample (StereoPair& out, const StereoPair& in, bool mono) noexcept;
    void processBlock (StereoPair* samples, int count) noexcept;
    double processChannel (double x, int channelIndex) noexcept;
};

// A band-region filter: (1 - blend) bandPass(x) + blend normalisation lowPass(highPass(x)).
struct BandRegionFilter
{
    FilterSection bandPassSection;
    FilterSection highPassSection;
    FilterSection lowPassSection;
    double blend = 0.0;
    double normalisation = 1.0;
};

// True when designBellGain may stand in for designBandFilter at frequency and q: a Bell designed
// last at exactly this frequency, Q, rate and shape, whose damping is kept for this Q.
bool bellGainAloneMoves (const FilterSectionSet& set, double frequency, double q, double sampleRate,
                         int32_t shelfShape) noexcept;

// designBandFilter for such a Bell and a new gain: the gain's share alone, the same arithmetic.
void designBellGain (FilterSectionSet& set, double gainDb) noexcept;

// Designs the set's sections for its owner fields (type, slopes, shelf shape and
// cut resonance, which the owner writes first). Pure; no allocation; any thread.
void designBandFilter (FilterSectionSet& set, double frequency, double gainDb, double q, double sampleRate,
                       int32_t shelfShape) noexcept;

// Ring-out time of a designed set, in seconds: the sum of each pole's 120 dB decay.
double bandTailSeconds (const FilterSectionSet& set, double sampleRate) noexcept;

BandRegionFilter designStateVariableFilter (double frequency, double q, double sampleRate) noexcept;

// a / b by Smith's method (scaled by the larger part of b); a b with a part that
// is not a number gives a result with both parts not a number.
std::complex<double> smithDivide (std::complex<double> a, std::complex<double> b) noexcept;

// Complex response of one section at e^-jw (zInverse) and e^-2jw (zInverseSquared).
std::complex<double> stateVariableResponse (const FilterSection& section, std::complex<double> zInverse,
                                            std::complex<double> zInverseSquared) noexcept;

// Complex response of the set's first-order section (as a shelf, high-pass or low-pass) at e^-jw.
std::complex<double> firstOrderResponse (const FilterSectionSet& set, std::complex<double> zInverse) noexcept;

// Complex response of the whole designed set at frequency hz.
std::complex<double> bandFilterResponse (const FilterSectionSet& set, double hz, double sampleRate) noexcept;

// The working frequency and Q every design uses: not finite becomes 10 Hz / 0.1,
// then clamped to 10..min(0.475 fs, 30000) and 0.1..20.
double clampDesignFrequency (double frequency, double sampleRate) noexcept;
double clampDesignQ (double q) noexcept;
