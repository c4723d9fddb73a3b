// The body of the high-frequency stage's single-character kernels, compiled once per instruction
// set. HfSaturatorKernels.cpp and HfSaturatorKernelsAvx2.cpp include it inside an anonymous
// namespace of their own, so every function here has internal linkage in each build: nothing
// compiled for AVX2 can stand in for the plain code at link time.
//
// The includer defines, in the same namespace: absOf, minOf, maxOf, clampOf (a NaN gives the lower
// bound), isFiniteValue, flushBelow, cleanInput, and
//   evaluateCurves (const BiasCurve& low, const BiasCurve& high, const double (&present)[4],
//                   const double (&previous)[4], double (&result)[4])
// which evaluates the antialiased curve pair for the lanes { low L, low R, high L, high R }.
// Only C library maths (sqrt, pow) is called directly.

constexpr double kernelFlush = 1.0e-28;
constexpr double kernelDcFlush = 1.0e-26;
constexpr double kernelTwoPi = 6.283185307179586;

// The per-character constants of the kernels.
template <int characterType>
struct KernelTraits;

template <>
struct KernelTraits<0> // Warm Tape
{
    static constexpr double gain = 4.1, base = 0.65, ratio = 0.72, inverseRatio = 1.3888888888888888;
    static double driveFactor (double transientGain) noexcept { return transientGain; }
    static double lowMix (double amount, double) noexcept { return 0.55 + 0.25 * amount; }
    static double highMix (double amount, double) noexcept { return 0.45 + 0.25 * amount; }
};

template <>
struct KernelTraits<1> // Warm Tube
{
    static constexpr double gain = 3.8, base = 0.6, ratio = 0.75, inverseRatio = 1.3333333333333333;
    static double driveFactor (double transientGain) noexcept { return transientGain; }
    static double lowMix (double amount, double over) noexcept { return 0.35 + 0.3 * amount + 0.1 * over; }
    static double highMix (double amount, double over) noexcept { return 0.3 + 0.25 * amount + 0.1 * over; }
};

template <>
struct KernelTraits<2> // Clean Dense: half of the transient reduction reaches the drive
{
    static constexpr double gain = 2.8, base = 0.45, ratio = 0.65, inverseRatio = 1.5384615384615383;
    static double driveFactor (double transientGain) noexcept { return 0.5 + 0.5 * transientGain; }
    static double lowMix (double amount, double) noexcept { return 0.25 + 0.2 * amount; }
    static double highMix (double amount, double) noexcept { return 0.2 + 0.2 * amount; }
};

template <>
struct KernelTraits<3> // Bulk: 35 % of the transient reduction reaches the drive
{
    static constexpr double gain = 6.8, base = 0.95, ratio = 0.62, inverseRatio = 1.6129032258064517;
    static double driveFactor (double transientGain) noexcept { return 0.65 + 0.35 * transientGain; }
    static double lowMix (double amount, double) noexcept { return 0.5 + 0.25 * amount; }
    static double highMix (double amount, double) noexcept { return 0.5 + 0.25 * amount; }
};

double kernelSmoothstep (double u) noexcept
{
    return (3.0 - 2.0 * u) * u * u;
}

// The inverse of a curve's gain at amplitude q, from its table row, limited to 1..6.
double kernelMakeup (double q, const double* table) noexcept
{
    if (!(q > 0.0) || !isFiniteValue (q))
        return 1.0;
    const double u = 128.0 * q / (q + 1.0);
    int i = (int) u;
    if (i > 127)
        i = 127;
    const double value = std::sqrt (q * q + 1.0) * (table[i] + (table[i + 1] - table[i]) * (u - i));
    if (!isFiniteValue (value))
        return 1.0;
    return clampOf (value, 1.0, 6.0);
}

