/*
 * Measures the analyzer at several depths: the engine called directly, the worker thread fed
 * through a fifo, and the model's own work on the calling thread. An idle thread and bare
 * transforms give the floors that the worker and engine figures are read against. Seeded noise
 * repeats the same input from run to run. Benchmarks that use the worker call update once first,
 * because that call starts its thread; only then can they read its CPU clock or wait for its
 * results.
 */
#include "processor/EditorChannels.h"
#include "ui/graph/ResponseEvaluation.h"
#include "ui/graph/SpectrumWorker.h"

#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <pthread.h>
#include <random>
#include <thread>
#include <time.h>
#include <vector>

// The analyzer: one HIGH analysis of three distinct stereo sources beside the six bare JUCE
// transforms of N/2 points it needs; the real worker fed in real time (its thread's CPU time as
// a share of one core); the model taking two 192 kHz results and smoothing; the total response
// of sixteen eight-section bands over one curve's plot columns.
namespace
{
using vorel::Spectrum;
using vorel::SpectrumEngine;

// Each channel gets its own draws, so no source is a copy of another and left differs from right.
// sampleIndex is left for the caller to set.
std::vector<AnalyzerFrame> noiseFrames (int count, uint32_t seed)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    std::vector<AnalyzerFrame> frames ((size_t) count);
    for (auto& f : frames)
    {
        f.preL = noise (generator);
        f.preR = noise (generator);
        f.postL = noise (generator);
        f.postR = noise (generator);
        f.sidechainL = noise (generator);
        f.sidechainR = noise (generator);
    }
    return frames;
}

void computeHighThreeSources (benchmark::State& state)
{
    const auto rate = (double) state.range (0);
    SpectrumEngine engine;
    engine.reconfigure (rate, 2);
    const auto frames = noiseFrames (SpectrumEngine::historyLength, 1);
    uint64_t index = 0;
    const auto pushFrames = [&] (int count)
    {
        // index carries on across calls while the noise wraps around, so sampleIndex rises by one
        // per push, starting at 1, and never jumps back when the frames repeat.
        for (int i = 0; i < count; ++i, ++index)
        {
            auto f = frames[(size_t) (index % frames.size())];
            f.sampleIndex = index + 1;
            engine.push (f);
        }
    };
    // A full transform length and one untimed compute come first, so the loop times the steady
    // case of one new hop per analysis.
    pushFrames (engine.getFftSize());
    engine.compute (18.0f, 7);

    for (auto _ : state)
    {
        state.PauseTiming();
        pushFrames (engine.getHop());
        state.ResumeTiming();
        benchmark::DoNotOptimize (engine.compute (18.0f, 7));
    }
    // The added 1 stands for the compute before the loop, whose transforms are in the count too:
    // 600 transforms after 99 iterations give 600 / 100 = 6 per compute.
    state.counters["transforms"] = (double) engine.getTransformCount() / (double) (state.iterations() + 1);
}
BENCHMARK (computeHighThreeSources)->Arg (48000)->Arg (192000)->ArgName ("rate")->Unit (benchmark::kMicrosecond);

void bareSixHalfSizeTransforms (benchmark::State& state)
{
    const auto rate = (double) state.range (0);
    const int n = vorel::fftSizeFor (rate, 2);
    // The constructor takes the order, not the size: an n of 8192 would mean 4096 points and order
    // 12. The buffers match the transform only while n is a power of two.
    juce::dsp::FFT fft (juce::roundToInt (std::log2 (n / 2)));
    std::vector<juce::dsp::Complex<float>> in ((size_t) n / 2), out ((size_t) n / 2);
    std::mt19937 generator (2);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    for (auto& c : in)
        c = { noise (generator), noise (generator) };

    for (auto _ : state)
    {
        for (int i = 0; i < 6; ++i)
            fft.perform (in.data(), out.data(), false);
        benchmark::DoNotOptimize (out.data());
    }
}
BENCHMARK (bareSixHalfSizeTransforms)->Arg (48000)->Arg (192000)->ArgName ("rate")->Unit (benchmark::kMicrosecond);

