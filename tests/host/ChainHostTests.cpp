// The whole processing chain of the built bundle as a host drives it: the latency it reports in
// every mode and how an impulse lines up with it, the tail, a band set through the host's
// parameters measured against its design, bypass and mix against the aligned dry path, odd
// sample rates, mono buses and the sidechain.

#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace
{
const juce::File bundlePath { VESK_BUNDLE_PATH };

const auto mono = juce::AudioChannelSet::mono();
const auto stereo = juce::AudioChannelSet::stereo();
const auto disabled = juce::AudioChannelSet::disabled();

constexpr double pi = 3.141592653589793238;
// Comes to 151 samples, expected at 44.1 and 48 kHz alike.
constexpr int minimumPhaseLatency = 86 + 65;
// Comes to 10391 samples. The 8192 in it returns in the tail check, and in the bell test as the
// distance from the start of the response to its peak.
constexpr int linearPhaseLatency48k = 8192 + 2134 + 65;

// Uses EXPECT because gtest's fatal assertions work only in functions that return void.
std::unique_ptr<HostedPlugin> loadPlugin()
{
    juce::String error;
    auto plugin = HostedPlugin::load (bundlePath, 48000.0, 512, error);
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}

// Lets the plug-in's asynchronous latency report and the host's restart handling run.
void pumpMessages()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
}

// One loaded plug-in with its own parameters and audio history; tests that need a clean start make
// a new Chain. The usual order is settings, prepare, some silence to settle, latency, then the
// measured run.
struct Chain
{
    std::unique_ptr<HostedPlugin> plugin = loadPlugin();
    int blockSize = 512;

    // A failed assertion leaves this helper but not the test that called it.
    void set (const juce::String& id, const juce::String& text)
    {
        ASSERT_TRUE (plugin->setParameterFromText (id, text)) << id;
    }

    void prepare (double rate, int block = 512)
    {
        blockSize = block;
        plugin->prepare (rate, block);
    }

    // JUCE processes in place, so one buffer must hold the larger side: stereo with a stereo
    // sidechain has 4 inputs and 2 outputs, which takes 4 channels.
    int bufferChannels() const
    {
        auto& instance = plugin->getInstance();
        return juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    }

    // Runs the main-bus input (and an optional sidechain) through the prepared plug-in.
    juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& input,
                                  const juce::AudioBuffer<float>* sidechain = nullptr)
    {
        auto& instance = plugin->getInstance();
        const auto mainChannels = instance.getMainBusNumOutputChannels();
        // The sidechain's channels follow the main input's in the buffer, so this index must come
        // from the input bus, not the output bus.
        const auto sidechainStart = instance.getMainBusNumInputChannels();
        juce::AudioBuffer<float> output (mainChannels, input.getNumSamples());
        juce::AudioBuffer<float> block (bufferChannels(), blockSize);

        for (int start = 0; start < input.getNumSamples(); start += blockSize)
        {
            const auto length = juce::jmin (blockSize, input.getNumSamples() - start);
            // The last block may be short: 1000 samples in blocks of 512 run as 512 and 488. The
            // storage is reused and its old contents are not wiped, hence the clear that follows;
            // without it, channels that get no input would carry the previous block's output.
            block.setSize (bufferChannels(), length, false, false, true);
            block.clear();
            for (int c = 0; c < juce::jmin (mainChannels, input.getNumChannels()); ++c)
                block.copyFrom (c, 0, input, c, start, length);
            // The sidechain must be at least as long as the input. With the sidechain bus
            // disabled, the channel bound leaves nothing to copy to.
            if (sidechain != nullptr)
                for (int c = 0; c < sidechain->getNumChannels() && sidechainStart + c < block.getNumChannels(); ++c)
                    block.copyFrom (sidechainStart + c, 0, *sidechain, c, start, length);
            plugin->process (block);
            for (int c = 0; c < mainChannels; ++c)
                output.copyFrom (c, start, block, c, 0, length);
        }
        return output;
    }

    // Two channels suit mono as well, since run copies no more channels than the main output has.
    void runSilence (int numSamples)
    {
        juce::AudioBuffer<float> silence (2, numSamples);
        silence.clear();
        run (silence);
    }

    int latency()
    {
        pumpMessages();
        return plugin->waitForLatencyReport();
    }

    // A parameter change reaches the latency in two hops, each on a message loop: the
    // plug-in's own (it recomputes off the thread that set the parameter) and then the host's.
    // Waits, within a generous bound, for the host's latency to become `expected`, then
    // returns it once the reports have settled.
    int latencyOnceItIs (int expected)
    {
        constexpr int sliceMilliseconds = 5, boundMilliseconds = 20000;
        // Tests the latency before waiting, so a value already reached costs no slice. At 5 ms a
        // slice the bound allows 4000 of them; after that the settled value is returned whatever
        // it is, and the caller's comparison fails.
        for (int waited = 0; plugin->getLatencySamples() != expected && waited < boundMilliseconds;
             waited += sliceMilliseconds)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (sliceMilliseconds);
        return latency();
    }
};

