// The body of the clean-dense stage's single-character kernels, compiled once per instruction set.
// CleanDenseVeskKernels.cpp and CleanDenseVeskKernelsAvx2.cpp include it inside an anonymous
// namespace of their own, after CleanDenseVeskShaping.inl and their definition of Pair (both
// channels of one sample) with:
//   pairOf (left, right), broadcast (x), lane (pair, channel), loadPair (left, right, index),
//   storePair (pair, left, right, index), the operators + - * / on pairs and with doubles,
//   mulAdd (a, b, c) = a * b + c, sqrtPair, absPair, minPair, maxPair, cleanPair (not finite to 0,
//   then -32..32), flushPair (below 1e-30 to 0), clampPair, selectGreater (a, b, ifTrue, ifFalse),
//   and softCurvePair (curve, present, previous), the antialiased soft curve.
// So every function here has internal linkage in each build.

struct KernelSection
{
    Pair b0, b1, a1;
};

inline KernelSection kernelSection (const kestrum::CleanDenseVesk::Section& s) noexcept
{
    return { broadcast (s.b0), broadcast (s.b1), broadcast (s.a1) };
}

inline Pair runPairSection (const KernelSection& section, Pair& s, Pair x) noexcept
{
    const auto y = mulAdd (section.b0, x, s);
    s = flushPair (section.b1 * x - section.a1 * y);
    return y;
}

inline Pair loadState (const double (&values)[2]) noexcept
{
    return pairOf (values[0], values[1]);
}

inline void storeState (Pair p, double (&values)[2]) noexcept
{
    values[0] = lane (p, 0);
    values[1] = lane (p, 1);
}

inline Pair loadSectionState (const double (&values)[2][2], int section) noexcept
{
    return pairOf (values[0][section], values[1][section]);
}

inline void storeSectionState (Pair p, double (&values)[2][2], int section) noexcept
{
    values[0][section] = lane (p, 0);
    values[1][section] = lane (p, 1);
}

