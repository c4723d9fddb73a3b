#pragma once

#include "Spectrum.h"
#include "SpectrumEngine.h"

#include <juce_core/juce_core.h>

#include <atomic>

namespace vorel
{

// One finished analysis as the worker hands it to the model.
struct SpectrumResult
{
    std::array<std::array<float, SpectrumEngine::maxBins>, SpectrumEngine::numSources> spectra; // bins 0 .. fftSize / 2
    std::array<std::array<float, CurveTable::maxPoints>, SpectrumEngine::numSources> curves;
    int fftSize = 16384;
    int resolution = 2;
    double sampleRate = 48000.0;
};

// The analyzer's thread "KESTRUM spectrum": drains the processor's AnalyzerFifo, runs the
// engine and publishes results into three slots, a single-producer, single-consumer ring whose
// indices hand a slot over only once it is complete. A full ring never blocks it: the result
// waits and is published on a later pass.
class alignas (64) Spectrum::Worker : public juce::Thread
{
public:
    static constexpr int numSlots = 3;
    static constexpr int framesPerPass = 65536;
    static constexpr int framesPerChunk = 4096; // exit is checked between chunks
    static constexpr int waitMilliseconds = 5;

    Worker();
    ~Worker() override; // stops the thread first

    void run() override;

    // Message thread: what to analyse, read by the worker at the start of each pass.
    void setAnalysis (double sampleRate, float fallDbPerSecond, int sourceMask, int resolution) noexcept;
    void setResolution (int resolution) noexcept;

    // Message thread, only while the thread is stopped: the ring the next start drains.
    void attach (AnalyzerFifo* fifo) noexcept;

    // Message thread: signals, wakes and joins the thread without a time limit, then clears the
    // hand-over and resets the engine.
    void stopAndClear();

    // Message thread: the oldest unread result (or the one `ahead` slots after it), or null;
    // release frees the oldest slot.
    const SpectrumResult* nextResult (int ahead = 0) const noexcept;
    void releaseResult() noexcept;
    int pendingResults() const noexcept;

    // One pass of the thread's loop (drain, analyse or fall, publish). The thread calls it; a test
    // may call it on a worker whose thread is stopped.
    void runPass();

    // The worker's own state. Read only on its thread, or by tests while it is stopped.
    const SpectrumEngine& getEngine() const noexcept { return *engine; }

private:
    void publish() noexcept;
    bool publishedMatchesEngine() const noexcept;
    int drain (double now) noexcept;
    static double now() noexcept;

    std::unique_ptr<SpectrumEngine> engine;
    WeightedCurveTable curveTable;
    std::unique_ptr<SpectrumResult[]> results;
    std::unique_ptr<AnalyzerFrame[]> chunk;
    alignas (64) std::atomic<int32_t> writeIndex { 0 };
    alignas (64) std::atomic<int32_t> readIndex { 0 };

    alignas (64) std::atomic<double> sampleRate { 48000.0 };
    std::atomic<float> fall { 18.0f };
    std::atomic<int32_t> sourceMask { 3 };
    std::atomic<int32_t> resolution { 2 };
    AnalyzerFifo* fifo = nullptr;

    // Worker thread only.
    int lastPublished = 0;
    bool hasPublished = false;
    bool publishPending = false;
    double passRate = 48000.0;
    int passResolution = 2;

    struct PassClock
    {
        double lastCompute = 0.0, lastStep = 0.0, lastData = 0.0, nextLastData = 0.0;
        double lastRate = 0.0;
        int lastResolution = -1;
        bool shown = false;
        bool started = false;
    };
    PassClock clock;
};

} // namespace vorel
