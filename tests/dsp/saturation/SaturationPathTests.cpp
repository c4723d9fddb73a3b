/*
 * Checks a stereo saturation path at the 2x, 4x and 8x rates, from its resampling filters through
 * its level compensation to the whole chain. The filter tests feed impulses and constants and read
 * the response in the time and frequency domains. The level tests drive compensateLevel with
 * made-up dry and wet signals and hold it against a second implementation written out here,
 * against other kernel builds and against the grouped call. These comparisons are mostly exact, so
 * a change in the order of arithmetic can fail them. The last tests run whole frames or blocks and
 * check harmonics, idle stages, non-finite input and the handover between two paths.
 */
#include "dsp/saturation/CpuFeatures.h"
#include "KernelBuilds.h"
#include "dsp/saturation/SaturationPath.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <tuple>
#include <random>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double fs = 48000.0;

// Takes an amplitude ratio, not an energy. Zero gives minus infinity, which still passes the upper
// limits used for the stop bands below.
double toDb (double x)
{
    return 20.0 * std::log10 (x);
}

// Magnitude of a response sampled at one rate, at a frequency given as a fraction of that rate.
double magnitudeAt (const std::vector<double>& response, double cyclesPerSample)
{
    // One term of a Fourier sum at any frequency, without scaling: a sine of amplitude A over N
    // samples and whole periods gives A * N / 2, while an impulse response gives the filter's gain
    // directly.
    std::complex<double> sum;
    for (size_t n = 0; n < response.size(); ++n)
        sum += response[n] * std::polar (1.0, -2.0 * pi * cyclesPerSample * (double) n);
    return std::abs (sum);
}

// Through the chain of one rate alone: every stage bypassed.
std::vector<double> chainResponse (SaturationPath& path, const std::vector<double>& input)
{
    // Each input frame becomes as many high-rate frames as the factor and is brought back to one,
    // so the output has the length of the input. The right channel carries the negated signal;
    // demanding its exact mirror shows that both channels get the same arithmetic and do not mix.
    std::vector<double> out;
    StereoPair frames[SaturationPath::maxFactor];
    for (const auto x : input)
    {
        path.upsample ({ x, -x }, frames);
        const auto y = path.downsample (frames);
        EXPECT_EQ (y.right, -y.left);
        out.push_back (y.left);
    }
    return out;
}

// The phase counts high-rate frames and is passed by reference, so blocks join without a jump as
// long as the caller keeps the same counter. At factor 2 a 1000 Hz sine has a period of 96 frames,
// which is three blocks of 16 input samples.
void sineBlock (std::vector<double>& left, std::vector<double>& right, int factor, int inputSamples, double hz,
                double amplitude, int& phase)
{
    left.resize ((size_t) (factor * inputSamples));
    right.resize (left.size());
    for (size_t k = 0; k < left.size(); ++k, ++phase)
    {
        left[k] = amplitude * std::sin (2.0 * pi * hz * phase / (factor * fs));
        right[k] = 0.5 * left[k];
    }
}
} // namespace

//==============================================================================
TEST (SaturationPathResampling, ImpulseIsCentred38SamplesLaterAtEveryRate)
{
    for (const auto factor : { 2, 4, 8 })
    {
        SaturationPath path (factor);
        // A response symmetric about sample 38 spans samples 0 to 76, so 160 samples leave a long
        // tail in which to check for zeros.
        std::vector<double> impulse (160, 0.0);
        impulse[0] = 1.0;
        const auto response = chainResponse (path, impulse);

        size_t peak = 0;
        // The strict comparison keeps the first of equal values, so a tie would show up as an
        // earlier peak.
        for (size_t n = 0; n < response.size(); ++n)
            if (std::abs (response[n]) > std::abs (response[peak]))
                peak = n;
        EXPECT_EQ (peak, (size_t) SaturationPath::latencySamples) << factor;

        // Linear phase: symmetric about the latency, nothing before the filters reach it.
        for (int k = 1; k <= SaturationPath::latencySamples; ++k)
            EXPECT_NEAR (response[(size_t) (38 + k)], response[(size_t) (38 - k)], 1.0e-15) << factor << " " << k;
        // Past sample 76 the impulse has left every filter history. The zeros are exact because
        // the filters have no feedback that could leave a remainder.
        for (size_t n = 2 * SaturationPath::latencySamples + 1; n < response.size(); ++n)
            EXPECT_EQ (response[n], 0.0) << factor;
    }
}

TEST (SaturationPathResampling, ConstantComesOutUnchanged)
{
    for (const auto factor : { 2, 4, 8 })
    {
        SaturationPath path (factor);
        // The first 77 outputs still contain the step from silence to 0.3 and are left out; after
        // them the histories hold nothing but the constant.
        const auto response = chainResponse (path, std::vector<double> (200, 0.3));
        for (size_t n = 2 * SaturationPath::latencySamples + 1; n < response.size(); ++n)
            ASSERT_NEAR (response[n], 0.3, 1.0e-14) << factor << " " << n;
    }
}

TEST (SaturationPathResampling, TwoTimesUpAndDownIsSymmetricAboutThirtyTwo)
{
    // The outer pair of filters alone. Each has 65 taps at the high rate and so delays by 32
    // high-rate frames; both together delay by 64, which is 32 input samples, six fewer than the
    // whole path's 38.
    saturationresampling::FirUpsampler2x up;
    saturationresampling::FirDownsampler2x down;
    std::vector<double> response;
    // The two filters in a row reach input samples 0 to 64, so 80 samples hold the complete
    // response.
    for (int n = 0; n < 80; ++n)
    {
        StereoPair frames[2];
        up.process ({ n == 0 ? 1.0 : 0.0, 0.0 }, frames);
        response.push_back (down.process (frames).left);
    }
    for (int k = 1; k <= 32; ++k)
        EXPECT_NEAR (response[(size_t) (32 + k)], response[(size_t) (32 - k)], 1.0e-15) << k;
    // Symmetry alone would also allow two equal peaks away from the middle, so the centre must be
    // the largest value too.
    for (size_t n = 0; n < response.size(); ++n)
        EXPECT_LE (std::abs (response[n]), response[32]) << n;
}

TEST (SaturationPathResampling, InterpolatorMeetsItsDesign)
{
    // The interpolator's two phases in time order are the 65-tap prototype at the high rate.
    saturationresampling::FirUpsampler2x up;
    std::vector<double> prototype;
    // Forty inputs give 80 high-rate values, enough for all 65 taps with zeros behind them.
    for (int n = 0; n < 40; ++n)
    {
        StereoPair frames[2];
        up.process ({ n == 0 ? 1.0 : 0.0, 0.0 }, frames);
        prototype.push_back (frames[0].left);
        prototype.push_back (frames[1].left);
    }

    // Frequencies relative to the low rate; the prototype runs at twice it and has a gain of 2.
    const auto gainDb = [&] (double f) { return toDb (magnitudeAt (prototype, f / 2.0) / 2.0); };

    // The pass band ends at 0.4 of the low rate, which is 19.2 kHz at 48 kHz. The limit of 0.13 dB
    // holds in both directions.
    for (double f = 0.0; f <= 0.4; f += 0.0025)
        ASSERT_NEAR (gainDb (f), 0.0, 0.13) << f;
    // Two points pin the slope between pass band and stop band. The second, 0.5, is the low rate's
    // Nyquist frequency, where the filter is only about 22 dB down.
    EXPECT_NEAR (gainDb (0.45), -4.0, 0.5);
    EXPECT_NEAR (gainDb (0.5), -22.0, 1.0);
    // The worst stop-band point lies at 0.5659 of the low rate, -85.98 dB: 86 dB as rounded.
    for (double f = 0.55; f <= 1.0; f += 0.0001)
        ASSERT_LE (gainDb (f), -85.95) << f;
}