// One character at weight 1.0: what the blended per-sample path computes for it, with the drive-
// derived values read once and both channels as one pair.
template <int characterType>
void runKernel (kestrum::CleanDenseVesk::State& st, const kestrum::CleanDenseVesk::DriveValues& v,
                const kestrum::CleanDenseVesk::Coefficients& co, const kestrum::CleanDenseVesk::Config& config,
                bool textureActive, const double* inLeft, const double* inRight, double* outLeft, double* outRight,
                int numSamples) noexcept
{
    constexpr bool isTape = characterType == 0;
    constexpr bool isTube = characterType == 1;
    constexpr bool isBulk = characterType == 3;
    constexpr double outputLimit = 8.0;

    const auto pre0 = kernelSection (co.preEmphasis[0]);
    const auto pre1 = kernelSection (co.preEmphasis[1]);
    const auto de0 = kernelSection (co.deEmphasis[0]);
    const auto de1 = kernelSection (co.deEmphasis[1]);
    const auto attack = co.attack, release = co.release;
    const auto dcPole = broadcast (co.dcPole);
    const auto tubeDcPole = broadcast (co.tubeDcPole);

    const auto sagWeight = config.sag * v.envelopeDriveWeight;
    const auto staticBias = v.biasIsStatic;
    const auto staticCurve = v.staticBiasCurve;
    const auto biasBase = config.bias * v.biasWeight;
    const auto biasDepth = config.dynamicBiasDepth * v.envelopeBiasWeight;
    const auto preGain = v.preGain;
    const auto makeupFloor = v.makeupFloor;
    const auto makeupFull = v.makeupFull;
    const auto inverseReference = 1.0 / v.makeupReference;
    const auto overdriveBlend = v.overdriveBlend;
    const auto overdriveScale = 0.125 / makeupFloor;
    const auto onset = v.driveOnset;
    const auto noiseAmount = v.noiseAmount;
    const auto tapeExtras = isTape && textureActive;
    const auto tubeEven = isTube && v.tubeEvenAmount > 0.0;
    const auto tubeBranch = isTube && v.tubeBlend > 0.0;
    const auto tubeSmoothing = isTube && v.tubeSmoothing > 0.0;
    const auto bulkTones = isBulk && v.bulkLowCut > 0.0;
    const auto tubeBlendShare = 0.732 * v.highDrive;
    const auto tubeLiftMakeup = (1.0 + 0.0839269140212036 * v.highDrive) * v.tubeMakeup;

    auto preState0 = loadSectionState (st.preEmphasis, 0);
    auto preState1 = loadSectionState (st.preEmphasis, 1);
    auto deState0 = loadSectionState (st.deEmphasis, 0);
    auto deState1 = loadSectionState (st.deEmphasis, 1);
    auto tubeState0 = loadSectionState (st.tubeDeEmphasis, 0);
    auto tubeState1 = loadSectionState (st.tubeDeEmphasis, 1);
    auto env = loadState (st.channelEnvelope);
    auto previous = loadState (st.prevInput);
    auto dcIn = loadState (st.mainDcIn);
    auto dcOut = loadState (st.mainDcOut);
    auto tubeDcIn = loadState (st.tubeDcIn);
    auto tubeDcOut = loadState (st.tubeDcOut);
    auto level = st.levelEnvelope;
    double magnet[2] = { st.tapeMagnet[0], st.tapeMagnet[1] };

    for (int i = 0; i < numSamples; ++i)
    {
        auto x = cleanPair (loadPair (inLeft, inRight, i));
        x = runPairSection (pre0, preState0, x);
        x = runPairSection (pre1, preState1, x);

        const auto magnitude = absPair (x);
        const auto k = selectGreater (magnitude, env, broadcast (attack), broadcast (release));
        env = flushPair (mulAdd (k, env, (1.0 - k) * magnitude));

        const auto louder = maxOf (lane (magnitude, 0), lane (magnitude, 1));
        const auto levelStep = louder > level ? attack : release;
        level = flushBelow (levelStep * level + (1.0 - levelStep) * louder);

        const auto q = level / (level + 0.25);
        const auto gainScalar = preGain / (1.0 + sagWeight * q);
        const auto inverseGain = broadcast (1.0 / gainScalar);
        const auto gain = broadcast (gainScalar);
        const auto curve = staticBias ? staticCurve : makeBiasCurve (biasBase + biasDepth * q);

        auto full = broadcast (makeupFull);
        if constexpr (isBulk)
            full = full + pairOf (bulkCurveAt (v.bulkCurve, lane (env, 0) * 1.075268817204301),
                                  bulkCurveAt (v.bulkCurve, lane (env, 1) * 1.075268817204301));

        const auto fade = minPair (env * inverseReference, broadcast (1.0));
        const auto s = (3.0 - 2.0 * fade) * fade * fade;
        const auto makeup = mulAdd (full - makeupFloor, s, broadcast (makeupFloor));

        auto a0 = previous * gain;
        auto a1 = x * gain;

        if constexpr (isTape)
        {
            const auto delta = (x - previous) * gain;
            double before[2], after[2];
            for (int ch = 0; ch < 2; ++ch)
            {
                const auto d = lane (delta, ch);
                before[ch] = magnet[ch];
                if (isFiniteValue (d) && d != 0.0)
                {
                    const auto step = oneMinusExp (absOf (d) * 1.4285714285714286);
                    const auto direction = d > 0.0 ? 1.0 : -1.0;
                    magnet[ch] = clampOf (magnet[ch] + (direction - magnet[ch]) * step, -1.0, 1.0);
                }
                after[ch] = magnet[ch];
            }
            a0 = a0 - 0.18 * pairOf (before[0], before[1]);
            a1 = a1 - 0.18 * pairOf (after[0], after[1]);

            if (tapeExtras)
            {
                const auto noiseGain = noiseAmount * gainScalar;
                const auto last = pairOf (st.texture[0].lastNoise, st.texture[1].lastNoise);
                const auto next = pairOf (nextNoise (st.texture[0], lane (x, 0), lane (env, 0)),
                                          nextNoise (st.texture[1], lane (x, 1), lane (env, 1)));
                a0 = mulAdd (broadcast (noiseGain), last, a0);
                a1 = mulAdd (broadcast (noiseGain), next, a1);
            }
        }

        auto y = softCurvePair (curve, a1, a0) * inverseGain;
        if (overdriveBlend > 0.0)
        {
            const auto eightfold = 8.0 * gain;
            const auto y8 = softCurvePair (curve, eightfold * x, eightfold * previous);
            y = mulAdd (broadcast (overdriveBlend), y8 * inverseGain * overdriveScale - y, y);
        }

        const auto dry = 0.5 * (x + previous);
        const auto xPrevious = previous;
        previous = x;

        auto u = (makeup * y - dry) * onset;

        if constexpr (isTape)
            if (tapeExtras)
                u = pairOf (tapeTone (st.texture[0], lane (u, 0), lane (dry, 0), v.noiseSmoothing, v.headBumpAmount,
                                      lane (env, 0)),
                            tapeTone (st.texture[1], lane (u, 1), lane (dry, 1), v.noiseSmoothing, v.headBumpAmount,
                                      lane (env, 1)));

        if constexpr (isTube)
            if (tubeEven)
                u = u + pairOf (tubeEvenTerm (st.texture[0], lane (dry, 0), v.tubeEvenAmount, lane (env, 0)),
                                tubeEvenTerm (st.texture[1], lane (dry, 1), v.tubeEvenAmount, lane (env, 1)));

        if constexpr (isBulk)
            if (bulkTones)
                u = pairOf (bulkTone (st.texture[0], lane (u, 0), v.bulkLowCut, v.bulkHighCut),
                            bulkTone (st.texture[1], lane (u, 1), v.bulkLowCut, v.bulkHighCut));

        u = runPairSection (de0, deState0, u);
        u = runPairSection (de1, deState1, u);

        const auto o = flushPair (mulAdd (dcPole, dcOut, u - dcIn));
        dcIn = u;
        dcOut = o;
        auto result = o;

        if constexpr (isTube)
        {
            if (tubeBranch)
            {
                // At weight 1.0 the branch's drive, curve, soft-curve value and base makeup are the
                // main path's G, curve, y and makeup.
                const auto scaled = x * gain;
                const auto scaledPrevious = xPrevious * gain;
                const auto tau = pairOf (tubeCurveAntialiased (lane (scaled, 0), lane (scaledPrevious, 0)),
                                         tubeCurveAntialiased (lane (scaled, 1), lane (scaledPrevious, 1)));
                const auto lift = mulAdd (broadcast (tubeLiftMakeup - 1.0), s, broadcast (1.0));

                auto du = (mulAdd (broadcast (tubeBlendShare), tau * inverseGain - y, y) * lift - makeup * y) * onset;
                du = runPairSection (de0, tubeState0, du);
                du = runPairSection (de1, tubeState1, du);

                const auto to = flushPair (mulAdd (tubeDcPole, tubeDcOut, du - tubeDcIn));
                tubeDcIn = du;
                tubeDcOut = to;

                result = o + to;
                if (tubeSmoothing)
                    result = pairOf (outputSmoothing (st.texture[0], lane (result, 0), v.tubeSmoothing),
                                     outputSmoothing (st.texture[1], lane (result, 1), v.tubeSmoothing));
            }
        }

        storePair (clampPair (result, -outputLimit, outputLimit), outLeft, outRight, i);
    }

    storeSectionState (preState0, st.preEmphasis, 0);
    storeSectionState (preState1, st.preEmphasis, 1);
    storeSectionState (deState0, st.deEmphasis, 0);
    storeSectionState (deState1, st.deEmphasis, 1);
    storeSectionState (tubeState0, st.tubeDeEmphasis, 0);
    storeSectionState (tubeState1, st.tubeDeEmphasis, 1);
    storeState (env, st.channelEnvelope);
    storeState (previous, st.prevInput);
    storeState (dcIn, st.mainDcIn);
    storeState (dcOut, st.mainDcOut);
    storeState (tubeDcIn, st.tubeDcIn);
    storeState (tubeDcOut, st.tubeDcOut);
    st.levelEnvelope = level;
    st.tapeMagnet[0] = magnet[0];
    st.tapeMagnet[1] = magnet[1];
}
