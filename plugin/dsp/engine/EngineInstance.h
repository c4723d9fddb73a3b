#pragma once

#include "AlignmentRing.h"
#include "BandFilter.h"
#include "ComponentSplitter.h"
#include "DetectorFilter.h"
#include "LinearPhase.h"
#include "LinearPhaseSnapshot.h"
#include "StereoPair.h"
#include "dsp/saturation/BandSaturator.h"
#include "dsp/saturation/SaturationBank.h"
#include "processor/SettingsSnapshot.h"

#include <cstdint>

// One complete sixteen-band EQ with its per-band saturation, as the engine section runs it:
// input and output gain ramps, the bands in minimum phase (after or before the saturators,
// optionally split into transient and sustain chains) or through the attached linear-phase
// renderer, the rings that align every path with the saturators' 86-sample latency, the listen
// band's delta, the slow level compensation, the solo band-pass and the bypass crossfade.
//
// About 1 MB: always allocate it on the heap, once. Everything runs on the audio thread (or in
// prepareToPlay / reset while no audio runs); nothing here allocates, locks or logs. The
// processor writes soloBand, listenBand, sweepFrequency, sweepWidth and linearPhase between
// blocks and reads the published pairs, the gains, the band filters and the saturators' meters.
class EngineInstance
{
public:
    static constexpr int controlPeriodSamples = 16;
    static constexpr int alignmentLatency = AlignmentRing::alignmentLatency;
    // A fast chunk spans several control periods while their ticks would change nothing the
    // chunk's bands depend on; otherwise it ends on the control grid. The bands of a long chunk
    // run in pieces the section pipeline takes.
    static constexpr int maxChunkFrames = 32 * controlPeriodSamples;

    static_assert (BandSaturator::latencySamples == alignmentLatency,
                   "the alignment rings must match the saturators' latency");

    EngineInstance();

    // Ready for audio at the rate (Hz; not finite reads as 8000, clamped to 8000..768000) with
    // every filter, saturator and ramp rebuilt from the settings. Between blocks; never allocates.
    void prepare (double newSampleRate, bool isMonoInput, const SettingsSnapshot& newSettings) noexcept;

    // Clears the processing state at the silent point of a saturation-order change and takes the
    // new order. In linear phase the rings, the EQ splitter and the filter states are kept.
    void resetState (const SettingsSnapshot& newSettings) noexcept;

    // The next block's settings; redesigns only what changed. Audio thread, once per block.
    void setSettings (const SettingsSnapshot& newSettings) noexcept;

    // The settings band b's filters and saturator run with: enabled only when not bypassed, the
    // EQ amount applied to Bell and shelf gains, ranges and saturation mix, no EQ gain or
    // dynamics on a Bell that only saturates.
    BandSettings effectiveBandSettings (int band) const noexcept;
    // The same rule for any snapshot; the processor's tail query uses it on its own copy.
    static BandSettings effectiveBandSettings (const SettingsSnapshot& snapshot, int band) noexcept;

    // One stereo sample (both pairs cleaned in place); returns the output. sidechainMono: the
    // sidechain's left sample stands for both channels; deferOutputGain: the caller applies
    // outputGain itself. Audio thread.
    StereoPair processSample (StereoPair& in, StereoPair& sidechain, bool sidechainActive, bool sidechainMono,
                              bool deferOutputGain) noexcept;

    // n frames, the same samples as n processSample calls: chunks on the control grid when
    // nothing needs per-sample treatment, static bands block-wise, saturators through their block
    // entry. sidechain may be null (zeros); each output array may be null. deltaOut carries
    // eqDelta, or bandDelta while a listen band is set. Audio thread.
    void processBlock (const StereoPair* in, const StereoPair* sidechain, int n, bool sidechainActive,
                       bool sidechainMono, bool deferOutputGain, StereoPair* out, StereoPair* preEqOut,
                       StereoPair* engineOut, StereoPair* deltaOut, double* outputGainOut) noexcept;

    // After processBlock: every delta it wrote was +0 (nothing sounded while the rings were shared).
    bool deltasSilent = false;

    //==============================================================================
    SettingsSnapshot settings;
    BandFilter bandFilters[numBands];
    BandSaturator saturators[numBands];
    double sampleRate = 48000.0;
    double inputGainDb = 0.0, outputGainDb = 0.0;
    double wetFade = 1.0;
    double soloFade = 0.0;
    double levelGain = 1.0;
    StereoPair preEqInput, engineOutput, soloOutput, eqDelta, bandDelta;
    int32_t listenBand = -1;
    vorel::LinearPhase* linearPhase = nullptr; // not owned
    bool bandDeltaIdle = true, soloIdle = true, sidechainIdle = true;
    int32_t bandDeltaDrain = 0, soloDrain = 0, sidechainDrain = 0;

    AlignmentRing eqOutputRing, inputRing, linearInputRing, linearRawRing, publishedInputRing, rawInputRing,
        bandDeltaRing, soloRing, sidechainRing;