// In the 4x chain this filter works between 96 and 192 kHz, after the steep one has limited the
// signal. Content up to 19.2 kHz is 0.2 of its low rate and has its images from 0.8 upwards, so
// the wide gap between 0.3 and 0.8 costs nothing there.
TEST (SaturationPathResampling, HalfBandMeetsItsDesign)
{
    saturationresampling::HalfbandUpsampler2x up;
    std::vector<double> prototype;
    for (int n = 0; n < 12; ++n)
    {
        StereoPair frames[2];
        up.process ({ n == 0 ? 1.0 : 0.0, 0.0 }, frames);
        prototype.push_back (frames[0].left);
        prototype.push_back (frames[1].left);
    }

    const auto gainDb = [&] (double f) { return toDb (magnitudeAt (prototype, f / 2.0) / 2.0); };
    for (double f = 0.0; f <= 0.3; f += 0.0025)
        ASSERT_NEAR (gainDb (f), 0.0, 0.2) << f;
    // A half-band filter has half its gain at a quarter of the high rate, and 20 * log10(0.5) is
    // -6.02 dB.
    EXPECT_NEAR (gainDb (0.5), -6.0, 0.1);
    for (double f = 0.8; f <= 1.0; f += 0.001)
        ASSERT_LE (gainDb (f), -66.0) << f;
}

// Interpolation needs a gain of 2 to make up for the frames it inserts, decimation a gain of 1;
// that is why the same taps appear at half size. The comparisons are exact because halving a
// double loses nothing in this range.
TEST (SaturationPathResampling, DecimatorsUseTheTapsHalved)
{
    const auto& up = saturationresampling::interpolationTaps;
    const auto& down = saturationresampling::decimationTaps;
    // The centre tap is pinned to a literal, so an edit of the table is noticed even when up and
    // down change together.
    EXPECT_EQ (down.centre, 0.4600007554468735);
    // Sums each phase at zero frequency. The even phase has the centre and 16 mirrored pairs, the
    // odd phase 16 pairs, which makes 33 + 32 = 65 taps. Both must sum to 1, or a constant would
    // alternate between two values at the high rate.
    auto even = up.centre, odd = 0.0;
    for (size_t i = 0; i < 16; ++i)
    {
        EXPECT_EQ (down.even[i], 0.5 * up.even[i]);
        EXPECT_EQ (down.odd[i], 0.5 * up.odd[i]);
        even += 2.0 * up.even[i];
        odd += 2.0 * up.odd[i];
    }
    EXPECT_NEAR (even, 1.0, 1.0e-12);
    EXPECT_NEAR (odd, 1.0, 1.0e-12);
    for (size_t k = 0; k < 4; ++k)
        EXPECT_EQ (saturationresampling::halfBandDecimationTaps[k], 0.5 * saturationresampling::halfBandTaps[k]);
}

//==============================================================================
TEST (SaturationPathLevel, WindowFollowsTheBandFrequency)
{
    // Lengths are in input samples and do not depend on the oversampling factor; the time
    // constants are in seconds.
    struct Case
    {
        double baseRate, frequencyHz;
        int32_t subBlockLength;
        double riseSeconds, fallSeconds;
    };
    // The expected lengths fit a window of one band period split into eight sub-blocks and held
    // between 1 and 10 ms. 1000 Hz at 48 kHz has 48 samples per period and gives 6; 50 Hz would
    // give 120 but stops at 60; 2000 Hz would give 3 but stays at 6.
    const Case cases[] = {
        { 48000.0, 1000.0, 6, 0.0005, 0.0004 },  { 8000.0, 1000.0, 1, 0.0005, 0.0004 },
        { 48000.0, 50.0, 60, 0.00225, 0.00198 }, { 48000.0, 20.0, 60, 0.00225, 0.00198 },
        { 48000.0, 2000.0, 6, 0.0005, 0.0004 },  { 96000.0, 250.0, 48, 0.00075, 0.00066 },
    };

    for (const auto& c : cases)
    {
        SaturationPath path (4);
        path.prepare (c.baseRate, 0);
        path.setBandFrequency (c.frequencyHz);
        const auto& level = path.getLevel();
        EXPECT_EQ (level.subBlockLength, c.subBlockLength) << c.frequencyHz;
        // A one-pole smoother with time constant T keeps exp(-1 / (T * rate)) of its state per
        // input sample. For 0.5 ms at 48 kHz that is exp(-1 / 24), about 0.959.
        EXPECT_NEAR (level.riseCoefficient, std::exp (-1.0 / (c.riseSeconds * c.baseRate)), 1.0e-12);
        EXPECT_NEAR (level.fallCoefficient, std::exp (-1.0 / (c.fallSeconds * c.baseRate)), 1.0e-12);
        // The hold is 35 ms at every band frequency, 1680 input samples at 48 kHz.
        EXPECT_EQ (level.holdLength, (int32_t) std::lround (0.035 * c.baseRate));
    }
}

namespace
{
// The level compensation as plainly written out, one input sample after another, with every mean
// and target taken again wherever the rule allows it; the path's form must give the same values.
struct PlainLevelCompensation
{
    using State = SaturationPath::LevelCompensationState;

    // Expects x in 0 to 1, which the caller ensures by clamping. The slope is zero at both ends,
    // and 0.5 maps to 0.5.
    static double smoothstep (double x) { return x * x * (3.0 - 2.0 * x); }
    // Infinity gives 0 as NaN does, not the upper limit; std::clamp alone would let a NaN through.
    static double clampFinite (double x, double low, double high)
    {
        return std::isfinite (x) ? std::clamp (x, low, high) : 0.0;
    }
    // Lets decaying values reach exact zero. Without it the comparisons in allZero would stay
    // false long after the signal has ended.
    static double flush (double x) { return std::abs (x) < 1.0e-30 ? 0.0 : x; }

    // True when nothing is left that could still shape the output. The gain, the means and the
    // previous dry frame are not part of the test, so they may keep older values while the state
    // counts as at rest.
    static bool allZero (const State& s)
    {
        return s.runningTotals[0] == 0.0 && s.runningTotals[1] == 0.0 && s.subBlockSums[0] == 0.0 &&
               s.subBlockSums[1] == 0.0 && s.slowDryEnergy == 0.0 && s.correctionState[0] == 0.0 &&
               s.correctionState[1] == 0.0;
    }

