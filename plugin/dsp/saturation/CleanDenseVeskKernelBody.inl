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
//   Quad (both channels of Quad::samples consecutive samples, lanes { i L, i R, i+1 L, i+1 R, ... }) with
//   quadLoad (pointer), quadStore (pointer, quad), quadBroadcast (x), quadPairs (pointer) (the
//   Quad::samples values there, each twice: a per-sample value for both channels), the operators + - * / on
//   quads and with doubles, quadMulAdd, quadSqrt, quadAbs, quadMin, quadMax, quadSoftCurve (bias,
//   offset, scale, present, previous), the antialiased soft curve lane by lane, and
//   quadOneMinusExp (1 - exp (-a) lane by lane).
// So every function here has internal linkage in each build. The sample-by-sample input and output
// passes are written for W bands side by side: Lanes<W>::V holds both channels of each band (band
// b's in lanes 2b, 2b + 1), Lanes<W>::join and split turn W pairs into one V and back, and V has
// the pair operations above; Lanes<W>::States holds the noise generators' states (loadStates,
// storeStates, noise). Lanes<1> (one band, V = Pair) is defined here; a build that runs two or four
// bands together defines Lanes<2> or Lanes<4> with the same operations on its wider V.
//
// A kernel runs in passes over runs of at most kernelRunLength samples: the recursions (emphasis,
// envelopes, magnet, noise, tone filters, de-emphasis, DC blockers) sample by sample, and between
// them everything that depends only on the sample itself (drive, curve bias, makeup, the curves and
// their overdrive) for two samples at a time, so the divisions and square roots of consecutive
// samples overlap instead of waiting on each other. Every lane computes what the sample-by-sample
// form computes for it, so the result does not depend on how a block is cut into runs.

constexpr int kernelRunLength = kestrum::CleanDenseVesk::kernelRunLength;

// The pointwise passes take Quad::samples samples of both channels at a time (2, or 4 where a
// Quad is a 512-bit register); a run's arrays are padded to whole quads by repeating its last
// sample, so those passes read only finite values.
constexpr int quadSamples = Quad::samples;

inline int paddedLength (int n) noexcept
{
    return (n + quadSamples - 1) & ~(quadSamples - 1);
}

// The per-sample scalars (level, drive and curve bias) take 2 * quadSamples samples at a time.
inline int paddedScalarLength (int n) noexcept
{
    return (n + 2 * quadSamples - 1) & ~(2 * quadSamples - 1);
}

struct KernelSection
{
    Pair b0, b1, a1;
};

inline KernelSection kernelSection (const kestrum::CleanDenseVesk::Section& s) noexcept
{
    return { broadcast (s.b0), broadcast (s.b1), broadcast (s.a1) };
}

// A section's coefficients lane by lane, with the two a state step takes where the build shortens
// the chain (shortChains): s' = direct x - a1 s, the same step as b1 x - a1 y with y = b0 x + s,
// so that the state waits on one fused multiply-add per sample instead of two.
template <typename V>
struct LaneSection
{
    V b0, b1, a1, direct, negativeA1;
};

template <typename Section, typename V>
inline V runPairSection (const Section& section, V& s, V x) noexcept
{
    const auto y = mulAdd (section.b0, x, s);
    s = flushPair (section.b1 * x - section.a1 * y);
    return y;
}

// The flush of a recursion's new state ends every step of its chain (abs, compare, mask). Where the
// build defers it (deferredFlushes), a stretch of samples runs without it while smallest collects
// each state's smallest magnitude; only when one came below the flush level (or to 0) does the
// stretch run again from its saved start with every flush. Where no state came below it, every
// flush would have kept its value, so both give the same values.
template <bool flushing, typename V>
[[gnu::always_inline]] inline V settle (V value, V& smallest) noexcept
{
    if constexpr (flushing)
    {
        return flushPair (value);
    }
    else
    {
        smallest = smallestMagnitude (smallest, value);
        return value;
    }
}

template <bool flushing, typename Section, typename V>
[[gnu::always_inline]] inline V runSettledSection (const Section& section, V& s, V x, V& smallest) noexcept
{
    const auto y = mulAdd (section.b0, x, s);
    if constexpr (shortChains)
        s = settle<flushing> (mulAdd (section.negativeA1, s, section.direct * x), smallest);
    else
        s = settle<flushing> (section.b1 * x - section.a1 * y, smallest);
    return y;
}

// A one-pole step s + k (x - s); where the build shortens the chain, as (1 - k) s + k x with
// keep = 1 - k, one fused multiply-add on the state.
template <typename V>
[[gnu::always_inline]] inline V onePole (V s, V k, V keep, V x) noexcept
{
    if constexpr (shortChains)
        return mulAdd (keep, s, k * x);
    else
        return s + k * (x - s);
}

// Runs stretch (flushing) for a stretch of samples: once without flushes where the build defers
// them and, when a state came below the flush level, again from the start (restore) with them.
template <typename Stretch, typename Restore>
[[gnu::always_inline]] inline void runStretch (Stretch stretch, Restore restore) noexcept
{
    if constexpr (deferredFlushes)
    {
        if (!kestrum::CleanDenseVesk::flushesEveryStep())
        {
            if (!anyBelowFlush (stretch (std::false_type {})))
                return;
            restore();
        }
    }
    stretch (std::true_type {});
}

template <size_t W>
struct Lanes;

template <>
struct Lanes<1>
{
    using V = Pair;
    using States = __m128i; // the generators' xorshift32 states, two per band
    static States loadStates (const uint32_t* p) noexcept
    {
        return _mm_load_si128 (reinterpret_cast<const __m128i*> (p));
    }
    static void storeStates (uint32_t* p, States s) noexcept { _mm_store_si128 (reinterpret_cast<__m128i*> (p), s); }
    static V noise (States& states) noexcept { return xorshiftNoise (states); }
    static V join (const Pair (&p)[1]) noexcept { return p[0]; }
    static void split (V v, Pair (&p)[1]) noexcept { p[0] = v; }
};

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

// The values the kernels keep per sample between their passes (see CleanDenseVesk.h): each stage
// owns one, so a kernel keeps nothing on the stack.
using KernelRun = kestrum::CleanDenseVesk::KernelScratch;
static_assert (KernelRun::capacity >= 2 * (kernelRunLength + 2));

