/*
 * Processes stereo frames through a chain of filter bands and a parallel bank of saturators, in
 * either order, then applies level matching, a solo filter and a bypass fade. Work runs at two
 * rates: controlTick refreshes gain ramps, band designs and the lists of active bands and
 * saturators once per control period, and the frame code in between only follows those lists.
 * prepare sets the rate and the starting state, and setSettings compares new values with the held
 * ones and updates only what differs. processBlock takes chunks through runFastChunk while
 * fastPathHolds, and single frames through processAfterTick otherwise. Both paths share the rings,
 * the counter and the gains, so they can alternate within a block.
 */
#include "EngineInstance.h"

#include "FilterSectionProcessing.h"
#include "StereoSectionPipeline.h"
#include "dsp/SampleGuards.h"
#include "dsp/SampleGuardsWide.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <cmath>

// The first bound lets a chunk of one control period reach runBandsBlock as a single piece. The
// second lets the run list there hold a section set for each band at once.
static_assert (EngineInstance::controlPeriodSamples <= maxPipelineFrames && numBands <= maxPipelineSets,
               "a control period of bands must fit the section pipeline");

namespace
{
constexpr double minSampleRate = 8000.0;
constexpr double maxSampleRate = 768000.0;
constexpr double maxGainDb = 24.0;
constexpr double powerSeconds = 0.8;
constexpr double levelSeconds = 1.2;
constexpr double controlSmoothingSeconds = 0.01;
constexpr double fadeSeconds = 0.005;
// Share of the gain distance covered by one frame. The last frame of a period assigns the target
// itself, so rounding in the repeated additions does not carry over into the next period.
constexpr double rampPerSample = 1.0 / EngineInstance::controlPeriodSamples;
constexpr double silentAmount = 1.0e-12;
// An exponential fade only approaches its target, yet other code tests for exactly 0 or 1, such as
// wetFade == 1.0 before the plain copy in runFastChunk. The snap makes those tests succeed.
constexpr double fadeSnap = 1.0e-10;
// The solo filter may be exchanged only below this level, which is 100 dB down. With the 5 ms time
// constant, a full solo gets there after about 11.5 time constants, or 58 ms.
constexpr double soloSwitchFade = 1.0e-5;
constexpr double minLevelTarget = 0.5;
constexpr double maxLevelTarget = 2.0;
// Below these mean powers, -100 dB for the output and -80 dB for the input, the level target is
// left as it was, so near silence does not steer the gain.
constexpr double minOutputPower = 1.0e-10;
constexpr double minInputPower = 1.0e-8;
constexpr double levelSnap = 1.0e-7;
constexpr int saturationLookaheadSamples = 38;
constexpr double ln1000 = 6.907755278982137;
constexpr double ln2 = 0.6931471805599453;

// The order matters: tests of the form type <= highShelfType pick out the bell and the two shelves
// as the types with a gain. A new type placed before highShelfType would join them.
enum FilterType
{
    bellType,
    lowShelfType,
    highShelfType,
    lowCutType,
    highCutType,
    notchType
};

// Which part of the signal a band works on. byComponent treats a value other than the last two as
// the whole signal.
enum Component
{
    allComponent,
    transientComponent,
    sustainComponent
};

inline StereoPair operator+ (const StereoPair& a, const StereoPair& b) noexcept
{
    return { a.left + b.left, a.right + b.right };
}

inline StereoPair operator- (const StereoPair& a, const StereoPair& b) noexcept
{
    return { a.left - b.left, a.right - b.right };
}

inline StereoPair scaled (const StereoPair& a, double g) noexcept
{
    return { a.left * g, a.right * g };
}

// A value that is not finite becomes 0 dB and the rest is held within 24 dB either way, so 30
// gives 24 and the gain derived from it stays below 15.9.
inline double gainDbFromSettings (double db) noexcept
{
    return std::isfinite (db) ? std::clamp (db, -maxGainDb, maxGainDb) : 0.0;
}

inline double dbToGain (double db) noexcept
{
    return std::pow (10.0, db * 0.05);
}

// Cuts and notches do not count as dynamic, even with their dynamic flag set.
inline bool isDynamicBand (const BandSettings& s) noexcept
{
    return s.enabled && s.dynamic && s.type <= highShelfType;
}

// Exact comparison, so a field that is not a number counts as changed. With includeBody false,
// setSettings can tell a change of body alone from one that needs the full update.
inline bool sameSaturation (const BandSettings& a, const BandSettings& b, bool includeBody) noexcept
{
    return a.kestrum == b.kestrum && a.drive == b.drive && a.driveExtra == b.driveExtra &&
           a.driveBoost == b.driveBoost && a.mix == b.mix && a.mode == b.mode && a.bulk == b.bulk &&
           a.cleanDense == b.cleanDense && a.only == b.only && a.color == b.color &&
           (!includeBody || a.body == b.body) && a.dynamics == b.dynamics && a.harmonicsLow == b.harmonicsLow &&
           a.harmonicsHigh == b.harmonicsHigh;
}

// The dynamics count separately from the saturator, so a saturator stays listed until both have
// come to rest.
inline bool saturatorWanted (const BandSaturator& s) noexcept
{
    return s.isAwake() || !s.dynamics.isIdle();
}

// The result refers to one of the arguments. It must not outlive them, and a caller that
// overwrites t or s must have finished reading it.
inline const StereoPair& byComponent (int component, const StereoPair& transient, const StereoPair& sustain,
                                      const StereoPair& whole) noexcept
{
    return component == transientComponent ? transient : (component == sustainComponent ? sustain : whole);
}

// One step of a 5 ms fade toward its target, snapping when within reach.
inline void fadeStep (double& value, double target, double coefficient) noexcept
{
    // At 48 kHz the 5 ms coefficient is exp (-1 / 240), about 0.99584. A fade from 1 to 0 then
    // snaps after about 5530 frames, or 115 ms. A value already on its target is snapped back at
    // once if rounding moves it.
    value = value * coefficient + (1.0 - coefficient) * target;
    if (std::abs (value - target) <= fadeSnap)
        value = target;
}

// The draining ring rule: while the source is active the value goes in and the aligned value
// comes out; afterwards the ring delivers its last 86 frames while zeros go in.
inline bool drainingStep (AlignmentRing& ring, bool sourceActive, bool& idle, int32_t& drain,
                          StereoPair& value) noexcept
{
    if (sourceActive)
    {
        value = ring.push (value);
        // The count is renewed on every active frame, so draining starts from the full latency
        // whenever the source stops.
        drain = AlignmentRing::alignmentLatency;
        idle = false;
        return true;
    }

    // An idle ring leaves the caller's value as it was, and the false result says that nothing was
    // delivered.
    if (idle)
        return false;

    // After as many zeros as the latency, the ring has handed out its last real frame and holds
    // only zeros. It can then stand still until the source returns without old audio coming back.
    value = ring.push ({});
    if (--drain <= 0)
        idle = true;
    return true;
}

// The countdown of drainingStep with the output thrown away, for an order of processing that does
// not use this ring. Without it, old frames would sound when the ring is next used.
inline void drainOnly (AlignmentRing& ring, bool& idle, int32_t& drain) noexcept
{
    if (idle)
        return;
    ring.push ({});
    if (--drain <= 0)
        idle = true;
}

// Plain loops the compiler vectorises (its std::fill of these stays a scalar loop).
inline void fillWith (double* values, int count, double value) noexcept
{
    for (int i = 0; i < count; ++i)
        values[i] = value;
}

inline void clearPairs (StereoPair* pairs, int count) noexcept
{
    // The size check rules out padding. The loops here that walk count pairs as 2 * count
    // consecutive doubles depend on that as much as the memset does.
    static_assert (std::is_trivially_copyable_v<StereoPair> && sizeof (StereoPair) == 2 * sizeof (double));
    std::memset (static_cast<void*> (pairs), 0, sizeof (StereoPair) * (size_t) count); // +0.0 in both
}

// out[k] = a[k] - b[k] over the doubles of arrays that do not overlap.
inline void differenceOf (const StereoPair* a, const StereoPair* b, StereoPair* out, int count) noexcept
{
    const double* __restrict x = &a[0].left;
    const double* __restrict y = &b[0].left;
    double* __restrict d = &out[0].left;
    for (int k = 0; k < 2 * count; ++k)
        d[k] = x[k] - y[k];
}

// A mono instance gives exactly 0 on the right, whatever the chain holds there.
inline StereoPair cleanOutput (double left, double right, bool mono) noexcept
{
    return { sampleguards::clean (left), mono ? 0.0 : sampleguards::clean (right) };
}

} // namespace