    // Takes factor * count frames per channel, reads the dry arrays and corrects the wet ones in
    // place. The drives are in dB at the start and the end of the call. It needs a count of at
    // least 1 and a factor of at most 8, the size of the midpoint arrays.
    static void run (State& s, int factor, const double* dryL, const double* dryR, double* wetL, double* wetR,
                     int count, double driveStart, double driveEnd)
    {
        const auto n = factor;
        // With no drive at either end and nothing stored, the wet signal passes untouched and is
        // not measured. The last dry frame is still kept, because the first midpoint of the next
        // call is built from it.
        if (driveStart == 0.0 && driveEnd == 0.0 && allZero (s))
        {
            s.previousDry[0] = dryL[n * count - 1];
            s.previousDry[1] = dryR[n * count - 1];
            return;
        }

        const auto step = (driveEnd - driveStart) / count;
        // A ramp restarts the full hold, so the faster tracking continues for a while after the
        // drive has settled.
        if (step != 0.0)
            s.holdRemaining = s.holdLength;

        for (int i = 0; i < count; ++i)
        {
            // Each midpoint is the mean of a dry frame and the one before it; the wet signal is
            // added to this, not to the dry frame itself. The previous frame is carried across
            // samples and calls, so the way a signal is cut into calls does not change the
            // midpoints.
            double midL[8], midR[8];
            double dryL2 = 0.0, dryR2 = 0.0, satL2 = 0.0, satR2 = 0.0;
            for (int k = 0; k < n; ++k)
            {
                const auto j = i * n + k;
                midL[k] = 0.5 * (s.previousDry[0] + dryL[j]);
                midR[k] = 0.5 * (s.previousDry[1] + dryR[j]);
                s.previousDry[0] = dryL[j];
                s.previousDry[1] = dryR[j];
                const auto wl = midL[k] + wetL[j], wr = midR[k] + wetR[j];
                dryL2 += midL[k] * midL[k];
                dryR2 += midR[k] * midR[k];
                satL2 += wl * wl;
                satR2 += wr * wr;
            }
            // Dividing by the factor gives energies per frame, so the thresholds below mean the
            // same at 2x, 4x and 8x. Both channels are summed and share one gain, which keeps the
            // stereo balance.
            const auto dryEnergy = (dryL2 + dryR2) / n, saturatedEnergy = (satL2 + satR2) / n;
            const auto clearWet = [&]
            {
                for (int k = 0; k < n; ++k)
                    wetL[i * n + k] = wetR[i * n + k] = 0.0;
            };
            // During complete silence the counters, the hold and the gain stand still. The wet
            // frames are cleared all the same, since values around 1.0e-200 are not zero although
            // their squares are.
            if (dryEnergy == 0.0 && saturatedEnergy == 0.0 && allZero (s))
            {
                clearWet();
                continue;
            }

            s.subBlockSums[0] += dryEnergy;
            s.subBlockSums[1] += saturatedEnergy;
            auto completed = false;
            // The comparison is >= and not ==, so a sub-block also ends if the length has become
            // shorter than the count already reached.
            if (++s.subBlockCount >= s.subBlockLength)
            {
                completed = true;
                // The ring holds the sums of the last eight sub-blocks. The total is updated by
                // the difference between the new sum and the one it replaces: a slot going from 2
                // to 5 raises the total by 3, without adding up the ring.
                const auto slot = (size_t) s.ringIndex;
                s.runningTotals[0] += s.subBlockSums[0] - s.dryRing[slot];
                s.runningTotals[1] += s.subBlockSums[1] - s.saturatedRing[slot];
                s.dryRing[slot] = s.subBlockSums[0];
                s.saturatedRing[slot] = s.subBlockSums[1];
                s.subBlockSums[0] = s.subBlockSums[1] = 0.0;
                s.subBlockCount = 0;
                if (++s.ringIndex == 8)
                {
                    s.ringIndex = 0;
                    // Adding and subtracting leaves rounding errors in the totals. After 16 turns
                    // of the ring, 128 sub-blocks, they are summed afresh from the slots, so the
                    // errors cannot build up and silence can bring the totals to exact zero.
                    if (++s.ringCycles == 16)
                    {
                        s.ringCycles = 0;
                        auto dry = 0.0, saturated = 0.0;
                        for (int k = 0; k < 8; ++k)
                        {
                            dry += s.dryRing[(size_t) k];
                            saturated += s.saturatedRing[(size_t) k];
                        }
                        s.runningTotals[0] = std::max (dry, 0.0);
                        s.runningTotals[1] = std::max (saturated, 0.0);
                    }
                }
                // Stops at 8, the size of the ring, and so gives the number of slots that hold
                // real sums.
                s.completedSubBlocks = std::min (s.completedSubBlocks + 1, 8);
            }

            if (s.completedSubBlocks > 0)
            {
                // While the ring is still filling, only the finished sub-blocks count: two of 6
                // samples give a span of 12, not 48.
                const auto span = (double) s.subBlockLength * s.completedSubBlocks;
                s.dryMean = std::max (s.runningTotals[0] / span, 0.0);
                s.saturatedMean = std::max (s.runningTotals[1] / span, 0.0);
            }
            else
            {
                // Before the first sub-block ends, the mean is taken over the samples so far. The
                // count is at least 1 here, because it was just raised and is reset only together
                // with a completed sub-block.
                s.dryMean = s.subBlockSums[0] / s.subBlockCount;
                s.saturatedMean = s.subBlockSums[1] / s.subBlockCount;
            }
            s.dryMean = flush (s.dryMean);
            s.saturatedMean = flush (s.saturatedMean);
            // A slow average of the dry energy alone. The choice of the smoothing coefficient
            // further down compares the window's mean with it to recognise a decay.
            s.slowDryEnergy =
                flush (s.dryEnergyCoefficient * s.slowDryEnergy + (1.0 - s.dryEnergyCoefficient) * dryEnergy);

            // Taken before the hold is counted down, so the last sample of the hold still counts
            // as moving. During a ramp the hold stays at its full length.
            const auto moving = step != 0.0 || s.holdRemaining > 0;
            if (step == 0.0 && s.holdRemaining > 0)
                --s.holdRemaining;

            // The target is refreshed at the end of a sub-block, while no target is valid, and
            // otherwise every second sample when moving or every eighth when steady. A different
            // rhythm would change the gain and break the exact comparison.
            if (completed || !s.targetValid || (s.sampleCounter & (moving ? 1 : 7)) == 0)
            {
                // Between the two sets of thresholds neither branch applies and the target stays
                // as it was, so a fading signal does not make it jump.
                if (s.dryMean > 1.0e-10 && s.saturatedMean > 1.0e-12)
                {
                    // The root turns an energy ratio into a gain: a band at twice the amplitude
                    // has four times the energy and gets 0.5. The result is kept within 0.1 to 16.
                    auto ratio = std::sqrt (s.dryMean / s.saturatedMean);
                    if (!std::isfinite (ratio))
                        ratio = 0.1;
                    s.gainTarget = std::clamp (ratio, 0.1, 16.0);
                    // The first valid target is taken over at once. Smoothing towards it would
                    // make each onset start with a gain left from earlier.
                    if (!s.targetValid)
                    {
                        s.gain = s.gainTarget;
                        s.targetValid = true;
                    }
                }
                else if (s.dryMean <= 1.0e-14 && s.saturatedMean <= 1.0e-14)
                {
                    // Marks the target as not valid so that the next signal sets the gain
                    // directly. The gain itself is not reset; it glides towards 1.
                    s.gainTarget = 1.0;
                    s.targetValid = false;
                }
            }
            // Wraps to 0 before the integer can overflow. The range is a multiple of 8, so the
            // rhythm of target updates runs on evenly across the wrap.
            s.sampleCounter = (s.sampleCounter + 1) & 0x3fffffff;

            // While moving, falling and rising gains have their own speeds. When steady, a dry
            // mean below 0.55 of the slow average, about 2.6 dB down, marks a decay; a gain that
            // would rise then takes steadySlowCoefficient instead.
            double a;
            if (moving)
                a = s.gain > s.gainTarget ? s.fallCoefficient : s.riseCoefficient;
            else
                a = s.slowDryEnergy > 1.0e-10 && s.dryMean < 0.55 * s.slowDryEnergy && s.gainTarget > s.gain
                        ? s.steadySlowCoefficient
                        : s.steadyFastCoefficient;
            s.gain = a * s.gain + (1.0 - a) * s.gainTarget;
            // A non-finite gain would feed back into itself forever, so it restarts from the
            // lowest permitted value.
            if (!std::isfinite (s.gain))
                s.gain = 0.1;

            // Uses the drive at the end of each input sample: from 0 to 4 dB in four samples the
            // values are 1, 2, 3 and 4, and the last one meets the start of the next call.
            const auto drive = step == 0.0 ? driveStart : driveStart + (i + 1) * step;
            // The share of the gain change that is applied. It is 0 at 0 dB, half at 0.4 dB and
            // whole from 0.8 dB, so the compensation comes in gradually with the drive.
            const auto excess = smoothstep (clampFinite (drive / 0.8, 0.0, 1.0)) * (s.gain - 1.0);
            // Rises in a straight line from 0 at a mean of 1.0e-14 to 1 at 1.0e-13 and fades the
            // wet signal out close to silence.
            const auto activity = clampFinite ((std::max (s.dryMean, s.saturatedMean) - 1.0e-14) / 9.0e-14, 0.0, 1.0);

            // Nothing to correct and no earlier correction dying away, so the wet signal keeps its
            // exact bits.
            if (excess == 0.0 && activity == 1.0 && s.correctionState[0] == 0.0 && s.correctionState[1] == 0.0)
                continue;
            // The remaining correction is too small to matter; setting it to exact zero here is
            // what lets allZero become true after a signal ends.
            if (activity == 0.0 && std::abs (s.correctionState[0]) < 1.0e-18 &&
                std::abs (s.correctionState[1]) < 1.0e-18)
            {
                s.correctionState[0] = s.correctionState[1] = 0.0;
                clearWet();
                continue;
            }

            // With an activity of 1 the band mid + wet is multiplied by the gain, though only the
            // wet signal is changed. For a gain of 0.5 and mid = wet = 1, q is -1 and the wet
            // signal becomes 0, which leaves a band of 1.
            const auto amount = activity * excess;
            for (int k = 0; k < n; ++k)
            {
                const auto j = i * n + k;
                const double mid[2] = { midL[k], midR[k] };
                double* wet[2] = { wetL + j, wetR + j };
                for (int c = 0; c < 2; ++c)
                {
                    const auto w = *wet[c];
                    const auto q = amount * (mid[c] + w);
                    // The state is a slow average of the correction and is subtracted from it, so
                    // the compensation adds no constant offset. It is updated before it is
                    // subtracted; the other order gives different values.
                    s.correctionState[c] = s.correctionState[c] + (q - s.correctionState[c]) * s.correctionCoefficient;
                    *wet[c] = activity * w + q - s.correctionState[c];
                }
            }
            // Brings a fading correction to exact zero, which the untouched-signal shortcut above
            // needs.
            s.correctionState[0] = flush (s.correctionState[0]);
            s.correctionState[1] = flush (s.correctionState[1]);
        }
    }
};
} // namespace

