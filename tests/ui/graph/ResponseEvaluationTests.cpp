/*
 * Checks how band filters, fades, mix and gain combine into the 2 x 2 complex matrix that maps the
 * left and right inputs to the outputs at one frequency. The largest test is table-driven: a case
 * starts from a reset ResponseModel, changes it and returns the matrix it expects, which
 * expectMatrix compares entry by entry. Expected values come from constant gains or from the plain
 * response functions, so placement and combination are what is tested there. Further tests cover
 * reset, evaluation straight from BandSettings, band regions, heap use and the cascade formula.
 */
#include "support/AllocationCounter.h"
#include "ui/graph/ResponseEvaluation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace
{
using Complex = std::complex<double>;
constexpr double rate = 48000.0;

// A one-section set whose response is the constant h at every frequency.
ResponseSectionSet constantSet (double h, int channel)
{
    ResponseSectionSet set;
    // The placement, as the cases below show it: 0 stereo, 1 mid, 2 side, 3 left, 4 right; another
    // value such as 7 leaves the band without effect.
    set.filter.channel = channel;
    set.filter.sectionCount = 1;
    set.filter.sections[0].m0 = h;
    return set;
}

// A +6 dB bell at 1 kHz, as the engine designs it.
ResponseSectionSet bellSet (int channel)
{
    ResponseSectionSet set;
    // The type has to be in the set before the design call, which takes frequency, gain, Q, rate
    // and shelf shape but no type.
    set.filter.type = 0;
    set.filter.channel = channel;
    designBandFilter (set.filter, 1000.0, 6.0, 1.0, rate, 1);
    return set;
}

Complex bellAt (double hz)
{
    return bandFilterResponse (bellSet (0).filter, hz, rate);
}

// Leaves next, blend, blending and component as they are; after a reset that means an unblended
// band in the All view. amount is the enable fade, 0 for off and 1 for fully on.
void setBand (ResponseModel& model, int band, const ResponseSectionSet& set, double amount = 1.0)
{
    model.bands[band].current = set;
    model.bands[band].amount = amount;
}

ChannelMatrix diagonal (Complex left, Complex right)
{
    // The order is m00, m01, m10, m11, row by row, so the two zeros are the cross terms between
    // left and right.
    return { left, 0.0, 0.0, right };
}

void expectMatrix (const ChannelMatrix& actual, const ChannelMatrix& expected, const char* name)
{
    const Complex a[] = { actual.m00, actual.m01, actual.m10, actual.m11 };
    const Complex e[] = { expected.m00, expected.m01, expected.m10, expected.m11 };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_NEAR (a[i].real(), e[i].real(), 1e-12) << name << " entry " << i;
        EXPECT_NEAR (a[i].imag(), e[i].imag(), 1e-12) << name << " entry " << i;
    }
}

// Stereo gains 2 (All), 3 (Transient) and 5 (Sustain) in bands 0 to 2; returns the expected
// matrix for the product that the view under test takes.
ChannelMatrix threeComponentBands (ResponseModel& model, double expectedGain)
{
    // Different primes, so the product names the bands that took part: 2 for the All band alone, 2
    // x 3 = 6 with the Transient band, 2 x 5 = 10 with the Sustain band.
    const double gains[] = { 2.0, 3.0, 5.0 };
    for (int b = 0; b < 3; ++b)
    {
        setBand (model, b, constantSet (gains[b], 0));
        model.bands[b].component = b;
    }
    return diagonal (expectedGain, expectedGain);
}

struct ModelCase
{
    const char* name;
    double frequency;
    // The view: 0 All, 1 Transient, 2 Sustain.
    int component;
    // Sets the model up (from the reset state) and returns the matrix it must evaluate to.
    std::function<ChannelMatrix (ResponseModel&)> setUp;
};

