/*
 * Turns a snapshot of band settings into sixteen response tables and answers questions about them.
 * The order of calls matters: designBands lists the active bands and designs their sections,
 * computeGridPoint then fills the tables one grid point at a time up to the last, and only then
 * can mapSlot, pathIsIdentity and the sampling methods read a consistent set. The tables are
 * overwritten in place, so during a new design they hold a mix of old and new points. Band
 * magnitudes are cached between designs under a key of their inputs, because evaluating the
 * cascades is work that a change of fade, weight or channel does not need.
 */
#include "LinearPhaseDesign.h"

#include "SharedTable.h"

#include <algorithm>
#include <cmath>

namespace vorel
{
namespace
{
constexpr double pi = 3.14159265358979323846;
// Bands whose fade does not exceed this are left out of the design.
constexpr double activeFadeThreshold = 1.0e-9;
constexpr float zeroKernelMagnitude = 1.0e-10f;
// Largest difference at a grid point for two tables to share one kernel, and for a diagonal entry
// to count as one.
constexpr float sharedKernelTolerance = 1.0e-7f;

// Numbers compared with the channel field of a band, 0 for stereo to 4 for right, so the order is
// part of the settings' meaning. In stereo operation channelMatrix treats a value outside this
// list as stereo.
enum BandChannel
{
    stereoChannel,
    midChannel,
    sideChannel,
    leftChannel,
    rightChannel
};

// Row-major 2x2: output left/right by input left/right.
struct Matrix2
{
    double a11 = 1.0, a12 = 0.0, a21 = 0.0, a22 = 1.0;

