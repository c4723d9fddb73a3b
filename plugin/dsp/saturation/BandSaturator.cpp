/*
 * Turns one equaliser band into its saturated contribution: the input is routed to the band's
 * channel, coloured, filtered to the band's region and sent through the SaturationPath of the
 * current quality, then range-filtered, de-emphasised, routed back, limited and scaled by the wet
 * fade. processSample handles everything that moves, such as fades, drive ramps, routing changes
 * and quality switches, while processAwakeBlock takes whole chunks once isSteady holds. The bank
 * methods split that same chunk into stages so that several bands can be filtered together; they
 * run in the order beginBankChunk, region filter, upsampleBankChunk, finishBankPath, optional
 * range filter, finishBankChain. prepare must come first, since it sets the sample rate and the
 * ramp steps. A new channel or component waits in settings until reset adopts it, which for a
 * sounding band happens at zero wet level.
 */
#include "BandSaturator.h"

#include "SaturationBandRules.h"
#include "SaturationScratch.h"
#include "dsp/SampleGuards.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double sqrtHalf = 0.7071067811865476;

constexpr double wetFadeSeconds = 0.02;
constexpr double tubeWeightSeconds = 0.04;
// Drive ramps are rates, not fixed times: the rise or fall seconds are for 24 dB. A 6 dB rise at
// 0.105 s per 24 dB therefore takes about 0.026 s.
constexpr double driveRangeDb = 24.0;
constexpr double driveRiseSeconds = 0.105;
constexpr double tubeDriveRiseSeconds = 0.16;
constexpr double driveFallSeconds = 0.28;
constexpr double qualityCrossfadeSeconds = 0.0015;
constexpr double qualityWarmupSeconds = 0.16;
constexpr double peakDecaySeconds = 0.08;
constexpr int32_t colorDelaySamples = SaturationPath::latencySamples;
constexpr int32_t holdAfterResetSamples = BandSaturator::latencySamples;
constexpr int32_t dynamicsHoldSamples = BandSaturator::latencySamples;

int32_t clampQuality (int32_t quality) noexcept
{
    // The result indexes paths, so a quality out of range must not get through.
    return std::clamp (quality, 0, BandSaturator::numQualities - 1);
}

double clamp6 (double x) noexcept
{
    return sampleguards::clean (x, sampleguards::maxSampleMagnitude);
}

// The band's channel out of the stereo (or mono) input, as the saturation paths take it.
inline StereoPair routeInput (StereoPair x, int32_t channel, bool mono) noexcept
{
    // A mono input has no side or right signal, so channels 2 and 4 are silent; the others take
    // the left sample unscaled.
    if (mono)
        return (channel == 2 || channel == 4) ? StereoPair {} : StereoPair { x.left, 0.0 };

    switch (channel)
    {
        case 1:
            // Scaling by sqrtHalf here and again in routeBack gives unity overall: left = right =
            // 1 becomes 1.414 and returns as 1 in both channels. The single-channel routes keep
            // their signal in the left slot with zero on the right.
            return { (x.left + x.right) * sqrtHalf, 0.0 };
        case 2:
            return { (x.left - x.right) * sqrtHalf, 0.0 };
        case 3:
            return { x.left, 0.0 };
        case 4:
            return { x.right, 0.0 };
        default:
            return x;
    }
}

// The harmonics back into the band's channels, cleaned and limited.
inline StereoPair routeBack (StereoPair h, int32_t channel, bool mono) noexcept
{
    if (mono)
        return (channel == 2 || channel == 4) ? StereoPair {} : StereoPair { clamp6 (h.left), 0.0 };

    switch (channel)
    {
        case 1:
        {
            const auto m = clamp6 (h.left * sqrtHalf);
            return { m, m };
        }
        case 2:
            // The side signal returns with opposite signs, undoing the difference taken in
            // routeInput.
            return { clamp6 (h.left * sqrtHalf), clamp6 (-h.left * sqrtHalf) };
        case 3:
            return { clamp6 (h.left), 0.0 };
        case 4:
            return { 0.0, clamp6 (h.left) };
        default:
            return { clamp6 (h.left), clamp6 (h.right) };
    }
}