// One band's share of a kernel run: its stage's state, drive values, coefficients and switches,
// its input and output and its buffers between the passes.
struct KernelBand
{
    kestrum::CleanDenseVesk::State* st;
    const kestrum::CleanDenseVesk::DriveValues* v;
    const kestrum::CleanDenseVesk::Coefficients* co;
    const kestrum::CleanDenseVesk::Config* config;
    bool textureActive;
    const double* inLeft;
    const double* inRight;
    double* outLeft;
    double* outRight;
    KernelRun* r;
};

// One value per band, each on both of its channels' lanes.
template <size_t W, typename Get>
inline typename Lanes<W>::V perBand (const KernelBand (&bands)[W], Get get) noexcept
{
    Pair p[W];
    for (size_t b = 0; b < W; ++b)
        p[b] = get (bands[b]);
    return Lanes<W>::join (p);
}

template <size_t W, typename Get>
inline LaneSection<typename Lanes<W>::V> sectionOf (const KernelBand (&bands)[W], Get section) noexcept
{
    return { perBand<W> (bands, [&] (const KernelBand& b) { return broadcast (section (b).b0); }),
             perBand<W> (bands, [&] (const KernelBand& b) { return broadcast (section (b).b1); }),
             perBand<W> (bands, [&] (const KernelBand& b) { return broadcast (section (b).a1); }),
             perBand<W> (bands, [&] (const KernelBand& b)
                         { return broadcast (section (b).b1 - section (b).a1 * section (b).b0); }),
             perBand<W> (bands, [&] (const KernelBand& b) { return broadcast (-section (b).a1); }) };
}

// What decides which parts of the output pass run; bands share an output pass only when these
// agree.
struct OutputSwitches
{
    bool tapeExtras, headBump, tubeEven, tubeBranch, tubeSmoothing, bulkTones;

    bool operator== (const OutputSwitches& o) const noexcept
    {
        return tapeExtras == o.tapeExtras && headBump == o.headBump && tubeEven == o.tubeEven &&
               tubeBranch == o.tubeBranch && tubeSmoothing == o.tubeSmoothing && bulkTones == o.bulkTones;
    }
};

template <int characterType>
inline OutputSwitches outputSwitches (const KernelBand& band) noexcept
{
    const auto& v = *band.v;
    const auto tapeExtras = characterType == 0 && band.textureActive;
    return { tapeExtras,
             tapeExtras && v.headBumpAmount > 0.0,
             characterType == 1 && v.tubeEvenAmount > 0.0,
             characterType == 1 && v.tubeBlend > 0.0,
             characterType == 1 && v.tubeBlend > 0.0 && v.tubeSmoothing > 0.0,
             characterType == 3 && v.bulkLowCut > 0.0 };
}

// The end of a band's input pass: its last input for the next run, and the run's per-sample values
// padded to what the pointwise passes read.
template <int characterType>
inline void finishInputRun (kestrum::CleanDenseVesk::State& st, KernelRun& r, int n) noexcept
{
    storeState (pairAt (r.x, n), st.prevInput);
    for (int i = n; i < paddedScalarLength (n); ++i)
        r.level[i] = r.level[n - 1];

    for (int i = n; i < paddedLength (n); ++i)
    {
        setPairAt (r.x, i + 1, pairAt (r.x, n));
        setPairAt (r.envelope, i, pairAt (r.envelope, n - 1));
        if constexpr (characterType == 3)
            setPairAt (r.full, i, pairAt (r.full, n - 1));
    }
}

// Whether a build's Lanes<W> gives each band's louder channel on both of its lanes
// (louderOfEachBand), so that the bands' level envelopes run in one register beside their channels'
// envelopes instead of as a scalar chain per band.
template <typename L, typename = void>
struct HasLevelLanes : std::false_type
{
};

template <typename L>
struct HasLevelLanes<L, std::void_t<decltype (L::louderOfEachBand (std::declval<typename L::V>()))>>
    : std::true_type
{
};

