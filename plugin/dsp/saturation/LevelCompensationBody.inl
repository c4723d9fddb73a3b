// The level compensation's arithmetic, shared by the plain build (SaturationPath.cpp) and the
// AVX2 build (LevelCompensationAvx2.cpp, compiled without fused products, so that both give the
// same values). The files that use it include it inside an anonymous namespace, after
// <emmintrin.h>, <algorithm>, <cmath>, <type_traits>, LevelCompensation.h and dsp/SampleGuards.h. The frames
// policy holds the per-frame work: the dry references, the energies and the correction filter.
namespace levelbody
{
constexpr double energyFlush = 1.0e-30;
constexpr double driveFadeDb = 0.8;
constexpr double lowestGainTarget = 0.1;
constexpr double highestGainTarget = 16.0;
constexpr int32_t ringLength = 8;
constexpr int32_t ringCyclesPerRecount = 16;

inline double smoothstep (double x) noexcept
{
    return x * x * (3.0 - 2.0 * x);
}

inline double clampFinite (double x, double low, double high) noexcept
{
    return std::isfinite (x) ? std::clamp (x, low, high) : 0.0;
}

// Both channels of a frame side by side, frame after frame.
template <int N>
struct PairFrames
{
    __m128d previous, state, coefficient;
    __m128d mid[(size_t) N], wet[(size_t) N];

    explicit PairFrames (const LevelCompensationState& s) noexcept
        : previous (_mm_loadu_pd (s.previousDry)), state (_mm_loadu_pd (s.correctionState)),
          coefficient (_mm_set1_pd (s.correctionCoefficient))
    {
    }

    // Dry references at the wet signal's half-sample positions, and the mean energies of the
    // dry and the saturated signal over the N frames of one input sample.
    void measure (const double* dryLeft, const double* dryRight, const double* wetLeft, const double* wetRight,
                  double& dryEnergy, double& saturatedEnergy) noexcept
    {
        const auto half = _mm_set1_pd (0.5);
        auto drySum = _mm_setzero_pd(), saturatedSum = _mm_setzero_pd();
        for (int k = 0; k < N; ++k)
        {
            const auto d = _mm_set_pd (dryRight[k], dryLeft[k]);
            const auto m = _mm_mul_pd (half, _mm_add_pd (previous, d));
            wet[k] = _mm_set_pd (wetRight[k], wetLeft[k]);
            const auto w = _mm_add_pd (m, wet[k]);
            mid[k] = m;
            drySum = _mm_add_pd (drySum, _mm_mul_pd (m, m));
            saturatedSum = _mm_add_pd (saturatedSum, _mm_mul_pd (w, w));
            previous = d;
        }
        dryEnergy = (_mm_cvtsd_f64 (drySum) + _mm_cvtsd_f64 (_mm_unpackhi_pd (drySum, drySum))) / N;
        saturatedEnergy =
            (_mm_cvtsd_f64 (saturatedSum) + _mm_cvtsd_f64 (_mm_unpackhi_pd (saturatedSum, saturatedSum))) / N;
    }

    // The correction on the wet signal only, with its content below 5 Hz removed.
    void correct (double amountValue, double keepValue, double* wetLeft, double* wetRight) noexcept
    {
        const auto amount = _mm_set1_pd (amountValue);
        const auto keep = _mm_set1_pd (keepValue);
        for (int k = 0; k < N; ++k)
        {
            const auto w = wet[k];
            const auto q = _mm_mul_pd (amount, _mm_add_pd (mid[k], w));
            state = _mm_add_pd (state, _mm_mul_pd (_mm_sub_pd (q, state), coefficient));
            const auto corrected = _mm_sub_pd (_mm_add_pd (_mm_mul_pd (keep, w), q), state);
            _mm_storel_pd (wetLeft + k, corrected);
            _mm_storeh_pd (wetRight + k, corrected);
        }
        flushState();
    }

    void flushState() noexcept
    {
        const auto magnitude = _mm_andnot_pd (_mm_set1_pd (-0.0), state);
        state = _mm_andnot_pd (_mm_cmplt_pd (magnitude, _mm_set1_pd (energyFlush)), state);
    }

    bool stateIsZero() const noexcept { return _mm_movemask_pd (_mm_cmpeq_pd (state, _mm_setzero_pd())) == 3; }

    bool stateBelow (double level) const noexcept
    {
        return _mm_movemask_pd (_mm_cmplt_pd (_mm_andnot_pd (_mm_set1_pd (-0.0), state), _mm_set1_pd (level))) == 3;
    }

    void clearState() noexcept { state = _mm_setzero_pd(); }

