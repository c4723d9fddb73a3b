/*
 * Runs one equaliser band: it glides frequency, Q and gain towards their settings, redesigns the
 * filter sections and filters stereo samples. setSettings stores the targets; updateControl, at
 * the control rate, turns them into coefficients; processSample applies the active section set and
 * mixes in the second one while a structure change crossfades. The detector writes dynamicGainDb,
 * which the next control tick adds to the gliding gain before it designs. prepare has to run
 * first, as it derives the glide and fade coefficients from the sample rate. Exact comparisons
 * decide which work can be skipped, so glides and fades snap onto their targets.
 */
#include "BandFilter.h"

#include "FilterSectionProcessing.h"
#include "dsp/SampleGuards.h"

#include <algorithm>
#include <cmath>

namespace
{
// A time constant, not a total length: after 15 ms a glide has covered about 63 % of its distance.
constexpr double glideSeconds = 0.015;
constexpr double enableFadeSeconds = 0.005;
constexpr double crossfadeSeconds = 0.02;
constexpr double silentAmount = 1.0e-12; // an enable fade or dynamic gain (dB) this small counts as none
// A one-pole fade nears its target without landing on it, so the last 1e-10 is jumped. This also
// brings a fade-out below silentAmount sooner.
constexpr double fadeSnap = 1.0e-10;
constexpr double logSnap = 1.0e-10;
constexpr double gainSnapDb = 1.0e-9;
constexpr double pi = 3.14159265358979323846;

inline bool structureDiffers (const FilterSectionSet& set, const BandSettings& s) noexcept
{
    return set.cutResonance != s.cutResonance || set.type != s.type || set.channel != s.channel ||
           set.slopeIndex != s.slopeIndex || set.shelfShape != s.shelfShape || set.shelfSlope != s.shelfSlope;
}

// Gives the set the band's structure key; the design cache only covers its own arguments, so a
// new key must invalidate it.
inline void adoptStructure (FilterSectionSet& set, const BandSettings& s) noexcept
{
    if (structureDiffers (set, s))
        set.valid = false;

    set.type = s.type;
    set.channel = s.channel;
    set.slopeIndex = s.slopeIndex;
    set.shelfShape = s.shelfShape;
    set.shelfSlope = s.shelfSlope;
    set.cutResonance = s.cutResonance;
}

inline bool isDynamicType (int type) noexcept
{
    return type < 3;
}

// True when designBandFilter would return at once for these arguments: the set's cache holds
// exactly this design.
inline bool designIsCurrent (const FilterSectionSet& set, double frequency, double gainDb, double q,
                             double sampleRate) noexcept
{
    return set.valid && set.designedFrequency == frequency && set.designedGain == gainDb && set.designedQ == q &&
           set.designedSampleRate == sampleRate && set.designedShelfShape == set.shelfShape &&
           set.designedSectionCount == set.sectionCount;
}

// The same for DetectorFilter::design.
inline bool detectorDesignIsCurrent (const DetectorFilter& detector, const BandSettings& s, double frequency, double q,
                                     double sampleRate) noexcept
{
    return detector.designed && detector.designedType == s.type && detector.designedFrequency == frequency &&
           detector.designedQ == q && detector.designedAttack == s.attack && detector.designedRelease == s.release &&
           detector.designedSampleRate == sampleRate;
}
} // namespace

void BandFilter::prepare (BandSettings newSettings, double sampleRate) noexcept
{
    settings = sanitizeBandSettings (newSettings, sampleRate);

    logFrequency = logFrequencyTarget = std::log (settings.frequency);
    logQ = logQTarget = std::log (settings.q);
    frequency = std::exp (logFrequency);
    q = std::exp (logQ);
    gainDb = settings.gain;
    enableFade = settings.enabled ? 1.0 : 0.0;

    // One control step covers 16 samples, so the exponent holds the whole period: at 48000 Hz,
    // exp(-16 / 720) is about 0.978, and each tick closes about 2.2 % of the remaining distance.
    controlCoefficient = std::exp (-controlPeriodSamples / (glideSeconds * sampleRate));
    fadeCoefficient = std::exp (-1.0 / (enableFadeSeconds * sampleRate));
    crossfadeIncrement = 1.0 / (crossfadeSeconds * sampleRate);
    crossfadePosition = 1.0;
    activeSet = 0;
    crossfading = false;
    dynamicGainDb = 0.0;
    gainOnlyTicks = false;

    detector.clearMemory();

    for (auto& set : sectionSets)
    {
        adoptStructure (set, settings);
        clearFilterSectionStates (set);
        designBandFilter (set, settings.frequency, settings.gain, settings.q, sampleRate, set.shelfShape);
    }

    detector.design (settings, frequency, q, sampleRate);
}