// The crest limiters see Clean Dense with no drive: that character never needs them.
BandSettings limiterSettings (BandSettings s) noexcept
{
    if (s.cleanDense)
        s.drive = s.driveExtra = s.driveBoost = 0.0;
    return s;
}
} // namespace

//==============================================================================
void BandSaturator::Ramp::advance (double towards) noexcept
{
    // The min and max make the ramp land exactly on its target instead of stepping past it, which
    // the exact comparisons with 0, 1 and the target elsewhere rely on.
    current = towards > current ? std::min (current + step, towards) : std::max (current - step, towards);
}

BandSaturator::BandSaturator() = default;

//==============================================================================
void BandSaturator::prepare (double newSampleRate, const BandSettings& s, int32_t quality)
{
    sampleRate = newSampleRate;
    // The quality is adopted at once without a crossfade; a pendingQuality of -1 means that no
    // switch is running.
    requestedQuality = currentQuality = clampQuality (quality);
    pendingQuality = -1;

    const auto character = saturationrules::characterType (s);
    for (auto& path : paths)
        path.prepare (sampleRate, character);

    const auto forLimiters = limiterSettings (s);
    dynamicsLimiter.prepare (sampleRate, forLimiters);
    plainLimiter.prepare (sampleRate, forLimiters);

    settings = s;
    // Starts at its final value so that the first samples have no ramp. It must follow the
    // assignment of settings, which tubeCharacter reads.
    tubeWeight.current = tubeCharacter() ? 1.0 : 0.0;
    tubeWeight.step = 1.0 / (tubeWeightSeconds * sampleRate);
    dynamicsBlend.step = 1.0 / (wetFadeSeconds * sampleRate);

    color.configure (sampleRate, s.frequency, s.color, colorDelaySamples);
    color.reset();
    harmonicsRange.prepare (sampleRate, s.harmonicsLow, s.harmonicsHigh);

    wetFade.step = 1.0 / (wetFadeSeconds * sampleRate);
    // At 48 kHz this is 24 / 13440, about 0.0018 dB per sample, slower than either rise.
    driveFallStep = driveRangeDb / (driveFallSeconds * sampleRate);
    crossfadeStep = 1.0 / (qualityCrossfadeSeconds * sampleRate);
    warmupLength = (int32_t) (qualityWarmupSeconds * sampleRate);
    // Per-sample factor that lets the peak fall to 1/e, about 37 %, in peakDecaySeconds.
    peakDecay = std::exp (-1.0 / (peakDecaySeconds * sampleRate));
    peakLevel = 0.0;
    // Zeroed so that setBandFrequency below sees a change and designs the region filter for the
    // new sample rate, even when frequency and q are the same as before.
    lastFrequency = lastQ = 0.0;
    channel = s.channel;
    component = s.component;
    mono = false;
    wetFade.current = wetFade.target = 0.0;
    driveCurrentDb = 0.0;

    applySettings (s);
    setBandFrequency (s.frequency, s.q);
    updatePaths (mono);
}

// Gives the level the wet fade heads for. It is the mix when the band is a saturating bell and has
// drive, dynamics of either sign or body to add, otherwise 0, which lets the band fade out.
double BandSaturator::wetTargetFor (const BandSettings& s) const noexcept
{
    const auto sounds = saturationrules::totalDriveDb (s) > 0.0 || s.dynamics != 0.0 || s.body > 0.0;
    if (!saturationrules::isSaturatingBell (s) || !sounds)
        return 0.0;
    return std::clamp (sampleguards::clean (s.mix), 0.0, 1.0);
}

bool BandSaturator::tubeCharacter() const noexcept
{
    // cleanDense cancels bulk but not mode 1, so a band with mode 1 counts as tube either way.
    return (settings.bulk && !settings.cleanDense) || settings.mode == 1;
}

