#include "dsp/engine/DetectorFilter.h"
#include "dsp/engine/FilterSectionProcessing.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double pi = 3.14159265358979323846;
constexpr double halfRoot2 = 0.7071067811865476;

std::complex<double> responseAt (const FilterSection& s, double hz)
{
    const auto z1 = std::polar (1.0, -2.0 * pi * hz / sampleRate);
    return stateVariableResponse (s, z1, z1 * z1);
}

BandSettings dynamicBand (int type, int channel = 0)
{
    BandSettings s;
    s.enabled = true;
    s.dynamic = true;
    s.type = type;
    s.channel = channel;
    return s;
}
} // namespace

TEST (DetectorFilter, DesignPicksTheBandsRegion)
{
    struct Case
    {
        int type;
        double probeHz, expectedMagnitude;
    };
    // Bell-like types get a unity band-pass at the centre; shelves a Butterworth low- or high-pass.
    const Case cases[] = { { 0, 2000.0, 1.0 },       { 0, 20.0, 0.0 },         { 5, 2000.0, 1.0 },  { 3, 2000.0, 1.0 },
                           { 1, 0.0, 1.0 },          { 1, 2000.0, halfRoot2 }, { 1, 23999.0, 0.0 }, { 2, 24000.0, 1.0 },
                           { 2, 2000.0, halfRoot2 }, { 2, 0.0, 0.0 } };
    for (const auto& c : cases)
    {
        DetectorFilter detector;
        detector.design (dynamicBand (c.type), 2000.0, 2.0, sampleRate);
        EXPECT_NEAR (std::abs (responseAt (detector.section, c.probeHz)), c.expectedMagnitude, 1.0e-2)
            << "type " << c.type << " at " << c.probeHz;
        if (c.type == 0 && c.probeHz == 2000.0)
        {
            EXPECT_NEAR (std::arg (responseAt (detector.section, c.probeHz)), 0.0, 1.0e-12);
        }
    }
}

TEST (DetectorFilter, DesignGuardsFrequencyAndQ)
{
    DetectorFilter detector;
    detector.design (dynamicBand (0), std::numeric_limits<double>::quiet_NaN(), 50.0, sampleRate);
    EXPECT_DOUBLE_EQ (detector.section.g, std::tan (pi * 10.0 / sampleRate));
    EXPECT_EQ (detector.section.k, 0.05);

    detector.design (dynamicBand (0), 40000.0, std::numeric_limits<double>::quiet_NaN(), sampleRate);
    EXPECT_DOUBLE_EQ (detector.section.g, std::tan (pi * 22800.0 / sampleRate));
    EXPECT_EQ (detector.section.k, 10.0);
}

TEST (DetectorFilter, EnvelopeCoefficientsFollowOnlyWhatTheyDependOn)
{
    auto settings = dynamicBand (0);
    settings.attack = 10.0;
    settings.release = 100.0;
    DetectorFilter detector;
    detector.design (settings, 1000.0, 1.0, sampleRate);
    EXPECT_DOUBLE_EQ (detector.powerCoefficient, std::exp (-1.0 / (0.005 * sampleRate)));
    EXPECT_DOUBLE_EQ (detector.attackCoefficient, std::exp (-1.0 / (0.01 * sampleRate)));
    EXPECT_DOUBLE_EQ (detector.releaseCoefficient, std::exp (-1.0 / (0.1 * sampleRate)));

    // Markers show which coefficients a redesign recomputes.
    detector.powerCoefficient = detector.releaseCoefficient = detector.section.g = -1.0;
    detector.design (settings, 1000.0, 1.0, sampleRate);
    EXPECT_EQ (detector.section.g, -1.0); // nothing changed: no work at all

    settings.attack = 20.0;
    detector.design (settings, 1000.0, 1.0, sampleRate);
    EXPECT_DOUBLE_EQ (detector.attackCoefficient, std::exp (-1.0 / (0.02 * sampleRate)));
    EXPECT_EQ (detector.powerCoefficient, -1.0);
    EXPECT_EQ (detector.releaseCoefficient, -1.0);
    EXPECT_NE (detector.section.g, -1.0);

    detector.design (settings, 1000.0, 1.0, 44100.0);
    EXPECT_DOUBLE_EQ (detector.powerCoefficient, std::exp (-1.0 / (0.005 * 44100.0)));
    EXPECT_DOUBLE_EQ (detector.releaseCoefficient, std::exp (-1.0 / (0.1 * 44100.0)));
}