    void finish (LevelCompensationState& s) const noexcept
    {
        _mm_storeu_pd (s.previousDry, previous);
        _mm_storeu_pd (s.correctionState, state);
    }
};

// Corrects the wet (difference) arrays towards the dry band's energy; N values per input sample.
template <int N, class Frames>
void compensate (LevelCompensationState& s, const double* dryLeft, const double* dryRight, double* wetLeft,
                 double* wetRight, int32_t inputSamples, double driveStartDb, double driveEndDb) noexcept
{
    if (inputSamples < 1)
        return;

    const auto last = N * inputSamples - 1;

    // The running values live in locals for the call: the stores into the wet arrays could
    // otherwise alias them, and each would be written back and read again at every sample.
    auto dryTotal = s.runningTotals[0], saturatedTotal = s.runningTotals[1];
    auto drySubBlock = s.subBlockSums[0], saturatedSubBlock = s.subBlockSums[1];
    auto slowDryEnergy = s.slowDryEnergy;
    auto dryMean = s.dryMean, saturatedMean = s.saturatedMean;
    auto gain = s.gain, gainTarget = s.gainTarget;
    auto targetValid = s.targetValid;
    auto subBlockCount = s.subBlockCount, completedSubBlocks = s.completedSubBlocks;
    auto holdRemaining = s.holdRemaining, sampleCounter = s.sampleCounter;
    Frames frames (s);
    const auto subBlockLength = s.subBlockLength;

    const auto stateIsZero = [&]
    {
        return dryTotal == 0.0 && saturatedTotal == 0.0 && drySubBlock == 0.0 && saturatedSubBlock == 0.0 &&
               slowDryEnergy == 0.0 && frames.stateIsZero();
    };

    if (driveStartDb == 0.0 && driveEndDb == 0.0 && stateIsZero())
    {
        s.previousDry[0] = dryLeft[last];
        s.previousDry[1] = dryRight[last];
        return;
    }

    const auto step = (driveEndDb - driveStartDb) / inputSamples;
    if (step != 0.0)
        holdRemaining = s.holdLength;

    // With a steady drive the correction's fade is the same for every sample of the call.
    const auto steadyFade = smoothstep (clampFinite (driveStartDb / driveFadeDb, 0.0, 1.0));
    const auto dryEnergyCoefficient = s.dryEnergyCoefficient;
    auto meansCurrent = false, targetCurrent = false;
    auto activity = 0.0;

    // A steady drive with no hold left stays so for the whole call: that loop drops the ramp's
    // choices.
    const auto run = [&] (auto steadyCall)
    {
        constexpr bool steady = decltype (steadyCall)::value;
        for (int32_t i = 0; i < inputSamples; ++i)
        {
            const auto base = i * N;
            double dryEnergy, saturatedEnergy;
            frames.measure (dryLeft + base, dryRight + base, wetLeft + base, wetRight + base, dryEnergy,
                            saturatedEnergy);

            const auto clearWet = [&]
            {
                std::fill (wetLeft + base, wetLeft + base + N, 0.0);
                std::fill (wetRight + base, wetRight + base + N, 0.0);
            };

            if (dryEnergy == 0.0 && saturatedEnergy == 0.0 && stateIsZero())
            {
                clearWet();
                continue;
            }

            drySubBlock += dryEnergy;
            saturatedSubBlock += saturatedEnergy;
            auto completed = false;
            if (++subBlockCount >= subBlockLength)
            {
                completed = true;
                const auto slot = (size_t) s.ringIndex;
                dryTotal += drySubBlock - s.dryRing[slot];
                saturatedTotal += saturatedSubBlock - s.saturatedRing[slot];
                s.dryRing[slot] = drySubBlock;
                s.saturatedRing[slot] = saturatedSubBlock;
                drySubBlock = saturatedSubBlock = 0.0;
                subBlockCount = 0;

                if (++s.ringIndex == ringLength)
                {
                    s.ringIndex = 0;
                    // Against rounding drift the totals are recounted every 128 sub-blocks.
                    if (++s.ringCycles == ringCyclesPerRecount)
                    {
                        s.ringCycles = 0;
                        auto dryCount = 0.0, saturatedCount = 0.0;
                        for (int k = 0; k < ringLength; ++k)
                        {
                            dryCount += s.dryRing[(size_t) k];
                            saturatedCount += s.saturatedRing[(size_t) k];
                        }
                        dryTotal = std::max (dryCount, 0.0);
                        saturatedTotal = std::max (saturatedCount, 0.0);
                    }
                }
                completedSubBlocks = std::min (completedSubBlocks + 1, ringLength);
            }

            // The means move only when a sub-block completes (or while none has); between, the
            // formulas would give the values they already hold. The first sample of a call takes them
            // afresh: a retune or a quality switch may have rescaled the rings since.
            if (completed || completedSubBlocks == 0 || !meansCurrent)
            {
                if (completedSubBlocks > 0)
                {
                    const auto span = (double) subBlockLength * completedSubBlocks;
                    dryMean = std::max (dryTotal / span, 0.0);
                    saturatedMean = std::max (saturatedTotal / span, 0.0);
                }
                else
                {
                    dryMean = drySubBlock / subBlockCount;
                    saturatedMean = saturatedSubBlock / subBlockCount;
                }
                dryMean = sampleguards::flush (dryMean, energyFlush);
                saturatedMean = sampleguards::flush (saturatedMean, energyFlush);
                activity = clampFinite ((std::max (dryMean, saturatedMean) - 1.0e-14) / 9.0e-14, 0.0, 1.0);
                meansCurrent = true;
                targetCurrent = false;
            }

            slowDryEnergy = sampleguards::flush (
                dryEnergyCoefficient * slowDryEnergy + (1.0 - dryEnergyCoefficient) * dryEnergy, energyFlush);

            const auto moving = !steady && (step != 0.0 || holdRemaining > 0);
            if (!steady && step == 0.0 && holdRemaining > 0)
                --holdRemaining;

            // While the drive moves the target is refreshed every second sample, at rest every eighth.
            const auto mask = moving ? 1 : 7;
            // Taken again from the same means the target would not change: skipped then.
            if ((completed || !targetValid || (sampleCounter & mask) == 0) && !targetCurrent)
            {
                targetCurrent = true;
                if (dryMean > 1.0e-10 && saturatedMean > 1.0e-12)
                {
                    auto ratio = std::sqrt (dryMean / saturatedMean);
                    if (!std::isfinite (ratio))
                        ratio = lowestGainTarget;
                    gainTarget = std::clamp (ratio, lowestGainTarget, highestGainTarget);
                    if (!targetValid)
                    {
                        gain = gainTarget;
                        targetValid = true;
                    }
                }
                else if (dryMean <= 1.0e-14 && saturatedMean <= 1.0e-14)
                {
                    gainTarget = 1.0;
                    targetValid = false;
                }
            }
            sampleCounter = (sampleCounter + 1) & 0x3fffffff;

            // At rest no quick gain rise into a decay. The choice follows the signal, so it is made
            // without branches.
            const auto pick = [] (bool condition, double ifTrue, double ifFalse)
            {
                const auto selection = _mm_castsi128_pd (_mm_set1_epi64x (condition ? -1 : 0));
                return _mm_cvtsd_f64 (_mm_or_pd (_mm_and_pd (selection, _mm_set_sd (ifTrue)),
                                                 _mm_andnot_pd (selection, _mm_set_sd (ifFalse))));
            };
            const auto intoDecay = (slowDryEnergy > 1.0e-10) & (dryMean < 0.55 * slowDryEnergy) & (gainTarget > gain);
            const auto a = moving ? pick (gain > gainTarget, s.fallCoefficient, s.riseCoefficient)
                                  : pick (intoDecay, s.steadySlowCoefficient, s.steadyFastCoefficient);
            gain = a * gain + (1.0 - a) * gainTarget;
            if (!std::isfinite (gain))
                gain = lowestGainTarget;

            // The correction fades in over the first 0.8 dB of drive, and out with the signal.
            const auto fade = steady || step == 0.0
                                  ? steadyFade
                                  : smoothstep (clampFinite ((driveStartDb + (i + 1) * step) / driveFadeDb, 0.0, 1.0));
            const auto excess = fade * (gain - 1.0);

            if (excess == 0.0 && activity == 1.0 && frames.stateIsZero())
                continue;

            if (activity == 0.0 && frames.stateBelow (1.0e-18))
            {
                frames.clearState();
                clearWet();
                continue;
            }

            frames.correct (activity * excess, activity, wetLeft + base, wetRight + base);
        }
    };
    if (step == 0.0 && holdRemaining == 0)
        run (std::true_type {});
    else
        run (std::false_type {});
    frames.finish (s);

    s.runningTotals[0] = dryTotal;
    s.runningTotals[1] = saturatedTotal;
    s.subBlockSums[0] = drySubBlock;
    s.subBlockSums[1] = saturatedSubBlock;
    s.slowDryEnergy = slowDryEnergy;
    s.dryMean = dryMean;
    s.saturatedMean = saturatedMean;
    s.gain = gain;
    s.gainTarget = gainTarget;
    s.targetValid = targetValid;
    s.subBlockCount = subBlockCount;
    s.completedSubBlocks = completedSubBlocks;
    s.holdRemaining = holdRemaining;
    s.sampleCounter = sampleCounter;
}
} // namespace levelbody