void BandSaturator::applySettings (const BandSettings& s) noexcept
{
    // Read before the wet target changes, so that the end of this method can tell a band that
    // wakes from one that was already sounding.
    const auto wasAsleep = isAsleep();
    settings = s;

    wetFade.target = wetTargetFor (s);
    driveTargetDb = saturationrules::totalDriveDb (s);
    color.setColor (std::clamp (sampleguards::clean (s.color), -9.0, 9.0));

    const auto character = saturationrules::characterType (s);
    const auto riseSeconds = character == saturationrules::warmTube ? tubeDriveRiseSeconds : driveRiseSeconds;
    // The warm tube character rises more slowly: at 48 kHz 24 / 7680 = 0.0031 dB per sample
    // against 24 / 5040 = 0.0048 for the others.
    driveRiseStep = driveRangeDb / (riseSeconds * sampleRate);
    for (auto& path : paths)
        path.setCharacter (character);

    const auto driveWeight = s.cleanDense ? 0.0 : CrestLimiter::driveWeightFor (saturationrules::totalDriveDb (s));
    dynamicsLimiter.setDriveWeight (driveWeight, s.harmonicsLow, s.harmonicsHigh);
    plainLimiter.setDriveWeight (driveWeight, s.harmonicsLow, s.harmonicsHigh);

    harmonicsRange.setRange (s.harmonicsLow, s.harmonicsHigh);
    updatePaths (mono);

    if (wasAsleep && wetFade.target > 0.0)
    {
        // A waking band starts from cleared states and with the new routing, so nothing left from
        // before it slept is heard.
        reset();
    }
    else if (wasAsleep)
    {
        // A band that stays asleep can change its routing at once. An awake one keeps the old
        // channel and component here, and processSample fades it out before switching.
        channel = s.channel;
        component = s.component;
    }
}

void BandSaturator::setSettings (const BandSettings& s) noexcept
{
    applySettings (s);
    // applySettings leaves the band's own dynamics alone, so callers that want both updated must
    // come through here.
    dynamics.setSettings (s);
}

// Moves the body amount alone, without a full settings change. Body can be the only thing that
// makes a band sound, so this may send it to sleep or wake it, and waking needs the same reset as
// in applySettings.
void BandSaturator::updateActivity (double body) noexcept
{
    const auto wasAsleep = isAsleep();
    settings.body = std::clamp (sampleguards::clean (body), 0.0, 1.0);
    wetFade.target = wetTargetFor (settings);
    updatePaths (mono);

    if (wasAsleep && wetFade.target > 0.0)
        reset();
}

void BandSaturator::requestQuality (int32_t quality) noexcept
{
    requestedQuality = clampQuality (quality);
    if (isAsleep())
    {
        // With nothing audible the switch needs no warm-up; for an awake band processSample
        // notices the difference and crossfades.
        currentQuality = requestedQuality;
        pendingQuality = -1;
    }
}

void BandSaturator::setBandFrequency (double frequencyHz, double q) noexcept
{
    color.setFrequency (frequencyHz);
    dynamicsLimiter.setBand (frequencyHz, q);
    plainLimiter.setBand (frequencyHz, q);

    // The design is recomputed only on a change, while bandRegionState is left as it is, so a
    // moving band keeps running. lastFrequency has to be set before updatePaths, which reads it.
    if (frequencyHz != lastFrequency || q != lastQ)
    {
        lastFrequency = frequencyHz;
        lastQ = q;
        bandRegionDesign = designStateVariableFilter (frequencyHz, q, sampleRate);
        updatePaths (mono);
    }
}

void BandSaturator::updatePaths (bool isMono) noexcept
{
    // Remembered so that setters called between blocks update the paths for the layout last
    // processed.
    mono = isMono;
    // During prepare no band frequency has been set yet, and the one in settings stands in.
    const auto f = lastFrequency > 0.0 ? lastFrequency : settings.frequency;
    const auto character = saturationrules::characterType (settings);
    const auto body = std::clamp (sampleguards::clean (settings.body), 0.0, 1.0);

    // Every quality is kept up to date, not just the running one, so that a switch begins with the
    // right targets.
    for (auto& path : paths)
    {
        path.setStageTargets (f, body, channel, mono, character);
        path.setBandFrequency (f);
    }
}

