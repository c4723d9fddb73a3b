/*
 * Computes the harmonics that saturation adds to a stereo band, not the saturated band itself. The
 * general path splits the input into a low and a high half, drives each through a biased curve,
 * restores the level and subtracts the input, so silence or zero drive adds nothing. process()
 * picks the route: skip, ring out, a single-character kernel, or the sample-by-sample general path
 * that handles ramps and crossfades. The filter memory lives in one state that these routes share,
 * so a stream can change route between blocks. prepare() has to run first for the coefficients;
 * setTargets() only sets goals, which smoothTargets() approaches sample by sample.
 */
#include "HfSaturator.h"

#include "../SampleGuards.h"
#include "CpuFeatures.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double pi = 3.141592653589793;

// Per character: Warm Tape, Warm Tube, Clean Dense, Bulk.
constexpr double lowBias[HfSaturator::numCharacters] = { 0.09, 0.26, 0.12, 0.24 };
// Opposite in sign to the low half's bias for every character, so the two halves lean to different
// sides. The level tables are built from the magnitude.
constexpr double highBias[HfSaturator::numCharacters] = { -0.07, -0.22, -0.1, -0.2 };
// Scale and base of the drive curve: Warm Tape at 24 dB gives 4.1 * 1 + 0.65 = 4.75, and at 0 dB
// only the base of 0.65 remains.
constexpr double driveCurveScale[HfSaturator::numCharacters] = { 4.1, 3.8, 2.8, 6.8 };
constexpr double driveCurveBase[HfSaturator::numCharacters] = { 0.65, 0.6, 0.45, 0.95 };
// The high half is driven by this share of the low half's drive, and its curve output is divided
// by the same share again.
constexpr double highDriveRatio[HfSaturator::numCharacters] = { 0.72, 0.75, 0.65, 0.62 };
constexpr double lowPassHz[HfSaturator::numCharacters] = { 10500.0, 12500.0, 15500.0, 9500.0 };
// Despite the name, this also sets a one-pole low-pass: smoothingStep() turns it into the step
// that smooths the high half's difference signal.
constexpr double highPassHz[HfSaturator::numCharacters] = { 13000.0, 15000.0, 16500.0, 11500.0 };

constexpr double maxDriveDb = 36.0;
constexpr double analysisFlush = 1.0e-28;
constexpr double dcFlush = 1.0e-26;
// A one-pole approach closes in on its target only gradually. Snapping at this distance makes the
// exact comparisons in settled() and kernelCharacter() come true.
constexpr double snapDistance = 1.0e-9;
// Distance from rest at which ring-out counts a state as finished. It lies well above both flush
// thresholds.
constexpr double ringOutFloor = 1.0e-18;
constexpr double silentWeight = 1.0e-9;
// Floor for the drives, because the curve output is divided by the drive afterwards.
constexpr double minDrive = 1.0e-6;

constexpr double inputLimit = sampleguards::saturationInputMagnitude;
constexpr double outputLimit = sampleguards::saturationAddedMagnitude;

// Expects x in 0..1, which the callers ensure; outside that range the cubic turns back. It is flat
// at both ends: 0.25 gives 0.15625 and 0.5 gives 0.5.
double smoothstep (double x) noexcept
{
    return x * x * (3.0 - 2.0 * x);
}

// An infinity does not clamp to the nearer bound but takes the fallback like NaN, so an infinite
// drive counts as 0 dB.
double clampFinite (double x, double lo, double hi, double ifNotFinite) noexcept
{
    if (!std::isfinite (x))
        return ifNotFinite;
    return std::clamp (x, lo, hi);
}

// The coefficient is the share of the old value that is kept: 1 holds the value, 0 jumps to the
// target.
double towards (double value, double target, double coefficient) noexcept
{
    return coefficient * value + (1.0 - coefficient) * target;
}

double flush (double x, double threshold = analysisFlush) noexcept
{
    return sampleguards::flush (x, threshold);
}

// Moves a smoothed control towards its end value and snaps it there once it is close.
double settleTowards (double value, double end, double coefficient) noexcept
{
    const auto next = towards (value, end, coefficient);
    // Near 1.0 the spacing of doubles is coarser than ringOutFloor, so the ring-out test there
    // amounts to equality. The snap is what lets gains resting at 1 pass it.
    return std::abs (next - end) < snapDistance ? end : next;
}

double limitOutput (double y) noexcept
{
    // std::clamp hands NaN back unchanged because its comparisons are false, so non-finite sums
    // are caught first.
    if (!std::isfinite (y))
        return -outputLimit;
    return std::clamp (y, -outputLimit, outputLimit);
}

// Share kept per sample for a given time constant. 25 ms at 48 kHz is 1200 samples, giving
// exp(-1/1200), about 0.99917; after those 1200 samples some 37% of the distance is left.
double onePole (double timeSeconds, double rate) noexcept
{
    return std::exp (-1.0 / (timeSeconds * rate));
}

// Share of the remaining distance covered per sample, the complement of what onePole() returns.
// 10500 Hz at 48 kHz gives about 0.75. The cap matters at low rates: at 8 kHz every cutoff above
// 3600 Hz becomes 3600 Hz.
double smoothingStep (double frequencyHz, double rate) noexcept
{
    return 1.0 - std::exp (-twoPi * std::min (frequencyHz, 0.45 * rate) / rate);
}

// Gain of a trapezoidal one-pole filter, used as v = gain * (x - s), low = s + v, s = low + v. The
// cap keeps the tangent away from its pole at half the rate. 4200 Hz at 48 kHz gives about 0.22.
double trapezoidalGain (double frequencyHz, double rate) noexcept
{
    const auto t = std::tan (pi * std::min (frequencyHz, 0.45 * rate) / rate);
    return t / (1.0 + t);
}

// Drive amount: 0..1 up to 24 dB, then 1..1.35 up to 36 dB.
double driveAmount (double driveDb) noexcept
{
    if (driveDb <= 24.0)
        return driveDb / 24.0;
    // Above 24 dB the amount grows more slowly: 30 dB gives 1 + 0.35 * 0.5 = 1.175.
    return 1.0 + 0.35 * clampFinite ((driveDb - 24.0) / 12.0, 0.0, 1.0, 0.0);
}

// One row per curve, the low halves first and the high halves after them. Row numbers match the
// indices of curves, so character k uses rows k and numCharacters + k.
struct LevelTables
{
    double values[2 * HfSaturator::numCharacters * HfSaturator::levelTableSize];
};