TEST (SaturationPathLevel, CompensationMatchesItsPlainFormThroughRampsRetunesAndSilence)
{
    // Calls of 1 to 16 input samples with steady and moving drives (from and to 0 dB), band
    // retunes between calls, quiet and silent stretches and a wet signal that moves against the
    // dry one: the path's form must give the plain form's corrections and state, value for value.
    for (const auto factor : { 2, 4, 8 })
    {
        SaturationPath path (factor);
        path.prepare (fs, 0);
        path.setBandFrequency (700.0);
        // The plain form starts from a copy of the prepared state and so shares its lengths and
        // coefficients; from here on the two run separately.
        auto reference = path.getLevel();

        std::mt19937 random ((uint32_t) factor);
        std::uniform_real_distribution<double> noise (-1.0, 1.0);
        std::uniform_int_distribution<int> length (1, 16), chance (0, 99);
        auto drive = 12.0;
        int64_t n = 0;
        auto worst = 0.0;
        for (int call = 0; call < 6000; ++call)
        {
            const auto count = length (random);
            auto nextDrive = drive;
            // About one call in a hundred ramps the drive. Three in ten of these go to 0 dB, the
            // rest anywhere from 0 to 36 dB.
            if (chance (random) == 0)
                nextDrive = chance (random) < 30 ? 0.0 : 18.0 * (noise (random) + 1.0);
            if (chance (random) < 2)
            {
                // Spreads the band frequencies evenly by ratio, from 30 Hz up to 18 kHz.
                const auto f = 30.0 * std::pow (600.0, 0.5 * (noise (random) + 1.0));
                path.setBandFrequency (f);
                // The plain form has no retune of its own, so the fields a retune may change are
                // copied from the path. What this test checks is therefore the compensation after
                // a retune, not the conversion of the rings.
                reference.bandFrequency = path.getLevel().bandFrequency;
                reference.subBlockLength = path.getLevel().subBlockLength;
                reference.subBlockCount = path.getLevel().subBlockCount;
                reference.riseCoefficient = path.getLevel().riseCoefficient;
                reference.fallCoefficient = path.getLevel().fallCoefficient;
                reference.dryRing = path.getLevel().dryRing;
                reference.saturatedRing = path.getLevel().saturatedRing;
                reference.runningTotals[0] = path.getLevel().runningTotals[0];
                reference.runningTotals[1] = path.getLevel().runningTotals[1];
            }

            std::vector<double> dryL ((size_t) (factor * count)), dryR (dryL.size()), wetL (dryL.size()),
                wetR (dryL.size());
            for (size_t k = 0; k < dryL.size(); ++k, ++n)
            {
                // Loud and strongly saturated, a decay to a lightly saturated level, near silence, silence.
                const auto segment = (n / 6000) % 4;
                // The two tables go together by segment. The segment counter runs in high-rate
                // frames, so a segment of 6000 lasts 62.5 ms at 2x and a quarter of that at 8x.
                const double levels[] = { 0.4, 0.05, 1.0e-6, 0.0 }, saturation[] = { 0.8, 0.1, 0.5, 0.5 };
                const auto level = levels[segment];
                dryL[k] = level * std::sin (2.0 * pi * 300.0 * (double) n / (factor * fs));
                dryR[k] = level * noise (random);
                wetL[k] = (saturation[segment] + 0.2 * std::sin ((double) n * 1.0e-4)) * dryL[k] +
                          0.01 * level * noise (random);
                wetR[k] = -0.4 * dryR[k];
            }
            // Both forms write over their wet arrays, so the second copy has to be made before
            // either runs.
            auto plainL = wetL, plainR = wetR;

            path.compensateLevel (dryL.data(), dryR.data(), wetL.data(), wetR.data(), count, drive, nextDrive);
            PlainLevelCompensation::run (reference, factor, dryL.data(), dryR.data(), plainL.data(), plainR.data(),
                                         count, drive, nextDrive);
            for (size_t k = 0; k < wetL.size(); ++k)
                worst = std::max ({ worst, std::abs (wetL[k] - plainL[k]), std::abs (wetR[k] - plainR[k]) });
            // The gain carries all earlier measurements in it, so checking it in every call stops
            // the test close to the first difference.
            ASSERT_EQ (path.getLevel().gain, reference.gain) << factor << " call " << call;
            // Each call starts at the drive where the last one ended, so all changes are ramps and
            // never jumps.
            drive = nextDrive;
        }
        EXPECT_EQ (worst, 0.0) << factor;
        EXPECT_EQ (path.getLevel().gainTarget, reference.gainTarget) << factor;
        EXPECT_EQ (path.getLevel().correctionState[0], reference.correctionState[0]) << factor;
    }
}

