/*
 * Checks the table that maps FFT bins to the points of a spectrum curve, and the reduction that
 * uses it. The points and weights follow from sample rate, FFT size and quality, and updating
 * rebuilds them only when that key changes. computeCurve reduces the spectrum to a raw value per
 * point, smooths it with its neighbours in power and fills unused points with -120 dB. Some tests
 * overwrite points or weights after the update, which works because computeCurve takes the table
 * as it finds it.
 */
#include "ui/graph/CurveTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using vorel::CurveTable;
using vorel::WeightedCurveTable;

namespace
{
// The point nearest a frequency.
int pointNear (const CurveTable& table, double hz)
{
    // Distances are ratios, so 500 Hz and 2 kHz are equally far from 1 kHz, and an exact tie keeps
    // the lower point. Entries from pointCount on are ignored.
    int best = 0;
    for (int i = 1; i < table.pointCount; ++i)
        if (std::abs (std::log (table.points[(size_t) i].frequency / hz)) <
            std::abs (std::log (table.points[(size_t) best].frequency / hz)))
            best = i;
    return best;
}
} // namespace

TEST (CurveTable, PointsSpanTenHertzToTheTop)
{
    struct Case
    {
        const char* name;
        double rate;
        int fftSize;
        int resolution;
        int points;
        double top;
    };
    // The top is half the sample rate but at most 30 kHz: 44100 gives 22050, while 96000 would
    // give 48000 and stops at 30000. Quality is clamped to 0..2, so 9 acts as 2 and -3 as 0.
    const Case cases[] = {
        { "Lite48k", 48000.0, 8192, 0, 256, 24000.0 },
        { "Normal48k", 48000.0, 16384, 1, 512, 24000.0 },
        { "High44k", 44100.0, 16384, 2, 512, 22050.0 },
        { "High96kStopsAt30k", 96000.0, 32768, 2, 512, 30000.0 },
        { "QualityAboveRangeIsHigh", 48000.0, 16384, 9, 512, 24000.0 },
        { "QualityBelowRangeIsLite", 48000.0, 8192, -3, 256, 24000.0 },
    };
    for (const auto& c : cases)
    {
        CurveTable table;
        vorel::buildCurveTable (table, c.rate, c.fftSize, c.resolution);
        ASSERT_EQ (table.pointCount, c.points) << c.name;
        EXPECT_EQ (table.maxFrequency, c.top) << c.name;
        const auto& first = table.points[0];
        const auto& last = table.points[(size_t) c.points - 1];
        EXPECT_NEAR (first.frequency, 10.0f, 1e-4f) << c.name;
        EXPECT_NEAR (last.frequency, (float) c.top, 0.05f) << c.name;
        EXPECT_NEAR (first.x, 0.0f, 1e-6f) << c.name;
        // x is a share of the full axis from 10 Hz to 30 kHz, a ratio of 3000, and not of the
        // table's own span. A table that ends at 24 kHz therefore stops at about 0.972.
        EXPECT_NEAR (last.x, (float) (std::log (c.top / 10.0) / std::log (3000.0)), 1e-5f) << c.name;
        // For Normal48k this is 24000 x 16384 / 48000 = 8192, the last bin of the spectrum.
        EXPECT_NEAR (last.binCentre, (float) (c.top * c.fftSize / c.rate), 0.01f) << c.name;

        const auto& k = table.points[(size_t) pointNear (table, 1000.0)];
        EXPECT_NEAR (k.octaves, std::log2 (k.frequency / 1000.0f), 1e-5f) << c.name;
        for (int i = 0; i < c.points; ++i)
        {
            const auto& p = table.points[(size_t) i];
            // In binLow and binHigh, bin k covers k to k + 1, while binCentre counts whole bins,
            // hence the added half. The upper limit is the number of bins, 8193 for an FFT of
            // 16384, so no band reaches past the spectrum.
            ASSERT_LE (p.binLow, p.binCentre + 0.5) << c.name;
            ASSERT_GE (p.binHigh, p.binCentre + 0.5) << c.name;
            ASSERT_LE (p.binHigh, c.fftSize / 2 + 1.0) << c.name;
        }
    }
}

