// The analyzer model with its real worker thread on a synthetic AnalyzerFifo, the test thread
// playing both the audio thread (pushing frames) and the message thread (polling update).
// Waits poll with time-outs; nothing here measures speed.

#include "processor/EditorChannels.h"
#include "processor/ProcessorTestSupport.h"
#include "support/AllocationCounter.h"
#include "support/LockCounter.h"
#include "ui/graph/SpectrumWorker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <thread>

using vorel::Spectrum;

namespace
{
constexpr double pi = 3.141592653589793;
constexpr auto pollTimeout = std::chrono::seconds (20); // generous: sanitizer builds on a loaded machine
constexpr auto workerName = "KESTRUM spectru";          // what the kernel keeps of "KESTRUM spectrum"

bool threadNamedExists (const std::string& name)
{
    auto* dir = opendir ("/proc/self/task");
    if (dir == nullptr)
        return false;
    bool found = false;
    while (auto* entry = readdir (dir))
    {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream comm (std::string ("/proc/self/task/") + entry->d_name + "/comm");
        std::string text;
        std::getline (comm, text);
        found = found || text == name;
    }
    closedir (dir);
    return found;
}

void sleepMs (int ms)
{
    std::this_thread::sleep_for (std::chrono::milliseconds (ms));
}

template <typename Predicate>
bool waitFor (Predicate&& done)
{
    const auto end = std::chrono::steady_clock::now() + pollTimeout;
    while (!done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        sleepMs (2);
    }
    return true;
}

// A joined thread clears its id before the kernel drops it from /proc, so under load its entry
// can outlive the join by a moment; a thread still running stays listed.
bool threadNamedGone (const std::string& name)
{
    return waitFor ([&name] { return !threadNamedExists (name); });
}

struct Sources
{
    bool enabled = true, sidechain = false, pre = true, post = false;
};

struct SpectrumModel : public ::testing::Test
{
    std::unique_ptr<AnalyzerFifo> fifo = std::make_unique<AnalyzerFifo>();
    std::unique_ptr<Spectrum> spectrum = std::make_unique<Spectrum>();
    uint64_t sample = 0;
    double rate = 48000.0;
    Sources sources;

    // A sine of `hz` at `gain` on pre and post, like a mono input through a flat EQ.
    void feed (int count, double hz = 1000.0, float gain = 1.0f)
    {
        for (int i = 0; i < count; ++i, ++sample)
        {
            const auto x = gain * (float) std::sin (2.0 * pi * hz * (double) sample / rate);
            fifo->push (x, x, x, x, 0.0f, 0.0f);
        }
    }

    // Noise on pre and a louder copy on post: spectra that move from one analysis to the next.
    void feedNoise (int count)
    {
        std::uniform_real_distribution<float> level (-0.5f, 0.5f);
        for (int i = 0; i < count; ++i, ++sample)
        {
            const auto l = level (random), r = level (random);
            fifo->push (l, r, 2.0f * l, 2.0f * r, 0.0f, 0.0f);
        }
    }

    std::minstd_rand random { 3 };

    bool update (float fall = 18.0f)
    {
        return spectrum->update (*fifo, rate, fall, sources.enabled, sources.sidechain, sources.pre, sources.post);
    }

    // Polls update and smooths the curves, as the editor's frames do, until the condition holds
    // (false on time-out).
    template <typename Predicate>
    bool pollUntil (Predicate&& done, bool smooth = true)
    {
        return waitFor (
            [&]
            {
                update();
                if (smooth)
                    spectrum->smoothCurves (0.1);
                return done();
            });
    }

    bool showsSine (double hz) const
    {
        return spectrum->curveTable.pointCount > 0 && spectrum->valueAt (0, hz) > -20.0f;
    }

    bool everythingAtFloor() const
    {
        for (int c = 0; c < Spectrum::numSources; ++c)
        {
            for (const auto v : spectrum->spectra[(size_t) c])
                if (v != -120.0f)
                    return false;
            for (int i = 0; i < 512; ++i)
                if (spectrum->curves[(size_t) c][(size_t) i] != -120.0f ||
                    spectrum->targetCurves[(size_t) c][(size_t) i] != -120.0f)
                    return false;
        }
        return spectrum->curveTable.pointCount == 0;
    }