//==============================================================================
EngineInstance::EngineInstance()
{
    // Until the first prepare the instance runs nothing: every band at its defaults, globals 0.
    settings.globals = GlobalSettings {};
    settings.globals.eqAmount = 0.0;
    settings.globals.kestrumQuality = 0;
}

// Turns a band as set into the band as run. For bells and shelves eqAmount scales gain, range and
// mix: gain 12 at amount 1.5 gives 18, while gain 30 at amount 2 would give 60 and is held at 48.
// Cuts and notches keep their values.
BandSettings EngineInstance::effectiveBandSettings (const SettingsSnapshot& snapshot, int band) noexcept
{
    auto e = snapshot.bands[(size_t) band];
    e.enabled = e.enabled && !e.bypassed;

    if (e.type <= highShelfType)
    {
        // An amount that is not finite counts as 0, which flattens the bells and shelves. A
        // product that is not finite falls to the lower limit instead: -48 for gain, -24 for range
        // and 0 for mix.
        const auto amount =
            std::isfinite (snapshot.globals.eqAmount) ? std::clamp (snapshot.globals.eqAmount, 0.0, 2.0) : 0.0;
        const auto gain = e.gain * amount;
        e.gain = std::isfinite (gain) ? std::clamp (gain, -48.0, 48.0) : -48.0;
        const auto range = e.range * amount;
        e.range = std::isfinite (range) ? std::clamp (range, -24.0, 24.0) : -24.0;
        const auto mix = e.mix * amount;
        e.mix = std::isfinite (mix) ? std::clamp (mix, 0.0, 1.0) : 0.0;
    }

    // Done after the scaling, so the zero gain stands: the bell itself is flat and has no
    // dynamics, while its saturator settings are kept.
    if (e.type == bellType && e.kestrum && e.only)
    {
        e.gain = 0.0;
        e.dynamic = false;
    }

    return e;
}

BandSettings EngineInstance::effectiveBandSettings (int band) const noexcept
{
    return effectiveBandSettings (settings, band);
}

// Empties the rings and marks the draining ones idle. Sharing must end here too, or
// takeSharedRings would later treat the cleared ring as the source of common frames. The count of
// agreeing frames starts again from 0.
void EngineInstance::clearRings() noexcept
{
    for (auto* ring : { &eqOutputRing, &inputRing, &linearInputRing, &linearRawRing, &publishedInputRing, &rawInputRing,
                        &bandDeltaRing, &soloRing, &sidechainRing })
        ring->clear();

    bandDeltaIdle = soloIdle = sidechainIdle = true;
    bandDeltaDrain = soloDrain = sidechainDrain = 0;
    ringsShared = false;
    ringsAgreeFrames = 0;
}

// While sharing, only publishedInputRing is fed. Before another ring is read or written on its
// own, it and the raw ring are brought up to date by copying. The order in force during sharing
// decides which of the two main rings was left behind, so that flag is read rather than the
// current setting.
void EngineInstance::takeSharedRings() noexcept
{
    if (!ringsShared)
        return;

    rawInputRing = publishedInputRing;
    (ringsSharedPreEq ? inputRing : eqOutputRing) = publishedInputRing;
    ringsShared = false;
}

// Only raises the flag. controlTick lowers it once a pass over the saturators finds none wanted,
// so a saturator switched off can run until it has come to rest.
void EngineInstance::updateSaturationActivity (int band) noexcept
{
    if (saturatorWanted (saturators[band]))
        saturationActive = true;
}

// Starts from nothing, with each smoothed gain, fade and weight already at its target, so the
// first frames carry no fade-in. The band and saturator lists stay empty until the first tick,
// which controlCounter = 0 brings before the first frame.
void EngineInstance::prepare (double newSampleRate, bool isMonoInput, const SettingsSnapshot& newSettings) noexcept
{
    bandsSettled = ticksIdle = false;
    settingsHeld = false;
    clearRings();

    // A rate that is not finite becomes 8000, and others are held between 8000 and 768000, so the
    // coefficients below never divide by zero.
    sampleRate =
        std::isfinite (newSampleRate) ? std::clamp (newSampleRate, minSampleRate, maxSampleRate) : minSampleRate;
    const auto fs = sampleRate;

    monoInput = isMonoInput;
    settings = newSettings;
    controlCounter = 0;

    wetFade = settings.globals.bypass ? 0.0 : 1.0;

    inputGainDb = gainDbFromSettings (settings.globals.inputGainDb);
    outputGainDb = gainDbFromSettings (settings.globals.outputGainDb);
    inputGain = inputGainTarget = dbToGain (inputGainDb);
    outputGain = outputGainTarget = dbToGain (outputGainDb);
    inputGainStep = outputGainStep = 0.0;

    soloFade = 0.0;
    levelGain = levelTarget = 1.0;
    inputPower = outputPower = 0.0;
    // Coefficients applied once per frame: after powerSeconds of frames, 1/e or about 37 percent
    // of an old power remains in the average.
    powerCoefficient = std::exp (-1.0 / (powerSeconds * fs));
    levelCoefficient = std::exp (-1.0 / (levelSeconds * fs));

    soloBand = activeSoloBand = -1;
    soloDetector.clearMemory();
    sweepFrequency = sweepWidth = 0.0;
    soloLogFrequency = ln1000;
    soloLogQ = 0.0;

    activeBandCount = activeSaturatorCount = 0;
    saturationSplitNeeded = saturationActive = false;

    saturationSplitter.prepare (fs);
    // Applied once per tick rather than per frame, hence the period in the exponent. After 10 ms
    // of ticks about 37 percent of a step in the settings is still to go, whatever the sample
    // rate.
    controlCoefficient = std::exp (-controlPeriodSamples / (controlSmoothingSeconds * fs));
    fadeCoefficient = std::exp (-1.0 / (fadeSeconds * fs));
    eqSplitter.prepare (fs);
    componentSplitActive = false;

    preEqInput = engineOutput = soloOutput = eqDelta = bandDelta = {};

    for (int b = 0; b < numBands; ++b)
    {
        const auto e = effectiveBandSettings (b);
        bandFilters[b].prepare (e, fs);

        const auto s = sanitizeBandSettings (e, fs);
        auto& saturator = saturators[b];
        saturator.prepare (fs, s, settings.globals.kestrumQuality);
        // The dynamics learn only whether the mix is above zero: 0.3 becomes 1 and 0 stays 0, so
        // the amount of mix does not scale them.
        auto forDynamics = s;
        forDynamics.mix = s.mix > 0.0 ? 1.0 : 0.0;
        saturator.dynamics.prepare (fs, forDynamics, saturationLookaheadSamples);
        updateSaturationActivity (b);

        componentFilters[b].prepare (e, fs);
        // Weights for the two split chains: 1 and 1 for a band on the whole signal, 1 and 0 for
        // transients, 0 and 1 for sustain. They start on target and stepComponentWeights moves
        // them later.
        transientWeights[b] = e.component == sustainComponent ? 0.0 : 1.0;
        sustainWeights[b] = e.component == transientComponent ? 0.0 : 1.0;

        // A disabled band counts here as well. Once on, the split stays on until the next prepare,
        // because setSettings only ever switches it on.
        if (e.component != allComponent)
            componentSplitActive = true;
    }
}

// Clears audio memory but keeps gains, fades and designs. In linear phase the rings, the band
// filters and the last outputs are left alone, and only the saturation side and the solo filter
// are cleared.
void EngineInstance::resetState (const SettingsSnapshot& newSettings) noexcept
{
    bandsSettled = ticksIdle = false;
    settingsHeld = false;
    const bool linear = newSettings.globals.linearPhase;

    if (!linear)
    {
        clearRings();
        eqSplitter.reset();
        preEqInput = engineOutput = soloOutput = eqDelta = bandDelta = {};
    }

    saturationSplitter.reset();
    soloDetector.clearMemory();

    for (int b = 0; b < numBands; ++b)
    {
        if (!linear)
        {
            bandFilters[b].clearProcessingState();
            componentFilters[b].clearProcessingState();
        }

        saturators[b].reset();
        saturators[b].dynamics.reset();
    }

    // Only the order flag is taken over. The other values have to arrive through setSettings,
    // which needs the old ones to find what changed. settingsHeld is false by now, so that call
    // compares in full.
    settings.globals.kestrumPreEq = newSettings.globals.kestrumPreEq;
}

