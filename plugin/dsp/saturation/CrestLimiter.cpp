/*
 * Tames the peaks of a saturated band by adding a correction to its delayed harmonics. Harmonics
 * plus the matching dry part are measured against their own running mean square, which gives a
 * gain request per sample; the sliding minimum of the requests, smoothed by attack and release,
 * then scales the record that entered the look-ahead ring earlier. The per-sample steps and the
 * block passes work on the same state and must stay equivalent, since processBlock switches
 * between them from call to call. The weight decides whether the stage runs or merely delays, and
 * prepare has to come first.
 */
#include "CrestLimiter.h"

#include "CpuFeatures.h"
#include "SaturationBandRules.h"
#include "SaturationScratch.h"
#include "dsp/SampleGuards.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double meanSeconds = 0.05;
constexpr double weightSmoothingSeconds = 0.02;
constexpr double releaseSeconds = 0.0012;
constexpr double highPassHz = 8.0;

// Fast enough to reach the deepest gain within the look-ahead at any sample rate.
constexpr double attackCoefficientPerSample = 0.7557837414557255; // exp (-0.28)

using crestratios::basePeakRatio;
using crestratios::deepestGain;
using crestratios::tubePeakRatio;
// Below this the correction filter's memory counts as silent, which is one of the conditions for a
// running stage to go idle.
constexpr double correctionIdleMagnitude = 1.0e-15;

using saturationrules::smoothstep;

// std::clamp hands a NaN straight back, so callers replace values that are not finite before they
// come here.
double unitClamp (double x) noexcept
{
    return std::clamp (x, 0.0, 1.0);
}

// Full weight up to q = 0.84, none from 0.99 upwards; q = 0.915 sits halfway with an argument of
// 0.5. A q that is not finite switches the stage off through a weight of 0.
double qWeightFor (double q) noexcept
{
    return std::isfinite (q) ? smoothstep (unitClamp ((0.99 - q) / 0.15)) : 0.0;
}

// Full weight up to 2200 Hz, none from 4500 Hz; 3350 Hz gives the halfway argument 0.5. Unlike the
// q weight, a frequency that is not finite is taken as argument 0, the low end of the fade.
double frequencyWeightFor (double f) noexcept
{
    const auto x = std::isfinite (f) ? (f - 2200.0) / 2300.0 : 0.0;
    return 1.0 - smoothstep (unitClamp (x));
}

// 1 for a peak within the limit, else sqrt (limit / peak) within 0.55..1; a limit or a reduction
// that is not finite gives 0.55.
inline double limitedGain (double peak, double limit) noexcept
{
    const auto p = _mm_set_sd (peak), l = _mm_set_sd (limit);
    const auto reduction = _mm_sqrt_sd (p, _mm_div_sd (l, p));
    // x - x is 0 for a finite x but NaN for an infinity or a NaN, and NaN compares unequal to 0,
    // so the mask is set for finite values alone.
    const auto finite = [] (__m128d x) { return _mm_cmpeq_sd (_mm_sub_sd (x, x), _mm_setzero_pd()); };
    const auto bounded = _mm_min_sd (_mm_max_sd (reduction, _mm_set_sd (deepestGain)), _mm_set_sd (1.0));
    const auto select = [] (__m128d mask, __m128d whenSet, __m128d otherwise)
    { return _mm_or_pd (_mm_and_pd (mask, whenSet), _mm_andnot_pd (mask, otherwise)); };
    const auto deepest = _mm_set_sd (deepestGain);
    const auto limited = select (finite (reduction), bounded, deepest);
    // The comparison decides last whether the reduction counts. A peak of 0 against a limit of 1
    // divides to infinity and picks the deepest gain above, yet ends as 1 because 0 is not greater
    // than 1. With peak 2 and limit 1 the result is sqrt (0.5), about 0.707.
    const auto gain = select (_mm_cmpgt_sd (p, l), limited, _mm_set_sd (1.0));
    return _mm_cvtsd_f64 (select (finite (l), gain, deepest));
}

// limitedGain for two peaks and limits at once, lane by lane the same values.
inline __m128d limitedGains (__m128d p, __m128d l) noexcept
{
    const auto reduction = _mm_sqrt_pd (_mm_div_pd (l, p));
    const auto finite = [] (__m128d x) { return _mm_cmpeq_pd (_mm_sub_pd (x, x), _mm_setzero_pd()); };
    const auto deepest = _mm_set1_pd (deepestGain), one = _mm_set1_pd (1.0);
    const auto bounded = _mm_min_pd (_mm_max_pd (reduction, deepest), one);
    const auto select = [] (__m128d mask, __m128d whenSet, __m128d otherwise)
    { return _mm_or_pd (_mm_and_pd (mask, whenSet), _mm_andnot_pd (mask, otherwise)); };
    const auto limited = select (finite (reduction), bounded, deepest);
    const auto gain = select (_mm_cmpgt_pd (p, l), limited, one);
    return select (finite (l), gain, deepest);
}

