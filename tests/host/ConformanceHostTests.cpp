// The built bundle under the treatment a DAW and its user give it: many instances,
// every sample rate and block size a host may choose, layout changes, extreme and
// automated parameters, state and editor traffic while audio runs. Whatever happens,
// every output sample is finite and nothing crashes or leaks.

#include "HostedPlugin.h"
#include "support/DisplayTestSupport.h"
#include "support/HeapUsage.h"
#include "support/ScopedTestFolders.h"

#include <gtest/gtest.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace
{
// Loads the plug-in bundle from a path fixed at build time and drives it through HostedPlugin,
// usually in the order load, layout, prepare, blocks, release. Noise from fixed seeds goes through
// runBlocks, which processes in place and returns an assertion result, so the calling test decides
// whether to stop. processDirectly goes round that path and talks to the VST3 processor itself,
// for calls made while the plug-in is not prepared. Tests with a second thread share the plug-in
// between both threads, signal the end through an atomic flag or a fixed block count, and read the
// outcome after the join.
const juce::File bundlePath { VESK_BUNDLE_PATH };

const auto mono = juce::AudioChannelSet::mono();
const auto stereo = juce::AudioChannelSet::stereo();
const auto disabled = juce::AudioChannelSet::disabled();

// A failed load is reported with EXPECT because gtest's ASSERT macros need a function returning
// void. The caller may get null, so it has to check the pointer before using it.
std::unique_ptr<HostedPlugin> loadPlugin (double sampleRate = 48000.0, int blockSize = 512)
{
    juce::String error;
    auto plugin = HostedPlugin::load (bundlePath, sampleRate, blockSize, error);
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}

// Processing is in place, so one buffer has to hold the larger side: stereo main plus stereo
// sidechain in and stereo out needs max(4, 2) = 4 channels.
int bufferChannelsOf (HostedPlugin& plugin)
{
    auto& instance = plugin.getInstance();
    return juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
}

// nextFloat gives values from 0 up to but not including 1, so samples lie between -level and
// level. All channels are filled, sidechain included.
void fillNoise (juce::AudioBuffer<float>& buffer, juce::Random& random, float level = 0.5f)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, level * (2.0f * random.nextFloat() - 1.0f));
}

// Checks the first `channels` channels; the message names the first sample that is not finite.
::testing::AssertionResult allFinite (const juce::AudioBuffer<float>& buffer, int channels)
{
    // An empty block has nothing to check and counts as finite.
    for (int c = 0; c < juce::jmin (channels, buffer.getNumChannels()); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (!std::isfinite (buffer.getSample (c, i)))
                return ::testing::AssertionFailure()
                       << "channel " << c << " sample " << i << " is " << buffer.getSample (c, i);
    return ::testing::AssertionSuccess();
}

// Runs noise through the prepared plug-in in blocks of the given sizes; stops at the
// first block whose output is not finite.
::testing::AssertionResult runBlocks (HostedPlugin& plugin, const std::vector<int>& blockSizes, juce::Random& random)
{
    // Both counts are read once per call, so the layout must not change until the run has ended.
    const auto channels = bufferChannelsOf (plugin);
    const auto outputs = plugin.getInstance().getMainBusNumOutputChannels();
    // Allocated at the largest block size used here, so that the setSize calls in the loop only
    // shrink the view of it and need no new memory.
    juce::AudioBuffer<float> buffer (channels, 8192);

    for (size_t b = 0; b < blockSizes.size(); ++b)
    {
        buffer.setSize (channels, blockSizes[b], false, false, true);
        // Filled again for each block, because the previous output was written over the input.
        fillNoise (buffer, random);
        plugin.process (buffer);
        // Only the main output channels are judged. With a stereo sidechain the buffer has four
        // channels, and the last two carried input.
        if (auto result = allFinite (buffer, outputs); !result)
            return result << " in block " << b << " of " << blockSizes[b] << " samples";
    }
    return ::testing::AssertionSuccess();
}

std::vector<int> blocksOf (int size, int count)
{
    // Round brackets matter: blocksOf (256, 4) gives four entries of 256, while braces would make
    // a list of the two numbers.
    return std::vector<int> ((size_t) count, size);
}

// The VST3 processor interface behind the hosted instance, for calls JUCE's host
// would not make itself (processing while inactive).
Steinberg::Vst::IAudioProcessor* audioProcessorOf (HostedPlugin& plugin)
{
    // JUCE hands the VST3 client to this visitor only when the instance is a hosted VST3;
    // otherwise the pointer stays null and the lookup gives null.
    struct Finder : public juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    };

    Finder finder;
    plugin.getInstance().getExtensions (finder);
    if (finder.component == nullptr)
        return nullptr;

    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    // A successful query adds a reference that passes to the caller, which must call release()
    // once. processDirectly does so right after its process call.
    if (finder.component->queryInterface (Steinberg::Vst::IAudioProcessor_iid, reinterpret_cast<void**> (&processor)) !=
        Steinberg::kResultOk)
        return nullptr;
    return processor;
}