TEST (SaturationPathLevel, PlainAndWideBuildsGiveTheSameCorrections)
{
    // At 4x and 8x the AVX2 build holds four frames of a channel per register, the AVX-512 build
    // four frames of both; each must give the plain build's values exactly, through drive ramps,
    // retunes, decays and silence.
    if (!processorHasAvx2Fma())
        GTEST_SKIP() << "no AVX2/FMA on this processor";

    for (const auto build : { KernelBuild::avx2, KernelBuild::avx512 })
    {
        for (const auto factor : { 4, 8 })
        {
            if (!kernelBuildAvailable (build))
                continue;
            // Two paths with equal settings and input; only the kernel build in force during their
            // calls differs.
            SaturationPath wide (factor), plain (factor);
            for (auto* path : { &wide, &plain })
            {
                path->prepare (fs, 0);
                path->setBandFrequency (250.0);
            }

            std::mt19937 random ((uint32_t) factor + 7u);
            std::uniform_real_distribution<double> noise (-1.0, 1.0);
            std::uniform_int_distribution<int> length (1, 16), chance (0, 99);
            auto drive = 6.0;
            int64_t n = 0;
            for (int call = 0; call < 4000; ++call)
            {
                const auto count = length (random);
                auto nextDrive = drive;
                if (chance (random) < 2)
                    nextDrive = chance (random) < 30 ? 0.0 : 12.0 * (noise (random) + 1.0);
                if (chance (random) == 0)
                {
                    const auto f = 30.0 * std::pow (600.0, 0.5 * (noise (random) + 1.0));
                    wide.setBandFrequency (f);
                    plain.setBandFrequency (f);
                }

                std::vector<double> dryL ((size_t) (factor * count)), dryR (dryL.size()), wetL (dryL.size()),
                    wetR (dryL.size());
                for (size_t k = 0; k < dryL.size(); ++k, ++n)
                {
                    const double levels[] = { 0.7, 0.02, 1.0e-7, 0.0 };
                    const auto level = levels[(n / 5000) % 4];
                    dryL[k] = level * std::sin (2.0 * pi * 180.0 * (double) n / (factor * fs));
                    dryR[k] = level * noise (random);
                    // The squared dry signal has a constant part, which puts the removal of
                    // offsets from the correction to work as well.
                    wetL[k] = 0.6 * dryL[k] * dryL[k] + 0.02 * level * noise (random);
                    wetR[k] = (0.3 + 0.2 * std::sin ((double) n * 3.0e-4)) * dryR[k];
                }
                auto plainL = wetL, plainR = wetR;

                {
                    // The inner braces keep each forced build to a single call; without them the
                    // two would overlap.
                    const ScopedKernelBuild wideBuild (build);
                    wide.compensateLevel (dryL.data(), dryR.data(), wetL.data(), wetR.data(), count, drive, nextDrive);
                }
                {
                    const ScopedPlainKernels forcePlain;
                    plain.compensateLevel (dryL.data(), dryR.data(), plainL.data(), plainR.data(), count, drive,
                                           nextDrive);
                }
                // The arrays are compared value by value without tolerance, so a fused
                // multiply-add in only one of the builds would fail here.
                ASSERT_EQ (wetL, plainL) << kernelBuildName (build) << " " << factor << " call " << call;
                ASSERT_EQ (wetR, plainR) << kernelBuildName (build) << " " << factor << " call " << call;
                ASSERT_EQ (wide.getLevel().gain, plain.getLevel().gain)
                    << kernelBuildName (build) << " " << factor << " call " << call;
                drive = nextDrive;
            }
            EXPECT_EQ (wide.getLevel().correctionState[1], plain.getLevel().correctionState[1])
                << kernelBuildName (build) << " " << factor;
            EXPECT_EQ (wide.getLevel().previousDry[1], plain.getLevel().previousDry[1])
                << kernelBuildName (build) << " " << factor;
        }
    }
}

TEST (SaturationPathLevel, TargetRestoresTheDryEnergyWithinItsRange)
{
    // The targets follow from the ratio of dry to band amplitude: a wet scale of 1 doubles the
    // band and gives 0.5, 100 gives about 0.01 and stops at 0.1, and 0 leaves the band alone.
    struct Case
    {
        double wetScale; // the wet signal as a multiple of the dry signal
        double target;
        double tolerance;
    };
    // 6 dB louder gives about 0.5; far quieter or louder bands stop at the range.
    const Case cases[] = { { 1.0, 0.5, 0.01 }, { -0.999, 16.0, 0.0 }, { 100.0, 0.1, 0.0 }, { 0.0, 1.0, 1.0e-6 } };

    for (const auto factor : { 2, 4, 8 })
    {
        for (const auto& c : cases)
        {
            SaturationPath path (factor);
            path.prepare (fs, 0);
            path.setBandFrequency (1000.0);

            int phase = 0;
            std::vector<double> dryL, dryR;
            // 3200 input samples, about 67 ms, far more than the 1 ms window at 1000 Hz, so the
            // means no longer contain the start.
            for (int block = 0; block < 200; ++block)
            {
                sineBlock (dryL, dryR, factor, 16, 1000.0, 0.3, phase);
                std::vector<double> wetL (dryL.size()), wetR (dryR.size());
                for (size_t k = 0; k < wetL.size(); ++k)
                {
                    // With -0.999 the band does not cancel to a thousandth, because the wet signal
                    // meets the midpoint, half a frame behind the dry one. At 2x some 0.033 of the
                    // dry amplitude remains, a ratio of about 30, which still lies beyond the
                    // limit of 16.
                    wetL[k] = c.wetScale * dryL[k];
                    wetR[k] = c.wetScale * dryR[k];
                }
                path.compensateLevel (dryL.data(), dryR.data(), wetL.data(), wetR.data(), 16, 12.0, 12.0);
            }
            EXPECT_NEAR (path.getLevel().gainTarget, c.target, c.tolerance) << factor << " " << c.wetScale;
            EXPECT_TRUE (path.getLevel().targetValid);
        }
    }
}

TEST (SaturationPathLevel, CorrectionScalesTheWetSignalAndFadesInWithTheDrive)
{
    // A band whose saturation makes it 6 dB louder: the corrected band (dry + wet) ends near the
    // dry level at full drive, and halfway at 0.4 dB.
    for (const auto drive : { 12.0, 0.4, 0.0 })
    {
        SaturationPath path (2);
        path.prepare (fs, 0);
        int phase = 0;
        std::vector<double> dryL, dryR;
        double dryEnergy = 0.0, bandEnergy = 0.0;
        for (int block = 0; block < 600; ++block)
        {
            sineBlock (dryL, dryR, 2, 16, 1000.0, 0.3, phase);
            // The wet signal equals the dry one, so the band is twice as loud and the gain settles
            // near 0.5.
            std::vector<double> wetL (dryL), wetR (dryR);
            path.compensateLevel (dryL.data(), dryR.data(), wetL.data(), wetR.data(), 16, drive, drive);
            // The first 300 blocks, 100 ms, are left for the gain to settle and do not enter the
            // energies.
            if (block >= 300)
                for (size_t k = 0; k < dryL.size(); ++k)
                {
                    dryEnergy += dryL[k] * dryL[k];
                    bandEnergy += (dryL[k] + wetL[k]) * (dryL[k] + wetL[k]);
                }
        }
        const auto gain = std::sqrt (bandEnergy / dryEnergy);
        // At 0.4 dB half of the gain change applies: 1 + 0.5 * (0.5 - 1) = 0.75, and 0.75 times
        // the doubled band is 1.5. At 0 dB the band stays at 2.
        const auto expected = drive >= 0.8 ? 1.0 : (drive == 0.0 ? 2.0 : 1.5);
        EXPECT_NEAR (gain, expected, 0.03) << drive;
    }
}

