// The built VST3 bundle as a host sees it: loaded through JUCE's VST3 hosting by our
// own host, never through the plug-in's classes. The expected parameter table is
// written out here from the published layout, independently of the plug-in's code.

#include "HostedPlugin.h"

#include <gtest/gtest.h>
#include <pluginterfaces/vst/vsttypes.h>

#include <cmath>
#include <limits>

namespace
{
// The shared instance and the separate factory reading both load from this one path, so they
// examine the same bundle.
const juce::File bundlePath { VESK_BUNDLE_PATH };

// Decides how an entry is checked: floating entries go through their range and skew, while boolean
// and choice entries are both compared as evenly spaced positions in a list of texts.
enum class Kind
{
    floating,
    boolean,
    choice
};

// One row of the expected table. Values are in plain units, not normalised: a floating default is
// in the unit of its label, a boolean default is 0 or 1, and a choice default is the list index.
// The tests normalise them before comparing with what the host reports.
struct ExpectedParameter
{
    juce::String id, name;
    Kind kind = Kind::floating;
    // Only floating entries set the limits. Boolean and choice entries keep 0 and 1 here, and
    // their checks use the size of the choices list instead.
    float minimum = 0.0f, maximum = 1.0f, defaultValue = 0.0f;
    // NaN stands for "no centre": comparisons with NaN are false, so skew() falls through to 1.
    float centre = std::numeric_limits<float>::quiet_NaN();
    float interval = 0.001f;
    juce::String label;
    juce::StringArray choices;
    bool automatable = true;

    // The skew JUCE derives for a centre strictly inside the range, in single precision.
    float skew() const
    {
        // A centre on or outside either limit means a linear range, which also keeps the
        // logarithms away from zero, negative and equal-limit cases. For -24 to 36 with centre 0
        // the proportion is 24/60 = 0.4, so the skew is log 0.5 / log 0.4, about 0.7565. For -90
        // to 0 with centre 0 the second comparison fails and the skew is 1.
        if (centre > minimum && maximum > centre)
            return std::log (0.5f) / std::log ((centre - minimum) / (maximum - minimum));
        return 1.0f;
    }

