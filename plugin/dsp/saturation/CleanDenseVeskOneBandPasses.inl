// One band's input and output passes for the builds with 256-bit registers (AVX2, AVX-512), included by
// CleanDenseVeskKernelBody.inl where such a build asks for it (KESTRUM_CLEAN_DENSE_ONE_BAND_WIDE_PASSES),
// before
// runKernelRun. With one band's two channels in a 128-bit pair, the level envelope of the louder
// channel ran as a scalar chain beside the channels' envelope, moving between scalar and vector
// forms and flushing through a branch at every sample. Here it runs in the upper half of the
// channels' envelope register, lanes { envelope L, envelope R, level, level }: the same operations
// lane by lane as the group form (see runInputPass), with its flush deferred like the other
// recursions' (settle). The two emphasis sections run side by side in one register too, section 1
// one sample behind section 0 (lanes { section 0 at i, section 1 at i - 1 }), with a run's first
// and last steps of a section alone; and the input is cleaned for the whole run before the
// recursions start. Every lane computes what the group form computes for it, so a band gives bit
// for bit what it gives beside another.
static_assert (shortChains, "the one-band passes take the sections' shortened state steps");

inline Wide wideOf (Pair low, Pair high) noexcept
{
    return { _mm256_insertf128_pd (_mm256_castpd128_pd256 (low.v), high.v, 1) };
}

inline Pair lowHalf (Wide w) noexcept
{
    return { _mm256_castpd256_pd128 (w.v) };
}

inline Pair highHalf (Wide w) noexcept
{
    return { _mm256_extractf128_pd (w.v, 1) };
}

// Both lanes: the larger of a pair's two values (maxOf's choice where they are equal gives the same
// value).
inline Pair louderOf (Pair magnitude) noexcept
{
    return { _mm_max_pd (magnitude.v, _mm_permute_pd (magnitude.v, 1)) };
}

// The run's input cleaned (not finite to 0, then -32..32), both channels of each sample side by side
// in interleaved, two samples at a time.
inline void cleanInputRun (const double* left, const double* right, double* interleaved, int n) noexcept
{
    const auto zero = _mm256_setzero_pd();
    const auto lowest = _mm256_set1_pd (-32.0), highest = _mm256_set1_pd (32.0);
    auto i = 0;
    for (; i + 2 <= n; i += 2)
    {
        const auto l = _mm_loadu_pd (left + i), r = _mm_loadu_pd (right + i);
        const auto both = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_unpacklo_pd (l, r)),
                                                _mm_unpackhi_pd (l, r), 1);
        const auto finite = _mm256_cmp_pd (_mm256_sub_pd (both, both), zero, _CMP_EQ_OQ);
        const auto cleaned = _mm256_and_pd (both, finite);
        _mm256_storeu_pd (interleaved + 2 * i, _mm256_min_pd (_mm256_max_pd (cleaned, lowest), highest));
    }
    if (i < n)
        setPairAt (interleaved, i, cleanPair (loadPair (left, right, i)));
}