// One process call straight through the VST3 interface with separate input and output
// buffers; the output starts as a finite marker so an untouched buffer still counts.
::testing::AssertionResult processDirectly (HostedPlugin& plugin, int numSamples)
{
    auto* processor = audioProcessorOf (plugin);
    if (processor == nullptr)
        return ::testing::AssertionFailure() << "no IAudioProcessor";

    auto& instance = plugin.getInstance();
    const auto mainChannels = instance.getMainBusNumInputChannels();
    // Input bus 1 is the sidechain; it has 0 channels while disabled.
    const auto sidechainChannels = instance.getChannelCountOfBus (true, 1);

    juce::Random random (7);
    // At least one channel and one sample are allocated, so the channel arrays point at real
    // memory even in a call with 0 samples. The true counts go into the bus structs below.
    juce::AudioBuffer<float> mainIn (juce::jmax (1, mainChannels), juce::jmax (1, numSamples));
    juce::AudioBuffer<float> sidechainIn (juce::jmax (1, sidechainChannels), juce::jmax (1, numSamples));
    juce::AudioBuffer<float> mainOut (juce::jmax (1, mainChannels), juce::jmax (1, numSamples));
    fillNoise (mainIn, random);
    fillNoise (sidechainIn, random);
    for (int c = 0; c < mainOut.getNumChannels(); ++c)
        juce::FloatVectorOperations::fill (mainOut.getWritePointer (c), 0.25f, mainOut.getNumSamples());

    Steinberg::Vst::AudioBusBuffers inputs[2] {};
    inputs[0].numChannels = mainChannels;
    inputs[0].channelBuffers32 = const_cast<float**> (mainIn.getArrayOfWritePointers());
    inputs[1].numChannels = sidechainChannels;
    // A disabled sidechain is still passed as a second bus, but with 0 channels and no buffers.
    inputs[1].channelBuffers32 =
        sidechainChannels > 0 ? const_cast<float**> (sidechainIn.getArrayOfWritePointers()) : nullptr;
    Steinberg::Vst::AudioBusBuffers outputs[1] {};
    outputs[0].numChannels = mainChannels;
    outputs[0].channelBuffers32 = const_cast<float**> (mainOut.getArrayOfWritePointers());

    // The default constructor leaves parameter changes, events and process context null, so the
    // call carries audio only.
    Steinberg::Vst::ProcessData data;
    data.processMode = Steinberg::Vst::kRealtime;
    data.symbolicSampleSize = Steinberg::Vst::kSample32;
    data.numSamples = numSamples;
    data.numInputs = 2;
    data.numOutputs = 1;
    data.inputs = inputs;
    data.outputs = outputs;

    // The return code is not checked: a plug-in that refuses the call leaves the 0.25 marker in
    // place, which passes as finite.
    processor->process (data);
    processor->release();

    // Cuts the buffer back to the requested length while keeping its content. For 0 samples
    // nothing remains to compare, and the test is that the call returns.
    mainOut.setSize (mainOut.getNumChannels(), numSamples, true, false, true);
    return allFinite (mainOut, mainChannels);
}

} // namespace