    // Rebuilt on each call from the plain fields, so the conversions in the tests use the skew
    // computed here and not a value taken from the plug-in.
    juce::NormalisableRange<float> range() const { return { minimum, maximum, interval, skew() }; }
};

// The string ID of band b's parameter: "band", the two-digit band number, "_", name.
juce::String bandId (int band, const char* name)
{
    // Bands count from 0 in code and from 1 in the ID, so bandId (0, "gain") gives "band01_gain"
    // and bandId (15, "gain") gives "band16_gain".
    return "band" + juce::String (band + 1).paddedLeft ('0', 2) + "_" + name;
}

// Builds the expected table once, in the constructor, and then only hands it out as const. The
// position of an entry in the list is its expected host index, which is why the order of the add
// calls matters as much as their arguments.
class ExpectedLayout
{
public:
    // Each add call takes the next host index, so moving or inserting one shifts every entry after
    // it. The total is 24 global parameters plus 37 for each of 16 bands: 24 + 592 = 616.
    ExpectedLayout()
    {
        const juce::StringArray filterTypes { "Bell", "Low Shelf", "High Shelf", "Low Cut", "High Cut", "Notch" };
        const juce::StringArray channels { "Stereo", "Mid", "Side", "Left", "Right" };
        const juce::StringArray components { "All", "Transient", "Sustain" };
        const juce::StringArray characters { "Warm Tape", "Warm Tube" };

        addFloat ("input", "Input Gain", -24, 24, 0, 0, "dB");
        addFloat ("output", "Output Gain", -24, 24, 0, 0, "dB");
        addBool ("bypass", "Bypass", false);
        addBool ("analyzer", "Analyzer", true);
        addBool ("spectrumSC", "Sidechain Spectrum", false);
        addFloat ("fall", "Spectrum Fall", 3, 60, 18, 0, "dB/s");

        // All 15 parameters of one band come before those of the next, starting at index 6.
        // Parameter k of band b (both from 0) therefore sits at 6 + 15b + k, so the gain of the
        // first band is 9 and the detector of the last is 6 + 225 + 14 = 245.
        forEachBand (
            [&] (int b)
            {
                addBool (bandId (b, "enabled"), bandName (b, "Enabled"), false);
                addChoice (bandId (b, "type"), bandName (b, "Type"), filterTypes, 0);
                // The two numbers after the limits are the default and the centre. Here they are
                // equal, so the normalised default is 0.5.
                addFloat (bandId (b, "frequency"), bandName (b, "Frequency"), 10, 30000, 1000, 1000, "Hz");
                addFloat (bandId (b, "gain"), bandName (b, "Gain"), -48, 48, 0, 0, "dB");
                addFloat (bandId (b, "q"), bandName (b, "Q"), 0.1f, 20, 1, 1, "");
                addChoice (bandId (b, "slope"), bandName (b, "Slope"),
                           { "12 dB/oct", "24 dB/oct", "36 dB/oct", "48 dB/oct" }, 0);
                addChoice (bandId (b, "channel"), bandName (b, "Channel"), channels, 0);
                addBool (bandId (b, "dynamic"), bandName (b, "Dynamic"), false);
                // The centre argument 0 equals the maximum, so it has no effect and the range
                // stays linear.
                addFloat (bandId (b, "threshold"), bandName (b, "Threshold"), -90, 0, -24, 0, "dBFS");
                addFloat (bandId (b, "range"), bandName (b, "Range"), -24, 24, -6, 0, "dB");
                addFloat (bandId (b, "ratio"), bandName (b, "Ratio"), 1, 20, 4, 4, ":1");
                addFloat (bandId (b, "attack"), bandName (b, "Attack"), 0.1f, 200, 10, 10, "ms");
                addFloat (bandId (b, "release"), bandName (b, "Release"), 5, 2000, 150, 150, "ms");
                addFloat (bandId (b, "knee"), bandName (b, "Knee"), 0, 24, 6, 0, "dB");
                addChoice (bandId (b, "external"), bandName (b, "Detector"), { "Internal", "External" }, 0);
            });

        addBool ("clipEnabled", "Clipper Enabled", false);
        addFloat ("clipDrive", "Clipper Drive", -24, 36, 0, 0, "dB");
        addFloat ("clipThreshold", "Clipper Threshold", -24, 0, -1, 0, "dBFS");
        addFloat ("clipSoftness", "Clipper Softness", 0, 1, 0.5f, 0, "");
        addFloat ("clipOutput", "Clipper Output", -24, 12, 0, 0, "dB");
        addFloat ("clipMix", "Clipper Mix", 0, 1, 1, 0, "");
        addChoice ("clipMode", "Clipper Mode", { "Hard", "Soft" }, 0);
        addChoice ("clipOS", "Clipper Oversampling", { "1x", "2x", "4x", "8x" }, 2);

        // From here on, per-band parameters come in separate runs of 16 after the first block, not
        // inside it. This run takes indices 254 to 269, which puts the global mix at 270.
        forEachBand ([&] (int b) { addBool (bandId (b, "slope72"), bandName (b, "72 dB/oct"), false); });
        addFloat ("globalMix", "Global Mix", 0, 1, 1, 0, "");
        forEachBand ([&] (int b) { addBool (bandId (b, "bypassed"), bandName (b, "Bypass"), false); });

        addFloat ("eqAmount", "EQ Amount", 0, 2, 1, 0, "");
        addBool ("gainMatch", "Gain Match", false);
        addBool ("spectrumPre", "Spectrum PRE", true);
        addBool ("spectrumPost", "Spectrum POST", true);
        addBool ("masking", "Masking View", false);
        addFloat ("maskThreshold", "Masking Threshold", 0, 1, 0.6f, 0, "");

        // Two parameters in one loop alternate by band: 293 and 294 belong to the first band, 295
        // and 296 to the second. Splitting this into two loops would keep the count but change the
        // indices.
        forEachBand (
            [&] (int b)
            {
                addChoice (bandId (b, "cutSlopeExtra"), bandName (b, "Cut Slope Extra"),
                           { "Legacy", "6 dB/oct", "18 dB/oct" }, 0);
                addChoice (bandId (b, "shelfShape"), bandName (b, "Shelf Steepness"),
                           { "Gentle", "Normal", "Steep", "Very Steep" }, 1);
            });
        // A loop of its own, so these 16 entries are contiguous (325 to 340) and do not alternate
        // with the pair above.
        forEachBand (
            [&] (int b)
            {
                addChoice (bandId (b, "shelfSlope"), bandName (b, "Shelf Slope"),
                           { "Original", "6 dB/oct", "12 dB/oct", "24 dB/oct", "36 dB/oct", "48 dB/oct", "72 dB/oct",
                             "96 dB/oct" },
                           0);
            });
        addBool ("linearPhase", "Linear Phase", false);
        forEachBand ([&] (int b) { addChoice (bandId (b, "component"), bandName (b, "Component"), components, 0); });
        forEachBand (
            [&] (int b)
            {
                addBool (bandId (b, "kestrum"), bandName (b, "Kestrum Saturation"), false);
                addFloat (bandId (b, "kestrumDrive"), bandName (b, "Kestrum Drive"), 0, 24, 12, 0, "dB");
                addFloat (bandId (b, "kestrumMix"), bandName (b, "Kestrum Mix"), 0, 100, 50, 0, "%");
            });
        forEachBand ([&] (int b)
                     { addChoice (bandId (b, "kestrumMode"), bandName (b, "Kestrum Character"), characters, 0); });
        forEachBand ([&] (int b) { addBool (bandId (b, "kestrumOnly"), bandName (b, "Kestrum Only"), true); });
        forEachBand (
            [&] (int b)
            {
                addFloat (bandId (b, "kestrumHarmonicsLow"), bandName (b, "Harmonics Low"), 0, 96000, 0, 1000, "Hz");
                addFloat (bandId (b, "kestrumHarmonicsHigh"), bandName (b, "Harmonics High"), 20, 96000, 10000, 1000,
                          "Hz");
            });
        // The final argument marks the parameter as not automatable. The default index 1 of three
        // choices normalises to 0.5.
        addChoice ("kestrumQuality", "Kestrum Oversampling", { "ECO / 2x", "STANDARD / 4x", "HIGH / 8x" }, 1, false);

        forEachBand ([&] (int b)
                     { addFloat (bandId (b, "kestrumColor"), bandName (b, "Kestrum Color"), -9, 9, 0, 0, "dB"); });
        forEachBand ([&] (int b) { addBool (bandId (b, "cutResonance"), bandName (b, "Cut Resonance"), false); });
        forEachBand ([&] (int b)
                     { addFloat (bandId (b, "kestrumBody"), bandName (b, "Kestrum Body"), 0, 100, 0, 0, "%"); });
        forEachBand ([&] (int b) { addBool (bandId (b, "kestrumBulk"), bandName (b, "Kestrum Bulk"), false); });
        forEachBand (
            [&] (int b)
            {
                // The centre has to be passed to reach the interval argument, and NaN says there
                // is none. The interval of 1 replaces the usual 0.001, so this parameter shows
                // whole numbers.
                addFloat (bandId (b, "kestrumDynamics"), bandName (b, "Kestrum Dynamics"), -100, 100, 0,
                          std::numeric_limits<float>::quiet_NaN(), "%", 1.0f);
            });
        forEachBand ([&] (int b)
                     { addBool (bandId (b, "kestrumCleanDense"), bandName (b, "Clean Dense Engine"), false); });
        forEachBand (
            [&] (int b)
            { addFloat (bandId (b, "kestrumDriveExtra"), bandName (b, "Kestrum Drive Extension"), 0, 6, 0, 0, "dB"); });
        forEachBand (
            [&] (int b)
            { addFloat (bandId (b, "kestrumDriveBoost"), bandName (b, "Kestrum Drive Boost"), 0, 6, 0, 0, "dB"); });
        // The first false is the default value and the second is the automatable flag. The same
        // holds for the pre-EQ switch below.
        forEachBand ([&] (int b) { addBool (bandId (b, "spectral"), bandName (b, "Spectral"), false, false); });
        addBool ("kestrumPreEq", "Kestrum Pre EQ", false, false);
    }

