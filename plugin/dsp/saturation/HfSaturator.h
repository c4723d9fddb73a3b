#pragma once

#include "SaturationCurves.h"

#include <cstdint>

// The high-frequency saturation stage of a SaturationPath, after the clean-dense stage.
//
// It splits the oversampled band signal at 4.2 kHz, drives both parts into a biased curve
// with antiderivative antialiasing, restores the fundamental's level from a table of inverse
// curve gains and keeps only what the curves add (a difference signal). The four characters
// (0 Warm Tape, 1 Warm Tube, 2 Clean Dense, 3 Bulk) are summed by their smoothed weights; Warm
// Tube on a stereo band also makes a side signal. The result replaces or blends with the
// clean-dense result by the HF weight, which follows the band frequency from 1 kHz (none) to
// 2.4 kHz (all).
//
// Steady single-character blocks run a dedicated kernel (plain or AVX2/FMA); everything else
// runs the general per-sample path, which keeps the same state, so the two hand over freely.
class HfSaturator
{
public:
    static constexpr int numCharacters = 4;
    static constexpr int levelTableSize = 129;

    HfSaturator();

    // Rate in Hz of the stage (the path's oversampled rate) and the path's oversampling factor.
    // Computes the coefficients, builds the level table on first use and resets fully.
    // Message thread or prepareToPlay; never allocates.
    void prepare (double sampleRate, int oversamplingFactor);

    // Full reset: current values jump to their targets and all processing state is cleared.
    void reset() noexcept;

    // Targets from the band: its frequency in Hz (the dynamic frequency when one is set), body
    // amount (0..1), channel mode (0 Stereo, 1 Mid, 2 Side, 3 Left, 4 Right), whether the
    // saturator's input is mono, and the character type (0..3). Audio thread, any sample.
    void setTargets (double bandFrequencyHz, double bodyAmount, int channelMode, bool monoInput,
                     int characterType) noexcept;

    // Audio thread. Adds the stage's harmonics for n oversampled stereo samples. With blend set
    // the outputs hold the clean-dense result on entry and receive the blend by the HF weight;
    // otherwise they are overwritten. Drives in dB at the start and end of the block (0..36).
    // The side array (n values, or null) receives the Warm Tube stereo side signal.
    void process (const double* inLeft, const double* inRight, double* outLeft, double* outRight, int numSamples,
                  double driveStartDb, double driveEndDb, bool blend, double* side) noexcept;

    // One band's arguments of process, for processPair.
    struct KernelCall
    {
        const double* inLeft;
        const double* inRight;
        double* outLeft;
        double* outRight;
        double driveStartDb, driveEndDb;
        bool blend;
        double* side;
    };

    // The character (0..3) whose kernel process would run for these arguments; -1 for none.
    int kernelCharacter (int numSamples, double driveStartDb, double driveEndDb, const double* side) const noexcept;

    // What a.process and b.process give for their calls of numSamples samples. Where both run the
    // kernel of one character, the AVX2/FMA build runs their sample-by-sample passes side by side.
    static void processPair (HfSaturator& a, const KernelCall& ca, HfSaturator& b, const KernelCall& cb,
                             int numSamples) noexcept;
    // Whether the last call ran beside another stage's (processPair or processGroup).
    bool lastCallRanPaired() const noexcept { return lastCallPaired; }

    // What each stage's process gives for its call, count (1..maxGroupSize) stages of numSamples
    // samples each. Stages that all run the kernel of one character run their sample-by-sample
    // passes side by side in the AVX-512 build (a group of fewer than four with idle lanes);
    // otherwise they go two by two through processPair.
    static constexpr int maxGroupSize = 4;
    // Groups from this size up run in the AVX-512 four-lane kernel, the missing lanes idle; a
    // smaller group costs less in the AVX2 forms than the four lanes do.
    static constexpr int smallestFourLaneGroup = 3;
    static void processGroup (HfSaturator* const* stages, const KernelCall* calls, int count, int numSamples) noexcept;
    // The largest group processGroup runs side by side on this processor: 4 with AVX-512, 2 with
    // AVX2 and FMA, else 1. Cheap; audio thread.
    static int widestGroup() noexcept;
    // Whether the last call ran in the four-lane kernel (processGroup), with others or idle lanes.
    bool lastCallRanInFour() const noexcept { return lastCallInFour; }

    // The per-sample path that process runs whenever no kernel applies. Public so that the
    // kernels can be checked against it; callers use process.
    void processGeneral (const double* inLeft, const double* inRight, double* outLeft, double* outRight, int numSamples,
                         double driveStartDb, double driveEndDb, bool blend, double* side) noexcept;