// Adopts the waiting routing and quality and brings the band back to silence. The wet target is
// left untouched, so an active band fades in again by itself once the hold has run out.
void BandSaturator::reset() noexcept
{
    // The routing comes first because updatePaths hands channel on to the paths.
    channel = settings.channel;
    component = settings.component;
    updatePaths (mono);

    for (auto& path : paths)
        path.reset();
    bandRegionState.clear();

    dynamicsLimiter.clear();
    plainLimiter.clear();
    dynamicsLimiterActive = false;
    dynamicsBlend.current = 0.0;
    dynamicsHold = 0;

    color.reset();
    harmonicsRange.snap();

    wetFade.current = 0.0;
    driveCurrentDb = 0.0;

    currentQuality = requestedQuality;
    pendingQuality = -1;
    warmupCount = 0;
    crossfadePosition = 0.0;
    peakLevel = 0.0;
    // Keeps the wet level at 0 for the band's latency, so the fade-in does not begin while the
    // delays are still filling.
    holdCount = holdAfterResetSamples;
}

//==============================================================================
StereoPair BandSaturator::processSample (StereoPair x, bool isMono, SaturationDynamics& dyn) noexcept
{
    if (isAsleep())
        return {};

    updatePaths (isMono);

    const auto routeChange = settings.channel != channel || settings.component != component;
    // A routing change pulls the level to 0 whatever the target is, so the old channel fades out
    // before the new one starts.
    wetFade.advance (routeChange || holdCount > 0 ? 0.0 : wetFade.target);

    if (routeChange && wetFade.current == 0.0)
    {
        // At zero level the states can be cleared unheard. This sample is returned silent, and the
        // hold set by reset starts with the next one.
        reset();
        return {};
    }

    if (wetFade.target == 0.0 && wetFade.current == 0.0)
    {
        // A fully faded band stops its filters and takes the requested quality directly, as no
        // crossfade would be heard.
        currentQuality = requestedQuality;
        pendingQuality = -1;
        return {};
    }

    const auto driveStart = driveCurrentDb;
    // Clamping to the target makes the drive arrive exactly, which isSteady tests for. The values
    // before and after this step are both passed to the path.
    driveCurrentDb = driveCurrentDb <= driveTargetDb ? std::min (driveCurrentDb + driveRiseStep, driveTargetDb)
                                                     : std::max (driveCurrentDb - driveFallStep, driveTargetDb);
    const auto driveEnd = driveCurrentDb;

    auto a = routeInput (x, channel, isMono);
    a = color.process (a);
    svfProcessBlock (&a, &a, 1, bandRegionState, bandRegionDesign); // the block path's own step

    // Only one switch runs at a time. If quality 2 is requested while 0 goes over to 1, the change
    // to 1 completes first and the next sample starts the one to 2.
    if (pendingQuality < 0 && requestedQuality != currentQuality)
    {
        pendingQuality = requestedQuality;
        auto& pending = paths[(size_t) pendingQuality];
        pending.reset();
        // The new path takes running state from the current one after its own reset, then runs
        // beside it unheard for warmupLength samples, 7680 at 48 kHz.
        SaturationPath::takeRunningState (pending, paths[(size_t) currentQuality]);
        warmupCount = warmupLength;
        crossfadePosition = 0.0;
    }

    auto path = paths[(size_t) currentQuality].process (a, driveStart, driveEnd);
    auto h = path.harmonics;
    auto bodyRatio = path.bodyRatio;

    if (pendingQuality >= 0)
    {
        auto& pending = paths[(size_t) pendingQuality];
        const auto next = pending.process (a, driveStart, driveEnd);

        if (warmupCount > 0)
        {
            // During warm-up crossfadePosition stays 0 and the new path has no weight. Its body
            // state is taken on the last warm-up sample, just before the crossfade begins.
            if (--warmupCount == 0)
                SaturationPath::takeBodyState (pending, paths[(size_t) currentQuality]);
        }
        else
        {
            crossfadePosition = std::min (crossfadePosition + crossfadeStep, 1.0);
        }

        // A raised cosine whose two weights sum to 1: position 0.25 gives g = 0.146 and 0.5 gives
        // 0.5. The harmonics and the body ratio use the same weights.
        const auto g = 0.5 - 0.5 * std::cos (pi * crossfadePosition);
        h = { (1.0 - g) * h.left + g * next.harmonics.left, (1.0 - g) * h.right + g * next.harmonics.right };
        bodyRatio = (1.0 - g) * bodyRatio + g * next.bodyRatio;

        if (crossfadePosition == 1.0)
        {
            currentQuality = pendingQuality;
            pendingQuality = -1;
            crossfadePosition = 0.0;
        }
    }

    // Counted down after the wet fade has used it, so a hold of N keeps exactly N samples at zero.
    if (holdCount > 0)
        --holdCount;

    return finishSample (x, h, bodyRatio, isMono, dyn);
}