    const std::vector<ExpectedParameter>& parameters() const noexcept { return list; }

    // Linear search by string ID, giving the index in creation order, or -1 when no entry has that
    // ID.
    int indexOf (const juce::String& id) const
    {
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].id == id)
                return (int) i;
        return -1;
    }

private:
    // Unlike the string ID, the display name does not pad the number: "Band 1 Gain" goes with
    // "band01_gain".
    static juce::String bandName (int band, const char* name) { return "Band " + juce::String (band + 1) + " " + name; }

    template <typename Fn>
    static void forEachBand (Fn&& fn)
    {
        for (int b = 0; b < 16; ++b)
            fn (b);
    }

    // The interval defaults to 0.001, which the value-text test expects to see as three decimals.
    // Entries are automatable unless made through addBool or addChoice with the flag cleared.
    void addFloat (const juce::String& id, const juce::String& name, float minimum, float maximum, float defaultValue,
                   float centre, const juce::String& label, float interval = 0.001f)
    {
        ExpectedParameter p;
        p.id = id;
        p.name = name;
        p.minimum = minimum;
        p.maximum = maximum;
        p.defaultValue = defaultValue;
        p.centre = centre;
        p.interval = interval;
        p.label = label;
        list.push_back (p);
    }

    void addBool (const juce::String& id, const juce::String& name, bool defaultValue, bool automatable = true)
    {
        ExpectedParameter p;
        p.id = id;
        p.name = name;
        p.kind = Kind::boolean;
        p.defaultValue = defaultValue ? 1.0f : 0.0f;
        // Giving a boolean two texts lets the tests treat it as a two-entry choice: two steps, and
        // a default divided by 2 - 1.
        p.choices = { "Off", "On" };
        p.automatable = automatable;
        list.push_back (p);
    }

    void addChoice (const juce::String& id, const juce::String& name, const juce::StringArray& choices,
                    int defaultIndex, bool automatable = true)
    {
        ExpectedParameter p;
        p.id = id;
        p.name = name;
        p.kind = Kind::choice;
        // The raw index is kept. Index 2 of the four clipper oversampling choices is compared
        // later as 2 / 3, about 0.667.
        p.defaultValue = (float) defaultIndex;
        p.choices = choices;
        p.automatable = automatable;
        list.push_back (p);
    }

    std::vector<ExpectedParameter> list;
};