//==============================================================================
// Input, emphasis and envelopes, sample by sample, for W bands side by side.
template <int characterType, size_t W>
[[gnu::always_inline]] inline void runInputPass (const KernelBand (&bands)[W], int n) noexcept
{
    using L = Lanes<W>;
    constexpr bool isBulk = characterType == 3;
    constexpr bool levelLanes = HasLevelLanes<L>::value;

    const auto pre0 = sectionOf<W> (
        bands, [](const KernelBand& b) -> const auto& { return b.co->preEmphasis[0]; });
    const auto pre1 = sectionOf<W> (
        bands, [](const KernelBand& b) -> const auto& { return b.co->preEmphasis[1]; });
    const auto attack = perBand<W> (bands, [] (const KernelBand& b) { return broadcast (b.co->attack); });
    const auto release = perBand<W> (bands, [] (const KernelBand& b) { return broadcast (b.co->release); });

    auto preState0 = perBand<W> (bands, [] (const KernelBand& b) { return loadSectionState (b.st->preEmphasis, 0); });
    auto preState1 = perBand<W> (bands, [] (const KernelBand& b) { return loadSectionState (b.st->preEmphasis, 1); });
    auto env = perBand<W> (bands, [] (const KernelBand& b) { return loadState (b.st->channelEnvelope); });
    // The scalars the loop reads, in locals: its stores could otherwise alias them.
    double level[W], attackOf[W], releaseOf[W], makeupFullOf[W];
    int breakpoint[W][2]; // Bulk: each channel's last breakpoint
    for (size_t b = 0; b < W; ++b)
    {
        attackOf[b] = bands[b].co->attack;
        releaseOf[b] = bands[b].co->release;
        makeupFullOf[b] = bands[b].v->makeupFull;
        level[b] = bands[b].st->levelEnvelope;
        setPairAt (bands[b].r->x, 0, loadState (bands[b].st->prevInput));
        breakpoint[b][0] = breakpoint[b][1] = 20;
    }
    // Where the build has them, the levels in lanes: each band's on both of its lanes.
    auto levels = perBand<W> (bands, [] (const KernelBand& b) { return broadcast (b.st->levelEnvelope); });

    // The stretch's start, for a second run with the flushes.
    const auto startPre0 = preState0, startPre1 = preState1, startEnv = env, startLevels = levels;
    double startLevel[W];
    for (size_t b = 0; b < W; ++b)
        startLevel[b] = level[b];
    const auto ones = perBand<W> (bands, [] (const KernelBand&) { return broadcast (1.0); });

    const auto stretch = [&](auto flushTag) __attribute__ ((always_inline))
    {
        constexpr bool flushing = decltype (flushTag)::value;
        auto smallest = ones;
        for (int i = 0; i < n; ++i)
        {
            Pair in[W];
            for (size_t b = 0; b < W; ++b)
                in[b] = loadPair (bands[b].inLeft, bands[b].inRight, i);
            auto x = cleanPair (L::join (in));
            x = runSettledSection<flushing> (pre0, preState0, x, smallest);
            x = runSettledSection<flushing> (pre1, preState1, x, smallest);

            // Both of the envelope's steps from the same operands, the choice made afterwards, so that
            // the comparison is not part of the recursion's chain.
            const auto magnitude = absPair (x);
            const auto rising = mulAdd (attack, env, (1.0 - attack) * magnitude);
            const auto falling = mulAdd (release, env, (1.0 - release) * magnitude);
            env = settle<flushing> (selectGreater (magnitude, env, rising, falling), smallest);

            Pair xs[W], envs[W], magnitudes[W], levelPairs[W];
            L::split (x, xs);
            L::split (env, envs);
            L::split (magnitude, magnitudes);
            if constexpr (levelLanes)
            {
                // The same steps as the scalar chain below, lane by lane, its flush deferred.
                const auto louder = L::louderOfEachBand (magnitude);
                const auto risingLevel = mulAdd (attack, levels, (1.0 - attack) * louder);
                const auto fallingLevel = mulAdd (release, levels, (1.0 - release) * louder);
                levels = settle<flushing> (selectGreater (louder, levels, risingLevel, fallingLevel), smallest);
                L::split (levels, levelPairs);
            }
            for (size_t b = 0; b < W; ++b)
            {
                const auto& band = bands[b];
                auto& r = *band.r;
                if constexpr (levelLanes)
                {
                    level[b] = lane (levelPairs[b], 0);
                }
                else
                {
                    const auto louder = maxOf (lane (magnitudes[b], 0), lane (magnitudes[b], 1));
                    const auto rising = attackOf[b] * level[b] + (1.0 - attackOf[b]) * louder;
                    const auto falling = releaseOf[b] * level[b] + (1.0 - releaseOf[b]) * louder;
                    level[b] = flushBelow (pickGreater (louder, level[b], rising, falling));
                }

                setPairAt (r.x, i + 1, xs[b]);
                setPairAt (r.envelope, i, envs[b]);
                r.level[i] = level[b];
                if constexpr (isBulk)
                {
                    for (int ch = 0; ch < 2; ++ch)
                    {
                        const auto e = lane (envs[b], ch) * 1.075268817204301;
                        breakpoint[b][ch] = bulkBreakpoint (e, breakpoint[b][ch]);
                        r.full[2 * i + ch] =
                            makeupFullOf[b] + bulkCurveBetween (band.v->bulkCurve, e, breakpoint[b][ch]);
                    }
                }
            }
        }
        return smallest;
    };
    runStretch (stretch,
                [&]
                {
                    preState0 = startPre0;
                    preState1 = startPre1;
                    env = startEnv;
                    levels = startLevels;
                    for (size_t b = 0; b < W; ++b)
                    {
                        level[b] = startLevel[b];
                        breakpoint[b][0] = breakpoint[b][1] = 20;
                    }
                });

    Pair states0[W], states1[W], envs[W];
    L::split (preState0, states0);
    L::split (preState1, states1);
    L::split (env, envs);
    for (size_t b = 0; b < W; ++b)
    {
        auto& st = *bands[b].st;
        storeSectionState (states0[b], st.preEmphasis, 0);
        storeSectionState (states1[b], st.preEmphasis, 1);
        storeState (envs[b], st.channelEnvelope);
        st.levelEnvelope = level[b];
        finishInputRun<characterType> (st, *bands[b].r, n);
    }
}