// The factor that restores a sine's amplitude after a curve, by input amplitude. Entry j stands for
// the amplitude e = (j / 128) / (1 - j / 128), so the whole positive axis fits 129 entries.
LevelTables buildLevelTables() noexcept
{
    LevelTables tables {};
    constexpr int steps = HfSaturator::levelTableSize - 1;
    constexpr int sinePoints = 128;

    for (int row = 0; row < 2 * HfSaturator::numCharacters; ++row)
    {
        const auto bias =
            std::abs (row < HfSaturator::numCharacters ? lowBias[row] : highBias[row - HfSaturator::numCharacters]);
        const auto curve = makeBiasCurve (bias);
        auto* entries = tables.values + row * HfSaturator::levelTableSize;
        // The loop divides by the amplitude, so amplitude 0 gets its value by hand; the last
        // entry, where the amplitude would be infinite, is also left to a separate formula.
        entries[0] = 1.0;

        for (int j = 1; j < steps; ++j)
        {
            const auto position = (double) j / steps;
            const auto amplitude = position / (1.0 - position);
            double sum = 0.0, sumOfSquares = 0.0;

            for (int n = 0; n < sinePoints; ++n)
            {
                // The half-step offset places the 128 points symmetrically over one period, so
                // positive and negative excursions are sampled alike.
                const auto y = biasedSigmoid (curve, amplitude * std::sin (twoPi * (n + 0.5) / sinePoints));
                sum += y;
                sumOfSquares += y * y;
            }

            const auto mean = sum / sinePoints;
            // Removing the squared mean leaves out the constant offset that the bias produces, so
            // only the alternating part counts as level.
            const auto variance = sumOfSquares / sinePoints - mean * mean;
            // For a sine, the root of twice the variance is the amplitude, so this is the output
            // amplitude per input amplitude. The floor keeps a tiny or rounded-negative variance
            // from yielding NaN or a division by zero.
            const auto gain = std::sqrt (2.0 * std::max (variance, 1.0e-30)) / amplitude;
            // The needed factor 1 / gain grows with the amplitude once the curve saturates.
            // Dividing by sqrt(1 + amplitude²) keeps the entries bounded and easy to interpolate;
            // levelMakeup() multiplies that root back in.
            entries[j] = 1.0 / (std::sqrt (1.0 + amplitude * amplitude) * gain);
        }

        // The limit for infinite amplitude, where amplitude / sqrt(1 + amplitude²) tends to 1 and
        // the sine has turned into a square wave with an RMS of (bias² + 1)^1.5. Without bias the
        // entry is about 0.707.
        entries[steps] = 1.0 / (std::pow (bias * bias + 1.0, 1.5) * std::sqrt (2.0));
    }

    return tables;
}

// The curve's first-order antialiased output between the previous and the present argument.
double shaped (const BiasCurve& curve, double present, double previous) noexcept
{
    return biasedSigmoidAntialiased (curve, present, previous);
}

// Per-character mix of the filtered difference and its crest factor (the share of the transient
// reduction that reaches the drive).
double lowMixOf (int k, double amount, double over) noexcept
{
    // The result is the weight of the smoothed difference against the raw one: 0 would keep the
    // raw, 1 only the smoothed. With amount and over in 0..1 the values run from 0.25 to 0.8, so
    // more drive means a duller addition.
    switch (k)
    {
        case 0:
            return 0.25 * amount + 0.55;
        case 1:
            return 0.3 * amount + 0.35 + 0.1 * over;
        case 2:
            return 0.2 * amount + 0.25;
        default:
            return 0.25 * amount + 0.5;
    }
}

// The same weighting for the high half, running from 0.2 to 0.75. Only Warm Tube also reacts to
// the range above 24 dB.
double highMixOf (int k, double amount, double over) noexcept
{
    switch (k)
    {
        case 0:
            return 0.25 * amount + 0.45;
        case 1:
            return 0.25 * amount + 0.3 + 0.1 * over;
        case 2:
            return 0.2 * amount + 0.2;
        default:
            return 0.25 * amount + 0.5;
    }
}

double crestFactorOf (int k, double crestGain) noexcept
{
    switch (k)
    {
        case 2:
            return 0.5 * crestGain + 0.5;
        case 3:
            return 0.35 * crestGain + 0.65;
        default:
            return crestGain;
    }
}

// False for NaN, so a state holding one keeps ring-out from finishing.
bool near (double value, double rest) noexcept
{
    return std::abs (value - rest) < ringOutFloor;
}

template <size_t size>
bool allNear (const double (&values)[size], double rest) noexcept
{
    for (const auto v : values)
        if (!near (v, rest))
            return false;
    return true;
}
} // namespace

//==============================================================================
HfSaturator::HfSaturator()
{
    for (int k = 0; k < numCharacters; ++k)
    {
        // Low-half curves fill the first numCharacters places and high-half curves the rest, the
        // order the level table rows use too.
        curves[k] = makeBiasCurve (lowBias[k]);
        curves[numCharacters + k] = makeBiasCurve (highBias[k]);
    }
}

void HfSaturator::prepare (double rate, int oversamplingFactor)
{
    // The NaN test has to come first, since std::max (rate, 8000.0) would return the NaN.
    sampleRate = std::isnan (rate) ? 8000.0 : std::max (rate, 8000.0);
    // Number of samples between two updates of the level controls; anything below 2 means an
    // update on every sample.
    oversampling = oversamplingFactor >= 2 ? oversamplingFactor : 1;

    const auto fs = sampleRate;
    auto& c = coefficients;
    c.smoothing = onePole (0.025, fs);
    c.energy = onePole (0.040, fs);
    c.envelopeAttack = onePole (0.001, fs);
    c.envelopeRelease = onePole (0.050, fs);
    c.peakAttack = onePole (0.0004, fs);
    c.peakRelease = onePole (0.014, fs);
    c.peakMean = onePole (0.022, fs);
    c.airPeakAttack = onePole (0.0015, fs);
    c.airPeakRelease = onePole (0.012, fs);
    c.airMean = onePole (0.080, fs);
    c.crestFast = onePole (0.002, fs);
    c.crestSlow = onePole (0.018, fs);
    c.lift = onePole (0.025, fs);
    c.makeup = onePole (0.0015, fs);
    c.stereoEnergy = onePole (0.025, fs);
    c.stereoSmoothing = onePole (0.008, fs);
    c.tubeOutputEnergy = onePole (0.020, fs);
    c.dcPole = std::exp (-twoPi * 14.0 / fs);
    c.splitGain = trapezoidalGain (4200.0, fs);
    c.airSplitGain = trapezoidalGain (5500.0, fs);
    c.stereoHighPassGain = trapezoidalGain (220.0, fs);
    c.airSmoothing = smoothingStep (10500.0, fs);

    for (int k = 0; k < numCharacters; ++k)
    {
        c.lowPass[k] = smoothingStep (lowPassHz[k], fs);
        c.highPass[k] = smoothingStep (highPassHz[k], fs);
    }

    // Builds the shared table here, because its first use runs 128 curve evaluations for each of
    // 127 entries in every row, too much work for a processing call.
    levelTable();
    // Jumps the controls to the present targets, so targets set before prepare() apply from the
    // first sample without a glide.
    reset();
}

void HfSaturator::reset() noexcept
{
    // The controls take their targets at once. Without this a restarted stream would begin with a
    // fade from the old settings.
    hfWeight = targetHfWeight;
    body = targetBody;
    stereo = targetStereo;
    top = targetTop;
    for (int k = 0; k < numCharacters; ++k)
        character[k] = targetCharacter[k];

    resetState();
}