const ExpectedLayout& expectedLayout()
{
    // Built on first use and shared by the tests, which is possible because nothing can change it
    // afterwards.
    static const ExpectedLayout layout;
    return layout;
}

// The VST3 parameter ID JUCE's VST3 client gives a string ID: the 32-bit string hash
// (h = 31 h + c over the characters) with the top bit cleared.
juce::uint32 vst3ParameterIdFor (const juce::String& id)
{
    // Unsigned arithmetic wraps modulo 2^32, as the hash requires; a signed type would overflow.
    // For "fall" the steps are 102, 3259, 101137 and 3135355. The mask then leaves a value that
    // fits in 31 bits.
    juce::uint32 hash = 0;
    for (auto p = id.getCharPointer(); !p.isEmpty();)
        hash = 31u * hash + (juce::uint32) p.getAndAdvance();
    return hash & 0x7fffffffu;
}

// The number of decimals expected in a value text: none for the interval of 1, three for the
// interval of 0.001.
int decimalsFor (float interval)
{
    return interval >= 1.0f ? 0 : 3;
}

// Loads the plug-in once and shares it between all tests of the suite. Parameter values and bus
// layouts therefore carry over from one test to the next, so a test that changes them has to put
// the defaults back before it ends.
class HostedBundle : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        juce::String error;
        // Ownership passes from the smart pointer to the static raw pointer, and TearDownTestSuite
        // deletes it.
        plugin = HostedPlugin::load (bundlePath, 48000.0, 512, error).release();
        ASSERT_NE (plugin, nullptr) << error;
    }

    static void TearDownTestSuite()
    {
        delete plugin;
        plugin = nullptr;
    }

    // A fatal failure here skips the body of the test, so when loading failed each test reports
    // that and does not go on to use a null pointer.
    void SetUp() override { ASSERT_NE (plugin, nullptr); }

    // Finds a parameter by its hashed VST3 ID and not by index, so tests using it do not depend on
    // the creation order.
    static juce::AudioProcessorParameter& parameterFor (const juce::String& id)
    {
        auto* parameter = plugin->findParameter (vst3ParameterIdFor (id));
        EXPECT_NE (parameter, nullptr) << id;
        return *parameter;
    }

    static HostedPlugin* plugin;
};