// Compares band by band and passes on only what changed, keeping running filters undisturbed.
// Gains, bypass and solo need no work here, since the tick and the frame code read them from
// settings.
void EngineInstance::setSettings (const SettingsSnapshot& newSettings) noexcept
{
    // The same bytes as a call that changed nothing change nothing again (a value that is not a
    // number never made such a call, see below).
    if (settingsHeld && std::memcmp (&newSettings, &settings, sizeof (SettingsSnapshot)) == 0)
        return;
    ticksIdle = false;

    const auto previous = settings;
    settings = newSettings;
    // The early return above needs one full call that found nothing: a change leaves settingsHeld
    // false, the same bytes sent again set it, and the call after that returns at once. A value
    // that is not a number differs from itself in the loop below, so it keeps settingsHeld false.
    bool anyChange = std::memcmp (&previous, &settings, sizeof (SettingsSnapshot)) != 0;
    const auto fs = sampleRate;

    // The settled state lasts while no band, saturator or route changes.
    if (settings.globals.linearPhase != previous.globals.linearPhase ||
        settings.globals.kestrumQuality != previous.globals.kestrumQuality)
        bandsSettled = ticksIdle = false;

    if (settings.globals.kestrumQuality != previous.globals.kestrumQuality)
        for (auto& saturator : saturators)
            saturator.requestQuality (settings.globals.kestrumQuality);

    // Exact comparison on purpose: a value that is not a number never counts as unchanged.
    const bool sameAmount = settings.globals.eqAmount == previous.globals.eqAmount;
    bool anyComponentBand = false;

    for (int b = 0; b < numBands; ++b)
    {
        const auto& next = settings.bands[(size_t) b];
        const auto& old = previous.bands[(size_t) b];
        const bool sameFilter = sameAmount && next.sameFilter (old);

        if (!(sameFilter && sameSaturation (next, old, true)))
        {
            anyChange = true;
            bandsSettled = ticksIdle = false;
            // Only body differs, so the saturator's activity is refreshed and neither filter nor
            // saturator is set up again.
            if (sameFilter && sameSaturation (next, old, false))
            {
                saturators[b].updateActivity (next.body);
                updateSaturationActivity (b);
            }
            else
            {
                auto e = effectiveBandSettings (b);
                // Copied before e is handed to the main filter, so both filters of the band start
                // from the same effective settings.
                auto forComponent = e;
                bandFilters[b].setSettings (e, fs);
                saturators[b].setSettings (sanitizeBandSettings (effectiveBandSettings (b), fs));
                updateSaturationActivity (b);
                componentFilters[b].setSettings (forComponent, fs);
            }
        }

        if (next.enabled && !next.bypassed && next.component != allComponent)
            anyComponentBand = true;
    }

    // The sustain chain starts from the main chain's running values, not from its own stale ones.
    if (anyComponentBand && !componentSplitActive)
    {
        anyChange = true;
        bandsSettled = ticksIdle = false;
        componentSplitActive = true;
        for (int b = 0; b < numBands; ++b)
        {
            componentFilters[b] = bandFilters[b];
            // The copy also brings the main filter's past samples. They belong to the unsplit
            // signal, while this filter will hear only the sustain part.
            componentFilters[b].clearProcessingState();
        }
    }

    settingsHeld = !anyChange;
}

//==============================================================================
void EngineInstance::controlTick() noexcept
{
    // Meant to run before the first frame of a control period, when controlCounter is 0. Gains
    // come first because they move even when the bands are settled. Bands come before saturators,
    // since the saturators follow the band frequencies smoothed in this same tick.
    const auto& g = settings.globals;

    // The smoothing feeds on its own last value, so a single value that is not finite would stay
    // for good. If one member of a gain's set is broken, all four are rebuilt from the settings,
    // without a ramp.
    auto rebuildIfBroken = [] (double& db, double& gain, double& target, double& step, double fromSettings)
    {
        if (std::isfinite (db) && std::isfinite (gain) && std::isfinite (target) && std::isfinite (step))
            return;
        db = gainDbFromSettings (fromSettings);
        gain = target = dbToGain (db);
        step = 0.0;
    };
    rebuildIfBroken (inputGainDb, inputGain, inputGainTarget, inputGainStep, g.inputGainDb);
    rebuildIfBroken (outputGainDb, outputGain, outputGainTarget, outputGainStep, g.outputGainDb);

    const auto c = controlCoefficient;
    // The smoothing works in dB and the ramp between ticks is linear in gain. If c were 0.9, a
    // move from 0 to 6 dB would pass 0.6 dB on the first tick, a gain of about 1.072, and 1.14 dB
    // on the second.
    const auto nextInputDb = inputGainDb * c + (1.0 - c) * gainDbFromSettings (g.inputGainDb);
    const auto nextOutputDb = outputGainDb * c + (1.0 - c) * gainDbFromSettings (g.outputGainDb);
    // Exact equality is meant: the recursion rests once rounding leaves it unchanged. Then the
    // gain targets need no new pow call, and the tick may be declared idle.
    const bool gainsAtRest = nextInputDb == inputGainDb && nextOutputDb == outputGainDb && inputGain == inputGainTarget &&
                             outputGain == outputGainTarget;
    if (nextInputDb != inputGainDb)
        inputGainTarget = dbToGain (nextInputDb);
    if (nextOutputDb != outputGainDb)
        outputGainTarget = dbToGain (nextOutputDb);
    inputGainDb = nextInputDb;
    outputGainDb = nextOutputDb;
    inputGainStep = (inputGainTarget - inputGain) * rampPerSample;
    outputGainStep = (outputGainTarget - outputGain) * rampPerSample;

    // Settled bands and no saturator: every update would return at once and the lists would
    // come out as they are.
    if (bandsSettled)
    {
        // And with the gains at rest this tick changed nothing: nor will the next ones.
        ticksIdle = gainsAtRest;
        return;
    }

    activeBandCount = 0;
    activeSaturatorCount = 0;
    // Remembered so that the splitter is reset only when it comes into use again. It does not run
    // while unneeded, so its memory would be out of date by then.
    const bool splitWasNeeded = saturationSplitNeeded;
    saturationSplitNeeded = false;

    const auto fs = sampleRate;
    // Linear phase does not run the component filters: it takes the weights and gains from its
    // snapshot instead, so their designs need no updates there.
    const bool runComponentBank = componentSplitActive && !g.linearPhase;

    for (int b = 0; b < numBands; ++b)
    {
        auto& filter = bandFilters[b];

        // A band that is off, silent and settled only has its dynamic gain held at 0: done here,
        // without the call, as updateControl itself would.
        if (!filter.settings.enabled && filter.enableFade <= silentAmount && !filter.crossfading &&
            std::abs (filter.detector.gainDb) <= silentAmount)
        {
            filter.detector.gainDb = 0.0;
            filter.dynamicGainDb = 0.0;
        }
        else
        {
            filter.updateControl (fs);
        }

        if (runComponentBank)
        {
            // Copied before the update, so both filters of a band are designed with the same
            // dynamic gain.
            componentFilters[b].dynamicGainDb = filter.dynamicGainDb;
            componentFilters[b].updateControl (fs);
        }

        // A band that was switched off stays listed until its fade, its crossfade and its dynamic
        // gain have all ended. The chain loops visit only this list, in ascending band order,
        // which is also the order of the filters in series.
        if (filter.settings.enabled || filter.enableFade > silentAmount || filter.crossfading ||
            std::abs (filter.detector.gainDb) > silentAmount)
            activeBands[activeBandCount++] = b;
    }

    if (saturationActive)
    {
        for (int j = 0; j < numBands; ++j)
        {
            auto& saturator = saturators[j];
            if (!saturatorWanted (saturator))
                continue;

            const auto f = bandFilters[j].frequency;
            const auto q = bandFilters[j].q;
            saturator.dynamics.setBand (f, q);
            saturator.setBandFrequency (f, q);
            activeSaturators[activeSaturatorCount++] = j;

            // The requested and the running component are both tested, because during a change
            // either one may still need the split. The dynamics have a component of their own and
            // are tested as well.
            if ((saturator.isAwake() &&
                 (saturator.getSettings().component != allComponent || saturator.getComponent() != allComponent)) ||
                (!saturator.dynamics.isIdle() && saturator.dynamics.component != allComponent))
                saturationSplitNeeded = true;
        }

        saturationActive = activeSaturatorCount > 0;
    }

    if (saturationSplitNeeded && !splitWasNeeded)
        saturationSplitter.reset();
}

