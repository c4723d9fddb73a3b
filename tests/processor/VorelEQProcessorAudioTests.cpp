/*
 * Drives a complete processor with generated noise and tones and checks what a host would notice:
 * reported latency and tail, delayed dry output, smooth switching, finite samples and no
 * allocation while processing. The fixture owns the processor; tests set parameters, prepare it
 * and then push audio through in blocks. Processor state carries over from one call to the next,
 * so a later run continues the same stream and its first samples still hold delayed audio from the
 * run before. Comparisons with the input therefore shift by the latency and skip the ramp. Tests
 * that loop over cases usually build a new processor for each case so that settings do not leak.
 */
#include "ProcessorTestSupport.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

namespace
{
// The sum is 151 samples. Linear phase keeps the 65 and replaces the 86 with 8192 + 2134 at 48
// kHz, which gives the 10391 used in several tests below.
constexpr int minimumPhaseLatency = 86 + 65;

struct AudioFixture : public ::testing::Test, public ProcessorFixtureBase
{
    juce::MidiBuffer midi;

    void prepare (double rate, int blockSize = 512) { processor->prepareToPlay (rate, blockSize); }

    // Runs input (two channels) through the processor in blocks; returns the output.
    juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& input, int blockSize = 512)
    {
        // The output has the length of the input and is not shifted by the latency, so output
        // sample i belongs to input sample i - latency.
        juce::AudioBuffer<float> output (2, input.getNumSamples());
        juce::AudioBuffer<float> block (4, blockSize);
        for (int start = 0; start < input.getNumSamples(); start += blockSize)
        {
            const auto length = std::min (blockSize, input.getNumSamples() - start);
            // The last block may be shorter: 600 samples in blocks of 512 are processed as 512 and
            // 88. The resize reuses the storage without keeping its contents, so the block must be
            // cleared before the copy; that also leaves channels 2 and 3 silent.
            block.setSize (4, length, false, false, true);
            block.clear();
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, input, c, start, length);
            processor->processBlock (block, midi);
            for (int c = 0; c < 2; ++c)
                output.copyFrom (c, start, block, c, 0, length);
        }
        return output;
    }

    // Sets the three switches together that the spectral tests rely on. The latency table shows
    // that spectral processing adds nothing once the band is no longer enabled.
    void spectralBell (int band)
    {
        setBand (band, "enabled", 1.0f);
        setBand (band, "spectral", 1.0f);
        setBand (band, "dynamic", 1.0f);
    }
};

// The fixed seed makes each call with the same arguments return the same samples. The channels are
// filled one after the other from one generator, so left and right differ. Values lie between
// -level and level.
juce::AudioBuffer<float> noise (int numSamples, float level = 0.25f, int seed = 3)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    juce::Random random (seed);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, level * (2.0f * random.nextFloat() - 1.0f));
    return buffer;
}

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (!std::isfinite (buffer.getSample (c, i)))
                return false;
    return true;
}
} // namespace