// Passes count frames through a delay ring: each frame out is the one the ring held at the index,
// which the frame in then replaces, as one push per sample would.
template <size_t length>
void passThroughRing (std::array<StereoPair, length>& ring, int32_t& index, const StereoPair* in, StereoPair* out,
                      int32_t count) noexcept
{
    for (int32_t done = 0; done < count;)
    {
        // A run ends at the ring's end or the block's end, whichever is nearer: a ring of 10 at
        // index 7 takes 5 frames as runs of 3 and 2. A count longer than the ring is fine too, as
        // later runs read back what earlier runs stored.
        const auto run = std::min (count - done, (int32_t) length - index);
        auto* slot = ring.data() + index;
        for (int32_t k = 0; k < run; ++k)
        {
            // Read before the output is written, so in and out may be the same buffer.
            const auto next = in[done + k];
            out[done + k] = slot[k];
            slot[k] = next;
        }
        done += run;
        index += run;
        if (index == (int32_t) length)
            index = 0;
    }
}

// The part of the input that belongs to the routed band, so that it plus the harmonics is the
// band's channels after saturation.
StereoPair routeDry (StereoPair x, int32_t channel, bool mono) noexcept
{
    // In mono the signal lives in the left slot alone; channels 2 and 4 then have no dry part at
    // all.
    if (mono)
        return (channel == 2 || channel == 4) ? StereoPair {} : StereoPair { x.left, 0.0 };

    switch (channel)
    {
        case 1:
        {
            // The mid part goes to both sides and the side part, below, with opposite signs, so
            // the two add up to the input: (1, 0.5) splits into (0.75, 0.75) and (0.25, -0.25).
            const auto m = 0.5 * (x.left + x.right);
            return { m, m };
        }
        case 2:
        {
            const auto s = 0.5 * (x.left - x.right);
            return { s, -s };
        }
        case 3:
            return { x.left, 0.0 };
        case 4:
            return { 0.0, x.right };
        default:
            return x;
    }
}
} // namespace

// Filling with 1, the gain of no reduction, lets the window start at any sample number: slots that
// were never pushed cannot lower a minimum, and a first push in mid-segment continues from a
// running minimum of 1.
void GainWindowMinimum::clear() noexcept
{
    segments.fill (1.0);
    runningMinimum = 1.0;
}

void GainWindowMinimum::pushBlock (int64_t first, const double* gains, int32_t count, double* minima) noexcept
{
    // As push, by runs within one segment: the two whole segments' minimum is the same for a run.
    for (int32_t i = 0; i < count;)
    {
        // The sample number alone picks the slot, so numbers must run on without gaps from call to
        // call. Number 37 gives r = 5 and q = 2: segment 2 is being filled, segment 3 is the
        // oldest, 0 and 1 are whole. The minimum then covers 11 + 32 + 6 = 49 samples, and that
        // sum is the same for every r.
        const auto sampleNumber = first + i;
        const auto r = (int32_t) (sampleNumber & (segmentSamples - 1));
        const auto q = (int32_t) ((sampleNumber >> 4) & 3);
        const auto run = std::min (count - i, segmentSamples - r);
        auto* current = segments.data() + q * segmentSamples;
        const auto* oldest = segments.data() + ((q + 1) & 3) * segmentSamples;
        // A finished segment holds suffix minima, so its first slot is the minimum of the whole
        // segment.
        const auto wholeSegments = std::min (segments[(size_t) (((q + 2) & 3) * segmentSamples)],
                                             segments[(size_t) (((q + 3) & 3) * segmentSamples)]);
        // A new segment starts its own minimum; otherwise the one left by the previous call goes
        // on.
        auto running = r == 0 ? gains[i] : runningMinimum;
        for (int32_t k = 0; k < run; ++k)
        {
            const auto g = gains[i + k];
            current[r + k] = g;
            running = std::min (running, g);
            minima[i + k] = std::min (std::min (oldest[r + k], wholeSegments), running);
        }
        runningMinimum = running;
        // Once full, the segment is rewritten from the back so that slot k holds the minimum of
        // slots k to the end: 0.9, 0.7, 1 becomes 0.7, 0.7, 1. Reading it later as the oldest
        // segment at r + k then covers just the samples still inside the window. The pass has to
        // wait for the last slot, since a suffix needs every later value.
        if (r + run == segmentSamples)
            for (int32_t k = segmentSamples - 2; k >= 0; --k)
                current[k] = std::min (current[k], current[k + 1]);
        i += run;
    }
}