TEST (SaturationPathLevel, IdleCallOnlyRemembersTheDry)
{
    SaturationPath path (4);
    path.prepare (fs, 0);
    double dryL[64], dryR[64], wetL[64], wetR[64];
    for (int k = 0; k < 64; ++k)
    {
        dryL[k] = dryR[k] = 0.0;
        wetL[k] = 0.25;
        wetR[k] = -0.25;
    }
    // Only the last frame is non-zero, so a previous dry value of 0.5 can come from nowhere else.
    dryL[63] = 0.5;
    path.compensateLevel (dryL, dryR, wetL, wetR, 16, 0.0, 0.0);
    for (int k = 0; k < 64; ++k)
    {
        EXPECT_EQ (wetL[k], 0.25);
        EXPECT_EQ (wetR[k], -0.25);
    }
    EXPECT_EQ (path.getLevel().previousDry[0], 0.5);
    // The loud wet signal would have set a target had it been measured, so this shows that the
    // call returned early.
    EXPECT_FALSE (path.getLevel().targetValid);
}

TEST (SaturationPathLevel, SilenceAfterSignalReturnsTheTargetToOne)
{
    SaturationPath path (2);
    path.prepare (fs, 0);
    int phase = 0;
    std::vector<double> dryL, dryR;
    for (int block = 0; block < 100; ++block)
    {
        sineBlock (dryL, dryR, 2, 16, 1000.0, 0.3, phase);
        std::vector<double> wetL (dryL), wetR (dryR);
        path.compensateLevel (dryL.data(), dryR.data(), wetL.data(), wetR.data(), 16, 12.0, 12.0);
    }
    ASSERT_TRUE (path.getLevel().targetValid);

    // 1600 samples of silence are several times the longest window of 480, so every slot of the
    // ring has been overwritten with zero.
    for (int block = 0; block < 100; ++block)
    {
        std::vector<double> zeros (32, 0.0), wetL (32, 0.0), wetR (32, 0.0);
        path.compensateLevel (zeros.data(), zeros.data(), wetL.data(), wetR.data(), 16, 12.0, 12.0);
    }
    EXPECT_FALSE (path.getLevel().targetValid);
    EXPECT_EQ (path.getLevel().gainTarget, 1.0);
}

namespace
{
// Gathers the fields that the compensation changes, so that a single == compares them all, rings
// included. The lengths of the hold and the smoothing coefficients are settings and are left out;
// a new field of running state has to be added here to be checked.
auto levelFields (const SaturationPath::LevelCompensationState& s)
{
    return std::make_tuple (s.subBlockLength, s.ringIndex, s.subBlockCount, s.completedSubBlocks, s.holdRemaining,
                            s.ringCycles, s.sampleCounter, s.targetValid, s.dryMean, s.saturatedMean, s.slowDryEnergy,
                            s.runningTotals[0], s.runningTotals[1], s.subBlockSums[0], s.subBlockSums[1], s.gain,
                            s.gainTarget, s.dryRing, s.saturatedRing, s.previousDry[0], s.previousDry[1],
                            s.correctionState[0], s.correctionState[1]);
}
} // namespace

TEST (SaturationPathLevel, GroupCallGivesEachBandsOwnCall)
{
    // Eleven bands at 4x and 8x (so groups of four, three and two, with idle lanes beside the
    // last), band frequencies from 30 Hz to 8 kHz, each with its own drive (at 0 dB some of the
    // time, where only the measure runs), its own signal (loud and saturated, decaying, near
    // silence, silence: bands at rest leave the group) and now and then a drive ramp of its own
    // (the hold that follows runs in the group). Chunks of one length per call, as the bank's.
    // Every band must get exactly what its own call gives: the corrected arrays and all state.
    constexpr int bands = 11;
    // Seven bands run at 4x and four at 8x, in mixed order, so the group call has to sort them by
    // factor itself.
    const int factors[bands] = { 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8 };
    for (const auto build : { KernelBuild::plain, KernelBuild::avx2, KernelBuild::avx512 })
    {
        if (!kernelBuildAvailable (build))
            continue;
        const ScopedKernelBuild forced (build);

        // Every band exists twice with the same settings: one copy goes through the group call,
        // the other is always called by itself.
        std::vector<std::unique_ptr<SaturationPath>> grouped, alone;
        std::vector<SaturationPath::Chunk> chunks ((size_t) bands);
        std::mt19937 random (31u);
        std::uniform_real_distribution<double> noise (-1.0, 1.0);
        std::uniform_int_distribution<int> length (1, 16), chance (0, 99);
        for (int b = 0; b < bands; ++b)
        {
            grouped.push_back (std::make_unique<SaturationPath> (factors[b]));
            alone.push_back (std::make_unique<SaturationPath> (factors[b]));
            // Equal steps by ratio between the two ends; the middle band lies at about 490 Hz.
            const auto f = 30.0 * std::pow (8000.0 / 30.0, b / (bands - 1.0));
            for (auto* p : { grouped.back().get(), alone.back().get() })
            {
                p->prepare (fs, 0);
                p->setBandFrequency (f);
            }
        }

        std::vector<double> drive ((size_t) bands, 9.0);
        // One frame counter per band, since an 8x band uses up twice as many frames per call as a
        // 4x band.
        std::vector<int64_t> clock ((size_t) bands, 0);
        int ranBeside = 0;
        for (int call = 0; call < 3000; ++call)
        {
            const auto count = length (random);
            std::vector<SaturationPath*> paths;
            std::vector<SaturationPath::Chunk*> members;
            std::vector<std::vector<double>> ownLeft ((size_t) bands), ownRight ((size_t) bands);
            for (int b = 0; b < bands; ++b)
            {
                auto& c = chunks[(size_t) b];
                c.count = count;
                // The flag tells the group call which bands are still open and has to be cleared
                // for each new chunk.
                c.levelDone = false;
                const auto n = factors[b] * count;
                for (int k = 0; k < n; ++k, ++clock[(size_t) b])
                {
                    const auto t = clock[(size_t) b];
                    // Segment lengths and starting levels differ from band to band, so bands fall
                    // silent and wake up at different times and the make-up of the groups keeps
                    // changing.
                    const auto segment = (t / (3000 * factors[b] + 977 * b)) % 4;
                    const double levels[] = { 0.5, 0.03, 2.0e-7, 0.0 };
                    const auto level = levels[(segment + b) % 4];
                    c.inLeft[k] = level * std::sin (2.0 * pi * (110.0 + 90.0 * b) * (double) t / (factors[b] * fs));
                    c.inRight[k] = level * noise (random);
                    c.outLeft[k] = (0.4 + 0.3 * std::sin ((double) t * 2.0e-4)) * c.inLeft[k] +
                                   0.05 * level * noise (random);
                    c.outRight[k] = -0.3 * c.inRight[k] * c.inRight[k];
                }
                // The chunk's output is corrected in place, so the uncorrected wet signal is
                // copied first for the band's separate call.
                ownLeft[(size_t) b].assign (c.outLeft, c.outLeft + n);
                ownRight[(size_t) b].assign (c.outRight, c.outRight + n);

                auto next = drive[(size_t) b];
                if (chance (random) < 2)
                    next = chance (random) < 30 ? 0.0 : 12.0 * (noise (random) + 1.0);
                c.driveStartDb = drive[(size_t) b];
                c.driveEndDb = next;
                drive[(size_t) b] = next;
                if (c.driveStartDb != c.driveEndDb)
                {
                    // A ramp runs on its own.
                    grouped[(size_t) b]->compensateLevel (c.inLeft, c.inRight, c.outLeft, c.outRight, count,
                                                          c.driveStartDb, c.driveEndDb);
                    c.levelDone = true;
                }
                // The two lists run in parallel: the same index must mean the same band in both.
                paths.push_back (grouped[(size_t) b].get());
                members.push_back (&c);
            }

            ranBeside += SaturationPath::compensateLevelGroup (paths.data(), members.data(), bands);
            for (int b = 0; b < bands; ++b)
            {
                auto& c = chunks[(size_t) b];
                // The group call may leave bands undone, and the flag shows which. They have to be
                // finished here, or their state would fall behind by one chunk.
                if (!c.levelDone)
                    grouped[(size_t) b]->compensateLevel (c.inLeft, c.inRight, c.outLeft, c.outRight, count,
                                                          c.driveStartDb, c.driveEndDb);
                alone[(size_t) b]->compensateLevel (c.inLeft, c.inRight, ownLeft[(size_t) b].data(),
                                                    ownRight[(size_t) b].data(), count, c.driveStartDb,
                                                    c.driveEndDb);
                const auto n = (size_t) (factors[b] * count);
                ASSERT_EQ (std::vector<double> (c.outLeft, c.outLeft + n), ownLeft[(size_t) b])
                    << kernelBuildName (build) << " band " << b << " call " << call;
                ASSERT_EQ (std::vector<double> (c.outRight, c.outRight + n), ownRight[(size_t) b])
                    << kernelBuildName (build) << " band " << b << " call " << call;
                // Comparing the state as well catches differences that would reach the output only
                // some calls later.
                ASSERT_TRUE (levelFields (grouped[(size_t) b]->getLevel()) == levelFields (alone[(size_t) b]->getLevel()))
                    << kernelBuildName (build) << " band " << b << " call " << call;
            }
        }
        // The plain build takes no band into a group. For the others, on average more than five of
        // the eleven bands per call must be counted, so the test cannot pass by running everything
        // separately.
        if (build == KernelBuild::plain)
            EXPECT_EQ (ranBeside, 0);
        else
            EXPECT_GT (ranBeside, 3000 * 5) << kernelBuildName (build);
    }
}

