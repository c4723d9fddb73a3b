#include "DelayLine.h"

#include "dsp/SampleGuards.h"
#include "dsp/SampleGuardsWide.h"

#include <algorithm>

namespace
{
constexpr int maxWholeRun = 256; // frames cleaned at a time on the stack
}

void DelayLine::prepare (int capacity, int delaySamples)
{
    size = capacity <= 0 ? 1 : capacity + 1;
    writePos = 0;
    left.assign ((size_t) size, 0.0f);
    right.assign ((size_t) size, 0.0f);
    delay = std::clamp (delaySamples, 0, size - 1);
    variable = 1;
    silentFrames = size;
}

void DelayLine::prepareFixed (int delaySamples)
{
    variable = 0;
    delay = std::max (delaySamples, 0);
    size = std::max (delay, 1);
    writePos = 0;
    left.assign ((size_t) size, 0.0f);
    right.assign ((size_t) size, 0.0f);
    silentFrames = size;
}

void DelayLine::setDelay (int delaySamples) noexcept
{
    if (variable == 0)
        return;

    delay = std::clamp (delaySamples, 0, size - 1);
}

void DelayLine::clear() noexcept
{
    std::fill (left.begin(), left.end(), 0.0f);
    std::fill (right.begin(), right.end(), 0.0f);
    writePos = 0;
    silentFrames = size;
}

void DelayLine::processFrame (int numChannels, float* frame) noexcept
{
    numChannels = std::clamp (numChannels, 0, 2);
    silentFrames = 0;

    if (size <= 0)
    {
        for (int c = 0; c < numChannels; ++c)
            frame[c] = sampleguards::clean (frame[c]);
        return;
    }

    const auto stores = variable != 0 || delay != 0;
    float* const rings[] = { left.data(), right.data() };

    for (int c = 0; c < numChannels; ++c)
    {
        const auto x = sampleguards::clean (frame[c]);
        auto* ring = rings[c];

        if (variable != 0)
        {
            auto readPos = writePos - delay;
            if (readPos < 0)
                readPos += size;

            frame[c] = delay == 0 ? x : ring[readPos];
            ring[writePos] = x;
        }
        else if (delay == 0)
        {
            frame[c] = x;
        }
        else
        {
            // The slot about to be overwritten was written exactly `size` frames ago.
            frame[c] = ring[writePos];
            ring[writePos] = x;
        }
    }

    // Absent channels store silence so that a later frame with them present reads 0, not a stale sample.
    if (stores)
        for (int c = numChannels; c < 2; ++c)
            rings[c][writePos] = 0.0f;

    writePos = writePos + 1 < size ? writePos + 1 : 0;
}

void DelayLine::processSilence (int numChannels, float* const* channels, int count) noexcept
{
    if (holdsSilence())
    {
        passSilence (count);
        return;
    }

    const auto silentBefore = silentFrames;
    processBlock (numChannels, channels, count);
    silentFrames = (int32_t) std::min ((int64_t) size, (int64_t) silentBefore + count);
}

void DelayLine::passSilence (int count) noexcept
{
    // Every slot holds +0, so where the line writes next does not matter; it moves on as it would.
    if (size > 0 && count > 0)
        writePos = (int32_t) (((int64_t) writePos + count) % size);
}

void DelayLine::processBlock (int numChannels, float* const* channels, int count) noexcept
{
    numChannels = std::clamp (numChannels, 0, 2);
    silentFrames = 0;

    // An unprepared line and a fixed line of no delay store nothing: they only clean.
    if (size <= 0 || (variable == 0 && delay == 0))
    {
        for (int c = 0; c < numChannels; ++c)
            sampleguards::cleanBlockWide (channels[c], channels[c], count);
        return;
    }

    if (variable != 0 && count <= size - delay)
    {
        writeThenRead (numChannels, channels, channels, count);
        return;
    }

    float* const rings[] = { left.data(), right.data() };

    // A short fixed line and a block at least as long: the stored frames come out first, then the
    // block's own cleaned frames, and its last frames become the ring (oldest first).
    if (variable == 0 && count >= size && size <= maxWholeRun)
    {
        for (int c = 0; c < 2; ++c)
        {
            auto* const ring = rings[c];
            if (c >= numChannels)
            {
                std::fill (ring, ring + size, 0.0f);
                continue;
            }

            auto* const x = channels[c];
            float tail[maxWholeRun];
            sampleguards::cleanBlockWide (x, x, count);
            std::copy (x + count - size, x + count, tail);
            std::copy_backward (x, x + count - size, x + count);
            std::copy (ring + writePos, ring + size, x);
            std::copy (ring, ring + writePos, x + (size - writePos));
            std::copy (tail, tail + size, ring);
        }
        writePos = 0;
        return;
    }

    // Runs in which neither the write nor the read position wraps. Within a run each frame reads
    // before it writes, in order; a variable line's runs are at most its delay long, so no run
    // reads what it stores itself.
    for (int done = 0; done < count;)
    {
        // A fixed line reads the slot it is about to overwrite.
        auto readPos = variable != 0 ? writePos - delay : writePos;
        if (readPos < 0)
            readPos += size;
        auto run = std::min ({ count - done, size - writePos, size - readPos });
        if (variable != 0 && delay != 0)
            run = std::min (run, (int) delay);

        for (int c = 0; c < 2; ++c)
        {
            auto* const written = rings[c] + writePos;

            // Absent channels store silence so that a later frame with them present reads 0.
            if (c >= numChannels)
            {
                std::fill (written, written + run, 0.0f);
                continue;
            }

            auto* const x = channels[c] + done;
            const auto* const read = rings[c] + readPos;

            // Reads that end before the run's writes begin (a fixed line reads each slot as it
            // overwrites it) take whole runs: read out, then store the cleaned input.
            if (delay != 0 && (variable == 0 || delay >= run))
            {
                float cleaned[maxWholeRun];
                for (int first = 0; first < run; first += maxWholeRun)
                {
                    const auto length = std::min (maxWholeRun, run - first);
                    sampleguards::cleanBlockWide (x + first, cleaned, length);
                    std::copy (read + first, read + first + length, x + first);
                    std::copy (cleaned, cleaned + length, written + first);
                }
                continue;
            }

            for (int i = 0; i < run; ++i)
            {
                const auto cleaned = sampleguards::clean (x[i]);
                x[i] = delay == 0 ? cleaned : read[i];
                written[i] = cleaned;
            }
        }

        done += run;
        writePos = writePos + run < size ? writePos + run : 0;
    }
}