// No limiting up to 6 dB of total drive, full weight from 24 dB; 15 dB gives the halfway argument
// 0.5. A drive that is not finite counts as argument 0.
double CrestLimiter::driveWeightFor (double totalDriveDb) noexcept
{
    const auto x = std::isfinite (totalDriveDb) ? (totalDriveDb - 6.0) / 18.0 : 0.0;
    return smoothstep (unitClamp (x));
}

// Clearing also sets the smoothed weight to 0, so a stage prepared with a positive weight fades in
// rather than starting at full strength. Mono starts as false, and a first mono sample is
// therefore handled as a routing change.
void CrestLimiter::prepare (double sampleRate, const BandSettings& s) noexcept
{
    channel = s.channel;
    component = s.component;
    mono = false;
    clear();

    // One-pole coefficients, exp (-1 / (seconds * rate)). At 48 kHz the mean square averages over
    // 2400 samples, the weight over 960 and the release over 57.6, while the attack is a fixed
    // factor per sample at every rate.
    slowCoefficient = std::exp (-1.0 / (meanSeconds * sampleRate));
    weightSmoothing = std::exp (-1.0 / (weightSmoothingSeconds * sampleRate));
    attackCoefficient = attackCoefficientPerSample;
    releaseCoefficient = std::exp (-1.0 / (releaseSeconds * sampleRate));
    attackRest = 1.0 - attackCoefficient;
    releaseRest = 1.0 - releaseCoefficient;
    highPassPole = std::exp (-2.0 * pi * highPassHz / sampleRate);

    driveWeight = driveWeightFor (saturationrules::totalDriveDb (s));
    harmonicsLow = s.harmonicsLow;
    harmonicsHigh = s.harmonicsHigh;
    bandFrequency = s.frequency;
    qWeight = qWeightFor (s.q);
    frequencyWeight = frequencyWeightFor (s.frequency);
    updateWeight();
}

void CrestLimiter::clear() noexcept
{
    dryRing.fill ({});
    dryIndex = 0;
    delayRing.fill ({});
    delayIndex = 0;
    clearRecords();
    sampleCount = 0;
    meanSquare[0] = meanSquare[1] = 0.0;
    debias = 0.0;
    wetEnergy = 0.0;
    dryEnergy = 0.0;
    harmonicAmount = 0.0;
    clearCorrection();
    delayedDry = {};
    smoothedWeight = 0.0;
    gain = 1.0;
    running = false;
}

// Moves the target weight alone. The smoothed weight follows in measure or runBlock, so control
// changes do not jump in the sound.
void CrestLimiter::setDriveWeight (double newDriveWeight, double lowHz, double highHz) noexcept
{
    driveWeight = newDriveWeight;
    harmonicsLow = lowHz;
    harmonicsHigh = highHz;
    updateWeight();
}

void CrestLimiter::setBand (double frequencyHz, double q) noexcept
{
    bandFrequency = frequencyHz;
    qWeight = qWeightFor (q);
    frequencyWeight = frequencyWeightFor (frequencyHz);
    updateWeight();
}

void CrestLimiter::updateWeight() noexcept
{
    // Both bounds are inclusive. A band outside the range of the harmonics gets a target of
    // exactly 0, the value the idle tests compare with.
    const auto inRange = harmonicsLow <= bandFrequency && bandFrequency <= harmonicsHigh;
    weight = inRange ? driveWeight * qWeight * frequencyWeight : 0.0;
}

// Resets what the gain path remembers: records, window and routing code. The code of -1 differs
// from the 0 stored in empty records, so the first record to leave starts with a cleared
// correction filter. The sample count is left alone, which the window allows.
void CrestLimiter::clearRecords() noexcept
{
    recordSignals.fill ({});
    recordWeights.fill (0.0);
    recordCodes.fill (0);
    recordWritten.fill (false);
    recordIndex = 0;
    window.clear();
    lastRoutingCode = -1;
}

