#pragma once

#include <array>
#include <atomic>
#include <cstdint>

// What the clipper did over about one millisecond, for the editor's clipper strip.
struct ClipHistoryRecord
{
    float inputMin = 0.0f; // range of the clipper's input over the record, 0 included
    float inputMax = 0.0f;
    float outputMin = 0.0f; // range of its clipped output, 0 included
    float outputMax = 0.0f;
    float overDb = 0.0f;   // deepest gain reduction of the record in dB, 0 when none
    uint64_t sequence = 0; // 1, 2, 3, ... since the history last restarted
    int32_t state = 0;     // the path that produced it: 0, 1, 2, 3 for 1x, 2x, 4x, 8x
    uint64_t epoch = 0;    // the ring's epoch when the record was made
    float sampleRate = 0.0f;
    uint32_t samplesPerRecord = 0;
};

static_assert (sizeof (ClipHistoryRecord) == 56, "ClipHistoryRecord is a fixed 56-byte record");

// Clip history from the ClipEngine (the audio thread, the only producer) to the clipper strip
// (the message thread, the only consumer). A full ring drops the new record and counts it;
// neither side ever waits.
struct ClipHistoryRing
{
    static constexpr uint32_t capacity = 4096;
    static constexpr uint32_t indexMask = capacity - 1;

    ClipHistoryRing() noexcept
    {
        for (auto& record : records)
        {
            record.sampleRate = 48000.0f;
            record.samplesPerRecord = 48;
        }
    }

    // Producer side (audio thread). Returns false when the ring was full and the record dropped.
    bool push (const ClipHistoryRecord& record) noexcept
    {
        const auto w = writeIndex.load (std::memory_order_relaxed);
        if (w - readIndex.load (std::memory_order_acquire) >= capacity)
        {
            droppedRecords.fetch_add (1, std::memory_order_relaxed);
            return false;
        }

        records[w & indexMask] = record;
        writeIndex.store (w + 1, std::memory_order_release);
        return true;
    }

    // Consumer side (message thread). Copies up to maxRecords (at most one ring's worth) of the
    // unread records, oldest first, and frees them; returns how many were copied.
    int pop (ClipHistoryRecord* destination, int maxRecords) noexcept
    {
        const auto r = readIndex.load (std::memory_order_relaxed);
        const auto available = writeIndex.load (std::memory_order_acquire) - r;
        const auto limit = maxRecords > 0 ? (uint32_t) maxRecords : 0u;
        const auto count = available < limit ? available : limit;

        for (uint32_t i = 0; i < count; ++i)
            destination[i] = records[(r + i) & indexMask];

        readIndex.store (r + count, std::memory_order_release);
        return (int) count;
    }

    // Raises overDbMax to value by an atomic maximum; audio thread.
    void raiseOverDbMax (float value) noexcept
    {
        auto stored = overDbMax.load (std::memory_order_relaxed);
        while (value > stored && !overDbMax.compare_exchange_weak (stored, value, std::memory_order_relaxed))
        {
        }
    }

    std::atomic<uint32_t> droppedRecords { 0 };
    std::array<ClipHistoryRecord, capacity> records {};

    alignas (64) std::atomic<uint32_t> writeIndex { 0 };
    alignas (64) std::atomic<uint32_t> readIndex { 0 };
    alignas (64) std::atomic<uint64_t> epoch { 0 };

    // Flags and values beside the records, on a line of their own so the epoch keeps its line.
    alignas (64) std::atomic<bool> clipCaptureEnabled { false };
    std::atomic<float> overDbMax { 0.0f };      // largest gain reduction in dB since last taken
    std::atomic<float> sampleRate { 48000.0f }; // rate of the last ClipEngine::prepare
    std::atomic<uint32_t> blockSize { 512 };    // latest block processed while capturing
};