void BandFilter::setSettings (BandSettings& newSettings, double sampleRate) noexcept
{
    newSettings = sanitizeBandSettings (newSettings, sampleRate);
    // The short tick in updateControl looks at the dynamic gain alone; left on, it would not start
    // a glide to the new targets or notice a new structure.
    gainOnlyTicks = false;

    // Has to be worked out before settings is overwritten, as it compares the old and new enabled
    // flags. A band that is still fading out does not count as silent and keeps gliding.
    const bool switchingOnFromSilence = !settings.enabled && newSettings.enabled && enableFade <= silentAmount;

    // What the detector hears changes, so its history means nothing; its gain releases on its own.
    if (newSettings.type != settings.type || newSettings.channel != settings.channel ||
        newSettings.component != settings.component || newSettings.external != settings.external)
    {
        // The filter history and the power go, but detector.gainDb stays, so the band's gain does
        // not jump.
        for (auto& channel : detector.state)
            channel[0] = channel[1] = 0.0;
        detector.power = 0.0;
    }

    settings = newSettings;
    logFrequencyTarget = std::log (settings.frequency);
    logQTarget = std::log (settings.q);

    // A band that was silent has nothing to glide from.
    if (switchingOnFromSilence)
    {
        // enableFade is left at its low value, so the band still fades in, but already at its new
        // frequency, Q and gain.
        logFrequency = logFrequencyTarget;
        logQ = logQTarget;
        frequency = std::exp (logFrequency);
        q = std::exp (logQ);
        gainDb = settings.gain;
    }
}

bool BandFilter::controlIsSettled (double sampleRate) const noexcept
{
    // Glides that have arrived stay put: a step from the target snaps back to it.
    if (crossfading || logFrequency != logFrequencyTarget || logQ != logQTarget || gainDb != settings.gain ||
        structureDiffers (active(), settings) ||
        !designIsCurrent (active(), frequency, gainDb + dynamicGainDb, q, sampleRate))
        return false;

    const bool detectorDesigned = (settings.enabled && settings.dynamic && isDynamicType (settings.type)) ||
                                  std::abs (detector.gainDb) > silentAmount;
    return !detectorDesigned || detectorDesignIsCurrent (detector, settings, frequency, q, sampleRate);
}

// Tries the cheap cases first: a tick where only the dynamic gain moves, a silent band, and a band
// whose glides have arrived. When none of them applies, it glides, handles structure changes and
// redesigns.
void BandFilter::updateControl (double sampleRate) noexcept
{
    // The usual tick of a dynamic band: its gain alone moves the design.
    if (gainOnlyTicks)
    {
        auto& set = active();
        const auto designGainDb = gainDb + dynamicGainDb;
        if (set.designedGain == designGainDb)
            return;
        if (bellGainOnly)
            designBellGain (set, designGainDb);
        else
            designBandFilter (set, frequency, designGainDb, q, sampleRate, set.shelfShape);
        return;
    }

    // A silent band does no work here and its glides stop where they are. They need not finish,
    // because setSettings jumps them to their targets when the band is switched on again.
    if (!settings.enabled && enableFade <= silentAmount && !crossfading && std::abs (detector.gainDb) <= silentAmount)
    {
        detector.gainDb = 0.0;
        dynamicGainDb = 0.0;
        return;
    }

    const bool detectorDesigned = (settings.enabled && settings.dynamic && isDynamicType (settings.type)) ||
                                  std::abs (detector.gainDb) > silentAmount;

    // Glides that have arrived stay put and the structure holds: only the design gain (a dynamic
    // gain moves at every tick) can change a design, and both designs return at once when it did
    // not. The same as the steps below, without them.
    if (!crossfading && logFrequency == logFrequencyTarget && logQ == logQTarget && gainDb == settings.gain &&
        !structureDiffers (active(), settings))
    {
        // The detector's gain is added to the static one in dB: a band set to 6 dB with a dynamic
        // gain of -2.5 dB is designed at 3.5 dB.
        const auto designGainDb = gainDb + dynamicGainDb;
        if (!designIsCurrent (active(), frequency, designGainDb, q, sampleRate))
            designBandFilter (active(), frequency, designGainDb, q, sampleRate, active().shelfShape);
        if (detectorDesigned && !detectorDesignIsCurrent (detector, settings, frequency, q, sampleRate))
            detector.design (settings, frequency, q, sampleRate);
        // Set here, after both designs were brought up to date, so the short path can rely on
        // everything but the gain.
        gainOnlyTicks = settings.enabled && settings.dynamic && isDynamicType (settings.type);
        bellGainOnly = gainOnlyTicks && bellGainAloneMoves (active(), frequency, q, sampleRate, active().shelfShape);
        return;
    }

    const auto c = controlCoefficient;
    const auto previousLogFrequency = logFrequency;
    const auto previousLogQ = logQ;

    // Gliding the logarithm moves the frequency by equal ratios. From 1000 towards 2000 Hz at a
    // 48000 Hz sample rate, the first tick covers 2.2 % of ln 2 and gives about 1015 Hz.
    logFrequency = c * logFrequency + (1.0 - c) * logFrequencyTarget;
    // Without the snap the value would keep creeping, and the exact comparisons that open the
    // short paths would go on failing for much longer.
    if (std::abs (logFrequency - logFrequencyTarget) <= logSnap)
        logFrequency = logFrequencyTarget;
    logQ = c * logQ + (1.0 - c) * logQTarget;
    if (std::abs (logQ - logQTarget) <= logSnap)
        logQ = logQTarget;
    gainDb = c * gainDb + (1.0 - c) * settings.gain;
    if (std::abs (gainDb - settings.gain) <= gainSnapDb)
        gainDb = settings.gain;

    if (logFrequency != previousLogFrequency)
        frequency = std::exp (logFrequency);
    if (logQ != previousLogQ)
        q = std::exp (logQ);

    // One crossfade runs at a time. A change that arrives during one waits: after the swap the
    // active set is compared with the settings again, and a new crossfade starts if they still
    // differ.
    if (!crossfading && structureDiffers (active(), settings))
    {
        if (enableFade > silentAmount)
        {
            auto& next = incoming();
            adoptStructure (next, settings);
            clearFilterSectionStates (next);
            crossfadePosition = 0.0;
            crossfading = true;
        }
        else
        {
            // The band is silent at this point, so the active set is rebuilt in place without a
            // crossfade.
            auto& current = active();
            adoptStructure (current, settings);
            current.valid = false;
            clearFilterSectionStates (current);
        }
    }

    const auto designGainDb = gainDb + dynamicGainDb;
    designBandFilter (active(), frequency, designGainDb, q, sampleRate, active().shelfShape);
    // Both sets follow the glides during a crossfade, so the two outputs differ in structure
    // alone.
    if (crossfading)
        designBandFilter (incoming(), frequency, designGainDb, q, sampleRate, incoming().shelfShape);

    if (detectorDesigned)
        detector.design (settings, frequency, q, sampleRate);
}

