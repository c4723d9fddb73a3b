// Four or eight bands' level compensation at once, band k in lane k of every register: the
// arithmetic of levelbody::compensate in the same order, lane by lane, with its choices turned into
// per-lane selections, so that each band gets bit for bit what its own call gives. Only for steady
// drives (the bank's chunks) and bands not at rest; the ring of sub-block sums, touched once per
// sub-block, is kept band by band in scalar code. Included by the AVX2 and AVX-512 builds inside
// an anonymous namespace, after LevelCompensationBody.inl and <immintrin.h>; compiled without
// fused products. The operators on the register types are GCC's vector extensions. A lanes type
// gives the register (V), its width, and the moves of four frames of every band into and out of
// frame-major registers.
namespace levelgroup
{
// Four bands in a 256-bit register.
struct Lanes4
{
    using V = __m256d;
    static constexpr int width = 4;

    static V splat (double x) noexcept { return _mm256_set1_pd (x); }
    static V root (V x) noexcept { return _mm256_sqrt_pd (x); }
    template <typename M>
    static bool any (M m) noexcept
    {
        return _mm256_movemask_pd ((V) m) != 0;
    }

    // rows[b] + frame holds four frames of band b; out[k] gets frame k of every band.
    static void load (const double* const* rows, int frame, V* out) noexcept
    {
        V in[width];
        for (int b = 0; b < width; ++b)
            in[b] = _mm256_loadu_pd (rows[b] + frame);
        transpose (in, out);
    }

    static void store (const V* in, double* const* rows, int frame) noexcept
    {
        V out[width];
        transpose (in, out);
        for (int b = 0; b < width; ++b)
            _mm256_storeu_pd (rows[b] + frame, out[b]);
    }

    // Its own inverse.
    static void transpose (const V* in, V* out) noexcept
    {
        const auto t0 = _mm256_unpacklo_pd (in[0], in[1]), t1 = _mm256_unpackhi_pd (in[0], in[1]);
        const auto t2 = _mm256_unpacklo_pd (in[2], in[3]), t3 = _mm256_unpackhi_pd (in[2], in[3]);
        out[0] = _mm256_permute2f128_pd (t0, t2, 0x20);
        out[1] = _mm256_permute2f128_pd (t1, t3, 0x20);
        out[2] = _mm256_permute2f128_pd (t0, t2, 0x31);
        out[3] = _mm256_permute2f128_pd (t1, t3, 0x31);
    }
};

template <class L>
struct Ops
{
    using V = typename L::V;
    using Mask = decltype (V {} < V {});

    static V splat (double x) noexcept { return L::splat (x); }
    static V select (Mask m, V ifTrue, V ifFalse) noexcept { return m ? ifTrue : ifFalse; }
    static V magnitude (V x) noexcept { return (V) ((Mask) x & ~(Mask) splat (-0.0)); }
    static Mask finite (V x) noexcept { return magnitude (x) <= splat (std::numeric_limits<double>::max()); }

    // std::max, std::clamp and sampleguards::flush, lane by lane, with their answers for equal and
    // not-a-number operands.
    static V largest (V a, V b) noexcept { return select (a < b, b, a); }
    static V clamped (V x, double low, double high) noexcept
    {
        return select (x < splat (low), splat (low), select (splat (high) < x, splat (high), x));
    }
    static V flushed (V x, double threshold) noexcept
    {
        return select (magnitude (x) < splat (threshold), splat (0.0), x);
    }
    static V clampedFinite (V x, double low, double high) noexcept
    {
        return select (finite (x), clamped (x, low, high), splat (0.0));
    }