// The band-passed detector signal comes back in the band's own channel placement.
TEST (DetectorFilter, RoutedOutputFollowsThePlacement)
{
    std::mt19937 generator (7);
    std::uniform_real_distribution<double> uniform (-1.0, 1.0);

    for (const bool mono : { false, true })
    {
        for (int channel = 0; channel < 5; ++channel)
        {
            const auto settings = dynamicBand (0, channel);
            DetectorFilter detector;
            detector.design (settings, 1000.0, 1.0, sampleRate);
            const auto section = detector.section;
            double reference[2][2] {};

            for (int i = 0; i < 256; ++i)
            {
                const auto l = uniform (generator);
                const auto r = mono ? 0.0 : uniform (generator);
                StereoPair input { l, r };
                dynamicDetector (detector, input, mono, settings, true);

                double x0 = l, x1 = 0.0;
                switch (channel)
                {
                    case 1:
                        x0 = mono ? l : (l + r) * halfRoot2;
                        break;
                    case 2:
                        x0 = mono ? 0.0 : (l - r) * halfRoot2;
                        break;
                    case 3:
                        x0 = l;
                        break;
                    case 4:
                        x0 = mono ? 0.0 : r;
                        break;
                    default:
                        x1 = mono ? 0.0 : r;
                        break;
                }
                stepFilterSection (section, reference[0], x0);
                stepFilterSection (section, reference[1], x1);

                StereoPair expected;
                switch (channel)
                {
                    case 1:
                        expected = mono ? StereoPair { x0, 0.0 } : StereoPair { x0 * halfRoot2, x0 * halfRoot2 };
                        break;
                    case 2:
                        expected = { x0 * halfRoot2, -x0 * halfRoot2 };
                        break;
                    case 3:
                        expected = { x0, 0.0 };
                        break;
                    case 4:
                        expected = { 0.0, x0 };
                        break;
                    default:
                        expected = { x0, x1 };
                        break;
                }
                ASSERT_EQ (detector.routedOutput.left, expected.left) << "channel " << channel << " mono " << mono;
                ASSERT_EQ (detector.routedOutput.right, expected.right) << "channel " << channel << " mono " << mono;
            }
        }
    }
}

TEST (DetectorFilter, CleansItsInputAndResetsWhenItStopsBeingFinite)
{
    const auto settings = dynamicBand (0);
    DetectorFilter detector;
    detector.design (settings, 1000.0, 1.0, sampleRate);

    StereoPair input { std::numeric_limits<double>::quiet_NaN(), -1.0e9 };
    EXPECT_TRUE (std::isfinite (dynamicDetector (detector, input, false, settings, true)));
    EXPECT_EQ (input.left, 0.0);
    EXPECT_EQ (input.right, -1.0e6);

    StereoPair unheard { 0.5, 0.5 };
    dynamicDetector (detector, unheard, false, settings, false);
    EXPECT_EQ (unheard.left, 0.0);
    EXPECT_EQ (unheard.right, 0.0);

    for (auto* field : { &detector.power, &detector.gainDb })
    {
        detector.state[0][0] = 0.3;
        detector.routedOutput = { 0.1, 0.1 };
        *field = std::numeric_limits<double>::infinity();
        StereoPair x { 0.1, 0.1 };
        EXPECT_EQ (dynamicDetector (detector, x, false, settings, true), 0.0);
        EXPECT_EQ (detector.gainDb, 0.0);
        EXPECT_EQ (detector.power, 0.0);
        EXPECT_EQ (detector.state[0][0], 0.0);
        EXPECT_EQ (detector.routedOutput.left, 0.0);
    }

    // An overflowing channel state resets that channel only; the step goes on.
    detector.state[0][0] = 0.3;
    detector.state[1][0] = 5.0e12;
    StereoPair x { 0.1, 0.1 };
    dynamicDetector (detector, x, false, settings, true);
    EXPECT_EQ (detector.state[1][0], 0.0);
    EXPECT_EQ (detector.state[1][1], 0.0);
    EXPECT_NE (detector.state[0][0], 0.0);
    EXPECT_EQ (detector.routedOutput.right, 0.0);
}

TEST (DetectorFilter, StepAllocatesNothing)
{
    const auto settings = dynamicBand (1);
    DetectorFilter detector;
    AllocationCounter counter;
    detector.design (settings, 1000.0, 1.0, sampleRate);
    for (int i = 0; i < 1024; ++i)
    {
        StereoPair x { std::sin (i * 0.1), std::cos (i * 0.1) };
        dynamicDetector (detector, x, false, settings, true);
    }
    EXPECT_EQ (counter.allocations(), 0u);
}