// The chain after the saturation path for one sample. x is the band's unrouted input, which the
// limiters receive beside the harmonics. It also serves finishChunk while dynamics are active, so
// state changed here must stay in step with finishRangedBlock.
StereoPair BandSaturator::finishSample (StereoPair x, StereoPair h, double bodyRatio, bool isMono,
                                        SaturationDynamics& dyn) noexcept
{
    if (harmonicsRange.isEnabled())
    {
        harmonicsRange.update();
        // Only channel 0 of a stereo input carries two signals; every other route has its one
        // signal on the left.
        if (channel == 0 && !isMono)
            h = harmonicsRange.processStereo (h);
        else
            h = { harmonicsRange.processMono (h.left), 0.0 };
    }

    if (color.isActive())
        h = color.deemphasize (h);

    const auto j = routeBack (h, channel, isMono);

    tubeWeight.advance (tubeCharacter() ? 1.0 : 0.0);

    // Runs even when the blend stands fully on the dynamics limiter, so that its state is current
    // when the blend comes back.
    const auto plain = plainLimiter.process (j, x, channel, component, isMono, tubeWeight.current, bodyRatio);

    StereoPair withDynamics {};
    const auto dynamicsActive = dyn.amount != 0.0 || dyn.targetAmount != 0.0;
    // The second limiter starts from a cleared state and runs for dynamicsHoldSamples before the
    // blend may leave its value, so its first outputs are not heard.
    if (dynamicsActive && !dynamicsLimiterActive)
    {
        dynamicsLimiter.clear();
        dynamicsLimiterActive = true;
        dynamicsHold = dynamicsHoldSamples;
    }

    if (dynamicsLimiterActive)
    {
        auto shaped = j;
        if (dyn.amount != 0.0)
        {
            // The dynamics gain acts on the band and its harmonics together; the band re-enters
            // as a difference, so the engine's dry path carries the rest.
            const auto s = 1.0 + (dyn.gain - 1.0) * std::min (20.0 * std::abs (dyn.amount), 1.0);
            // The gain takes full effect from an amount of 0.05: with gain 0.5, an amount of 0.01
            // gives s = 0.9 and 0.05 gives s = 0.5. The band itself then adds (s - 1) times its
            // delayed signal, here -0.5 of it.
            shaped = { s * j.left + (s - 1.0) * dyn.wet * dyn.delayedBand.left,
                       s * j.right + (s - 1.0) * dyn.wet * dyn.delayedBand.right };
        }

        withDynamics = dynamicsLimiter.process (shaped, x, channel, component, isMono, tubeWeight.current, bodyRatio);

        if (dynamicsHold > 0)
            --dynamicsHold;
        else
            dynamicsBlend.advance (dynamicsActive ? 1.0 : 0.0);

        // The limiter is switched off only once the blend is back at 0, so dynamics that end fade
        // out through it first.
        if (!dynamicsActive && dynamicsBlend.current == 0.0)
            dynamicsLimiterActive = false;
    }

    const auto m = dynamicsBlend.current;
    StereoPair y = plain;
    if (m == 1.0)
        y = withDynamics;
    else if (m != 0.0)
        y = { (1.0 - m) * plain.left + m * withDynamics.left, (1.0 - m) * plain.right + m * withDynamics.right };

    // The fade is applied after the limiters, so it does not alter what they react to.
    const StereoPair out { wetFade.current * y.left, wetFade.current * y.right };
    // Rises at once to a new peak and decays exponentially between peaks.
    peakLevel = std::max ({ peakLevel * peakDecay, std::abs (out.left), std::abs (out.right) });
    return out;
}

