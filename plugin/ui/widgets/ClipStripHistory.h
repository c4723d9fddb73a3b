#pragma once

#include "dsp/engine/ClipHistoryRing.h"

#include <array>
#include <cstdint>

namespace vorelui
{

// The clipper strip's own copy of the clip history: the last 8192 records of one epoch, kept
// by sequence number, and the smoothly moving display position that the drawing shows at the
// plot's right edge. Message thread only; a plain value with no allocation after construction.
struct ClipStripHistory
{
    static constexpr uint32_t capacity = 8192;
    static constexpr uint64_t indexMask = capacity - 1;

    // Every slot zero with 48000 Hz and 48 samples per record, as the processor's ring starts.
    ClipStripHistory() noexcept;

    // Empties the history for a new epoch, rate and record length (at least 1 sample).
    void restart (uint64_t newEpoch, float newSampleRate, uint32_t newSamplesPerRecord) noexcept;

    // Takes one drained record: a newer epoch, another rate or another record length restarts
    // the history on it; an older epoch, sequence 0 and sequences not above the newest are
    // dropped. Levels that are not finite are stored as silence or clamped.
    void take (const ClipHistoryRecord& record) noexcept;

    // The record of a sequence when its slot still holds it (this epoch, this sequence, above
    // baseSequence and within 8192 of the newest), else null: a gap reads as missing, never stale.
    const ClipHistoryRecord* find (uint64_t sequence) const noexcept;

    // Moves displayPosition on by dt seconds of records once enough records are there; true
    // when it moved (generation then counts up). hostBlockSize is the ring's last block length.
    bool advanceDisplayPosition (double dt, uint32_t hostBlockSize) noexcept;

    // The sample rate the time axis runs at: sampleRate when it is a usable rate, else 48000.
    double displayRate() const noexcept;

    std::array<ClipHistoryRecord, capacity> records;
    uint64_t epoch = 0;
    uint64_t newestSequence = 0; // 0: no record kept
    uint64_t baseSequence = 0;   // just before the first record kept in this epoch
    uint64_t lastNewestSeen = 0;
    uint64_t generation = 1; // +1 at every restart and every move of the display position
    float sampleRate = 48000.0f;
    uint32_t samplesPerRecord = 48;
    double displayPosition = 0.0; // in records, fractional
    double timeSinceNewest = 0.0; // seconds
    bool started = false;         // displayPosition has been placed

    // Sequences above this are refused: the clipper numbers 1000 records a second, so it never
    // reaches them, and beyond them the display position (a double) no longer holds every record.
    static constexpr uint64_t largestSequence = uint64_t (1) << 52;
};

} // namespace vorelui