juce::AudioBuffer<float> impulse (int channels, int numSamples, int position, float level = 0.5f)
{
    juce::AudioBuffer<float> buffer (channels, numSamples);
    buffer.clear();
    for (int c = 0; c < channels; ++c)
        buffer.setSample (c, position, level);
    return buffer;
}

// The same seed gives the same samples, and the channels differ because one generator fills them
// in turn. Values lie between -level and level.
juce::AudioBuffer<float> noise (int channels, int numSamples, float level = 0.5f, int seed = 17)
{
    juce::AudioBuffer<float> buffer (channels, numSamples);
    juce::Random random (seed);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, level * (2.0f * random.nextFloat() - 1.0f));
    return buffer;
}

juce::AudioBuffer<float> sine (int channels, int numSamples, double hz, float level, double rate = 48000.0)
{
    juce::AudioBuffer<float> buffer (channels, numSamples);
    for (int i = 0; i < numSamples; ++i)
        for (int c = 0; c < channels; ++c)
            buffer.setSample (c, i, level * (float) std::sin (2.0 * pi * hz * i / rate));
    return buffer;
}

int peakIndex (const juce::AudioBuffer<float>& buffer, int channel)
{
    int best = 0;
    // The strict comparison keeps the first of equal peaks, and a silent channel gives 0.
    for (int i = 1; i < buffer.getNumSamples(); ++i)
        if (std::abs (buffer.getSample (channel, i)) > std::abs (buffer.getSample (channel, best)))
            best = i;
    return best;
}

// Magnitude in dB of the response whose impulse (of the given level) starts at `start`.
double responseDb (const juce::AudioBuffer<float>& output, int channel, int start, float level, double hz,
                   double rate = 48000.0)
{
    // Evaluates the Fourier sum at one frequency, from start to the end of the buffer. Dividing by
    // the impulse's level makes a unity path read 0 dB, so the output must run long enough for the
    // response to die away.
    std::complex<double> sum;
    for (int n = start; n < output.getNumSamples(); ++n)
        sum += (double) output.getSample (channel, n) * std::polar (1.0, -2.0 * pi * hz * (n - start) / rate);
    return 20.0 * std::log10 (std::abs (sum) / level);
}

double rmsDb (const juce::AudioBuffer<float>& buffer, int channel, int start, int length)
{
    // The floor of -200 dB keeps silence finite, so differences between levels stay usable.
    return juce::Decibels::gainToDecibels ((double) buffer.getRMSLevel (channel, start, length), -200.0);
}

void bell (Chain& chain, const char* band, const char* gainDb)
{
    const auto id = [band] (const char* name) { return juce::String ("band") + band + "_" + name; };
    chain.set (id ("enabled"), "1");
    chain.set (id ("type"), "Bell");
    chain.set (id ("frequency"), "1000");
    chain.set (id ("gain"), gainDb);
    chain.set (id ("q"), "1");
}

void spectralBell (Chain& chain)
{
    chain.set ("band03_enabled", "1");
    chain.set ("band03_spectral", "1");
    chain.set ("band03_dynamic", "1");
    chain.set ("band03_threshold", "0"); // nothing reaches it: the path is there but does nothing
    chain.set ("band03_range", "0");
}
} // namespace