HostedPlugin* HostedBundle::plugin = nullptr;

// White noise from -1 up to but not including 1. The fixed seed makes each run use the same
// samples, and one generator runs on through the channels, so they differ from each other and a
// channel swap would show.
juce::AudioBuffer<float> noise (int channels, int numSamples)
{
    juce::AudioBuffer<float> buffer (channels, numSamples);
    juce::Random random (42);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
    return buffer;
}
} // namespace

TEST_F (HostedBundle, IdentityAsTheHostScansIt)
{
    const auto identity = plugin->getIdentity();
    EXPECT_EQ (identity.name, "Kestrum VESK");
    EXPECT_EQ (identity.vendor, "KESTRUM PLUGINS");
    EXPECT_EQ (identity.category, "Fx|EQ");
    EXPECT_EQ (identity.version, "1.8.16");
    EXPECT_EQ (identity.formatName, "VST3");
    EXPECT_FALSE (identity.isInstrument);
    EXPECT_FALSE (identity.acceptsMidi);
    EXPECT_FALSE (identity.producesMidi);
    EXPECT_FALSE (identity.isMidiEffect);
    EXPECT_EQ (identity.numPrograms, 1);
    EXPECT_EQ (identity.programNames, juce::StringArray { "Default" });
}

// Reads the module's factory directly from the bundle, not through the shared instance, so it sees
// the class records a host finds before creating anything.
TEST_F (HostedBundle, FactoryRegistersComponentAndControllerClasses)
{
    ModuleFactoryInfo factory;
    juce::String error;
    ASSERT_TRUE (HostedPlugin::readFactoryInfo (bundlePath, factory, error)) << error;

    EXPECT_EQ (factory.vendor, "KESTRUM PLUGINS");
    EXPECT_EQ (factory.url, "");
    EXPECT_EQ (factory.email, "");
    EXPECT_EQ (factory.flags, 1 << 4); // kUnicode
    // Fatal because the loop below indexes both classes. The component is expected first and the
    // controller second.
    ASSERT_EQ (factory.classes.size(), 2u);

    // JUCE's class IDs: two fixed words per class kind, then "Vorl" and "KsVk".
    const juce::String expectedCategories[] = { "Audio Module Class", "Component Controller Class" };
    const juce::String expectedIds[] = { "ABCDEF019182FAEB566F726C4B73566B", "ABCDEF011234ABCD566F726C4B73566B" };
    for (size_t i = 0; i < 2; ++i)
    {
        const auto& c = factory.classes[i];
        EXPECT_EQ (c.name, "Kestrum VESK");
        EXPECT_EQ (c.category, expectedCategories[i]);
        EXPECT_EQ (c.subCategories, "Fx|EQ");
        EXPECT_EQ (c.vendor, "KESTRUM PLUGINS");
        EXPECT_EQ (c.version, "1.8.16");
        EXPECT_EQ (c.sdkVersion, kVstVersionString);
        EXPECT_EQ (c.classId, expectedIds[i]);
        EXPECT_EQ (c.cardinality, 0x7fffffff); // kManyInstances
        EXPECT_EQ (c.classFlags, 0u);
    }
}

// Compares the buses in order, both inputs before the output. The sidechain has a stereo layout
// but is expected to be off until a host enables it.
TEST_F (HostedBundle, BusesAsDeclared)
{
    const auto buses = plugin->getBuses();
    ASSERT_EQ (buses.size(), 3u);

    struct ExpectedBus
    {
        bool isInput;
        const char* name;
        bool enabledByDefault, isMain;
    };
    const ExpectedBus expected[] = { { true, "Input", true, true },
                                     { true, "Sidechain", false, false },
                                     { false, "Output", true, true } };

    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (expected[i].name);
        EXPECT_EQ (buses[i].isInput, expected[i].isInput);
        EXPECT_EQ (buses[i].name, expected[i].name);
        EXPECT_EQ (buses[i].layout, juce::AudioChannelSet::stereo());
        EXPECT_EQ (buses[i].enabledByDefault, expected[i].enabledByDefault);
        // The current state must equal the default state, which holds only while the shared
        // instance has its original layout. Tests that apply another layout restore it for this
        // reason.
        EXPECT_EQ (buses[i].enabled, expected[i].enabledByDefault);
        EXPECT_EQ (buses[i].isMain, expected[i].isMain);
    }
}