//==============================================================================
namespace
{
// A path ready for its first frame. The band's stages already stand at their targets after
// construction; the high-band test reads a weight of 1 before it processes anything.
struct PreparedPath
{
    PreparedPath (int factor, double frequencyHz, double body = 0.0, int32_t character = 0) : path (factor)
    {
        path.setStageTargets (frequencyHz, body, 0, false, character);
        path.setBandFrequency (frequencyHz);
        path.prepare (fs, character);
    }

    SaturationPath path;
};

// At the input rate and always starting from phase 0, with the right channel at 0.7 of the left so
// that the two differ.
std::vector<StereoPair> sine (int samples, double hz, double amplitude)
{
    std::vector<StereoPair> x ((size_t) samples);
    for (int n = 0; n < samples; ++n)
    {
        const auto v = amplitude * std::sin (2.0 * pi * hz * n / fs);
        x[(size_t) n] = { v, 0.7 * v };
    }
    return x;
}
} // namespace

TEST (SaturationPath, DrivenSineGetsHarmonicsAndSilenceStaysSilent)
{
    for (const auto factor : { 2, 4, 8 })
    {
        PreparedPath p (factor, 1000.0);
        const auto input = sine (9600, 1000.0, 0.25);
        std::vector<double> out;
        for (const auto& x : input)
        {
            const auto y = p.path.process (x, 24.0, 24.0);
            ASSERT_TRUE (std::isfinite (y.harmonics.left));
            EXPECT_EQ (y.bodyRatio, 1.0);
            out.push_back (y.harmonics.left);
        }
        // The first 100 ms are dropped as settling time. The remaining 4800 samples hold exactly
        // 100 periods, so the harmonics do not leak into each other's sums.
        std::vector<double> tail (out.begin() + 4800, out.end());
        const auto fundamental = magnitudeAt (tail, 1000.0 / fs);
        const auto third = magnitudeAt (tail, 3000.0 / fs);
        const auto second = magnitudeAt (tail, 2000.0 / fs);
        // Half the amplitude times the number of samples, 0.25 * 4800 / 2 = 600, matching the
        // scale of magnitudeAt.
        const auto inputFundamental = 0.25 * tail.size() / 2.0;
        // Either harmonic will do, as a curve may favour even or odd ones. The limit of -60 dB
        // means a sum above 0.6.
        EXPECT_GT (toDb (std::max (second, third) / inputFundamental), -60.0) << factor;
        EXPECT_TRUE (std::isfinite (fundamental));

        PreparedPath silent (factor, 1000.0);
        // Exact zeros are asked for at 24 dB of drive, so not even a tiny offset from the curve
        // may come through.
        for (int n = 0; n < 4800; ++n)
        {
            const auto y = silent.path.process ({}, 24.0, 24.0);
            ASSERT_EQ (y.harmonics.left, 0.0);
            ASSERT_EQ (y.harmonics.right, 0.0);
        }
    }
}

TEST (SaturationPath, BlockGivesWhatSamplesGive)
{
    for (const auto factor : { 2, 4, 8 })
    {
        for (const auto character : { 0, 1, 2, 3 })
        {
            PreparedPath bySample (factor, 1200.0, 0.6, character);
            PreparedPath byBlock (factor, 1200.0, 0.6, character);
            const auto input = sine (4800, 1200.0, 0.4);

            // Allocated before the counter starts, so that only allocations made by processBlock
            // can be counted.
            std::vector<SaturationPath::Output> blockOut (input.size());
            AllocationCounter counter;
            // 4800 samples divide into exactly 300 blocks of 16, so no shorter block is left at
            // the end.
            for (size_t start = 0; start < input.size(); start += 16)
                byBlock.path.processBlock (input.data() + start, blockOut.data() + start, 16, 18.0, 18.0);
            EXPECT_EQ (counter.allocations(), 0u);

            for (size_t n = 0; n < input.size(); ++n)
            {
                const auto y = bySample.path.process (input[n], 18.0, 18.0);
                ASSERT_EQ (y.harmonics.left, blockOut[n].harmonics.left) << factor << " " << character << " " << n;
                ASSERT_EQ (y.harmonics.right, blockOut[n].harmonics.right) << factor << " " << character << " " << n;
                ASSERT_EQ (y.bodyRatio, blockOut[n].bodyRatio) << n;
            }
        }
    }
}

TEST (SaturationPath, HighBandSkipsTheCleanDenseStage)
{
    PreparedPath p (4, 5000.0);
    // At 5000 Hz the weight stands at its full value, which is the condition under which the clean
    // dense stage has nothing to add; the 800 Hz path below shows the opposite case.
    EXPECT_EQ (p.path.getHf().getHfWeight(), 1.0);
    for (const auto& x : sine (960, 5000.0, 0.3))
        p.path.process (x, 12.0, 12.0);
    EXPECT_TRUE (p.path.isCleanDenseIdle());

    PreparedPath low (4, 800.0);
    for (const auto& x : sine (960, 800.0, 0.3))
        low.path.process (x, 12.0, 12.0);
    EXPECT_FALSE (low.path.isCleanDenseIdle());
}