TEST (HostConformance, ManyInstancesInARow)
{
    juce::Random random (1);
    for (int i = 0; i < 12; ++i)
    {
        SCOPED_TRACE (i);
        auto plugin = loadPlugin();
        ASSERT_NE (plugin, nullptr);
        // Every other instance is destroyed without ever being prepared.
        if (i % 2 == 0)
        {
            plugin->prepare (48000.0, 256);
            ASSERT_TRUE (runBlocks (*plugin, blocksOf (256, 4), random));
        }
    }
}

TEST (HostConformance, SeveralInstancesProcessAtOnce)
{
    constexpr int instances = 4;
    const double rates[instances] = { 44100.0, 48000.0, 96000.0, 192000.0 };
    const juce::AudioChannelSet layouts[instances] = { stereo, mono, stereo, mono };

    std::vector<std::unique_ptr<HostedPlugin>> plugins;
    for (int i = 0; i < instances; ++i)
    {
        plugins.push_back (loadPlugin());
        ASSERT_NE (plugins.back(), nullptr);
        // The layout is applied before prepare, so the plug-in is set up for the channel count it
        // will receive.
        ASSERT_TRUE (plugins.back()->applyLayout (HostedPlugin::makeLayout (layouts[i], disabled, layouts[i])));
        plugins.back()->prepare (rates[i], 480);
    }

    std::vector<std::thread> audioThreads;
    // One int per thread, since the packed bits of a vector<bool> could not be written from
    // several threads at once.
    std::vector<int> failures (instances, 0);
    for (int i = 0; i < instances; ++i)
        audioThreads.emplace_back (
            [&, i]
            {
                // Each thread has its own generator, because juce::Random is not made for sharing
                // between threads. The index i is captured by value, as the loop changes it.
                juce::Random random (100 + i);
                failures[(size_t) i] = runBlocks (*plugins[(size_t) i], blocksOf (480, 60), random) ? 0 : 1;
            });
    // The failures are read only after every thread has been joined.
    for (auto& thread : audioThreads)
        thread.join();

    for (int i = 0; i < instances; ++i)
        EXPECT_EQ (failures[(size_t) i], 0) << "instance " << i;

    // Destroyed in creation order, while the others still exist.
    plugins.clear();
}

TEST (HostConformance, PrepareAndReleaseAtEveryRate)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    juce::Random random (2);

    // The second round returns from 768 kHz to 44.1 kHz on the same instance, so anything sized
    // for an earlier rate has to be set up anew.
    for (int round = 0; round < 2; ++round)
    {
        for (const auto rate : { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 8000.0, 768000.0 })
        {
            SCOPED_TRACE (juce::String (rate).toStdString());
            plugin->prepare (rate, 512);
            ASSERT_TRUE (runBlocks (*plugin, blocksOf (512, 6), random));
            EXPECT_GE (plugin->getLatencySamples(), 0);
            const auto tail = plugin->getTailSeconds();
            EXPECT_TRUE (std::isfinite (tail) && tail >= 0.0 && tail <= 15.0) << tail;
            plugin->release();
        }
    }
}

TEST (HostConformance, EveryBlockSizeIncludingEmptyAndVarying)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    juce::Random random (3);

    // Prepared for the largest block in the test; every size below stays within 8192.
    plugin->prepare (48000.0, 8192);
    ASSERT_TRUE (runBlocks (*plugin, { 1, 7, 64, 512, 4096, 8192, 0, 1, 0, 0, 7, 8192 }, random));

    std::vector<int> varying;
    // Every ninth block, from the first, is empty. Of the others, even indices draw 0 to 63
    // samples and odd ones 0 to 8192, so short and long blocks mix.
    for (int i = 0; i < 60; ++i)
        varying.push_back (i % 9 == 0 ? 0 : random.nextInt (i % 2 == 0 ? 64 : 8193));
    ASSERT_TRUE (runBlocks (*plugin, varying, random));

    // A block of one sample at a time for a while: the engine's chunk and segment edges.
    ASSERT_TRUE (runBlocks (*plugin, blocksOf (1, 300), random));
}

