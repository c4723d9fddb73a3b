#pragma once

#include "DetectorFilter.h"
#include "StereoPair.h"
#include "processor/BandFilterDesign.h"
#include "processor/SettingsSnapshot.h"

#include <cstdint>

// One band of the EQ as the engine runs it: a designed cascade in one channel placement, with
// frequency, Q and gain gliding at the 16-sample control rate, structure changes crossfaded
// between two section sets, a 5 ms enable fade and the dynamic-EQ detector. A plain record: the
// engine reads the running values (frequency, q, gainDb, enableFade, crossfade, dynamicGainDb)
// for the meters, the response model and the linear-phase renderer, and steps the fades itself
// on its linear-phase path.
struct BandFilter
{
    static constexpr int controlPeriodSamples = 16;

    BandSettings settings; // always sanitised
    FilterSectionSet sectionSets[2];
    DetectorFilter detector;
    double logFrequency = 6.907755278982137; // ln 1000 Hz
    double logQ = 0.0;
    double gainDb = 0.0;
    double enableFade = 0.0;
    double dynamicGainDb = 0.0; // also the band's gain-reduction meter value
    double logFrequencyTarget = 6.907755278982137;
    double logQTarget = 0.0;
    double frequency = 1000.0;
    double q = 1.0;
    double controlCoefficient = 0.0;
    double fadeCoefficient = 0.0;
    double crossfadePosition = 1.0;
    double crossfadeIncrement = 1.0;
    int32_t activeSet = 0;
    bool crossfading = false;
    // True while only the dynamic gain can change a design at a tick: a dynamic band whose glides
    // have arrived, whose structure holds and whose detector is designed for its values. Set by the
    // tick that finds it so; setSettings and prepare clear it.
    bool gainOnlyTicks = false;
    bool bellGainOnly = false; // and the band is a Bell whose redesign is designBellGain's

    // Full re-initialisation for a sample rate: settings sanitised, values jump to the settings,
    // both sets designed, the detector cleared and designed. Never allocates; called from the
    // engine's preparation, never concurrently with processing.
    void prepare (BandSettings newSettings, double sampleRate) noexcept;

    // Takes new settings (sanitised in place in the caller's record) as glide targets and
    // structure keys; the control tick turns them into coefficients. Audio thread.
    void setSettings (BandSettings& newSettings, double sampleRate) noexcept;

    // True when a control tick would change nothing: the glides have arrived, no structure change
    // is pending and the section and detector designs are made for the current values. Audio thread.
    bool controlIsSettled (double sampleRate) const noexcept;

    // The control-rate update, once per 16 samples: glides, structure changes, redesign of the
    // section sets and the detector. Audio thread; never allocates.
    void updateControl (double sampleRate) noexcept;

    // One sample. detectorInput is what the band's own detector hears; runDetector false means
    // the engine has already put this sample's dynamic gain into dynamicGainDb. mono: the main
    // input has one channel. Audio thread: no allocation, no lock.
    void processSample (StereoPair& out, const StereoPair& in, const StereoPair& detectorInput,
                        const StereoPair& sidechainInput, bool mono, bool sidechainAvailable, bool sidechainMono,
                        bool runDetector) noexcept;

    // processSample's detector step on its own: this sample's dynamic gain into dynamicGainDb
    // (held at 0 while the band has no dynamics to run). Audio thread.
    void stepDetector (const StereoPair& detectorInput, const StereoPair& sidechainInput, bool mono,
                       bool sidechainAvailable, bool sidechainMono) noexcept;

    // count stepDetector calls of a stereo main input (mono false) at once for a band that runs
    // its gain computer; the other cases, or a chunk the detector cannot take whole, go frame by
    // frame. The same values as the per-frame steps, within the rounding of the level's
    // logarithm. Audio thread.
    void stepDetectorChunk (const StereoPair* detectorInput, const StereoPair* sidechainInput,
                            const bool* sidechainAvailable, int count, bool sidechainMono) noexcept;

    // True when stepDetectorChunk would run the band's gain computer over a chunk of count frames.
    bool takesDetectorChunk (int count) const noexcept;

    // Clears the processing state (both sets' states, the detector's memory, the dynamic gain)
    // and keeps every setting, design and glide. Audio thread.
    void clearProcessingState() noexcept;

    FilterSectionSet& active() noexcept { return sectionSets[activeSet]; }
    const FilterSectionSet& active() const noexcept { return sectionSets[activeSet]; }
    FilterSectionSet& incoming() noexcept { return sectionSets[1 - activeSet]; }
    const FilterSectionSet& incoming() const noexcept { return sectionSets[1 - activeSet]; }
};

// stepDetectorChunk for bandCount bands over the same frames (a stereo main input): the bands that
// take the chunk run their detectors side by side (dynamicDetectorChunks, with bank's tables kept
// between calls), the others and any chunk refused go as stepDetectorChunk would. The same values
// as each band's own call. Audio thread.
void stepDetectorChunks (DetectorBank& bank, BandFilter* const* bands, int bandCount, const StereoPair* detectorInput,
                         const StereoPair* sidechainInput, const bool* sidechainAvailable, int count,
                         bool sidechainMono) noexcept;