    // One 25 ms smoothing step of every current value towards its target.
    void smoothTargets() noexcept;

    // Clears the processing state (the stage is clean afterwards); targets and current values stay.
    void resetState() noexcept;

    // Read by the path to decide on the clean-dense stage and on the side array.
    double getHfWeight() const noexcept { return hfWeight; }
    double getTargetHfWeight() const noexcept { return targetHfWeight; }
    double getStereo() const noexcept { return stereo; }
    double getTargetStereo() const noexcept { return targetStereo; }
    double getCharacterWeight (int characterType) const noexcept { return character[characterType & 3]; }
    double getTargetCharacterWeight (int characterType) const noexcept { return targetCharacter[characterType & 3]; }
    double getTop() const noexcept { return top; }
    bool isClean() const noexcept { return state.clean; }
    bool isCharacterActive (int characterType) const noexcept { return state.active[characterType & 3]; }

    // 0 up to 1 kHz, 1 from 2.4 kHz, a smoothstep of the log frequency between.
    static double hfWeightForFrequency (double frequencyHz) noexcept;
    // 1 up to 8.5 kHz, easing to 0.62 at 16 kHz so the top octave is driven less.
    static double topWeightForFrequency (double frequencyHz) noexcept;
    // The drive gain of a character before the crest and lift factors, for a drive in dB (0..36).
    static double driveCurveGain (int characterType, double driveDb) noexcept;
    // The inverse of a curve's gain on a sine of amplitude q, from its level table row (0..7),
    // limited to 1..6; 1 for q <= 0.
    static double levelMakeup (int row, double amplitude) noexcept;
    // The process-wide level tables: eight rows of levelTableSize entries, built once.
    static const double* levelTable() noexcept;

    //==============================================================================
    // State types, public so that the kernels of both builds can be handed them.
    struct Coefficients
    {
        double smoothing = 0.0;            // 25 ms, targets
        double energy = 0.0;               // 40 ms, band energies
        double envelopeAttack = 0.0;       // 1 ms
        double envelopeRelease = 0.0;      // 50 ms
        double peakAttack = 0.0;           // 0.4 ms, full band
        double peakRelease = 0.0;          // 14 ms
        double peakMean = 0.0;             // 22 ms
        double airPeakAttack = 0.0;        // 1.5 ms
        double airPeakRelease = 0.0;       // 12 ms
        double airMean = 0.0;              // 80 ms
        double crestFast = 0.0;            // 2 ms
        double crestSlow = 0.0;            // 18 ms
        double lift = 0.0;                 // 25 ms, level boost
        double makeup = 0.0;               // 1.5 ms, normalisers
        double stereoEnergy = 0.0;         // 25 ms
        double stereoSmoothing = 0.0;      // 8 ms
        double tubeOutputEnergy = 0.0;     // 20 ms
        double dcPole = 0.0;               // 14 Hz DC blocker
        double splitGain = 0.0;            // 4.2 kHz band split
        double airSplitGain = 0.0;         // 5.5 kHz air-band split
        double stereoHighPassGain = 0.0;   // 220 Hz
        double airSmoothing = 0.0;         // 10.5 kHz
        double lowPass[numCharacters] {};  // per character, low part
        double highPass[numCharacters] {}; // per character, high part
    };

    // One character's output filters and makeup factors, per channel.
    struct Bank
    {
        double lowDiff[2] {}, highDiff[2] {}, sumPrev[2] {}, dcOut[2] {};
        double lowMakeupTarget[2] { 1.0, 1.0 }, highMakeupTarget[2] { 1.0, 1.0 };
        double lowMakeup[2] { 1.0, 1.0 }, highMakeup[2] { 1.0, 1.0 };
    };

    // Warm Tube's stereo side component; [0] low branch, [1] high branch.
    struct TubeStereo
    {
        double midPower[2] {}, slopePower[2] {};
        double periodTarget[2] { 1.0, 1.0 }, period[2] { 1.0, 1.0 };
        double pitchWeightTarget[2] {}, pitchWeight[2] {};
        double harmonicDriveTarget = 0.0, harmonicDrive = 0.0;
        double harmonicScaleTarget = 0.0, harmonicScale = 0.0;
        double sideAmountTarget = 0.0, sideAmount = 0.0;
        double sideSplit[2] {}, sideSmooth[2] {};
    };