// The rule covered by the cases: main input and output must have the same width and be mono or
// stereo, while the sidechain may be off, mono or stereo whatever the main width is. Three
// matching channels are still refused.
TEST_F (HostedBundle, AcceptsMatchingMainBusesAndAnySidechainWidth)
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto off = juce::AudioChannelSet::disabled();

    struct Case
    {
        juce::AudioChannelSet in, sidechain, out;
        bool accepted;
    };
    const Case cases[] = {
        { stereo, off, stereo, true },
        { mono, off, mono, true },
        { stereo, mono, stereo, true },
        { stereo, stereo, stereo, true },
        { mono, mono, mono, true },
        { mono, stereo, mono, true },
        { mono, off, stereo, false },
        { stereo, off, mono, false },
        { mono, stereo, stereo, false },
        { juce::AudioChannelSet::createLCR(), off, juce::AudioChannelSet::createLCR(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((c.in.getDescription() + " / " + c.sidechain.getDescription() + " / " + c.out.getDescription())
                          .toStdString());
        EXPECT_EQ (plugin->isLayoutAccepted (HostedPlugin::makeLayout (c.in, c.sidechain, c.out)), c.accepted);
    }

    // A refused request leaves the default layout in place.
    EXPECT_EQ (plugin->getInstance().getBusesLayout(), HostedPlugin::makeLayout (stereo, off, stereo));
}

// Compares the whole table entry by entry, with the index standing for creation order. The sizes
// are checked fatally first, since the loop reads both lists with one index.
TEST_F (HostedBundle, ExposesAllParametersInCreationOrderWithHashedIds)
{
    const auto& expected = expectedLayout().parameters();
    ASSERT_EQ (expected.size(), 616u);

    const auto parameters = plugin->getParameters ({});
    ASSERT_EQ (parameters.size(), expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& e = expected[i];
        const auto& p = parameters[i];
        SCOPED_TRACE (e.id.toStdString());
        EXPECT_EQ (p.index, (int) i);
        EXPECT_EQ (p.vstId, vst3ParameterIdFor (e.id));
        // A second check by another route: the ID computed by the host helper must agree with the
        // one from the hash written out in this test.
        EXPECT_EQ (HostedPlugin::vst3IdForStringId (e.id), p.vstId);
        EXPECT_EQ (p.name, e.name);
        EXPECT_EQ (p.label, e.label);
        EXPECT_EQ (p.automatable, e.automatable);
        // Exactly one parameter may carry the host bypass flag, so every other entry is checked
        // for its absence too.
        EXPECT_EQ (p.isBypass, e.id == "bypass");

        switch (e.kind)
        {
            case Kind::floating:
                EXPECT_FALSE (p.discrete);
                EXPECT_EQ (p.numSteps, juce::AudioProcessor::getDefaultNumParameterSteps());
                // The host reports normalised defaults, so the plain default goes through the
                // skewed range first. Input gain 0 in -24 to 24 gives 0.5; spectrum fall 18 in 3
                // to 60 is linear and gives 15/57, about 0.263.
                EXPECT_NEAR (p.defaultValue, e.range().convertTo0to1 (e.defaultValue), 1.0e-6f);
                break;
            case Kind::boolean:
            case Kind::choice:
                EXPECT_TRUE (p.discrete);
                EXPECT_EQ (p.numSteps, e.choices.size());
                EXPECT_NEAR (p.defaultValue, e.defaultValue / (float) (e.choices.size() - 1), 1.0e-6f);
                break;
        }
    }
}

// Pins a few positions as literal numbers. The other order test follows the table's loops, so a
// change made to both the table and the plug-in would pass there but fail here.
TEST_F (HostedBundle, LandmarkIndicesOfTheHostOrder)
{
    const auto parameters = plugin->getParameters ({});
    ASSERT_EQ (parameters.size(), 616u);

    const std::pair<int, const char*> landmarks[] = { { 0, "input" },
                                                      { 2, "bypass" },
                                                      { 9, "band01_gain" },
                                                      { 245, "band16_external" },
                                                      { 246, "clipEnabled" },
                                                      { 270, "globalMix" },
                                                      { 341, "linearPhase" },
                                                      { 470, "kestrumQuality" },
                                                      { 599, "band01_spectral" },
                                                      { 614, "band16_spectral" },
                                                      { 615, "kestrumPreEq" } };
    for (const auto& [index, id] : landmarks)
        EXPECT_EQ (parameters[(size_t) index].vstId, vst3ParameterIdFor (id)) << id;

    EXPECT_EQ (parameters[9].name, "Band 1 Gain");
    EXPECT_EQ (parameters[614].name, "Band 16 Spectral");
}

// Asks the hosted parameters for texts at several normalised positions and compares them with the
// table's own conversion. This covers limits, skew, interval and decimals for floating entries,
// and every text for boolean and choice entries.
TEST_F (HostedBundle, ValueTextsFollowRangesSkewsAndChoices)
{
    const auto& expected = expectedLayout().parameters();
    const auto& hosted = plugin->getInstance().getParameters();
    ASSERT_EQ ((size_t) hosted.size(), expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& e = expected[i];
        auto* p = hosted[(int) i];
        SCOPED_TRACE (e.id.toStdString());

        if (e.kind == Kind::floating)
        {
            // The plug-in may round the skew one unit in the last place differently from
            // this test, so values are compared to within one step (or float resolution).
            const auto range = e.range();
            const auto decimals = decimalsFor (e.interval);
            for (const auto point : { 0.0f, 0.1f, 0.25f, 0.5f, 0.75f, 0.9f, 1.0f })
            {
                const auto text = p->getText (point, 1024);
                const auto value = range.convertFrom0to1 (point);
                // The larger of just over one interval and a share of the value. Near 30000 Hz the
                // second term is 0.012, well above 0.00101, because single precision cannot
                // resolve thousandths there.
                const auto tolerance = std::max (1.01 * e.interval, 4.0e-7 * std::abs (value));
                EXPECT_NEAR (text.getDoubleValue(), value, tolerance) << "at " << point;
                // With no decimals the text has no point, the search returns an empty string, and
                // its length 0 matches.
                EXPECT_EQ (text.fromFirstOccurrenceOf (".", false, false).length(), decimals) << text;
            }
            // The end positions are compared as exact texts, since 0 and 1 map straight to the
            // limits and need no rounding allowance.
            EXPECT_EQ (p->getText (0.0f, 1024), juce::String (e.minimum, decimals));
            EXPECT_EQ (p->getText (1.0f, 1024), juce::String (e.maximum, decimals));
        }
        else
        {
            const auto last = (float) (e.choices.size() - 1);
            // Choices are evenly spaced over 0 to 1. With the eight shelf slopes, k = 3 asks at
            // 3/7 and expects "24 dB/oct". Each list has at least two entries, so the divisor is
            // not zero.
            for (int k = 0; k < e.choices.size(); ++k)
                EXPECT_EQ (p->getText ((float) k / last, 1024), e.choices[k]);
        }
    }
}

// Checks the plug-in's text at position 0.5 and, separately, the skew this test computes against a
// literal. The second check keeps an error in skew() from going unnoticed in the tests that rely
// on it.
TEST_F (HostedBundle, SkewCentresSitAtMidTravel)
{
    // The centre values the layout publishes, and the skews they give.
    const std::tuple<const char*, const char*, float> centres[] = {
        { "band01_frequency", "1000.000", 0.2032145f },
        { "band01_q", "1.000", 0.2238789f },
        { "band01_ratio", "4.000", 0.3755213f },
        { "band01_attack", "10.000", 0.2306429f },
        { "band01_release", "150.000", 0.2643919f },
        { "band16_kestrumHarmonicsLow", "1000.000", 0.1518611f },
        { "band16_kestrumHarmonicsHigh", "1000.000", 0.1511988f },
        { "clipDrive", "0.000", 0.7564708f },
        { "clipOutput", "0.000", 1.7095115f },
        { "band01_gain", "0.000", 1.0f },
    };

    for (const auto& [id, text, skew] : centres)
    {
        SCOPED_TRACE (id);
        EXPECT_EQ (parameterFor (id).getText (0.5f, 1024), text);
        const auto& e = expectedLayout().parameters()[(size_t) expectedLayout().indexOf (id)];
        EXPECT_NEAR (e.skew(), skew, 1.0e-6f);
    }

    // Whole percent steps only for the saturation dynamics.
    EXPECT_EQ (parameterFor ("band03_kestrumDynamics").getText (0.2537f, 1024), "-49");
    EXPECT_EQ (parameterFor ("band03_kestrumBody").getText (0.25371f, 1024), "25.371");
}

TEST_F (HostedBundle, HostBypassIsTheBypassParameter)
{
    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass, plugin->getInstance().getParameters()[2]);
    EXPECT_EQ (bypass->getName (1024), "Bypass");

    auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (bypass);
    ASSERT_NE (hosted, nullptr);
    // The hosted parameter gives its ID as a decimal string, so it is parsed as a number before
    // being compared with the hash.
    EXPECT_EQ ((juce::uint32) hosted->getParameterID().getLargeIntValue(), vst3ParameterIdFor ("bypass"));
}