void CrestLimiter::clearCorrection() noexcept
{
    previousCorrection[0] = previousCorrection[1] = 0.0;
    highPassState[0] = highPassState[1] = 0.0;
}

StereoPair CrestLimiter::process (StereoPair j, StereoPair x, int32_t newChannel, int32_t newComponent, bool newMono,
                                  double tubeWeight, double bodyRatio) noexcept
{
    return step (j, x, newChannel, newComponent, newMono, tubeWeight, bodyRatio);
}

void CrestLimiter::processBlock (const StereoPair* harmonics, const StereoPair* input, int32_t count,
                                 int32_t newChannel, int32_t newComponent, bool newMono, const double* tubeWeights,
                                 const double* bodyRatios, StereoPair* output) noexcept
{
    // A running stage with its routing in place measures the whole block first: the gain's
    // recursion then no longer waits on each sample's divisions and square root.
    const auto sameRouting = newChannel == channel && newComponent == component && newMono == mono;
    // A weight of 0 on a running stage goes to the per-sample loop at the end, because the test
    // that puts the stage to sleep is in step. A longer block or a new routing goes there as well.
    if (weight > 0.0 && sameRouting && count <= maxBlockSamples)
    {
        runBlock (harmonics, input, count, tubeWeights, bodyRatios, output);
        return;
    }

    // An idle stage only delays: both rings move by whole runs, as its per-sample steps would move them.
    if (!running && weight == 0.0 && sameRouting)
    {
        // Output is written before the input is read, so in this branch the two must not overlap.
        passThroughRing (delayRing, delayIndex, harmonics, output, count);
        Scratch<StereoPair, maxBlockSamples> dry, leaving;
        const auto routed = mono || channel != 0; // otherwise the dry part is the input itself
        for (int32_t start = 0; start < count; start += maxBlockSamples)
        {
            const auto length = std::min (maxBlockSamples, count - start);
            if (routed)
                for (int32_t i = 0; i < length; ++i)
                    dry[i] = routeDry (input[start + i], channel, mono);
            passThroughRing (dryRing, dryIndex, routed ? (const StereoPair*) dry : input + start, leaving, length);
            delayedDry = leaving[length - 1];
        }
        // The count advances while idle too, so the 16-sample grid of the harmonic amount and the
        // window's slots do not depend on how long the stage slept.
        sampleCount += count;
        return;
    }

    for (int32_t i = 0; i < count; ++i)
        output[i] = step (harmonics[i], input[i], newChannel, newComponent, newMono, tubeWeights[i], bodyRatios[i]);
}

inline StereoPair CrestLimiter::step (StereoPair j, StereoPair x, int32_t newChannel, int32_t newComponent,
                                      bool newMono, double tubeWeight, double bodyRatio) noexcept
{
    // The dry ring and the averages belong to the old routing and start again. The harmonic ring,
    // records and window stay, because harmonics already under way still have to leave with the
    // correction measured for them; apply notices the change when the first record with a new code
    // comes out.
    if (newChannel != channel || newComponent != component || newMono != mono)
    {
        dryRing.fill ({});
        dryIndex = 0;
        meanSquare[0] = meanSquare[1] = 0.0;
        debias = 0.0;
        smoothedWeight = 0.0;
        wetEnergy = 0.0;
        dryEnergy = 0.0;
        harmonicAmount = 0.0;
        channel = newChannel;
        component = newComponent;
        mono = newMono;
    }

    const auto delayed = pushRings (j, x);

    // Runs after pushRings, so an idle stage keeps both rings filled and has the right history
    // when its weight rises again.
    if (!running && weight == 0.0)
    {
        ++sampleCount;
        return delayed;
    }

    // Going idle needs every trace of the correction gone: the weight at its target of 0, no
    // weighted record waiting in the ring and the filter's memory decayed. Stopping earlier would
    // cut off a correction that is still sounding. The exact comparisons with 0 work because
    // smoothing snaps to its target.
    if (weight == 0.0 && smoothedWeight == 0.0 && std::abs (previousCorrection[0]) < correctionIdleMagnitude &&
        std::abs (previousCorrection[1]) < correctionIdleMagnitude &&
        std::abs (highPassState[0]) < correctionIdleMagnitude &&
        std::abs (highPassState[1]) < correctionIdleMagnitude &&
        std::all_of (recordWeights.begin(), recordWeights.end(), [] (double w) { return w == 0.0; }))
    {
        clearRecords();
        meanSquare[0] = meanSquare[1] = 0.0;
        debias = 0.0;
        wetEnergy = 0.0;
        dryEnergy = 0.0;
        harmonicAmount = 0.0;
        clearCorrection();
        gain = 1.0;
        running = false;
        ++sampleCount;
        return delayed;
    }

    return apply (measure (delayed, j, tubeWeight, bodyRatio, sampleCount));
}

