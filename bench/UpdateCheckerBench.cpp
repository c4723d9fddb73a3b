#include "updates/Checker.h"
#include "updates/Indicator.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

// The two update-check calls the editor makes on the message thread: request (at construction
// and from the menu) and the once-a-second poll (getStatus, then the badge's update). Each sits
// beside the bare JUCE work it cannot avoid: queueing an empty pool job, copying a status.
namespace
{
using namespace vorelupdates;

// Nothing listens on port 9 of the loopback address, so a started check fails at once.
Config benchConfig()
{
    auto config = Config::forSite ("http://127.0.0.1:9");
    config.preferenceFile =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vesk-bench-update-preferences.json");
    config.openInBrowser = [] (const juce::String&) {};
    return config;
}

void waitForCheckEnd (const Checker& checker)
{
    while (checker.getStatus().state == UpdateState::checking)
        juce::Thread::sleep (1);
    juce::Thread::sleep (1); // the pool thread finishes with the job after publishing
}

// Timed by hand: the waits between iterations would dwarf the call itself.
double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

// The editor constructor's unforced request after today's check: the throttle answers.
void updateRequestThrottled (benchmark::State& state)
{
    ::unsetenv ("VOREL_DISABLE_UPDATE_CHECKS");
    Checker checker (benchConfig());
    checker.request (false);
    waitForCheckEnd (checker);

    for (auto _ : state)
        checker.request (false);

    benchmark::DoNotOptimize (checker.getStatus().changeCounter);
}
BENCHMARK (updateRequestThrottled);

// A forced request that starts a check: the lock, the state change and the job queued.
void updateRequestStartingACheck (benchmark::State& state)
{
    ::unsetenv ("VOREL_DISABLE_UPDATE_CHECKS");
    Checker checker (benchConfig());

    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        checker.request (true);
        state.SetIterationTime (secondsSince (start));
        waitForCheckEnd (checker);
    }
}
// Each started check takes a curl poll step to fail, so the count of iterations is fixed.
BENCHMARK (updateRequestStartingACheck)->Iterations (200)->UseManualTime();

// JUCE's own floor for the line above: an empty job queued on a one-thread pool.
void threadPoolEmptyJob (benchmark::State& state)
{
    juce::ThreadPool pool (1);
    std::atomic<bool> done { false };

    for (auto _ : state)
    {
        done = false;
        const auto start = std::chrono::steady_clock::now();
        pool.addJob ([&done] { done = true; });
        state.SetIterationTime (secondsSince (start));
        while (!done)
            juce::Thread::yield();
        // As long a pause as a failing check takes, so that both calls find the pool thread
        // equally long asleep.
        juce::Thread::sleep (static_cast<int> (state.range (0)));
    }
}
BENCHMARK (threadPoolEmptyJob)->Arg (1)->Arg (100)->Iterations (200)->UseManualTime();

// The editor's poll while an update is on offer: the badge keeps its state.
void updateEditorPoll (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    Checker checker (benchConfig());
    Indicator indicator (benchConfig());
    indicator.setBounds (0, 0, 26, 26);

    UpdateStatus offer { UpdateState::updateAvailable, "1.8.17", "http://127.0.0.1:9/downloads/Setup-1.8.17.zip", 3 };
    indicator.update (offer);

    for (auto _ : state)
    {
        auto status = checker.getStatus();
        status.state = offer.state; // what a finished check left behind
        status.latestVersion = offer.latestVersion;
        status.downloadUrl = offer.downloadUrl;
        indicator.update (status);
    }
    benchmark::DoNotOptimize (indicator.isVisible());
}
BENCHMARK (updateEditorPoll);

// The bare part of the poll: one status copied under a mutex.
void statusCopyUnderMutex (benchmark::State& state)
{
    std::mutex mutex;
    const UpdateStatus source { UpdateState::updateAvailable, "1.8.17", "http://127.0.0.1:9/downloads/Setup-1.8.17.zip",
                                3 };

    for (auto _ : state)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        UpdateStatus copy = source;
        benchmark::DoNotOptimize (copy);
    }
}
BENCHMARK (statusCopyUnderMutex);
} // namespace