template <int characterType>
[[gnu::always_inline]] inline void runOneBandInputPass (const KernelBand& band, int n) noexcept
{
    constexpr bool isBulk = characterType == 3;
    const KernelBand bands[1] { band };
    auto& st = *band.st;
    auto& r = *band.r;

    const auto pre0 = sectionOf<1> (
        bands, [](const KernelBand& b) -> const auto& { return b.co->preEmphasis[0]; });
    const auto pre1 = sectionOf<1> (
        bands, [](const KernelBand& b) -> const auto& { return b.co->preEmphasis[1]; });
    const auto b0 = wideOf (pre0.b0, pre1.b0), direct = wideOf (pre0.direct, pre1.direct),
               negativeA1 = wideOf (pre0.negativeA1, pre1.negativeA1);
    const Wide attack { _mm256_set1_pd (band.co->attack) }, release { _mm256_set1_pd (band.co->release) };
    const auto attackShare = 1.0 - attack, releaseShare = 1.0 - release;

    // Lanes { section 0, section 1 }.
    auto sections = wideOf (loadSectionState (st.preEmphasis, 0), loadSectionState (st.preEmphasis, 1));
    auto envelopes = wideOf (loadState (st.channelEnvelope), broadcast (st.levelEnvelope));
    // What the loop reads and writes, in locals: its stores could otherwise alias them. The curves
    // pass fills u only after this pass, so it holds the cleaned input until then.
    auto* const cleaned = r.u;
    auto* const x = r.x;
    auto* const envelope = r.envelope;
    auto* const level = r.level;
    [[maybe_unused]] auto* const full = r.full;
    [[maybe_unused]] const auto makeupFull = band.v->makeupFull;
    [[maybe_unused]] const auto* const bulkCurve = band.v->bulkCurve;
    int breakpoint[2] = { 20, 20 }; // Bulk: each channel's last breakpoint
    setPairAt (x, 0, loadState (st.prevInput));
    cleanInputRun (band.inLeft, band.inRight, cleaned, n);

    // The stretch's start, for a second run with the flushes.
    const auto startSections = sections, startEnvelopes = envelopes;

    const auto stretch = [&](auto flushTag) __attribute__ ((always_inline))
    {
        constexpr bool flushing = decltype (flushTag)::value;
        auto smallest = broadcast (1.0);
        Wide smallestSections { _mm256_set1_pd (1.0) }, smallestEnvelopes { _mm256_set1_pd (1.0) };

        // Sample j's envelopes from its emphasised input.
        const auto envelopeStep = [&](int j, Pair emphasised) __attribute__ ((always_inline))
        {
            const auto magnitude = absPair (emphasised);
            const auto m = wideOf (magnitude, louderOf (magnitude));
            const auto rising = mulAdd (attack, envelopes, attackShare * m);
            const auto falling = mulAdd (release, envelopes, releaseShare * m);
            envelopes = settle<flushing> (selectGreater (m, envelopes, rising, falling), smallestEnvelopes);

            setPairAt (x, j + 1, emphasised);
            const auto channels = lowHalf (envelopes);
            setPairAt (envelope, j, channels);
            _mm_store_sd (level + j, highHalf (envelopes).v);
            if constexpr (isBulk)
            {
                for (int ch = 0; ch < 2; ++ch)
                {
                    const auto e = lane (channels, ch) * 1.075268817204301;
                    breakpoint[ch] = bulkBreakpoint (e, breakpoint[ch]);
                    full[2 * j + ch] = makeupFull + bulkCurveBetween (bulkCurve, e, breakpoint[ch]);
                }
            }
        };

        // Section 0 alone at the first sample, both side by side from the second, section 1 alone at
        // the last.
        auto first = lowHalf (sections);
        auto emphasised = runSettledSection<flushing> (pre0, first, pairAt (cleaned, 0), smallest);
        sections = wideOf (first, highHalf (sections));
        for (int i = 1; i < n; ++i)
        {
            const auto in = wideOf (pairAt (cleaned, i), emphasised);
            const auto out = mulAdd (b0, in, sections);
            sections = settle<flushing> (mulAdd (negativeA1, sections, direct * in), smallestSections);
            emphasised = lowHalf (out);
            envelopeStep (i - 1, highHalf (out));
        }
        auto last = highHalf (sections);
        const auto lastOut = runSettledSection<flushing> (pre1, last, emphasised, smallest);
        sections = wideOf (lowHalf (sections), last);
        envelopeStep (n - 1, lastOut);

        return Wide { _mm256_min_pd (_mm256_min_pd (wideOf (smallest, smallest).v, smallestSections.v),
                                     smallestEnvelopes.v) };
    };
    runStretch (stretch,
                [&]
                {
                    sections = startSections;
                    envelopes = startEnvelopes;
                    breakpoint[0] = breakpoint[1] = 20;
                });

    storeSectionState (lowHalf (sections), st.preEmphasis, 0);
    storeSectionState (highHalf (sections), st.preEmphasis, 1);
    storeState (lowHalf (envelopes), st.channelEnvelope);
    st.levelEnvelope = lane (highHalf (envelopes), 0);
    finishInputRun<characterType> (st, r, n);
}

