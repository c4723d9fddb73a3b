// The body of the clean-dense stage's single-character kernels, compiled once per instruction set.
// CleanDenseVeskKernels.cpp and CleanDenseVeskKernelsAvx2.cpp include it inside an anonymous
// namespace of their own, after CleanDenseVeskShaping.inl and their definitions of
//   Pair (both channels of one sample) with pairOf (left, right), broadcast (x), lane (pair,
//   channel), loadPair (left, right, index), storePair (pair, left, right, index),
//   loadInterleaved (pointer) and storeInterleaved (pointer, pair) for two adjacent values, the operators
//   + - * / on pairs and with doubles, mulAdd (a, b, c) = a * b + c, absPair,
//   cleanPair (not finite to 0, then -32..32), flushPair (below 1e-30 to 0), clampPair,
//   selectGreater (a, b, ifTrue, ifFalse) and pickGreater, its form for single values,
//   bothBelow (x, level, limit) (either channel's x and level both below the limit) and
//   xorshiftNoise (states) (both generators' next values in -1..1, states in two 32-bit lanes);
//   Quad (both channels of two consecutive samples, lanes { i L, i R, i+1 L, i+1 R }) with
//   quadLoad (pointer), quadStore (pointer, quad), quadBroadcast (x), quadPairs (pointer) (the two
//   values there, each twice: a per-sample value for both channels of two samples), the operators + - * / on
//   quads and with doubles, quadMulAdd, quadSqrt, quadAbs, quadMin, quadMax, quadSoftCurve (bias,
//   offset, scale, present, previous), the antialiased soft curve lane by lane, and
//   quadOneMinusExp (1 - exp (-a) lane by lane).
// So every function here has internal linkage in each build.
//
// A kernel runs in passes over runs of at most kernelRunLength samples: the recursions (emphasis,
// envelopes, magnet, noise, tone filters, de-emphasis, DC blockers) sample by sample, and between
// them everything that depends only on the sample itself (drive, curve bias, makeup, the curves and
// their overdrive) for two samples at a time, so the divisions and square roots of consecutive
// samples overlap instead of waiting on each other. Every lane computes what the sample-by-sample
// form computes for it, so the result does not depend on how a block is cut into runs.

constexpr int kernelRunLength = 64;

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

inline Pair pairAt (const double* interleaved, int i) noexcept
{
    return loadInterleaved (interleaved + 2 * i);
}

inline void setPairAt (double* interleaved, int i, Pair p) noexcept
{
    storeInterleaved (interleaved + 2 * i, p);
}

// The values the kernels keep per sample between their passes, both channels interleaved (the
// per-sample scalars twice), with room for one sample of padding.
struct KernelRun
{
    static constexpr int capacity = 2 * (kernelRunLength + 2);

    alignas (32) double x[capacity]; // [2 (i + 1)]: the emphasised input; [0]: the one before
    alignas (32) double envelope[capacity];
    alignas (32) double level[capacity]; // per sample: the louder channel's envelope
    alignas (32) double full[capacity];  // Bulk: its full-level makeup by channel level
    // Per sample: the drive after the level's sag, its inverse and the soft curve's bias terms.
    alignas (32) double gain[capacity];
    alignas (32) double inverseGain[capacity];
    alignas (32) double bias[capacity], offset[capacity], scale[capacity];
    alignas (32) double delta[capacity]; // Warm Tape: the driven input's change
    alignas (32) double step[capacity];  // Warm Tape: the magnet step for it
    alignas (32) double a0[capacity], a1[capacity];
    alignas (32) double tau[capacity]; // Warm Tube: the antialiased tube curve
    alignas (32) double u[capacity];
    alignas (32) double dry[capacity];
    alignas (32) double even[capacity];       // Warm Tube: the even term's target
    alignas (32) double du[capacity];         // Warm Tube: the branch before its de-emphasis
    alignas (32) double gate[capacity];       // Warm Tape: the texture's gate of the channel level
    alignas (32) double noiseLevel[capacity]; // Warm Tape: the hiss's share of the channel level
    bool noiseReset[2][kernelRunLength];      // Warm Tape: the generator restarted at this sample
};