    template <typename Get>
    static V gather (const LevelCompensationLane* lanes, Get get) noexcept
    {
        V v {};
        for (int b = 0; b < L::width; ++b)
            v[b] = get (*lanes[b].state);
        return v;
    }
};

template <class L, int N>
void compensate (const LevelCompensationLane* lanes, int32_t inputSamples) noexcept
{
    static_assert (N % 4 == 0);
    constexpr int vectors = N / 4;
    constexpr int width = L::width;
    using levelbody::energyFlush;
    using O = Ops<L>;
    using Lanes = typename O::V;
    using Mask = typename O::Mask;
    const auto splat = [] (double x) { return L::splat (x); };
    const auto select = [] (Mask m, Lanes a, Lanes b) { return O::select (m, a, b); };
    const auto any = [] (Mask m) { return L::any (m); };
    const auto flushed = [] (Lanes x, double t) { return O::flushed (x, t); };
    const auto magnitude = [] (Lanes x) { return O::magnitude (x); };
    const auto finite = [] (Lanes x) { return O::finite (x); };
    const auto clamped = [] (Lanes x, double low, double high) { return O::clamped (x, low, high); };
    const auto gather = [lanes] (auto get) { return O::gather (lanes, get); };

    const double* dryLeftRows[(size_t) width];
    const double* dryRightRows[(size_t) width];
    double* wetLeftRows[(size_t) width];
    double* wetRightRows[(size_t) width];
    for (int b = 0; b < width; ++b)
    {
        dryLeftRows[b] = lanes[b].dryLeft;
        dryRightRows[b] = lanes[b].dryRight;
        wetLeftRows[b] = lanes[b].wetLeft;
        wetRightRows[b] = lanes[b].wetRight;
    }

    auto dryTotal = gather ([] (const auto& s) { return s.runningTotals[0]; });
    auto saturatedTotal = gather ([] (const auto& s) { return s.runningTotals[1]; });
    auto drySubBlock = gather ([] (const auto& s) { return s.subBlockSums[0]; });
    auto saturatedSubBlock = gather ([] (const auto& s) { return s.subBlockSums[1]; });
    auto slowDryEnergy = gather ([] (const auto& s) { return s.slowDryEnergy; });
    auto dryMean = gather ([] (const auto& s) { return s.dryMean; });
    auto saturatedMean = gather ([] (const auto& s) { return s.saturatedMean; });
    auto gain = gather ([] (const auto& s) { return s.gain; });
    auto gainTarget = gather ([] (const auto& s) { return s.gainTarget; });
    auto subBlockCount = gather ([] (const auto& s) { return (double) s.subBlockCount; });
    auto completedSubBlocks = gather ([] (const auto& s) { return (double) s.completedSubBlocks; });
    auto holdRemaining = gather ([] (const auto& s) { return (double) s.holdRemaining; });
    auto previousLeft = gather ([] (const auto& s) { return s.previousDry[0]; });
    auto previousRight = gather ([] (const auto& s) { return s.previousDry[1]; });
    auto stateLeft = gather ([] (const auto& s) { return s.correctionState[0]; });
    auto stateRight = gather ([] (const auto& s) { return s.correctionState[1]; });
    const auto subBlockLength = gather ([] (const auto& s) { return (double) s.subBlockLength; });
    const auto dryEnergyCoefficient = gather ([] (const auto& s) { return s.dryEnergyCoefficient; });
    const auto riseCoefficient = gather ([] (const auto& s) { return s.riseCoefficient; });
    const auto fallCoefficient = gather ([] (const auto& s) { return s.fallCoefficient; });
    const auto steadySlowCoefficient = gather ([] (const auto& s) { return s.steadySlowCoefficient; });
    const auto steadyFastCoefficient = gather ([] (const auto& s) { return s.steadyFastCoefficient; });
    const auto coefficient = gather ([] (const auto& s) { return s.correctionCoefficient; });
    Lanes fade {};
    for (int b = 0; b < width; ++b)
        fade[b] = levelbody::smoothstep (
            levelbody::clampFinite (lanes[b].driveDb / levelbody::driveFadeDb, 0.0, 1.0));
    Mask targetValid {};
    Mask sampleCounter {};
    for (int b = 0; b < width; ++b)
    {
        targetValid[b] = lanes[b].state->targetValid ? -1 : 0;
        sampleCounter[b] = lanes[b].state->sampleCounter;
    }

    const auto zero = splat (0.0), one = splat (1.0);
    const Mask none {};
    Mask meansCurrent = none, targetCurrent = none;
    auto activity = zero;

    for (int32_t i = 0; i < inputSamples; ++i)
    {
        const auto base = i * N;

        // The frames of the four bands, frame k of all bands in one register.
        Lanes dryL[(size_t) N], dryR[(size_t) N], wetL[(size_t) N], wetR[(size_t) N];
        for (int v = 0; v < vectors; ++v)
        {
            const auto frame = base + 4 * v;
            L::load (dryLeftRows, frame, dryL + 4 * v);
            L::load (dryRightRows, frame, dryR + 4 * v);
            L::load (wetLeftRows, frame, wetL + 4 * v);
            L::load (wetRightRows, frame, wetR + 4 * v);
        }

        // Dry references at the wet signal's half-sample positions and the mean energies, summed
        // frame by frame as the one-band form sums them.
        Lanes saturatedL[(size_t) N], saturatedR[(size_t) N];
        Lanes drySumL = zero, drySumR = zero, saturatedSumL = zero, saturatedSumR = zero;
        for (int k = 0; k < N; ++k)
        {
            const auto midL = splat (0.5) * (previousLeft + dryL[k]);
            const auto midR = splat (0.5) * (previousRight + dryR[k]);
            previousLeft = dryL[k];
            previousRight = dryR[k];
            saturatedL[k] = midL + wetL[k];
            saturatedR[k] = midR + wetR[k];
            drySumL = drySumL + midL * midL;
            drySumR = drySumR + midR * midR;
            saturatedSumL = saturatedSumL + saturatedL[k] * saturatedL[k];
            saturatedSumR = saturatedSumR + saturatedR[k] * saturatedR[k];
        }
        const auto dryEnergy = (drySumL + drySumR) / splat ((double) N);
        const auto saturatedEnergy = (saturatedSumL + saturatedSumR) / splat ((double) N);

        const auto atRest = (dryTotal == zero) & (saturatedTotal == zero) & (drySubBlock == zero) &
                            (saturatedSubBlock == zero) & (slowDryEnergy == zero) & (stateLeft == zero) &
                            (stateRight == zero);
        const auto live = ~((dryEnergy == zero) & (saturatedEnergy == zero) & atRest);
        if (!any (live))
        {
            for (int b = 0; b < width; ++b)
            {
                std::fill (lanes[b].wetLeft + base, lanes[b].wetLeft + base + N, 0.0);
                std::fill (lanes[b].wetRight + base, lanes[b].wetRight + base + N, 0.0);
            }
            continue;
        }

        drySubBlock = select (live, drySubBlock + dryEnergy, drySubBlock);
        saturatedSubBlock = select (live, saturatedSubBlock + saturatedEnergy, saturatedSubBlock);
        subBlockCount = select (live, subBlockCount + one, subBlockCount);
        const auto completed = live & (subBlockCount >= subBlockLength);
        if (any (completed))
        {
            for (int b = 0; b < width; ++b)
            {
                if (completed[b] == 0)
                    continue;
                auto& s = *lanes[b].state;
                const auto slot = (size_t) s.ringIndex;
                dryTotal[b] += drySubBlock[b] - s.dryRing[slot];
                saturatedTotal[b] += saturatedSubBlock[b] - s.saturatedRing[slot];
                s.dryRing[slot] = drySubBlock[b];
                s.saturatedRing[slot] = saturatedSubBlock[b];
                drySubBlock[b] = saturatedSubBlock[b] = 0.0;
                subBlockCount[b] = 0.0;
                if (++s.ringIndex == levelbody::ringLength)
                {
                    s.ringIndex = 0;
                    if (++s.ringCycles == levelbody::ringCyclesPerRecount)
                    {
                        s.ringCycles = 0;
                        auto dryCount = 0.0, saturatedCount = 0.0;
                        for (int k = 0; k < levelbody::ringLength; ++k)
                        {
                            dryCount += s.dryRing[(size_t) k];
                            saturatedCount += s.saturatedRing[(size_t) k];
                        }
                        dryTotal[b] = std::max (dryCount, 0.0);
                        saturatedTotal[b] = std::max (saturatedCount, 0.0);
                    }
                }
                completedSubBlocks[b] = std::min (completedSubBlocks[b] + 1.0, (double) levelbody::ringLength);
            }
        }

        // The means move only when a sub-block completes (or while none has), and are taken
        // afresh at a lane's first sample of the call, as in the one-band form; the target then
        // needs refreshing once.
        const auto whole = completedSubBlocks > zero;
        const auto remeasure = live & (completed | ~whole | ~meansCurrent);
        if (any (remeasure))
        {
            const auto span = subBlockLength * completedSubBlocks;
            const auto dryWindow = select (whole, dryTotal, drySubBlock) / select (whole, span, subBlockCount);
            const auto saturatedWindow =
                select (whole, saturatedTotal, saturatedSubBlock) / select (whole, span, subBlockCount);
            const auto nextDryMean =
                flushed (select (whole & (dryWindow < zero), zero, dryWindow), energyFlush);
            const auto nextSaturatedMean =
                flushed (select (whole & (saturatedWindow < zero), zero, saturatedWindow), energyFlush);
            dryMean = select (remeasure, nextDryMean, dryMean);
            saturatedMean = select (remeasure, nextSaturatedMean, saturatedMean);
            activity = select (remeasure,
                               O::clampedFinite ((O::largest (dryMean, saturatedMean) - splat (1.0e-14)) / splat (9.0e-14),
                                              0.0, 1.0),
                               activity);
            meansCurrent = meansCurrent | remeasure;
            targetCurrent = targetCurrent & ~remeasure;
        }

        slowDryEnergy = select (
            live,
            flushed (dryEnergyCoefficient * slowDryEnergy + (one - dryEnergyCoefficient) * dryEnergy, energyFlush),
            slowDryEnergy);

        const auto moving = holdRemaining > zero;
        holdRemaining = select (live & moving, holdRemaining - one, holdRemaining);

        // While the drive has just moved the target is refreshed every second sample, else every eighth.
        const Mask period = moving ? none + 1 : none + 7;
        // Taken again from the same means the target would not change: skipped then.
        const auto refresh =
            live & ~targetCurrent & (completed | ~targetValid | ((sampleCounter & period) == 0));
        if (any (refresh))
        {
            targetCurrent = targetCurrent | refresh;
            const auto measured = (dryMean > splat (1.0e-10)) & (saturatedMean > splat (1.0e-12));
            auto ratio = L::root (dryMean / saturatedMean);
            ratio = select (finite (ratio), ratio, splat (levelbody::lowestGainTarget));
            const auto take = refresh & measured;
            gainTarget = select (take, clamped (ratio, levelbody::lowestGainTarget, levelbody::highestGainTarget),
                                 gainTarget);
            gain = select (take & ~targetValid, gainTarget, gain);
            targetValid = targetValid | take;
            const auto silent =
                refresh & ~measured & (dryMean <= splat (1.0e-14)) & (saturatedMean <= splat (1.0e-14));
            gainTarget = select (silent, one, gainTarget);
            targetValid = targetValid & ~silent;
        }
        sampleCounter = live ? (sampleCounter + 1) & 0x3fffffff : sampleCounter;

        const auto intoDecay =
            (slowDryEnergy > splat (1.0e-10)) & (dryMean < splat (0.55) * slowDryEnergy) & (gainTarget > gain);
        const auto a = select (moving, select (gain > gainTarget, fallCoefficient, riseCoefficient),
                               select (intoDecay, steadySlowCoefficient, steadyFastCoefficient));
        auto nextGain = a * gain + (one - a) * gainTarget;
        nextGain = select (finite (nextGain), nextGain, splat (levelbody::lowestGainTarget));
        gain = select (live, nextGain, gain);

        const auto excess = fade * (gain - one);
        const auto leave =
            live & (excess == zero) & (activity == one) & (stateLeft == zero) & (stateRight == zero);
        const auto rest = live & ~leave;
        const auto clear = rest & (activity == zero) & (magnitude (stateLeft) < splat (1.0e-18)) &
                           (magnitude (stateRight) < splat (1.0e-18));
        const auto correct = rest & ~clear;

        // The correction filter runs in the lanes that correct; in the others it holds (or
        // clears) a zero state on zero input.
        stateLeft = select (correct, stateLeft, zero);
        stateRight = select (correct, stateRight, zero);
        const auto amount = activity * excess;
        for (int k = 0; k < N; ++k)
        {
            const auto qL = select (correct, amount * saturatedL[k], zero);
            const auto qR = select (correct, amount * saturatedR[k], zero);
            stateLeft = stateLeft + (qL - stateLeft) * coefficient;
            stateRight = stateRight + (qR - stateRight) * coefficient;
            const auto outL = activity * wetL[k] + qL - stateLeft;
            const auto outR = activity * wetR[k] + qR - stateRight;
            wetL[k] = select (correct, outL, select (leave, wetL[k], zero));
            wetR[k] = select (correct, outR, select (leave, wetR[k], zero));
        }
        stateLeft = flushed (stateLeft, energyFlush);
        stateRight = flushed (stateRight, energyFlush);

        for (int v = 0; v < vectors; ++v)
        {
            L::store (wetL + 4 * v, wetLeftRows, base + 4 * v);
            L::store (wetR + 4 * v, wetRightRows, base + 4 * v);
        }
    }

    for (int b = 0; b < width; ++b)
    {
        auto& s = *lanes[b].state;
        s.runningTotals[0] = dryTotal[b];
        s.runningTotals[1] = saturatedTotal[b];
        s.subBlockSums[0] = drySubBlock[b];
        s.subBlockSums[1] = saturatedSubBlock[b];
        s.slowDryEnergy = slowDryEnergy[b];
        s.dryMean = dryMean[b];
        s.saturatedMean = saturatedMean[b];
        s.gain = gain[b];
        s.gainTarget = gainTarget[b];
        s.targetValid = targetValid[b] != 0;
        s.subBlockCount = (int32_t) subBlockCount[b];
        s.completedSubBlocks = (int32_t) completedSubBlocks[b];
        s.holdRemaining = (int32_t) holdRemaining[b];
        s.sampleCounter = (int32_t) sampleCounter[b];
        s.previousDry[0] = previousLeft[b];
        s.previousDry[1] = previousRight[b];
        s.correctionState[0] = stateLeft[b];
        s.correctionState[1] = stateRight[b];
    }
}
} // namespace levelgroup
