// What the host cannot see of the layout: the string IDs, version hints, step sizes,
// the flat tree and the shared choice lists. The host-visible table (order, names,
// ranges, defaults, texts, automation) is checked on the built bundle by the host tests.

#include "processor/ParameterLayout.h"
#include "processor/VorelEQProcessor.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
class ParameterLayoutTest : public ::testing::Test
{
protected:
    const juce::Array<juce::AudioProcessorParameter*>& parameters() const { return processor->getParameters(); }

    juce::RangedAudioParameter& parameter (const juce::String& id) const
    {
        auto* p = processor->parameters.getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    static juce::String idOf (const juce::AudioProcessorParameter* p)
    {
        return dynamic_cast<const juce::RangedAudioParameter*> (p)->getParameterID();
    }

    // gtest builds a new fixture for each test, so every test sees a processor with untouched
    // defaults.
    std::unique_ptr<VorelEQProcessor> processor = std::make_unique<VorelEQProcessor>();
};
} // namespace

TEST (ParameterLayout, BandParameterIdPadsTheBandNumber)
{
    // The band index counts from 0, while the id counts from 1 and is padded to two digits: index
    // 8 gives band09 and index 9 gives band10.
    EXPECT_EQ (bandParameterId (0, "gain"), "band01_gain");
    EXPECT_EQ (bandParameterId (8, "q"), "band09_q");
    EXPECT_EQ (bandParameterId (9, "q"), "band10_q");
    EXPECT_EQ (bandParameterId (15, "kestrumDriveBoost"), "band16_kestrumDriveBoost");
}

TEST_F (ParameterLayoutTest, HoldsAllParametersInCreationOrderWithUniqueIds)
{
    // The count is checked against both the constant and the literal, so changing numParameters
    // along with the layout still fails until 616 is changed here. The assertions also protect the
    // indexing further down.
    ASSERT_EQ (parameters().size(), numParameters);
    ASSERT_EQ (numParameters, 616);

    // The set swallows duplicates, so two parameters with the same id would leave it one short.
    std::set<juce::String> ids;
    for (auto* p : parameters())
        ids.insert (idOf (p));
    EXPECT_EQ (ids.size(), 616u);

    // These pin the index of chosen parameters. A parameter inserted earlier moves all later ones
    // and breaks the landmarks behind it; only an addition at the very end leaves them all in
    // place.
    const std::pair<int, juce::String> landmarks[] = { { 0, "input" },
                                                       { 5, "fall" },
                                                       { 6, bandParameterId (0, "enabled") },
                                                       { 9, bandParameterId (0, "gain") },
                                                       { 245, bandParameterId (15, "external") },
                                                       { 254, bandParameterId (0, "slope72") },
                                                       { 293, bandParameterId (0, "cutSlopeExtra") },
                                                       { 294, bandParameterId (0, "shelfShape") },
                                                       { 358, bandParameterId (0, "kestrum") },
                                                       { 439, bandParameterId (0, "kestrumHarmonicsHigh") },
                                                       { 470, "kestrumQuality" },
                                                       { 598, bandParameterId (15, "kestrumDriveBoost") },
                                                       { 614, bandParameterId (15, "spectral") },
                                                       { 615, "kestrumPreEq" } };
    for (const auto& [index, id] : landmarks)
        EXPECT_EQ (idOf (parameters()[index]), id) << index;

    // Display names use the plain number where ids are padded: band01_gain shows as Band 1 Gain.
    EXPECT_EQ (parameters()[9]->getName (64), "Band 1 Gain");
    EXPECT_EQ (parameters()[598]->getName (64), "Band 16 Kestrum Drive Boost");
}

TEST_F (ParameterLayoutTest, OneFlatListWithoutGroups)
{
    // The false argument keeps both calls from descending into subgroups, so finding 616
    // parameters means that each one sits directly at the root.
    EXPECT_TRUE (processor->getParameterTree().getSubgroups (false).isEmpty());
    EXPECT_EQ (processor->getParameterTree().getParameters (false).size(), 616);
}

TEST_F (ParameterLayoutTest, VersionHintsAndAutomation)
{
    for (auto* p : parameters())
    {
        const auto id = idOf (p);
        // The two groups overlap. The spectral parameters and kestrumPreEq carry version hint 2
        // and cannot be automated; kestrumQuality cannot be automated either but keeps hint 1.
        // JUCE orders Audio Unit parameters by this hint, so changing one can move a parameter in
        // that format.
        const bool late = id == "kestrumPreEq" || id.endsWith ("_spectral");
        const bool fixed = late || id == "kestrumQuality";
        SCOPED_TRACE (id.toStdString());
        EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (p)->getVersionHint(), late ? 2 : 1);
        EXPECT_EQ (p->isAutomatable(), !fixed);
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_FALSE (p->isOrientationInverted());
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);
    }
}