// Reads each slot before overwriting it, which makes the delay equal to the ring's length. The
// harmonics leave after lookaheadSamples, and the dry part after dryDelaySamples, the delay that
// lines it up with the harmonics arriving now.
inline StereoPair CrestLimiter::pushRings (StereoPair j, StereoPair x) noexcept
{
    const auto dry = channel == 0 && !mono ? x : routeDry (x, channel, mono);
    delayedDry = dryRing[(size_t) dryIndex];
    dryRing[(size_t) dryIndex] = dry;
    dryIndex = dryIndex + 1 == dryDelaySamples ? 0 : dryIndex + 1;

    const auto delayed = delayRing[(size_t) delayIndex];
    delayRing[(size_t) delayIndex] = j;
    delayIndex = delayIndex + 1 == lookaheadSamples ? 0 : delayIndex + 1;
    return delayed;
}

// The measurement of a running stage for the sample with the given number: its weight, the signal
// and the gain it asks for. Nothing here waits on the gain, so samples can be measured ahead.
inline CrestLimiter::Measured CrestLimiter::measure (StereoPair delayed, StereoPair j, double tubeWeight,
                                                     double bodyRatio, int64_t sampleNumber) noexcept
{
    running = true;
    smoothedWeight = weightSmoothing * smoothedWeight + (1.0 - weightSmoothing) * weight;
    // An exponential approach would linger next to its target; the snap makes it exact, which both
    // the idle test and runBlock's settled shortcut compare for.
    if (std::abs (smoothedWeight - weight) < 1.0e-10)
        smoothedWeight = weight;

    StereoPair signal {};
    auto e = 1.0;
    if (smoothedWeight > 0.0)
    {
        signal = { j.left + delayedDry.left, j.right + delayedDry.right };

        const auto a = slowCoefficient;
        meanSquare[0] = a * meanSquare[0] + (1.0 - a) * signal.left * signal.left;
        meanSquare[1] = a * meanSquare[1] + (1.0 - a) * signal.right * signal.right;
        // The same recursion fed with 1, so it holds the share of the average filled so far. After
        // one sample the mean square is (1 - a) * s * s and this is 1 - a, and their quotient is s
        // * s at once instead of after a slow rise.
        debias = a * debias + (1.0 - a);

        const auto b = std::clamp (sampleguards::clean (bodyRatio), 0.0, 1.0);
        wetEnergy = a * wetEnergy + (1.0 - a) * b * (j.left * j.left + j.right * j.right);
        dryEnergy =
            a * dryEnergy + (1.0 - a) * (delayedDry.left * delayedDry.left + delayedDry.right * delayedDry.right);

        // Renewed on every 16th sample number, not every 16th call, so block boundaries make no
        // difference. Wet energy at 1/64 of the dry gives 4 * 0.125 = 0.5; from 1/16 upwards the
        // amount is 1. The small addend keeps silence from dividing by 0.
        if (sampleNumber % 16 == 0)
        {
            const auto amount = 4.0 * std::sqrt (wetEnergy / (dryEnergy + 1.0e-20));
            harmonicAmount = std::isfinite (amount) ? std::clamp (amount, 0.0, 1.0) : 0.0;
        }

        // The louder side is compared with the larger mean square, and one gain serves both, so
        // limiting does not shift the stereo balance. Peaks up to 1e-16 ask for no reduction.
        const auto peak = std::max (signal.left * signal.left, signal.right * signal.right);
        if (peak > 1.0e-16)
        {
            const auto limit = std::max (meanSquare[0], meanSquare[1]) * (basePeakRatio + tubePeakRatio * tubeWeight) /
                               std::max (debias, 1.0e-12);
            // Without branches on the signal (a peak above the limit comes and goes with it): the
            // reduction is evaluated for every peak and taken where it applies.
            e = limitedGain (peak, limit);
        }
    }

    return { delayed, signal, e, smoothedWeight * harmonicAmount };
}

// Moves part of the way towards the window's minimum, quickly down and slowly up. From 1 towards
// 0.7 one attack step gives 0.7558 * 1 + 0.2442 * 0.7, about 0.927; from 0.7 back towards 1 one
// release step at 48 kHz gives about 0.705.
inline double CrestLimiter::nextGain (double windowMinimum) const noexcept
{
    const auto attack = gain > windowMinimum;
    const auto k = attack ? attackCoefficient : releaseCoefficient;
    const auto rest = attack ? attackRest : releaseRest;
    return k * gain + rest * windowMinimum;
}