// One character at weight 1.0 over at most kernelRunLength samples: what the blended per-sample
// path computes for it, with the drive-derived values read once and both channels as one pair.
template <int characterType>
void runKernelRun (kestrum::CleanDenseVesk::State& st, const kestrum::CleanDenseVesk::DriveValues& v,
                   const kestrum::CleanDenseVesk::Coefficients& co, const kestrum::CleanDenseVesk::Config& config,
                   bool textureActive, const double* inLeft, const double* inRight, double* outLeft, double* outRight,
                   int numSamples, KernelRun& r) noexcept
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

    const auto n = numSamples;
    const auto padded = (n + 1) & ~1;

    //==============================================================================
    // Input, emphasis and envelopes, sample by sample.
    {
        auto preState0 = loadSectionState (st.preEmphasis, 0);
        auto preState1 = loadSectionState (st.preEmphasis, 1);
        auto env = loadState (st.channelEnvelope);
        auto level = st.levelEnvelope;
        setPairAt (r.x, 0, loadState (st.prevInput));
        int breakpoint[2] = { 20, 20 }; // Bulk: each channel's last breakpoint

        for (int i = 0; i < n; ++i)
        {
            auto x = cleanPair (loadPair (inLeft, inRight, i));
            x = runPairSection (pre0, preState0, x);
            x = runPairSection (pre1, preState1, x);

            const auto magnitude = absPair (x);
            const auto k = selectGreater (magnitude, env, broadcast (attack), broadcast (release));
            env = flushPair (mulAdd (k, env, (1.0 - k) * magnitude));

            const auto louder = maxOf (lane (magnitude, 0), lane (magnitude, 1));
            const auto levelStep = pickGreater (louder, level, attack, release);
            level = flushBelow (levelStep * level + (1.0 - levelStep) * louder);

            setPairAt (r.x, i + 1, x);
            setPairAt (r.envelope, i, env);
            r.level[i] = level;
            if constexpr (isBulk)
            {
                for (int ch = 0; ch < 2; ++ch)
                {
                    const auto e = lane (env, ch) * 1.075268817204301;
                    breakpoint[ch] = bulkBreakpoint (e, breakpoint[ch]);
                    r.full[2 * i + ch] = makeupFull + bulkCurveBetween (v.bulkCurve, e, breakpoint[ch]);
                }
            }
        }

        storeSectionState (preState0, st.preEmphasis, 0);
        storeSectionState (preState1, st.preEmphasis, 1);
        storeState (env, st.channelEnvelope);
        st.levelEnvelope = level;
        storeState (pairAt (r.x, n), st.prevInput);
        for (int i = n; i < ((n + 3) & ~3); ++i)
            r.level[i] = r.level[n - 1];

        // An odd run repeats its last sample, so the paired passes read only finite values.
        if (padded != n)
        {
            setPairAt (r.x, n + 1, pairAt (r.x, n));
            setPairAt (r.envelope, n, pairAt (r.envelope, n - 1));
            if constexpr (isBulk)
                setPairAt (r.full, n, pairAt (r.full, n - 1));
        }
    }

    //==============================================================================
    // Drive and curve bias of each sample, four samples at a time.
    for (int i = 0; i < n; i += 4)
    {
        const auto level = quadLoad (r.level + i);
        const auto q = level / (level + 0.25);
        const auto gain = quadBroadcast (preGain) / (quadBroadcast (1.0) + quadBroadcast (sagWeight) * q);
        quadStore (r.gain + i, gain);
        quadStore (r.inverseGain + i, quadBroadcast (1.0) / gain);

        if (!staticBias)
        {
            const auto b = quadBroadcast (biasBase) + quadBroadcast (biasDepth) * q;
            const auto root = quadSqrt (b * b + 1.0);
            quadStore (r.bias + i, b);
            quadStore (r.offset + i, b / root);
            quadStore (r.scale + i, root * root * root);
        }
    }

    // Warm Tape: the magnet's steps and the texture's gates, two samples at a time.
    if constexpr (isTape)
    {
        for (int i = 0; i < padded; i += 2)
        {
            const auto j = 2 * i;
            const auto delta = (quadLoad (r.x + j + 2) - quadLoad (r.x + j)) * quadPairs (r.gain + i);
            quadStore (r.delta + j, delta);
            quadStore (r.step + j, quadOneMinusExp (quadAbs (delta) * 1.4285714285714286));
            if (tapeExtras)
            {
                const auto env = quadLoad (r.envelope + j);
                quadStore (r.gate + j, quadGate (env));
                quadStore (r.noiseLevel + j, quadMin (8.0 * env, quadBroadcast (1.0)));
            }
        }
    }

    //==============================================================================
    // Warm Tape: the magnet follows the signal and the noise runs, sample by sample.
    if constexpr (isTape)
    {
        auto& t0 = st.texture[0];
        auto& t1 = st.texture[1];

        // A generator restart also clears the tone filters, which run in a later pass: they keep
        // their state here and are cleared there, at the same sample.
        double toneState[2][3];
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& t = st.texture[ch];
            toneState[ch][0] = t.tapeSmooth;
            toneState[ch][1] = t.bumpHigh;
            toneState[ch][2] = t.bumpLow;
        }

        // The generators' filters run as pairs while both channels have signal; a channel that
        // meets silence takes the generator's own step for that sample.
        auto smooth = pairOf (t0.noiseSmooth, t1.noiseSmooth);
        auto low = pairOf (t0.noiseLow, t1.noiseLow);
        auto wander = pairOf (t0.noiseWander, t1.noiseWander);
        auto last = pairOf (t0.lastNoise, t1.lastNoise);
        const auto smoothStep = pairOf (t0.noiseSmoothStep, t1.noiseSmoothStep);
        const auto lowStep = pairOf (t0.noiseLowStep, t1.noiseLowStep);
        const auto wanderStep = pairOf (t0.noiseWanderStep, t1.noiseWanderStep);
        const auto scale = pairOf (t0.noiseScale, t1.noiseScale);
        auto states = _mm_set_epi32 (0, 0, (int) t1.noiseState, (int) t0.noiseState);
        const auto syncGenerators = [&]
        {
            t0.noiseSmooth = lane (smooth, 0), t1.noiseSmooth = lane (smooth, 1);
            t0.noiseLow = lane (low, 0), t1.noiseLow = lane (low, 1);
            t0.noiseWander = lane (wander, 0), t1.noiseWander = lane (wander, 1);
            t0.lastNoise = lane (last, 0), t1.lastNoise = lane (last, 1);
            t0.noiseState = (uint32_t) _mm_cvtsi128_si32 (states);
            t1.noiseState = (uint32_t) _mm_cvtsi128_si32 (_mm_shuffle_epi32 (states, 0x01));
        };

        auto magnet = loadState (st.tapeMagnet);
        for (int i = 0; i < n; ++i)
        {
            const auto before = magnet;
            magnet = magnetStep (magnet, pairAt (r.delta, i), pairAt (r.step, i));

            const auto gainScalar = r.gain[i];
            const auto gain = broadcast (gainScalar);
            const auto x = pairAt (r.x, i + 1);
            auto a0 = pairAt (r.x, i) * gain - 0.18 * before;
            auto a1 = x * gain - 0.18 * magnet;

            if (tapeExtras)
            {
                const auto noiseGain = broadcast (noiseAmount * gainScalar);
                const auto previousNoise = last;
                r.noiseReset[0][i] = r.noiseReset[1][i] = false;

                const auto quiet = [] (const Texture& t, double value, double level)
                { return absOf (value) < 1.0e-5 && (level < 1.0e-5 || !t.generatorActive); };
                const auto meetsSilence =
                    t0.generatorActive && t1.generatorActive
                        ? bothBelow (x, pairAt (r.envelope, i), 1.0e-5)
                        : quiet (t0, lane (x, 0), r.envelope[2 * i]) || quiet (t1, lane (x, 1), r.envelope[2 * i + 1]);
                if (meetsSilence)
                {
                    syncGenerators();
                    for (int ch = 0; ch < 2; ++ch)
                    {
                        auto& t = st.texture[ch];
                        const auto wasActive = t.generatorActive;
                        nextNoise (t, r.x[2 * i + 2 + ch], r.envelope[2 * i + ch]);
                        r.noiseReset[ch][i] = wasActive && !t.generatorActive;
                    }
                    smooth = pairOf (t0.noiseSmooth, t1.noiseSmooth);
                    low = pairOf (t0.noiseLow, t1.noiseLow);
                    wander = pairOf (t0.noiseWander, t1.noiseWander);
                    last = pairOf (t0.lastNoise, t1.lastNoise);
                    states = _mm_set_epi32 (0, 0, (int) t1.noiseState, (int) t0.noiseState);
                }
                else
                {
                    t0.generatorActive = t1.generatorActive = true;
                    const auto noise = xorshiftNoise (states);
                    smooth = smooth + smoothStep * (noise - smooth);
                    low = low + lowStep * (smooth - low);
                    wander = wander + wanderStep * (noise * scale - wander);
                    last = (wander * 0.025 * x + (smooth - low) * pairAt (r.noiseLevel, i) * scale * 0.00035) *
                           pairAt (r.gate, i);
                }

                a0 = mulAdd (noiseGain, previousNoise, a0);
                a1 = mulAdd (noiseGain, last, a1);
            }

            setPairAt (r.a0, i, a0);
            setPairAt (r.a1, i, a1);
        }
        storeState (magnet, st.tapeMagnet);
        if (tapeExtras)
            syncGenerators();

        for (int ch = 0; ch < 2; ++ch)
        {
            auto& t = st.texture[ch];
            t.tapeSmooth = toneState[ch][0];
            t.bumpHigh = toneState[ch][1];
            t.bumpLow = toneState[ch][2];
        }

        if (padded != n)
        {
            setPairAt (r.a0, n, pairAt (r.a0, n - 1));
            setPairAt (r.a1, n, pairAt (r.a1, n - 1));
        }
    }

    // Warm Tube's branch: the antialiased tube curve of the driven input, channel by channel.
    if (tubeBranch)
    {
        for (int k = 0; k < 2 * n; ++k)
            r.tau[k] = tubeCurveAntialiased (r.x[k + 2] * r.gain[k / 2], r.x[k] * r.gain[k / 2]);
        if (padded != n)
            setPairAt (r.tau, n, pairAt (r.tau, n - 1));
    }

    //==============================================================================
    // The curves, their overdrive and the difference to the dry signal, two samples at a time.
    for (int i = 0; i < padded; i += 2)
    {
        const auto j = 2 * i;
        const auto x = quadLoad (r.x + j + 2);
        const auto previous = quadLoad (r.x + j);
        const auto gain = quadPairs (r.gain + i);
        const auto inverseGain = quadPairs (r.inverseGain + i);
        const auto a0 = isTape ? quadLoad (r.a0 + j) : previous * gain;
        const auto a1 = isTape ? quadLoad (r.a1 + j) : x * gain;

        const auto bias = staticBias ? quadBroadcast (staticCurve.bias) : quadPairs (r.bias + i);
        const auto offset = staticBias ? quadBroadcast (staticCurve.offset) : quadPairs (r.offset + i);
        const auto scale = staticBias ? quadBroadcast (staticCurve.scale) : quadPairs (r.scale + i);

        auto y = quadSoftCurve (bias, offset, scale, a1, a0) * inverseGain;
        if (overdriveBlend > 0.0)
        {
            const auto eightfold = 8.0 * gain;
            const auto y8 = quadSoftCurve (bias, offset, scale, eightfold * x, eightfold * previous);
            y = quadMulAdd (quadBroadcast (overdriveBlend), y8 * inverseGain * overdriveScale - y, y);
        }

        const auto dry = 0.5 * (x + previous);
        // Makeup: the characters' full-level makeup, faded in with the channel level.
        const auto full = isBulk ? quadLoad (r.full + j) : quadBroadcast (makeupFull);
        const auto fadeIn = quadMin (quadLoad (r.envelope + j) * inverseReference, quadBroadcast (1.0));
        const auto fade = (quadBroadcast (3.0) - 2.0 * fadeIn) * fadeIn * fadeIn;
        const auto makeup = quadMulAdd (full - makeupFloor, fade, quadBroadcast (makeupFloor));
        quadStore (r.u + j, (makeup * y - dry) * onset);
        quadStore (r.dry + j, dry);

        if (tubeEven)
        {
            const auto a = quadMax (quadAbs (dry) * 0.5, quadLoad (r.envelope + j));
            const auto b = quadMax (a - 0.45, quadBroadcast (0.0));
            quadStore (r.even + j, dry * dry / (7.0 * b * b + 2.8 * a * a + a + 0.02));
        }

        if (tubeBranch)
        {
            // At weight 1.0 the branch's drive, curve, soft-curve value and base makeup are the
            // main path's G, curve, y and makeup.
            const auto lift = quadMulAdd (quadBroadcast (tubeLiftMakeup - 1.0), fade, quadBroadcast (1.0));
            const auto tau = quadLoad (r.tau + j);
            quadStore (r.du + j,
                       (quadMulAdd (quadBroadcast (tubeBlendShare), tau * inverseGain - y, y) * lift - makeup * y) *
                           onset);
        }
    }

    //==============================================================================
    // Tone filters, de-emphasis and DC blockers, sample by sample.
    {
        auto deState0 = loadSectionState (st.deEmphasis, 0);
        auto deState1 = loadSectionState (st.deEmphasis, 1);
        auto tubeState0 = loadSectionState (st.tubeDeEmphasis, 0);
        auto tubeState1 = loadSectionState (st.tubeDeEmphasis, 1);
        auto dcIn = loadState (st.mainDcIn);
        auto dcOut = loadState (st.mainDcOut);
        auto tubeDcIn = loadState (st.tubeDcIn);
        auto tubeDcOut = loadState (st.tubeDcOut);

        auto& t0 = st.texture[0];
        auto& t1 = st.texture[1];
        auto tapeSmooth = pairOf (t0.tapeSmooth, t1.tapeSmooth);
        auto bumpHigh = pairOf (t0.bumpHigh, t1.bumpHigh);
        auto bumpLow = pairOf (t0.bumpLow, t1.bumpLow);
        const auto tapeSmoothStep = pairOf (t0.tapeSmoothStep, t1.tapeSmoothStep);
        const auto bumpHighStep = pairOf (t0.bumpHighStep, t1.bumpHighStep);
        const auto bumpLowStep = pairOf (t0.bumpLowStep, t1.bumpLowStep);

        for (int i = 0; i < n; ++i)
        {
            auto u = pairAt (r.u, i);

            if constexpr (isTape)
                if (tapeExtras)
                {
                    // Warm Tape's tone: a 4.8 kHz smoothing and a low bump of the dry signal.
                    if (r.noiseReset[0][i] || r.noiseReset[1][i])
                    {
                        double smooth[2] = { lane (tapeSmooth, 0), lane (tapeSmooth, 1) };
                        double high[2] = { lane (bumpHigh, 0), lane (bumpHigh, 1) };
                        double low[2] = { lane (bumpLow, 0), lane (bumpLow, 1) };
                        for (int ch = 0; ch < 2; ++ch)
                            if (r.noiseReset[ch][i])
                                smooth[ch] = high[ch] = low[ch] = 0.0;
                        tapeSmooth = loadState (smooth);
                        bumpHigh = loadState (high);
                        bumpLow = loadState (low);
                    }
                    tapeSmooth = flushPair (tapeSmooth + tapeSmoothStep * (u - tapeSmooth));
                    u = u + (tapeSmooth - u) * v.noiseSmoothing;
                    if (v.headBumpAmount > 0.0)
                    {
                        const auto dry = pairAt (r.dry, i);
                        bumpHigh = flushPair (bumpHigh + bumpHighStep * (dry - bumpHigh));
                        bumpLow = flushPair (bumpLow + bumpLowStep * (dry - bumpLow));
                        u = u + (bumpHigh - bumpLow) * v.headBumpAmount * pairAt (r.gate, i);
                    }
                }

            if constexpr (isTube)
                if (tubeEven)
                {
                    t0.evenTerm = flushBelow (t0.evenTerm + t0.evenTermStep * (r.even[2 * i] - t0.evenTerm));
                    t1.evenTerm = flushBelow (t1.evenTerm + t1.evenTermStep * (r.even[2 * i + 1] - t1.evenTerm));
                    u = u + pairOf (v.tubeEvenAmount * t0.evenTerm, v.tubeEvenAmount * t1.evenTerm);
                }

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
                    auto du = pairAt (r.du, i);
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

        if (tapeExtras)
        {
            t0.tapeSmooth = lane (tapeSmooth, 0), t1.tapeSmooth = lane (tapeSmooth, 1);
            t0.bumpHigh = lane (bumpHigh, 0), t1.bumpHigh = lane (bumpHigh, 1);
            t0.bumpLow = lane (bumpLow, 0), t1.bumpLow = lane (bumpLow, 1);
        }

        storeSectionState (deState0, st.deEmphasis, 0);
        storeSectionState (deState1, st.deEmphasis, 1);
        storeSectionState (tubeState0, st.tubeDeEmphasis, 0);
        storeSectionState (tubeState1, st.tubeDeEmphasis, 1);
        storeState (dcIn, st.mainDcIn);
        storeState (dcOut, st.mainDcOut);
        storeState (tubeDcIn, st.tubeDcIn);
        storeState (tubeDcOut, st.tubeDcOut);
    }
}

template <int characterType>
void runKernel (kestrum::CleanDenseVesk::State& st, const kestrum::CleanDenseVesk::DriveValues& v,
                const kestrum::CleanDenseVesk::Coefficients& co, const kestrum::CleanDenseVesk::Config& config,
                bool textureActive, const double* inLeft, const double* inRight, double* outLeft, double* outRight,
                int numSamples) noexcept
{
    KernelRun run;
    for (int start = 0; start < numSamples; start += kernelRunLength)
    {
        const auto length = numSamples - start < kernelRunLength ? numSamples - start : kernelRunLength;
        runKernelRun<characterType> (st, v, co, config, textureActive, inLeft + start, inRight + start, outLeft + start,
                                     outRight + start, length, run);
    }
}