// True when every value the block path treats as constant has arrived. Moving tube weight and
// dynamics do not count against it, as finishRangedBlock ramps the one and finishChunk goes sample
// by sample for the other.
bool BandSaturator::isSteady() const noexcept
{
    // An active colour filter must have reached its gain and then settled for longer than its
    // delay; an idle one must have no gain change waiting.
    const auto colorSettled =
        color.isActive() ? color.getGain() == color.getTargetGain() && color.getSettleCount() > color.getDelayLength()
                         : color.getTargetGain() == 1.0;
    return settings.channel == channel && settings.component == component && holdCount == 0 &&
           wetFade.current == wetFade.target && wetFade.current > 0.0 && driveCurrentDb == driveTargetDb &&
           pendingQuality < 0 && requestedQuality == currentQuality && colorSettled;
}

void BandSaturator::processAwakeBlock (const StereoPair* input, const StereoPair* detectorInput, StereoPair* output,
                                       int32_t count, bool isMono, SaturationDynamics& dyn) noexcept
{
    if (count < 1)
        return;

    // Without a separate detector signal the dynamics listen to the band's input.
    const auto* detector = detectorInput != nullptr ? detectorInput : input;
    if (isAsleep())
    {
        // Dynamics still ramping to rest keep running, as in the per-sample chain, so that they
        // settle and a band that wakes later starts from the same state either way.
        if (!dyn.isIdle())
            for (int32_t i = 0; i < count; ++i)
                dyn.process (detector[i], isMono);
        std::fill (output, output + count, StereoPair {});
        return;
    }

    updatePaths (isMono);

    // Any fade, drive ramp, routing change, quality switch or moving colour goes sample by sample.
    if (count < 2 || !isSteady())
    {
        for (int32_t i = 0; i < count; ++i)
        {
            dyn.process (detector[i], isMono);
            output[i] = processSample (input[i], isMono, dyn);
        }
        return;
    }

    auto& path = paths[(size_t) currentQuality];
    Scratch<StereoPair, SaturationPath::maxBlockSamples> region;
    Scratch<SaturationPath::Output, SaturationPath::maxBlockSamples> harmonics;

    // The scratch arrays hold one chunk, so longer blocks are cut up; the last chunk may be
    // shorter.
    for (int32_t start = 0; start < count; start += SaturationPath::maxBlockSamples)
    {
        const auto length = std::min (SaturationPath::maxBlockSamples, count - start);
        routeRegion (input + start, region, length, isMono);
        // Start and end drive are equal because isSteady has established that the ramp is over.
        path.processBlock (region, harmonics, length, driveCurrentDb, driveCurrentDb);
        finishChunk (input + start, detector + start, harmonics, output + start, length, isMono, dyn);
    }
}

void BandSaturator::routeRegion (const StereoPair* input, StereoPair* region, int32_t count, bool isMono) noexcept
{
    routeAndColour (input, region, count, isMono);
    svfProcessBlock (region, region, count, bandRegionState, bandRegionDesign);
}

void BandSaturator::routeAndColour (const StereoPair* input, StereoPair* region, int32_t count, bool isMono) noexcept
{
    // An idle colour filter at unity returns its input and stays idle: skipped for the chunk.
    const auto colourIdle = !color.isActive() && color.getTargetGain() == 1.0;
    if (colourIdle && channel == 0 && !isMono)
    {
        std::copy (input, input + count, region); // both channels as they are
        return;
    }
    for (int32_t i = 0; i < count; ++i)
    {
        const auto routed = routeInput (input[i], channel, isMono);
        region[i] = colourIdle ? routed : color.process (routed);
    }
}