// Changes no running value: smoothTargets() glides there with a 25 ms time constant, which avoids
// clicks and lets two characters overlap during a change.
void HfSaturator::setTargets (double bandFrequencyHz, double bodyAmount, int channelMode, bool monoInput,
                              int characterType) noexcept
{
    targetHfWeight = hfWeightForFrequency (bandFrequencyHz);
    targetBody = clampFinite (bodyAmount, 0.0, 1.0, 0.0);
    // The side component is wanted only in channel mode 0 with input that is not mono; in other
    // cases its weight fades to 0.
    targetStereo = (channelMode == 0 && !monoInput) ? 1.0 : 0.0;
    targetTop = topWeightForFrequency (bandFrequencyHz);

    // A type out of range selects the last character, Bulk, as driveCurveGain() does too.
    const auto selected = (characterType >= 0 && characterType < numCharacters) ? characterType : 3;
    for (int k = 0; k < numCharacters; ++k)
        targetCharacter[k] = k == selected ? 1.0 : 0.0;
}

double HfSaturator::hfWeightForFrequency (double f) noexcept
{
    if (std::isnan (f) || f <= 1000.0)
        return 0.0;
    if (f >= 2400.0)
        return 1.0;
    // The divisor is the natural logarithm of 2.4, so 1000 to 2400 Hz maps to 0..1 on a
    // logarithmic scale. About 1549 Hz, the geometric middle, gives 0.5.
    return smoothstep (std::log (f / 1000.0) / 0.8754687373538999);
}

double HfSaturator::topWeightForFrequency (double f) noexcept
{
    if (f <= 8500.0)
        return 1.0;
    // Falls from 1 at 8500 Hz to 0.62 at 16000 Hz and above, with 0.81 at 12250 Hz. A NaN
    // frequency fails the test above and ends up at 1 through the fallback.
    return 1.0 - 0.38 * smoothstep (clampFinite ((f - 8500.0) / 7500.0, 0.0, 1.0, 0.0));
}

// The drive before transient gain, lift and top weight come in. processGeneral() spells out the
// same formula, so both have to change together. Warm Tape at 12 dB: w = 0.5, curve 0.3625, result
// 4.1 * 0.3625 + 0.65, about 2.14.
double HfSaturator::driveCurveGain (int characterType, double driveDb) noexcept
{
    const auto k = (characterType >= 0 && characterType < numCharacters) ? characterType : 3;
    const auto w = driveAmount (clampFinite (driveDb, 0.0, maxDriveDb, 0.0));
    return driveCurveScale[k] * ((0.55 * w + 0.45) * w) + driveCurveBase[k];
}

const double* HfSaturator::levelTable() noexcept
{
    // A function-local static is initialised once, with concurrent first callers waiting, and is
    // then shared read-only by all instances.
    static const LevelTables tables = buildLevelTables();
    return tables.values;
}

double HfSaturator::levelMakeup (int row, double q) noexcept
{
    // Written as a negated comparison so that NaN is caught along with zero and negative levels;
    // these get no makeup.
    if (!(q > 0.0) || !std::isfinite (q))
        return 1.0;

    const auto* entries = levelTable() + row * levelTableSize;
    // Inverse of the table's amplitude mapping: q = 1 lands on entry 64 and q = 3 on entry 96.
    const auto position = 128.0 * q / (q + 1.0);
    // For very large q the quotient rounds to 1 and the position to 128. Capping the index at 127
    // keeps i + 1 inside the row, and the interpolation then returns the last entry.
    const auto i = std::min ((int) position, 127);
    const auto value = std::sqrt (q * q + 1.0) * (entries[i] + (entries[i + 1] - entries[i]) * (position - i));
    // The makeup does not attenuate and does not exceed a factor of 6.
    return clampFinite (value, 1.0, 6.0, 1.0);
}

// Has to run once per sample, since the coefficient is derived for the sample rate. Values already
// at their target are skipped and stay bit-exact.
void HfSaturator::smoothTargets() noexcept
{
    const auto k = coefficients.smoothing;
    const auto step = [k] (double& value, double target)
    {
        if (value != target)
        {
            value = towards (value, target, k);
            if (std::abs (value - target) < snapDistance)
                value = target;
        }
    };

    step (hfWeight, targetHfWeight);
    for (int c = 0; c < numCharacters; ++c)
        step (character[c], targetCharacter[c]);
    step (body, targetBody);
    step (stereo, targetStereo);
    step (top, targetTop);
}

// Drops filter memory, envelopes and banks but leaves the smoothed controls where they are;
// reset() handles those.
void HfSaturator::resetState() noexcept
{
    state = State {};
}

// Exact comparison works because smoothTargets() snaps. The kernels depend on it: they get the
// control values once per block.
bool HfSaturator::settled() const noexcept
{
    for (int k = 0; k < numCharacters; ++k)
        if (character[k] != targetCharacter[k])
            return false;
    return hfWeight == targetHfWeight && body == targetBody && stereo == targetStereo && top == targetTop;
}

void HfSaturator::clearTubeStereo() noexcept
{
    state.tube = TubeStereo {};
    state.stereoActive = false;
}

void HfSaturator::clearBank (int k) noexcept
{
    state.banks[k] = Bank {};
    state.active[k] = false;

    // Character 1, Warm Tube, alone feeds the side component, so its output powers and stereo
    // state go with the bank. Otherwise a later start would continue from old levels.
    if (k == 1)
    {
        state.tubeOutputPower[0] = state.tubeOutputPower[1] = 0.0;
        clearTubeStereo();
    }
}

// Hands a kernel pointers into this object and into the shared table, plus copies of the controls.
// The copies are good for a whole block only while settled() holds, which kernelCharacter()
// checks.
HfSaturator::KernelContext HfSaturator::makeKernelContext (int k) const noexcept
{
    KernelContext context;
    context.coefficients = &coefficients;
    context.lowCurve = &curves[k];
    context.highCurve = &curves[numCharacters + k];
    context.lowTable = levelTable() + k * levelTableSize;
    context.highTable = levelTable() + (numCharacters + k) * levelTableSize;
    context.sampleRate = sampleRate;
    context.oversampling = oversampling;
    context.hfWeight = hfWeight;
    context.top = top;
    context.stereo = stereo;
    return context;
}

//==============================================================================
void HfSaturator::process (const double* inLeft, const double* inRight, double* outLeft, double* outRight, int n,
                           double driveStartDb, double driveEndDb, bool blend, double* side) noexcept
{
    if (n <= 0)
        return;
    // Cleared ahead of the early returns, so the flags describe this call; the pair and group
    // routes set them afterwards.
    lastCallPaired = lastCallInFour = false;

    // Both the present and the target weight must be negligible, because a weight that is still
    // fading in or out has audible output.
    if (hfWeight <= silentWeight && targetHfWeight <= silentWeight)
    {
        if (!state.clean)
            resetState();
        if (side != nullptr)
            std::fill (side, side + n, 0.0);
        return;
    }

    if (driveStartDb <= 0.0 && driveEndDb <= 0.0)
    {
        if (!state.clean)
        {
            // The filters still hold signal, so they decay to rest instead of being cut off with a
            // click.
            ringOut (outLeft, outRight, n, blend, side);
            return;
        }

        // At rest only the controls have to move, and the loop ends as soon as they have arrived.
        for (int i = 0; i < n && !settled(); ++i)
            smoothTargets();
        if (!blend)
        {
            std::fill (outLeft, outLeft + n, 0.0);
            std::fill (outRight, outRight + n, 0.0);
        }
        if (side != nullptr)
            std::fill (side, side + n, 0.0);
        return;
    }

    if (const auto selected = kernelCharacter (n, driveStartDb, driveEndDb, side); selected >= 0)
    {
        // Clears the other characters' banks, so it is called only once the kernel route is
        // certain.
        const auto drive = prepareKernel (selected, driveStartDb);
        if (hasAvx2Fma())
            saturationKernelAvx2 (*this, selected, inLeft, inRight, outLeft, outRight, n, drive, blend, side);
        else
            saturationKernel (*this, selected, inLeft, inRight, outLeft, outRight, n, drive, blend, side);
        return;
    }

    processGeneral (inLeft, inRight, outLeft, outRight, n, driveStartDb, driveEndDb, blend, side);
}