const ModelCase modelCases[] = {
    { "ResetModelIsIdentityAt20Hz", 20.0, 0, [] (ResponseModel&) { return ChannelMatrix::identity(); } },
    { "ResetModelIsIdentityAbove", 30000.0, 2, [] (ResponseModel&) { return ChannelMatrix::identity(); } },
    { "MixZeroIgnoresTheBands", 1000.0, 0,
      [] (ResponseModel& m)
      {
          setBand (m, 0, constantSet (3.0, 0));
          m.mix = 0.0;
          m.outputGain = 5.0;
          return ChannelMatrix::identity();
      } },
    { "OutputGainScalesOnlyTheWetPart", 1000.0, 0,
      [] (ResponseModel& m)
      {
          // Half dry and half wet at gain 2: 0.5 x 1 + 0.5 x 2 = 1.5.
          m.mix = 0.5;
          m.outputGain = 2.0;
          return diagonal (1.5, 1.5);
      } },
    { "EnableFadeZeroContributesNothing", 1000.0, 0,
      [] (ResponseModel& m)
      {
          setBand (m, 3, bellSet (0), 0.0);
          return ChannelMatrix::identity();
      } },
    { "EnableFadeHalfStereoBand", 1000.0, 0,
      [] (ResponseModel& m)
      {
          setBand (m, 3, bellSet (0), 0.5);
          // The fade moves from 1 to the response H: 1 + 0.5 x (H - 1) is the same as 0.5 x (H +
          // 1).
          const auto h = 0.5 * (bellAt (1000.0) + 1.0);
          return diagonal (h, h);
      } },
    { "StereoBandAtAnOffCentreFrequency", 2500.0, 0,
      [] (ResponseModel& m)
      {
          setBand (m, 0, bellSet (0));
          return diagonal (bellAt (2500.0), bellAt (2500.0));
      } },
    { "MonoSideBandIsIdentity", 1000.0, 0,
      [] (ResponseModel& m)
      {
          m.mono = 1;
          setBand (m, 0, bellSet (2));
          return ChannelMatrix::identity();
      } },
    { "MonoRightBandIsIdentity", 1000.0, 0,
      [] (ResponseModel& m)
      {
          m.mono = 1;
          setBand (m, 0, bellSet (4));
          return ChannelMatrix::identity();
      } },
    { "MonoStereoBandActsOnTheOneChannel", 1000.0, 0,
      [] (ResponseModel& m)
      {
          m.mono = 1;
          setBand (m, 0, bellSet (0));
          // Mono fills only the first diagonal entry; the other keeps 1.
          return diagonal (bellAt (1000.0), 1.0);
      } },
    { "MonoMidBandActsOnTheOneChannel", 1000.0, 0,
      [] (ResponseModel& m)
      {
          m.mono = 1;
          setBand (m, 0, bellSet (1));
          return diagonal (bellAt (1000.0), 1.0);
      } },
    { "MonoLeftBandActsOnTheOneChannel", 1000.0, 0,
      [] (ResponseModel& m)
      {
          m.mono = 1;
          setBand (m, 0, bellSet (3));
          return diagonal (bellAt (1000.0), 1.0);
      } },
    { "MidPolarityBandSwapsAndInverts", 1000.0, 0,
      [] (ResponseModel& m)
      {
          // Mid is the half sum of left and right. A gain h on it gives 0.5 x (h + 1) on the
          // diagonal and 0.5 x (h - 1) beside it, so h = -1 leaves 0 and -1.
          setBand (m, 0, constantSet (-1.0, 1));
          return ChannelMatrix { 0.0, -1.0, -1.0, 0.0 };
      } },
    { "MidPolarityBandMagnitudeOnlyIsIdentity", 1000.0, 0,
      [] (ResponseModel& m)
      {
          auto set = constantSet (-1.0, 1);
          // The magnitude of -1 is 1, so the same band has no effect once the phase is dropped.
          set.magnitudeOnly = 1;
          setBand (m, 0, set);
          return ChannelMatrix::identity();
      } },
    { "SideBandPlacement", 1000.0, 0,
      [] (ResponseModel& m)
      {
          // For the side the cross terms are 0.5 x (1 - h): with h = 3 the entries are 2 and -1.
          setBand (m, 0, constantSet (3.0, 2));
          return ChannelMatrix { 2.0, -1.0, -1.0, 2.0 };
      } },
    { "LeftAndRightBandPlacements", 1000.0, 0,
      [] (ResponseModel& m)
      {
          setBand (m, 0, constantSet (3.0, 3));
          setBand (m, 1, constantSet (5.0, 4));
          return diagonal (3.0, 5.0);
      } },
    { "UnknownPlacementIsIdentity", 1000.0, 0,
      [] (ResponseModel& m)
      {
          setBand (m, 0, constantSet (3.0, 7));
          return ChannelMatrix::identity();
      } },
    { "NoSectionsLeavesTheFirstOrderSection", 1000.0, 0,
      [] (ResponseModel& m)
      {
          auto set = constantSet (3.0, 0);
          // The first section still holds a gain of 3; a count of zero must keep it out of the
          // result.
          set.filter.sectionCount = 0;
          set.filter.firstOrderEnabled = true;
          set.filter.firstOrderCoefficient = 0.25;
          set.filter.highPass = true;
          setBand (m, 0, set);
          const auto h = firstOrderResponse (set.filter, std::polar (1.0, -2.0 * 3.141592653589793 * 1000.0 / rate));
          return diagonal (h, h);
      } },
    { "NoSectionsAndNoFirstOrderIsOne", 1000.0, 0,
      [] (ResponseModel& m)
      {
          auto set = constantSet (3.0, 0);
          set.filter.sectionCount = 0;
          setBand (m, 0, set);
          return ChannelMatrix::identity();
      } },
    { "NextSetIgnoredWithoutBlending", 1000.0, 0,
      [] (ResponseModel& m)
      {
          setBand (m, 0, constantSet (2.0, 0));
          m.bands[0].next = constantSet (10.0, 0);
          // If the blend were used, the result would be 0.25 x 2 + 0.75 x 10 = 8.
          m.bands[0].blend = 0.75;
          return diagonal (2.0, 2.0);
      } },
    { "BlendingWeighsTheNextSet", 1000.0, 0,
      [] (ResponseModel& m)
      {
          setBand (m, 0, constantSet (2.0, 0));
          // The next set acts on the left only, so each set needs its own matrix before the two
          // are weighed: left 0.75 x 2 + 0.25 x 10 = 4, right 0.75 x 2 + 0.25 x 1 = 1.75.
          m.bands[0].next = constantSet (10.0, 3);
          m.bands[0].blend = 0.25;
          m.bands[0].blending = 1;
          return diagonal (0.75 * 2.0 + 0.25 * 10.0, 0.75 * 2.0 + 0.25 * 1.0);
      } },
    { "BandsActInBandOrder", 1000.0, 0,
      [] (ResponseModel& m)
      {
          // A later band multiplies from the left. In the other order the entries -1 and -2 would
          // change places.
          setBand (m, 0, constantSet (2.0, 3));  // left x2 first
          setBand (m, 1, constantSet (-1.0, 1)); // then mid polarity: swap and invert
          return ChannelMatrix { 0.0, -1.0, -2.0, 0.0 };
      } },
    { "AllViewSkipsTransientAndSustainBands", 1000.0, 0,
      [] (ResponseModel& m) { return threeComponentBands (m, 2.0); } },
    { "TransientViewAddsTransientBands", 1000.0, 1, [] (ResponseModel& m) { return threeComponentBands (m, 6.0); } },
    { "SustainViewAddsSustainBands", 1000.0, 2, [] (ResponseModel& m) { return threeComponentBands (m, 10.0); } },
};
} // namespace