//==============================================================================
// What depends on one band alone and on each sample by itself: drive and curve bias (curves false;
// Warm Tape: also the magnet's steps), or Warm Tube's branch, the curves and the difference to the
// dry signal (curves true).
template <int characterType, bool curves>
[[gnu::always_inline]] inline void runBandPass (const KernelBand& band, int n) noexcept
{
    [[maybe_unused]] constexpr bool isTape = characterType == 0;
    [[maybe_unused]] constexpr bool isTube = characterType == 1;
    [[maybe_unused]] constexpr bool isBulk = characterType == 3;

    [[maybe_unused]] auto& st = *band.st;
    [[maybe_unused]] const auto& v = *band.v;
    [[maybe_unused]] const auto& config = *band.config;
    auto& r = *band.r;

    [[maybe_unused]] const auto sagWeight = config.sag * v.envelopeDriveWeight;
    [[maybe_unused]] const auto staticBias = v.biasIsStatic;
    [[maybe_unused]] const auto staticCurve = v.staticBiasCurve;
    [[maybe_unused]] const auto biasBase = config.bias * v.biasWeight;
    [[maybe_unused]] const auto biasDepth = config.dynamicBiasDepth * v.envelopeBiasWeight;
    [[maybe_unused]] const auto preGain = v.preGain;
    [[maybe_unused]] const auto makeupFloor = v.makeupFloor;
    [[maybe_unused]] const auto makeupFull = v.makeupFull;
    [[maybe_unused]] const auto inverseReference = 1.0 / v.makeupReference;
    [[maybe_unused]] const auto overdriveBlend = v.overdriveBlend;
    [[maybe_unused]] const auto overdriveScale = 0.125 / makeupFloor;
    [[maybe_unused]] const auto onset = v.driveOnset;
    [[maybe_unused]] const auto noiseAmount = v.noiseAmount;
    [[maybe_unused]] const auto tapeExtras = isTape && band.textureActive;
    [[maybe_unused]] const auto tubeEven = isTube && v.tubeEvenAmount > 0.0;
    [[maybe_unused]] const auto tubeBranch = isTube && v.tubeBlend > 0.0;
    [[maybe_unused]] const auto tubeBlendShare = 0.732 * v.highDrive;
    [[maybe_unused]] const auto tubeLiftMakeup = (1.0 + 0.0839269140212036 * v.highDrive) * v.tubeMakeup;
    [[maybe_unused]] const auto padded = paddedLength (n);

    if constexpr (!curves)
    {
        //==============================================================================
        // Drive and curve bias of each sample, 2 * quadSamples samples at a time.
        for (int i = 0; i < n; i += 2 * quadSamples)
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

        // Warm Tape: the magnet's steps and the texture's gates, quadSamples samples at a time.
        if constexpr (isTape)
        {
            // Through a run whose channel levels all reach 1e-4 the gate is fully open (exactly 1)
            // and takes no division.
            auto gateOpen = false;
            if (tapeExtras)
            {
                auto smallest = quadBroadcast (1.0);
                for (int i = 0; i < padded; i += quadSamples)
                    smallest = quadMin (smallest, quadLoad (r.envelope + 2 * i));
                double lanes[2 * quadSamples];
                quadStore (lanes, smallest);
                gateOpen = true;
                for (const auto level : lanes)
                    gateOpen = gateOpen && level >= 1.0e-4;
            }
            r.gateOpen = gateOpen;

            for (int i = 0; i < padded; i += quadSamples)
            {
                const auto j = 2 * i;
                const auto delta = (quadLoad (r.x + j + 2) - quadLoad (r.x + j)) * quadPairs (r.gain + i);
                const auto step = quadOneMinusExp (quadAbs (delta) * 1.4285714285714286);
                if constexpr (shortChains)
                {
                    Quad keep, pull;
                    quadMagnetPull (delta, step, keep, pull);
                    quadStore (r.magnetKeep + j, keep);
                    quadStore (r.magnetPull + j, pull);
                }
                else
                {
                    quadStore (r.delta + j, delta);
                    quadStore (r.step + j, step);
                }
                if (tapeExtras)
                {
                    const auto env = quadLoad (r.envelope + j);
                    quadStore (r.gate + j, gateOpen ? quadBroadcast (1.0) : quadGate (env));
                    quadStore (r.noiseLevel + j, quadMin (8.0 * env, quadBroadcast (1.0)));
                }
            }
        }
    }
    else
    {
        // Warm Tube's branch: the antialiased tube curve of the driven input, channel by channel.
        if (tubeBranch)
        {
            for (int k = 0; k < 2 * n; ++k)
                r.tau[k] = tubeCurveAntialiased (r.x[k + 2] * r.gain[k / 2], r.x[k] * r.gain[k / 2]);
            for (int i = n; i < padded; ++i)
                setPairAt (r.tau, i, pairAt (r.tau, n - 1));
        }

        //==============================================================================
        // The curves, their overdrive and the difference to the dry signal, quadSamples samples at
        // a time.
        for (int i = 0; i < padded; i += quadSamples)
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
    }
}