//==============================================================================
double EngineInstance::componentDetector (int band, const StereoPair& c, const StereoPair& sidechain,
                                          bool sidechainActive, bool sidechainMono) noexcept
{
    // Runs the band's detector and returns its dynamic gain in dB, for the paths where two filters
    // or the renderer share one gain.
    auto& filter = bandFilters[band];
    const auto& s = filter.settings;

    // A band whose dynamics were switched off keeps its detector running until the gain has died
    // away, which avoids a jump. From then on the gain is held at exactly 0.
    if (!(isDynamicBand (s) || std::abs (filter.detector.gainDb) > silentAmount))
    {
        filter.detector.gainDb = 0.0;
        return 0.0;
    }

    StereoPair heard = c;
    if (s.external)
    {
        // An external band hears the sidechain in place of the signal. A mono sidechain in a
        // stereo instance is copied to the right, so a band placed on that channel hears it too.
        heard = sidechain;
        if (sidechainMono && !monoInput)
            heard.right = heard.left;
    }

    // A mono signal has nothing on the side or on the right, so bands placed there are told that
    // they have no input.
    const bool channelCarriesSignal = !monoInput || (s.channel != sidePlacement && s.channel != rightPlacement);
    const bool hasInput = (sidechainActive || !s.external) && channelCarriesSignal;
    return dynamicDetector (filter.detector, heard, monoInput, s, hasInput);
}

// Fades both weights toward the band's component, so a change of component does not click. The
// test skips the arithmetic once both have arrived.
void EngineInstance::stepComponentWeights (int band) noexcept
{
    const auto component = bandFilters[band].settings.component;
    const auto transientTarget = component == sustainComponent ? 0.0 : 1.0;
    const auto sustainTarget = component == transientComponent ? 0.0 : 1.0;

    if (transientWeights[band] != transientTarget || sustainWeights[band] != sustainTarget)
    {
        fadeStep (transientWeights[band], transientTarget, fadeCoefficient);
        fadeStep (sustainWeights[band], sustainTarget, fadeCoefficient);
    }
}

StereoPair EngineInstance::runEqChain (const StereoPair& x, const StereoPair& detectorInput,
                                       const StereoPair& sidechain, bool sidechainActive, bool sidechainMono) noexcept
{
    // Without the split the bands run in series on one signal. bandDelta collects input minus
    // output of the listened band: 0.8 in and 1.0 out gives -0.2.
    if (!componentSplitActive)
    {
        auto y = x;
        for (int i = 0; i < activeBandCount; ++i)
        {
            const auto b = activeBands[i];
            StereoPair next;
            bandFilters[b].processSample (next, y, detectorInput, sidechain, monoInput, sidechainActive, sidechainMono,
                                          true);
            if (b == listenBand)
                bandDelta = bandDelta + (y - next);
            y = next;
        }
        return y;
    }

    StereoPair split[2];
    eqSplitter.process (split, x);
    auto t = split[0];
    auto s = split[1];

    for (int i = 0; i < activeBandCount; ++i)
    {
        const auto b = activeBands[i];
        auto& main = bandFilters[b];
        const auto component = main.settings.component;
        // t and s have already passed the earlier bands here, while x is the unfiltered chain
        // input. c may refer to t or s, so it is read for the last time before they are blended
        // below.
        const auto& c = byComponent (component, t, s, x);

        const auto g = componentDetector (b, c, sidechain, sidechainActive, sidechainMono);
        main.dynamicGainDb = g;
        componentFilters[b].dynamicGainDb = g;

        StereoPair tNext, sNext;
        main.processSample (tNext, t, c, sidechain, monoInput, sidechainActive, sidechainMono, false);
        componentFilters[b].processSample (sNext, s, c, sidechain, monoInput, sidechainActive, sidechainMono, false);

        stepComponentWeights (b);
        const auto before = t + s;
        // The weight blends between unfiltered and filtered: with t = 1, tNext = 1.5 and weight
        // 0.25, t becomes 1.125. Weight 0 leaves the part untouched although its filter has run,
        // so the filter's memory stays current for a later fade.
        t = t + scaled (tNext - t, transientWeights[b]);
        s = s + scaled (sNext - s, sustainWeights[b]);
        if (b == listenBand)
            bandDelta = bandDelta + (before - (t + s));
    }

    return t + s;
}

// The saturators run in parallel: each one hears z or a part of it, none hears another's output,
// and their outputs are summed. The caller adds that sum to a copy of the signal delayed by a
// ring.
EngineInstance::SaturatorSum EngineInstance::runSaturators (const StereoPair& z) noexcept
{
    SaturatorSum result;
    if (activeSaturatorCount == 0)
        return result;

    StereoPair t = z, s {};
    if (saturationSplitNeeded)
    {
        StereoPair split[2];
        saturationSplitter.process (split, z);
        t = split[0];
        s = split[1];
    }

    for (int i = 0; i < activeSaturatorCount; ++i)
    {
        const auto j = activeSaturators[i];
        auto& saturator = saturators[j];
        // The dynamics step first, because processSample receives them for the same frame. They
        // may listen to a different component than the one being saturated.
        saturator.dynamics.process (byComponent (saturator.dynamics.component, t, s, z), monoInput);
        const auto w =
            saturator.processSample (byComponent (saturator.getComponent(), t, s, z), monoInput, saturator.dynamics);
        result.sum = result.sum + w;
        if (j == listenBand)
            result.listen = w;
    }

    return result;
}

StereoPair EngineInstance::sidechainRingStep (const StereoPair& sidechain, bool sidechainActive,
                                              bool& available) noexcept
{
    // While the ring drains, the detectors still hear the sidechain's last 86 samples: they belong
    // to audio that is only now reaching the bands.
    available = sidechainActive || !sidechainIdle;

    if (sidechainActive)
    {
        sidechainDrain = alignmentLatency;
        sidechainIdle = false;
        return sidechainRing.push (sidechain);
    }

    if (!sidechainIdle)
    {
        const auto delayed = sidechainRing.push ({});
        if (--sidechainDrain <= 0)
            sidechainIdle = true;
        return delayed;
    }

    // Not active and fully drained: the frame passes through undelayed and available is false.
    return sidechain;
}

void EngineInstance::drainSidechainRing() noexcept
{
    drainOnly (sidechainRing, sidechainIdle, sidechainDrain);
}