void DelayLine::writeThenRead (int numChannels, const float* const* in, float* const* out, int count) noexcept
{
    // Frame i reads slot writePos - delay + i; the block writes that slot again only at frame
    // i + size - delay, which lies beyond the block.
    const auto firstWrite = std::min (count, size - writePos);
    auto readPos = writePos - delay;
    if (readPos < 0)
        readPos += size;
    const auto firstRead = std::min (count, size - readPos);
    float* const rings[] = { left.data(), right.data() };
    for (int c = 0; c < 2; ++c)
    {
        auto* const ring = rings[c];
        if (c >= numChannels)
        {
            std::fill (ring + writePos, ring + writePos + firstWrite, 0.0f);
            std::fill (ring, ring + (count - firstWrite), 0.0f);
            continue;
        }
        sampleguards::cleanBlockWide (in[c], ring + writePos, firstWrite);
        sampleguards::cleanBlockWide (in[c] + firstWrite, ring, count - firstWrite);
        std::copy (ring + readPos, ring + readPos + firstRead, out[c]);
        std::copy (ring, ring + (count - firstRead), out[c] + firstRead);
    }
    writePos = (int32_t) (((int64_t) writePos + count) % size);
}

void DelayLine::processBlock (int numChannels, const float* const* in, float* const* out, int count) noexcept
{
    numChannels = std::clamp (numChannels, 0, 2);

    if (size <= 0 || (variable == 0 && delay == 0))
    {
        silentFrames = 0;
        for (int c = 0; c < numChannels; ++c)
            sampleguards::cleanBlockWide (in[c], out[c], count);
        return;
    }

    if (variable != 0 && count <= size - delay)
    {
        silentFrames = 0;
        writeThenRead (numChannels, in, out, count);
        return;
    }

    // A fixed line and a block at least as long: the stored frames (oldest first), the block's
    // cleaned frames, and its last frames become the ring.
    if (variable == 0 && count >= size)
    {
        silentFrames = 0;
        float* const rings[] = { left.data(), right.data() };
        for (int c = 0; c < 2; ++c)
        {
            auto* const ring = rings[c];
            if (c >= numChannels)
            {
                std::fill (ring, ring + size, 0.0f);
                continue;
            }
            std::copy (ring + writePos, ring + size, out[c]);
            std::copy (ring, ring + writePos, out[c] + (size - writePos));
            sampleguards::cleanBlockWide (in[c], out[c] + size, count - size);
            sampleguards::cleanBlockWide (in[c] + (count - size), ring, size);
        }
        writePos = 0;
        return;
    }

    for (int c = 0; c < numChannels; ++c)
        std::copy (in[c], in[c] + count, out[c]);
    processBlock (numChannels, out, count);
}

void DelayLine::storeLatest (int numChannels, const float* const* channels, int count) noexcept
{
    numChannels = std::clamp (numChannels, 0, 2);
    silentFrames = 0;
    if (size <= 0 || (variable == 0 && delay == 0) || count <= 0)
        return;

    // Every slot the skipped frames would write is written again by the frames kept.
    const auto kept = std::min (count, (int) size);
    const auto skipped = count - kept;
    auto position = (int32_t) (((int64_t) writePos + skipped) % size);
    const auto first = std::min (kept, size - position);
    float* const rings[] = { left.data(), right.data() };
    for (int c = 0; c < 2; ++c)
    {
        auto* const ring = rings[c];
        if (c >= numChannels)
        {
            std::fill (ring + position, ring + position + first, 0.0f);
            std::fill (ring, ring + (kept - first), 0.0f);
            continue;
        }
        sampleguards::cleanBlockWide (channels[c] + skipped, ring + position, first);
        sampleguards::cleanBlockWide (channels[c] + skipped + first, ring, kept - first);
    }
    writePos = (int32_t) (((int64_t) position + kept) % size);
}