// Returns the one character a kernel can run for the whole block, or -1 when process() must take
// another route. Changes nothing, so groups can ask every stage before committing.
int HfSaturator::kernelCharacter (int n, double driveStartDb, double driveEndDb, const double* side) const noexcept
{
    if (n <= 0 || (hfWeight <= silentWeight && targetHfWeight <= silentWeight) ||
        (driveStartDb <= 0.0 && driveEndDb <= 0.0))
        return -1;
    // Kernels take a single drive value and fixed controls, so a ramp, a non-finite drive or a
    // control still gliding rules them out.
    if (!(std::isfinite (driveStartDb) && driveStartDb == driveEndDb && settled()))
        return -1;

    int selected = -1;
    // While characters crossfade none has a weight of exactly 1, so the search finds nothing and
    // the general path mixes them.
    for (int k = 0; k < numCharacters && selected < 0; ++k)
        if (character[k] == 1.0)
            selected = k;

    // A stereo Warm Tube band without a side array folds the side signal into the channels,
    // which only the general path does.
    const bool tubeNeedsGeneral = selected == 1 && side == nullptr && stereo != 0.0;
    return std::min (driveStartDb, maxDriveDb) > 0.0 && selected >= 0 && !tubeNeedsGeneral ? selected : -1;
}

// The kernel is given only the selected character. A bank left over from a crossfade would keep
// old filter memory and release it when its character returns, so it is cleared here.
double HfSaturator::prepareKernel (int selected, double driveDb) noexcept
{
    for (int k = 0; k < numCharacters; ++k)
        if (k != selected && state.active[k])
            clearBank (k);
    return std::min (driveDb, maxDriveDb);
}

void HfSaturator::processPair (HfSaturator& a, const KernelCall& ca, HfSaturator& b, const KernelCall& cb,
                               int n) noexcept
{
    const auto selected = a.kernelCharacter (n, ca.driveStartDb, ca.driveEndDb, ca.side);
    // Both stages must want the same character because the paired kernel takes just one. If they
    // differ, or AVX2 is absent, each goes through process(), which finds its own route.
    if (selected < 0 || !hasAvx2Fma() || b.kernelCharacter (n, cb.driveStartDb, cb.driveEndDb, cb.side) != selected)
    {
        a.process (ca.inLeft, ca.inRight, ca.outLeft, ca.outRight, n, ca.driveStartDb, ca.driveEndDb, ca.blend,
                   ca.side);
        b.process (cb.inLeft, cb.inRight, cb.outLeft, cb.outRight, n, cb.driveStartDb, cb.driveEndDb, cb.blend,
                   cb.side);
        return;
    }

    const auto driveA = a.prepareKernel (selected, ca.driveStartDb);
    const auto driveB = b.prepareKernel (selected, cb.driveStartDb);
    saturationKernelPairAvx2 (selected, a, ca, driveA, b, cb, driveB, n);
    a.lastCallPaired = b.lastCallPaired = true;
    a.lastCallInFour = b.lastCallInFour = false;
}

int HfSaturator::widestGroup() noexcept
{
    // Preferred group size for callers; processGroup() also accepts other counts and splits them
    // itself.
    return hasAvx512() ? 4 : hasAvx2Fma() ? 2 : 1;
}

void HfSaturator::processGroup (HfSaturator* const* stages, const KernelCall* calls, int count, int n) noexcept
{
    // Counts outside this range, and machines without AVX-512, go to the pair loop below.
    if (count >= smallestFourLaneGroup && count <= maxGroupSize && n > 0 && hasAvx512())
    {
        const auto selected = stages[0]->kernelCharacter (n, calls[0].driveStartDb, calls[0].driveEndDb, calls[0].side);
        auto same = selected >= 0;
        // Every stage is asked before any is prepared, since preparing clears banks that the
        // fallback might still need.
        for (int k = 1; k < count && same; ++k)
            same = stages[k]->kernelCharacter (n, calls[k].driveStartDb, calls[k].driveEndDb, calls[k].side) == selected;
        if (same)
        {
            double drives[maxGroupSize];
            for (int k = 0; k < count; ++k)
                drives[k] = stages[k]->prepareKernel (selected, calls[k].driveStartDb);
            saturationKernelQuadAvx512 (selected, stages, calls, drives, count, n);
            for (int k = 0; k < count; ++k)
            {
                stages[k]->lastCallPaired = count > 1;
                stages[k]->lastCallInFour = true;
            }
            return;
        }
    }

    // Pairs neighbours and leaves an odd last stage to run alone: with five stages, 0 and 1, 2 and
    // 3, then 4.
    for (int k = 0; k + 1 < count; k += 2)
        processPair (*stages[k], calls[k], *stages[k + 1], calls[k + 1], n);
    if (count % 2 != 0)
    {
        const auto& c = calls[count - 1];
        stages[count - 1]->process (c.inLeft, c.inRight, c.outLeft, c.outRight, n, c.driveStartDb, c.driveEndDb,
                                    c.blend, c.side);
    }
}