TEST (CurveTable, NeighbourWeightsFollowQuality)
{
    struct Case
    {
        const char* name;
        int resolution;
        double hz;
        float weight;
        float tolerance;
    };
    // A weight of 0.125 gives each neighbour an eighth and leaves the point itself three quarters.
    // At 1 kHz the NORMAL weight changes with frequency and the nearest point is not exactly at
    // 1000 Hz, so that case has the widest tolerance.
    const Case cases[] = {
        { "LiteEverywhere", 0, 60.0, 0.25f, 0.0f },     { "LiteHigh", 0, 15000.0, 0.25f, 0.0f },
        { "HighNoneBelow500Hz", 2, 300.0, 0.0f, 0.0f }, { "HighFrom1k", 2, 1200.0, 0.125f, 0.0f },
        { "NormalLow", 1, 100.0, 0.125f, 1e-6f },       { "NormalAt1k", 1, 1000.0, 0.1528f, 2e-3f },
        { "NormalFrom4k", 1, 8000.0, 0.125f, 1e-6f },
    };
    for (const auto& c : cases)
    {
        WeightedCurveTable table;
        vorel::updateCurveTable (table, 48000.0, 16384, c.resolution);
        EXPECT_NEAR (table.neighbourWeights[(size_t) pointNear (table, c.hz)], c.weight, c.tolerance) << c.name;
    }
}

TEST (CurveTable, UpdateRebuildsOnlyForANewKey)
{
    WeightedCurveTable table;
    vorel::updateCurveTable (table, 48000.0, 16384, 2);
    table.points[5].frequency = -1.0f; // a mark that a rebuild would overwrite

    vorel::updateCurveTable (table, 48000.0, 16384, 2);
    EXPECT_EQ (table.points[5].frequency, -1.0f);

    // NaN is the guarded 48 kHz and 9 the clamped HIGH: the same key.
    vorel::updateCurveTable (table, std::numeric_limits<double>::quiet_NaN(), 16384, 9);
    EXPECT_EQ (table.points[5].frequency, -1.0f);

    // Only the FFT size differs from the stored key, and that alone must bring a rebuild that
    // removes the mark.
    vorel::updateCurveTable (table, 48000.0, 32768, 2);
    EXPECT_GT (table.points[5].frequency, 10.0f);
    EXPECT_EQ (table.keyFftSize, 32768);
}

TEST (CurveTable, NarrowBandsInterpolateWideBandsTakeTheirLoudestBin)
{
    WeightedCurveTable table;
    vorel::updateCurveTable (table, 48000.0, 16384, 2);
    table.neighbourWeights.fill (0.0f); // the raw reduction alone

    // A ramp of 0.01 dB per bin, with one spike: narrow points read the ramp at their centre.
    std::vector<float> spectrum (8193);
    for (size_t k = 0; k < spectrum.size(); ++k)
        spectrum[k] = -100.0f + 0.01f * (float) k;

    // 60 Hz lies at bin 20.48, where a point spans less than two bins, and 15 kHz at bin 5120,
    // where it spans many. The assertions on the widths make sure that both kinds of reduction are
    // reached.
    const int narrow = pointNear (table, 60.0);
    const int wide = pointNear (table, 15000.0);
    const auto& n = table.points[(size_t) narrow];
    const auto& w = table.points[(size_t) wide];
    ASSERT_LT (n.binHigh - n.binLow, 2.0);
    ASSERT_GT (w.binHigh - w.binLow, 4.0);
    // The bin after the one that holds binLow lies wholly inside a band more than 4 bins wide. The
    // ramp is at about -48.8 dB there, so -10 dB is clearly the maximum.
    const auto spike = (size_t) std::floor (w.binLow) + 1;
    spectrum[spike] = -10.0f;

    std::array<float, 512> curve {};
    vorel::computeCurve (table, spectrum.data(), (int) spectrum.size(), curve.data());
    EXPECT_NEAR (curve[(size_t) narrow], -100.0f + 0.01f * n.binCentre, 1e-4f);
    EXPECT_EQ (curve[(size_t) wide], -10.0f) << "the maximum of the band, not its mean";
}

TEST (CurveTable, NeighboursSmoothInThePowerDomain)
{
    // Three hand-made points on bins 10, 20 and 30.
    WeightedCurveTable table;
    table.pointCount = 3;
    for (int i = 0; i < 3; ++i)
    {
        auto& p = table.points[(size_t) i];
        p.binCentre = 10.0f * (float) (i + 1);
        // Each band is exactly one bin wide, so a raw value is that bin's level and the expected
        // sums can be written by hand.
        p.binLow = p.binCentre;
        p.binHigh = p.binCentre + 1.0;
        table.neighbourWeights[(size_t) i] = 0.25f;
    }
    std::vector<float> spectrum (64, -120.0f);
    spectrum[10] = -20.0f;
    spectrum[20] = 0.0f;
    spectrum[30] = -40.0f;

    // The middle point comes to a power of 0.502525, about -2.99 dB; weighting the decibel values
    // instead would give -15 dB.
    std::array<float, 512> curve {};
    vorel::computeCurve (table, spectrum.data(), 64, curve.data());
    // 0.25 x 10^-2 + 0.5 x 1 + 0.25 x 10^-4 in power, not the mean of the dB values.
    EXPECT_NEAR (curve[1], 10.0f * std::log10 (0.25f * 0.01f + 0.5f + 0.25f * 0.0001f), 1e-4f);
    // The ends take themselves as the missing neighbour.
    EXPECT_NEAR (curve[0], 10.0f * std::log10 (0.75f * 0.01f + 0.25f), 1e-4f);
    // Point 3 is past pointCount, so it gets the floor value.
    EXPECT_EQ (curve[3], -120.0f);
}