TEST (ResponseEvaluation, ModelEdgeCases)
{
    for (const auto& c : modelCases)
    {
        auto model = std::make_unique<ResponseModel>();
        resetResponseModel (*model);
        // setUp changes the model and returns the expected matrix, so it has to run before
        // evaluateResponse, and each case needs its own reset model.
        const auto expected = c.setUp (*model);
        expectMatrix (evaluateResponse (*model, c.frequency, c.component), expected, c.name);
    }
}

TEST (ResponseEvaluation, ResetRestoresADirtyModel)
{
    auto model = std::make_unique<ResponseModel>();
    for (int b = 0; b < numBands; ++b)
    {
        setBand (*model, b, bellSet (b % 5));
        model->bands[b].next = constantSet (4.0, 0);
        model->bands[b].blending = 1;
        model->bands[b].blend = 0.5;
        model->bands[b].component = b % 3;
    }
    model->sampleRate = 96000.0;
    model->outputGain = 3.0;
    model->mix = 0.2;
    model->mono = 1;
    model->valid = 1;

    resetResponseModel (*model);
    EXPECT_EQ (model->valid, 0);
    EXPECT_EQ (model->sampleRate, 48000.0);
    // 23999 Hz lies just below half the restored rate and 60000 Hz far above it; the identity must
    // hold there as well.
    for (const double hz : { 10.0, 440.0, 23999.0, 60000.0 })
        for (int component = 0; component < 3; ++component)
            expectMatrix (evaluateResponse (*model, hz, component), ChannelMatrix::identity(), "reset");
}