TEST (HostChain, LatencyAsReportedInEveryMode)
{
    Chain chain;
    // Read before the first prepare, when no latency has been reported yet.
    EXPECT_EQ (chain.latency(), 0);

    for (const auto rate : { 44100.0, 48000.0 })
    {
        chain.prepare (rate);
        EXPECT_EQ (chain.latencyOnceItIs (minimumPhaseLatency), minimumPhaseLatency) << rate;
    }

    chain.set ("linearPhase", "1");
    chain.runSilence (2048);
    EXPECT_EQ (chain.latencyOnceItIs (linearPhaseLatency48k), linearPhaseLatency48k);
    const auto linearTail = chain.plugin->getTailSeconds();
    // 16384 + 2048 samples at 48 kHz, or 0.384 s.
    EXPECT_NEAR (linearTail, (2.0 * 8192 + 2048) / 48000.0, 1e-9);

    spectralBell (chain);
    chain.runSilence (2048);
    // The spectral band adds 2048 samples to the linear-phase figure, giving 12439.
    EXPECT_EQ (chain.latencyOnceItIs (linearPhaseLatency48k + 2048), linearPhaseLatency48k + 2048);
    const auto spectralTail = chain.plugin->getTailSeconds();

    // Neither the bypass, the saturation order nor the clipper moves the latency or the tail.
    const std::pair<const char*, const char*> neutral[] = {
        { "bypass", "1" }, { "kestrumPreEq", "1" }, { "clipEnabled", "1" }, { "clipOS", "8x" }, { "clipOS", "1x" }
    };
    // The switches pile up rather than being undone, so the last pass runs with bypass, the
    // changed order and the clipper all on.
    for (const auto& [id, text] : neutral)
    {
        chain.set (id, text);
        chain.runSilence (1024);
        EXPECT_EQ (chain.latency(), linearPhaseLatency48k + 2048) << id;
        EXPECT_EQ (chain.plugin->getTailSeconds(), spectralTail) << id;
    }

    chain.set ("linearPhase", "0");
    chain.set ("band03_spectral", "0");
    chain.runSilence (1024);
    // Checks the way back as well: the latency must fall again once both modes are off.
    EXPECT_EQ (chain.latencyOnceItIs (minimumPhaseLatency), minimumPhaseLatency);
}

TEST (HostChain, ImpulsePeakLandsOnTheReportedLatency)
{
    struct Mode
    {
        const char* name;
        std::function<void (Chain&)> setup;
    };
    const Mode modes[] = {
        { "default", [] (Chain&) {} },
        { "minimum-phase bell", [] (Chain& c) { bell (c, "01", "6"); } },
        { "linear phase", [] (Chain& c) { c.set ("linearPhase", "1"); } },
        { "linear-phase bell",
          [] (Chain& c)
          {
              c.set ("linearPhase", "1");
              bell (c, "01", "6");
          } },
        { "spectral band", [] (Chain& c) { spectralBell (c); } },
        { "clipper at 8x",
          [] (Chain& c)
          {
              c.set ("clipEnabled", "1");
              c.set ("clipOS", "8x");
              c.set ("clipThreshold", "0");
          } },
        { "saturation before the EQ",
          [] (Chain& c)
          {
              c.set ("kestrumPreEq", "1");
              bell (c, "02", "3");
          } },
        { "bypass",
          [] (Chain& c)
          {
              bell (c, "01", "6");
              c.set ("bypass", "1");
          } },
    };

    for (const auto& mode : modes)
    {
        SCOPED_TRACE (mode.name);
        Chain chain;
        mode.setup (chain);
        chain.prepare (48000.0);
        chain.runSilence (48000); // settles ramps and builds the linear-phase kernels
        const auto latency = chain.latency();

        constexpr int position = 1000;
        // 40000 samples leave room for the long delays: in linear phase the peak is due at 1000 +
        // 10391 = 11391.
        const auto output = chain.run (impulse (2, 40000, position));
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (peakIndex (output, c), position + latency) << "channel " << c;
    }
}