//==============================================================================
// One band's output pass: the de-emphasis sections side by side in one register as the emphasis
// ones are (section 1 one sample behind section 0), so the DC blocker and the store of each sample
// run one sample behind the tone filters. Warm Tube keeps the group form: its scalar tone steps
// are contracted into fused multiply-adds differently in a form of their own, which would change
// its rounding in one build. This form serves Warm Tape, Clean Dense and Bulk.
template <int characterType>
[[gnu::always_inline]] inline void runOneBandToneOutputPass (const KernelBand& band, int n) noexcept
{
    constexpr bool isTape = characterType == 0;
    constexpr bool isBulk = characterType == 3;
    constexpr double outputLimit = 8.0;
    using TextureChannel = kestrum::CleanDenseVesk::TextureChannel;

    const KernelBand bands[1] { band };
    auto& st = *band.st;
    const auto& r = *band.r;
    const auto& v = *band.v;
    const auto switches = outputSwitches<characterType> (band);
    const auto de0 = sectionOf<1> (
        bands, [](const KernelBand& b) -> const auto& { return b.co->deEmphasis[0]; });
    const auto de1 = sectionOf<1> (
        bands, [](const KernelBand& b) -> const auto& { return b.co->deEmphasis[1]; });
    const auto b0 = wideOf (de0.b0, de1.b0), direct = wideOf (de0.direct, de1.direct),
               negativeA1 = wideOf (de0.negativeA1, de1.negativeA1);
    const auto dcPole = broadcast (band.co->dcPole);
    const auto noiseSmoothing = broadcast (v.noiseSmoothing);
    const auto headBumpAmount = broadcast (v.headBumpAmount);

    // Lanes { section 0, section 1 }.
    auto sections = wideOf (loadSectionState (st.deEmphasis, 0), loadSectionState (st.deEmphasis, 1));
    auto dcIn = loadState (st.mainDcIn), dcOut = loadState (st.mainDcOut);

    const auto texturePair = [&st] (double TextureChannel::*value)
    { return pairOf (st.texture[0].*value, st.texture[1].*value); };
    auto tapeSmooth = texturePair (&TextureChannel::tapeSmooth);
    auto bumpHigh = texturePair (&TextureChannel::bumpHigh);
    auto bumpLow = texturePair (&TextureChannel::bumpLow);
    const auto tapeSmoothStep = texturePair (&TextureChannel::tapeSmoothStep);
    const auto bumpHighStep = texturePair (&TextureChannel::bumpHighStep);
    const auto bumpLowStep = texturePair (&TextureChannel::bumpLowStep);
    const auto tapeSmoothKeep = 1.0 - tapeSmoothStep, bumpHighKeep = 1.0 - bumpHighStep,
               bumpLowKeep = 1.0 - bumpLowStep;
#if defined(__AVX512F__)
    // Warm Tape with its head bump: the three tone one-poles in one register, lanes { bump high,
    // bump low, smoothing, smoothing } (the smoothing twice, so that every lane holds a state).
    const Pair tonePairs[4] { bumpHigh, bumpLow, tapeSmooth, tapeSmooth },
        toneStepPairs[4] { bumpHighStep, bumpLowStep, tapeSmoothStep, tapeSmoothStep },
        toneKeepPairs[4] { bumpHighKeep, bumpLowKeep, tapeSmoothKeep, tapeSmoothKeep };
    auto tones = Lanes<4>::join (tonePairs);
    const auto toneStep = Lanes<4>::join (toneStepPairs), toneKeep = Lanes<4>::join (toneKeepPairs);
    const auto startTonesTogether = tones;
#endif

    // What the loop reads and writes, in locals: its stores could otherwise alias them.
    const auto* const us = r.u;
    [[maybe_unused]] const auto* const dries = r.dry;
    [[maybe_unused]] const auto* const gates = r.gate;
    auto* const outLeft = band.outLeft;
    auto* const outRight = band.outRight;
    const auto lowCut = v.bulkLowCut, highCut = v.bulkHighCut;

    // The stretch's start, for a second run with the flushes: the vector states and the scalar
    // tone states the loop keeps in the stage.
    const auto start = std::make_tuple (sections, dcIn, dcOut, tapeSmooth, bumpHigh, bumpLow);
    double startTones[2][2];
    for (int ch = 0; ch < 2; ++ch)
    {
        startTones[ch][0] = st.texture[ch].lowCutState;
        startTones[ch][1] = st.texture[ch].highCutState;
    }

    // Warm Tape: whether a generator restarted anywhere in the run, which clears the tone filters.
    const auto anyNoiseReset = switches.tapeExtras && r.anyNoiseReset;

    const auto stretch = [&](auto flushTag) __attribute__ ((always_inline))
    {
        constexpr bool flushing = decltype (flushTag)::value;
        auto smallest = broadcast (1.0);
        Wide smallestSections { _mm256_set1_pd (1.0) };
#if defined(__AVX512F__)
        Wide4 smallestTones { _mm512_set1_pd (1.0) };
#endif

        // Sample i before its de-emphasis: the tone filters and texture of the character.
        const auto toned = [&](int i) __attribute__ ((always_inline))
        {
            auto u = pairAt (us, i);
            if constexpr (isTape)
                if (switches.tapeExtras)
                {
                    // Warm Tape's tone: a 4.8 kHz smoothing and a low bump of the dry signal.
#if defined(__AVX512F__)
                    if (switches.headBump)
                    {
                        if (anyNoiseReset && (r.noiseReset[0][i] || r.noiseReset[1][i]))
                        {
                            // Clears the lanes of the restarted channels (left even, right odd).
                            const auto cleared = (__mmask8) ((r.noiseReset[0][i] ? 0x55 : 0) | (r.noiseReset[1][i] ? 0xaa : 0));
                            tones = { _mm512_maskz_mov_pd ((__mmask8) ~cleared, tones.v) };
                        }
                        const auto dryTwice = _mm256_broadcast_pd (reinterpret_cast<const __m128d*> (dries + 2 * i));
                        const auto uTwice = _mm256_broadcast_pd (reinterpret_cast<const __m128d*> (us + 2 * i));
                        const Wide4 in { _mm512_insertf64x4 (_mm512_castpd256_pd512 (dryTwice), uTwice, 1) };
                        tones = settle<flushing> (onePole (tones, toneStep, toneKeep, in), smallestTones);
                        const Pair smooth { _mm512_extractf64x2_pd (tones.v, 2) };
                        const Pair high { _mm512_castpd512_pd128 (tones.v) }, low { _mm512_extractf64x2_pd (tones.v, 1) };
                        u = u + (smooth - u) * noiseSmoothing;
                        return u + (high - low) * headBumpAmount * pairAt (gates, i);
                    }
#endif
                    if (anyNoiseReset && (r.noiseReset[0][i] || r.noiseReset[1][i]))
                    {
                        const auto keep = [&r, i] (Pair p) {
                            return pairOf (r.noiseReset[0][i] ? 0.0 : lane (p, 0), r.noiseReset[1][i] ? 0.0 : lane (p, 1));
                        };
                        tapeSmooth = keep (tapeSmooth);
                        bumpHigh = keep (bumpHigh);
                        bumpLow = keep (bumpLow);
                    }
                    tapeSmooth = settle<flushing> (onePole (tapeSmooth, tapeSmoothStep, tapeSmoothKeep, u), smallest);
                    u = u + (tapeSmooth - u) * noiseSmoothing;
                    if (switches.headBump)
                    {
                        const auto dry = pairAt (dries, i);
                        bumpHigh = settle<flushing> (onePole (bumpHigh, bumpHighStep, bumpHighKeep, dry), smallest);
                        bumpLow = settle<flushing> (onePole (bumpLow, bumpLowStep, bumpLowKeep, dry), smallest);
                        u = u + (bumpHigh - bumpLow) * headBumpAmount * pairAt (gates, i);
                    }
                }

            if constexpr (isBulk)
                if (switches.bulkTones)
                    u = pairOf (bulkTone (st.texture[0], lane (u, 0), lowCut, highCut),
                                bulkTone (st.texture[1], lane (u, 1), lowCut, highCut));
            return u;
        };

        // Sample j after its de-emphasis: the DC blocker and the output.
        const auto finished = [&](int j, Pair u) __attribute__ ((always_inline))
        {
            const auto o = settle<flushing> (mulAdd (dcPole, dcOut, u - dcIn), smallest);
            dcIn = u;
            dcOut = o;
            storePair (clampPair (o, -outputLimit, outputLimit), outLeft, outRight, j);
        };

        // Section 0 alone at the first sample, both side by side from the second, section 1 alone at
        // the last.
        auto first = lowHalf (sections);
        auto emphasisRemoved = runSettledSection<flushing> (de0, first, toned (0), smallest);
        sections = wideOf (first, highHalf (sections));
        for (int i = 1; i < n; ++i)
        {
            const auto in = wideOf (toned (i), emphasisRemoved);
            const auto out = mulAdd (b0, in, sections);
            sections = settle<flushing> (mulAdd (negativeA1, sections, direct * in), smallestSections);
            emphasisRemoved = lowHalf (out);
            finished (i - 1, highHalf (out));
        }
        auto last = highHalf (sections);
        const auto lastOut = runSettledSection<flushing> (de1, last, emphasisRemoved, smallest);
        sections = wideOf (lowHalf (sections), last);
        finished (n - 1, lastOut);

        auto least = _mm256_min_pd (wideOf (smallest, smallest).v, smallestSections.v);
#if defined(__AVX512F__)
        least = _mm256_min_pd (least, _mm256_min_pd (_mm512_castpd512_pd256 (smallestTones.v),
                                                     _mm512_extractf64x4_pd (smallestTones.v, 1)));
#endif
        return Wide { least };
    };
    runStretch (stretch,
                [&]
                {
                    std::tie (sections, dcIn, dcOut, tapeSmooth, bumpHigh, bumpLow) = start;
#if defined(__AVX512F__)
                    tones = startTonesTogether;
#endif
                    for (int ch = 0; ch < 2; ++ch)
                    {
                        st.texture[ch].lowCutState = startTones[ch][0];
                        st.texture[ch].highCutState = startTones[ch][1];
                    }
                });

    auto& t0 = st.texture[0];
    auto& t1 = st.texture[1];
#if defined(__AVX512F__)
    if (switches.headBump)
    {
        Pair parts[4];
        Lanes<4>::split (tones, parts);
        bumpHigh = parts[0];
        bumpLow = parts[1];
        tapeSmooth = parts[2];
    }
#endif
    if (switches.tapeExtras)
    {
        t0.tapeSmooth = lane (tapeSmooth, 0), t1.tapeSmooth = lane (tapeSmooth, 1);
        t0.bumpHigh = lane (bumpHigh, 0), t1.bumpHigh = lane (bumpHigh, 1);
        t0.bumpLow = lane (bumpLow, 0), t1.bumpLow = lane (bumpLow, 1);
    }
    storeSectionState (lowHalf (sections), st.deEmphasis, 0);
    storeSectionState (highHalf (sections), st.deEmphasis, 1);
    storeState (dcIn, st.mainDcIn);
    storeState (dcOut, st.mainDcOut);
}

// One band's output pass of each character.
template <int characterType>
[[gnu::always_inline]] inline void runOneBandOutputPass (const KernelBand& band, int n) noexcept
{
    if constexpr (characterType == 1)
    {
        const KernelBand bands[1] { band };
        runOutputPass<characterType, 1> (bands, n);
    }
    else
    {
        runOneBandToneOutputPass<characterType> (band, n);
    }
}