// Latency is 0 until the processor is prepared, even when the settings already call for more. It
// must then stay the same after audio has run.
TEST_F (AudioFixture, LatencyFollowsTheProcessingModeOnly)
{
    EXPECT_EQ (processor->getLatencySamples(), 0);

    struct Case
    {
        const char* name;
        double rate;
        std::function<void (AudioFixture&)> setup;
        int expected;
    };
    // The parts add up: linear phase with a spectral band at 48 kHz is 8192 + 2134 + 65 + 2048 =
    // 12439 samples. The 8192 and 2048 parts double at 96 kHz, while 2134, 86 and 65 do not change
    // with the rate.
    const Case cases[] = {
        { "minimum phase 44.1", 44100.0, [] (AudioFixture&) {}, minimumPhaseLatency },
        { "minimum phase 48", 48000.0, [] (AudioFixture&) {}, minimumPhaseLatency },
        { "linear phase 48", 48000.0, [] (AudioFixture& f) { f.set ("linearPhase", 1.0f); }, 8192 + 2134 + 65 },
        { "linear phase 44.1", 44100.0, [] (AudioFixture& f) { f.set ("linearPhase", 1.0f); }, 8192 + 2134 + 65 },
        { "linear phase 96", 96000.0, [] (AudioFixture& f) { f.set ("linearPhase", 1.0f); }, 16384 + 2134 + 65 },
        { "spectral 48", 48000.0, [] (AudioFixture& f) { f.spectralBell (4); }, minimumPhaseLatency + 2048 },
        { "spectral 96", 96000.0, [] (AudioFixture& f) { f.spectralBell (4); }, minimumPhaseLatency + 4096 },
        { "spectral but off", 48000.0,
          [] (AudioFixture& f)
          {
              f.spectralBell (4);
              f.setBand (4, "enabled", 0.0f);
          },
          minimumPhaseLatency },
        { "linear phase and spectral", 48000.0,
          [] (AudioFixture& f)
          {
              f.set ("linearPhase", 1.0f);
              f.spectralBell (0);
          },
          8192 + 2134 + 65 + 2048 },
        { "bypass, order and clipper", 48000.0,
          [] (AudioFixture& f)
          {
              // These settings change the sound but must leave the latency alone; otherwise
              // toggling the bypass would shift the track against the rest of the session.
              f.set ("bypass", 1.0f);
              f.set ("kestrumPreEq", 1.0f);
              f.set ("clipEnabled", 1.0f);
              f.set ("clipOS", 3.0f);
          },
          minimumPhaseLatency },
    };

    for (const auto& c : cases)
    {
        // Settings persist in a processor, so reusing it would carry linear phase or a spectral
        // band into the next case. The setup has to follow the replacement, because it writes to
        // the current processor.
        processor = std::make_unique<VorelEQProcessor>();
        c.setup (*this);
        EXPECT_EQ (processor->getLatencySamples(), 0) << c.name;
        prepare (c.rate);
        EXPECT_EQ (processor->getLatencySamples(), c.expected) << c.name;
        run (noise (1024));
        EXPECT_EQ (processor->getLatencySamples(), c.expected) << c.name;
    }
}

TEST_F (AudioFixture, LatencyChangesReachTheHostFromTheMessageThread)
{
    prepare (48000.0);
    set ("linearPhase", 1.0f); // an edit on the message thread reports at once
    EXPECT_EQ (processor->getLatencySamples(), 10391);
    spectralBell (7);
    EXPECT_EQ (processor->getLatencySamples(), 10391 + 2048);
    set ("bypass", 1.0f);
    EXPECT_EQ (processor->getLatencySamples(), 10391 + 2048);
    set ("linearPhase", 0.0f);
    setBand (7, "spectral", 0.0f);
    EXPECT_EQ (processor->getLatencySamples(), minimumPhaseLatency);

    // The audio thread only posts the update; the message thread delivers it.
    set ("linearPhase", 1.0f);
    run (noise (512));
    EXPECT_EQ (processor->getLatencySamples(), 10391);
    // Calling the handler directly runs the delivery at once, without a message loop. The value
    // was already reported by the edit, so a second delivery has to leave it unchanged.
    processor->handleAsyncUpdate();
    EXPECT_EQ (processor->getLatencySamples(), 10391);
}

TEST_F (AudioFixture, SampleRatesAreCleanedBeforeUse)
{
    // Rates that are not finite are replaced with 48000, while finite ones are limited to the
    // range from 8000 to 768000: 100 becomes 8000 and 1e7 becomes 768000.
    const std::pair<double, double> cases[] = {
        { std::numeric_limits<double>::quiet_NaN(), 48000.0 },
        { std::numeric_limits<double>::infinity(), 48000.0 },
        { 100.0, 8000.0 },
        { 1.0e7, 768000.0 },
    };
    for (const auto& [rate, expected] : cases)
    {
        prepare (rate);
        EXPECT_EQ (processor->sampleRate.load(), expected) << rate;
        EXPECT_EQ (processor->getLatencySamples(), minimumPhaseLatency) << rate;
        EXPECT_TRUE (allFinite (run (noise (600))));
    }

    spectralBell (0);
    prepare (1.0e7);
    // The spectral part is 2048 at 48 kHz and 4096 at 96 kHz but only 8192 at the top rate, so it
    // does not keep growing in proportion to the rate.
    EXPECT_EQ (processor->getLatencySamples(), minimumPhaseLatency + 8192);
}

