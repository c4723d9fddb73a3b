#pragma once

#include "StereoPair.h"
#include "processor/BandFilterDesign.h"
#include "processor/SettingsSnapshot.h"

#include <cstdint>

// A band's dynamic-EQ detector: one state-variable section that picks the band's region out of
// the detector signal, the power envelope, the smoothed dynamic gain and the band-passed signal
// placed back into the band's channel. The engine's solo filter is the same record, used only
// for that routed output. A default record has a pass-through section and instant envelopes
// until it is designed.
struct DetectorFilter
{
    double state[2][2] {}; // ic1, ic2 of detector channels 0 and 1
    FilterSection section;
    double power = 0.0;  // smoothed mean square of the detector output
    double gainDb = 0.0; // smoothed dynamic gain, dB
    double powerCoefficient = 0.0;
    double attackCoefficient = 0.0;
    double releaseCoefficient = 0.0;
    StereoPair routedOutput;

    int32_t designedType = 0;
    double designedFrequency = 0.0;
    double designedQ = 0.0;
    double designedAttack = 0.0;
    double designedRelease = 0.0;
    double designedSampleRate = 0.0;
    uint32_t revision = 0; // moves whenever design changes the section or the envelope coefficients
    bool designed = false;

    // Designs the detector section for the band's type at frequency (Hz) and q, and the
    // envelope coefficients from the band's attack and release (ms). Returns at once when
    // nothing changed. Audio thread at control ticks, or preparation; never allocates.
    void design (const BandSettings& settings, double frequency, double q, double sampleRate) noexcept;

    // Clears the detector's memory (channel states, power, gain, routed output); the design stays.
    void clearMemory() noexcept;
};

// One detector step: cleans the input pair in place (zeroed when hasInput is false), runs the
// detector section, the power envelope, the gain computer and the attack/release ballistics, and
// leaves routedOutput set. Returns the new dynamic gain in dB. Audio thread: no allocation.
double dynamicDetector (DetectorFilter& detector, StereoPair& input, bool mono, const BandSettings& settings,
                        bool hasInput) noexcept;

// The longest chunk dynamicDetectorChunk takes.
constexpr int maxDetectorChunkFrames = 64;

// count detector steps of a stereo main input (mono false) in one go, for a band that runs its
// gain computer (enabled, dynamic, type below 3): input[k] is what frame k hears (not cleaned
// yet), hasInput[k] whether it hears anything. The section and the power envelope run frame by
// frame, the levels of the whole chunk are taken at once, then the ballistics. The same values
// as count dynamicDetector calls, within the rounding of the level's logarithm. Returns false,
// changing nothing, when the chunk is longer than maxDetectorChunkFrames or a value stops being
// finite (the per-frame steps then reset the detector where it happens). Audio thread.
bool dynamicDetectorChunk (DetectorFilter& detector, const StereoPair* input, const bool* hasInput, int count,
                           const BandSettings& settings) noexcept;

// One band of a detector bank: its designed detector and its settings (a band that runs its gain
// computer). An external band (settings->external) hears the bank's sidechain, the others its
// detector input. Left unset until filled, so a list of lanes costs nothing to set up.
struct DetectorChunkLane
{
    DetectorFilter* detector;
    const BandSettings* settings;
};

// The two signals a detector bank hears over count frames of a stereo main input: the detector
// input (heard on every frame) and the sidechain (as the band hears it: a mono sidechain already
// on both channels), heard where sidechainHeard[k] (null: every frame). Neither cleaned yet;
// sidechain may be null when no lane is external.
struct DetectorChunkSources
{
    const StereoPair* input = nullptr;
    const StereoPair* sidechain = nullptr;
    const bool* sidechainHeard = nullptr;
    int count = 0;
};

// dynamicDetectorChunk for laneCount bands over the same frames: side by side, four to a vector,
// where the processor has AVX2 and FMA, one after the other elsewhere. taken[i] says whether lane
// i took the chunk; a lane refused is left untouched, exactly as dynamicDetectorChunk leaves it,
// for the per-frame steps. Audio thread.
void dynamicDetectorChunks (const DetectorChunkLane* lanes, int laneCount, const DetectorChunkSources& sources,
                            bool* taken) noexcept;

// The coefficients of the vector builds' logarithm series (highest power first), shared so the
// four- and eight-lane builds take the same steps.
constexpr int detectorLogSeriesLength = 7;
constexpr double detectorLogSeries[detectorLogSeriesLength] = { 0.0730822484252170293021, 0.0766586080027802063431,
                                                                0.0909144456263086104013, 0.111111055673975399275,
                                                                0.142857143129877424607,  0.199999999999497522449,
                                                                0.333333333333333484308 };