//==============================================================================
void HfSaturator::processGeneral (const double* inLeft, const double* inRight, double* outLeft, double* outRight, int n,
                                  double driveStartDb, double driveEndDb, bool blend, double* side) noexcept
{
    // The reference path: each sample runs analysis, controls, characters and output in that
    // order, because each step reads values the one before has just written. It handles drive
    // ramps, gliding controls and several characters at once.
    const auto& co = coefficients;
    auto& s = state;
    const bool ramp = driveStartDb != driveEndDb;

    for (int i = 0; i < n; ++i)
    {
        // Step 0: targets, drive of this sample, clean inputs.
        smoothTargets();
        s.clean = false;

        // Counting from i + 1 makes the last sample land on the end value: 0 to 12 dB over 4
        // samples gives 3, 6, 9, 12. The next block can then start from 12 without a repeated
        // step.
        const auto rawDrive = ramp ? driveStartDb + (i + 1) * (driveEndDb - driveStartDb) / n : driveStartDb;
        const auto d = clampFinite (rawDrive, 0.0, maxDriveDb, 0.0);
        const double x[2] = { sampleguards::clean (inLeft[i], inputLimit),
                              sampleguards::clean (inRight[i], inputLimit) };

        // Step 1: analysis.
        double lo[2], hi[2], air[2];
        for (int c = 0; c < 2; ++c)
        {
            // Trapezoidal one-pole split at 4200 Hz. The high half is the input minus the low
            // half, so the two add up to the input again.
            const auto v = co.splitGain * (x[c] - s.lowSplit[c]);
            lo[c] = s.lowSplit[c] + v;
            s.lowSplit[c] = flush (lo[c] + v);
            hi[c] = x[c] - lo[c];

            s.lowMeanSquare[c] = flush (towards (s.lowMeanSquare[c], lo[c] * lo[c], co.energy));
            s.highMeanSquare[c] = flush (towards (s.highMeanSquare[c], hi[c] * hi[c], co.energy));
            s.inputMeanSquare[c] = flush (towards (s.inputMeanSquare[c], x[c] * x[c], co.energy));

            const auto absLo = std::abs (lo[c]), absHi = std::abs (hi[c]);
            // Peak followers with 1 ms attack and 50 ms release; together with the 40 ms mean
            // squares they estimate the level for the makeup.
            s.lowPeak[c] =
                flush (towards (s.lowPeak[c], absLo, s.lowPeak[c] < absLo ? co.envelopeAttack : co.envelopeRelease));
            s.highPeak[c] =
                flush (towards (s.highPeak[c], absHi, s.highPeak[c] < absHi ? co.envelopeAttack : co.envelopeRelease));

            // A second split at 5500 Hz, only for detection: what lies above it is smoothed at
            // 10500 Hz and drives the high-frequency transient measure.
            const auto va = co.airSplitGain * (x[c] - s.detectorSplit[c]);
            const auto lp = s.detectorSplit[c] + va;
            s.detectorSplit[c] = flush (lp + va);
            s.detectorBand[c] = flush (s.detectorBand[c] + (x[c] - lp - s.detectorBand[c]) * co.airSmoothing);
            air[c] = s.detectorBand[c];
        }

        // The louder channel sets one envelope for both, so a transient on one side reduces the
        // drive equally on both and the stereo image stays put.
        const auto peakPower = std::max (x[0] * x[0], x[1] * x[1]);
        s.envelopeFast[0] = flush (
            towards (s.envelopeFast[0], peakPower, peakPower > s.envelopeFast[0] ? co.peakAttack : co.peakRelease));
        s.envelopeSlow[0] = flush (towards (s.envelopeSlow[0], peakPower, co.peakMean));

        const auto airPower = std::max ({ air[0] * air[0], air[1] * air[1], 0.0 });
        s.envelopeFast[1] = flush (
            towards (s.envelopeFast[1], airPower, airPower > s.envelopeFast[1] ? co.airPeakAttack : co.airPeakRelease));
        s.envelopeSlow[1] = flush (towards (s.envelopeSlow[1], airPower, co.airMean));

        // Step 2: level controls, once per input sample.
        if (s.controlCount == 0)
        {
            // The root of fast over slow power is a crest measure: 1.35 maps to 0 and 3.55 to 1.
            // The small constant prevents a division by zero in silence.
            auto u = (std::sqrt (s.envelopeFast[0] / (s.envelopeSlow[0] + 1.0e-12)) - 1.35) / 2.2;
            if (!std::isfinite (u))
                u = 0.0;
            auto e = (std::sqrt (s.envelopeFast[1] / (s.envelopeSlow[1] + 1.0e-12)) - 1.3) / 1.8;
            if (!std::isfinite (e))
                e = 0.0;
            s.hfTransientTarget = std::clamp (e, 0.0, 1.0);
            // Transients lower the drive. With u = 0.5 and no high-frequency transient the gain is
            // 0.79; with both at 1 the sum would be 0.23 and the floor of 0.35 holds.
            s.transientGainTarget =
                clampFinite (1.0 - 0.42 * std::clamp (u, 0.0, 1.0) - 0.35 * s.hfTransientTarget, 0.35, 1.0, 0.35);

            for (int c = 0; c < 2; ++c)
            {
                // Amplitude of a sine with this mean square.
                const auto a = std::sqrt (2.0 * s.inputMeanSquare[c]);
                auto t = (a - 0.004) / 0.016;
                if (!std::isfinite (t))
                    t = 0.0;
                auto boost = 1.0;
                if (a < 0.2)
                {
                    // Quiet input gets more drive: an amplitude of 0.05 gives 4^0.45, about 1.87.
                    // At 0.02 it would be about 2.8, so the cap of 2.2 applies.
                    const auto p = std::pow (0.2 / std::max (0.02, a), 0.45);
                    boost = std::isfinite (p) ? std::clamp (p, 1.0, 2.2) : 1.0;
                }
                // The lift fades in between amplitudes 0.004 and 0.02, which keeps the noise floor
                // from being driven harder. At 0.012 the full boost of 2.2 is halved to a lift of
                // 1.6.
                s.liftTarget[c] = 1.0 + (boost - 1.0) * smoothstep (std::clamp (t, 0.0, 1.0));
            }
        }

        // Step 3: control smoothing.
        s.transientGain = towards (s.transientGain, s.transientGainTarget,
                                   s.transientGainTarget < s.transientGain ? co.crestFast : co.crestSlow);
        // Both transient controls react with 2 ms when a transient arrives and recover with 18 ms;
        // the gain falls on a transient while this value rises, hence the mirrored comparisons.
        s.hfTransient = towards (s.hfTransient, s.hfTransientTarget,
                                 s.hfTransient < s.hfTransientTarget ? co.crestFast : co.crestSlow);
        for (int c = 0; c < 2; ++c)
            s.lift[c] = towards (s.lift[c], s.liftTarget[c], co.lift);

        // Step 4: drive-derived values.
        const auto presence = d > 0.0 ? smoothstep (std::min (1.0, d / 2.0)) : 0.0;
        const auto w = driveAmount (d);
        const auto amount = std::min (w, 1.0);
        const auto over = clampFinite ((d - 24.0) / 12.0, 0.0, 1.0, 0.0);
        const auto curveOfDrive = (0.55 * w + 0.45) * w;
        // Minus the mean of the previous and present sample: the antialiased curve works between
        // these two, so its output is compared with the input at the midpoint. For 0.2 and then
        // 0.4 the reference is -0.3.
        const double refLo[2] = { -(s.lowPrev[0] + lo[0]) / 2.0, -(s.lowPrev[1] + lo[1]) / 2.0 };
        const double refHi[2] = { -(s.highPrev[0] + hi[0]) / 2.0, -(s.highPrev[1] + hi[1]) / 2.0 };
        // Targets for makeup and stereo follow the level controls, but a drive ramp changes them
        // on every sample.
        const bool recompute = s.controlCount == 0 || ramp;

        // Step 5: the characters.
        double outputs[numCharacters][2] {};
        double sideSignal = 0.0;

        for (int k = 0; k < numCharacters; ++k)
        {
            auto& bank = s.banks[k];

            if (character[k] > 0.0)
            {
                // Remembered before the flag is set, so that a bank starting on this sample can
                // take its makeup directly from the targets.
                const bool wasActive = s.active[k];
                s.active[k] = true;

                const auto lowMix = lowMixOf (k, amount, over);
                const auto highMix = highMixOf (k, amount, over);

                for (int c = 0; c < 2; ++c)
                {
                    double m;
                    if (presence > 0.0)
                    {
                        const auto drive = (driveCurveScale[k] * curveOfDrive + driveCurveBase[k]) *
                                           crestFactorOf (k, s.transientGain) * top;
                        // Both channels share the drive but each has its own lift.
                        const auto lowDrive = std::max (drive * s.lift[c], minDrive);
                        const auto highDrive = std::max (highDriveRatio[k] * lowDrive, minDrive);

                        if (recompute || !wasActive)
                        {
                            // The level estimate, three quarters from the RMS and one quarter from
                            // the peak, times the drive is the amplitude reaching the curve, which
                            // is what the table is indexed by.
                            bank.lowMakeupTarget[c] = levelMakeup (
                                k, (0.75 * std::sqrt (2.0 * s.lowMeanSquare[c]) + 0.25 * s.lowPeak[c]) * lowDrive);
                            bank.highMakeupTarget[c] = levelMakeup (
                                numCharacters + k,
                                (0.75 * std::sqrt (2.0 * s.highMeanSquare[c]) + 0.25 * s.highPeak[c]) * highDrive);
                            if (!wasActive)
                            {
                                // A new bank would otherwise glide from its initial makeup and
                                // start at the wrong level.
                                bank.lowMakeup[c] = bank.lowMakeupTarget[c];
                                bank.highMakeup[c] = bank.highMakeupTarget[c];
                            }
                        }

                        bank.lowMakeup[c] = towards (bank.lowMakeup[c], bank.lowMakeupTarget[c], co.makeup);
                        bank.highMakeup[c] = towards (bank.highMakeup[c], bank.highMakeupTarget[c], co.makeup);

                        // The previous sample is scaled with the present drive, so a moving drive
                        // does not look like signal movement to the antialiasing. Dividing by the
                        // drive afterwards brings the output back to input scale.
                        const auto sLo = shaped (curves[k], lowDrive * lo[c], lowDrive * s.lowPrev[c]) / lowDrive;
                        const auto sHi =
                            shaped (curves[numCharacters + k], highDrive * hi[c], highDrive * s.highPrev[c]) /
                            (highDriveRatio[k] * lowDrive);
                        // What the curve adds: a curve output of 0.25 with makeup 1.1 against a
                        // midpoint input of 0.3 leaves -0.025, then scaled by presence.
                        const auto dLo = (bank.lowMakeup[c] * sLo + refLo[c]) * presence;
                        const auto dHi = (bank.highMakeup[c] * sHi + refHi[c]) * presence;

                        bank.lowDiff[c] = flush (bank.lowDiff[c] + (dLo - bank.lowDiff[c]) * co.lowPass[k]);
                        bank.highDiff[c] = flush (bank.highDiff[c] + (dHi - bank.highDiff[c]) * co.highPass[k]);
                        // Each half crossfades between its raw and smoothed difference; a mix of
                        // 0.6 takes 40% raw and 60% smoothed.
                        m = dLo + (bank.lowDiff[c] - dLo) * lowMix + dHi + (bank.highDiff[c] - dHi) * highMix;
                    }
                    else
                    {
                        bank.lowMakeupTarget[c] = bank.highMakeupTarget[c] = 1.0;
                        // Without presence the bank idles towards its resting values while staying
                        // active, so drive can return without a jump.
                        bank.lowMakeup[c] = settleTowards (bank.lowMakeup[c], 1.0, co.makeup);
                        bank.highMakeup[c] = settleTowards (bank.highMakeup[c], 1.0, co.makeup);
                        bank.lowDiff[c] = flush (bank.lowDiff[c] * (1.0 - co.lowPass[k]));
                        bank.highDiff[c] = flush (bank.highDiff[c] * (1.0 - co.highPass[k]));
                        m = 0.0;
                    }

                    // DC blocker at 14 Hz. The biased curves produce an offset, and a constant m
                    // decays to zero here because only its change enters.
                    bank.dcOut[c] = flush (co.dcPole * bank.dcOut[c] + (m - bank.sumPrev[c]), dcFlush);
                    bank.sumPrev[c] = m;
                    outputs[k][c] = bank.dcOut[c];
                }

                if (k == 1)
                {
                    // Step 6: Warm Tube's stereo component.
                    for (int c = 0; c < 2; ++c)
                        s.tubeOutputPower[c] =
                            flush (towards (s.tubeOutputPower[c], outputs[1][c] * outputs[1][c], co.tubeOutputEnergy));

                    if (stereo > 0.0)
                    {
                        auto& t = s.tube;
                        const bool wasStereo = s.stereoActive;
                        s.stereoActive = true;

                        // Index 0 is the low half and index 1 the high half throughout the stereo
                        // component, not left and right.
                        const double midNow[2] = { (lo[0] + lo[1]) / 2.0, (hi[0] + hi[1]) / 2.0 };
                        const double midBefore[2] = { (s.lowPrev[0] + s.lowPrev[1]) / 2.0,
                                                      (s.highPrev[0] + s.highPrev[1]) / 2.0 };
                        double average[2], slope[2];
                        for (int b = 0; b < 2; ++b)
                        {
                            // For a steady sine, the midpoint mean and the sample difference are a
                            // quarter period apart, and their amplitude ratio is close to the
                            // angular frequency per sample.
                            average[b] = (midNow[b] + midBefore[b]) / 2.0;
                            slope[b] = midNow[b] - midBefore[b];
                            t.midPower[b] = flush (towards (t.midPower[b], average[b] * average[b], co.stereoEnergy));
                            t.slopePower[b] = flush (towards (t.slopePower[b], slope[b] * slope[b], co.stereoEnergy));
                        }

                        if (recompute || !wasStereo || !wasActive)
                        {
                            for (int b = 0; b < 2; ++b)
                            {
                                // Estimated angular frequency in radians per sample, from the two
                                // powers: 1000 Hz at 48 kHz gives about 0.131.
                                const auto omega = std::sqrt (t.slopePower[b] / (t.midPower[b] + 1.0e-24));
                                // No contribution below 550 Hz and full weight from 1100 Hz, with
                                // 0.5 at 825 Hz.
                                t.pitchWeightTarget[b] = smoothstep (
                                    clampFinite ((sampleRate * omega / twoPi - 550.0) / 550.0, 0.0, 1.0, 0.0));
                                // Multiplying the slope by this brings it to the amplitude of the
                                // mean. The cap, about 9.5 at 48 kHz, corresponds to 800 Hz and
                                // stops the factor from growing for very low or absent pitch.
                                t.periodTarget[b] =
                                    std::min (1.0 / std::max (1.0e-6, omega), sampleRate / (twoPi * 800.0));
                            }

                            t.harmonicDriveTarget =
                                s.transientGain * (2.8 * w + 0.45) * top * (s.lift[0] + s.lift[1]) / 2.0;
                            t.harmonicScaleTarget = presence / std::max (0.7 * t.harmonicDriveTarget, 1.0);

                            const auto louder = std::max (s.tubeOutputPower[0], s.tubeOutputPower[1]);
                            // The quieter channel's power over the louder one's: 1 for equal
                            // channels, 0 when one is silent, so a signal on one side gets no
                            // added width.
                            const auto balance =
                                louder > 1.0e-24 ? std::min (s.tubeOutputPower[0], s.tubeOutputPower[1]) / louder : 0.0;
                            t.sideAmountTarget = balance * stereo * presence * amount * hfWeight * hfWeight * 0.28 *
                                                 (1.0 - 0.55 * s.hfTransient) * top;

                            if (!wasStereo || !wasActive)
                            {
                                for (int b = 0; b < 2; ++b)
                                {
                                    t.period[b] = t.periodTarget[b];
                                    t.pitchWeight[b] = t.pitchWeightTarget[b];
                                }
                                t.harmonicDrive = t.harmonicDriveTarget;
                                t.harmonicScale = t.harmonicScaleTarget;
                                t.sideAmount = t.sideAmountTarget;
                            }
                        }

                        const auto ks = co.stereoSmoothing;
                        for (int b = 0; b < 2; ++b)
                        {
                            t.period[b] = towards (t.period[b], t.periodTarget[b], ks);
                            t.pitchWeight[b] = towards (t.pitchWeight[b], t.pitchWeightTarget[b], ks);
                        }
                        t.harmonicDrive = towards (t.harmonicDrive, t.harmonicDriveTarget, ks);
                        t.harmonicScale = towards (t.harmonicScale, t.harmonicScaleTarget, ks);
                        t.sideAmount = towards (t.sideAmount, t.sideAmountTarget, ks);

                        // When the amount is zero and staying there, z is left at 0, but the
                        // filters below still run so their memory decays.
                        const bool product = presence > 0.0 && (t.sideAmount > 0.0 || t.sideAmountTarget > 0.0);
                        double mix[2];
                        for (int b = 0; b < 2; ++b)
                        {
                            double z = 0.0;
                            if (product)
                            {
                                const auto width = b == 0 ? t.harmonicDrive : 0.75 * t.harmonicDrive;
                                const auto inPhase = average[b] * width;
                                const auto quadrature = t.period[b] * slope[b] * width;
                                // In-phase times quadrature gives a sine at twice the frequency.
                                // Since 2ab cannot exceed a² + b², the fraction stays below 2/3
                                // however high the level.
                                z = 2.0 * inPhase * quadrature * t.pitchWeight[b] * t.harmonicScale /
                                    (1.5 * (inPhase * inPhase + quadrature * quadrature) + 1.0);
                            }

                            // High-pass at 220 Hz: the low-passed part is subtracted, which
                            // removes the slow components the product leaves behind.
                            const auto v = co.stereoHighPassGain * (z - t.sideSplit[b]);
                            const auto lp = t.sideSplit[b] + v;
                            t.sideSplit[b] = flush (lp + v);
                            const auto h = z - lp;
                            const auto coefficient = b == 0 ? co.lowPass[1] : co.highPass[1];
                            t.sideSmooth[b] = flush (t.sideSmooth[b] + (h - t.sideSmooth[b]) * coefficient);
                            mix[b] = h + (t.sideSmooth[b] - h) * (b == 0 ? lowMix : highMix);
                        }

                        sideSignal = t.sideAmount * (mix[0] - mix[1]);
                    }
                    else if (s.stereoActive)
                    {
                        clearTubeStereo();
                    }
                }
            }
            else if (s.active[k] && targetCharacter[k] == 0.0)
            {
                clearBank (k);
            }
        }

        // Step 7: sum and output.
        if (side == nullptr && sideSignal != 0.0)
        {
            // Added to the left and subtracted from the right, so the component cancels in a mono
            // sum.
            outputs[1][0] += sideSignal;
            outputs[1][1] -= sideSignal;
        }

        double y[2];
        for (int c = 0; c < 2; ++c)
        {
            auto sum = 0.0;
            // During a character change the weights crossfade the banks' outputs.
            for (int k = 0; k < numCharacters; ++k)
                sum += character[k] * outputs[k][c];
            y[c] = limitOutput (sum);
        }

        // With a side array the component bypasses the weighted sum and the blend, so the
        // character and band weights are applied here.
        if (side != nullptr)
            side[i] = limitOutput (sideSignal * character[1] * hfWeight);

        // When blending, the output arrays already hold a signal, and the band weight crossfades
        // between it and this result.
        if (blend && hfWeight != 1.0)
        {
            outLeft[i] = (1.0 - hfWeight) * outLeft[i] + hfWeight * y[0];
            outRight[i] = (1.0 - hfWeight) * outRight[i] + hfWeight * y[1];
        }
        else
        {
            outLeft[i] = y[0];
            outRight[i] = y[1];
        }

        for (int c = 0; c < 2; ++c)
        {
            // Stored only now, because the characters and the stereo component above still read
            // the values of the sample before.
            s.lowPrev[c] = lo[c];
            s.highPrev[c] = hi[c];
        }
        // The counter survives between blocks, so with a factor of 4 the controls update every
        // fourth sample whatever the block length.
        if (++s.controlCount >= oversampling)
            s.controlCount = 0;
    }
}