TEST_F (AudioFixture, TailFollowsTheBandsAndTheMode)
{
    prepare (48000.0);
    EXPECT_EQ (processor->getTailLengthSeconds(), 0.0);

    setBand (0, "enabled", 1.0f); // a Bell at 0 dB does nothing
    EXPECT_EQ (processor->getTailLengthSeconds(), 0.0);

    setBand (0, "gain", 6.0f);
    // The tail of one 6 dB band serves as the unit for the checks that follow. Equal bands add up,
    // so two of them must report twice this value.
    const auto oneBand = processor->getTailLengthSeconds();
    EXPECT_GT (oneBand, 0.0);
    setBand (0, "bypassed", 1.0f);
    EXPECT_EQ (processor->getTailLengthSeconds(), 0.0);
    setBand (0, "bypassed", 0.0f);

    setBand (1, "enabled", 1.0f);
    setBand (1, "gain", 6.0f);
    EXPECT_NEAR (processor->getTailLengthSeconds(), 2.0 * oneBand, 1e-12);

    // A dynamic band rings longest at the deepest point of its range.
    setBand (1, "gain", 0.0f);
    setBand (1, "dynamic", 1.0f);
    setBand (1, "range", -12.0f);
    EXPECT_GT (processor->getTailLengthSeconds(), oneBand);

    // The bypass must not alter the tail, so the value is taken while bypassed and compared after
    // the bypass is released.
    set ("bypass", 1.0f);
    const auto withBands = processor->getTailLengthSeconds();
    set ("bypass", 0.0f);
    EXPECT_EQ (processor->getTailLengthSeconds(), withBands);

    set ("linearPhase", 1.0f);
    // In linear phase the length is fixed and the ringing of the bands no longer counts: (16384 +
    // 2048) / 48000 = 0.384 s. The spectral band below adds 4096 samples, twice its latency, for
    // about 0.469 s.
    EXPECT_NEAR (processor->getTailLengthSeconds(), (2.0 * 8192 + 2048) / 48000.0, 1e-12);

    spectralBell (5);
    EXPECT_NEAR (processor->getTailLengthSeconds(), (2.0 * 8192 + 2048 + 4096) / 48000.0, 1e-12);

    // Narrow, deep low bands on every slot stay within the clamp.
    set ("linearPhase", 0.0f);
    for (int b = 0; b < numBands; ++b)
    {
        setBand (b, "enabled", 1.0f);
        setBand (b, "frequency", 10.0f);
        setBand (b, "q", 20.0f);
        setBand (b, "gain", 48.0f);
    }
    const auto tail = processor->getTailLengthSeconds();
    EXPECT_GT (tail, 0.0);
    EXPECT_LE (tail, 15.0);
}

TEST_F (AudioFixture, BypassAndZeroMixGiveTheDelayedInputBitExact)
{
    const char* switches[] = { "bypass", "globalMix" };
    for (const auto* which : switches)
    {
        // The bands and the clipper are set up to change the signal clearly, so an exact match
        // with the input can only come from the dry path.
        processor = std::make_unique<VorelEQProcessor>();
        for (int b = 0; b < 4; ++b)
        {
            setBand (b, "enabled", 1.0f);
            setBand (b, "gain", 9.0f);
            setBand (b, "frequency", 300.0f * (float) (b + 1));
        }
        set ("clipEnabled", 1.0f);
        set ("clipDrive", 12.0f);
        prepare (48000.0);
        const auto latency = processor->getLatencySamples();
        // Fills the filters and the delay with other audio before the switch. The second input
        // uses another seed and level, so leftovers of this one cannot pass for the expected
        // samples.
        run (noise (4800));

        set (which, juce::String (which) == "bypass" ? 1.0f : 0.0f);
        // Neither switch may change the latency, since the comparison and the host's compensation
        // both depend on it.
        EXPECT_EQ (processor->getLatencySamples(), latency);
        const auto input = noise (9600, 0.5f, 11);
        const auto output = run (input, 480);

        const auto settled = 960 + latency; // 20 ms of ramp, then the delay line holds only new input
        for (int c = 0; c < 2; ++c)
            for (int i = settled; i < input.getNumSamples(); ++i)
                ASSERT_EQ (output.getSample (c, i), input.getSample (c, i - latency)) << which << " " << i;
    }
}