//==============================================================================
// Warm Tape: the magnet follows the signal and the noise runs, sample by sample, for W bands side
// by side whose texture switch agrees.
template <size_t W>
[[gnu::always_inline]] inline void runTapeMagnetPass (const KernelBand (&bands)[W], int n) noexcept
{
    using L = Lanes<W>;
    using TextureChannel = kestrum::CleanDenseVesk::TextureChannel;
    const auto tapeExtras = bands[0].textureActive;
    const auto padded = paddedLength (n);

    // A generator restart also clears the tone filters, which run in a later pass: they keep
    // their state here and are cleared there, at the same sample.
    double toneState[W][2][3];
    for (size_t b = 0; b < W; ++b)
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& t = bands[b].st->texture[ch];
            toneState[b][ch][0] = t.tapeSmooth;
            toneState[b][ch][1] = t.bumpHigh;
            toneState[b][ch][2] = t.bumpLow;
        }

    // The generators' filters run side by side while every channel has signal; a band with a
    // channel that meets silence takes the generator's own steps for that sample.
    const auto texturePair = [] (const KernelBand& b, double TextureChannel::*value)
    { return pairOf (b.st->texture[0].*value, b.st->texture[1].*value); };
    const auto generatorLanes = [&] (double TextureChannel::*value)
    { return perBand<W> (bands, [&] (const KernelBand& b) { return texturePair (b, value); }); };
    auto smooth = generatorLanes (&TextureChannel::noiseSmooth);
    auto low = generatorLanes (&TextureChannel::noiseLow);
    auto wander = generatorLanes (&TextureChannel::noiseWander);
    auto last = generatorLanes (&TextureChannel::lastNoise);
    const auto smoothStep = generatorLanes (&TextureChannel::noiseSmoothStep);
    const auto lowStep = generatorLanes (&TextureChannel::noiseLowStep);
    const auto wanderStep = generatorLanes (&TextureChannel::noiseWanderStep);
    const auto smoothKeep = 1.0 - smoothStep, lowKeep = 1.0 - lowStep, wanderKeep = 1.0 - wanderStep;
    const auto scale = generatorLanes (&TextureChannel::noiseScale);
    alignas (32) uint32_t stateLanes[W < 2 ? 4 : 2 * W] {};
    for (size_t b = 0; b < W; ++b)
    {
        stateLanes[2 * b] = bands[b].st->texture[0].noiseState;
        stateLanes[2 * b + 1] = bands[b].st->texture[1].noiseState;
    }
    auto states = L::loadStates (stateLanes);

    // One band's generators from the lanes to its texture channels, and back.
    const auto syncBand = [&] (size_t b)
    {
        Pair values[4][W];
        L::split (smooth, values[0]);
        L::split (low, values[1]);
        L::split (wander, values[2]);
        L::split (last, values[3]);
        auto& t0 = bands[b].st->texture[0];
        auto& t1 = bands[b].st->texture[1];
        t0.noiseSmooth = lane (values[0][b], 0), t1.noiseSmooth = lane (values[0][b], 1);
        t0.noiseLow = lane (values[1][b], 0), t1.noiseLow = lane (values[1][b], 1);
        t0.noiseWander = lane (values[2][b], 0), t1.noiseWander = lane (values[2][b], 1);
        t0.lastNoise = lane (values[3][b], 0), t1.lastNoise = lane (values[3][b], 1);
        L::storeStates (stateLanes, states);
        t0.noiseState = stateLanes[2 * b];
        t1.noiseState = stateLanes[2 * b + 1];
    };
    const auto loadBand = [&] (size_t b)
    {
        const auto& band = bands[b];
        const auto replace = [&] (auto& lanes, double TextureChannel::*value)
        {
            Pair values[W];
            L::split (lanes, values);
            values[b] = texturePair (band, value);
            lanes = L::join (values);
        };
        replace (smooth, &TextureChannel::noiseSmooth);
        replace (low, &TextureChannel::noiseLow);
        replace (wander, &TextureChannel::noiseWander);
        replace (last, &TextureChannel::lastNoise);
        L::storeStates (stateLanes, states);
        stateLanes[2 * b] = band.st->texture[0].noiseState;
        stateLanes[2 * b + 1] = band.st->texture[1].noiseState;
        states = L::loadStates (stateLanes);
    };

    const auto gather = [&bands] (int i, double (KernelRun::*values)[KernelRun::capacity])
    {
        Pair p[W];
        for (size_t b = 0; b < W; ++b)
            p[b] = pairAt ((*bands[b].r).*values, i);
        return L::join (p);
    };
    const auto eachBand = [&bands] (auto value)
    {
        Pair p[W];
        for (size_t b = 0; b < W; ++b)
            p[b] = broadcast (value (bands[b]));
        return L::join (p);
    };

    double noiseAmountOf[W];
    for (size_t b = 0; b < W; ++b)
        noiseAmountOf[b] = bands[b].v->noiseAmount;

    // The generator restarts of the run, marked where they happen.
    if (tapeExtras)
        for (size_t b = 0; b < W; ++b)
        {
            auto& r = *bands[b].r;
            r.anyNoiseReset = false;
            std::fill (r.noiseReset[0], r.noiseReset[0] + n, false);
            std::fill (r.noiseReset[1], r.noiseReset[1] + n, false);
        }

    auto magnet = perBand<W> (bands, [] (const KernelBand& b) { return loadState (b.st->tapeMagnet); });
    for (int i = 0; i < n; ++i)
    {
        const auto before = magnet;
        if constexpr (shortChains)
            magnet = clampPair (mulAdd (gather (i, &KernelRun::magnetKeep), magnet, gather (i, &KernelRun::magnetPull)),
                                -1.0, 1.0);
        else
            magnet = magnetStep (magnet, gather (i, &KernelRun::delta), gather (i, &KernelRun::step));

        const auto gain = eachBand ([i] (const KernelBand& b) { return b.r->gain[i]; });
        const auto x = gather (i + 1, &KernelRun::x);
        auto a0 = gather (i, &KernelRun::x) * gain - 0.18 * before;
        auto a1 = x * gain - 0.18 * magnet;

        if (tapeExtras)
        {
            Pair noiseGains[W];
            for (size_t b = 0; b < W; ++b)
                noiseGains[b] = broadcast (noiseAmountOf[b] * bands[b].r->gain[i]);
            const auto noiseGain = L::join (noiseGains);
            const auto previousNoise = last;

            const auto quiet = [] (const Texture& t, double value, double level)
            { return absOf (value) < 1.0e-5 && (level < 1.0e-5 || !t.generatorActive); };
            Pair xs[W];
            L::split (x, xs);
            bool meetsSilence[W], bothActive[W];
            auto anyMeets = false, allMeet = true;
            for (size_t b = 0; b < W; ++b)
            {
                auto& r = *bands[b].r;
                const auto& t0 = bands[b].st->texture[0];
                const auto& t1 = bands[b].st->texture[1];
                bothActive[b] = t0.generatorActive && t1.generatorActive;
                meetsSilence[b] = bothActive[b] ? bothBelow (xs[b], pairAt (r.envelope, i), 1.0e-5)
                                                : quiet (t0, lane (xs[b], 0), r.envelope[2 * i]) ||
                                                      quiet (t1, lane (xs[b], 1), r.envelope[2 * i + 1]);
                anyMeets = anyMeets || meetsSilence[b];
                allMeet = allMeet && meetsSilence[b];
            }

            for (size_t b = 0; b < W; ++b)
                if (meetsSilence[b])
                    syncBand (b);

            if (!allMeet)
            {
                for (size_t b = 0; b < W; ++b)
                    if (!meetsSilence[b] && !bothActive[b])
                        bands[b].st->texture[0].generatorActive = bands[b].st->texture[1].generatorActive = true;
                const auto noise = L::noise (states);
                smooth = onePole (smooth, smoothStep, smoothKeep, noise);
                low = onePole (low, lowStep, lowKeep, smooth);
                wander = onePole (wander, wanderStep, wanderKeep, noise * scale);
                last = (wander * 0.025 * x + (smooth - low) * gather (i, &KernelRun::noiseLevel) * scale * 0.00035) *
                       gather (i, &KernelRun::gate);
            }

            if (anyMeets)
            {
                for (size_t b = 0; b < W; ++b)
                {
                    if (!meetsSilence[b])
                        continue;
                    auto& r = *bands[b].r;
                    for (int ch = 0; ch < 2; ++ch)
                    {
                        auto& t = bands[b].st->texture[ch];
                        const auto wasActive = t.generatorActive;
                        nextNoise (t, r.x[2 * i + 2 + ch], r.envelope[2 * i + ch]);
                        r.noiseReset[ch][i] = wasActive && !t.generatorActive;
                        r.anyNoiseReset = r.anyNoiseReset || r.noiseReset[ch][i];
                    }
                    loadBand (b);
                }
            }

            a0 = mulAdd (noiseGain, previousNoise, a0);
            a1 = mulAdd (noiseGain, last, a1);
        }

        Pair first[W], second[W];
        L::split (a0, first);
        L::split (a1, second);
        for (size_t b = 0; b < W; ++b)
        {
            setPairAt (bands[b].r->a0, i, first[b]);
            setPairAt (bands[b].r->a1, i, second[b]);
        }
    }

    Pair magnets[W];
    L::split (magnet, magnets);
    for (size_t b = 0; b < W; ++b)
    {
        auto& st = *bands[b].st;
        auto& r = *bands[b].r;
        storeState (magnets[b], st.tapeMagnet);
        if (tapeExtras)
            syncBand (b);

        for (int ch = 0; ch < 2; ++ch)
        {
            auto& t = st.texture[ch];
            t.tapeSmooth = toneState[b][ch][0];
            t.bumpHigh = toneState[b][ch][1];
            t.bumpLow = toneState[b][ch][2];
        }

        for (int i = n; i < padded; ++i)
        {
            setPairAt (r.a0, i, pairAt (r.a0, n - 1));
            setPairAt (r.a1, i, pairAt (r.a1, n - 1));
        }
    }
}

