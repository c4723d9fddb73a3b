/*
 * Carries per-sample analyzer frames and filter snapshots from the audio thread to their readers
 * through lock-free rings. Each side loads its own index relaxed and the other side's with
 * acquire, so slot data written before a release store is visible once the new index is seen. The
 * analyzer ring lets its counters run on and masks them at access, while the model ring stores
 * wrapped slot numbers, so the two test for a full ring differently.
 */
#include "EditorChannels.h"

#include "dsp/engine/EngineInstance.h"

#include <cmath>

namespace
{
constexpr double pi = 3.141592653589793238;
} // namespace

AnalyzerFifo::AnalyzerFifo() : frames (new AnalyzerFrame[capacity]()) {}

bool AnalyzerFifo::push (float preL, float preR, float postL, float postR, float sidechainL, float sidechainR) noexcept
{
    ++sampleCounter;
    const auto w = writeIndex.load (std::memory_order_relaxed);
    // Unsigned subtraction stays right when the 32-bit counters wrap: write 5 and read 4294967290
    // give 11 waiting frames.
    if (w - readIndex.load (std::memory_order_acquire) >= capacity)
        return false;

    auto& frame = frames[w & indexMask];
    frame.preL = preL;
    frame.preR = preR;
    frame.postL = postL;
    frame.postR = postR;
    frame.sidechainL = sidechainL;
    frame.sidechainR = sidechainR;
    frame.sampleIndex = sampleCounter;
    writeIndex.store (w + 1, std::memory_order_release);
    return true;
}

int AnalyzerFifo::pop (AnalyzerFrame* destination, int maxFrames) noexcept
{
    const auto r = readIndex.load (std::memory_order_relaxed);
    const auto waiting = writeIndex.load (std::memory_order_acquire) - r;
    // A negative maxFrames becomes 0 here; cast directly, -1 would turn into a huge limit.
    const auto limit = maxFrames > 0 ? (uint32_t) maxFrames : 0u;
    const auto count = waiting < limit ? waiting : limit;
    for (uint32_t i = 0; i < count; ++i)
        destination[i] = frames[(r + i) & indexMask];
    readIndex.store (r + count, std::memory_order_release);
    return (int) count;
}

uint32_t AnalyzerFifo::available() const noexcept
{
    return writeIndex.load (std::memory_order_acquire) - readIndex.load (std::memory_order_acquire);
}

bool ResponseModelFifo::pop (ResponseModel& destination) noexcept
{
    const auto r = readIndex.load (std::memory_order_relaxed);
    if (r == writeIndex.load (std::memory_order_acquire))
        return false;

    destination = slots[r];
    readIndex.store ((r + 1) & indexMask, std::memory_order_release);
    return true;
}

bool pushResponseModel (ResponseModelFifo& fifo, const EngineInstance& instance, bool mono, double mix) noexcept
{
    const auto w = fifo.writeIndex.load (std::memory_order_relaxed);
    // One slot stays unused so that equal indices can only mean empty: with write 7 and read 0, (7
    // + 1) & 7 is 0 and the push is refused.
    if (((w + 1) & ResponseModelFifo::indexMask) == fifo.readIndex.load (std::memory_order_acquire))
        return false;

    auto& model = fifo.slots[w];
    model.sampleRate = instance.sampleRate;
    model.outputGain = std::pow (10.0, (instance.inputGainDb + instance.outputGainDb) * 0.05) * instance.levelGain;
    model.mix = mix >= 0.0 ? mix : instance.wetFade;
    model.mono = mono ? 1 : 0;
    model.valid = 1;

    const auto magnitudeOnly = (uint8_t) (instance.settings.globals.linearPhase ? 1 : 0);
    for (int b = 0; b < numBands; ++b)
    {
        const auto& filter = instance.bandFilters[b];
        auto& band = model.bands[b];
        band.current.filter = filter.active();
        band.next.filter = filter.incoming();
        band.current.magnitudeOnly = magnitudeOnly;
        band.next.magnitudeOnly = magnitudeOnly;
        band.component = instance.settings.bands[(size_t) b].component;
        band.blending = filter.crossfading ? 1 : 0;
        band.amount = filter.enableFade;
        // Raised cosine: positions 0, 0.5 and 1 give weights 0, 0.5 and 1.
        band.blend = 0.5 - 0.5 * std::cos (pi * filter.crossfadePosition);
    }

    fifo.writeIndex.store ((w + 1) & ResponseModelFifo::indexMask, std::memory_order_release);
    return true;
}