// Feeds one frame to the linear-phase renderer and steps the state that the filters would
// otherwise step themselves. In the pre-EQ order saturation comes before the renderer, and in the
// other order it follows the rendered output.
StereoPair EngineInstance::runLinearPhase (const StereoPair& m, StereoPair& raw, const StereoPair& sidechain,
                                           bool sidechainActive, bool sidechainMono, StereoPair& soloInput) noexcept
{
    const bool preEqOrder = settings.globals.kestrumPreEq;

    // These rings are fed in both orders, so that after a change of order they hold recent input
    // and not old frames.
    const auto md = inputRing.push (m);
    auto m2 = linearInputRing.push (m);
    auto rawDelayed = linearRawRing.push (raw);
    bool delayedAvailable = false;
    const auto scDelayed = sidechainRingStep (sidechain, sidechainActive, delayedAvailable);

    StereoPair x = m, sc = sidechain, listenSaturation {};
    bool scAvailable = sidechainActive;
    StereoPair rendererRaw = raw, rendererPreEq = m;
    // The renderer gets x, built on a delayed input, so its raw and pre-EQ companions and the
    // sidechain must be delayed alike to stay in time with it.
    if (preEqOrder)
    {
        const auto saturation = runSaturators (m);
        x = md + saturation.sum;
        rendererRaw = rawDelayed;
        rendererPreEq = m2;
        sc = scDelayed;
        scAvailable = delayedAvailable;
        listenSaturation = saturation.listen;
    }

    StereoPair t = x, s {};
    if (componentSplitActive)
    {
        StereoPair split[2];
        eqSplitter.process (split, x);
        t = split[0];
        s = split[1];
    }

    auto& snapshot = linearPhaseSnapshot;
    const bool blockEnd = linearPhase->isBlockEnd();
    if (blockEnd)
        snapshot.listenBand = listenBand;

    // All bands, not just the active list: the filters' processSample does not run here, so the
    // enable fades, crossfades and weights would stand still without this loop.
    for (int b = 0; b < numBands; ++b)
    {
        auto& filter = bandFilters[b];
        const auto& c = byComponent (filter.settings.component, t, s, x);
        const auto g = componentDetector (b, c, sc, scAvailable, sidechainMono);
        filter.dynamicGainDb = g;

        fadeStep (filter.enableFade, filter.settings.enabled ? 1.0 : 0.0, filter.fadeCoefficient);
        if (filter.crossfading)
        {
            filter.crossfadePosition = std::min (filter.crossfadePosition + filter.crossfadeIncrement, 1.0);
            if (filter.crossfadePosition >= 1.0)
            {
                // The set that was fading in becomes the active one once the crossfade reaches 1.
                filter.activeSet = 1 - filter.activeSet;
                filter.crossfading = false;
            }
        }

        stepComponentWeights (b);
        // The dynamic gain goes into the snapshot on every frame, while the smoothed settings,
        // fades and weights are refreshed only on the frame that closes a block.
        snapshot.dynamicGain[(size_t) b] = g;

        if (blockEnd)
        {
            auto& band = snapshot.bands[(size_t) b];
            band = filter.settings;
            band.frequency = filter.frequency;
            band.gain = filter.gainDb;
            band.q = filter.q;
            snapshot.enableFade[(size_t) b] = filter.enableFade;
            snapshot.transientWeight[(size_t) b] = transientWeights[b];
            snapshot.sustainWeight[(size_t) b] = sustainWeights[b];
        }
    }

    StereoPair initialDelta {};
    // The delta counts input minus output, so what a saturator adds enters with a minus sign.
    if (listenBand >= 0 && preEqOrder)
        initialDelta = scaled (listenSaturation, -1.0);

    std::array<StereoPair, 4> rendered;
    linearPhase->processSample (rendered, rendererRaw, rendererPreEq, t, s, snapshot, initialDelta);
    const auto y0 = rendered[0];
    preEqInput = rendered[1];
    soloInput = rendered[1];
    raw = rendered[2];
    bandDelta = rendered[3];

    if (preEqOrder)
    {
        auto discarded = bandDelta;
        drainingStep (bandDeltaRing, false, bandDeltaIdle, bandDeltaDrain, discarded);
        return y0;
    }

    // The rendered signals pass through the rings while the saturators take y0 undelayed, so that
    // their sum meets the dry signal in time.
    const auto yd = eqOutputRing.push (y0);
    preEqInput = publishedInputRing.push (preEqInput);
    raw = rawInputRing.push (raw);
    drainingStep (bandDeltaRing, listenBand >= 0, bandDeltaIdle, bandDeltaDrain, bandDelta);
    const auto saturation = runSaturators (y0);
    bandDelta = bandDelta - saturation.listen;
    return yd + saturation.sum;
}

//==============================================================================
void EngineInstance::updateLevelCompensation (const StereoPair& y) noexcept
{
    const bool gainMatch = settings.globals.gainMatch;

    // Keeps running after the match is switched off, until the gain has glided back to exactly 1.
    // That exact value is what fastPathHolds asks for.
    if (gainMatch || levelGain != 1.0)
    {
        const auto channels = monoInput ? 1.0 : 2.0;
        const auto x = preEqInput;
        const auto inPower = monoInput ? x.left * x.left : x.left * x.left + x.right * x.right;
        const auto outPower = monoInput ? y.left * y.left : y.left * y.left + y.right * y.right;
        inputPower = inputPower * powerCoefficient + (1.0 - powerCoefficient) * inPower / channels;
        outputPower = outputPower * powerCoefficient + (1.0 - powerCoefficient) * outPower / channels;

        if (gainMatch)
        {
            // The counter is advanced before this call, so 1 marks the first frame after a tick
            // and the square root is taken once per period. Powers of 0.01 in and 0.04 out give a
            // target of 0.5, the lower limit, or -6 dB.
            if (controlCounter == 1 && outputPower > minOutputPower && inputPower > minInputPower)
            {
                const auto ratio = std::sqrt (inputPower / outputPower);
                levelTarget =
                    std::isfinite (ratio) ? std::clamp (ratio, minLevelTarget, maxLevelTarget) : minLevelTarget;
            }
        }
        else
        {
            levelTarget = 1.0;
        }

        levelGain = levelGain * levelCoefficient + (1.0 - levelCoefficient) * levelTarget;
        if (!gainMatch && std::abs (levelGain - 1.0) < levelSnap)
        {
            levelGain = 1.0;
            // Cleared so that the next match starts from new averages and not from old programme
            // material.
            inputPower = outputPower = 0.0;
        }
    }

    engineOutput = scaled (y, levelGain);
    eqDelta = preEqInput - engineOutput;
}

// A positive sweep frequency takes precedence over the band's own. The upper limit is 20947.5 Hz
// at 44.1 kHz and 30000 Hz at 96 kHz, where 0.475 of the rate would be 45600.
double EngineInstance::soloFrequencyFor (const BandSettings& band) const noexcept
{
    auto f = sweepFrequency > 0.0 ? sweepFrequency : band.frequency;
    if (!std::isfinite (f))
        f = 10.0;
    return std::clamp (f, 10.0, std::min (0.475 * sampleRate, 30000.0));
}

double EngineInstance::soloQFor (const BandSettings& band) const noexcept
{
    double width = 2.0;
    if (sweepWidth > 0.0)
    {
        width = sweepWidth;
    }
    else if (band.type == bellType || band.type == notchType)
    {
        const auto q = std::isfinite (band.q) ? band.q : 0.1;
        const auto x = q <= 20.0 ? 1.0 / (2.0 * std::max (0.1, q)) : 0.025;
        width = 2.0 * std::asinh (x) / ln2;
    }

    if (!std::isfinite (width))
        width = 0.15;
    // This is the effective limit on narrow and wide bands: 0.15 octave is about Q 9.6, so a bell
    // with Q 20 is heard at 9.6, and 6 octaves is about Q 0.127.
    width = std::clamp (width, 0.15, 6.0);

    const auto q = 1.0 / (2.0 * std::sinh (width * ln2 * 0.5));
    return std::isfinite (q) ? std::clamp (q, 0.1, 20.0) : 0.1;
}

void EngineInstance::designSoloFilter() noexcept
{
    // A copy, because updateSolo compares soloSettings.type with the live band to notice a change.
    auto asBell = soloSettings;
    asBell.type = bellType;
    soloDetector.design (asBell, std::exp (soloLogFrequency), std::exp (soloLogQ), sampleRate);
}

// One filter serves all soloed bands. On a change it fades out, is exchanged while inaudible, then
// fades in. activeSoloBand is the band the filter is built for, and soloBand the one asked for.
void EngineInstance::updateSolo (const StereoPair& soloInput, bool postEqOrder) noexcept
{
    const auto bandSettingsOf = [this] (int b) -> const BandSettings& { return settings.bands[(size_t) b]; };

    const bool changed =
        soloBand != activeSoloBand || (soloBand >= 0 && (bandSettingsOf (soloBand).type != soloSettings.type ||
                                                         bandSettingsOf (soloBand).channel != soloSettings.channel));

    if (changed && soloFade < soloSwitchFade)
    {
        activeSoloBand = soloBand;
        soloDetector.clearMemory();
        if (activeSoloBand >= 0)
        {
            soloSettings = bandSettingsOf (activeSoloBand);
            soloLogFrequency = std::log (soloFrequencyFor (soloSettings));
            soloLogQ = std::log (soloQFor (soloSettings));
            // Built at once, so the fade-in never hears the previous band's (or no) filter.
            designSoloFilter();
        }
    }

    // changed was evaluated before the exchange, so the fade still falls on that frame and turns
    // upward on the next.
    const auto target = (!changed && soloBand >= 0) ? 1.0 : 0.0;
    soloFade = soloFade * fadeCoefficient + (1.0 - fadeCoefficient) * target;

    if (activeSoloBand < 0)
    {
        soloOutput = {};
    }
    else
    {
        if (controlCounter == 1)
        {
            const auto& live = bandSettingsOf (activeSoloBand);
            const auto c = controlCoefficient;
            // Smoothed as logarithms, so a move from 100 to 200 Hz takes the same course as one
            // from 1000 to 2000 Hz.
            soloLogFrequency = soloLogFrequency * c + (1.0 - c) * std::log (soloFrequencyFor (live));
            soloLogQ = soloLogQ * c + (1.0 - c) * std::log (soloQFor (live));
            designSoloFilter();
        }

        auto heard = soloInput;
        auto routing = soloSettings;
        routing.dynamic = false;
        // Called for its band filtering alone: the gain it returns is dropped, and routing has its
        // dynamics off.
        dynamicDetector (soloDetector, heard, monoInput, routing, true);
        soloOutput = soloDetector.routedOutput;
    }

    // In the post-EQ order the solo hears input that has not passed a ring, so its output is
    // delayed here to match. In the pre-EQ order soloInput is already delayed and the ring only
    // empties.
    if (postEqOrder)
        drainingStep (soloRing, activeSoloBand >= 0 || soloFade > 0.0, soloIdle, soloDrain, soloOutput);
    else
        drainOnly (soloRing, soloIdle, soloDrain);
}