    struct State
    {
        // Analysis shared by every character; pairs are per channel.
        double lowSplit[2] {}, lowPrev[2] {}, highPrev[2] {};
        double lowMeanSquare[2] {}, highMeanSquare[2] {}, inputMeanSquare[2] {};
        double lowPeak[2] {}, highPeak[2] {};
        double detectorSplit[2] {}, detectorBand[2] {};
        double envelopeFast[2] {}, envelopeSlow[2] {}; // [0] full band, [1] air band
        double transientGainTarget = 1.0, transientGain = 1.0;
        double hfTransientTarget = 0.0, hfTransient = 0.0;
        double liftTarget[2] { 1.0, 1.0 }, lift[2] { 1.0, 1.0 };

        Bank banks[numCharacters];
        bool active[numCharacters] {};

        double tubeOutputPower[2] {};
        TubeStereo tube;
        bool stereoActive = false;

        int32_t controlCount = 0;
        bool clean = true;
    };

    // What a kernel reads of the stage besides its state; fixed during a call.
    struct KernelContext
    {
        const Coefficients* coefficients = nullptr;
        const BiasCurve* lowCurve = nullptr;
        const BiasCurve* highCurve = nullptr;
        const double* lowTable = nullptr;
        const double* highTable = nullptr;
        double sampleRate = 0.0;
        int32_t oversampling = 1;
        double hfWeight = 0.0;
        double top = 1.0;
        double stereo = 0.0;
    };

    // The kernels of one character, plain and AVX2/FMA builds. Called through saturationKernel
    // and saturationKernelAvx2 only when process has found the block steady (see process).
    template <int characterType>
    static void characterKernel (HfSaturator& stage, const double* inLeft, const double* inRight, double* outLeft,
                                 double* outRight, int numSamples, double driveDb, bool blend, double* side) noexcept;
    template <int characterType>
    static void characterKernelAvx2 (HfSaturator& stage, const double* inLeft, const double* inRight, double* outLeft,
                                     double* outRight, int numSamples, double driveDb, bool blend,
                                     double* side) noexcept;
    template <int characterType>
    static void characterKernelPairAvx2 (HfSaturator& a, const KernelCall& ca, double driveA, HfSaturator& b,
                                         const KernelCall& cb, double driveB, int numSamples) noexcept;
    template <int characterType>
    static void characterKernelQuadAvx512 (HfSaturator* const* stages, const KernelCall* calls, const double* drives,
                                           int count, int numSamples) noexcept;

private:
    KernelContext makeKernelContext (int characterType) const noexcept;
    // Clears the other characters' banks before a kernel of this one; the drive it runs at.
    double prepareKernel (int characterType, double driveDb) noexcept;
    void clearBank (int characterType) noexcept;
    void clearTubeStereo() noexcept;
    bool settled() const noexcept;
    void ringOut (double* outLeft, double* outRight, int numSamples, bool blend, double* side) noexcept;
    bool ringOutFinished() const noexcept;

    BiasCurve curves[2 * numCharacters];
    Coefficients coefficients;
    State state;

    double sampleRate = 96000.0;
    int32_t oversampling = 1;

    // Idle until the first targets arrive.
    double targetHfWeight = 0.0, targetBody = 0.0, targetStereo = 0.0, targetTop = 0.0;
    double targetCharacter[numCharacters] {};
    double hfWeight = 0.0, body = 0.0, stereo = 0.0, top = 0.0;
    double character[numCharacters] {};
    bool lastCallPaired = false, lastCallInFour = false;
};

// Runs the kernel of one character over a steady block: 0 Warm Tape, 1 Warm Tube, 2 Clean Dense,
// any other value Bulk. Plain build and the AVX2/FMA build for processors that have both.
void saturationKernel (HfSaturator& stage, int characterType, const double* inLeft, const double* inRight,
                       double* outLeft, double* outRight, int numSamples, double driveDb, bool blend,
                       double* side) noexcept;
void saturationKernelAvx2 (HfSaturator& stage, int characterType, const double* inLeft, const double* inRight,
                           double* outLeft, double* outRight, int numSamples, double driveDb, bool blend,
                           double* side) noexcept;
// Two stages' kernels of one character side by side (AVX2/FMA only), each at its own drive.
void saturationKernelPairAvx2 (int characterType, HfSaturator& a, const HfSaturator::KernelCall& ca, double driveA,
                               HfSaturator& b, const HfSaturator::KernelCall& cb, double driveB,
                               int numSamples) noexcept;
// Up to four stages' kernels of one character side by side (AVX-512 only), each at its own drive;
// a group of fewer leaves the other lanes idle.
void saturationKernelQuadAvx512 (int characterType, HfSaturator* const* stages, const HfSaturator::KernelCall* calls,
                                 const double* drives, int count, int numSamples) noexcept;