void BandSaturator::finishChunk (const StereoPair* input, const StereoPair* detector,
                                 const SaturationPath::Output* harmonics, StereoPair* output, int32_t count,
                                 bool isMono, SaturationDynamics& dyn) noexcept
{
    // With the dynamics idle (their detector then does nothing) and their limiter off, the chain
    // after the path runs stage by stage over the chunk.
    if (dyn.isIdle() && !dynamicsLimiterActive)
    {
        finishBlock (input, harmonics, output, count, isMono);
        return;
    }

    for (int32_t i = 0; i < count; ++i)
    {
        // As in the sample-by-sample path, the detector moves before finishSample reads its gain.
        dyn.process (detector[i], isMono);
        output[i] = finishSample (input[i], harmonics[i].harmonics, harmonics[i].bodyRatio, isMono, dyn);
    }
}

// Opens a chunk for shared processing. On false the region is not written and no audio state has
// advanced, so the caller can use processAwakeBlock instead. On true the colour filter may have
// moved on, and the remaining bank stages must follow for the same samples.
bool BandSaturator::beginBankChunk (const StereoPair* input, int32_t count, bool isMono, StereoPair* region) noexcept
{
    if (count < 1 || count > SaturationPath::maxBlockSamples || isAsleep())
        return false;

    updatePaths (isMono);
    if (!isSteady())
        return false;

    routeAndColour (input, region, count, isMono);
    return true;
}

// Filters one region, or two side by side when b is given, each with its own band's state. The two
// must be different bands, since both states are advanced together.
void BandSaturator::filterBankRegions (BandSaturator& a, StereoPair* regionA, BandSaturator* b, StereoPair* regionB,
                                       int32_t count) noexcept
{
    if (b == nullptr)
        svfProcessBlock (regionA, regionA, count, a.bandRegionState, a.bandRegionDesign);
    else
        svfProcessBlockPair (regionA, a.bandRegionState, a.bandRegionDesign, regionB, b->bandRegionState,
                             b->bandRegionDesign, count);
}

void BandSaturator::filterBankRegionsQuad (BandSaturator* const* bands, StereoPair* const* regions,
                                           int32_t count) noexcept
{
    // These arrays only gather pointers for the call; the states are updated inside the bands
    // themselves.
    BandRegionState* states[4];
    const BandRegionFilter* designs[4];
    for (int k = 0; k < 4; ++k)
    {
        states[k] = &bands[k]->bandRegionState;
        designs[k] = &bands[k]->bandRegionDesign;
    }
    svfProcessBlockQuad (regions, states, designs, count);
}

void BandSaturator::upsampleBankChunk (const StereoPair* region, int32_t count, SaturationPath::Chunk& chunk) noexcept
{
    getCurrentPath().beginChunk (region, count, driveCurrentDb, chunk);
}

void BandSaturator::finishBankPath (SaturationPath::Chunk& chunk, SaturationPath::Output* path) noexcept
{
    // Must meet the same path that began the chunk, so the quality may not change between the two
    // calls.
    getCurrentPath().finishChunk (chunk, path);
}

bool BandSaturator::rangesBankChunk (const SaturationDynamics& dyn, bool isMono) const noexcept
{
    // Tells the caller whether the range filter may run across bands. These are the cases in which
    // finishBankChain can skip the dynamics and finishRangedBlock does not apply the range filter
    // itself.
    return dyn.isIdle() && !dynamicsLimiterActive && harmonicsRange.isEnabled() && channel == 0 && !isMono;
}

void BandSaturator::rangeBankHarmonics (BandSaturator& a, StereoPair* ha, BandSaturator* b, StereoPair* hb,
                                        int32_t count) noexcept
{
    if (b == nullptr)
        a.harmonicsRange.processStereoBlock (ha, count);
    else
        HarmonicsRangeFilter::processStereoBlockPair (a.harmonicsRange, ha, b->harmonicsRange, hb, count);
}

void BandSaturator::rangeBankHarmonicsQuad (BandSaturator* const* bands, StereoPair* const* h, int32_t count) noexcept
{
    HarmonicsRangeFilter* filters[4];
    for (int k = 0; k < 4; ++k)
        filters[k] = &bands[k]->harmonicsRange;
    HarmonicsRangeFilter::processStereoBlockQuad (filters, h, count);
}