//==============================================================================
StereoPair EngineInstance::processSample (StereoPair& in, StereoPair& sidechain, bool sidechainActive,
                                          bool sidechainMono, bool deferOutputGain) noexcept
{
    if (controlCounter == 0 && !ticksIdle)
        controlTick();

    return processAfterTick (in, sidechain, sidechainActive, sidechainMono, deferOutputGain);
}

// One frame without the tick. The caller must have run a tick that was due, as processSample does
// and as processBlock does when it has just ticked itself. in and sidechain are cleaned in place,
// so the caller's values may change.
StereoPair EngineInstance::processAfterTick (StereoPair& in, StereoPair& sidechain, bool sidechainActive,
                                             bool sidechainMono, bool deferOutputGain) noexcept
{
    // This path feeds the rings one by one, so they need their own contents first, and the count
    // of frames they agree on no longer holds.
    takeSharedRings();
    ringsAgreeFrames = 0;

    in.left = sampleguards::clean (in.left);
    in.right = monoInput ? 0.0 : sampleguards::clean (in.right);
    sidechain.left = sampleguards::clean (sidechain.left);
    sidechain.right = sampleguards::clean (sidechain.right);

    // Advanced before use: the first frame after a tick sees 1, and the last one of the period
    // sees 0 and lands on the gain targets exactly.
    controlCounter = (controlCounter + 1) % controlPeriodSamples;
    if (controlCounter != 0)
    {
        inputGain += inputGainStep;
        outputGain += outputGainStep;
    }
    else
    {
        inputGain = inputGainTarget;
        outputGain = outputGainTarget;
    }

    const auto m = scaled (in, inputGain);
    // Kept free of the input gain, for the bypassed output.
    auto raw = in;
    preEqInput = m;
    bandDelta = {};

    const bool preEqOrder = settings.globals.kestrumPreEq;
    StereoPair y, soloInput;
    bool soloRingInUse = false;

    if (settings.globals.linearPhase && linearPhase != nullptr)
    {
        y = runLinearPhase (m, raw, sidechain, sidechainActive, sidechainMono, soloInput);
        soloRingInUse = !preEqOrder;
    }
    else if (preEqOrder)
    {
        const auto md = inputRing.push (m);
        preEqInput = publishedInputRing.push (m);
        raw = rawInputRing.push (raw);
        bool scAvailable = false;
        const auto sc = sidechainRingStep (sidechain, sidechainActive, scAvailable);
        auto discarded = bandDelta;
        drainingStep (bandDeltaRing, false, bandDeltaIdle, bandDeltaDrain, discarded);

        const auto saturation = runSaturators (m);
        // The saturators hear m at once while the dry signal comes from the ring. The bands and
        // their detectors then hear the sum, and the sidechain is delayed with it.
        const auto x = md + saturation.sum;
        // runEqChain adds to bandDelta, so the saturator's share has to be in place before that
        // call.
        bandDelta = listenBand >= 0 ? scaled (saturation.listen, -1.0) : StereoPair {};
        y = runEqChain (x, x, sc, scAvailable, sidechainMono);
        soloInput = x;
    }
    else
    {
        // Bands first: their detectors hear undelayed input, so the sidechain is used undelayed
        // too, and its ring only empties.
        const auto y0 = runEqChain (m, m, sidechain, sidechainActive, sidechainMono);
        const auto yd = eqOutputRing.push (y0);
        preEqInput = publishedInputRing.push (m);
        raw = rawInputRing.push (raw);
        drainingStep (bandDeltaRing, listenBand >= 0, bandDeltaIdle, bandDeltaDrain, bandDelta);
        drainSidechainRing();

        const auto saturation = runSaturators (y0);
        y = yd + saturation.sum;
        bandDelta = bandDelta - saturation.listen;
        soloInput = m;
        soloRingInUse = true;
    }

    updateLevelCompensation (y);
    updateSolo (soloInput, soloRingInUse);

    fadeStep (wetFade, settings.globals.bypass ? 0.0 : 1.0, fadeCoefficient);
    const auto g = deferOutputGain ? 1.0 : outputGain;
    const auto wet = wetFade;
    // The solo replaces the engine output within the wet part, so bypass silences both. The dry
    // part comes from a ring where the wet path is delayed, which keeps the two in time during the
    // fade.
    const auto left =
        raw.left * (1.0 - wet) + (engineOutput.left * (1.0 - soloFade) + soloOutput.left * soloFade) * g * wet;
    const auto right =
        raw.right * (1.0 - wet) + (engineOutput.right * (1.0 - soloFade) + soloOutput.right * soloFade) * g * wet;
    return cleanOutput (left, right, monoInput);
}

//==============================================================================
bool EngineInstance::fastPathHolds() const noexcept
{
    // What runFastChunk leaves out: linear phase, the component splits, listening, solo and gain
    // matching. The fades are tested for exactly 0 and 1, so a fade still under way keeps the
    // frame-by-frame path.
    return !settings.globals.linearPhase && !componentSplitActive && !saturationSplitNeeded && listenBand < 0 &&
           soloBand < 0 && activeSoloBand < 0 && soloFade == 0.0 && !settings.globals.gainMatch && levelGain == 1.0;
}

// A settled static stereo band is a plain cascade: it runs over the whole chunk.
bool EngineInstance::blockRunsSettledBand (const BandFilter& filter) const noexcept
{
    return !monoInput && filter.settings.enabled && filter.enableFade == 1.0 && !filter.crossfading &&
           !isDynamicBand (filter.settings) && std::abs (filter.detector.gainDb) <= silentAmount &&
           filter.active().channel == stereoPlacement;
}

// True when the control ticks ahead would leave every band as it is until the next settings:
// the bands that run are all block-run and settled with no dynamic gain left, the others off and
// silent, and no saturator runs. Their ticks then only move the gain ramps, so a chunk may run
// its bands over several control periods at once and take the ticks in its per-frame prologue.
bool EngineInstance::ticksChangeNoBand() const noexcept
{
    if (saturationActive || activeSaturatorCount > 0 || monoInput)
        return false;

    int running = 0;
    for (const auto& filter : bandFilters)
    {
        // The same test that controlTick uses to leave a band off its list.
        if (!filter.settings.enabled && filter.enableFade <= silentAmount && !filter.crossfading &&
            std::abs (filter.detector.gainDb) <= silentAmount)
            continue;

        if (!blockRunsSettledBand (filter) || filter.detector.gainDb != 0.0 || filter.dynamicGainDb != 0.0 ||
            !filter.controlIsSettled (sampleRate))
            return false;
        ++running;
    }

    // The bands that run are exactly the ones the last tick listed.
    return running == activeBandCount;
}

// Filters chain in place, in band order. Consecutive sets without a first-order part are gathered
// and run together by the pipeline. With bands A, B, C and D where only C has such a part, A and B
// run together, then C, then D.
void EngineInstance::runBandsBlock (StereoPair* chain, const StereoPair* detectorInput, const StereoPair* sidechain,
                                    const bool* sidechainAvailable, int count, bool sidechainMono) noexcept
{
    FilterSectionSet* run[numBands];
    int runLength = 0;
    const auto flushRun = [&]
    {
        if (runLength > 0)
            runStereoSectionPipeline (run, runLength, chain, count);
        runLength = 0;
    };

    // A fully faded-in stereo band, dynamic or not, keeps its design for the whole chunk (its
    // dynamic gain only reaches the design at the next tick) and its detector hears the detector
    // feed, not the chain: the detectors of all such bands run over the chunk first, side by side,
    // then each filter joins the run of settled sets like a static band.
    // Each band's route is taken before any detector runs, as the band itself would take it.
    bool settled[numBands], held[numBands];
    BandFilter* heldBands[numBands];
    int heldCount = 0;
    for (int i = 0; i < activeBandCount; ++i)
    {
        auto& filter = bandFilters[activeBands[i]];
        settled[i] = blockRunsSettledBand (filter);
        held[i] = !settled[i] && !monoInput && filter.settings.enabled && filter.enableFade == 1.0 &&
                  !filter.crossfading && filter.active().channel == stereoPlacement;
        if (held[i])
            heldBands[heldCount++] = &filter;
    }
    if (heldCount > 0)
        stepDetectorChunks (detectorBank, heldBands, heldCount, detectorInput, sidechain, sidechainAvailable, count,
                            sidechainMono);

    for (int i = 0; i < activeBandCount; ++i)
    {
        auto& filter = bandFilters[activeBands[i]];
        auto& set = filter.active();

        if (settled[i])
        {
            filter.detector.gainDb = 0.0;
            filter.dynamicGainDb = 0.0;

            if (!set.firstOrderEnabled)
            {
                run[runLength++] = &set;
                continue;
            }

            flushRun();
            set.processBlock (chain, count);
            continue;
        }

        if (held[i])
        {
            if (!set.firstOrderEnabled)
            {
                run[runLength++] = &set;
                continue;
            }

            flushRun();
            for (int k = 0; k < count; ++k)
                chain[k] = { sampleguards::clean (chain[k].left), sampleguards::clean (chain[k].right) };
            set.processBlock (chain, count);
            continue;
        }

        // Bands that are fading, crossfading, in mono or placed on one channel change or route per
        // frame. The gathered run goes first, because this band must hear its output.
        flushRun();
        for (int k = 0; k < count; ++k)
        {
            StereoPair y;
            filter.processSample (y, chain[k], detectorInput[k], sidechain[k], monoInput, sidechainAvailable[k],
                                  sidechainMono, true);
            chain[k] = y;
        }
    }

    flushRun();
}