// With every parameter at its default the output must equal the input sample for sample, only
// later. It relies on other tests having reset what they edited.
TEST_F (HostedBundle, PassesAudioThroughDelayedByTheReportedLatency)
{
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto mono = juce::AudioChannelSet::mono();
    const auto off = juce::AudioChannelSet::disabled();

    for (const auto& layout : { stereo, mono })
    {
        SCOPED_TRACE (layout.getDescription().toStdString());
        ASSERT_TRUE (plugin->applyLayout (HostedPlugin::makeLayout (layout, off, layout)));

        // The 77 extra samples keep the length from being a multiple of the 480-sample block:
        // 48077 is 100 full blocks and a remainder of 77.
        const auto input = noise (layout.size(), 48000 + 77);
        const auto output = plugin->processSignal (input, 48000.0, 480);
        ASSERT_EQ (output.getNumChannels(), layout.size());
        const auto latency = plugin->waitForLatencyReport(); // the host takes the report asynchronously
        EXPECT_EQ (latency, 151);

        // Starts at the latency so that i - latency never goes below 0; the samples before it are
        // not compared. The comparison is exact, and fatal so that one mismatch does not produce
        // thousands of failures.
        for (int c = 0; c < layout.size(); ++c)
            for (int i = latency; i < input.getNumSamples(); ++i)
                ASSERT_EQ (output.getSample (c, i), input.getSample (c, i - latency)) << "channel " << c << " sample " << i;
    }

    // Puts the default layout back after the mono pass for the tests that share the instance.
    ASSERT_TRUE (plugin->applyLayout (HostedPlugin::makeLayout (stereo, off, stereo)));
}