TEST (HostConformance, ProcessCallsBeforePrepareAndAfterRelease)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);

    // A host that processes an instance it never activated, or one it released.
    EXPECT_TRUE (processDirectly (*plugin, 256));
    // With 0 samples there is no output to judge, only that the call comes back.
    EXPECT_TRUE (processDirectly (*plugin, 0));

    juce::Random random (4);
    plugin->prepare (48000.0, 256);
    ASSERT_TRUE (runBlocks (*plugin, blocksOf (256, 4), random));
    plugin->release();

    EXPECT_TRUE (processDirectly (*plugin, 256));
    EXPECT_TRUE (processDirectly (*plugin, 0));

    // And it still prepares and runs normally afterwards.
    plugin->prepare (44100.0, 256);
    EXPECT_TRUE (runBlocks (*plugin, blocksOf (256, 4), random));
}

TEST (HostConformance, LayoutsChangedBetweenPreparations)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    juce::Random random (5);

    struct Layout
    {
        juce::AudioChannelSet main, sidechain;
    };
    // The first six entries are every pairing of a mono or stereo main bus with no, mono or stereo
    // sidechain. The last three repeat earlier ones, so those layouts are also reached from a
    // different predecessor.
    const Layout layouts[] = { { stereo, disabled }, { mono, disabled }, { stereo, stereo },
                               { mono, mono },       { stereo, mono },   { mono, stereo },
                               { stereo, disabled }, { mono, disabled }, { stereo, stereo } };

    for (const auto& layout : layouts)
    {
        SCOPED_TRACE ((layout.main.getDescription() + " / " + layout.sidechain.getDescription()).toStdString());
        ASSERT_TRUE (plugin->applyLayout (HostedPlugin::makeLayout (layout.main, layout.sidechain, layout.main)));
        plugin->prepare (48000.0, 512);
        EXPECT_EQ (plugin->getInstance().getMainBusNumOutputChannels(), layout.main.size());
        ASSERT_TRUE (runBlocks (*plugin, { 512, 100, 512, 0, 333 }, random));
    }
}

TEST (HostConformance, EveryParameterAtZeroOneAndRandom)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->applyLayout (HostedPlugin::makeLayout (stereo, stereo, stereo)));
    plugin->prepare (48000.0, 512);

    auto& parameters = plugin->getInstance().getParameters();
    // The exact count is pinned, so adding or removing a parameter needs this number changed too.
    ASSERT_EQ (parameters.size(), 616);
    juce::Random random (6);

    // 0, 1, two random sets, and everything at its default again.
    for (int set = 0; set < 5; ++set)
    {
        SCOPED_TRACE (set);
        for (auto* parameter : parameters)
        {
            const auto value = set == 0   ? 0.0f
                               : set == 1 ? 1.0f
                               : set == 4 ? parameter->getDefaultValue()
                                          : random.nextFloat();
            parameter->setValue (value);
        }
        // Runs at the rate the previous set left behind: set 0 at 48 kHz, sets 1 and 3 at 96 kHz,
        // sets 2 and 4 at 44.1 kHz. New values thus first meet a plug-in that is already running.
        ASSERT_TRUE (runBlocks (*plugin, { 512, 512, 37, 512, 512 }, random));

        // Prepared again with these values: the set-up path sees them too.
        plugin->prepare (set % 2 == 0 ? 96000.0 : 44100.0, 512);
        ASSERT_TRUE (runBlocks (*plugin, { 512, 512, 1, 512 }, random));
    }
}