    // Applies m first, then this matrix. Mid or side matrices do not commute with left or right
    // ones, so the order of the factors carries the band order.
    Matrix2 operator* (const Matrix2& m) const noexcept
    {
        return { a11 * m.a11 + a12 * m.a21, a11 * m.a12 + a12 * m.a22, a21 * m.a11 + a22 * m.a21,
                 a21 * m.a12 + a22 * m.a22 };
    }
};

// The action of a band with the real gain g in its channel placement.
Matrix2 channelMatrix (int channel, double g, bool mono) noexcept
{
    // In mono the signal sits in the left entry: side and right bands have nothing to act on and
    // become the identity, while the other placements scale a11 alone.
    if (mono)
    {
        if (channel == sideChannel || channel == rightChannel)
            return {};
        return { g, 0.0, 0.0, 1.0 };
    }

    switch (channel)
    {
        // Gain on (L + R) / 2 with (L - R) / 2 untouched, written back in left and right. For g =
        // 2 the rows are 1.5, 0.5 and 0.5, 1.5: equal inputs 1, 1 give 2, 2, and opposite inputs
        // 1, -1 stay as they are.
        case midChannel:
            return { 0.5 * (1.0 + g), 0.5 * (g - 1.0), 0.5 * (g - 1.0), 0.5 * (1.0 + g) };
        case sideChannel:
            return { 0.5 * (1.0 + g), 0.5 * (1.0 - g), 0.5 * (1.0 - g), 0.5 * (1.0 + g) };
        case leftChannel:
            return { g, 0.0, 0.0, 1.0 };
        case rightChannel:
            return { 1.0, 0.0, 0.0, g };
        default:
            return { g, 0.0, 0.0, g };
    }
}

bool differsBy (double a, double b, double tolerance) noexcept
{
    return std::abs (a - b) > tolerance;
}

// Includes the channel, which MagnitudeKey leaves out: a new placement needs new kernels, but the
// band's magnitude stays the same.
bool sameStructure (const BandSettings& a, const BandSettings& b) noexcept
{
    return a.type == b.type && a.channel == b.channel && a.slopeIndex == b.slopeIndex && a.shelfShape == b.shelfShape &&
           a.shelfSlope == b.shelfSlope && a.cutResonance == b.cutResonance;
}

template <typename Table, typename Predicate>
bool allPoints (const Table& table, Predicate predicate) noexcept
{
    return std::all_of (table.begin(), table.end(), predicate);
}
} // namespace

// An invalid key equals nothing, not even itself, so a cleared or unfinished cache entry is
// evaluated again. Values are compared exactly, without the tolerances of kernelsNeedRebuild.
bool LinearPhaseDesign::MagnitudeKey::operator== (const MagnitudeKey& other) const noexcept
{
    return valid && other.valid && type == other.type && slopeIndex == other.slopeIndex &&
           shelfShape == other.shelfShape && shelfSlope == other.shelfSlope && cutResonance == other.cutResonance &&
           frequency == other.frequency && gainDb == other.gainDb && q == other.q;
}

void LinearPhaseDesign::prepare (double newSampleRate, bool newMono, int newFirLength)
{
    sampleRate = newSampleRate;
    mono = newMono;
    firLength = newFirLength;
    fftSize = 4 * firLength;

    // Tables of the length and of the rate alone, shared with every renderer at the same ones.
    halfWindow = sharedTable<float> (firLength,
                                     [length = firLength]
                                     {
                                         // The rising half of a raised cosine, 0 at tap 0, 0.5 at
                                         // tap L / 2 and 1 at tap L; window() mirrors it for the
                                         // later taps.
                                         std::vector<float> window ((size_t) length + 1);
                                         for (size_t i = 0; i < window.size(); ++i)
                                             window[i] =
                                                 (float) (0.5 - 0.5 * std::cos ((double) i * pi / (double) length));
                                         return window;
                                     });

    // The grid position of each FFT bin, the inverse of the frequency formula in designGrid: 0 Hz
    // falls on 0 and fs / 2 on 2048. The table is shared by rate alone although it also depends on
    // the transform size, so equal rates must come with equal kernel lengths.
    binPositions =
        sharedTable<float> (sampleRate,
                            [rate = sampleRate, size = fftSize]
                            {
                                std::vector<float> positions ((size_t) size / 2 + 1);
                                const auto gridScale = 2048.0 / std::log1p (rate / 10.0);
                                for (size_t i = 0; i < positions.size(); ++i)
                                    positions[i] =
                                        (float) (std::log1p ((double) i * rate / (double) size / 5.0) * gridScale);
                                return positions;
                            });

    // Linear below about 5 Hz and logarithmic above, from 0 Hz to fs / 2.
    designGrid = sharedTable<GridPoint> (sampleRate,
                                         [rate = sampleRate]
                                         {
                                             std::vector<GridPoint> grid ((size_t) gridPoints);
                                             for (int j = 0; j < gridPoints; ++j)
                                             {
                                                 // At 48 kHz, j = 1024 gives about 341 Hz and j =
                                                 // 2048 gives 24 kHz, so half of the points lie below
                                                 // 341 Hz.
                                                 const auto hz =
                                                     5.0 * std::expm1 (std::log1p (rate / 10.0) * (double) j / 2048.0);
                                                 const auto z1 = std::polar (1.0, -2.0 * pi * hz / rate);
                                                 grid[(size_t) j] = { z1, z1 * z1 };
                                             }
                                             return grid;
                                         });

    for (auto& set : bandSets)
        set = FilterSectionSet {};
    // The cached magnitudes depend on the sample rate, which is not in the key, so they must not
    // survive a prepare.
    for (auto& key : magnitudeKeys)
        key = {};
    renderCount = 0;
}

int LinearPhaseDesign::designBands (const LinearPhaseSnapshot& snapshot) noexcept
{
    renderCount = 0;
    for (int b = 0; b < numBands; ++b)
    {
        const auto i = (size_t) b;
        if (!(snapshot.enableFade[i] > activeFadeThreshold))
            continue;

        const auto& band = snapshot.bands[i];
        auto& set = bandSets[i];
        // Compared before the fields are overwritten below; afterwards the change of structure
        // could no longer be seen.
        if (set.type != band.type || set.channel != band.channel || set.slopeIndex != band.slopeIndex ||
            set.shelfShape != band.shelfShape || set.shelfSlope != band.shelfSlope ||
            set.cutResonance != band.cutResonance)
            set.valid = false;
        set.type = band.type;
        set.channel = band.channel;
        set.slopeIndex = band.slopeIndex;
        set.shelfShape = band.shelfShape;
        set.shelfSlope = band.shelfSlope;
        set.cutResonance = band.cutResonance;

        // The key holds this sum, so a dynamic gain that moves makes the band's magnitudes stale
        // just as a moved gain does.
        const auto gainDb = band.gain + snapshot.dynamicGain[i];
        designBandFilter (set, band.frequency, gainDb, band.q, sampleRate, band.shelfShape);

        const MagnitudeKey key {
            true,           band.type, band.slopeIndex, band.shelfShape, band.shelfSlope, band.cutResonance,
            band.frequency, gainDb,    band.q
        };
        magnitudeStale[i] = !(key == magnitudeKeys[i]);
        if (magnitudeStale[i])
        {
            // Valid only once every grid point holds the new magnitude, so a design cut short
            // never leaves a half-written cache behind a matching key.
            magnitudeKeys[i] = key;
            magnitudeKeys[i].valid = false;
        }

        renderList[(size_t) renderCount++] = b;
    }
    return renderCount;
}

// Needs the snapshot given to designBands, since the band list comes from there and the fades,
// weights and channels from here. With no band listed, both paths become the identity and the
// listen differences zero.
void LinearPhaseDesign::computeGridPoint (int point, const LinearPhaseSnapshot& snapshot) noexcept
{
    const auto j = (size_t) point;
    const auto& grid = (*designGrid)[j];
    Matrix2 t, s, tx, sx;

    for (int i = 0; i < renderCount; ++i)
    {
        const auto b = (size_t) renderList[(size_t) i];
        if (magnitudeStale[b])
        {
            const auto& set = bandSets[b];
            auto h = firstOrderResponse (set, grid.z1);
            for (int section = 0; section < std::clamp (set.sectionCount, 0, FilterSectionSet::maxSections); ++section)
                h *= stateVariableResponse (set.sections[section], grid.z1, grid.z2);
            // Dropping the phase here is what makes the kernels zero-phase. The value is read back
            // as float below, so fresh and cached magnitudes give the same result.
            bandMagnitudes[b][j] = (float) std::abs (h);
        }

        const auto m = (double) bandMagnitudes[b][j];
        const auto fade = snapshot.enableFade[b];
        // Blends from unity to the band's magnitude: m = 2 with fade 0.5 and weight 1 gives 1.5,
        // and weight 0 gives 1, which leaves the path unchanged.
        const auto p = 1.0 + fade * snapshot.transientWeight[b] * (m - 1.0);
        const auto q = 1.0 + fade * snapshot.sustainWeight[b] * (m - 1.0);
        const auto channel = snapshot.bands[b].channel;
        const auto mp = channelMatrix (channel, p, mono);
        const auto mq = channelMatrix (channel, q, mono);

        // Each later band multiplies from the left, so it acts on the output of the bands before
        // it.
        t = mp * t;
        s = mq * s;
        if ((int) b != snapshot.listenBand)
        {
            tx = mp * tx;
            sx = mq * sx;
        }
    }

    // Slots 0 to 3 are the transient matrix, 4 to 7 the sustain matrix, and 8 to 15 the same
    // cascades without the listen band minus the full ones. A lone stereo listen band of gain 2
    // gives 1 - 2 = -1 in slot 8. With listenBand -1 both products are identical and the
    // differences exactly zero.
    const double values[numSlots] = { t.a11,          t.a12,          t.a21,          t.a22,
                                      s.a11,          s.a12,          s.a21,          s.a22,
                                      tx.a11 - t.a11, tx.a12 - t.a12, tx.a21 - t.a21, tx.a22 - t.a22,
                                      sx.a11 - s.a11, sx.a12 - s.a12, sx.a21 - s.a21, sx.a22 - s.a22 };
    for (size_t slot = 0; slot < (size_t) numSlots; ++slot)
        responseTables[slot][j] = (float) values[slot];

    // The last point vouches for all the others, so it has to be computed after them.
    if (point == gridPoints - 1)
    {
        for (int i = 0; i < renderCount; ++i)
        {
            const auto b = (size_t) renderList[(size_t) i];
            magnitudeKeys[b].valid = true;
            magnitudeStale[b] = false;
        }
    }
}

// Slots must be mapped in ascending order, since the map entries below this one are read. With a
// single stereo band weighted equally on both paths, in stereo operation, slots 0, 3, 4 and 7 all
// map to 0 and the cross slots to zeroKernel, so one kernel serves both matrices.
void LinearPhaseDesign::mapSlot (int slot, bool listenActive, SlotMap& map) const noexcept
{
    const auto s = (size_t) slot;
    map[s] = zeroKernel;

    if (slot >= 2 * slotsPerPath && !listenActive)
        return;

    const auto& table = responseTables[s];
    if (allPoints (table, [] (float v) { return std::abs (v) <= zeroKernelMagnitude; }))
        return;

    for (size_t r = 0; r < s; ++r)
    {
        if (map[r] < 0)
            continue;
        const auto& other = responseTables[r];
        if (std::equal (table.begin(), table.end(), other.begin(),
                        [] (float a, float b) { return std::abs (a - b) <= sharedKernelTolerance; }))
        {
            // Takes the other slot's map value rather than r, so the entry names a slot that owns
            // its kernel.
            map[s] = map[r];
            return;
        }
    }
    map[s] = slot;
}

// The cross terms can be judged from the map, but a response of one has no map value of its own,
// so the diagonal tables are read.
bool LinearPhaseDesign::pathIsIdentity (int path, const SlotMap& map) const noexcept
{
    const auto first = (size_t) (path * slotsPerPath);
    auto isOne = [] (float v) { return std::abs (v - 1.0f) <= sharedKernelTolerance; };
    return map[first + 1] == zeroKernel && map[first + 2] == zeroKernel && allPoints (responseTables[first], isOne) &&
           allPoints (responseTables[first + 3], isOne);
}

float LinearPhaseDesign::sampledResponse (int slot, int bin) const noexcept
{
    const auto& table = responseTables[(size_t) slot];
    const auto pos = (*binPositions)[(size_t) bin];
    // Capped so that index + 1 stays inside the table: at fs / 2, position 2048 becomes index 2047
    // with fraction 1 and reads the last point.
    const auto index = std::min ((int) pos, gridPoints - 2);
    const auto fraction = pos - (float) index;
    return (1.0f - fraction) * table[(size_t) index] + fraction * table[(size_t) index + 1];
}

// Must interpolate exactly as sampledResponse does. For N = 8192 the last pair, m = 2048, holds
// bins 4096 and 4095.
void LinearPhaseDesign::sampleResponsePairs (int slot, int first, int count,
                                             std::complex<float>* destination) const noexcept
{
    const auto* table = responseTables[(size_t) slot].data();
    auto at = [table, this] (int bin)
    {
        const auto pos = (*binPositions)[(size_t) bin];
        const auto index = std::min ((int) pos, gridPoints - 2);
        const auto fraction = pos - (float) index;
        return (1.0f - fraction) * table[index] + fraction * table[index + 1];
    };
    // Bin 2m + 1 past N / 2 (only with 2m = N / 2) is its mirror N - 2m - 1.
    for (int m = first; m < first + count; ++m)
        destination[m - first] = { at (2 * m), at (std::min (2 * m + 1, fftSize - 2 * m - 1)) };
}

// As long as current remains the snapshot the kernels were built from, slow drift adds up until it
// passes a threshold.
bool LinearPhaseDesign::kernelsNeedRebuild (const LinearPhaseSnapshot& current,
                                            const LinearPhaseSnapshot& pending) noexcept
{
    if (current.listenBand != pending.listenBand)
        return true;

    for (size_t b = 0; b < (size_t) numBands; ++b)
    {
        const auto oldFade = current.enableFade[b];
        const auto newFade = pending.enableFade[b];
        // A band faded out in both snapshots adds nothing to either kernel set, so editing it
        // causes no rebuild.
        if (!(oldFade >= activeFadeThreshold || newFade >= activeFadeThreshold))
            continue;

        const auto& a = current.bands[b];
        const auto& n = pending.bands[b];
        if (!sameStructure (a, n))
            return true;
        // One millionth of the frequency, 0.001 Hz at 1 kHz, with a floor of 0.00001 Hz that takes
        // over below 10 Hz.
        if (differsBy (n.frequency, a.frequency, std::max (1.0e-6 * n.frequency, 1.0e-5)))
            return true;
        if (differsBy (n.q, a.q, 1.0e-6))
            return true;
        // Only the sum reaches the design, so a gain raised by 1 dB while the dynamic gain falls
        // by 1 dB needs no new kernels.
        if (differsBy (n.gain + pending.dynamicGain[b], a.gain + current.dynamicGain[b], 0.01))
            return true;
        if (differsBy (newFade, oldFade, 1.0e-5) ||
            differsBy (pending.transientWeight[b], current.transientWeight[b], 1.0e-5) ||
            differsBy (pending.sustainWeight[b], current.sustainWeight[b], 1.0e-5))
            return true;
    }
    return false;
}
} // namespace vorel
