// One band's input pass for the builds with 256-bit registers (AVX2, AVX-512), included by
// CleanDenseVeskKernelBody.inl where such a build asks for it (oneBandWidePasses), before
// runKernelRun. With one band's two channels in a 128-bit pair, the level envelope of the louder
// channel ran as a scalar chain beside the channels' envelope, moving between scalar and vector
// forms and flushing through a branch at every sample. Here it runs in the upper half of the
// channels' envelope register, lanes { envelope L, envelope R, level, level }: the same operations
// lane by lane as the group form (see runInputPass), with its flush deferred like the other
// recursions' (settle), so a band gives bit for bit what it gives beside another.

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
    const Wide attack { _mm256_set1_pd (band.co->attack) }, release { _mm256_set1_pd (band.co->release) };
    const auto attackShare = 1.0 - attack, releaseShare = 1.0 - release;

    auto preState0 = loadSectionState (st.preEmphasis, 0);
    auto preState1 = loadSectionState (st.preEmphasis, 1);
    auto envelopes = wideOf (loadState (st.channelEnvelope), broadcast (st.levelEnvelope));
    // What the loop reads and writes, in locals: its stores could otherwise alias them.
    const auto* const inLeft = band.inLeft;
    const auto* const inRight = band.inRight;
    auto* const x = r.x;
    auto* const envelope = r.envelope;
    auto* const level = r.level;
    [[maybe_unused]] auto* const full = r.full;
    [[maybe_unused]] const auto makeupFull = band.v->makeupFull;
    [[maybe_unused]] const auto* const bulkCurve = band.v->bulkCurve;
    int breakpoint[2] = { 20, 20 }; // Bulk: each channel's last breakpoint
    setPairAt (x, 0, loadState (st.prevInput));

    // The stretch's start, for a second run with the flushes.
    const auto startPre0 = preState0, startPre1 = preState1;
    const auto startEnvelopes = envelopes;

    const auto stretch = [&](auto flushTag) __attribute__ ((always_inline))
    {
        constexpr bool flushing = decltype (flushTag)::value;
        auto smallest = broadcast (1.0);
        Wide smallestEnvelope { _mm256_set1_pd (1.0) };
        for (int i = 0; i < n; ++i)
        {
            auto xi = cleanPair (loadPair (inLeft, inRight, i));
            xi = runSettledSection<flushing> (pre0, preState0, xi, smallest);
            xi = runSettledSection<flushing> (pre1, preState1, xi, smallest);

            const auto magnitude = absPair (xi);
            const auto m = wideOf (magnitude, louderOf (magnitude));
            const auto rising = mulAdd (attack, envelopes, attackShare * m);
            const auto falling = mulAdd (release, envelopes, releaseShare * m);
            envelopes = settle<flushing> (selectGreater (m, envelopes, rising, falling), smallestEnvelope);

            setPairAt (x, i + 1, xi);
            const auto channels = lowHalf (envelopes);
            setPairAt (envelope, i, channels);
            _mm_store_sd (level + i, highHalf (envelopes).v);
            if constexpr (isBulk)
            {
                for (int ch = 0; ch < 2; ++ch)
                {
                    const auto e = lane (channels, ch) * 1.075268817204301;
                    breakpoint[ch] = bulkBreakpoint (e, breakpoint[ch]);
                    full[2 * i + ch] = makeupFull + bulkCurveBetween (bulkCurve, e, breakpoint[ch]);
                }
            }
        }
        return Wide { _mm256_min_pd (wideOf (smallest, smallest).v, smallestEnvelope.v) };
    };
    runStretch (stretch,
                [&]
                {
                    preState0 = startPre0;
                    preState1 = startPre1;
                    envelopes = startEnvelopes;
                    breakpoint[0] = breakpoint[1] = 20;
                });

    storeSectionState (preState0, st.preEmphasis, 0);
    storeSectionState (preState1, st.preEmphasis, 1);
    storeState (lowHalf (envelopes), st.channelEnvelope);
    st.levelEnvelope = lane (highHalf (envelopes), 0);
    finishInputRun<characterType> (st, r, n);
}