// The block reads the parameters again only after one changed: a host write, a value set back
// to an earlier one and whole-state loads each reach the blocks that follow.
TEST_F (AudioFixture, EverySettingsChangeReachesTheNextBlocks)
{
    prepare (48000.0);
    run (noise (4800));

    // The states come from two separate processors, which exist only in the inner scope. Loading
    // them therefore brings in settings that this processor did not produce itself.
    juce::MemoryBlock quieter, plain;
    {
        ProcessorFixtureBase other;
        other.set ("output", -12.0f);
        other.processor->getStateInformation (quieter);
        ProcessorFixtureBase defaults;
        defaults.processor->getStateInformation (plain);
    }
    const auto load = [this] (const juce::MemoryBlock& state)
    { processor->setStateInformation (state.getData(), (int) state.getSize()); };

    struct Case
    {
        const char* name;
        std::function<void()> change;
        double gainDb;
    };
    // The order matters, because all cases act on the same processor and each starts from the gain
    // the previous one left. A change that was missed would keep the old gain and fail the level
    // check: 6 dB is a factor of about 1.995 and -12 dB about 0.251.
    const Case cases[] = {
        { "host write", [this] { set ("output", 6.0f); }, 6.0 },
        { "set back", [this] { set ("output", 0.0f); }, 0.0 },
        { "state load", [&] { load (quieter); }, -12.0 },
        { "state load back", [&] { load (plain); }, 0.0 },
    };

    const auto latency = processor->getLatencySamples();
    for (const auto& c : cases)
    {
        c.change();
        // After the output gain's glide the level is the new gain's.
        const auto input = noise (24000, 0.25f, 10);
        const auto output = run (input);
        const auto gain = std::pow (10.0, c.gainDb / 20.0);
        // The check starts 20000 samples in, about 0.42 s at 48 kHz, to leave the glide behind. A
        // step of 97 samples is enough to verify a constant gain.
        for (int i = 20000; i < input.getNumSamples(); i += 97)
            ASSERT_NEAR (output.getSample (0, i), gain * input.getSample (0, i - latency), 1.0e-5) << c.name << " " << i;
    }
}

// The callback hands the engine whole segments and keeps only the monitor frames its delay needs
// while no monitor is heard. Against the same host input in blocks of one sample (every segment,
// chunk, ring move and delay a single frame), with the same automation at the same samples: band
// and gain changes, the delta monitor coming and going, the bypass, blocks longer than a segment.
TEST_F (AudioFixture, RandomBlocksAndAutomationEqualSingleSampleBlocks)
{
    for (const bool preEq : { false, true })
    {
        ProcessorFixtureBase single;
        // Both processors are rebuilt, configured and prepared identically, including the block
        // size of 2048, so the size of the blocks they are handed is the only difference left.
        for (auto* p : { static_cast<ProcessorFixtureBase*> (this), &single })
        {
            p->processor = std::make_unique<VorelEQProcessor>();
            for (int b = 0; b < numBands; ++b)
            {
                p->setBand (b, "enabled", 1.0f);
                p->setBand (b, "frequency", 40.0f * std::pow (2.0f, 0.6f * (float) b));
                p->setBand (b, "gain", b % 2 == 0 ? 4.0f : -4.0f);
                // Bands 2, 7, 12 and so on are dynamic, so level detection is compared across
                // block sizes along with the static filters.
                p->setBand (b, "dynamic", b % 5 == 2 ? 1.0f : 0.0f);
                p->setBand (b, "threshold", -30.0f);
            }
            p->set ("kestrumPreEq", preEq ? 1.0f : 0.0f);
            p->processor->prepareToPlay (48000.0, 2048);
        }

        const auto input = noise (30000, 0.4f, 17);
        std::mt19937 random (preEq ? 91u : 90u);
        std::uniform_int_distribution<int> sizes (1, 1500);
        juce::AudioBuffer<float> block (4, 2048), one (4, 1);
        float worst = 0.0f;
        // A round is one random block. The automation below depends on the round number alone and
        // is applied to both processors before that block, so changes land on the same input
        // sample in both.
        for (int start = 0, round = 0; start < input.getNumSamples(); ++round)
        {
            for (auto* p : { static_cast<ProcessorFixtureBase*> (this), &single })
            {
                if (round % 6 == 2)
                    p->setBand (round % numBands, "gain", (float) (round % 7) - 3.0f);
                // Matches rounds 4, 13, 22 and so on. Their parity alternates, so the output
                // switches between -3 dB and 0 dB instead of being set to the same value again.
                if (round % 9 == 4)
                    p->set ("output", round % 2 == 0 ? -3.0f : 0.0f);
                p->set ("bypass", round % 17 == 16 ? 1.0f : 0.0f);
                // Within every 11 rounds the delta monitor is off for seven and on for four, so it
                // starts and stops repeatedly while audio is flowing.
                p->processor->deltaListen = round % 11 >= 7;
            }

            const auto n = std::min (sizes (random), input.getNumSamples() - start);
            block.setSize (4, n, false, false, true);
            block.clear();
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, input, c, start, n);
            processor->processBlock (block, midi);

            for (int i = 0; i < n; ++i)
            {
                one.clear();
                // The samples have to come from the input buffer, because the block has already
                // been overwritten by its own processing.
                for (int c = 0; c < 2; ++c)
                    one.setSample (c, 0, input.getSample (c, start + i));
                single.processor->processBlock (one, midi);
                for (int c = 0; c < 2; ++c)
                    worst = std::max (worst, std::abs (one.getSample (c, 0) - block.getSample (c, i)));
            }
            start += n;
        }
        // Only the largest deviation of the whole run is judged. Rounding may differ with the
        // block size, so the limit is 1e-5 rather than equality.
        EXPECT_LT (worst, 1.0e-5f) << (preEq ? "pre-EQ order" : "post-EQ order");
    }
}

