/*
 * Builds a real VorelEQProcessor for each test and checks it through JUCE's AudioProcessor
 * interface: identity, declared buses, accepted layouts and the audio path. Layouts come from
 * makeLayout, and audio comes from noise, whose fixed seed makes results repeatable. The audio
 * test depends on call order: processBlock before prepareToPlay, then after it, then after
 * releaseResources, expecting silence, a delayed copy and silence again.
 */
#include "processor/VorelEQProcessor.h"

#include <gtest/gtest.h>

namespace
{
using Layout = juce::AudioProcessor::BusesLayout;

// List order becomes bus order, so the first input set is the main bus and the second the
// sidechain.
Layout makeLayout (std::initializer_list<juce::AudioChannelSet> inputs,
                   std::initializer_list<juce::AudioChannelSet> outputs)
{
    Layout layout;
    for (const auto& set : inputs)
        layout.inputBuses.add (set);
    for (const auto& set : outputs)
        layout.outputBuses.add (set);
    return layout;
}

// The generator is reseeded on each call, so equal sizes give equal samples, between -0.5 and 0.5.
// Non-zero input matters, because a silence check on a silent buffer would prove nothing.
juce::AudioBuffer<float> noise (int channels, int numSamples)
{
    juce::AudioBuffer<float> buffer (channels, numSamples);
    juce::Random random (7);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, random.nextFloat() - 0.5f);
    return buffer;
}

class ProcessorShell : public ::testing::Test
{
protected:
    // GoogleTest constructs the fixture anew for each test, so no prepared state carries over from
    // one to the next.
    std::unique_ptr<VorelEQProcessor> processor = std::make_unique<VorelEQProcessor>();
};
} // namespace

TEST_F (ProcessorShell, Identity)
{
    EXPECT_EQ (processor->getName(), "Kestrum VESK");
    EXPECT_EQ (processor->getNumPrograms(), 1);
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_EQ (processor->getProgramName (0), "Default");
    // Index 5 lies beyond the single program; the name must still come back rather than depend on
    // the index.
    EXPECT_EQ (processor->getProgramName (5), "Default");
    EXPECT_FALSE (processor->acceptsMidi());
    EXPECT_FALSE (processor->producesMidi());
    EXPECT_TRUE (processor->hasEditor());
    EXPECT_EQ (processor->getBypassParameter(), processor->parameters.getParameter ("bypass"));
    EXPECT_EQ (processor->parameters.state.getType().toString(), "VOREL_PARAMETERS");
    EXPECT_EQ (processor->parameters.undoManager, &processor->undoManager);
    EXPECT_EQ (reinterpret_cast<std::uintptr_t> (processor.get()) % 64, 0u);
}

TEST_F (ProcessorShell, BusesAsDeclared)
{
    // These are ASSERTs because getBus returns null for a missing bus, and the lines below
    // dereference it.
    ASSERT_EQ (processor->getBusCount (true), 2);
    ASSERT_EQ (processor->getBusCount (false), 1);
    EXPECT_EQ (processor->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor->getBus (true, 1)->getName(), "Sidechain");
    EXPECT_EQ (processor->getBus (false, 0)->getName(), "Output");
    EXPECT_TRUE (processor->getBus (true, 0)->isEnabled());
    EXPECT_FALSE (processor->getBus (true, 1)->isEnabled());
    EXPECT_TRUE (processor->getBus (false, 0)->isEnabled());
    // A disabled bus still remembers a layout; this is the one it takes when a host enables it
    // without naming another.
    EXPECT_EQ (processor->getBus (true, 1)->getLastEnabledLayout(), juce::AudioChannelSet::stereo());
}

TEST_F (ProcessorShell, LayoutRule)
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto off = juce::AudioChannelSet::disabled();
    const auto lcr = juce::AudioChannelSet::createLCR();

    // The rule these rows pin down: exactly two input buses and one output, main input and output
    // equal and either mono or stereo, sidechain off, mono or stereo independently of the main
    // bus. A bus that is switched off must still be listed, so a lone stereo input is refused
    // while stereo plus disabled is accepted.
    const std::pair<Layout, bool> cases[] = {
        { makeLayout ({ stereo, off }, { stereo }), true },
        { makeLayout ({ mono, off }, { mono }), true },
        { makeLayout ({ stereo, mono }, { stereo }), true },
        { makeLayout ({ mono, stereo }, { mono }), true },
        { makeLayout ({ mono, off }, { stereo }), false },
        { makeLayout ({ stereo, off }, { mono }), false },
        { makeLayout ({ off, off }, { off }), false },
        { makeLayout ({ lcr, off }, { lcr }), false },
        { makeLayout ({ stereo, lcr }, { stereo }), false },
        { makeLayout ({ stereo, off, stereo }, { stereo }), false }, // a third input bus
        { makeLayout ({ stereo }, { stereo }), false },
        { makeLayout ({ stereo, off }, { stereo, stereo }), false },
    };

    // The row index is streamed into the failure message, since the layouts themselves would not
    // print readably.
    for (size_t i = 0; i < std::size (cases); ++i)
        EXPECT_EQ (processor->checkBusesLayoutSupported (cases[i].first), cases[i].second) << i;
}

TEST_F (ProcessorShell, SilentUntilPreparedThenPassesTheMainBusThroughDelayed)
{
    EXPECT_EQ (processor->getLatencySamples(), 0);
    juce::MidiBuffer midi;

    auto buffer = noise (4, 256);
    processor->processBlock (buffer, midi);
    // The magnitude is taken over all four channels, so leftover noise in channels 2 and 3 would
    // fail this too.
    EXPECT_EQ (buffer.getMagnitude (0, 256), 0.0f);

    processor->prepareToPlay (48000.0, 256);
    const auto latency = processor->getLatencySamples();
    EXPECT_EQ (latency, 151);

    // With every band off the output is the input, delayed by the reported latency.
    const auto input = noise (4, 1024);
    juce::AudioBuffer<float> output (4, 1024);
    // Four blocks of 256, the size given to prepareToPlay, so the delay has to carry samples
    // across block borders.
    for (int start = 0; start < 1024; start += 256)
    {
        // processBlock works in place, so the buffer is refilled from the untouched input before
        // each call.
        buffer.setSize (4, 256, false, false, true);
        for (int c = 0; c < 4; ++c)
            buffer.copyFrom (c, 0, input, c, start, 256);
        processor->processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            output.copyFrom (c, start, buffer, c, 0, 256);
    }
    // Comparison starts at the latency because earlier output has no matching input. With 151,
    // output sample 151 must equal input sample 0 and output 1023 must equal input 872. Equality
    // is exact, so even a rounding difference in the path fails.
    for (int c = 0; c < 2; ++c)
        for (int i = latency; i < 1024; ++i)
            ASSERT_EQ (output.getSample (c, i), input.getSample (c, i - latency)) << c << " " << i;

    processor->releaseResources();
    // Fresh noise goes in first, so the zero below can only come from processBlock.
    buffer.makeCopyOf (noise (4, 256));
    processor->processBlock (buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, 256), 0.0f);
}