    ComponentSplitter eqSplitter, saturationSplitter;
    int32_t activeSaturators[numBands] {};
    int32_t activeSaturatorCount = 0;
    SaturationBank saturationBank; // runs the active saturators of a chunk together
    bool saturationSplitNeeded = false;
    bool saturationActive = false;
    BandFilter componentFilters[numBands];
    double transientWeights[numBands] {};
    double sustainWeights[numBands] {};
    LinearPhaseSnapshot linearPhaseSnapshot;
    bool componentSplitActive = false;
    bool monoInput = false;
    int32_t controlCounter = 0;
    int32_t soloBand = -1, activeSoloBand = -1;
    int32_t activeBandCount = 0;
    int32_t activeBands[numBands] {};
    DetectorFilter soloDetector;
    BandSettings soloSettings;
    double sweepFrequency = 0.0;                 // Hz; 0 uses the band's own
    double sweepWidth = 0.0;                     // octaves; 0 uses the band's own
    double soloLogFrequency = 6.907755278982137; // ln 1000
    double soloLogQ = 0.0;
    double inputPower = 0.0, outputPower = 0.0;
    double powerCoefficient = 0.0;
    double levelCoefficient = 0.0;
    double levelTarget = 1.0;
    double controlCoefficient = 0.0;
    double fadeCoefficient = 0.0;
    double inputGain = 1.0, outputGain = 1.0;
    double inputGainTarget = 1.0, outputGainTarget = 1.0;
    double inputGainStep = 0.0, outputGainStep = 0.0;

private:
    // The block path's working arrays for one chunk, kept here so no chunk pays for clearing them.
    struct ChunkBuffers
    {
        StereoPair raw[maxChunkFrames], gained[maxChunkFrames], aligned[maxChunkFrames], chain[maxChunkFrames],
            sidechain[maxChunkFrames], accumulator[maxChunkFrames],
            saturatorSum[maxChunkFrames];
        double inputGain[maxChunkFrames], outputGain[maxChunkFrames];
        bool sidechainAvailable[maxChunkFrames];
        int32_t sidechainZeros = 0; // the leading frames of sidechain known to hold +0
    };
    ChunkBuffers work;

    // The dynamic bands' detectors as one bank: its tables stay while no band's detector design or
    // settings change.
    DetectorBank detectorBank;

    // Set once ticksChangeNoBand held: until the next settings, prepare or reset the control
    // ticks leave every band as it is, so they skip the bands and the chunks span them.
    bool bandsSettled = false;

    // Set when a setSettings call received the settings it already had and changed nothing:
    // the next call with the same bytes returns at once. Cleared by prepare and resetState.
    bool settingsHeld = false;

    // Set by a control tick that found the bands settled and the gains at rest, so it changed
    // nothing: the ticks after it are skipped until the settings change or the bands unsettle.
    bool ticksIdle = false;

    // While the order's alignment rings hold the same frames (nothing sounds and the input gain
    // is 1), publishedInputRing alone moves: ringsShared marks the others (rawInputRing and the
    // order's inputRing or eqOutputRing, as in ringsSharedPreEq) stale until takeSharedRings.
    // ringsAgreeFrames counts the latest frames they took in common in the order ringsAgreePreEq.
    bool ringsShared = false, ringsSharedPreEq = false, ringsAgreePreEq = false;
    int32_t ringsAgreeFrames = 0;
    void takeSharedRings() noexcept;

    struct SaturatorSum
    {
        StereoPair sum;
        StereoPair listen;
    };

    void controlTick() noexcept;
    StereoPair processAfterTick (StereoPair& in, StereoPair& sidechain, bool sidechainActive, bool sidechainMono,
                                 bool deferOutputGain) noexcept;
    StereoPair runEqChain (const StereoPair& x, const StereoPair& detectorInput, const StereoPair& sidechain,
                           bool sidechainActive, bool sidechainMono) noexcept;
    SaturatorSum runSaturators (const StereoPair& z) noexcept;
    StereoPair sidechainRingStep (const StereoPair& sidechain, bool sidechainActive, bool& available) noexcept;
    void drainSidechainRing() noexcept;
    void drainChunk (int count) noexcept;
    StereoPair runLinearPhase (const StereoPair& m, StereoPair& raw, const StereoPair& sidechain, bool sidechainActive,
                               bool sidechainMono, StereoPair& soloInput) noexcept;
    double componentDetector (int band, const StereoPair& c, const StereoPair& sidechain, bool sidechainActive,
                              bool sidechainMono) noexcept;
    void stepComponentWeights (int band) noexcept;
    void updateLevelCompensation (const StereoPair& y) noexcept;
    void updateSolo (const StereoPair& soloInput, bool postEqOrder) noexcept;
    void designSoloFilter() noexcept;
    double soloFrequencyFor (const BandSettings& band) const noexcept;
    double soloQFor (const BandSettings& band) const noexcept;
    void updateSaturationActivity (int band) noexcept;
    void clearRings() noexcept;
    bool fastPathHolds() const noexcept;
    bool blockRunsSettledBand (const BandFilter& filter) const noexcept;
    bool ticksChangeNoBand() const noexcept;
    void runBandsBlock (StereoPair* chain, const StereoPair* detectorInput, const StereoPair* sidechain,
                        const bool* sidechainAvailable, int count, bool sidechainMono) noexcept;
    void runFastChunk (const StereoPair* in, const StereoPair* sidechain, int count, bool sidechainActive,
                       bool sidechainMono, bool deferOutputGain, StereoPair* out, StereoPair* preEqOut,
                       StereoPair* engineOut, StereoPair* deltaOut, double* outputGainOut) noexcept;
};