void BandFilter::stepDetector (const StereoPair& detectorInput, const StereoPair& sidechainInput, bool mono,
                               bool sidechainAvailable, bool sidechainMono) noexcept
{
    auto sidechain = sidechainInput;
    // A mono input has no side or right signal, so a band placed there tells the detector that it
    // has no input.
    const bool channelCarriesSignal =
        !mono || (settings.channel != sidePlacement && settings.channel != rightPlacement);
    if (!mono && sidechainMono)
        sidechain.right = sidechain.left;

    // The second condition keeps the detector running after dynamics are switched off until its
    // gain has released, so the band's gain does not jump.
    if ((settings.enabled && settings.dynamic && isDynamicType (settings.type)) ||
        std::abs (detector.gainDb) > silentAmount)
    {
        auto heard = settings.external ? sidechain : detectorInput;
        const bool hasInput = (!settings.external || sidechainAvailable) && channelCarriesSignal;
        dynamicGainDb = dynamicDetector (detector, heard, mono, settings, hasInput);
    }
    else
    {
        detector.gainDb = 0.0;
        dynamicGainDb = 0.0;
    }
}

bool BandFilter::takesDetectorChunk (int count) const noexcept
{
    // A band that is merely releasing an old gain is not taken and steps frame by frame. The upper
    // limit on count also keeps the fixed arrays in stepDetectorChunk and stepDetectorChunks
    // within bounds.
    return settings.enabled && settings.dynamic && isDynamicType (settings.type) && count > 0 &&
           count <= maxDetectorChunkFrames;
}

void BandFilter::stepDetectorChunk (const StereoPair* detectorInput, const StereoPair* sidechainInput,
                                    const bool* sidechainAvailable, int count, bool sidechainMono) noexcept
{
    if (takesDetectorChunk (count))
    {
        StereoPair heard[maxDetectorChunkFrames];
        bool hasInput[maxDetectorChunkFrames];
        for (int k = 0; k < count; ++k)
        {
            if (settings.external)
            {
                heard[k] = sidechainInput[k];
                if (sidechainMono)
                    heard[k].right = heard[k].left;
                hasInput[k] = sidechainAvailable[k];
            }
            else
            {
                heard[k] = detectorInput[k];
                hasInput[k] = true;
            }
        }

        if (dynamicDetectorChunk (detector, heard, hasInput, count, settings))
        {
            dynamicGainDb = detector.gainDb;
            return;
        }
    }

    // Reached when the band does not qualify or the detector refuses the chunk; the frames are
    // then stepped from the first one.
    for (int k = 0; k < count; ++k)
        stepDetector (detectorInput[k], sidechainInput[k], false, sidechainAvailable[k], sidechainMono);
}