// The host's own bypass callback must keep the same delay as normal processing and, once its ramp
// is over, return the input bit exact.
TEST_F (AudioFixture, HostBypassedProcessingRampsToTheDryPath)
{
    setBand (0, "enabled", 1.0f);
    setBand (0, "gain", 12.0f);
    prepare (48000.0);
    run (noise (2048));

    const auto input = noise (4800, 0.5f, 5);
    juce::AudioBuffer<float> block (4, 480);
    int checked = 0;
    for (int start = 0; start < input.getNumSamples(); start += 480)
    {
        block.clear();
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, input, c, start, 480);
        processor->processBlockBypassed (block, midi);
        for (int i = 0; i < 480; ++i)
        {
            const auto n = start + i;
            // 960 samples of ramp plus 151 of latency put the first comparison at sample 1111.
            // That leaves 4800 - 1111 = 3689 checks, and the count at the end proves that they
            // really ran.
            if (n >= 960 + minimumPhaseLatency)
            {
                ASSERT_EQ (block.getSample (0, i), input.getSample (0, n - minimumPhaseLatency));
                ++checked;
            }
        }
    }
    EXPECT_GT (checked, 3000);
}

TEST_F (AudioFixture, AWholeSetLoadNeverMixesTwoSets)
{
    prepare (48000.0);
    run (noise (1024));

    // While the load is under way (odd sequence), a block keeps the previous, complete set.
    processor->stateLoadSequence.fetch_add (1);
    // The parameter already holds the new value here, but the odd sequence marks the set as
    // incomplete. Blocks must go on with the old output gain, which passes the input unchanged.
    set ("output", -24.0f);
    const auto input = noise (2048, 0.5f, 9);
    auto output = run (input);
    // The first 151 samples still carry the earlier noise out of the delay, and a further 1024 are
    // left as margin.
    for (int i = minimumPhaseLatency + 1024; i < 2048; ++i)
        ASSERT_EQ (output.getSample (0, i), input.getSample (0, i - minimumPhaseLatency));

    // After the second increment the next block runs the new set: the output glides to -24 dB.
    processor->stateLoadSequence.fetch_add (1);
    const auto longer = noise (24000, 0.5f, 10);
    output = run (longer);
    // A difference this early shows that the new set is already in use while the gain is still
    // moving. The settled factor, about 0.063, is checked only from sample 22000 on.
    EXPECT_NE (output.getSample (0, 1000), longer.getSample (0, 1000 - minimumPhaseLatency));
    const auto gain = std::pow (10.0f, -24.0f / 20.0f);
    for (int i = 22000; i < 24000; ++i)
        ASSERT_NEAR (output.getSample (0, i), gain * longer.getSample (0, i - minimumPhaseLatency), 1e-5f);
}