TEST (CurveTable, SmoothingMatchesThePlainFormulaAcrossTheRange)
{
    // Each point against m + 10 log10 (e 10^((l - m) / 10) + (1 - 2e) 10^((c - m) / 10) + e 10^((h - m) / 10)),
    // m the largest of the three, over a spectrum that spans the whole -120..120 dB range.
    for (const int resolution : { 0, 1 })
    {
        WeightedCurveTable table;
        vorel::updateCurveTable (table, 48000.0, 16384, resolution);
        std::vector<float> spectrum (8193);
        for (size_t k = 0; k < spectrum.size(); ++k)
            spectrum[k] = (float) (120.0 * std::sin (0.37 * (double) k) * std::cos (0.0011 * (double) k));
        std::array<float, 512> curve {};
        vorel::computeCurve (table, spectrum.data(), (int) spectrum.size(), curve.data());

        // The raw values: the same reduction with the smoothing switched off.
        auto unsmoothed = table;
        // Only the copy loses its weights; the loop below still reads the original ones from
        // table.
        unsmoothed.neighbourWeights.fill (0.0f);
        std::array<float, 512> raw {};
        vorel::computeCurve (unsmoothed, spectrum.data(), (int) spectrum.size(), raw.data());

        for (int i = 0; i < table.pointCount; ++i)
        {
            const double e = table.neighbourWeights[(size_t) i];
            const double l = raw[(size_t) std::max (i - 1, 0)], c = raw[(size_t) i];
            const double h = raw[(size_t) std::min (i + 1, table.pointCount - 1)];
            // Taking the largest level out first keeps the powers at or below 1, whatever the
            // level of the three points.
            const auto m = std::max ({ l, c, h });
            const auto expected = m + 10.0 * std::log10 (e * std::pow (10.0, (l - m) / 10.0) +
                                                         (1.0 - 2.0 * e) * std::pow (10.0, (c - m) / 10.0) +
                                                         e * std::pow (10.0, (h - m) / 10.0));
            ASSERT_NEAR (curve[(size_t) i], std::clamp (expected, -120.0, 120.0), 1e-4)
                << "quality " << resolution << " point " << i;
        }
    }
}

TEST (CurveTable, CurvesFillTheUnusedPointsAndCleanBadBins)
{
    struct Case
    {
        const char* name;
        int resolution;
        int used;
    };
    const Case cases[] = { { "Lite", 0, 256 }, { "High", 2, 512 }, { "Empty", -1, 0 } };
    for (const auto& c : cases)
    {
        WeightedCurveTable table;
        // Resolution -1 marks the case that keeps the table as constructed, without points, so the
        // whole curve must be filled.
        if (c.resolution >= 0)
            vorel::updateCurveTable (table, 48000.0, 16384, c.resolution);

        std::vector<float> spectrum (8193, 500.0f); // above the ceiling
        // With every third bin bad, narrow and wide bands alike meet NaN beside values that need
        // clamping to 120.
        for (size_t k = 0; k < spectrum.size(); k += 3)
            spectrum[k] = std::numeric_limits<float>::quiet_NaN();
        std::array<float, 512> curve;
        // A start value other than -120 reveals an unused point that computeCurve leaves
        // unwritten.
        curve.fill (1.0f);
        vorel::computeCurve (table, spectrum.data(), (int) spectrum.size(), curve.data());
        for (int i = 0; i < 512; ++i)
        {
            ASSERT_TRUE (std::isfinite (curve[(size_t) i])) << c.name << " point " << i;
            ASSERT_GE (curve[(size_t) i], -120.0f) << c.name;
            ASSERT_LE (curve[(size_t) i], 120.0f) << c.name;
            if (i >= c.used)
            {
                ASSERT_EQ (curve[(size_t) i], -120.0f) << c.name << " point " << i;
            }
        }
    }
}