TEST (HostChain, TailFollowsTheBands)
{
    Chain chain;
    chain.prepare (48000.0);
    // With no band enabled there is nothing to ring out.
    EXPECT_EQ (chain.plugin->getTailSeconds(), 0.0);

    bell (chain, "01", "6");
    chain.runSilence (512);
    const auto oneBell = chain.plugin->getTailSeconds();
    EXPECT_GT (oneBell, 0.0);
    EXPECT_LT (oneBell, 1.0);

    // A spectral band adds its share on top of its own ring-out (the host counts whole samples).
    spectralBell (chain);
    chain.runSilence (512);
    const auto withSpectral = chain.plugin->getTailSeconds();
    // Turning off just the spectral path leaves the band's own ring-out in place, so the
    // difference below isolates the spectral share of 4096 samples, about 85 ms.
    chain.set ("band03_spectral", "0");
    chain.runSilence (512);
    EXPECT_NEAR (withSpectral - chain.plugin->getTailSeconds(), 4096.0 / 48000.0, 1.5 / 48000.0);
    EXPECT_GT (chain.plugin->getTailSeconds(), oneBell);
    // Switched back on so that the 96 kHz tail includes the share again. There it is 8192 samples,
    // the same time at twice the rate.
    chain.set ("band03_spectral", "1");

    // The host's own sample-rate change moves the spectral share with it.
    chain.prepare (96000.0);
    const auto at96k = chain.plugin->getTailSeconds();
    EXPECT_GT (at96k, 8192.0 / 96000.0);
    EXPECT_LE (at96k, 15.0);
}

TEST (HostChain, BellThroughHostParametersMatchesItsDesign)
{
    for (const auto linearPhase : { false, true })
    {
        SCOPED_TRACE (linearPhase ? "linear phase" : "minimum phase");
        Chain chain;
        bell (chain, "01", "6");
        chain.set ("linearPhase", linearPhase ? "1" : "0");
        chain.prepare (48000.0);
        chain.runSilence (48000);
        const auto latency = chain.latency();

        constexpr int position = 512;
        constexpr float level = 0.25f;
        const auto output = chain.run (impulse (2, position + latency + 40000, position, level));
        // A linear-phase response spreads to both sides of its peak, so the analysis must begin
        // 8192 samples early or it would lose the first half: 512 + 10391 - 8192 = 2711. In
        // minimum phase it begins at 512 + 151 = 663.
        const auto start = position + latency - (linearPhase ? 8192 : 0);

        for (int c = 0; c < 2; ++c)
        {
            EXPECT_NEAR (responseDb (output, c, start, level, 1000.0), 6.0, 0.05);
            EXPECT_NEAR (responseDb (output, c, start, level, 30.0), 0.0, 0.05);
            EXPECT_NEAR (responseDb (output, c, start, level, 15000.0), 0.0, 0.1);
        }
    }
}

TEST (HostChain, BypassAndZeroMixGiveTheAlignedDryInputBitExact)
{
    const std::pair<const char*, const char*> switches[] = { { "bypass", "1" }, { "globalMix", "0" } };
    for (const auto& [id, text] : switches)
    {
        SCOPED_TRACE (id);
        Chain chain;
        bell (chain, "01", "9");
        chain.set ("clipEnabled", "1");
        chain.set ("clipDrive", "12");
        chain.prepare (48000.0, 480);
        // Fills the delay lines with noise from another seed, so stale audio could not pass for
        // the input compared below.
        chain.run (noise (2, 9600));
        const auto latency = chain.latency();

        chain.set (id, text);
        const auto input = noise (2, 19200, 0.5f, 23);
        const auto output = chain.run (input);
        // The comparison below shifts by the latency read before the switch, so it must not have
        // moved.
        EXPECT_EQ (chain.latency(), latency);

        // 20 ms of ramp, then the dry line holds only audio that arrived after the change.
        for (int c = 0; c < 2; ++c)
            for (int i = 960 + latency; i < input.getNumSamples(); ++i)
                ASSERT_EQ (output.getSample (c, i), input.getSample (c, i - latency))
                    << "channel " << c << " sample " << i;
    }
}