// Resetting clears running state without undoing the preparation: the latency remains and audio
// can continue without another prepareToPlay.
TEST_F (AudioFixture, ResetAllocatesNothingAndKeepsThePreparation)
{
    processor->reset(); // before any preparation: harmless
    set ("linearPhase", 1.0f);
    prepare (48000.0);
    run (noise (4096));
    {
        // The counter is created after the preparation and the first run, so their allocations are
        // left out and reset is measured alone.
        AllocationCounter counter;
        processor->reset();
        EXPECT_EQ (counter.allocations(), 0u);
    }
    EXPECT_EQ (processor->getLatencySamples(), 10391);
    EXPECT_TRUE (allFinite (run (noise (4096))));
}

TEST_F (AudioFixture, ProcessBlockAllocatesNothing)
{
    struct Case
    {
        const char* name;
        std::function<void (AudioFixture&)> setup;
    };
    const auto bells = [] (AudioFixture& f, bool dynamic)
    {
        for (int b = 0; b < numBands; ++b)
        {
            f.setBand (b, "enabled", 1.0f);
            f.setBand (b, "frequency", 40.0f * std::pow (1.45f, (float) b));
            f.setBand (b, "gain", b % 2 == 0 ? 4.0f : -3.0f);
            f.setBand (b, "dynamic", dynamic ? 1.0f : 0.0f);
        }
    };
    // The cases cover different processing paths, and the last one also switches on the feeds for
    // the editor, which do extra work inside the audio callback.
    const Case cases[] = {
        { "default", [] (AudioFixture&) {} },
        { "static bells", [bells] (AudioFixture& f) { bells (f, false); } },
        { "dynamic bells", [bells] (AudioFixture& f) { bells (f, true); } },
        { "linear phase",
          [bells] (AudioFixture& f)
          {
              bells (f, false);
              f.set ("linearPhase", 1.0f);
          } },
        { "spectral, saturation, clipper and every feed",
          [] (AudioFixture& f)
          {
              f.spectralBell (0);
              f.setBand (1, "enabled", 1.0f);
              f.setBand (1, "kestrum", 1.0f);
              f.set ("clipEnabled", 1.0f);
              f.set ("clipDrive", 18.0f);
              f.processor->editorActive = true;
              f.processor->clipCaptureEnabled = true;
              f.processor->spectralViewBand = 0;
              f.processor->deltaListen = true;
          } },
    };

    for (const auto& c : cases)
    {
        processor = std::make_unique<VorelEQProcessor>();
        c.setup (*this);
        prepare (48000.0);
        juce::AudioBuffer<float> block (4, 512);
        const auto input = noise (512);
        // Four blocks run before counting starts, so the measurement covers steady processing and
        // not the first blocks after preparation.
        for (int warmup = 0; warmup < 4; ++warmup)
        {
            block.makeCopyOf (input, true);
            processor->processBlock (block, midi);
        }

        AllocationCounter counter;
        for (int i = 0; i < 8; ++i)
        {
            // Processing works in place, so the input is copied in again each time; otherwise
            // every block would process the output of the one before. The copy goes into existing
            // storage and adds nothing to the count.
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, input, ch, 0, 512);
            processor->processBlock (block, midi);
        }
        EXPECT_EQ (counter.allocations(), 0u) << c.name;
    }
}

TEST_F (AudioFixture, HostileInputAndRandomAutomationStayFinite)
{
    prepare (48000.0, 8192);
    processor->editorActive = true;
    processor->clipCaptureEnabled = true;

    // Parameters, block sizes and samples all draw from this one seeded generator, so adding or
    // removing a draw changes everything that follows it.
    std::mt19937 random (20261221);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    std::uniform_int_distribution<int> blockSizes (1, 8192);
    const float hostile[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 1.0e30f, -1.0e30f };

    auto& parameters = processor->getParameters();
    juce::AudioBuffer<float> block (4, 8192);
    for (int round = 0; round < 24; ++round)
    {
        // Each parameter has a 30 percent chance per round of jumping to a random normalised
        // value, which produces combinations that no other test sets up.
        for (auto* p : parameters)
            if (unit (random) < 0.3f)
                p->setValueNotifyingHost (unit (random));
        // The expression gives -2 to 17, so indices below the first band are tried as well as real
        // ones. In the other rounds -1 switches the function off.
        processor->soloBand = unit (random) < 0.2f ? (int) (unit (random) * 20.0f) - 2 : -1;
        processor->listenBand = unit (random) < 0.2f ? (int) (unit (random) * 20.0f) - 2 : -1;
        processor->handleAsyncUpdate();

        // The first three rounds use 1, 2 and 3 samples, sizes that a random draw up to 8192 would
        // hardly ever hit.
        const auto n = round < 3 ? round + 1 : blockSizes (random);
        block.setSize (4, n, false, false, true);
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < n; ++i)
            {
                const auto r = unit (random);
                // About one sample in twenty is an extreme value, picked by its position in the
                // block; the rest lie between -0.9 and 1. All four channels receive them, but only
                // the first two are checked as output.
                block.setSample (c, i, r < 0.05f ? hostile[(size_t) (i % 5)] : 2.0f * r - 1.0f);
            }

        processor->processBlock (block, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                ASSERT_TRUE (std::isfinite (block.getSample (c, i))) << round << " " << c << " " << i;
    }
}

