/*
 * Records enter through take, which restarts the history when the epoch, sample rate or record
 * length changes and otherwise stores by sequence number into a fixed circular array. Drawing code
 * reads them back through find, which returns null for a sequence outside the retained range.
 * advanceDisplayPosition moves a fractional read position, counted in records, behind the newest
 * one. The generation counter rises on each restart and each move of that position.
 */
#include "ClipStripHistory.h"

#include <algorithm>
#include <cmath>

namespace vorelui
{

namespace
{
// Levels beyond +120 dBFS draw like +120 dBFS on every scale; infinities and NaN must not reach
// the drawing's arithmetic.
constexpr float largestLevel = 1.0e6f;

float cleanLevel (float value) noexcept
{
    // std::clamp passes a NaN through, so NaN is tested first; infinities become the limit of
    // their sign.
    return std::isnan (value) ? 0.0f : std::clamp (value, -largestLevel, largestLevel);
}

float cleanDepthDb (float value) noexcept
{
    return std::isnan (value) ? 0.0f : std::clamp (value, 0.0f, largestLevel);
}

// One test for the usual record; a NaN fails every comparison.
bool holdsOrdinaryLevels (const ClipHistoryRecord& r) noexcept
{
    return (std::abs (r.inputMin) <= largestLevel) & (std::abs (r.inputMax) <= largestLevel) &
           (std::abs (r.outputMin) <= largestLevel) & (std::abs (r.outputMax) <= largestLevel) & (r.overDb >= 0.0f) &
           (r.overDb <= largestLevel);
}

bool sameRate (float a, float b) noexcept
{
    return a == b; // a rate that is not a number never matches, so it restarts at every record
}
} // namespace

ClipStripHistory::ClipStripHistory() noexcept
{
    for (auto& record : records)
    {
        record.sampleRate = 48000.0f;
        record.samplesPerRecord = 48;
    }
}

void ClipStripHistory::restart (uint64_t newEpoch, float newSampleRate, uint32_t newSamplesPerRecord) noexcept
{
    epoch = newEpoch;
    sampleRate = newSampleRate;
    // At least 1, because the display arithmetic divides by it; take applies the same minimum
    // before comparing, so a record length of 0 does not restart repeatedly.
    samplesPerRecord = std::max (1u, newSamplesPerRecord);
    // Slots keep their old contents; with both bounds at 0, find returns null for every sequence
    // until a record is stored.
    newestSequence = baseSequence = lastNewestSeen = 0;
    displayPosition = 0.0;
    timeSinceNewest = 0.0;
    started = false;
    ++generation;
}

void ClipStripHistory::take (const ClipHistoryRecord& record) noexcept
{
    if (record.epoch < epoch || record.sequence > largestSequence)
        return;

    if (record.epoch != epoch || !sameRate (record.sampleRate, sampleRate) ||
        std::max (1u, record.samplesPerRecord) != samplesPerRecord)
    {
        // The record that caused the restart is then stored as the first one, unless its sequence
        // is 0, which marks an empty history.
        restart (record.epoch, record.sampleRate, record.samplesPerRecord);
        if (record.sequence == 0)
            return;
    }
    else if (record.sequence <= newestSequence)
    {
        return;
    }

    // If the first record is 501, the base becomes 500, so find rejects 500 and accepts 501.
    if (newestSequence == 0)
        baseSequence = record.sequence - 1;

    auto& slot = records[record.sequence & indexMask];
    slot = record;
    if (!holdsOrdinaryLevels (record))
    {
        slot.inputMin = cleanLevel (record.inputMin);
        slot.inputMax = cleanLevel (record.inputMax);
        slot.outputMin = cleanLevel (record.outputMin);
        slot.outputMax = cleanLevel (record.outputMax);
        slot.overDb = cleanDepthDb (record.overDb);
    }
    newestSequence = record.sequence;
}

const ClipHistoryRecord* ClipStripHistory::find (uint64_t sequence) const noexcept
{
    // The capacity test comes first because the unsigned subtraction would wrap while fewer
    // sequences have passed.
    if (sequence <= baseSequence || sequence > newestSequence ||
        (newestSequence > capacity && sequence <= newestSequence - capacity))
        return nullptr;

    const auto& slot = records[sequence & indexMask];
    // A skipped sequence leaves an older record in its slot, which this comparison rejects.
    return (slot.epoch == epoch && slot.sequence == sequence) ? &slot : nullptr;
}

double ClipStripHistory::displayRate() const noexcept
{
    return (std::isfinite (sampleRate) && sampleRate >= 1.0f) ? (double) sampleRate : 48000.0;
}

bool ClipStripHistory::advanceDisplayPosition (double dt, uint32_t hostBlockSize) noexcept
{
    if (newestSequence == 0)
        return false;

    const auto step = std::isfinite (dt) ? std::max (dt, 0.0) : 0.0;
    const auto rate = displayRate();
    const auto spr = (double) samplesPerRecord;
    const auto newest = (double) newestSequence;

    double arrived = 0.0;
    if (newestSequence != lastNewestSeen)
    {
        arrived = (double) (newestSequence - lastNewestSeen);
        lastNewestSeen = newestSequence;
        timeSinceNewest = 0.0;
    }
    else
    {
        timeSinceNewest += step;
    }

    if (!started)
    {
        // Trail the newest record by one host block and a thirtieth of a second, so that the
        // picture scrolls evenly between the bursts in which the records arrive.
        const auto lead = rate / (30.0 * spr);
        const auto block = (double) hostBlockSize / spr;
        double lag;
        if (arrived >= lead && arrived > std::ceil (block))
        {
            lag = lead + arrived;
        }
        else
        {
            // At 48000 Hz, 48 samples per record and blocks of 512, lag is 10.67 + 33.33 = 44
            // records. With 20 records it waits, up to 0.05 s without arrivals; at 50, after 30
            // more arrive, it starts at 6.
            lag = block + lead;
            const auto patienceSeconds = std::max (2.0 * (double) hostBlockSize / rate, 0.05);
            if (lag > newest && timeSinceNewest < patienceSeconds)
                return false;
        }

        displayPosition = std::max (newest - lag, 0.0);
        started = true;
    }

    // At those rates a 1/60 s step advances 16.67 records, held between the oldest retained record
    // and the newest.
    auto x = displayPosition + step * rate / spr;
    x = std::min (x, newest);
    x = std::max (x, newestSequence > capacity ? newest - (double) capacity : 0.0);

    if (x == displayPosition)
        return false;

    displayPosition = x;
    ++generation;
    return true;
}

} // namespace vorelui