    // Runs the analyzer until it shows a 1 kHz sine.
    void runUntilShown()
    {
        feed (20000);
        ASSERT_TRUE (pollUntil ([&] { return showsSine (1000.0); }));
    }
};
} // namespace

TEST_F (SpectrumModel, ThreadRunsFromTheFirstEnabledUpdateUntilTheAnalyzerStops)
{
    struct Case
    {
        const char* name;
        Sources stop;
    };
    const Case cases[] = {
        { "AnalyzerOff", { false, false, true, true } },
        { "NoSourceWanted", { true, false, false, false } },
    };
    for (const auto& c : cases)
    {
        EXPECT_TRUE (threadNamedGone (workerName)) << c.name;
        sources = {};
        runUntilShown();
        EXPECT_TRUE (threadNamedExists (workerName)) << c.name;

        feed (4000); // queued while it stops: dropped
        sources = c.stop;
        const auto serial = spectrum->serial;
        EXPECT_TRUE (update()) << c.name;
        EXPECT_GT (spectrum->serial, serial) << c.name;
        EXPECT_TRUE (everythingAtFloor()) << c.name;
        EXPECT_EQ (fifo->available(), 0u) << c.name;
        EXPECT_TRUE (threadNamedGone (workerName)) << c.name;

        feed (100);
        EXPECT_FALSE (update()) << c.name << ": nothing was running";
        EXPECT_EQ (fifo->available(), 0u) << c.name;
    }
}

TEST_F (SpectrumModel, RateChangeClearsAndDropsTheQueuedFrames)
{
    runUntilShown();
    feed (40000); // more than a 96 kHz window, queued at the old rate

    rate = 96000.0;
    update();
    EXPECT_EQ (spectrum->sampleRate, 96000.0);
    EXPECT_EQ (spectrum->fftSize, 32768);
    EXPECT_TRUE (everythingAtFloor());

    // Once the restarted worker has run a pass (it publishes its cleared display first), stop it
    // and look inside: the old-rate frames never reached its history.
    auto& worker = *spectrum->worker;
    ASSERT_TRUE (waitFor ([&] { return worker.pendingResults() > 0; }));
    worker.stopThread (-1);
    EXPECT_EQ (worker.getEngine().getFilled(), 0);
    EXPECT_EQ (worker.getEngine().getSampleRate(), 96000.0);
    EXPECT_EQ (fifo->available(), 0u);
}

TEST_F (SpectrumModel, ResultsOfAnotherRateAreSkipped)
{
    runUntilShown();
    ASSERT_EQ (spectrum->fftSize, 16384);

    // The worker told 96 kHz behind the model's back; the test takes the model's place as consumer
    // until two 96 kHz results wait (its cleared display and a first analysis).
    auto& worker = *spectrum->worker;
    worker.setAnalysis (96000.0, 18.0f, 1, 2);
    feed (40000);
    ASSERT_TRUE (waitFor (
        [&]
        {
            if (const auto* oldest = worker.nextResult(); oldest != nullptr && oldest->sampleRate != 96000.0)
                worker.releaseResult();
            return worker.pendingResults() == 2 && worker.nextResult (0)->sampleRate == 96000.0 &&
                   worker.nextResult (1)->sampleRate == 96000.0;
        }));

    const auto serial = spectrum->serial;
    EXPECT_FALSE (update());
    EXPECT_EQ (spectrum->serial, serial);
    EXPECT_EQ (spectrum->fftSize, 16384);
    EXPECT_EQ (spectrum->curveTable.maxFrequency, 24000.0);
    EXPECT_TRUE (showsSine (1000.0));
}