TEST (HostConformance, HostileInputGivesFiniteOutput)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->applyLayout (HostedPlugin::makeLayout (stereo, stereo, stereo)));
    plugin->prepare (48000.0, 256);

    // Besides NaN and the infinities: -3.0e38 is finite but close to the float limit, so doubling
    // it overflows, and 1.0e-40 is subnormal.
    const float hostile[] = { std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              1.0e30f,
                              -3.0e38f,
                              1.0e-40f,
                              0.0f };
    juce::AudioBuffer<float> buffer (bufferChannelsOf (*plugin), 256);
    juce::Random random (8);

    for (int block = 0; block < 40; ++block)
    {
        fillNoise (buffer, random);
        // The start shifts with block and channel, so bad values land in different places: block
        // 3, channel 1 begins at sample 4 and goes on to 15, 26 and so on. Sidechain channels get
        // them too.
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = (block + c) % 5; i < buffer.getNumSamples(); i += 11)
                buffer.setSample (c, i, hostile[(size_t) random.nextInt ((int) std::size (hostile))]);
        plugin->process (buffer);
        // Two is the stereo main output. The sidechain channels behind it may still hold the NaN
        // written above.
        ASSERT_TRUE (allFinite (buffer, 2)) << "block " << block;
    }

    // Clean input afterwards gives clean output again.
    ASSERT_TRUE (runBlocks (*plugin, blocksOf (256, 20), random));
}

TEST (HostConformance, ParametersAutomatedFromAnotherThreadWhileProcessing)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->applyLayout (HostedPlugin::makeLayout (stereo, mono, stereo)));
    plugin->prepare (48000.0, 256);

    auto& parameters = plugin->getInstance().getParameters();
    std::atomic<bool> audioDone { false };
    std::atomic<int> parameterWrites { 0 };

    std::thread automation (
        [&]
        {
            juce::Random random (9);
            while (!audioDone.load())
            {
                parameters[random.nextInt (parameters.size())]->setValue (random.nextFloat());
                // fetch_add returns the old count, so the pause comes after every 64th write and
                // keeps this thread from spinning without a break.
                if (parameterWrites.fetch_add (1) % 64 == 63)
                    std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });

    // The audio runs until the automation has written a few thousand values (or for
    // five seconds at most on a slow machine).
    juce::Random random (10);
    // The result is carried out of the loop instead of asserted inside it: an early return would
    // destroy a thread that is still joinable, which ends the process.
    auto result = ::testing::AssertionSuccess();
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    // Needs both 150 blocks and 3000 writes to finish normally; a failed block or the deadline
    // ends it sooner.
    for (int block = 0; result && (block < 150 || parameterWrites.load() < 3000); ++block)
    {
        result = runBlocks (*plugin, { block % 10 == 0 ? 0 : 1 + random.nextInt (256) }, random);
        if (juce::Time::getMillisecondCounter() > deadline)
            break;
    }

    audioDone = true;
    automation.join();

    EXPECT_TRUE (result);
    // Shows that the automation thread did write, so the run was not audio alone.
    EXPECT_GT (parameterWrites.load(), 0);
}

TEST (HostConformance, StateSavedAndRestoredWhileProcessing)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    plugin->prepare (48000.0, 256);

    auto& parameters = plugin->getInstance().getParameters();
    juce::Random random (11);

    // Two distinct states, made before the audio starts.
    for (auto* parameter : parameters)
        parameter->setValue (parameter->getDefaultValue());
    const auto stateA = plugin->getState();
    // The draws may hit the same parameter twice, so at most 40 values differ from state A.
    for (int i = 0; i < 40; ++i)
        parameters[random.nextInt (parameters.size())]->setValue (random.nextFloat());
    const auto stateB = plugin->getState();

    std::atomic<bool> stop { false };
    std::atomic<bool> audioFailed { false };
    std::thread audio (
        [&]
        {
            juce::Random audioRandom (12);
            while (!stop.load())
                if (!runBlocks (*plugin, { 128, 0, 256, 1 }, audioRandom))
                    audioFailed = true;
        });

    // Only EXPECT is used until the join, since returning from the test with the audio thread
    // running would end the process.
    for (int i = 0; i < 20; ++i)
    {
        plugin->setState (i % 2 == 0 ? stateA : stateB);
        const auto saved = plugin->getState();
        EXPECT_GT (saved.getSize(), 0u);
        // Moves a value away from the state just loaded, so the next restore has something to
        // undo.
        parameters[random.nextInt (parameters.size())]->setValue (random.nextFloat());
    }

    stop = true;
    audio.join();
    EXPECT_FALSE (audioFailed.load());

    // What was restored last under load reads back whole once the audio has stopped.
    plugin->setState (stateB);
    // Saves and reloads state B, and the values found then are kept. B is loaded directly once
    // more below, and each parameter must match exactly, without a tolerance.
    plugin->setState (plugin->getState());
    std::vector<float> restored;
    for (auto* parameter : parameters)
        restored.push_back (parameter->getValue());
    plugin->setState (stateB);
    for (int i = 0; i < parameters.size(); ++i)
        ASSERT_EQ (parameters[i]->getValue(), restored[(size_t) i]) << parameters[i]->getName (64);
}