//==============================================================================
// Zero drive after the stage was running: every filter decays on zero input until the state is
// negligible, then the stage is reset and from there on costs only the target smoothing.
void HfSaturator::ringOut (double* outLeft, double* outRight, int n, bool blend, double* side) noexcept
{
    // Mirrors processGeneral() with an input of zero, so a filter added to one needs its decay
    // here and its rest test in ringOutFinished().
    const auto& co = coefficients;
    auto& s = state;

    const auto writeOutputs = [&] (int i, double yLeft, double yRight)
    {
        if (blend && hfWeight != 1.0)
        {
            outLeft[i] = (1.0 - hfWeight) * outLeft[i] + hfWeight * yLeft;
            outRight[i] = (1.0 - hfWeight) * outRight[i] + hfWeight * yRight;
        }
        else
        {
            outLeft[i] = yLeft;
            outRight[i] = yRight;
        }
        if (side != nullptr)
            side[i] = 0.0;
    };

    for (int i = 0; i < n; ++i)
    {
        smoothTargets();

        // Once the band weight has reached 0 the remaining tail is inaudible, so it is dropped and
        // the rest of the block filled.
        if (hfWeight == 0.0 && targetHfWeight == 0.0)
        {
            resetState();
            for (int j = i; j < n; ++j)
            {
                if (!blend)
                    outLeft[j] = outRight[j] = 0.0;
                if (side != nullptr)
                    side[j] = 0.0;
            }
            return;
        }

        double lo[2], hi[2];
        for (int c = 0; c < 2; ++c)
        {
            const auto v = -co.splitGain * s.lowSplit[c];
            lo[c] = s.lowSplit[c] + v;
            s.lowSplit[c] = flush (lo[c] + v);
            // Zero input minus the low half.
            hi[c] = -lo[c];

            s.lowMeanSquare[c] = flush (s.lowMeanSquare[c] * co.energy);
            s.highMeanSquare[c] = flush (s.highMeanSquare[c] * co.energy);
            s.inputMeanSquare[c] = flush (s.inputMeanSquare[c] * co.energy);
            // With a target of zero, towards() reduces to a multiplication by the release
            // coefficient.
            s.lowPeak[c] = flush (s.lowPeak[c] * co.envelopeRelease);
            s.highPeak[c] = flush (s.highPeak[c] * co.envelopeRelease);

            const auto va = -co.airSplitGain * s.detectorSplit[c];
            const auto lp = s.detectorSplit[c] + va;
            s.detectorSplit[c] = flush (lp + va);
            s.detectorBand[c] = flush (s.detectorBand[c] + (-lp - s.detectorBand[c]) * co.airSmoothing);

            s.liftTarget[c] = 1.0;
            // Has to arrive at exactly 1, since the rest test cannot resolve anything closer.
            s.lift[c] = settleTowards (s.lift[c], 1.0, co.lift);
        }

        s.envelopeFast[0] = flush (s.envelopeFast[0] * co.peakRelease);
        s.envelopeSlow[0] = flush (s.envelopeSlow[0] * co.peakMean);
        s.envelopeFast[1] = flush (s.envelopeFast[1] * co.airPeakRelease);
        s.envelopeSlow[1] = flush (s.envelopeSlow[1] * co.airMean);
        s.transientGainTarget = 1.0;
        s.transientGain = settleTowards (s.transientGain, 1.0, co.crestSlow);
        s.hfTransientTarget = 0.0;
        s.hfTransient = settleTowards (s.hfTransient, 0.0, co.crestSlow);

        double y[2] {};
        for (int k = 0; k < numCharacters; ++k)
        {
            auto& bank = s.banks[k];

            // Only banks that were running decay; a character fading in during ring-out has
            // nothing to release.
            if (character[k] > 0.0 && s.active[k])
            {
                for (int c = 0; c < 2; ++c)
                {
                    bank.lowMakeupTarget[c] = bank.highMakeupTarget[c] = 1.0;
                    bank.lowMakeup[c] = settleTowards (bank.lowMakeup[c], 1.0, co.makeup);
                    bank.highMakeup[c] = settleTowards (bank.highMakeup[c], 1.0, co.makeup);
                    bank.lowDiff[c] = flush (bank.lowDiff[c] * (1.0 - co.lowPass[k]));
                    bank.highDiff[c] = flush (bank.highDiff[c] * (1.0 - co.highPass[k]));
                    // The previous sum enters once as the step down to zero; from the next sample
                    // on the output is a plain decay.
                    bank.dcOut[c] = flush (co.dcPole * bank.dcOut[c] - bank.sumPrev[c], dcFlush);
                    bank.sumPrev[c] = 0.0;
                    y[c] += character[k] * bank.dcOut[c];
                }

                if (k == 1)
                {
                    for (int c = 0; c < 2; ++c)
                        s.tubeOutputPower[c] =
                            flush (towards (s.tubeOutputPower[c], bank.dcOut[c] * bank.dcOut[c], co.tubeOutputEnergy));

                    if (stereo > 0.0 && s.stereoActive)
                    {
                        auto& t = s.tube;
                        const auto ks = co.stereoSmoothing;
                        t.harmonicDriveTarget = t.harmonicScaleTarget = t.sideAmountTarget = 0.0;
                        t.harmonicDrive = settleTowards (t.harmonicDrive, 0.0, ks);
                        t.harmonicScale = settleTowards (t.harmonicScale, 0.0, ks);
                        t.sideAmount = settleTowards (t.sideAmount, 0.0, ks);

                        for (int b = 0; b < 2; ++b)
                        {
                            t.midPower[b] = flush (t.midPower[b] * co.stereoEnergy);
                            t.slopePower[b] = flush (t.slopePower[b] * co.stereoEnergy);
                            // An arbitrary-looking but agreed resting value: ringOutFinished()
                            // tests the period against 1.
                            t.periodTarget[b] = 1.0;
                            t.pitchWeightTarget[b] = 0.0;
                            t.period[b] = settleTowards (t.period[b], 1.0, ks);
                            t.pitchWeight[b] = settleTowards (t.pitchWeight[b], 0.0, ks);

                            const auto v = -co.stereoHighPassGain * t.sideSplit[b];
                            // The same update as in processGeneral(), since low + v equals the
                            // state plus 2v.
                            t.sideSplit[b] = flush (t.sideSplit[b] + 2.0 * v);
                            t.sideSmooth[b] =
                                flush (t.sideSmooth[b] * (1.0 - (b == 0 ? co.lowPass[1] : co.highPass[1])));
                        }
                    }
                    else if (stereo == 0.0 && s.stereoActive)
                    {
                        clearTubeStereo();
                    }
                }
            }
            else if (character[k] == 0.0 && targetCharacter[k] == 0.0 && s.active[k])
            {
                clearBank (k);
            }
        }

        writeOutputs (i, limitOutput (y[0]), limitOutput (y[1]));

        for (int c = 0; c < 2; ++c)
        {
            s.lowPrev[c] = lo[c];
            s.highPrev[c] = hi[c];
        }
        if (++s.controlCount >= oversampling)
            s.controlCount = 0;

        if (ringOutFinished())
        {
            // What is left lies below the floor, so discarding it makes no audible step, and later
            // zero-drive calls take the short route.
            resetState();
            for (int j = i + 1; j < n; ++j)
            {
                smoothTargets();
                writeOutputs (j, 0.0, 0.0);
            }
            return;
        }
    }
}