TEST (SaturationPath, BodyRaisesTheLevelAndReportsItsRatio)
{
    PreparedPath idle (4, 1000.0, 0.0);
    PreparedPath body (4, 1000.0, 1.0);
    // Starts at the largest permitted ratio, so the final check needs at least one frame that was
    // clearly reduced.
    double smallestRatio = 1.0;
    for (const auto& x : sine (9600, 1000.0, 0.3))
    {
        const auto a = idle.path.process (x, 18.0, 18.0);
        ASSERT_EQ (a.bodyRatio, 1.0);
        const auto b = body.path.process (x, 18.0, 18.0);
        ASSERT_GE (b.bodyRatio, 0.0);
        ASSERT_LE (b.bodyRatio, 1.0);
        smallestRatio = std::min (smallestRatio, b.bodyRatio);
    }
    // With a body of 0 the energies must be exactly zero, which shows that the stage did not run
    // rather than that it ran with little effect.
    EXPECT_EQ (idle.path.getEnergyBefore(), 0.0);
    EXPECT_EQ (idle.path.getEnergyAfter(), 0.0);
    EXPECT_TRUE (idle.path.getBody().isQuiet());
    EXPECT_LT (smallestRatio, 0.99);
}

TEST (SaturationPath, NonFiniteInputGivesFiniteOutput)
{
    for (const auto factor : { 2, 4, 8 })
    {
        PreparedPath p (factor, 1500.0, 0.5, 1);
        for (int n = 0; n < 2400; ++n)
        {
            // NaN alternates with a finite value so large that its square overflows to infinity.
            // Checking every frame shows that neither of them stays behind in a filter or in the
            // gain.
            const auto bad = n % 2 == 0 ? std::numeric_limits<double>::quiet_NaN() : 1.0e300;
            const auto y = p.path.process ({ bad, -bad }, 30.0, 30.0);
            ASSERT_TRUE (std::isfinite (y.harmonics.left)) << n;
            ASSERT_TRUE (std::isfinite (y.harmonics.right)) << n;
            ASSERT_TRUE (std::isfinite (y.bodyRatio)) << n;
        }
    }
}

TEST (SaturationPath, QualitySwitchHandsOverTheRunningLevel)
{
    PreparedPath current (2, 500.0, 0.8);
    for (const auto& x : sine (4800, 500.0, 0.3))
        current.path.process (x, 18.0, 18.0);
    ASSERT_TRUE (current.path.getLevel().targetValid);

    PreparedPath pending (8, 2000.0);
    // The pending path differs in factor and band frequency and is reset first, so any value that
    // matches afterwards was handed over.
    pending.path.reset();
    // The receiving path comes first, the running one second.
    SaturationPath::takeRunningState (pending.path, current.path);

    const auto& from = current.path.getLevel();
    const auto& to = pending.path.getLevel();
    // The frequency of the running path wins over the 2000 Hz that the pending path was set to,
    // since the measured window belongs to it.
    EXPECT_EQ (to.bandFrequency, 500.0);
    EXPECT_EQ (to.subBlockLength, from.subBlockLength);
    EXPECT_EQ (to.gain, from.gain);
    EXPECT_EQ (to.gainTarget, from.gainTarget);
    // The new ring counts as full, and its total is rebuilt from the mean: eight sub-blocks times
    // their length times the mean energy. Sub-blocks count input samples, so the length holds at
    // either factor.
    EXPECT_EQ (to.completedSubBlocks, 8);
    EXPECT_DOUBLE_EQ (to.runningTotals[0], 8.0 * to.subBlockLength * from.dryMean);
    EXPECT_EQ (pending.path.getEnergyBefore(), current.path.getEnergyBefore());
    EXPECT_EQ (pending.path.getBody().getAmount(), current.path.getBody().getAmount());
    EXPECT_EQ (pending.path.getBody().isQuiet(), current.path.getBody().isQuiet());
}

TEST (SaturationPathResampling, BlockStepsFollowTheFrameByFrameUnits)
{
    // The 4x chain of units, in blocks of changing length (odd groupings, calls longer than a
    // history step) in each build, against the plain build one frame at a time: equal but for the
    // fused multiply-adds of the AVX2 and AVX-512 builds.
    using namespace saturationresampling;
    std::mt19937 generator (5);
    std::uniform_real_distribution<double> noise (-1.0, 1.0);
    std::vector<StereoPair> input (2000);
    for (auto& x : input)
        x = { noise (generator), noise (generator) };

    std::vector<StereoPair> byFrame;
    {
        // The plain build applies only inside these braces, so the loop over the builds below
        // starts without it.
        ScopedPlainKernels plain;
        FirUpsampler2x up;
        HalfbandUpsampler2x halfUp;
        HalfbandDownsampler2x halfDown;
        FirDownsampler2x down;
        for (const auto& x : input)
        {
            StereoPair twice[2], four[4];
            up.process (x, twice);
            // Frames must pass through the half-band stage in time order, as the second call
            // continues from the history left by the first.
            halfUp.process (twice[0], four);
            halfUp.process (twice[1], four + 2);
            const StereoPair back[2] { halfDown.process (four), halfDown.process (four + 2) };
            byFrame.push_back (down.process (back));
        }
    }

    for (const auto build : { KernelBuild::plain, KernelBuild::avx2, KernelBuild::avx512 })
    {
        if (!kernelBuildAvailable (build))
            continue;
        const ScopedKernelBuild scope (build);
        // The units are created once per build and keep their history over all the blocks;
        // creating them per block would put a start from silence at every boundary.
        FirUpsampler2x up;
        HalfbandUpsampler2x halfUp;
        HalfbandDownsampler2x halfDown;
        FirDownsampler2x down;

        std::vector<StereoPair> byBlock;
        // The ten lengths add up to 249, so eight rounds and the first two lengths cover the 2000
        // frames exactly. The mixture puts block boundaries at many different positions in the
        // history.
        const int lengths[] = { 1, 7, 37, 64, 100, 3, 16, 6, 2, 13 };
        for (size_t start = 0, k = 0; start < input.size(); ++k)
        {
            const auto length = (int) std::min ((size_t) lengths[k % std::size (lengths)], input.size() - start);
            std::vector<StereoPair> twice ((size_t) (2 * length)), four ((size_t) (4 * length)), back (twice.size()),
                out ((size_t) length);
            // The count is the number of frames at the lower rate of each unit: input frames when
            // going up, output frames when coming down. So halfDown reads 4 * length frames for a
            // count of 2 * length.
            up.process (input.data() + start, length, twice.data());
            halfUp.process (twice.data(), 2 * length, four.data());
            halfDown.process (four.data(), 2 * length, back.data());
            down.process (back.data(), length, out.data());
            byBlock.insert (byBlock.end(), out.begin(), out.end());
            start += (size_t) length;
        }

        for (size_t n = 0; n < input.size(); ++n)
        {
            // A fused multiply-add rounds once instead of twice, so the wide builds may differ in
            // the last bits; the tolerance leaves room for that and little else.
            ASSERT_NEAR (byBlock[n].left, byFrame[n].left, 1.0e-14) << kernelBuildName (build) << " " << n;
            ASSERT_NEAR (byBlock[n].right, byFrame[n].right, 1.0e-14) << kernelBuildName (build) << " " << n;
        }
    }
}