TEST_F (SpectrumModel, RatesThatAreNotUsableCountAs48k)
{
    for (const double bad :
         { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 20.0, 0.0, -44100.0 })
    {
        rate = 96000.0;
        update();
        ASSERT_EQ (spectrum->sampleRate, 96000.0);

        rate = bad;
        const auto serial = spectrum->serial;
        update();
        EXPECT_EQ (spectrum->sampleRate, 48000.0) << bad;
        EXPECT_EQ (spectrum->fftSize, 16384) << bad;
        EXPECT_GT (spectrum->serial, serial) << bad << ": the change from 96 kHz resets";

        const auto serialAt48k = spectrum->serial;
        update();
        EXPECT_EQ (spectrum->serial, serialAt48k) << bad << ": 48 kHz again is no change";
    }
}

TEST_F (SpectrumModel, ResolutionIsClamped)
{
    struct Case
    {
        int quality;
        int stored;
        int fftSizeAt48k;
    };
    const Case cases[] = { { -1, 0, 8192 }, { 0, 0, 8192 }, { 1, 1, 16384 }, { 2, 2, 16384 }, { 7, 2, 16384 } };
    for (const auto& c : cases)
    {
        spectrum->setResolution (c.quality);
        EXPECT_EQ (spectrum->resolution, c.stored) << c.quality;
        rate = rate == 48000.0 ? 44100.0 : 48000.0; // a rate change sizes the FFT for the quality
        update();
        rate = 48000.0;
        update();
        EXPECT_EQ (spectrum->fftSize, c.fftSizeAt48k) << c.quality;
    }
}

TEST_F (SpectrumModel, NormalToLiteResamplesTheCurvesInPlace)
{
    spectrum->setResolution (1);
    runUntilShown();
    ASSERT_EQ (spectrum->curveTable.pointCount, 512);
    for (int i = 0; i < 30; ++i) // let the traces reach the analysis
        spectrum->smoothCurves (0.1);
    const auto before = spectrum->curves;

    spectrum->setResolution (0);
    feed (20000);
    ASSERT_TRUE (pollUntil ([&] { return spectrum->curveTable.pointCount == 256; }, false));

    // No smoothing ran since: the 256 points are the old 512-point traces, linearly resampled.
    for (size_t c = 0; c < 3; ++c)
    {
        for (int j = 0; j < 256; ++j)
        {
            const auto position = j * 511.0 / 255.0;
            const auto i = std::min ((int) position, 510);
            const auto expected =
                before[c][(size_t) i] + (before[c][(size_t) i + 1] - before[c][(size_t) i]) * (position - i);
            ASSERT_NEAR (spectrum->curves[c][(size_t) j], expected, 1e-4) << "source " << c << " point " << j;
        }
    }
    EXPECT_EQ (spectrum->fftSize, 8192);
    EXPECT_EQ (spectrum->curveTable.resolution, 0);
}

TEST_F (SpectrumModel, UnpolledResultsWaitWhileTheWorkerKeepsDraining)
{
    runUntilShown();

    // Two seconds of audio in real time and no update: the result ring fills, the worker carries on.
    uint32_t mostQueued = 0;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds (2))
    {
        feedNoise (480);
        mostQueued = std::max (mostQueued, fifo->available());
        sleepMs (10);
    }
    EXPECT_EQ (spectrum->worker->pendingResults(), 2);
    EXPECT_LT (mostQueued, (uint32_t) AnalyzerFifo::capacity / 2) << "the worker stalled behind the full ring";

    const auto serial = spectrum->serial;
    EXPECT_TRUE (update());
    EXPECT_EQ (spectrum->serial, serial + 1);
    feedNoise (20000);
    EXPECT_TRUE (pollUntil ([&] { return spectrum->serial > serial + 1; })) << "results flow again";
}

TEST_F (SpectrumModel, DestructionMidPassJoinsTheThread)
{
    rate = 192000.0;
    for (const int delayMs : { 0, 1, 3, 8, 20 })
    {
        spectrum = std::make_unique<Spectrum>();
        sources.enabled = false;
        update(); // the model takes the rate first, so the frames below are not dropped as old-rate ones
        std::minstd_rand generator (7);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        for (int i = 0; i < 65000; ++i)
            fifo->push (noise (generator), noise (generator), noise (generator), noise (generator), noise (generator),
                        noise (generator));
        sources = { true, true, true, true };
        update();
        ASSERT_TRUE (spectrum->worker->isThreadRunning());
        sleepMs (delayMs);
        spectrum.reset();
        EXPECT_TRUE (threadNamedGone (workerName)) << delayMs << " ms";
    }
}