// The slowest state sets the duration: a value of 1 needs about 41 time constants to fall to
// 1e-18, some 3.3 seconds for the 80 ms air envelope.
bool HfSaturator::ringOutFinished() const noexcept
{
    const auto& s = state;

    if (!(allNear (s.lowSplit, 0.0) && allNear (s.lowPrev, 0.0) && allNear (s.highPrev, 0.0) &&
          allNear (s.lowMeanSquare, 0.0) && allNear (s.highMeanSquare, 0.0) && allNear (s.inputMeanSquare, 0.0) &&
          allNear (s.lowPeak, 0.0) && allNear (s.highPeak, 0.0) && allNear (s.detectorSplit, 0.0) &&
          allNear (s.detectorBand, 0.0) && allNear (s.envelopeFast, 0.0) && allNear (s.envelopeSlow, 0.0) &&
          near (s.transientGain, 1.0) && near (s.hfTransient, 0.0) && allNear (s.lift, 1.0) &&
          allNear (s.tubeOutputPower, 0.0)))
        return false;

    const auto& t = s.tube;
    if (!(allNear (t.midPower, 0.0) && allNear (t.slopePower, 0.0) && allNear (t.period, 1.0) &&
          allNear (t.pitchWeight, 0.0) && near (t.harmonicDrive, 0.0) && near (t.harmonicScale, 0.0) &&
          near (t.sideAmount, 0.0) && allNear (t.sideSplit, 0.0) && allNear (t.sideSmooth, 0.0)))
        return false;

    for (int k = 0; k < numCharacters; ++k)
    {
        // Inactive banks contribute no output and are skipped, so they cannot hold up the end.
        if (!s.active[k])
            continue;
        const auto& b = s.banks[k];
        if (!(allNear (b.lowDiff, 0.0) && allNear (b.highDiff, 0.0) && allNear (b.sumPrev, 0.0) &&
              allNear (b.dcOut, 0.0) && allNear (b.lowMakeup, 1.0) && allNear (b.highMakeup, 1.0)))
            return false;
    }

    return true;
}
