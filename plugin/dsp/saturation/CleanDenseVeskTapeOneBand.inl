// Warm Tape's magnet-and-noise pass for one band, included by the kernel body after the pass for W
// bands (same builds, same operations; see CleanDenseVeskKernelBody.inl).
//
// Over a run where no generator meets silence (and both already run), the per-sample checks of the
// general pass decide nothing: every sample takes the generators' steps. This form then takes them
// without the checks, with the driven input (x g) and the noise's gain computed ahead for the run, a
// quad at a time. The generators' integer chain stays beside the recursions, where it overlaps
// them (drawn ahead on its own it bound the loop it ran in). The recursions keep the general pass's
// operations in the same order, so both forms give the same values bit for bit; any other run
// takes the general pass.

inline double smallestLane (Quad q) noexcept
{
    double lanes[2 * quadSamples];
    quadStore (lanes, q);
    auto smallest = lanes[0];
    for (int k = 1; k < 2 * quadSamples; ++k)
        smallest = lanes[k] < smallest ? lanes[k] : smallest;
    return smallest;
}

// Whether no channel of the run meets silence: a generator does where its input and its envelope
// both lie below 1e-5, that is where the larger of the two does. The padding repeats the last sample.
inline bool tapeRunHasSignal (const KernelRun& r, int n) noexcept
{
    auto smallest = quadBroadcast (1.0);
    for (int i = 0; i < paddedLength (n); i += quadSamples)
        smallest =
            quadMin (smallest, quadMax (quadAbs (quadLoad (r.x + 2 * i + 2)), quadLoad (r.envelope + 2 * i)));
    return smallestLane (smallest) >= 1.0e-5;
}

template <bool extras, bool gateOpen>
[[gnu::always_inline]] inline void runTapeMagnetSteadyRun (const KernelBand& band, int n) noexcept
{
    using TextureChannel = kestrum::CleanDenseVesk::TextureChannel;
    auto& st = *band.st;
    auto& r = *band.r;
    const auto padded = paddedLength (n);

    //==============================================================================
    // Ahead of the recursions, a quad at a time.
    const auto noiseAmount = quadBroadcast (band.v->noiseAmount);
    for (int i = 0; i < padded; i += quadSamples)
    {
        const auto j = 2 * i;
        const auto gain = quadPairs (r.gain + i);
        quadStore (r.drivenBefore + j, quadLoad (r.x + j) * gain);
        quadStore (r.drivenNow + j, quadLoad (r.x + j + 2) * gain);
        if constexpr (extras)
            quadStore (r.noiseGain + j, noiseAmount * gain);
    }

    if constexpr (extras)
    {
        r.anyNoiseReset = false;
        std::fill (r.noiseReset[0], r.noiseReset[0] + n, false);
        std::fill (r.noiseReset[1], r.noiseReset[1] + n, false);
    }

    //==============================================================================
    // The recursions, sample by sample.
    const auto texturePair = [&st] (double TextureChannel::*value)
    { return pairOf (st.texture[0].*value, st.texture[1].*value); };
    auto smooth = texturePair (&TextureChannel::noiseSmooth);
    auto low = texturePair (&TextureChannel::noiseLow);
    auto wander = texturePair (&TextureChannel::noiseWander);
    auto last = texturePair (&TextureChannel::lastNoise);
    const auto smoothStep = texturePair (&TextureChannel::noiseSmoothStep);
    const auto lowStep = texturePair (&TextureChannel::noiseLowStep);
    const auto wanderStep = texturePair (&TextureChannel::noiseWanderStep);
    const auto smoothKeep = 1.0 - smoothStep, lowKeep = 1.0 - lowStep, wanderKeep = 1.0 - wanderStep;
    const auto scale = texturePair (&TextureChannel::noiseScale);

    alignas (16) uint32_t stateLanes[4] { st.texture[0].noiseState, st.texture[1].noiseState, 0, 0 };
    auto states = Lanes<1>::loadStates (stateLanes);

    auto magnet = loadState (st.tapeMagnet);
    for (int i = 0; i < n; ++i)
    {
        const auto before = magnet;
        if constexpr (shortChains)
            magnet = clampPair (mulAdd (pairAt (r.magnetKeep, i), magnet, pairAt (r.magnetPull, i)), -1.0, 1.0);
        else
            magnet = magnetStep (magnet, pairAt (r.delta, i), pairAt (r.step, i));

        auto a0 = pairAt (r.drivenBefore, i) - 0.18 * before;
        auto a1 = pairAt (r.drivenNow, i) - 0.18 * magnet;

        if constexpr (extras)
        {
            const auto previousNoise = last;
            const auto noise = Lanes<1>::noise (states);
            smooth = onePole (smooth, smoothStep, smoothKeep, noise);
            low = onePole (low, lowStep, lowKeep, smooth);
            wander = onePole (wander, wanderStep, wanderKeep, noise * scale);
            const auto x = pairAt (r.x, i + 1);
            last = wander * 0.025 * x + (smooth - low) * pairAt (r.noiseLevel, i) * scale * 0.00035;
            if constexpr (!gateOpen)
                last = last * pairAt (r.gate, i);

            const auto noiseGain = pairAt (r.noiseGain, i);
            a0 = mulAdd (noiseGain, previousNoise, a0);
            a1 = mulAdd (noiseGain, last, a1);
        }

        setPairAt (r.a0, i, a0);
        setPairAt (r.a1, i, a1);
    }

    storeState (magnet, st.tapeMagnet);
    if constexpr (extras)
    {
        auto& t0 = st.texture[0];
        auto& t1 = st.texture[1];
        t0.noiseSmooth = lane (smooth, 0), t1.noiseSmooth = lane (smooth, 1);
        t0.noiseLow = lane (low, 0), t1.noiseLow = lane (low, 1);
        t0.noiseWander = lane (wander, 0), t1.noiseWander = lane (wander, 1);
        t0.lastNoise = lane (last, 0), t1.lastNoise = lane (last, 1);
        Lanes<1>::storeStates (stateLanes, states);
        t0.noiseState = stateLanes[0];
        t1.noiseState = stateLanes[1];
    }
    for (int i = n; i < padded; ++i)
    {
        setPairAt (r.a0, i, pairAt (r.a0, n - 1));
        setPairAt (r.a1, i, pairAt (r.a1, n - 1));
    }
}

// One band's magnet-and-noise pass: the steady form where it gives what the general pass gives,
// else the general pass.
inline void runTapeMagnetPassOneBand (const KernelBand& band, int n) noexcept
{
    const auto& st = *band.st;
    const auto& r = *band.r;
    if (!kestrum::CleanDenseVesk::checksSilenceEverySample())
    {
        if (!band.textureActive)
            return runTapeMagnetSteadyRun<false, false> (band, n);
        if (st.texture[0].generatorActive && st.texture[1].generatorActive && tapeRunHasSignal (r, n))
            return r.gateOpen ? runTapeMagnetSteadyRun<true, true> (band, n)
                              : runTapeMagnetSteadyRun<true, false> (band, n);
    }
    const KernelBand bands[1] { band };
    runTapeMagnetPass<1> (bands, n);
}