// The fast path has no listening and no solo, so these two rings can only empty.
void EngineInstance::drainChunk (int count) noexcept
{
    if (!bandDeltaIdle)
        for (int i = 0; i < count; ++i)
            drainOnly (bandDeltaRing, bandDeltaIdle, bandDeltaDrain);
    if (!soloIdle)
        for (int i = 0; i < count; ++i)
            drainOnly (soloRing, soloIdle, soloDrain);
}

// Expects fastPathHolds, a tick already taken if one was due, and at least one frame. count may
// pass the end of the control period only when bandsSettled is true. Output pointers may be null.
void EngineInstance::runFastChunk (const StereoPair* in, const StereoPair* sidechain, int count, bool sidechainActive,
                                   bool sidechainMono, bool deferOutputGain, StereoPair* out, StereoPair* preEqOut,
                                   StereoPair* engineOut, StereoPair* deltaOut, double* outputGainOut) noexcept
{
    auto& raw = work.raw;
    auto& gained = work.gained;
    auto& aligned = work.aligned;
    auto& chain = work.chain;
    auto& sc = work.sidechain;
    auto& accumulator = work.accumulator;
    auto& frameOutputGain = work.outputGain;

    auto& frameInputGain = work.inputGain;
    bool unityInput = true; // every frame's input gain exactly 1
    // No tick will run and the gains stay as they are on every frame: one fill (a gain of exactly
    // 1 is not applied, so it is not stored either).
    const bool gainsHeld = ticksIdle && inputGainStep == 0.0 && outputGainStep == 0.0 &&
                           inputGain == inputGainTarget && outputGain == outputGainTarget;
    if (gainsHeld)
    {
        unityInput = inputGain == 1.0;
        if (!unityInput)
            fillWith (frameInputGain, count, inputGain);
        fillWith (frameOutputGain, count, outputGain);
        // The counter still advances although no tick is due, so ticks fall on the same frames
        // once they resume.
        controlCounter = (int32_t) ((controlCounter + count) % controlPeriodSamples);
    }
    for (int i = gainsHeld ? count : 0; i < count;)
    {
        // Only a chunk that spans control periods meets a tick here (see ticksChangeNoBand).
        if (i > 0 && controlCounter == 0 && !ticksIdle)
            controlTick();

        // Up to the next tick. Gains that have arrived stay as they are on every frame.
        const auto span = std::min (count - i, controlPeriodSamples - controlCounter);
        if (inputGainStep == 0.0 && outputGainStep == 0.0 && inputGain == inputGainTarget &&
            outputGain == outputGainTarget)
        {
            unityInput = unityInput && inputGain == 1.0;
            fillWith (frameInputGain + i, span, inputGain);
            fillWith (frameOutputGain + i, span, outputGain);
            controlCounter = (controlCounter + span) % controlPeriodSamples;
            i += span;
            continue;
        }

        unityInput = false;
        for (const auto end = i + span; i < end; ++i)
        {
            // The same stepping as in processAfterTick. With a period of 4, for example, a gain
            // going from 1 to 2 gives 1.25, 1.5, 1.75 and 2.
            if (++controlCounter == controlPeriodSamples)
            {
                controlCounter = 0;
                inputGain = inputGainTarget;
                outputGain = outputGainTarget;
            }
            else
            {
                inputGain += inputGainStep;
                outputGain += outputGainStep;
            }
            frameInputGain[i] = inputGain;
            frameOutputGain[i] = outputGain;
        }
    }

    // The frames' own arithmetic, in loops without branches.
    sampleguards::cleanBlockWide (&in[0].left, &raw[0].left, 2 * count);
    if (monoInput)
        for (int i = 0; i < count; ++i)
            raw[i].right = 0.0;
    if (sidechain != nullptr)
    {
        sampleguards::cleanBlockWide (&sidechain[0].left, &sc[0].left, 2 * count);
        // sidechainZeros counts the leading frames of sc known to be zero, so a missing sidechain
        // is cleared once and not per chunk. With 32 known and 64 needed, only frames 32 to 63 are
        // cleared. Each write into sc must set it back to 0.
        work.sidechainZeros = 0;
    }
    else if (work.sidechainZeros < count)
    {
        clearPairs (sc + work.sidechainZeros, count - work.sidechainZeros);
        work.sidechainZeros = count;
    }

    // Quiet: no band or saturator sounds and the input gain is 1, so the chain is the gained
    // input and that the raw one, and the alignment rings of the order take the same frames.
    // Once they have held the same 86 frames, publishedInputRing alone stands for them (the
    // others take its frames again before anything else touches them).
    const bool preEqOrder = settings.globals.kestrumPreEq;
    const bool quiet = activeBandCount == 0 && activeSaturatorCount == 0 && unityInput;
    const bool shareRings = quiet && ringsAgreeFrames >= alignmentLatency && ringsAgreePreEq == preEqOrder &&
                            (!ringsShared || ringsSharedPreEq == preEqOrder);
    if (!shareRings)
        takeSharedRings();
    const StereoPair* chainOut = chain; // what the outputs read
    const StereoPair* rawOut = raw;

    const bool saturating = activeSaturatorCount > 0;
    auto addSaturators = [&] (const StereoPair* source, StereoPair* target)
    {
        auto& sum = work.saturatorSum;
        BandSaturator* sounding[numBands];
        for (int s = 0; s < activeSaturatorCount; ++s)
            sounding[s] = &saturators[activeSaturators[s]];
        // The bank writes to a buffer of its own and the sum is added afterwards, so the
        // saturators hear source before target changes.
        saturationBank.process (sounding, activeSaturatorCount, source, sum, count, monoInput);
        for (int i = 0; i < count; ++i)
            target[i] = target[i] + sum[i];
    };

    // A chunk longer than a control period has settled bands only (see ticksChangeNoBand), so its
    // bands may run in pieces of any length.
    auto runBands = [&] (const StereoPair* detectorInput)
    {
        for (int p = 0; p < count; p += maxPipelineFrames)
            runBandsBlock (chain + p, detectorInput + p, sc + p, work.sidechainAvailable + p,
                           std::min (maxPipelineFrames, count - p), sidechainMono);
    };

    const auto wetTarget = settings.globals.bypass ? 0.0 : 1.0;
    const bool wetSettled = wetFade == 1.0 && wetTarget == 1.0; // the step would keep it at 1 exactly

    // Both orders filter the gained input; a shared ring takes the raw frames as they are, and so
    // does everything else while the gain is exactly 1 (the same values).
    const StereoPair* const gainedIn = unityInput ? raw : gained;
    if (!shareRings)
    {
        if (unityInput)
            std::copy (raw, raw + count, chain);
        else
            for (int k = 0; k < count; ++k)
            {
                gained[k] = scaled (raw[k], frameInputGain[k]);
                chain[k] = gained[k];
            }
    }

    // The chunk's aligned input: with the rings shared and the output the chain itself, the ring
    // hands its frames straight to the output array.
    StereoPair* alignedView = aligned;
    // The bands have nothing to do, so this branch fills one view and lets the chain and the raw
    // signal both point at it. The sidechain ring still advances, or it would fall out of step
    // with the input.
    if (shareRings)
    {
        ringsShared = true;
        ringsSharedPreEq = preEqOrder;
        if (wetSettled && deferOutputGain && out != nullptr)
            alignedView = out;
        publishedInputRing.process (raw, alignedView, count);
        if (preEqOrder)
        {
            for (int i = 0; i < count; ++i)
            {
                bool available = false;
                sc[i] = sidechainRingStep (sc[i], sidechainActive, available);
            }
            work.sidechainZeros = 0;
        }
        else if (!sidechainIdle)
        {
            for (int i = 0; i < count; ++i)
                drainSidechainRing();
        }
        drainChunk (count);
        chainOut = rawOut = alignedView;
    }
    else if (preEqOrder)
    {
        inputRing.process (gainedIn, accumulator, count);
        publishedInputRing.process (gainedIn, aligned, count);
        for (int i = 0; i < count; ++i)
        {
            bool available = false;
            sc[i] = sidechainRingStep (sc[i], sidechainActive, available);
            work.sidechainAvailable[i] = available;
        }
        work.sidechainZeros = 0;
        drainChunk (count);

        if (saturating)
            addSaturators (gainedIn, accumulator);
        rawInputRing.process (raw, raw, count); // after the last read of gainedIn, which may be raw

        // The bands filter chain in place while their detectors go on reading accumulator, so the
        // two must be separate copies.
        std::copy (accumulator, accumulator + count, chain);
        runBands (accumulator);
    }
    else
    {
        for (int i = 0; i < count; ++i)
            work.sidechainAvailable[i] = sidechainActive;
        runBands (gainedIn);

        // The ring below overwrites chain with delayed frames, but the saturators need the
        // undelayed band output.
        if (saturating)
            std::copy (chain, chain + count, accumulator);

        eqOutputRing.process (chain, chain, count);
        // Must come before the raw ring: at unity gain gainedIn is raw, which the next call
        // overwrites.
        publishedInputRing.process (gainedIn, aligned, count);
        rawInputRing.process (raw, raw, count);
        drainChunk (count);
        if (!sidechainIdle)
            for (int i = 0; i < count; ++i)
                drainSidechainRing();

        if (saturating)
            addSaturators (accumulator, chain);
    }

    if (!shareRings)
    {
        // The frames the rings of this order have held in common, counted anew after an order change.
        const auto before = ringsAgreePreEq == preEqOrder ? ringsAgreeFrames : 0;
        // Counts up to the latency and stops there. Quiet chunks of 32 frames give 32, 64 and then
        // 86, so the fourth chunk is the first that may share. One chunk that is not quiet sets it
        // back to 0.
        ringsAgreeFrames = quiet ? std::min (alignmentLatency, before + count) : 0;
        ringsAgreePreEq = preEqOrder;
    }

    if (wetSettled && deferOutputGain)
    {
        // The output is the chain itself, cleaned: each output array in a loop of its own. With
        // the rings shared the chain is what the ring held, frames pushed while quiet: cleaned
        // input, which cleaning again leaves as it is.
        if (out != nullptr)
        {
            if (shareRings)
            {
                // The ring may have written straight into out, in which case nothing is left to
                // copy.
                if (out != chainOut)
                    std::copy (chainOut, chainOut + count, out);
            }
            else
                sampleguards::cleanBlockWide (&chainOut[0].left, &out[0].left, 2 * count);
            if (monoInput)
                for (int i = 0; i < count; ++i)
                    out[i].right = 0.0;
        }
        if (preEqOut != nullptr)
            std::copy (alignedView, alignedView + count, preEqOut);
        if (engineOut != nullptr)
            std::copy (chainOut, chainOut + count, engineOut);
        if (deltaOut != nullptr)
        {
            if (shareRings) // a finite value less itself
                clearPairs (deltaOut, count);
            else
                differenceOf (aligned, chain, deltaOut, count);
        }
        // Stays true only if each chunk of the block had shared rings, whose delta is exactly
        // zero.
        deltasSilent = deltasSilent && shareRings;
        if (outputGainOut != nullptr)
            std::copy (frameOutputGain, frameOutputGain + count, outputGainOut);
    }
    else
    {
        for (int i = 0; i < count; ++i)
        {
            const auto y = chainOut[i];
            auto m = deferOutputGain ? y : scaled (y, frameOutputGain[i]);

            if (!wetSettled)
            {
                fadeStep (wetFade, wetTarget, fadeCoefficient);
                // At exactly 0 the raw frame is taken as it is, and at exactly 1 the processed
                // one, so neither end picks up rounding from the blend.
                if (wetFade != 1.0)
                    m = wetFade == 0.0 ? rawOut[i] : scaled (m, wetFade) + scaled (rawOut[i], 1.0 - wetFade);
            }

            if (out != nullptr)
                out[i] = cleanOutput (m.left, m.right, monoInput);
            // aligned is valid here even with shared rings: the view is redirected to out only
            // under the condition of the other branch.
            if (preEqOut != nullptr)
                preEqOut[i] = aligned[i];
            if (engineOut != nullptr)
                engineOut[i] = y;
            if (deltaOut != nullptr)
                deltaOut[i] = aligned[i] - y;
            deltasSilent = false;
            if (outputGainOut != nullptr)
                outputGainOut[i] = frameOutputGain[i];
        }
    }

    // Leaves the last frame in the members that the single-frame path publishes, so a reader finds
    // the same state after either path.
    preEqInput = alignedView[count - 1];
    engineOutput = chainOut[count - 1];
    eqDelta = preEqInput - engineOutput;
    soloOutput = {};
    bandDelta = {};
}