void BandSaturator::finishBankChain (const StereoPair* input, const StereoPair* detectorInput,
                                     const SaturationPath::Output* path, const StereoPair* h, StereoPair* output,
                                     int32_t count, bool isMono, SaturationDynamics& dyn) noexcept
{
    // A non-null h means the harmonics are already range-filtered and dyn is not run. Passing null
    // after filtering them would advance the range filter twice for the same samples.
    if (h != nullptr)
        finishRangedBlock (input, path, h, output, count, isMono);
    else
        finishChunk (input, detectorInput != nullptr ? detectorInput : input, path, output, count, isMono, dyn);
}

void BandSaturator::finishBlock (const StereoPair* input, const SaturationPath::Output* path, StereoPair* output,
                                 int32_t count, bool isMono) noexcept
{
    Scratch<StereoPair, SaturationPath::maxBlockSamples> harmonics;
    // Copied out because the range filter works in place on adjacent pairs, while the path's
    // output is read-only and interleaves each pair with its body ratio.
    for (int32_t i = 0; i < count; ++i)
        harmonics[i] = path[i].harmonics;
    if (harmonicsRange.isEnabled() && channel == 0 && !isMono)
        harmonicsRange.processStereoBlock (harmonics, count);
    finishRangedBlock (input, path, harmonics, output, count, isMono);
}

// Block form of finishSample for settled wet level and idle dynamics. For stereo on channel 0 the
// caller has applied the range filter already; for the other routes it is applied here.
void BandSaturator::finishRangedBlock (const StereoPair* input, const SaturationPath::Output* path,
                                       const StereoPair* harmonics, StereoPair* output, int32_t count,
                                       bool isMono) noexcept
{
    Scratch<StereoPair, SaturationPath::maxBlockSamples> routed;
    double tubeWeights[SaturationPath::maxBlockSamples], bodyRatios[SaturationPath::maxBlockSamples];
    const auto tubeTarget = tubeCharacter() ? 1.0 : 0.0;
    const auto stereoRange = channel == 0 && !isMono;

    if (stereoRange && !color.isActive())
    {
        // Stereo harmonics with no tilt to undo go back into both channels only cleaned.
        sampleguards::cleanBlock (&harmonics[0].left, &routed[0].left, 2 * count, sampleguards::maxSampleMagnitude);
    }
    else
    {
        for (int32_t i = 0; i < count; ++i)
        {
            auto h = harmonics[i];
            // Excluding the stereo route keeps its harmonics from being range-filtered a second
            // time.
            if (harmonicsRange.isEnabled() && !stereoRange)
            {
                harmonicsRange.update();
                h = { harmonicsRange.processMono (h.left), 0.0 };
            }
            if (color.isActive())
                h = color.deemphasize (h);
            routed[i] = routeBack (h, channel, isMono);
        }
    }

    // A settled weight fills the array once; otherwise it is stepped per sample exactly as
    // finishSample does, so both paths ramp alike.
    if (tubeWeight.current == tubeTarget)
    {
        std::fill (tubeWeights, tubeWeights + count, tubeWeight.current);
    }
    else
    {
        for (int32_t i = 0; i < count; ++i)
        {
            tubeWeight.advance (tubeTarget);
            tubeWeights[i] = tubeWeight.current;
        }
    }
    for (int32_t i = 0; i < count; ++i)
        bodyRatios[i] = path[i].bodyRatio;

    plainLimiter.processBlock (routed, input, count, channel, component, isMono, tubeWeights, bodyRatios, output);

    // One wet value serves the whole block, which holds because the steady state requires the fade
    // to be at its target.
    const auto wet = wetFade.current;
    auto peak = peakLevel;
    for (int32_t i = 0; i < count; ++i)
    {
        const StereoPair out { wet * output[i].left, wet * output[i].right };
        peak = std::max ({ peak * peakDecay, std::abs (out.left), std::abs (out.right) });
        output[i] = out;
    }
    peakLevel = peak;
}