TEST (HostConformance, HundredInstancesLeaveTheHeapWhereItStarted)
{
    auto first = loadPlugin();
    ASSERT_NE (first, nullptr);
    // Copied before the instance goes, so later instances can be created from it without scanning
    // the bundle again.
    const auto description = first->getDescription();
    first.reset();

    juce::VST3PluginFormat format;
    juce::Random random (13);
    // The ASSERT inside leaves only this lambda, not the test, and needs it to return void.
    const auto createAndDestroy = [&] (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            juce::String error;
            auto instance = format.createInstanceFromDescription (description, 48000.0, 256, error);
            ASSERT_NE (instance, nullptr) << error;
            instance->prepareToPlay (48000.0, 256);
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            fillNoise (buffer, random);
            instance->processBlock (buffer, midi);
            instance->releaseResources();
        }
    };

    // The first instances build the process-wide tables and JUCE's caches.
    createAndDestroy (5);
    // The baseline is taken after the warm-up, so memory allocated once per process does not count
    // as growth.
    const auto before = heapBytesInUse();
    createAndDestroy (100);
    // A heap that ended smaller counts as zero growth rather than as a negative difference.
    const auto after = heapBytesInUse();

    // One instance holds megabytes (two engine instances alone); a leaked one per
    // creation would be hundreds of megabytes.
    const auto growth = after > before ? after - before : 0;
    RecordProperty ("heapGrowthBytes", std::to_string (growth));
    // The limit is 1048576 bytes, or roughly 10 KB for each of the 100 instances, which leaves
    // room for small allocator and cache changes.
    EXPECT_LT (growth, (size_t) 1 << 20) << "heap grew by " << growth << " bytes over 100 instances";
}

// Needs a display: the editor is a real window. Without one the test skips.
TEST (HostConformanceDisplay, EditorOpenedAndClosedWhileAudioRuns)
{
    if (!displaytest::displayAvailable())
        GTEST_SKIP() << "no display";

    // Declared before the plug-in and therefore destroyed after it, so the test folders last as
    // long as the instance does.
    const ScopedTestFolders folders;
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    plugin->prepare (48000.0, 256);

    std::atomic<bool> stop { false };
    std::atomic<bool> audioFailed { false };
    std::thread audio (
        [&]
        {
            juce::Random random (14);
            while (!stop.load())
                if (!runBlocks (*plugin, { 256, 64 }, random))
                    audioFailed = true;
        });

    auto& parameters = plugin->getInstance().getParameters();
    juce::Random random (15);
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        // The caller owns the editor. Since it is deleted at the end of each round, the next call
        // builds a new one instead of returning the one in use.
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->getInstance().createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->setVisible (true);
        editor->addToDesktop (0);

        // Parameters move while the window is up, as automation would move them.
        for (int step = 0; step < 10; ++step)
        {
            parameters[random.nextInt (parameters.size())]->setValue (random.nextFloat());
            // The test occupies the message thread, so the window paints and handles its timers
            // only while this loop runs: ten steps give it about 200 ms per round.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        }

        // The editor goes before its processor, while audio still runs; the short loop after it
        // delivers messages left over from closing.
        editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    stop = true;
    audio.join();
    EXPECT_FALSE (audioFailed.load());
}