// The most lanes the vector build takes in one call.
constexpr int maxDetectorBankLanes = 16;

// Four lanes of the vector build, structure of arrays: what each band's detector and settings
// make of its coefficients, and the chunk's working memory.
struct alignas (64) DetectorBankGroup
{
    double a1[4], a2[4], a3[4], m0[4], m1[4], m2[4], weightLeft[4], weightRight[4], scale[4], weightSecond[4],
        powerKeep[4], powerTake[4], threshold[4], knee[4], halfKnee[4], lowKnee[4], inverseTwoKnee[4], slope[4],
        rangeDb[4], rangeSign[4], attack[4], keepAttack[4], release[4], keepRelease[4], quietPower[4], loudPower[4],
        ic1First[4], ic2First[4], ic1Second[4], ic2Second[4], power[4], gain[4], last0[4], last1[4], largest[4];
    int64_t internal[4], external[4];
    bool anyExternal, allStereo, allBandPass, anyHardKnee;
};

// What a lane's tables were made from; they are made again when any of it changes.
struct DetectorBankKey
{
    const DetectorFilter* detector = nullptr;
    uint32_t revision = 0;
    int32_t channel = 0;
    double threshold = 0.0, ratio = 0.0, knee = 0.0, range = 0.0;
    bool external = false;
};

// The vector build's tables, kept between chunks: a lane's share is made again only when its
// detector, its design or its settings changed. Owned by one engine instance; audio thread.
struct DetectorBank
{
    DetectorBankGroup groups[maxDetectorBankLanes / 4];
    DetectorBankKey keys[maxDetectorBankLanes];
    int laneCount = 0;

    void clear() noexcept { laneCount = 0; }
};

// dynamicDetectorChunks with the tables kept in bank between calls. Audio thread.
void dynamicDetectorChunks (DetectorBank& bank, const DetectorChunkLane* lanes, int laneCount,
                            const DetectorChunkSources& sources, bool* taken) noexcept;

// The vector build of up to maxDetectorBankLanes lanes (count 1..maxDetectorChunkFrames): the
// lanes taken get the chunk's memory and routed output. Only where hasAvx2Fma() holds.
void detectorBankAvx2 (DetectorBank& bank, const DetectorChunkLane* lanes, int laneCount,
                       const DetectorChunkSources& sources, bool* taken) noexcept;

// What the bank's passes hear over a chunk: the detector input and the sidechain (left and right of
// each frame, cleaned; side zero where not heard), heard[k] all ones where the sidechain is heard.
struct DetectorBankSources
{
    const double* input = nullptr;
    const double* side = nullptr;
    const int64_t* heard = nullptr;
    int count = 0;
};

// The shorter forms a bank's lanes allow: every lane in the stereo placement, every section a
// band-pass, any lane external, any hard knee.
struct DetectorBankForm
{
    bool allStereo = false, allBandPass = false, anyExternal = false, anyHardKnee = false;
};

// The bank's three passes over the chunk for groupCount groups whose tables and memory are set:
// eight lanes (two groups) to a vector. The same values as the four-lane passes, bit for bit.
// Only where hasAvx512() holds.
void runDetectorBankAvx512 (DetectorBankGroup* groups, int groupCount, DetectorBankForm form,
                            const DetectorBankSources& sources) noexcept;

// The detector's filtered pair placed back on the band's channels, as the band hears it.
inline StereoPair routedDetectorOutput (int channel, double y0, double y1, bool mono) noexcept
{
    constexpr double halfRoot2 = 0.7071067811865476;
    switch (channel)
    {
        case midPlacement:
            return mono ? StereoPair { y0, 0.0 } : StereoPair { y0 * halfRoot2, y0 * halfRoot2 };
        case sidePlacement:
            return { y0 * halfRoot2, -y0 * halfRoot2 };
        case leftPlacement:
            return { y0, 0.0 };
        case rightPlacement:
            return { 0.0, y0 };
        default:
            return { y0, mono ? 0.0 : y1 };
    }
}

// 10 log10 (max (power, 1e-18)) of count finite, non-negative powers. detectorLevelsDb chooses the
// AVX-512 or the AVX2/FMA build (the same steps, within a few units in the last place of the
// exact logarithm) when the processor has it, std::log10 otherwise. Audio thread.
void detectorLevelsDb (const double* power, double* levelDb, int count) noexcept;
void detectorLevelsDbAvx2 (const double* power, double* levelDb, int count) noexcept;
void detectorLevelsDbAvx512 (const double* power, double* levelDb, int count) noexcept;