TEST_F (AudioFixture, EditorFeedsRunOnlyWhileTheEditorIsActive)
{
    spectralBell (3);
    setBand (3, "threshold", -60.0f);
    prepare (48000.0);

    // A band is selected for viewing while the editor is still inactive, so the checks below prove
    // that the selection alone starts no feed.
    processor->spectralViewBand = 3;
    run (noise (4096, 1.0f));
    EXPECT_EQ (processor->inputPeak.load(), 0.0f);
    EXPECT_EQ (processor->analyzerFifo.available(), 0u);
    EXPECT_EQ (processor->spectralCurveBand.load(), -1);

    processor->editorActive = true;
    run (noise (8192, 1.0f));
    EXPECT_GT (processor->inputPeak.load(), 0.9f);
    EXPECT_GT (processor->outputPeak.load(), 0.0f);
    // Nothing reads the queue in between, so the 16 blocks of 512 samples must all still be
    // waiting in it.
    EXPECT_EQ (processor->analyzerFifo.available(), 8192u);
    EXPECT_EQ (processor->analyzerFifo.hostBlockSize.load(), 512u);
    EXPECT_EQ (processor->spectralCurveBand.load(), 3);
    const auto serial = processor->spectralCurveSerial.load();
    EXPECT_GT (serial, 0);
    // Full-scale noise is far above the threshold of -60, so the band must be turning down and its
    // meter must read below zero.
    EXPECT_LT (processor->bandGainMeters[3].load(), 0.0f);

    ResponseModel model;
    EXPECT_TRUE (processor->responseModelFifo.pop (model));
    EXPECT_EQ (model.valid, 1);

    // Viewing a band that is not spectral withdraws the curve once.
    processor->spectralViewBand = 4;
    // Two blocks run after the change, yet the serial may rise by one only: the withdrawal is
    // announced once and not repeated with each block.
    run (noise (1024));
    EXPECT_EQ (processor->spectralCurveBand.load(), -1);
    EXPECT_EQ (processor->spectralCurveSerial.load(), serial + 1);

    // Preparing again must clear the peaks and the over flag, so that readings from the previous
    // session do not remain on show.
    processor->prepareToPlay (48000.0, 512);
    EXPECT_EQ (processor->inputPeak.load(), 0.0f);
    EXPECT_FALSE (processor->inputOver.load());
}

// Processing itself writes -1 back when the chosen band is bypassed or does not exist, as with
// index 40. A valid choice is left alone, so the control and the audio agree.
TEST_F (AudioFixture, AListenBandThatIsOffIsDropped)
{
    setBand (2, "enabled", 1.0f);
    prepare (48000.0);
    processor->listenBand = 2;
    run (noise (512));
    EXPECT_EQ (processor->listenBand.load(), 2);

    setBand (2, "bypassed", 1.0f);
    run (noise (512));
    EXPECT_EQ (processor->listenBand.load(), -1);

    processor->listenBand = 40;
    run (noise (512));
    EXPECT_EQ (processor->listenBand.load(), -1);
}