TEST (ResponseEvaluation, ModelDefaultDesignsTheBand)
{
    BandSettings band;
    band.enabled = true;
    band.type = 2; // high shelf
    band.frequency = 3000.0;
    band.gain = -4.5;
    band.q = 0.9;
    band.shelfShape = 2;
    band.shelfSlope = 3;

    FilterSectionSet design;
    design.type = band.type;
    design.shelfShape = band.shelfShape;
    design.shelfSlope = band.shelfSlope;
    // Built by hand from the same settings, so evaluateModelDefault must pass on type, shape and
    // slope as well as frequency, gain and Q to match it.
    designBandFilter (design, band.frequency, band.gain, band.q, rate, band.shelfShape);

    for (const double hz : { 100.0, 3000.0, 12000.0 })
    {
        const auto h = bandFilterResponse (design, hz, rate);
        // Keeps the comparison meaningful: where the shelf left the signal alone, an evaluator
        // that ignored the band would pass too.
        ASSERT_GT (std::abs (h - 1.0), 1e-3) << "the shelf must act at " << hz;
        expectMatrix (evaluateModelDefault (band, hz, rate, false), diagonal (h, h), "stereo");
        expectMatrix (evaluateModelDefault (band, hz, rate, true), diagonal (h, 1.0), "mono");
    }

    auto side = band;
    side.channel = 2;
    const auto h = bandFilterResponse (design, 8000.0, rate);
    expectMatrix (evaluateModelDefault (side, 8000.0, rate, false),
                  ChannelMatrix { 0.5 * (h + 1.0), 0.5 * (1.0 - h), 0.5 * (1.0 - h), 0.5 * (h + 1.0) }, "side");
    expectMatrix (evaluateModelDefault (side, 8000.0, rate, true), ChannelMatrix::identity(), "mono side");

    auto bypassed = band;
    bypassed.bypassed = true;
    auto disabled = band;
    disabled.enabled = false;
    expectMatrix (evaluateModelDefault (bypassed, 8000.0, rate, false), ChannelMatrix::identity(), "bypassed");
    expectMatrix (evaluateModelDefault (disabled, 8000.0, rate, false), ChannelMatrix::identity(), "disabled");
}

TEST (ResponseEvaluation, BandRegionHasUnitGainAtItsCentre)
{
    // Narrow regions are the band-pass alone, wide ones its normalised edge pair; both pass the
    // centre unchanged and fall away from it.
    for (const double q : { 0.3, 0.5, 0.7, 1.0, 4.0 })
    {
        const auto region = designStateVariableFilter (1000.0, q, rate);
        EXPECT_NEAR (std::abs (blendResponse (region, 1000.0, rate)), 1.0, 1e-3) << "Q " << q;
        // 1000 / 30 is about 33 Hz, nearly five octaves down, and 15000 Hz is almost four up; a
        // gain of 0.25 is about -12 dB.
        EXPECT_LT (std::abs (blendResponse (region, 1000.0 / 30.0, rate)), 0.25) << "Q " << q;
        EXPECT_LT (std::abs (blendResponse (region, 15000.0, rate)), 0.25) << "Q " << q;
    }
}

