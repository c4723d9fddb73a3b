#pragma once

#include "BandFilterDesign.h"
#include "SettingsSnapshot.h"

#include <atomic>
#include <cstdint>
#include <memory>

class EngineInstance;

// The channels through which the audio thread feeds the editor without either side waiting.
// Each ring has one producer and one consumer; its write and read counters sit on separate
// 64-byte lines, the producer publishes an entry by advancing the write counter (release), the
// consumer frees it by advancing the read counter (release), and a full ring drops the new entry.

// One audio sample for the analyzer worker.
struct AnalyzerFrame
{
    float preL = 0.0f, preR = 0.0f;             // the engine's pre-EQ input, aligned with its output
    float postL = 0.0f, postR = 0.0f;           // the engine's output before output gain, clipper and mix
    float sidechainL = 0.0f, sidechainR = 0.0f; // cleaned, undelayed sidechain; 0 without one
    uint64_t sampleIndex = 0;                   // the frame counter after it advanced for this sample
};

static_assert (sizeof (AnalyzerFrame) == 32, "AnalyzerFrame is a fixed 32-byte record");

// From the audio thread to the analyzer worker: 65536 frames, about 1.4 s at 48 kHz.
struct alignas (64) AnalyzerFifo
{
    static constexpr uint32_t capacity = 65536;
    static constexpr uint32_t indexMask = capacity - 1;

    AnalyzerFifo(); // allocates and zeroes the frames

    // Audio thread, one sample. The counter advances even when the frame is dropped, so the
    // consumer sees the gap. Returns false when the ring was full.
    bool push (float preL, float preR, float postL, float postR, float sidechainL, float sidechainR) noexcept;

    // Consumer thread: copies up to maxFrames unread frames, oldest first, and frees them.
    int pop (AnalyzerFrame* destination, int maxFrames) noexcept;

    // Frames published and not yet taken.
    uint32_t available() const noexcept;

    std::unique_ptr<AnalyzerFrame[]> frames;
    uint64_t sampleCounter = 0; // written by the audio thread only
    alignas (64) std::atomic<uint32_t> writeIndex { 0 };
    alignas (64) std::atomic<uint32_t> readIndex { 0 };
    std::atomic<uint32_t> hostBlockSize { 512 }; // sample count of the latest block that fed the ring
};

// One band's section set as the display evaluates it: the band filter's cascade and first-order
// stage as the set holds them, and whether only the magnitude is meaningful (linear phase).
struct ResponseSectionSet
{
    FilterSectionSet filter;
    uint8_t magnitudeOnly = 0;
};

// A display copy of what one band filter of the active engine instance is running.
struct BandResponse
{
    ResponseSectionSet current; // the set the band filter is running
    ResponseSectionSet next;    // its other set, blended in while `blending`
    double amount = 0.0;        // enable fade: amount x response + (1 - amount) x identity
    double blend = 0.0;         // weight of `next` while blending
    uint8_t blending = 0;
    int32_t component = 0; // 0 All, 1 Transient, 2 Sustain
};

// The filters the engine really runs, for the response curve of a manual response view.
struct ResponseModel
{
    BandResponse bands[numBands];
    double sampleRate = 48000.0;
    double outputGain = 1.0; // the gain the EQ path applies besides the filters
    double mix = 1.0;
    uint8_t mono = 0;
    uint8_t valid = 0; // 1 in every published model
};

// From the audio thread to the editor: eight slots, at most seven unread models.
struct alignas (64) ResponseModelFifo
{
    static constexpr uint32_t numSlots = 8;
    static constexpr uint32_t indexMask = numSlots - 1;

    // Editor: copies the oldest unread model and frees its slot; false when none is waiting.
    bool pop (ResponseModel& destination) noexcept;

    // Start as identity models (a default set is one pass-through section), not valid.
    ResponseModel slots[numSlots];
    alignas (64) std::atomic<uint32_t> writeIndex { 0 };
    alignas (64) std::atomic<uint32_t> readIndex { 0 };
};

// Audio thread, at block end: publishes a copy of the instance's main-bank band filters. mix is
// the global mix shown with the model; a negative value keeps the instance's own wet fade. A full
// ring drops the model.
bool pushResponseModel (ResponseModelFifo& fifo, const EngineInstance& instance, bool mono, double mix) noexcept;

// Raises an atomic float to value (compare-exchange maximum); never waits on a consumer.
inline void raiseAtomicMaximum (std::atomic<float>& target, float value) noexcept
{
    auto stored = target.load (std::memory_order_relaxed);
    while (value > stored &&
           !target.compare_exchange_weak (stored, value, std::memory_order_release, std::memory_order_relaxed))
    {
    }
}
