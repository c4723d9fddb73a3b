#pragma once

#include "LinearPhaseSnapshot.h"
#include "processor/BandFilterDesign.h"

#include <array>
#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

namespace vorel
{
// What the bands make of one linear-phase kernel set: the magnitude responses of the band
// cascades on a design grid from 0 Hz to fs / 2, combined by channel placement into sixteen
// response tables (the 2x2 matrices of the transient path, the sustain path and the two listen
// differences), which slots share a kernel, and the zero-phase taps sampled from a table.
// It does not know how a kernel is applied.
//
// prepare allocates; everything else runs on the audio thread, a grid point or a slot at a time.
class LinearPhaseDesign
{
public:
    static constexpr int gridPoints = 2049;
    static constexpr int numSlots = 16;
    static constexpr int slotsPerPath = 4;

    // Slot map value of a kernel that is zero everywhere.
    static constexpr int32_t zeroKernel = -1;

    using SlotMap = std::array<int32_t, numSlots>;

    // Sample rate in Hz (already clamped) and the kernels' half-length L; the responses are
    // sampled for a transform of N = 4L points.
    void prepare (double sampleRate, bool mono, int firLength);

    // Designs every band that is faded in, in band order, from the snapshot's running values
    // (gain plus the snapshot's dynamic gain) and remembers which magnitudes must be evaluated
    // again. Returns the number of bands in the design.
    int designBands (const LinearPhaseSnapshot& snapshot) noexcept;

    // The sixteen table values at one grid point (0..gridPoints - 1) for the designed bands with
    // the snapshot's fades, weights and listen band.
    void computeGridPoint (int point, const LinearPhaseSnapshot& snapshot) noexcept;

    // Maps one slot: zeroKernel when its table is zero (or it is a listen slot and no band is
    // listened to), else the first earlier slot in the map with an equal table, else itself.
    void mapSlot (int slot, bool listenActive, SlotMap& map) const noexcept;

    // True when a path's matrix (0 transient, 1 sustain) is the identity at every grid point,
    // so the path needs no kernel at all. The map must hold the path's four slots.
    bool pathIsIdentity (int path, const SlotMap& map) const noexcept;

    // A slot's response at FFT bin b (0..N/2) of the size-N transform: the table read between
    // grid points at the bin's frequency.
    float sampledResponse (int slot, int bin) const noexcept;

    // The same for the bins 2m and 2m + 1 of m = first .. first + count - 1 (all within 0..N/4),
    // as the real and imaginary parts of destination[m - first].
    void sampleResponsePairs (int slot, int first, int count, std::complex<float>* destination) const noexcept;

    // True when the kernels of current no longer stand for pending: a structure, a listen band,
    // or a value past its threshold changed in a band that is faded in in either.
    static bool kernelsNeedRebuild (const LinearPhaseSnapshot& current, const LinearPhaseSnapshot& pending) noexcept;

    // The window of the kernel's 2L + 1 taps at tap i (0..2L), symmetric about tap L.
    float window (int tap) const noexcept
    {
        return (*halfWindow)[(size_t) (tap <= firLength ? tap : 2 * firLength - tap)];
    }

private:
    struct GridPoint
    {
        std::complex<double> z1, z2;
    };

    // The inputs a band's magnitude was evaluated for.
    struct MagnitudeKey
    {
        bool valid = false;
        int32_t type = 0, slopeIndex = 0, shelfShape = 0, shelfSlope = 0;
        bool cutResonance = false;
        double frequency = 0.0, gainDb = 0.0, q = 0.0;

        bool operator== (const MagnitudeKey& other) const noexcept;
    };

    double sampleRate = 48000.0;
    bool mono = false;
    int firLength = 0;
    int fftSize = 0;

    std::shared_ptr<const std::vector<float>> binPositions;
    std::shared_ptr<const std::vector<float>> halfWindow; // taps 0..L
    std::shared_ptr<const std::vector<GridPoint>> designGrid;
    std::array<std::array<float, gridPoints>, numSlots> responseTables {};

    std::array<FilterSectionSet, numBands> bandSets {};
    std::array<int32_t, numBands> renderList {};
    int renderCount = 0;

    // Each band's magnitude on the grid, kept while its design inputs stay the same, so moving
    // one band evaluates one cascade per grid point rather than all of them.
    std::array<std::array<float, gridPoints>, numBands> bandMagnitudes {};
    std::array<MagnitudeKey, numBands> magnitudeKeys {};
    std::array<bool, numBands> magnitudeStale {};
};
} // namespace vorel