#include "CleanDenseVeskTapeOneBand.inl"

//==============================================================================
// Tone filters, de-emphasis and DC blockers, sample by sample, for W bands side by side whose
// output switches agree.
template <int characterType, size_t W>
[[gnu::always_inline]] inline void runOutputPass (const KernelBand (&bands)[W], int n) noexcept
{
    using L = Lanes<W>;
    constexpr bool isTape = characterType == 0;
    constexpr bool isTube = characterType == 1;
    constexpr bool isBulk = characterType == 3;
    constexpr double outputLimit = 8.0;

    const auto switches = outputSwitches<characterType> (bands[0]);
    const auto de0 = sectionOf<W> (
        bands, [](const KernelBand& b) -> const auto& { return b.co->deEmphasis[0]; });
    const auto de1 = sectionOf<W> (
        bands, [](const KernelBand& b) -> const auto& { return b.co->deEmphasis[1]; });
    const auto dcPole = perBand<W> (bands, [] (const KernelBand& b) { return broadcast (b.co->dcPole); });
    const auto tubeDcPole = perBand<W> (bands, [] (const KernelBand& b) { return broadcast (b.co->tubeDcPole); });
    const auto noiseSmoothing =
        perBand<W> (bands, [] (const KernelBand& b) { return broadcast (b.v->noiseSmoothing); });
    const auto headBumpAmount =
        perBand<W> (bands, [] (const KernelBand& b) { return broadcast (b.v->headBumpAmount); });

    auto deState0 = perBand<W> (bands, [] (const KernelBand& b) { return loadSectionState (b.st->deEmphasis, 0); });
    auto deState1 = perBand<W> (bands, [] (const KernelBand& b) { return loadSectionState (b.st->deEmphasis, 1); });
    auto tubeState0 =
        perBand<W> (bands, [] (const KernelBand& b) { return loadSectionState (b.st->tubeDeEmphasis, 0); });
    auto tubeState1 =
        perBand<W> (bands, [] (const KernelBand& b) { return loadSectionState (b.st->tubeDeEmphasis, 1); });
    auto dcIn = perBand<W> (bands, [] (const KernelBand& b) { return loadState (b.st->mainDcIn); });
    auto dcOut = perBand<W> (bands, [] (const KernelBand& b) { return loadState (b.st->mainDcOut); });
    auto tubeDcIn = perBand<W> (bands, [] (const KernelBand& b) { return loadState (b.st->tubeDcIn); });
    auto tubeDcOut = perBand<W> (bands, [] (const KernelBand& b) { return loadState (b.st->tubeDcOut); });

    const auto texturePair = [] (const KernelBand& b, double kestrum::CleanDenseVesk::TextureChannel::*value)
    { return pairOf (b.st->texture[0].*value, b.st->texture[1].*value); };
    using TextureChannel = kestrum::CleanDenseVesk::TextureChannel;
    auto tapeSmooth =
        perBand<W> (bands, [&] (const KernelBand& b) { return texturePair (b, &TextureChannel::tapeSmooth); });
    auto bumpHigh =
        perBand<W> (bands, [&] (const KernelBand& b) { return texturePair (b, &TextureChannel::bumpHigh); });
    auto bumpLow = perBand<W> (bands, [&] (const KernelBand& b) { return texturePair (b, &TextureChannel::bumpLow); });
    const auto tapeSmoothStep =
        perBand<W> (bands, [&] (const KernelBand& b) { return texturePair (b, &TextureChannel::tapeSmoothStep); });
    const auto bumpHighStep =
        perBand<W> (bands, [&] (const KernelBand& b) { return texturePair (b, &TextureChannel::bumpHighStep); });
    const auto bumpLowStep =
        perBand<W> (bands, [&] (const KernelBand& b) { return texturePair (b, &TextureChannel::bumpLowStep); });
    const auto tapeSmoothKeep = 1.0 - tapeSmoothStep, bumpHighKeep = 1.0 - bumpHighStep,
               bumpLowKeep = 1.0 - bumpLowStep;

    const auto gather = [&bands] (int i, double (KernelRun::*values)[KernelRun::capacity])
    {
        Pair p[W];
        for (size_t b = 0; b < W; ++b)
            p[b] = pairAt ((*bands[b].r).*values, i);
        return L::join (p);
    };

    // The scalars the loop reads, in locals: its stores could otherwise alias them.
    double evenAmountOf[W], lowCutOf[W], highCutOf[W], smoothingOf[W];
    for (size_t b = 0; b < W; ++b)
    {
        evenAmountOf[b] = bands[b].v->tubeEvenAmount;
        lowCutOf[b] = bands[b].v->bulkLowCut;
        highCutOf[b] = bands[b].v->bulkHighCut;
        smoothingOf[b] = bands[b].v->tubeSmoothing;
    }

    // The stretch's start, for a second run with the flushes: the vector states and the scalar
    // tone states the loop keeps in the stages.
    const auto start = std::make_tuple (deState0, deState1, tubeState0, tubeState1, dcIn, dcOut, tubeDcIn, tubeDcOut,
                                        tapeSmooth, bumpHigh, bumpLow);
    double startTones[W][2][4];
    for (size_t b = 0; b < W; ++b)
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& t = bands[b].st->texture[ch];
            startTones[b][ch][0] = t.evenTerm;
            startTones[b][ch][1] = t.outputSmooth;
            startTones[b][ch][2] = t.lowCutState;
            startTones[b][ch][3] = t.highCutState;
        }
    const auto ones = perBand<W> (bands, [] (const KernelBand&) { return broadcast (1.0); });

    // Warm Tape: whether a generator restarted anywhere in the run, which clears the tone filters.
    auto anyNoiseReset = false;
    if (switches.tapeExtras)
        for (size_t b = 0; b < W; ++b)
            anyNoiseReset = anyNoiseReset || bands[b].r->anyNoiseReset;

    const auto stretch = [&](auto flushTag) __attribute__ ((always_inline))
    {
        constexpr bool flushing = decltype (flushTag)::value;
        auto smallest = ones;
        for (int i = 0; i < n; ++i)
        {
            auto u = gather (i, &KernelRun::u);

            if constexpr (isTape)
                if (switches.tapeExtras)
                {
                    // Warm Tape's tone: a 4.8 kHz smoothing and a low bump of the dry signal.
                    auto restarted = false;
                    if (anyNoiseReset)
                        for (size_t b = 0; b < W; ++b)
                            restarted = restarted || bands[b].r->noiseReset[0][i] || bands[b].r->noiseReset[1][i];
                    if (restarted)
                    {
                        Pair smooth[W], high[W], low[W];
                        L::split (tapeSmooth, smooth);
                        L::split (bumpHigh, high);
                        L::split (bumpLow, low);
                        for (size_t b = 0; b < W; ++b)
                        {
                            const auto& r = *bands[b].r;
                            const auto keep = [&r, i] (Pair p) {
                                return pairOf (r.noiseReset[0][i] ? 0.0 : lane (p, 0),
                                               r.noiseReset[1][i] ? 0.0 : lane (p, 1));
                            };
                            smooth[b] = keep (smooth[b]);
                            high[b] = keep (high[b]);
                            low[b] = keep (low[b]);
                        }
                        tapeSmooth = L::join (smooth);
                        bumpHigh = L::join (high);
                        bumpLow = L::join (low);
                    }
                    tapeSmooth = settle<flushing> (onePole (tapeSmooth, tapeSmoothStep, tapeSmoothKeep, u), smallest);
                    u = u + (tapeSmooth - u) * noiseSmoothing;
                    if (switches.headBump)
                    {
                        const auto dry = gather (i, &KernelRun::dry);
                        bumpHigh = settle<flushing> (onePole (bumpHigh, bumpHighStep, bumpHighKeep, dry), smallest);
                        bumpLow = settle<flushing> (onePole (bumpLow, bumpLowStep, bumpLowKeep, dry), smallest);
                        u = u + (bumpHigh - bumpLow) * headBumpAmount * gather (i, &KernelRun::gate);
                    }
                }

            if constexpr (isTube)
                if (switches.tubeEven)
                {
                    Pair even[W];
                    for (size_t b = 0; b < W; ++b)
                    {
                        auto& t0 = bands[b].st->texture[0];
                        auto& t1 = bands[b].st->texture[1];
                        const auto& r = *bands[b].r;
                        const auto amount = evenAmountOf[b];
                        t0.evenTerm = flushBelow (t0.evenTerm + t0.evenTermStep * (r.even[2 * i] - t0.evenTerm));
                        t1.evenTerm = flushBelow (t1.evenTerm + t1.evenTermStep * (r.even[2 * i + 1] - t1.evenTerm));
                        even[b] = pairOf (amount * t0.evenTerm, amount * t1.evenTerm);
                    }
                    u = u + L::join (even);
                }

            if constexpr (isBulk)
                if (switches.bulkTones)
                {
                    Pair parts[W];
                    L::split (u, parts);
                    for (size_t b = 0; b < W; ++b)
                    {
                        auto& st = *bands[b].st;
                        parts[b] = pairOf (bulkTone (st.texture[0], lane (parts[b], 0), lowCutOf[b], highCutOf[b]),
                                           bulkTone (st.texture[1], lane (parts[b], 1), lowCutOf[b], highCutOf[b]));
                    }
                    u = L::join (parts);
                }

            u = runSettledSection<flushing> (de0, deState0, u, smallest);
            u = runSettledSection<flushing> (de1, deState1, u, smallest);

            const auto o = settle<flushing> (mulAdd (dcPole, dcOut, u - dcIn), smallest);
            dcIn = u;
            dcOut = o;
            auto result = o;

            if constexpr (isTube)
            {
                if (switches.tubeBranch)
                {
                    auto du = gather (i, &KernelRun::du);
                    du = runSettledSection<flushing> (de0, tubeState0, du, smallest);
                    du = runSettledSection<flushing> (de1, tubeState1, du, smallest);

                    const auto to = settle<flushing> (mulAdd (tubeDcPole, tubeDcOut, du - tubeDcIn), smallest);
                    tubeDcIn = du;
                    tubeDcOut = to;

                    result = o + to;
                    if (switches.tubeSmoothing)
                    {
                        Pair parts[W];
                        L::split (result, parts);
                        for (size_t b = 0; b < W; ++b)
                        {
                            auto& st = *bands[b].st;
                            const auto amount = smoothingOf[b];
                            parts[b] = pairOf (outputSmoothing (st.texture[0], lane (parts[b], 0), amount),
                                               outputSmoothing (st.texture[1], lane (parts[b], 1), amount));
                        }
                        result = L::join (parts);
                    }
                }
            }

            Pair outputs[W];
            L::split (clampPair (result, -outputLimit, outputLimit), outputs);
            for (size_t b = 0; b < W; ++b)
                storePair (outputs[b], bands[b].outLeft, bands[b].outRight, i);
        }
        return smallest;
    };
    runStretch (stretch,
                [&]
                {
                    std::tie (deState0, deState1, tubeState0, tubeState1, dcIn, dcOut, tubeDcIn, tubeDcOut, tapeSmooth,
                              bumpHigh, bumpLow) = start;
                    for (size_t b = 0; b < W; ++b)
                        for (int ch = 0; ch < 2; ++ch)
                        {
                            auto& t = bands[b].st->texture[ch];
                            t.evenTerm = startTones[b][ch][0];
                            t.outputSmooth = startTones[b][ch][1];
                            t.lowCutState = startTones[b][ch][2];
                            t.highCutState = startTones[b][ch][3];
                        }
                });

    const auto splitInto = [] (auto value, Pair (&parts)[W]) { L::split (value, parts); };
    Pair p[11][W];
    splitInto (tapeSmooth, p[0]);
    splitInto (bumpHigh, p[1]);
    splitInto (bumpLow, p[2]);
    splitInto (deState0, p[3]);
    splitInto (deState1, p[4]);
    splitInto (tubeState0, p[5]);
    splitInto (tubeState1, p[6]);
    splitInto (dcIn, p[7]);
    splitInto (dcOut, p[8]);
    splitInto (tubeDcIn, p[9]);
    splitInto (tubeDcOut, p[10]);
    for (size_t b = 0; b < W; ++b)
    {
        auto& st = *bands[b].st;
        auto& t0 = st.texture[0];
        auto& t1 = st.texture[1];
        if (switches.tapeExtras)
        {
            t0.tapeSmooth = lane (p[0][b], 0), t1.tapeSmooth = lane (p[0][b], 1);
            t0.bumpHigh = lane (p[1][b], 0), t1.bumpHigh = lane (p[1][b], 1);
            t0.bumpLow = lane (p[2][b], 0), t1.bumpLow = lane (p[2][b], 1);
        }
        storeSectionState (p[3][b], st.deEmphasis, 0);
        storeSectionState (p[4][b], st.deEmphasis, 1);
        storeSectionState (p[5][b], st.tubeDeEmphasis, 0);
        storeSectionState (p[6][b], st.tubeDeEmphasis, 1);
        storeState (p[7][b], st.mainDcIn);
        storeState (p[8][b], st.mainDcOut);
        storeState (p[9][b], st.tubeDcIn);
        storeState (p[10][b], st.tubeDcOut);
    }
}