// The sliding minimum, the gain, the records and the correction for one measured sample.
inline StereoPair CrestLimiter::apply (const Measured& m) noexcept
{
    const auto delayed = m.delayed;
    // The request of the newest sample joins the window before the gain is used, while the signal
    // it scales below is lookaheadSamples old. That head start lets the gain come down before the
    // peak leaves.
    gain = nextGain (window.push (sampleCount, m.gainAskedFor));
    ++sampleCount;

    const auto at = (size_t) recordIndex;
    const auto oldSignal = recordSignals[at];
    const auto oldWeight = recordWeights[at];
    const auto oldCode = recordCodes[at];
    const auto oldWritten = recordWritten[at];
    recordSignals[at] = m.signal;
    recordWeights[at] = m.weight;
    recordCodes[at] = routingCode();
    recordWritten[at] = true;
    recordIndex = recordIndex + 1 == lookaheadSamples ? 0 : recordIndex + 1;

    // Compared with the record that leaves, not with the present routing: the filter's memory is
    // dropped at the moment the first sample of the new routing reaches the output.
    if (oldCode != lastRoutingCode)
    {
        clearCorrection();
        lastRoutingCode = oldCode;
    }

    // Until the ring has filled after a clear there is no matching signal, and the harmonics pass
    // unchanged.
    if (!oldWritten)
    {
        clearCorrection();
        return delayed;
    }

    if (oldWeight == 0.0 && previousCorrection[0] == 0.0 && previousCorrection[1] == 0.0 && highPassState[0] == 0.0 &&
        highPassState[1] == 0.0)
        return delayed;

    const double signal[2] = { oldSignal.left, oldSignal.right };
    double out[2] = { delayed.left, delayed.right };
    for (int ch = 0; ch < 2; ++ch)
    {
        // The dry part is not in this output, so the change for harmonics plus dry is added to the
        // harmonics: signal 1, weight 0.5 and gain 0.8 give -0.1. The high-pass passes the change
        // in r and lets a constant r fade, which keeps offset out of the correction.
        const auto r = signal[ch] * oldWeight * (gain - 1.0);
        auto f = highPassPole * highPassState[ch] + (r - previousCorrection[ch]);
        previousCorrection[ch] = r;
        f = sampleguards::flush (f);
        highPassState[ch] = f;
        out[ch] += f;
    }
    return { out[0], out[1] };
}

// The measurement sample by sample: the plain build's, and any build's for a block in which a
// smoothed weight is 0 somewhere (such a sample measures nothing and asks for no reduction).
void CrestLimiter::measureSampleBySample (const StereoPair* harmonics, const StereoPair* delayedDryParts,
                                          int32_t count, const double* tubeWeights, const double* bodyRatios,
                                          const double* smoothed, StereoPair* signals, double* weights,
                                          double* asked) noexcept
{
    // A sample that asks for no reduction gets a peak of 0 against a limit of 1, which gives 1.
    alignas (16) double peaks[maxBlockSamples + 1], limits[maxBlockSamples + 1], scales[maxBlockSamples + 1];
    const auto a = slowCoefficient, aRest = 1.0 - slowCoefficient;
    // Working copies of the recursions' state, written back after the loop; a sample of weight 0
    // leaves them all as they were.
    auto ms0 = meanSquare[0], ms1 = meanSquare[1], db = debias;
    auto wet = wetEnergy, dryE = dryEnergy, amount = harmonicAmount;
    for (int32_t i = 0; i < count; ++i)
    {
        const auto sw = smoothed[i];
        StereoPair signal {};
        peaks[i] = 0.0;
        limits[i] = 1.0;
        scales[i] = 1.0;
        if (sw > 0.0)
        {
            const auto j = harmonics[i], d = delayedDryParts[i];
            signal = { j.left + d.left, j.right + d.right };
            ms0 = a * ms0 + aRest * signal.left * signal.left;
            ms1 = a * ms1 + aRest * signal.right * signal.right;
            db = a * db + aRest;

            const auto b = std::clamp (sampleguards::clean (bodyRatios[i]), 0.0, 1.0);
            wet = a * wet + aRest * b * (j.left * j.left + j.right * j.right);
            dryE = a * dryE + aRest * (d.left * d.left + d.right * d.right);

            // Uses the number the sample would have in step, so sampleCount must not have moved on
            // yet.
            if ((sampleCount + i) % 16 == 0)
            {
                const auto value = 4.0 * std::sqrt (wet / (dryE + 1.0e-20));
                amount = std::isfinite (value) ? std::clamp (value, 0.0, 1.0) : 0.0;
            }

            // The limit's division waits for the next pass.
            const auto peak = std::max (signal.left * signal.left, signal.right * signal.right);
            const auto measured = peak > 1.0e-16;
            const auto limit = std::max (ms0, ms1) * (basePeakRatio + tubePeakRatio * tubeWeights[i]);
            const auto scale = std::max (db, 1.0e-12);
            peaks[i] = measured ? peak : 0.0;
            limits[i] = measured ? limit : 1.0;
            scales[i] = measured ? scale : 1.0;
        }
        signals[i] = signal;
        weights[i] = sw * amount;
    }
    meanSquare[0] = ms0;
    meanSquare[1] = ms1;
    debias = db;
    wetEnergy = wet;
    dryEnergy = dryE;
    harmonicAmount = amount;

    // With an odd count the last pair reaches one slot past the block. These values give it a gain
    // of 1 instead of reading an unset slot, and explain the extra element in each array,
    // including asked.
    peaks[count] = 0.0;
    limits[count] = scales[count] = 1.0;
    for (int32_t i = 0; i < count; i += 2)
    {
        const auto limit = _mm_div_pd (_mm_load_pd (limits + i), _mm_load_pd (scales + i));
        _mm_store_pd (asked + i, limitedGains (_mm_load_pd (peaks + i), limit));
    }
}