// Picks a path again after each chunk or frame, since a fade can end or a tick can change the
// needs in the middle of a block. A null sidechain is read as silence, and null outputs are
// skipped.
void EngineInstance::processBlock (const StereoPair* in, const StereoPair* sidechain, int n, bool sidechainActive,
                                   bool sidechainMono, bool deferOutputGain, StereoPair* out, StereoPair* preEqOut,
                                   StereoPair* engineOut, StereoPair* deltaOut, double* outputGainOut) noexcept
{
    deltasSilent = true;
    auto oneFrame = [&] (int t, bool tickDone)
    {
        deltasSilent = false;
        auto x = in[t];
        auto sc = sidechain != nullptr ? sidechain[t] : StereoPair {};
        const auto y = tickDone ? processAfterTick (x, sc, sidechainActive, sidechainMono, deferOutputGain)
                                : processSample (x, sc, sidechainActive, sidechainMono, deferOutputGain);
        if (out != nullptr)
            out[t] = y;
        if (preEqOut != nullptr)
            preEqOut[t] = preEqInput;
        if (engineOut != nullptr)
            engineOut[t] = engineOutput;
        // With a band being listened to, the delta output carries that band's change alone,
        // otherwise the change made by the whole engine.
        if (deltaOut != nullptr)
            deltaOut[t] = listenBand < 0 ? eqDelta : bandDelta;
        if (outputGainOut != nullptr)
            outputGainOut[t] = outputGain;
    };

    int t = 0;
    while (t < n)
    {
        if (!fastPathHolds())
        {
            oneFrame (t++, false);
            continue;
        }

        if (controlCounter == 0)
        {
            if (!ticksIdle)
                controlTick();

            // The saturation splitter was just needed: this period runs sample by sample.
            if (saturationSplitNeeded)
            {
                const auto k = std::min (n - t, controlPeriodSamples);
                // The tick has just run, so the first frame must not run it again. The later ones
                // find the counter above 0 and do not tick either.
                for (int i = 0; i < k; ++i)
                    oneFrame (t++, i == 0);
                continue;
            }
        }

        // Checked after the tick, against fresh lists. Once true it holds until a change of
        // settings, prepare or resetState clears it.
        if (!bandsSettled)
            bandsSettled = ticksChangeNoBand();
        const auto periodEnd = controlPeriodSamples - controlCounter;
        // Unsettled bands stop at the next tick, so their designs change on the same frames as in
        // the single-frame path. Settled ones may run past it, up to maxChunkFrames.
        const auto count = std::min (n - t, bandsSettled ? maxChunkFrames : periodEnd);
        const auto offset = [t] (auto* p) { return p != nullptr ? p + t : p; };
        runFastChunk (in + t, offset (sidechain), count, sidechainActive, sidechainMono, deferOutputGain, offset (out),
                      offset (preEqOut), offset (engineOut), offset (deltaOut), offset (outputGainOut));
        t += count;
    }
}