#ifdef KESTRUM_CLEAN_DENSE_ONE_BAND_WIDE_PASSES
#include "CleanDenseVeskOneBandPasses.inl"
#else
template <int characterType>
[[gnu::always_inline]] inline void runOneBandInputPass (const KernelBand& band, int n) noexcept
{
    const KernelBand bands[1] { band };
    runInputPass<characterType, 1> (bands, n);
}

template <int characterType>
[[gnu::always_inline]] inline void runOneBandOutputPass (const KernelBand& band, int n) noexcept
{
    const KernelBand bands[1] { band };
    runOutputPass<characterType, 1> (bands, n);
}
#endif

// One character at weight 1.0 over at most kernelRunLength samples: what the blended per-sample
// path computes for it, with the drive-derived values read once and both channels as one pair.
template <int characterType>
void runKernelRun (const KernelBand& band, int numSamples) noexcept
{
    runOneBandInputPass<characterType> (band, numSamples);
    runBandPass<characterType, false> (band, numSamples);
    if constexpr (characterType == 0)
        runTapeMagnetPassOneBand (band, numSamples);
    runBandPass<characterType, true> (band, numSamples);
    runOneBandOutputPass<characterType> (band, numSamples);
}

// The run's share of a band: its input and output from start on.
inline KernelBand kernelBandFrom (const KernelBand& band, int start) noexcept
{
    auto b = band;
    b.inLeft += start;
    b.inRight += start;
    b.outLeft += start;
    b.outRight += start;
    return b;
}