// A running stage with its routing in place, as its steps would run it, in three passes: the
// rings and the measurement, whose recursions are short; the gains asked for, two samples at a
// time (their divisions and square roots no longer wait on each other); then the gain's
// recursion, the records and the correction, both channels in one register.
void CrestLimiter::runBlock (const StereoPair* harmonics, const StereoPair* input, int32_t count,
                             const double* tubeWeights, const double* bodyRatios, StereoPair* output) noexcept
{
    // Output is filled here while harmonics and input are still to be read, so it must overlap
    // neither. The count must be at least 1, because the last dry frame is kept, and at most
    // maxBlockSamples.
    passThroughRing (delayRing, delayIndex, harmonics, output, count);
    Scratch<StereoPair, maxBlockSamples> dry, delayedDryParts, signals;
    const auto routed = mono || channel != 0; // otherwise the dry part is the input itself
    if (routed)
        for (int32_t i = 0; i < count; ++i)
            dry[i] = routeDry (input[i], channel, mono);
    passThroughRing (dryRing, dryIndex, routed ? (const StereoPair*) dry : input, delayedDryParts, count);
    delayedDry = delayedDryParts[count - 1];
    running = true;

    // The smoothed weights first: while all are above 0 (a running stage's usual case) the AVX2
    // and AVX-512 builds measure in passes over the block; the plain build, two lanes wide, is
    // quicker sample by sample.
    double smoothed[maxBlockSamples];
    auto allWeighted = true;
    // The step from the weight to itself can miss it by rounding. Checking that it stays within
    // the snap proves that the loop below would give this same constant.
    const auto settledStep = weightSmoothing * weight + (1.0 - weightSmoothing) * weight;
    if (smoothedWeight == weight && std::abs (settledStep - weight) < 1.0e-10)
    {
        // Settled: every step lands within the snap of the weight and is set to it.
        std::fill (smoothed, smoothed + count, weight);
        allWeighted = weight > 0.0;
    }
    else
    {
        auto sw = smoothedWeight;
        for (int32_t i = 0; i < count; ++i)
        {
            sw = weightSmoothing * sw + (1.0 - weightSmoothing) * weight;
            if (std::abs (sw - weight) < 1.0e-10)
                sw = weight;
            smoothed[i] = sw;
            allWeighted = allWeighted && sw > 0.0;
        }
        smoothedWeight = sw;
    }

    Scratch<double, maxBlockSamples> weights;
    alignas (16) double asked[maxBlockSamples + 1];
    // Asked before hasAvx512, which implies it: forcing plain kernels therefore rules out both
    // wide builds.
    const auto wide = hasAvx2Fma();
    if (allWeighted && wide)
    {
        // The averages go in with the block and come back out below. Each one has to be copied
        // both ways, or the next block or step would continue from stale state.
        auto& m = measureBlock;
        m.harmonics = harmonics;
        m.delayedDry = delayedDryParts;
        m.tubeWeights = tubeWeights;
        m.bodyRatios = bodyRatios;
        m.smoothedWeights = smoothed;
        m.count = count;
        m.firstSample = sampleCount;
        m.slowCoefficient = slowCoefficient;
        m.meanSquare[0] = meanSquare[0];
        m.meanSquare[1] = meanSquare[1];
        m.debias = debias;
        m.wetEnergy = wetEnergy;
        m.dryEnergy = dryEnergy;
        m.harmonicAmount = harmonicAmount;
        m.signals = signals;
        m.weights = weights;
        m.askedGains = asked;
        if (hasAvx512())
            measureCrestBlockAvx512 (m);
        else
            measureCrestBlockAvx2 (m);
        meanSquare[0] = m.meanSquare[0];
        meanSquare[1] = m.meanSquare[1];
        debias = m.debias;
        wetEnergy = m.wetEnergy;
        dryEnergy = m.dryEnergy;
        harmonicAmount = m.harmonicAmount;
    }
    else
    {
        measureSampleBySample (harmonics, delayedDryParts, count, tubeWeights, bodyRatios, smoothed, signals,
                               weights, asked);
    }

    alignas (16) double minima[maxBlockSamples];
    // Needs the number of the block's first sample, as did the measurement, so sampleCount
    // advances only afterwards.
    window.pushBlock (sampleCount, asked, count, minima);
    sampleCount += count;

    const auto code = routingCode();
    const auto pole = _mm_set1_pd (highPassPole), zero = _mm_setzero_pd();
    const auto threshold = _mm_set1_pd (sampleguards::eqFlushThreshold);
    // All bits but the sign: the and with it in the loop gives the absolute value.
    const auto magnitude = _mm_castsi128_pd (_mm_set1_epi64x (INT64_MAX));
    auto previous = _mm_loadu_pd (previousCorrection), state = _mm_loadu_pd (highPassState);
    auto g = gain;
    auto index = recordIndex, lastCode = lastRoutingCode;
    for (int32_t i = 0; i < count; ++i)
    {
        const auto attack = g > minima[i];
        // The same step as nextGain, on a local gain that is stored back after the loop.
        g = (attack ? attackCoefficient : releaseCoefficient) * g + (attack ? attackRest : releaseRest) * minima[i];

        const auto at = (size_t) index;
        const auto oldSignal = _mm_loadu_pd (&recordSignals[at].left);
        const auto oldWeight = recordWeights[at];
        const auto oldCode = recordCodes[at];
        const auto oldWritten = recordWritten[at];
        // The leaving record was read just above; this slot now takes the new one, which comes out
        // lookaheadSamples later.
        _mm_storeu_pd (&recordSignals[at].left, _mm_loadu_pd (&signals[i].left));
        recordWeights[at] = weights[i];
        recordCodes[at] = code;
        recordWritten[at] = true;
        index = index + 1 == lookaheadSamples ? 0 : index + 1;

        // Joins apply's two resets. Skipping the rest is enough for an unwritten record, since
        // output already holds the delayed harmonics.
        if (oldCode != lastCode || !oldWritten)
        {
            previous = state = zero;
            lastCode = oldCode;
            if (!oldWritten)
                continue;
        }
        // A mask of 3 means both channels have no previous correction and no filter memory; with a
        // weight of 0 the sum would add nothing.
        if (oldWeight == 0.0 &&
            _mm_movemask_pd (_mm_and_pd (_mm_cmpeq_pd (previous, zero), _mm_cmpeq_pd (state, zero))) == 3)
            continue;

        const auto r = _mm_mul_pd (_mm_mul_pd (oldSignal, _mm_set1_pd (oldWeight)), _mm_set1_pd (g - 1.0));
        auto f = _mm_add_pd (_mm_mul_pd (pole, state), _mm_sub_pd (r, previous));
        previous = r;
        f = _mm_andnot_pd (_mm_cmplt_pd (_mm_and_pd (f, magnitude), threshold), f); // sampleguards::flush
        state = f;
        _mm_storeu_pd (&output[i].left, _mm_add_pd (_mm_loadu_pd (&output[i].left), f));
    }
    // Everything the loop kept in locals goes back to the members, so that a following step or
    // block continues from this sample.
    gain = g;
    recordIndex = index;
    lastRoutingCode = lastCode;
    _mm_storeu_pd (previousCorrection, previous);
    _mm_storeu_pd (highPassState, state);
}
