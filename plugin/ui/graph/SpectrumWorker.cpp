#include "SpectrumWorker.h"

#include "processor/EditorChannels.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace vorel
{
namespace
{
constexpr float publishThresholdDb = 0.02f;

// JUCE names its threads with pthread_setname_np, which refuses names over 15 characters and
// leaves the thread unnamed; the kernel's own call truncates instead, so top, gdb and /proc
// show "KESTRUM spectru".
void nameThisThread (const char* name) noexcept
{
#if defined(__linux__)
    prctl (PR_SET_NAME, name, 0, 0, 0);
#else
    juce::ignoreUnused (name);
#endif
}
} // namespace

Spectrum::Worker::Worker()
    : juce::Thread ("KESTRUM spectrum", 524288), engine (std::make_unique<SpectrumEngine>()),
      // Default-initialised: a slot's arrays are written whole before its index hands it over,
      // and a megabyte left untouched is a megabyte less to fault in while an editor opens.
      results (new SpectrumResult[numSlots]), chunk (std::make_unique<AnalyzerFrame[]> (framesPerChunk))
{
}

Spectrum::Worker::~Worker()
{
    stopAndClear();
}

double Spectrum::Worker::now() noexcept
{
    using namespace std::chrono;
    return duration<double> (steady_clock::now().time_since_epoch()).count();
}

void Spectrum::Worker::setAnalysis (double newSampleRate, float fallDbPerSecond, int mask, int newResolution) noexcept
{
    // Relaxed: the worker only needs to see a new value on a later pass.
    sampleRate.store (newSampleRate, std::memory_order_relaxed);
    fall.store (fallDbPerSecond, std::memory_order_relaxed);
    sourceMask.store (mask, std::memory_order_relaxed);
    resolution.store (newResolution, std::memory_order_relaxed);
}

void Spectrum::Worker::setResolution (int newResolution) noexcept
{
    resolution.store (newResolution, std::memory_order_relaxed);
}

void Spectrum::Worker::attach (AnalyzerFifo* newFifo) noexcept
{
    jassert (!isThreadRunning());
    fifo = newFifo;
}

void Spectrum::Worker::stopAndClear()
{
    signalThreadShouldExit();
    notify();
    stopThread (-1);

    fifo = nullptr;
    writeIndex.exchange (0);
    readIndex.exchange (0);
    hasPublished = false;
    publishPending = false;
    engine->reset();
}

const SpectrumResult* Spectrum::Worker::nextResult (int ahead) const noexcept
{
    if (ahead < 0 || ahead >= pendingResults())
        return nullptr;
    return &results[(size_t) ((readIndex.load (std::memory_order_relaxed) + ahead) % numSlots)];
}

void Spectrum::Worker::releaseResult() noexcept
{
    const auto r = readIndex.load (std::memory_order_relaxed);
    readIndex.store ((r + 1) % numSlots, std::memory_order_release);
}

int Spectrum::Worker::pendingResults() const noexcept
{
    const auto w = writeIndex.load (std::memory_order_acquire);
    return (w - readIndex.load (std::memory_order_acquire) + numSlots) % numSlots;
}

void Spectrum::Worker::run()
{
    nameThisThread ("KESTRUM spectrum");
    clock.started = false;
    while (!threadShouldExit())
    {
        runPass();
        wait (waitMilliseconds); // a notify ends it early
    }
}

void Spectrum::Worker::runPass()
{
    auto& c = clock;
    if (!c.started)
    {
        const auto t0 = now();
        c = PassClock {};
        c.lastCompute = c.lastStep = c.lastData = c.nextLastData = t0;
        c.started = true;
    }
    // The time frames last arrived moves only after the pass that read them.
    c.lastData = c.nextLastData;

    engine->reconfigure (sampleRate.load (std::memory_order_relaxed), resolution.load (std::memory_order_relaxed));
    const auto fallValue = fall.load (std::memory_order_relaxed);
    const auto mask = sourceMask.load (std::memory_order_relaxed);
    passRate = engine->getSampleRate();
    passResolution = engine->getResolution();

    if (passRate != c.lastRate || passResolution != c.lastResolution)
    {
        // Show the cleared display of the new configuration at once.
        publish();
        c.shown = false;
        c.lastRate = passRate;
        c.lastResolution = passResolution;
    }

    const auto blockSeconds =
        (double) std::max<uint32_t> (1, fifo != nullptr ? fifo->hostBlockSize.load (std::memory_order_acquire) : 1) /
        passRate;
    const auto framesRead = drain (blockSeconds);
    if (threadShouldExit())
        return;

    const auto t = now();
    c.nextLastData = framesRead > 0 ? t : c.lastData;

    const auto hopSeconds = engine->getHop() / passRate;
    const auto minInterval = std::max (passResolution == 0 ? 0.05 : 0.04, hopSeconds);
    const bool shortHistory = engine->getFilled() < engine->getWindowLength();
    const bool ready = !shortHistory && engine->getNewSamples() >= (uint32_t) engine->getHop();

    if (ready && t - c.lastCompute >= minInterval)
    {
        engine->compute (fallValue, mask);
        c.shown = true;
        publish();
        c.lastCompute = t;
        c.lastStep = t;
    }
    else if (c.shown && t - c.lastStep >= minInterval)
    {
        // Without a full window of fresh audio (a gap, a restart or a pause) the display falls.
        const auto paused = t - c.lastData > std::max (1.5 * blockSeconds, 0.03);
        if (framesRead > 0 ? shortHistory : (shortHistory || paused))
        {
            if (engine->fallStep (t - c.lastStep, fallValue, mask))
                publish();
            else
                c.shown = false;
            c.lastStep = t;
        }
    }

    if (publishPending)
        publish();
}

int Spectrum::Worker::drain (double blockSeconds) noexcept
{
    if (fifo == nullptr)
        return 0;

    const auto stale = 1.5 * std::max (blockSeconds, engine->getWindowLength() / passRate);
    int read = 0;
    while (read < framesPerPass && !threadShouldExit())
    {
        const auto count = fifo->pop (chunk.get(), std::min (framesPerChunk, framesPerPass - read));
        if (count == 0)
            break;
        // After a pause longer than a window the history no longer belongs to this audio.
        if (read == 0 && now() - clock.lastData > stale)
            engine->clear();
        engine->push (chunk.get(), count);
        read += count;
    }
    return read;
}

bool Spectrum::Worker::publishedMatchesEngine() const noexcept
{
    const auto& last = results[(size_t) lastPublished];
    const auto n = engine->getFftSize();
    if (last.fftSize != n || last.resolution != passResolution || last.sampleRate != passRate)
        return false;

    // Every bin, without an early exit, so the loop vectorises.
    const int bins = n / 2 + 1;
    int moved = 0;
    for (int c = 0; c < SpectrumEngine::numSources; ++c)
    {
        const float* __restrict shown = engine->getDisplay (c);
        const float* __restrict copy = last.spectra[(size_t) c].data();
        for (int k = 0; k < bins; ++k)
            moved |= std::abs (shown[k] - copy[k]) > publishThresholdDb;
    }
    return moved == 0;
}

void Spectrum::Worker::publish() noexcept
{
    publishPending = true;
    if (hasPublished && publishedMatchesEngine())
    {
        publishPending = false;
        return;
    }

    const auto w = writeIndex.load (std::memory_order_relaxed);
    if ((w + 1) % numSlots == readIndex.load (std::memory_order_acquire))
        return; // both other slots unread: retried on a later pass

    auto& slot = results[(size_t) w];
    const auto n = engine->getFftSize();
    const int bins = n / 2 + 1;
    slot.fftSize = n;
    slot.sampleRate = passRate;
    slot.resolution = passResolution;
    updateCurveTable (curveTable, passRate, n, passResolution);

    // Identical spectra (mono post equal to pre, no sidechain) share one curve computation.
    for (int c = 0; c < SpectrumEngine::numSources; ++c)
    {
        auto* spectrum = slot.spectra[(size_t) c].data();
        std::copy (engine->getDisplay (c), engine->getDisplay (c) + bins, spectrum);
        const auto* previous = c > 0 ? slot.spectra[(size_t) c - 1].data() : nullptr;
        if (previous != nullptr && std::memcmp (spectrum, previous, sizeof (float) * (size_t) bins) == 0)
            slot.curves[(size_t) c] = slot.curves[(size_t) c - 1];
        else
            computeCurve (curveTable, spectrum, bins, slot.curves[(size_t) c].data());
    }

    lastPublished = w;
    hasPublished = true;
    publishPending = false;
    writeIndex.store ((w + 1) % numSlots, std::memory_order_release);
}

} // namespace vorel