template <int characterType>
void runKernel (HfSaturator::State& stageState, const HfSaturator::KernelContext& context, const double* inLeft,
                const double* inRight, double* outLeft, double* outRight, int count, double driveDb,
                bool blendIntoOutput, double* sideOut) noexcept
{
    using Traits = KernelTraits<characterType>;
    constexpr bool isTube = characterType == 1;

    // The state is worked on in a local copy, which the output pointers cannot alias, and stored
    // back after the last sample.
    HfSaturator::State s = stageState;
    const HfSaturator::Coefficients co = *context.coefficients;
    const auto& lowCurve = *context.lowCurve;
    const auto& highCurve = *context.highCurve;
    auto& bank = s.banks[characterType];

    // Entry and per-call constants.
    s.clean = false;
    const bool first = !s.active[characterType];
    s.active[characterType] = true;

    double halfDrive = 0.5 * driveDb;
    if (!isFiniteValue (halfDrive))
        halfDrive = 0.0;
    const double onset = kernelSmoothstep (clampOf (halfDrive, 0.0, 1.0));

    double over = (driveDb - 24.0) / 12.0;
    if (!isFiniteValue (over))
        over = 0.0;
    over = clampOf (over, 0.0, 1.0);
    const double amount = driveDb <= 24.0 ? driveDb / 24.0 : 1.0 + 0.35 * over;
    const double amountToOne = minOf (amount, 1.0);
    const double driveGain = (0.55 * amount + 0.45) * amount * Traits::gain + Traits::base;
    const double lowMix = Traits::lowMix (amountToOne, over);
    const double highMix = Traits::highMix (amountToOne, over);

    const double weight = context.hfWeight;
    const bool blend = blendIntoOutput && weight != 1.0;
    const double top = context.top;
    const int32_t period = context.oversampling;

    if (!isTube && sideOut != nullptr)
        for (int i = 0; i < count; ++i)
            sideOut[i] = 0.0;

    // Warm Tube's side signal: per call.
    bool stereoOn = false, stereoFirst = false;
    double sideBase = 0.0, harmonicDriveGain = 0.0, frequencyScale = 0.0, periodCap = 0.0;
    double previousMid[2] = { 0.0, 0.0 };

    if (isTube)
    {
        sideBase = onset * context.stereo * amountToOne * weight * weight * 0.28;
        harmonicDriveGain = 2.8 * amount + 0.45;
        frequencyScale = context.sampleRate / kernelTwoPi;
        periodCap = context.sampleRate / (kernelTwoPi * 800.0);

        if (context.stereo > 0.0)
        {
            stereoOn = true;
            stereoFirst = !s.stereoActive || first;
            s.stereoActive = true;
            previousMid[0] = (s.lowPrev[0] + s.lowPrev[1]) / 2.0;
            previousMid[1] = (s.highPrev[0] + s.highPrev[1]) / 2.0;
        }
        else
        {
            if (s.stereoActive)
            {
                s.tube = HfSaturator::TubeStereo {};
                s.stereoActive = false;
            }
            if (sideOut != nullptr)
                for (int i = 0; i < count; ++i)
                    sideOut[i] = 0.0;
        }
    }

    const double* inputs[2] = { inLeft, inRight };
    double* outputs[2] = { outLeft, outRight };
    const double* lowTable = context.lowTable;
    const double* highTable = context.highTable;

    for (int i = 0; i < count; ++i)
    {
        const bool tick = s.controlCount == 0;
        double x[2];

        // Shared analysis: input level, detector band, envelopes.
        for (int c = 0; c < 2; ++c)
        {
            x[c] = cleanInput (inputs[c][i]);
            s.inputMeanSquare[c] =
                flushBelow (co.energy * s.inputMeanSquare[c] + (1.0 - co.energy) * x[c] * x[c], kernelFlush);
            const double v = (x[c] - s.detectorSplit[c]) * co.airSplitGain;
            const double yd = s.detectorSplit[c] + v;
            s.detectorBand[c] =
                flushBelow (s.detectorBand[c] + co.airSmoothing * ((x[c] - yd) - s.detectorBand[c]), kernelFlush);
            s.detectorSplit[c] = flushBelow (yd + v, kernelFlush);
        }

        const double power[2] = { maxOf (x[0] * x[0], x[1] * x[1]), maxOf (s.detectorBand[0] * s.detectorBand[0],
                                                                           s.detectorBand[1] * s.detectorBand[1]) };
        {
            const double fast0 = s.envelopeFast[0] < power[0] ? co.peakAttack : co.peakRelease;
            const double fast1 = s.envelopeFast[1] < power[1] ? co.airPeakAttack : co.airPeakRelease;
            s.envelopeFast[0] = flushBelow (fast0 * s.envelopeFast[0] + (1.0 - fast0) * power[0], kernelFlush);
            s.envelopeFast[1] = flushBelow (fast1 * s.envelopeFast[1] + (1.0 - fast1) * power[1], kernelFlush);
            s.envelopeSlow[0] =
                flushBelow (co.peakMean * s.envelopeSlow[0] + (1.0 - co.peakMean) * power[0], kernelFlush);
            s.envelopeSlow[1] =
                flushBelow (co.airMean * s.envelopeSlow[1] + (1.0 - co.airMean) * power[1], kernelFlush);
        }

        // Control tick: crest factors and lift, once per input sample.
        if (tick)
        {
            double crest0 = (std::sqrt (s.envelopeFast[0] / (s.envelopeSlow[0] + 1.0e-12)) - 1.35) / 2.2;
            double crest1 = (std::sqrt (s.envelopeFast[1] / (s.envelopeSlow[1] + 1.0e-12)) - 1.3) / 1.8;
            if (!isFiniteValue (crest0))
                crest0 = 0.0;
            if (!isFiniteValue (crest1))
                crest1 = 0.0;
            const double t0 = clampOf (crest0, 0.0, 1.0), t1 = clampOf (crest1, 0.0, 1.0);
            double m = 1.0 - 0.42 * t0 - 0.35 * t1;
            if (!isFiniteValue (m))
                m = 0.35;
            s.transientGainTarget = clampOf (m, 0.35, 1.0);
            s.hfTransientTarget = t1;

            for (int c = 0; c < 2; ++c)
            {
                const double level = std::sqrt (2.0 * s.inputMeanSquare[c]);
                double boost = 0.0;
                if (level < 0.2)
                {
                    double p = std::pow (0.2 / maxOf (level, 0.02), 0.45);
                    if (!isFiniteValue (p))
                        p = 1.0;
                    boost = minOf (maxOf (p, 1.0), 2.2) - 1.0;
                }
                double fade = (level - 0.004) / 0.016;
                if (!isFiniteValue (fade))
                    fade = 0.0;
                s.liftTarget[c] = 1.0 + boost * kernelSmoothstep (clampOf (fade, 0.0, 1.0));
            }
        }

        // Low/high split and their levels.
        double y[2], h[2];
        for (int c = 0; c < 2; ++c)
        {
            const double vl = (x[c] - s.lowSplit[c]) * co.splitGain;
            y[c] = s.lowSplit[c] + vl;
            h[c] = x[c] - y[c];
            s.lowSplit[c] = flushBelow (y[c] + vl, kernelFlush);
            s.lowMeanSquare[c] =
                flushBelow (co.energy * s.lowMeanSquare[c] + (1.0 - co.energy) * y[c] * y[c], kernelFlush);
            s.highMeanSquare[c] =
                flushBelow (co.energy * s.highMeanSquare[c] + (1.0 - co.energy) * h[c] * h[c], kernelFlush);
            const double ay = absOf (y[c]), ah = absOf (h[c]);
            const double kl = s.lowPeak[c] < ay ? co.envelopeAttack : co.envelopeRelease;
            const double kh = s.highPeak[c] < ah ? co.envelopeAttack : co.envelopeRelease;
            s.lowPeak[c] = flushBelow (kl * s.lowPeak[c] + (1.0 - kl) * ay, kernelFlush);
            s.highPeak[c] = flushBelow (kh * s.highPeak[c] + (1.0 - kh) * ah, kernelFlush);
        }

        {
            const double kg = s.transientGainTarget < s.transientGain ? co.crestFast : co.crestSlow;
            s.transientGain += (1.0 - kg) * (s.transientGainTarget - s.transientGain);
            const double kt = s.hfTransientTarget > s.hfTransient ? co.crestFast : co.crestSlow;
            s.hfTransient += (1.0 - kt) * (s.hfTransientTarget - s.hfTransient);
            for (int c = 0; c < 2; ++c)
                s.lift[c] += (1.0 - co.lift) * (s.liftTarget[c] - s.lift[c]);
        }

        // Output template.
        const double driveFactor = Traits::driveFactor (s.transientGain);
        double lowDrive[2], highDrive[2];
        for (int c = 0; c < 2; ++c)
        {
            lowDrive[c] = maxOf (1.0e-6, driveGain * driveFactor * top * s.lift[c]);
            highDrive[c] = maxOf (1.0e-6, Traits::ratio * lowDrive[c]);
        }

        const bool firstSample = first && i == 0;
        if (tick || firstSample)
        {
            for (int c = 0; c < 2; ++c)
            {
                const double qLow = (0.75 * std::sqrt (2.0 * s.lowMeanSquare[c]) + 0.25 * s.lowPeak[c]) * lowDrive[c];
                const double qHigh =
                    (0.75 * std::sqrt (2.0 * s.highMeanSquare[c]) + 0.25 * s.highPeak[c]) * highDrive[c];
                bank.lowMakeupTarget[c] = kernelMakeup (qLow, lowTable);
                bank.highMakeupTarget[c] = kernelMakeup (qHigh, highTable);
                if (firstSample)
                {
                    bank.lowMakeup[c] = bank.lowMakeupTarget[c];
                    bank.highMakeup[c] = bank.highMakeupTarget[c];
                }
            }
        }

        for (int c = 0; c < 2; ++c)
        {
            bank.lowMakeup[c] += (1.0 - co.makeup) * (bank.lowMakeupTarget[c] - bank.lowMakeup[c]);
            bank.highMakeup[c] += (1.0 - co.makeup) * (bank.highMakeupTarget[c] - bank.highMakeup[c]);
        }

        const double present[4] = { lowDrive[0] * y[0], lowDrive[1] * y[1], highDrive[0] * h[0], highDrive[1] * h[1] };
        const double previous[4] = { lowDrive[0] * s.lowPrev[0], lowDrive[1] * s.lowPrev[1],
                                     highDrive[0] * s.highPrev[0], highDrive[1] * s.highPrev[1] };
        double curved[4];
        evaluateCurves (lowCurve, highCurve, present, previous, curved);

        for (int c = 0; c < 2; ++c)
        {
            const double diffLow = (curved[c] * bank.lowMakeup[c] / lowDrive[c] - (s.lowPrev[c] + y[c]) / 2.0) * onset;
            const double diffHigh = (curved[2 + c] * bank.highMakeup[c] * (Traits::inverseRatio / lowDrive[c]) -
                                     (s.highPrev[c] + h[c]) / 2.0) *
                                    onset;
            bank.lowDiff[c] =
                flushBelow (bank.lowDiff[c] + co.lowPass[characterType] * (diffLow - bank.lowDiff[c]), kernelFlush);
            bank.highDiff[c] =
                flushBelow (bank.highDiff[c] + co.highPass[characterType] * (diffHigh - bank.highDiff[c]), kernelFlush);
            const double sum =
                diffLow + lowMix * (bank.lowDiff[c] - diffLow) + diffHigh + highMix * (bank.highDiff[c] - diffHigh);
            bank.dcOut[c] = flushBelow (sum - bank.sumPrev[c] + co.dcPole * bank.dcOut[c], kernelDcFlush);
            bank.sumPrev[c] = sum;

            if (isTube)
                s.tubeOutputPower[c] = flushBelow (co.tubeOutputEnergy * s.tubeOutputPower[c] +
                                                       (1.0 - co.tubeOutputEnergy) * bank.dcOut[c] * bank.dcOut[c],
                                                   kernelFlush);

            const double o = clampOf (bank.dcOut[c], -8.0, 8.0);
            outputs[c][i] = blend ? o * weight + outputs[c][i] * (1.0 - weight) : o;
        }

        if (isTube && stereoOn)
        {
            auto& t = s.tube;
            const double mid[2] = { (y[0] + y[1]) / 2.0, (h[0] + h[1]) / 2.0 };
            double average[2], slope[2];
            for (int b = 0; b < 2; ++b)
            {
                average[b] = (previousMid[b] + mid[b]) / 2.0;
                slope[b] = mid[b] - previousMid[b];
                t.midPower[b] = flushBelow (
                    co.stereoEnergy * t.midPower[b] + (1.0 - co.stereoEnergy) * average[b] * average[b], kernelFlush);
                t.slopePower[b] = flushBelow (
                    co.stereoEnergy * t.slopePower[b] + (1.0 - co.stereoEnergy) * slope[b] * slope[b], kernelFlush);
            }

            const bool stereoStart = stereoFirst && i == 0;
            if (tick || stereoStart)
            {
                const double louder = maxOf (s.tubeOutputPower[0], s.tubeOutputPower[1]);
                const double balance =
                    louder > 1.0e-24 ? minOf (s.tubeOutputPower[0], s.tubeOutputPower[1]) / louder : 0.0;
                t.harmonicDriveTarget = harmonicDriveGain * s.transientGain * top * (s.lift[0] + s.lift[1]) / 2.0;
                t.harmonicScaleTarget = onset / maxOf (0.7 * t.harmonicDriveTarget, 1.0);
                t.sideAmountTarget = (1.0 - 0.55 * s.hfTransient) * balance * sideBase * top;

                for (int b = 0; b < 2; ++b)
                {
                    const double ratio = std::sqrt (t.slopePower[b] / (t.midPower[b] + 1.0e-24));
                    double pitch = (frequencyScale * ratio - 550.0) / 550.0;
                    if (!isFiniteValue (pitch))
                        pitch = 0.0;
                    t.pitchWeightTarget[b] = kernelSmoothstep (clampOf (pitch, 0.0, 1.0));
                    t.periodTarget[b] = minOf (periodCap, 1.0 / maxOf (ratio, 1.0e-6));
                }

                if (stereoStart)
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

            const double k = 1.0 - co.stereoSmoothing;
            for (int b = 0; b < 2; ++b)
            {
                t.period[b] += k * (t.periodTarget[b] - t.period[b]);
                t.pitchWeight[b] += k * (t.pitchWeightTarget[b] - t.pitchWeight[b]);
            }
            t.harmonicDrive += k * (t.harmonicDriveTarget - t.harmonicDrive);
            t.harmonicScale += k * (t.harmonicScaleTarget - t.harmonicScale);
            t.sideAmount += k * (t.sideAmountTarget - t.sideAmount);

            const bool product = t.sideAmount > 0.0 || t.sideAmountTarget > 0.0;
            double d[2];
            for (int b = 0; b < 2; ++b)
            {
                double q = 0.0;
                if (product)
                {
                    const double dv = b == 0 ? t.harmonicDrive : 0.75 * t.harmonicDrive;
                    const double inPhase = average[b] * dv;
                    const double quadrature = slope[b] * dv * t.period[b];
                    q = t.harmonicScale * t.pitchWeight[b] * 2.0 * inPhase * quadrature /
                        (1.5 * (inPhase * inPhase + quadrature * quadrature) + 1.0);
                }
                const double v = (q - t.sideSplit[b]) * co.stereoHighPassGain;
                const double lo = t.sideSplit[b] + v;
                const double hp = q - lo;
                t.sideSplit[b] = flushBelow (lo + v, kernelFlush);
                const double step = b == 0 ? co.lowPass[1] : co.highPass[1];
                t.sideSmooth[b] = flushBelow (t.sideSmooth[b] + step * (hp - t.sideSmooth[b]), kernelFlush);
                d[b] = hp + (b == 0 ? lowMix : highMix) * (t.sideSmooth[b] - hp);
            }

            double sideValue = (d[0] - d[1]) * t.sideAmount * weight;
            if (!isFiniteValue (sideValue))
                sideValue = -8.0;
            if (sideOut != nullptr)
                sideOut[i] = clampOf (sideValue, -8.0, 8.0);

            previousMid[0] = mid[0];
            previousMid[1] = mid[1];
        }

        for (int c = 0; c < 2; ++c)
        {
            s.lowPrev[c] = y[c];
            s.highPrev[c] = h[c];
        }
        s.controlCount = s.controlCount + 1 >= period ? 0 : s.controlCount + 1;
    }

    stageState = s;
}