TEST (HostChain, SampleRatesAreCleanedBeforeUse)
{
    // The bell's centre shows at which rate the plug-in designed it: a rate that is not finite
    // runs at 48 kHz, rates outside 8 kHz..768 kHz at the nearest limit.
    struct Case
    {
        double hostRate, designRate;
    };
    const Case cases[] = {
        { std::numeric_limits<double>::quiet_NaN(), 48000.0 },
        { 1.0e6, 768000.0 },
        { 4000.0, 8000.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.hostRate);
        Chain chain;
        bell (chain, "01", "6");
        chain.prepare (c.hostRate);
        chain.runSilence (4800);
        const auto latency = chain.latency();
        EXPECT_EQ (latency, minimumPhaseLatency);

        constexpr int position = 100;
        constexpr float level = 0.25f;
        const auto output = chain.run (impulse (2, 60000, position, level));
        for (int i = 0; i < output.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (output.getSample (0, i)));

        const auto analysisRate = std::isfinite (c.hostRate) ? c.hostRate : 48000.0;
        // The filter knows frequency only relative to its design rate, so a host at another rate
        // hears the bell moved. At 1 MHz designed for 768 kHz the centre is about 1302 Hz; at 4
        // kHz designed for 8 kHz it is 500 Hz.
        const auto centre = 1000.0 * analysisRate / c.designRate;
        EXPECT_NEAR (responseDb (output, 0, position + latency, level, centre, analysisRate), 6.0, 0.05);
    }
}

TEST (HostChain, MonoBusesRunTheWholeChain)
{
    Chain chain;
    // The layout is set before prepare, and the middle argument is the sidechain.
    ASSERT_TRUE (chain.plugin->applyLayout (HostedPlugin::makeLayout (mono, disabled, mono)));
    bell (chain, "01", "6");
    chain.set ("clipEnabled", "1");
    chain.prepare (48000.0);
    chain.runSilence (4800);
    const auto latency = chain.latency();
    EXPECT_EQ (latency, minimumPhaseLatency);

    constexpr int position = 700;
    constexpr float level = 0.25f;
    const auto output = chain.run (impulse (1, 30000, position, level));
    ASSERT_EQ (output.getNumChannels(), 1);
    EXPECT_EQ (peakIndex (output, 0), position + latency);
    EXPECT_NEAR (responseDb (output, 0, position + latency, level, 1000.0), 6.0, 0.05);
}

TEST (HostChain, SidechainReachesExternalDetectors)
{
    Chain chain;
    ASSERT_TRUE (chain.plugin->applyLayout (HostedPlugin::makeLayout (stereo, stereo, stereo)));
    chain.set ("band01_enabled", "1");
    chain.set ("band01_frequency", "1000");
    chain.set ("band01_gain", "0");
    chain.set ("band01_dynamic", "1");
    chain.set ("band01_external", "External");
    // The program's own peak of -20 dB lies above this threshold, so a detector listening to the
    // main input would act in the quiet run too. That run staying at the input level shows that
    // the sidechain alone drives the band.
    chain.set ("band01_threshold", "-40");
    chain.set ("band01_range", "-12");
    chain.set ("band01_attack", "1");
    chain.prepare (48000.0);

    const auto program = sine (2, 48000, 1000.0, 0.1f);
    juce::AudioBuffer<float> quiet (2, 48000);
    quiet.clear();
    const auto loud = sine (2, 48000, 1000.0, 0.9f);

    const auto withQuietSidechain = chain.run (program, &quiet);
    const auto withLoudSidechain = chain.run (program, &loud);
    // Measures the second half, after the detector has settled. It holds 500 whole cycles of the
    // sine, so the plug-in's delay does not disturb the level.
    const auto inputDb = rmsDb (program, 0, 24000, 24000);

    EXPECT_NEAR (rmsDb (withQuietSidechain, 0, 24000, 24000), inputDb, 0.1);
    // Asks for half of the 12 dB range, which leaves room for how far the detector drives the
    // band.
    EXPECT_LT (rmsDb (withLoudSidechain, 0, 24000, 24000), inputDb - 6.0);
}