TEST_F (HostedBundle, StateRoundTripRestoresParameters)
{
    // Normalised values, each different from its parameter's default, so a restore that did
    // nothing would be noticed. The set mixes floating, choice and boolean kinds and includes
    // parameters that are not automatable.
    const std::pair<const char*, float> edits[] = { { "band01_gain", 0.8f },           { "band07_type", 0.6f },
                                                    { "kestrumQuality", 1.0f },        { "band16_spectral", 1.0f },
                                                    { "kestrumPreEq", 1.0f },          { "output", 0.25f },
                                                    { "band12_kestrumDynamics", 0.3f } };

    for (const auto& [id, value] : edits)
        parameterFor (id).setValue (value);

    // Records what each parameter reports after the edit, so the later comparison is against the
    // value it really held and not the number requested.
    std::vector<float> edited;
    for (const auto& [id, value] : edits)
        edited.push_back (parameterFor (id).getValue());

    const auto state = plugin->getState();
    // An empty state would make the equality check at the end meaningless.
    ASSERT_GT (state.getSize(), 0u);

    // Moves every edited parameter away from the saved value before restoring; without this step
    // the checks below would pass even if setState had no effect.
    for (const auto& [id, value] : edits)
        parameterFor (id).setValue (parameterFor (id).getDefaultValue());

    plugin->setState (state);

    for (size_t i = 0; i < std::size (edits); ++i)
        EXPECT_NEAR (parameterFor (edits[i].first).getValue(), edited[i], 1.0e-6f) << edits[i].first;

    // A saved state restores to an identical state.
    plugin->setState (state);
    EXPECT_EQ (plugin->getState(), state);

    // Returns the shared instance to its defaults, which the audio test depends on.
    for (const auto& [id, value] : edits)
        parameterFor (id).setValue (parameterFor (id).getDefaultValue());
}