double threadCpuSeconds (pthread_t thread)
{
    // This clock advances only while the thread runs, so its sleeps cost nothing. The thread must
    // still exist, so callers take their last reading before they stop it or destroy its owner. A
    // failed lookup gives 0.0.
    clockid_t clock;
    timespec t {};
    if (pthread_getcpuclockid (thread, &clock) != 0 || clock_gettime (clock, &t) != 0)
        return 0.0;
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

// Arguments: rate, source mask, silent (1) or noise (0). Feeds 512-sample blocks on time and
// updates the model at 35 Hz for four seconds, then reports the worker's CPU share.
void workerInRealTime (benchmark::State& state)
{
    const auto rate = (double) state.range (0);
    const auto mask = (int) state.range (1);
    const bool silent = state.range (2) != 0;
    const auto frames = noiseFrames (65536, 3);

    for (auto _ : state)
    {
        // Locals are destroyed in reverse order, so spectrum goes before the fifo that was passed
        // to its update.
        auto fifo = std::make_unique<AnalyzerFifo>();
        auto spectrum = std::make_unique<Spectrum>();
        const auto blockSeconds = 512.0 / rate;
        size_t next = 0;
        const auto update = [&]
        {
            spectrum->update (*fifo, rate, 18.0f, true, (mask & 4) != 0, (mask & 1) != 0, (mask & 2) != 0);
            spectrum->smoothCurves (1.0 / 35.0);
        };

        update(); // starts the worker
        const auto start = std::chrono::steady_clock::now();
        const auto warmUp = start + std::chrono::milliseconds (500);
        const auto end = start + std::chrono::milliseconds (4500);
        double cpuAtWarmUp = -1.0;
        auto nextUpdate = start;
        for (int block = 0;; ++block)
        {
            // Each due time is worked out from start, not from the previous block, so rounding and
            // late wake-ups do not add up: block 375 at 48 kHz is due at exactly 4 s. After a
            // delay, sleep_until returns at once until the feed has caught up.
            const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration> (
                                         std::chrono::duration<double> (block * blockSeconds));
            std::this_thread::sleep_until (due);
            const auto now = std::chrono::steady_clock::now();
            if (now >= end)
                break;
            // -1 marks that no reading has been taken. At 48 kHz a block lasts 10.67 ms, so the
            // first reading falls on block 47 (501.3 ms) and the loop ends at block 422 (4501.3
            // ms). Those 375 blocks are the 4 s that the percentage divides by.
            if (cpuAtWarmUp < 0.0 && now >= warmUp)
                cpuAtWarmUp = threadCpuSeconds ((pthread_t) spectrum->worker->getThreadId());
            for (int i = 0; i < 512; ++i, next = (next + 1) % frames.size())
            {
                const auto& f = frames[next];
                if (silent)
                    fifo->push (0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
                else
                    fifo->push (f.preL, f.preR, f.postL, f.postR, f.sidechainL, f.sidechainR);
            }
            // Updates can only happen on a block boundary. Stepping nextUpdate by 1/35 s from its
            // old value, not from now, keeps the average at 35 Hz although single updates come a
            // little late.
            if (now >= nextUpdate)
            {
                update();
                nextUpdate += std::chrono::microseconds (28571);
            }
        }
        const auto cpu = threadCpuSeconds ((pthread_t) spectrum->worker->getThreadId()) - cpuAtWarmUp;
        state.counters["workerCpuPercent"] = 100.0 * cpu / 4.0;
    }
}
// One iteration already lasts 4.5 s and paces itself, so the result to read is the
// workerCpuPercent counter, not the time.
BENCHMARK (workerInRealTime)
    ->Args ({ 48000, 3, 0 })
    ->Args ({ 192000, 3, 0 })
    ->Args ({ 48000, 7, 0 })
    ->Args ({ 192000, 7, 0 })
    ->Args ({ 48000, 7, 1 })
    ->ArgNames ({ "rate", "sources", "silent" })
    ->Iterations (1)
    ->Unit (benchmark::kSecond)
    ->UseRealTime();

// The floor under the figures above: a JUCE thread that only waits 5 ms at a time, as the worker
// does between passes, measured the same way.
void threadWaitingFiveMilliseconds (benchmark::State& state)
{
    struct Idle : juce::Thread
    {
        Idle() : juce::Thread ("idle wait") {}
        void run() override
        {
            while (!threadShouldExit())
                wait (5);
        }
    };
    for (auto _ : state)
    {
        Idle idle;
        idle.startThread (juce::Thread::Priority::low);
        // Leaves thread start-up out of the reading, like the warm-up in workerInRealTime.
        std::this_thread::sleep_for (std::chrono::milliseconds (500));
        const auto before = threadCpuSeconds ((pthread_t) idle.getThreadId());
        std::this_thread::sleep_for (std::chrono::seconds (4));
        const auto cpu = threadCpuSeconds ((pthread_t) idle.getThreadId()) - before;
        // Must come before idle is destroyed, since run uses the object; -1 waits for as long as
        // the thread needs to exit.
        idle.stopThread (-1);
        state.counters["threadCpuPercent"] = 100.0 * cpu / 4.0;
    }
}
BENCHMARK (threadWaitingFiveMilliseconds)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();

// The model's analyzer tick at 192 kHz with both spare slots full, plus one frame's smoothing.
void updateTakingTwo192kResults (benchmark::State& state)
{
    auto fifo = std::make_unique<AnalyzerFifo>();
    auto spectrum = std::make_unique<Spectrum>();
    const auto frames = noiseFrames (65536, 4);
    size_t next = 0;
    const auto update = [&] { return spectrum->update (*fifo, 192000.0, 18.0f, true, true, true, true); };
    update();

    for (auto _ : state)
    {
        state.PauseTiming();
        // The worker fills the slots on its own thread, so this untimed loop feeds it and waits.
        // 4096 frames are 21.3 ms of sound at 192 kHz, sent about every 5 ms, which is roughly
        // four times real time.
        while (spectrum->worker->pendingResults() < 2)
        {
            for (int i = 0; i < 4096; ++i, next = (next + 1) % frames.size())
            {
                const auto& f = frames[next];
                fifo->push (f.preL, f.preR, f.postL, f.postR, f.sidechainL, f.sidechainR);
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize (update());
        benchmark::DoNotOptimize (spectrum->smoothCurves (1.0 / 60.0));
    }
}
BENCHMARK (updateTakingTwo192kResults)->Unit (benchmark::kMicrosecond)->Iterations (40);

// Sixteen high shelves of eight sections (96 dB/oct) at 48 kHz, over 233 log-spaced columns.
void evaluateResponseOfOneCurve (benchmark::State& state)
{
    auto model = std::make_unique<ResponseModel>();
    resetResponseModel (*model);
    model->valid = 1;
    for (int b = 0; b < numBands; ++b)
    {
        auto& set = model->bands[b].current.filter;
        set.type = 2;
        set.channel = b % 5;
        set.shelfSlope = 7;
        designBandFilter (set, 50.0 * std::pow (1.4, b), b % 2 == 0 ? 3.0 : -3.0, 0.7, 48000.0, 1);
        model->bands[b].amount = 1.0;
    }

    std::vector<double> columns (233);
    // Dividing by size - 1 puts the ends exactly on 20 Hz and 20 kHz; the middle column, 116 of
    // 232, lands on about 632 Hz.
    for (size_t i = 0; i < columns.size(); ++i)
        columns[i] = 20.0 * std::pow (1000.0, (double) i / (double) (columns.size() - 1));

    for (auto _ : state)
    {
        // Summing makes every column's result count, so the compiler cannot drop any evaluation.
        std::complex<double> sum;
        for (const auto hz : columns)
            sum += evaluateResponse (*model, hz, 0).m00;
        benchmark::DoNotOptimize (sum);
    }
    state.counters["sections"] = (double) model->bands[0].current.filter.sectionCount;
}
BENCHMARK (evaluateResponseOfOneCurve)->Unit (benchmark::kMicrosecond);
} // namespace

namespace
{
// What the analyzer adds to opening an editor: the model with its (unstarted) worker and engine.
void constructAnalyzerModel (benchmark::State& state)
{
    // The model is also destroyed inside the loop body, so the time covers teardown as well as
    // construction.
    for (auto _ : state)
    {
        auto spectrum = std::make_unique<vorel::Spectrum>();
        benchmark::DoNotOptimize (spectrum.get());
    }
}
BENCHMARK (constructAnalyzerModel)->Unit (benchmark::kMillisecond);
} // namespace