TEST_F (SpectrumModel, UpdateSmoothingAndQueriesNeverLockOrWait)
{
    {
        // The counter sees what it must, or a zero below would prove nothing.
        LockCounter counter;
        std::mutex m;
        m.lock();
        m.unlock();
        sleepMs (1);
        ASSERT_EQ (counter.locks(), 1u);
        ASSERT_EQ (counter.waits(), 1u);
    }

    runUntilShown();
    int taken = 0;
    for (int frame = 0; frame < 120; ++frame)
    {
        feedNoise (800);
        LockCounter counter;
        taken += update() ? 1 : 0;
        spectrum->smoothCurves (1.0 / 60.0);
        const auto level = spectrum->valueAt (0, 1000.0) + spectrum->valueAt (2, 20.0);
        ASSERT_EQ (counter.locks(), 0u) << "frame " << frame;
        ASSERT_EQ (counter.waits(), 0u) << "frame " << frame;
        ASSERT_TRUE (std::isfinite (level));
        sleepMs (16);
    }
    EXPECT_GT (taken, 10);
}

TEST_F (SpectrumModel, SmoothingFollowsTheTargetsWithA35msTimeConstant)
{
    struct Case
    {
        const char* name;
        double seconds;
        float difference;
        float expectedMove;
        bool moved;
    };
    const Case cases[] = {
        { "OneFrame", 1.0 / 60.0, 10.0f, 10.0f * (float) (1.0 - std::exp (-1.0 / 60.0 / 0.035)), true },
        { "LongStepCountsAsATenth", 1.0, 10.0f, 10.0f * (1.0f - 0.0574f), true },
        { "ExactlyTwoHundredthsSnaps", 1.0 / 60.0, 0.02f, 0.02f, true },
        { "JustAboveMoves", 1.0 / 60.0, 0.021f, 0.021f * (float) (1.0 - std::exp (-1.0 / 60.0 / 0.035)), true },
        { "NegativeStepMovesNothing", -1.0, 10.0f, 0.0f, false },
        { "NaNStepMovesNothing", std::numeric_limits<double>::quiet_NaN(), 10.0f, 0.0f, false },
    };
    for (const auto& c : cases)
    {
        vorel::buildCurveTable (spectrum->curveTable, 48000.0, 16384, 2);
        for (size_t s = 0; s < 3; ++s)
        {
            // From 0 dB, so that the float difference is exactly the one named.
            spectrum->curves[s].fill (0.0f);
            spectrum->targetCurves[s].fill (c.difference);
        }
        const auto serial = spectrum->serial;
        EXPECT_EQ (spectrum->smoothCurves (c.seconds), c.moved) << c.name;
        EXPECT_EQ (spectrum->serial, serial + (c.moved ? 1u : 0u)) << c.name;
        EXPECT_NEAR (spectrum->curves[2][300], c.expectedMove, 2e-3f) << c.name;
    }

    spectrum->curveTable.pointCount = 0;
    EXPECT_FALSE (spectrum->smoothCurves (0.02));
}