TEST_F (AudioFixture, MinimumPhaseOrderChangeFadesThroughSilence)
{
    setBand (0, "enabled", 1.0f);
    setBand (0, "kestrum", 1.0f);
    prepare (48000.0);

    juce::AudioBuffer<float> tone (2, 9600);
    for (int i = 0; i < 9600; ++i)
        for (int c = 0; c < 2; ++c)
            tone.setSample (c, i, 0.3f * (float) std::sin (2.0 * 3.141592653589793 * 440.0 * i / 48000.0));
    // 9600 samples hold exactly 88 cycles of 440 Hz at 48 kHz. The same buffer can therefore be
    // run again after the change without a jump at the seam.
    run (tone);

    set ("kestrumPreEq", 1.0f);
    const auto output = run (tone, 256);
    int longestSilence = 0, silence = 0;
    for (int i = 0; i < output.getNumSamples(); ++i)
    {
        // Counts neighbouring samples that are exactly zero. A zero crossing of the tone gives no
        // long run, so the longest one measures the gap, which must be at least 86 and less than
        // 470 samples.
        silence = output.getSample (0, i) == 0.0f ? silence + 1 : 0;
        longestSilence = std::max (longestSilence, silence);
    }
    EXPECT_GE (longestSilence, 86);
    EXPECT_LT (longestSilence, 86 + 2 * 192);
    EXPECT_GT (output.getMagnitude (0, 6000, 3000), 0.1f); // back after the fade in
}

namespace
{
// The offset continues the phase of an earlier run: passing the number of samples already played
// makes the two buffers one unbroken sine. The phase is computed for 48 kHz, so callers prepare at
// that rate.
juce::AudioBuffer<float> tone (int numSamples, double hz = 440.0, float level = 0.3f, int offset = 0)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    for (int i = 0; i < numSamples; ++i)
        for (int c = 0; c < 2; ++c)
            buffer.setSample (c, i, level * (float) std::sin (2.0 * 3.141592653589793 * hz * (i + offset) / 48000.0));
    return buffer;
}

// The caller passes the last sample of the preceding output as the previous value, so a click
// exactly on the boundary between two runs is counted too.
float largestStep (const juce::AudioBuffer<float>& buffer, int channel, float previous)
{
    auto largest = 0.0f;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        largest = std::max (largest, std::abs (buffer.getSample (channel, i) - previous));
        previous = buffer.getSample (channel, i);
    }
    return largest;
}
} // namespace

TEST_F (AudioFixture, SwitchingLinearPhaseGlidesInsteadOfClicking)
{
    setBand (0, "enabled", 1.0f);
    setBand (0, "gain", 3.0f);
    prepare (48000.0);
    const auto before = run (tone (9600));
    const auto last = before.getSample (0, 9599);
    // If the tone happened to end at zero, a hard cut to silence would not show up as a step, so
    // the test requires a last sample other than zero.
    ASSERT_GT (std::abs (last), 0.0f);

    set ("linearPhase", 1.0f);
    const auto after = run (tone (480, 440.0, 0.3f, 9600), 480);
    // A 440 Hz tone of 0.3 moves by at most 0.017 per sample; a cut to silence would jump by |last|.
    EXPECT_LT (largestStep (after, 0, last), 0.02f);
    EXPECT_LT (std::abs (after.getSample (0, 479)), 0.01f); // settled on the new path, still filling
    EXPECT_EQ (processor->getLatencySamples(), 10391);
}

// Unlike the order change in minimum phase, this one must not pass through silence.
TEST_F (AudioFixture, LinearPhaseOrderChangeKeepsTheOutputRunning)
{
    set ("linearPhase", 1.0f);
    setBand (0, "enabled", 1.0f);
    setBand (0, "kestrum", 1.0f);
    setBand (0, "kestrumDrive", 6.0f);
    prepare (48000.0);
    // One second is well beyond the latency of 10391 samples, so the tone has reached the output
    // before the order changes.
    const auto before = run (tone (48000));

    set ("kestrumPreEq", 1.0f);
    const auto after = run (tone (48000, 440.0, 0.3f, 48000), 256);
    EXPECT_LT (largestStep (after, 0, before.getSample (0, 47999)), 0.03f);
    int silence = 0, longestSilence = 0;
    for (int i = 0; i < after.getNumSamples(); ++i)
    {
        // Near a zero crossing the tone moves by about 0.017 per sample, so hardly more than one
        // sample at a time falls below 1e-4. A run of eight or more would mean a real gap.
        silence = std::abs (after.getSample (0, i)) < 1.0e-4f ? silence + 1 : 0;
        longestSilence = std::max (longestSilence, silence);
    }
    EXPECT_LT (longestSilence, 8);
}