void stepDetectorChunks (DetectorBank& bank, BandFilter* const* bands, int bandCount, const StereoPair* detectorInput,
                         const StereoPair* sidechainInput, const bool* sidechainAvailable, int count,
                         bool sidechainMono) noexcept
{
    DetectorChunkLane lanes[numBands];
    BandFilter* laneBands[numBands];
    bool taken[numBands];
    int laneCount = 0;
    bool anyExternal = false;

    for (int i = 0; i < bandCount; ++i)
    {
        auto& band = *bands[i];
        // Bands that cannot join are finished here at once. Lanes are packed: with bands 0 and 2
        // taken, lane 1 is band 2, and laneBands leads back to it.
        if (laneCount == numBands || !band.takesDetectorChunk (count))
        {
            band.stepDetectorChunk (detectorInput, sidechainInput, sidechainAvailable, count, sidechainMono);
            continue;
        }

        lanes[laneCount] = { &band.detector, &band.settings };
        laneBands[laneCount++] = &band;
        anyExternal = anyExternal || band.settings.external;
    }

    if (laneCount == 0)
        return;

    // The left channel is copied once for all lanes. count fits the array, since a lane exists
    // only if its band accepted that count.
    if (anyExternal && sidechainMono)
    {
        StereoPair monoSidechain[maxDetectorChunkFrames];
        for (int k = 0; k < count; ++k)
            monoSidechain[k] = { sidechainInput[k].left, sidechainInput[k].left };
        dynamicDetectorChunks (bank, lanes, laneCount, { detectorInput, monoSidechain, sidechainAvailable, count },
                               taken);
    }
    else
    {
        dynamicDetectorChunks (bank, lanes, laneCount, { detectorInput, sidechainInput, sidechainAvailable, count },
                               taken);
    }

    for (int i = 0; i < laneCount; ++i)
    {
        auto& band = *laneBands[i];
        if (taken[i])
        {
            band.dynamicGainDb = band.detector.gainDb;
            continue;
        }

        for (int k = 0; k < count; ++k)
            band.stepDetector (detectorInput[k], sidechainInput[k], false, sidechainAvailable[k], sidechainMono);
    }
}

void BandFilter::processSample (StereoPair& out, const StereoPair& in, const StereoPair& detectorInput,
                                const StereoPair& sidechainInput, bool mono, bool sidechainAvailable,
                                bool sidechainMono, bool runDetector) noexcept
{
    const StereoPair x { sampleguards::clean (in.left), sampleguards::clean (in.right) };

    const auto fadeTarget = settings.enabled ? 1.0 : 0.0;
    enableFade = fadeCoefficient * enableFade + (1.0 - fadeCoefficient) * fadeTarget;
    if (std::abs (enableFade - fadeTarget) <= fadeSnap)
        enableFade = fadeTarget;

    if (!settings.enabled && enableFade <= silentAmount && !crossfading && std::abs (detector.gainDb) <= silentAmount)
    {
        detector.gainDb = 0.0;
        dynamicGainDb = 0.0;
        out = x;
        return;
    }

    // The gain found here changes the sound only at the next control tick, when updateControl
    // redesigns the sections.
    if (runDetector)
        stepDetector (detectorInput, sidechainInput, mono, sidechainAvailable, sidechainMono);

    StereoPair y;
    active().processSample (y, x, mono);

    if (crossfading)
    {
        StereoPair y2;
        incoming().processSample (y2, x, mono);

        // A raised cosine, flat at both ends: position 0 gives 0, 0.25 gives about 0.146, 0.5
        // gives 0.5 and 1 gives 1.
        const auto w = 0.5 - 0.5 * std::cos (pi * crossfadePosition);
        crossfadePosition = std::min (crossfadePosition + crossfadeIncrement, 1.0);
        if (crossfadePosition >= 1.0)
        {
            // The sets change roles after both outputs were computed, so y2 is still the new
            // structure in the mix below; from the next sample on, active() returns it.
            activeSet = 1 - activeSet;
            crossfading = false;
        }

        y.left = w * y2.left + (1.0 - w) * y.left;
        y.right = w * y2.right + (1.0 - w) * y.right;
    }

    // A fully faded-in band is exactly y (x is finite), without the mix on the signal's path.
    if (enableFade == 1.0)
    {
        out = y;
        return;
    }

    out.left = (1.0 - enableFade) * x.left + enableFade * y.left;
    out.right = (1.0 - enableFade) * x.right + enableFade * y.right;
}

void BandFilter::clearProcessingState() noexcept
{
    clearFilterSectionStates (sectionSets[0]);
    clearFilterSectionStates (sectionSets[1]);
    detector.clearMemory();
    // The active design may still hold the old dynamic gain; the next control tick sees the
    // difference in designedGain and redesigns.
    dynamicGainDb = 0.0;
}