TEST_F (SpectrumModel, ValueAtReadsCurvesOrTheRawSpectrum)
{
    // Before any result: the raw spectrum, by bin.
    for (size_t k = 0; k < spectrum->spectra[1].size(); ++k)
        spectrum->spectra[1][k] = -0.001f * (float) k;
    EXPECT_NEAR (spectrum->valueAt (1, 1000.0), -0.001f * 1000.0f * 16384.0f / 48000.0f, 1e-4f);
    EXPECT_NEAR (spectrum->valueAt (1, 1.0e6), -0.001f * 8192.0f, 1e-4f);
    EXPECT_EQ (spectrum->valueAt (1, -5.0), 0.0f);

    // With a table: the display curve, clamped to its ends; sources outside 0..2 are clamped.
    vorel::buildCurveTable (spectrum->curveTable, 48000.0, 16384, 2);
    for (int i = 0; i < 512; ++i)
    {
        spectrum->curves[0][(size_t) i] = (float) i;
        spectrum->curves[2][(size_t) i] = (float) -i;
    }
    EXPECT_EQ (spectrum->valueAt (0, 5.0), 0.0f);
    EXPECT_EQ (spectrum->valueAt (0, 40000.0), 511.0f);
    EXPECT_NEAR (spectrum->valueAt (0, spectrum->curveTable.points[100].frequency), 100.0f, 1e-3f);
    EXPECT_EQ (spectrum->valueAt (-3, 40000.0), 511.0f);
    EXPECT_EQ (spectrum->valueAt (9, 40000.0), -511.0f);
    EXPECT_EQ (spectrum->valueAt (0, std::numeric_limits<double>::quiet_NaN()), 0.0f);
}

TEST (SpectrumWorker, AnExitRequestStopsAPassBeforeDrainingOrAnalysing)
{
    auto fifo = std::make_unique<AnalyzerFifo>();
    for (int i = 0; i < 65536; ++i)
    {
        const auto x = (float) std::sin (0.01 * i);
        fifo->push (x, x, x, x, 0.0f, 0.0f);
    }

    // Asked to exit, a pass leaves the frames and runs no analysis, so reset never waits on one.
    auto stopping = std::make_unique<Spectrum::Worker>();
    stopping->attach (fifo.get());
    stopping->signalThreadShouldExit();
    stopping->runPass();
    EXPECT_EQ (fifo->available(), 65536u);
    EXPECT_EQ (stopping->getEngine().getTransformCount(), 0u);

    // The same pass left alone drains the whole ring and analyses it.
    auto running = std::make_unique<Spectrum::Worker>();
    running->attach (fifo.get());
    running->setAnalysis (48000.0, 18.0f, 3, 2);
    running->runPass();
    EXPECT_EQ (fifo->available(), 0u);
    sleepMs (45); // analyses come at most every 40 ms
    running->runPass();
    EXPECT_EQ (running->getEngine().getTransformCount(), 1u);
    EXPECT_EQ (running->pendingResults(), 2) << "the cleared display, then the analysis";
}

TEST (SpectrumWithProcessor, ProcessBlockTakesNoLockAndAllocatesNothingWhileTheWorkerRuns)
{
    ProcessorFixtureBase fixture;
    auto& processor = *fixture.processor;
    fixture.set ("analyzer", 1.0f);
    fixture.set ("spectrumPre", 1.0f);
    fixture.set ("spectrumPost", 1.0f);
    fixture.setBand (0, "enabled", 1.0f);
    fixture.setBand (0, "gain", 6.0f);
    processor.prepareToPlay (48000.0, 512);
    processor.editorActive = true;
    processor.graphVisible = true;

    Spectrum spectrum;
    juce::AudioBuffer<float> block (4, 512);
    juce::MidiBuffer midi;
    size_t allocations = 0, locks = 0, waits = 0;
    uint64_t sample = 0;
    const auto serial = spectrum.serial;
    for (int b = 0; b < 400; ++b)
    {
        block.clear();
        for (int i = 0; i < 512; ++i, ++sample)
            block.setSample (0, i, 0.5f * (float) std::sin (2.0 * pi * 440.0 * (double) sample / 48000.0));
        block.copyFrom (1, 0, block, 0, 0, 512);
        {
            AllocationCounter allocationCounter;
            LockCounter lockCounter;
            processor.processBlock (block, midi);
            allocations += allocationCounter.allocations();
            locks += lockCounter.locks();
            waits += lockCounter.waits();
        }
        spectrum.update (processor.analyzerFifo, processor.sampleRate.load(), 18.0f, true, false, true, true);
        if (b % 8 == 0)
            sleepMs (1); // let the worker run beside the blocks
    }
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (locks, 0u);
    EXPECT_EQ (waits, 0u);
    EXPECT_GT (spectrum.serial, serial + 1) << "the worker analysed the processor's feed";
}