TEST (ResponseEvaluation, EvaluatorsAllocateNothing)
{
    auto model = std::make_unique<ResponseModel>();
    BandSettings band;
    band.enabled = true;
    const auto region = designStateVariableFilter (800.0, 0.6, rate);
    const auto set = bellSet (1);
    const auto z1 = std::polar (1.0, -0.3);

    // Starts counting after the model, the region and the set exist, so only the evaluators are
    // measured.
    AllocationCounter counter;
    resetResponseModel (*model);
    auto sum = evaluateResponse (*model, 1000.0, 1).m00;
    sum += evaluateModelDefault (band, 1000.0, rate, false).m00;
    sum += bandChannelMatrix (set, z1, z1 * z1, false).m01;
    sum += blendResponse (region, 800.0, rate);
    EXPECT_EQ (counter.allocations(), 0u);
    EXPECT_TRUE (std::isfinite (sum.real()));
}

TEST (ResponseEvaluation, CascadeMatchesTheProductOfItsSections)
{
    // bandChannelMatrix takes a whole cascade as one fraction; the plain path multiplies the
    // responses of its sections one by one.
    struct Case
    {
        const char* name;
        int type, slopeIndex, shelfSlope;
        double frequency, gain, q, rate;
    };
    const Case cases[] = {
        { "EightSectionHighShelf", 2, 0, 7, 2000.0, 9.0, 0.7, 48000.0 },
        { "EightSectionLowShelfLowDown", 1, 0, 7, 12.0, -12.0, 1.0, 192000.0 },
        { "EightSectionLowShelfAt768k", 1, 0, 7, 10.0, 12.0, 0.5, 768000.0 },
        { "SixSectionLowCut", 3, 4, 0, 35.0, 0.0, 0.71, 44100.0 },
        { "FourSectionHighCutNearNyquist", 4, 3, 0, 21000.0, 0.0, 2.0, 44100.0 },
        { "SharpBell", 0, 0, 0, 5000.0, -18.0, 20.0, 96000.0 },
        { "Notch", 5, 0, 0, 60.0, 0.0, 8.0, 48000.0 },
    };
    for (const auto& c : cases)
    {
        ResponseSectionSet set;
        set.filter.type = c.type;
        set.filter.slopeIndex = c.slopeIndex;
        set.filter.shelfSlope = c.shelfSlope;
        designBandFilter (set.filter, c.frequency, c.gain, c.q, c.rate, 1);
        // Steps by 5 percent from 1 Hz to half the rate, which gives equal spacing on a
        // logarithmic axis and about 200 points at 48 kHz.
        for (double hz = 1.0; hz < 0.5 * c.rate; hz *= 1.05)
        {
            const auto z1 = std::polar (1.0, -2.0 * 3.141592653589793 * hz / c.rate);
            const auto z2 = z1 * z1;
            // The product starts from the first-order part; for a design without one this factor
            // must be 1.
            Complex plain = firstOrderResponse (set.filter, z1);
            for (int i = 0; i < set.filter.sectionCount; ++i)
                plain *= stateVariableResponse (set.filter.sections[i], z1, z2);
            // The tolerance is relative above 1 and absolute below it: a response of 8 may differ
            // by 8e-7, one of 0.001 still by 1e-7, so deep cuts and notches are not held to a
            // relative error.
            const auto h = bandChannelMatrix (set, z1, z2, false).m00;
            // Both paths round alike; far below anything a curve shows (1e-7 is 1e-6 dB).
            ASSERT_LT (std::abs (h - plain), 1e-7 * std::max (1.0, std::abs (plain)))
                << c.name << " at " << hz << " Hz";
        }
    }

    auto broken = bellSet (0);
    // A broken coefficient has to come out as NaN and not as a plausible number.
    broken.filter.sections[0].g = std::numeric_limits<double>::quiet_NaN();
    const auto z1 = std::polar (1.0, -0.2);
    EXPECT_TRUE (std::isnan (bandChannelMatrix (broken, z1, z1 * z1, false).m00.real()));
}