template <int characterType>
void runKernel (kestrum::CleanDenseVesk::State& st, const kestrum::CleanDenseVesk::DriveValues& v,
                const kestrum::CleanDenseVesk::Coefficients& co, const kestrum::CleanDenseVesk::Config& config,
                bool textureActive, const double* inLeft, const double* inRight, double* outLeft, double* outRight,
                int numSamples, KernelRun& run) noexcept
{
    const KernelBand band { &st, &v, &co, &config, textureActive, inLeft, inRight, outLeft, outRight, &run };
    for (int start = 0; start < numSamples; start += kernelRunLength)
    {
        const auto length = numSamples - start < kernelRunLength ? numSamples - start : kernelRunLength;
        runKernelRun<characterType> (kernelBandFrom (band, start), length);
    }
}

// Calls run (group) for groups of bands whose agree (first, other) holds: all W together when every
// band agrees with the first, else each half on its own, down to single bands.
template <size_t W, typename Agree, typename Run>
[[gnu::always_inline]] inline void inAgreeingGroups (const KernelBand (&bands)[W], Agree agree, Run run) noexcept
{
    auto all = true;
    for (size_t b = 1; b < W; ++b)
        all = all && agree (bands[0], bands[b]);
    if constexpr (W == 1)
    {
        run (bands);
    }
    else if (all)
    {
        run (bands);
    }
    else
    {
        KernelBand halves[2][W / 2];
        for (size_t b = 0; b < W; ++b)
            halves[b / (W / 2)][b % (W / 2)] = bands[b];
        inAgreeingGroups (halves[0], agree, run);
        inAgreeingGroups (halves[1], agree, run);
    }
}

// W bands' runs of one character: the input pass side by side; the magnet and output passes side
// by side among bands whose switches agree; the rest per band.
template <int characterType, size_t W>
[[gnu::always_inline]] inline void runKernelRunGroup (const KernelBand (&bands)[W], int numSamples) noexcept
{
    runInputPass<characterType, W> (bands, numSamples);
    for (const auto& band : bands)
        runBandPass<characterType, false> (band, numSamples);
    if constexpr (characterType == 0)
        inAgreeingGroups (
            bands, [] (const KernelBand& a, const KernelBand& b) { return a.textureActive == b.textureActive; },
            [numSamples] (const auto& group)
            { runTapeMagnetPass<std::extent_v<std::remove_reference_t<decltype (group)>>> (group, numSamples); });
    for (const auto& band : bands)
        runBandPass<characterType, true> (band, numSamples);
    inAgreeingGroups (
        bands,
        [] (const KernelBand& a, const KernelBand& b)
        { return outputSwitches<characterType> (a) == outputSwitches<characterType> (b); },
        [numSamples] (const auto& group) {
            runOutputPass<characterType, std::extent_v<std::remove_reference_t<decltype (group)>>> (group, numSamples);
        });
}

// W bands (their buffers pointing at their whole blocks, r at each one's own scratch) through their
// kernels, in runs of at most kernelRunLength samples.
template <int characterType, size_t W>
void runKernelGroup (const KernelBand (&bands)[W], int numSamples) noexcept
{
    for (int start = 0; start < numSamples; start += kernelRunLength)
    {
        const auto length = numSamples - start < kernelRunLength ? numSamples - start : kernelRunLength;
        KernelBand run[W];
        for (size_t b = 0; b < W; ++b)
            run[b] = kernelBandFrom (bands[b], start);
        runKernelRunGroup<characterType, W> (run, length);
    }
}