TEST_F (ParameterLayoutTest, FloatStepsAreOneThousandthExceptSaturationDynamics)
{
    int floats = 0;
    for (auto* p : parameters())
    {
        if (auto* f = dynamic_cast<juce::AudioParameterFloat*> (p))
        {
            ++floats;
            const auto expected = idOf (p).endsWith ("_kestrumDynamics") ? 1.0f : 0.001f;
            EXPECT_EQ (f->range.interval, expected) << idOf (p);
        }
    }
    // This is 11 global floats plus 18 in each of the 16 bands, 299 in all. The count also catches
    // a float parameter that became another type and would otherwise escape the loop unnoticed.
    EXPECT_EQ (floats, 11 + 16 * 18);

    auto& dynamics = parameter (bandParameterId (4, "kestrumDynamics"));
    // The conversion snaps to the step of 1 first, so 37.4 becomes 37, and the text shows no
    // decimals.
    EXPECT_EQ (dynamics.getText (dynamics.convertTo0to1 (37.4f), 16), "37");
    EXPECT_EQ (dynamics.getNormalisableRange().skew, 1.0f);
}

TEST_F (ParameterLayoutTest, SkewCentresMapMidTravel)
{
    // Each pair names the value, in the parameter's own units, that must sit at exactly half
    // travel of the control.
    const std::pair<juce::String, float> centres[] = {
        { bandParameterId (0, "frequency"), 1000.0f },
        { bandParameterId (0, "q"), 1.0f },
        { bandParameterId (0, "ratio"), 4.0f },
        { bandParameterId (0, "attack"), 10.0f },
        { bandParameterId (0, "release"), 150.0f },
        { bandParameterId (7, "kestrumHarmonicsLow"), 1000.0f },
        { bandParameterId (7, "kestrumHarmonicsHigh"), 1000.0f },
        { "clipDrive", 0.0f },
        { "clipOutput", 0.0f },
        { "input", 0.0f },
    };
    for (const auto& [id, centre] : centres)
        EXPECT_NEAR (parameter (id).convertFrom0to1 (0.5f), centre, 1.0e-3f) << id;

    // A centre outside the range leaves the range linear.
    EXPECT_EQ (parameter ("fall").getNormalisableRange().skew, 1.0f);
    EXPECT_EQ (parameter ("clipThreshold").getNormalisableRange().skew, 1.0f);
    EXPECT_EQ (parameter (bandParameterId (2, "gain")).getNormalisableRange().skew, 1.0f);
    // The skew is ln 0.5 divided by the logarithm of the centre's share of the range. For
    // clipDrive, 0 lies at 40 percent, and 0.69315 / 0.91629 gives 0.75647. For clipOutput it lies
    // at two thirds, and 0.69315 / 0.40547 gives 1.7095. Moving either end of a range changes its
    // number.
    EXPECT_NEAR (parameter ("clipDrive").getNormalisableRange().skew, 0.7564708f, 1.0e-6f);
    EXPECT_NEAR (parameter ("clipOutput").getNormalisableRange().skew, 1.7095115f, 1.0e-6f);
}

TEST_F (ParameterLayoutTest, DefaultsThatMatter)
{
    // A new instance starts with kestrumOnly on, whereas a stored state that lacks the entry
    // restores it as off. The two values must be kept apart.
    EXPECT_TRUE (processor->parameters.getParameterAsValue (bandParameterId (3, "kestrumOnly")).getValue());
    EXPECT_EQ (parameter (bandParameterId (3, "shelfShape")).getCurrentValueAsText(), "Normal");
    EXPECT_EQ (parameter ("clipOS").getCurrentValueAsText(), "4x");
    EXPECT_EQ (parameter ("kestrumQuality").getCurrentValueAsText(), "STANDARD / 4x");
    // getValue returns the normalised value, so 1.0 means that the switch is on.
    for (const auto* id : { "analyzer", "spectrumPre", "spectrumPost" })
        EXPECT_EQ (parameter (id).getValue(), 1.0f) << id;
    auto& harmonicsHigh = parameter (bandParameterId (0, "kestrumHarmonicsHigh"));
    // The default is held in normalised form and has to be converted back to its own units before
    // the comparison.
    EXPECT_FLOAT_EQ (harmonicsHigh.convertFrom0to1 (harmonicsHigh.getDefaultValue()), 10000.0f);
}

TEST (ParameterLayout, SharedChoiceLists)
{
    // The order matters as much as the words. A choice parameter holds an index, and the presets
    // rely on it, for example type 3 for Low Cut, so an entry inserted in the middle would change
    // what existing presets and stored states mean.
    EXPECT_EQ (filterTypeChoices,
               juce::StringArray ({ "Bell", "Low Shelf", "High Shelf", "Low Cut", "High Cut", "Notch" }));
    EXPECT_EQ (channelChoices, juce::StringArray ({ "Stereo", "Mid", "Side", "Left", "Right" }));
    EXPECT_EQ (componentChoices, juce::StringArray ({ "All", "Transient", "Sustain" }));
    EXPECT_EQ (characterChoices, juce::StringArray ({ "Warm Tape", "Warm Tube" }));
    EXPECT_EQ (updateIndicatorColour, juce::Colour (30, 144, 255));
}
