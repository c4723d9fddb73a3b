// The band card: what it shows for each kind of band, its layout, its edits as undo steps and
// host gestures, its meter, its title drag and drawer placement, bad input, and gestures held
// while it goes away.

#include "CardTestSupport.h"

#include "support/AllocationCounter.h"

#include <limits>

using cardtest::BandValues;
using cardtest::CardFixture;
using cardtest::r;
using vorelui::BandCard;
using vorelui::Theme;

namespace
{
// Values that a plain range check can miss: every ordered comparison with NaN is false.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// One kind of band and all that the card must show for it. Both state tests run the rows at each
// scale, the first for visibility, enabling and text, the second for the layout.
struct StateCase
{
    const char* name;
    BandValues values;
    // Three heights occur: 264 for cuts, shelves and the notch, 292 for a bell and 418 for a bell
    // with saturation. Bypassing or disabling the band does not change its height.
    float height; // before scaling
    // onlyShown stands for two buttons, the routing button and the saturation button, which appear
    // together on bells.
    bool active, qShown, shapeShown, saturationShown, onlyShown;
    // gainEnabled stands for the gain knob and six dynamics controls that share one condition.
    // Spectral needs more: a bell working on transients keeps its gain but loses spectral.
    bool gainEnabled, spectralEnabled;
    // Checked even while the box is hidden, so a bell or a notch must hold an empty list and not
    // the slopes of an earlier type.
    int shapeItems;
    const char* shapeSelected;
    const char* shapeTooltip;
    const char* gainTooltip;
    const char* onlyText;
};

const char* const bellGain = "Bell EQ gain.";
// Shown while saturation runs without the EQ: the gain is disabled but its value is kept. With
// kestrumOnly at 0 the plain text comes back.
const char* const savedGain = "Saved EQ gain. Bypassed in KESTRUM ONLY; restored by KESTRUM + EQ.";
const char* const cutTip = "Actual Cut slope";
const char* const shelfTip = "Shelf slope: 6 to 96 dB/oct";

// clang-format off
const StateCase stateCases[] = {
    //  name                    values                                                 h    act    q      shape  sat    only   gain   spec  items selected     shape tip gain tip   only text
    { "lowCut12",             { { "enabled", 1 }, { "type", 3 } },                     264, true,  false, true,  false, false, false, false, 7, "12 dB/oct", cutTip,   bellGain,  "KESTRUM ONLY" },
    { "lowCut18",             { { "enabled", 1 }, { "type", 3 }, { "cutSlopeExtra", 2 } }, 264, true, false, true, false, false, false, false, 7, "18 dB/oct", cutTip, bellGain, "KESTRUM ONLY" },
    { "highCut72",            { { "enabled", 1 }, { "type", 4 }, { "slope72", 1 } },   264, true,  false, true,  false, false, false, false, 7, "72 dB/oct", cutTip,   bellGain,  "KESTRUM ONLY" },
    { "lowShelfOriginal",     { { "enabled", 1 }, { "type", 1 } },                     264, true,  false, true,  false, false, true,  false, 8, "Original",  shelfTip, bellGain,  "KESTRUM ONLY" },
    { "highShelf96",          { { "enabled", 1 }, { "type", 2 }, { "shelfSlope", 7 } }, 264, true, false, true,  false, false, true,  false, 8, "96 dB/oct", shelfTip, bellGain,  "KESTRUM ONLY" },
    { "notch",                { { "enabled", 1 }, { "type", 5 } },                     264, true,  true,  false, false, false, false, false, 0, "",          "",       bellGain,  "KESTRUM ONLY" },
    { "bell",                 { { "enabled", 1 } },                                    292, true,  true,  false, false, true,  true,  true,  0, "",          "",       bellGain,  "KESTRUM ONLY" },
    { "bellOnTransients",     { { "enabled", 1 }, { "component", 1 } },                292, true,  true,  false, false, true,  true,  false, 0, "",          "",       bellGain,  "KESTRUM ONLY" },
    { "saturatingBellOnly",   { { "enabled", 1 }, { "kestrum", 1 } },                  418, true,  true,  false, true,  true,  false, false, 0, "",          "",       savedGain, "KESTRUM ONLY" },
    { "saturatingBellWithEq", { { "enabled", 1 }, { "kestrum", 1 }, { "kestrumOnly", 0 } }, 418, true, true, false, true, true, true, true, 0, "",          "",       bellGain,  "KESTRUM + EQ" },
    { "bypassedSaturating",   { { "enabled", 1 }, { "kestrum", 1 }, { "bypassed", 1 } }, 418, false, true, false, true, true,  false, false, 0, "",          "",       savedGain, "KESTRUM ONLY" },
    { "disabledBell",         {},                                                      292, false, true,  false, false, true,  true,  true,  0, "",          "",       bellGain,  "KESTRUM ONLY" },
};
// clang-format on

class BandCardState : public ::testing::TestWithParam<cardtest::AtScale<StateCase>>, public CardFixture
{
};
} // namespace

// Sets the parameters first and opens the card afterwards, so this covers the state a card takes
// on at opening. Changes to an open card are covered by the refresh tests.
TEST_P (BandCardState, ShowsEnablesAndSizesWhatTheBandUses)
{
    const auto& [c, s] = GetParam();
    // A band other than the first, so a card that always read band 0 would fail.
    setBandValues (2, c.values);
    auto& card = open (2, s);

    EXPECT_EQ (card.getWidth(), r (264, s));
    EXPECT_EQ (card.getHeight(), r (c.height, s));
    EXPECT_EQ (card.activeButton.getToggleState(), c.active);
    // Delta can be pressed only while the band is active, so both the bypassed and the disabled
    // row turn it off.
    EXPECT_EQ (card.deltaButton.isEnabled(), c.active);

    EXPECT_EQ (card.qControl.isVisible(), c.qShown);
    EXPECT_EQ (card.shapeBox.isVisible(), c.shapeShown);
    // The character buttons and the tab show with the saturation; the values also follow ON.
    for (juce::Component* shownOnly : { (juce::Component*) &card.tapeButton, (juce::Component*) &card.tubeButton,
                                        (juce::Component*) &card.bulkButton, (juce::Component*) &card.cleanButton,
                                        (juce::Component*) &card.harmonicsTab })
        EXPECT_EQ (shownOnly->isVisible(), c.saturationShown) << shownOnly->getComponentID();
    // Visibility and enabling follow different rules here: saturation shows these controls, the ON
    // state enables them. The enabled state is compared even in rows where they are hidden, so a
    // plain active bell must have them enabled.
    for (juce::Component* value : { (juce::Component*) &card.dynamicsSlider, (juce::Component*) &card.dynamicsLabel,
                                    (juce::Component*) &card.driveControl, (juce::Component*) &card.mixControl,
                                    (juce::Component*) &card.colorControl, (juce::Component*) &card.bodyControl })
    {
        EXPECT_EQ (value->isVisible(), c.saturationShown) << value->getComponentID();
        EXPECT_EQ (value->isEnabled(), c.active) << value->getComponentID();
    }
    EXPECT_EQ (card.onlyButton.isVisible(), c.onlyShown);
    EXPECT_EQ (card.saturationButton.isVisible(), c.onlyShown);
    EXPECT_EQ (card.onlyButton.getButtonText(), c.onlyText);

    // All seven must agree with one flag, so a control that drops out of the shared condition is
    // named by its component ID.
    for (juce::Component* gainLike : { (juce::Component*) &card.gainControl, (juce::Component*) &card.dynamicToggle,
                                       (juce::Component*) &card.detectorBox, (juce::Component*) &card.thresholdControl,
                                       (juce::Component*) &card.rangeControl, (juce::Component*) &card.attackControl,
                                       (juce::Component*) &card.releaseControl })
        EXPECT_EQ (gainLike->isEnabled(), c.gainEnabled) << gainLike->getComponentID();
    EXPECT_EQ (card.gainControl.slider.getTooltip(), c.gainTooltip);
    EXPECT_EQ (card.spectralButton.isEnabled(), c.spectralEnabled);

    EXPECT_EQ (card.shapeBox.getNumItems(), c.shapeItems);
    // A hidden box has no text worth comparing, and its item count has been checked above.
    if (c.shapeShown)
    {
        EXPECT_EQ (card.shapeBox.getText(), c.shapeSelected);
        EXPECT_EQ (card.shapeBox.getTooltip(), c.shapeTooltip);
    }
}

// Collects the children that are visible in this state and compares them with the card's edges,
// the meter strip and each other. Only direct children are seen, so the drawer, which belongs to
// the window, takes no part.
TEST_P (BandCardState, LaysEveryShownControlOutInsideTheCardWithoutOverlaps)
{
    const auto& [c, s] = GetParam();
    setBandValues (2, c.values);
    auto& card = open (2, s);

    // The meter strip below the last row holds only the EQ target box.
    const auto meterTop = card.componentBox.getY();
    // Placed from the card's right and bottom edges, so it moves down with the meter when the card
    // grows.
    EXPECT_EQ (card.componentBox.getBounds(),
               juce::Rectangle<int> (r (264, s) - r (113, s), card.getHeight() - r (30, s), r (48, s), r (16, s)));

    std::vector<juce::Component*> shown;
    // The EQ target box is left out because it lies below the line that all other controls must
    // stay above.
    for (auto* child : card.getChildren())
        if (child->isVisible() && child != &card.componentBox)
            shown.push_back (child);

    for (auto* child : shown)
    {
        const auto b = child->getBounds();
        EXPECT_FALSE (b.isEmpty()) << child->getComponentID();
        // The margins are made one pixel smaller to leave room for rounding at fractional scales.
        EXPECT_TRUE (card.getLocalBounds().reduced (r (10, s) - 1, r (6, s) - 1).contains (b))
            << child->getComponentID() << " " << b.toString();
        EXPECT_LE (b.getBottom(), meterTop) << child->getComponentID();
        for (auto* other : shown)
        {
            if (other != child)
            {
                // Controls may share an edge, since JUCE counts rectangles as intersecting only
                // when they have an area in common.
                EXPECT_FALSE (b.intersects (other->getBounds()))
                    << child->getComponentID() << " and " << other->getComponentID();
            }
        }
    }

    // The title row from the right: close, delta, ON; the shape box sits centred where Q would be.
    EXPECT_EQ (card.closeButton.getBounds(),
               juce::Rectangle<int> (r (264, s) - r (10, s) - r (27, s), r (6, s), r (27, s), r (23, s)));
    // The row is built from the right, each button placed against its neighbour, and the title
    // takes the width that is left. A change to the close button's width therefore moves
    // everything else in the row.
    EXPECT_EQ (card.deltaButton.getRight(), card.closeButton.getX() - r (7, s));
    EXPECT_EQ (card.activeButton.getRight(), card.deltaButton.getX() - r (7, s));
    EXPECT_EQ (card.titleLabel.getBounds(),
               juce::Rectangle<int> (r (10, s), r (6, s), card.activeButton.getX() - r (10, s), r (23, s)));
    // Compared in every row, including those where one or both are hidden, so the layout has to
    // give Q and the shape box matching places whichever is in use.
    EXPECT_EQ (card.shapeBox.getBounds().getCentreY(), card.qControl.getBounds().getCentreY());
    EXPECT_EQ (card.shapeBox.getX(), card.qControl.getX());
    EXPECT_EQ (card.dynamicToggle.getButtonText(), "DYNAMIC EQ");
}

// Multiplies the rows by the scales, so each kind of band is tested at every scale and the scale
// is part of the test name.
INSTANTIATE_TEST_SUITE_P (Bands, BandCardState, ::testing::ValuesIn (cardtest::atEachScale (stateCases)),
                          cardtest::atScaleName<StateCase>);

//==============================================================================
namespace
{
// The tests on this fixture read the card's state and never ask for a window on the display, so
// they have no skip.
struct BandCardRefresh : ::testing::Test, CardFixture
{
};
} // namespace

TEST_F (BandCardRefresh, TitleNumbersTheBandFrom01To16)
{
    // The first and last band show both the offset of one and the two digits: index 0 gives 01 and
    // index 15 gives 16.
    EXPECT_EQ (open (0).titleLabel.getText(), "BAND 01");
    EXPECT_EQ (open (15).titleLabel.getText(), "BAND 16");
    EXPECT_EQ (cardOwner->getComponentID(), "bandCard");
}

TEST_F (BandCardRefresh, TypeChangesResizeTheCardAndRebuildTheSlopeListOnlyForANewKind)
{
    for (auto s : cardtest::scales)
    {
        SCOPED_TRACE (s);
        // Type and saturation are set back explicitly, since the pass before ended with saturation
        // on.
        setBandValues (0, { { "enabled", 1 }, { "type", 0 }, { "kestrum", 0 } });
        auto& card = open (0, s);
        EXPECT_EQ (card.getHeight(), r (292, s));

        // As the editor's frame update does after a host change.
        setBand (0, "type", 4);
        card.refreshCard();
        // The bell's 292 shrinks to the cut's 264, so the refresh must change the card's size as
        // well as its contents.
        EXPECT_EQ (card.getHeight(), r (264, s));
        EXPECT_EQ (card.shapeBox.getNumItems(), 7);

        setBand (0, "type", 3);
        card.refreshCard();
        // Going from type 4 to type 3 stays within the cuts, kind 1, which share one list of seven
        // slopes starting at 6 dB.
        EXPECT_EQ (card.shapeListKind, 1);
        EXPECT_EQ (card.shapeBox.getItemText (0), "6 dB/oct");

        setBand (0, "type", 1);
        card.refreshCard();
        // Shelves are kind 2, with eight entries: one more than the cuts, beginning with Original.
        EXPECT_EQ (card.shapeListKind, 2);
        EXPECT_EQ (card.shapeBox.getNumItems(), 8);
        EXPECT_EQ (card.shapeBox.getItemText (0), "Original");

        setBand (0, "type", 0);
        setBand (0, "kestrum", 1);
        card.refreshCard();
        // Two parameters change before this single refresh, and the card must arrive at the
        // saturating bell's layout in one go.
        EXPECT_EQ (card.getHeight(), r (418, s));
        EXPECT_TRUE (card.harmonicsTab.isVisible());
        EXPECT_TRUE (card.driveControl.isVisible());
        EXPECT_FALSE (card.shapeBox.isVisible());
    }
}

TEST_F (BandCardRefresh, MonoInputDisablesSideAndRightAtOpening)
{
    // Set before the card opens. There is no refresh in this test, so the disabled items have to
    // come from the opening itself.
    processor->monoInput = true;
    auto& card = open (0);
    // Item ids start at 1. Ids 3 and 5 are the two that mono input turns off, and the other three
    // stay available.
    for (int id = 1; id <= 5; ++id)
        EXPECT_EQ (card.channelBox.isItemEnabled (id), id != 3 && id != 5) << id;

    processor->monoInput = false;
    // The card is opened again to pick up the changed flag, and the two disabled items must be
    // available once more.
    auto& stereo = open (0);
    for (int id = 1; id <= 5; ++id)
        EXPECT_TRUE (stereo.channelBox.isItemEnabled (id)) << id;
}

TEST_F (BandCardRefresh, ExternalDetectorWithoutSidechainWarnsInItsTooltip)
{
    const juce::String normal = "Dynamic EQ detector: internal band signal or the host's external sidechain bus.";
    const juce::String warning = "External sidechain selected, but the host sidechain bus is not currently connected.";
    setBandValues (0, { { "enabled", 1 }, { "dynamic", 1 } });
    auto& card = open (0);
    EXPECT_EQ (card.detectorBox.getTooltip(), normal);

    setBand (0, "external", 1);
    card.refreshCard();
    EXPECT_EQ (card.detectorBox.getText(), "SC EXT");
    // The warning needs both conditions: the external detector chosen and no sidechain connected.
    // The step before had only the second, the step after has only the first.
    EXPECT_EQ (card.detectorBox.getTooltip(), warning);

    processor->sidechainActive = true;
    card.refreshCard();
    EXPECT_EQ (card.detectorBox.getTooltip(), normal);
}

TEST_F (BandCardRefresh, PowerTooltipNamesTheCharacterWithAnEnDash)
{
    const auto expected = [] (const char* character)
    {
        // The dash is given as UTF-8 bytes, so the text goes through CharPointer_UTF8 to be
        // decoded. The literal is split right after the last byte because a hex escape takes in
        // every hex digit that follows, and the 3 and 0 of 30 would become part of it.
        return "Enable / bypass KESTRUM / " + juce::String (character) +
               juce::String (juce::CharPointer_UTF8 (". DRIVE (0\xe2\x80\x93"
                                                     "30 dB) sets intensity; GRAMS sets parallel amount. Routing "
                                                     "and settings are remembered while off."));
    };
    // The flags outrank the mode, and clean outranks bulk: with both flags set the name is CLEAN /
    // DENSE. The mode only decides when neither flag is on.
    const std::pair<BandValues, const char*> cases[] = {
        { { { "kestrumMode", 0 } }, "Warm Tape" },
        { { { "kestrumMode", 1 } }, "Warm Tube" },
        { { { "kestrumBulk", 1 } }, "BULK" },
        { { { "kestrumBulk", 1 }, { "kestrumCleanDense", 1 } }, "CLEAN / DENSE" },
    };
    auto& card = open (0);
    for (const auto& [values, character] : cases)
    {
        // Clears all three parameters first, because a row sets only what it needs and the card
        // stays open between rows.
        setBandValues (0, { { "kestrumMode", 0 }, { "kestrumBulk", 0 }, { "kestrumCleanDense", 0 } });
        setBandValues (0, values);
        card.refreshCard();
        EXPECT_EQ (card.saturationButton.getTooltip(), expected (character)) << character;
    }
}

TEST_F (BandCardRefresh, CharacterButtonsLightOneCharacter)
{
    // The four flags are the buttons' expected states, and each row has exactly one of them true.
    struct Case
    {
        const char* name;
        BandValues values;
        bool tape, tube, bulk, clean;
    };
    // The third row keeps mode 1 under bulk: the tube choice is stored but its button must be
    // dark. The fourth sets both flags, and only clean may light.
    const Case cases[] = {
        { "tape", { { "kestrumMode", 0 } }, true, false, false, false },
        { "tube", { { "kestrumMode", 1 } }, false, true, false, false },
        { "bulkKeepsTube", { { "kestrumMode", 1 }, { "kestrumBulk", 1 } }, false, false, true, false },
        { "cleanOverBulk", { { "kestrumBulk", 1 }, { "kestrumCleanDense", 1 } }, false, false, false, true },
    };
    setBandValues (0, { { "enabled", 1 }, { "kestrum", 1 } });
    auto& card = open (0);
    for (const auto& c : cases)
    {
        setBandValues (0, { { "kestrumMode", 0 }, { "kestrumBulk", 0 }, { "kestrumCleanDense", 0 } });
        setBandValues (0, c.values);
        card.refreshCard();
        EXPECT_EQ (card.tapeButton.getToggleState(), c.tape) << c.name;
        EXPECT_EQ (card.tubeButton.getToggleState(), c.tube) << c.name;
        EXPECT_EQ (card.bulkButton.getToggleState(), c.bulk) << c.name;
        EXPECT_EQ (card.cleanButton.getToggleState(), c.clean) << c.name;
    }
}

TEST_F (BandCardRefresh, BadInputIsClampedAndWritesNothing)
{
    // A cut, so that the slope list is in use and the bad slope values below have something to
    // select.
    setBandValues (0, { { "enabled", 1 }, { "type", 3 }, { "kestrum", 1 } });
    auto& card = open (0);
    // Starts listening after the valid setup, so anything it records comes from handling the bad
    // values.
    ParameterRecorder recorder (*processor);

    // Raw values no parameter would hold: the snapshot and the card clamp them.
    auto& raw = processor->rawParameters;
    // Stored straight into the raw table, past the parameters' own ranges. A slope of 9 is too
    // high, an extra slope of -4 is too low, and the harmonics range gets NaN at both ends.
    raw.slots[(size_t) RawParameterTable::bandSlot (0, RawParameterTable::slopeParam)]->store (9.0f);
    raw.slots[(size_t) (RawParameterTable::cutSlopeExtraBase + 0)]->store (-4.0f);
    raw.slots[(size_t) (RawParameterTable::kestrumHarmonicsLowBase + 0)]->store (notANumber);
    raw.slots[(size_t) (RawParameterTable::kestrumHarmonicsHighBase + 0)]->store (notANumber);
    processor->bandGainMeters[0] = notANumber;
    processor->bandSaturationMeters[0] = infinity;
    card.refreshCard();
    // Any item will do here, as long as clamping leaves one selected and not an index outside the
    // list.
    EXPECT_GE (card.shapeBox.getSelectedItemIndex(), 0);
    EXPECT_FALSE (card.harmonicsTab.rangeActive);
    // Neither the NaN gain nor the infinite saturation may light a segment. The snapshot taken
    // next also runs the painting code with these values.
    EXPECT_EQ (card.readMeter().litSegments, 0);
    (void) card.createComponentSnapshot (card.getLocalBounds());

    // A parent smaller than the card keeps the card at the margin.
    juce::Component small;
    small.setSize (100, 80);
    small.addAndMakeVisible (card);
    card.refreshCard();
    // In a parent of 100 by 80 the card cannot fit at all, so the top left margin wins and the
    // card runs over the right and bottom edges.
    EXPECT_EQ (card.getPosition(), juce::Point<int> (8, 8));

    // Clamping may only affect what is shown. Writing a corrected value back would reach the host
    // as an edit the user never made.
    EXPECT_TRUE (recorder.writes().empty());
    EXPECT_TRUE (recorder.gestures().empty());
    // The parent is a local that goes away at the end of the test, while the fixture still owns
    // the card, so the two are parted first.
    small.removeChildComponent (&card);
}

namespace
{
// Mouse events are made from the desktop's mouse source, which wants a display.
struct BandCardUnparentedDisplay : ::testing::Test, CardFixture
{
};
} // namespace

// Goes through the paths that need a parent, namely refreshing, placing the drawer and dragging
// the title, on a card that has none. Each must leave the position alone.
TEST_F (BandCardUnparentedDisplay, NothingMovesAndTheDrawerStaysHidden)
{
    // The open flag and the saturation would show the drawer on a card with a parent, so only the
    // lack of one can keep it hidden.
    processor->editorUiState.harmonicsDrawer[0] = true;
    setBandValues (0, { { "enabled", 1 }, { "kestrum", 1 } });
    auto& card = open (0, 1.0f, false);
    card.setTopLeftPosition (-500, 3000);
    card.refreshCard();
    card.positionHarmonicsDrawer();

    const auto now = juce::Time::getCurrentTime();
    // Built by hand and passed straight to the card's mouse methods, because there is no window to
    // send it through. The point (20, 5) lies in the title strip, where a press would normally
    // start a drag.
    const juce::MouseEvent press (juce::Desktop::getInstance().getMainMouseSource(), { 20.0f, 5.0f },
                                  juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &card, &card,
                                  now, { 20.0f, 5.0f }, now, 1, false);
    card.mouseDown (press);
    card.mouseDrag (press.withNewPosition (juce::Point<float> (300.0f, 300.0f)));
    card.mouseUp (press);

    // The position lies far outside any sensible window, so even a clamp without a drag would show
    // up as a change.
    EXPECT_EQ (card.getPosition(), juce::Point<int> (-500, 3000));
    EXPECT_EQ (card.harmonicsDrawer.getParentComponent(), nullptr);
    EXPECT_FALSE (card.harmonicsDrawer.isVisible());
}

TEST_F (BandCardRefresh, RefreshOfAnUnchangedBandAllocatesNothing)
{
    struct Case
    {
        const char* name;
        BandValues values;
        bool drawer;
    };
    const Case cases[] = {
        { "lowCut", { { "enabled", 1 }, { "type", 3 } }, false },
        { "saturatingBellDrawerOpen", { { "enabled", 1 }, { "kestrum", 1 }, { "kestrumHarmonicsLow", 100 } }, true },
        { "saturatingBellDrawerShut", { { "enabled", 1 }, { "kestrum", 1 }, { "external", 1 } }, false },
    };
    // Raised before each use, so the rows run on bands 1, 2 and 3 and no row inherits values from
    // another.
    int band = 0;
    for (const auto& c : cases)
    {
        setBandValues (++band, c.values);
        processor->editorUiState.harmonicsDrawer[(size_t) band] = c.drawer;
        auto& card = open (band);
        // The fixture records marker calls in this vector. Room is reserved beforehand, since its
        // growth during the counted refreshes would be taken for an allocation by the card.
        markers.reserve (64);
        // One refresh outside the count lets the card settle, so the counted ones see a band that
        // has not changed.
        card.refreshCard();

        // Must come after the reserve and the first refresh, as only what happens during its
        // lifetime is meant to count.
        const AllocationCounter allocations;
        for (int i = 0; i < 8; ++i)
            card.refreshCard();
        EXPECT_EQ (allocations.allocations(), 0u) << c.name;
        // Confirms that the row measured what it was meant to, with the drawer's own refresh
        // included or left out.
        EXPECT_EQ (card.harmonicsDrawer.isVisible(), c.drawer) << c.name;
    }
}

//==============================================================================
// What the card draws, read from its pixels.
namespace
{
// One pair of meter readings and the bar expected from it. The row's band values decide whether
// the saturation reading can be shown at all.
struct MeterCase
{
    const char* name;
    BandValues values;
    // A gain reading comes first: 0.02 hides a saturation of 0.5, while 0.009 is small enough to
    // let the saturation show. With kestrumOnly at 0 the saturation is not shown even when the
    // gain reads 0.
    float gainMeter, saturationMeter;
    // Of 28 segments, 6 dB lights 14 and 15 dB fills the bar. Saturation lights them by its share:
    // 0.25 gives 7 and 0.5 gives 14. Mode 0 is gain and 1 is saturation, which becomes 3 when
    // drive 24 and extra drive 6 add up to 30, but not at 24 alone.
    int mode, lit;
    const char* number; // "" when any text will do
};

const BandValues onlySaturation { { "enabled", 1 }, { "kestrum", 1 } };

// clang-format off
const MeterCase meterCases[] = {
    { "reduction6dB",           { { "enabled", 1 } }, 6.0f,     0.0f,       0, 14, "6.0 dB" },
    { "boost6dBShowsItsSize",   { { "enabled", 1 } }, -6.0f,    0.0f,       0, 14, "6.0 dB" },
    { "reduction15dB",          { { "enabled", 1 } }, 15.0f,    0.0f,       0, 28, "15.0 dB" },
    { "reduction0dB",           { { "enabled", 1 } }, 0.0f,     0.0f,       0, 0,  "0.0 dB" },
    { "reductionNaN",           { { "enabled", 1 } }, notANumber, 0.0f,     0, 0,  "0.0 dB" },
    { "reductionInfinite",      { { "enabled", 1 } }, infinity, 0.0f,       0, 0,  "0.0 dB" },
    { "reductionHuge",          { { "enabled", 1 } }, 1.0e30f,  0.0f,       0, 28, "" },
    { "saturation50",           onlySaturation,       0.0f,     0.5f,       1, 14, "50%" },
    { "saturationDrive30dB",    { { "enabled", 1 }, { "kestrum", 1 }, { "kestrumDrive", 24 }, { "kestrumDriveExtra", 6 } },
                                                      0.0f,     0.5f,       3, 14, "50%" },
    { "saturationDrive24dB",    { { "enabled", 1 }, { "kestrum", 1 }, { "kestrumDrive", 24 } },
                                                      0.0f,     0.5f,       1, 14, "50%" },
    { "saturationNaN",          onlySaturation,       0.0f,     notANumber, 1, 0,  "0%" },
    { "saturationHuge",         onlySaturation,       0.0f,     1.0e9f,     1, 28, "100%" },
    { "saturationUnderFloor",   onlySaturation,       0.009f,   0.25f,      1, 7,  "25%" },
    { "saturationMaskedByGain", onlySaturation,       0.02f,    0.5f,       0, 1,  "0.0 dB" },
    { "saturationWithEq",       { { "enabled", 1 }, { "kestrum", 1 }, { "kestrumOnly", 0 } },
                                                      0.0f,     0.5f,       0, 0,  "0.0 dB" },
};
// clang-format on

class BandCardMeterDisplay : public ::testing::TestWithParam<cardtest::AtScale<MeterCase>>, public CardFixture
{
};
} // namespace

// Checks the meter twice, once as the numbers the card reads and once as pixels in a snapshot, so
// a right reading drawn wrongly also fails.
TEST_P (BandCardMeterDisplay, LightsSegmentsInTheBarColour)
{
    const auto& [c, s] = GetParam();
    setBandValues (4, c.values);
    // The readings are stored before the card opens, as nothing refreshes it before they are
    // checked.
    processor->bandGainMeters[4] = c.gainMeter;
    processor->bandSaturationMeters[4] = c.saturationMeter;
    auto& card = open (4, s);

    const auto meter = card.readMeter();
    EXPECT_EQ (meter.mode, c.mode);
    EXPECT_EQ (meter.litSegments, c.lit);
    // Tests the first character, which is the terminating zero when the row leaves the text open,
    // as the huge gain does.
    if (*c.number != 0)
    {
        EXPECT_EQ (BandCard::meterNumberText (meter), c.number);
    }

    const auto image = snapshot (card);
    const auto bar = c.mode == 3 ? theme.warning : theme.accent;
    // The colour the bar must not have is looked for in every segment, lit or not, so a bar in two
    // colours fails.
    const auto other = c.mode == 3 ? theme.accent : theme.warning;
    // 28 segments share the width left after a scaled 70: at scale 1 that is 194 / 28, about 6.93
    // pixels each. The drawing has to use the same numbers, or the samples drift into the gaps.
    const auto pitch = (264.0f * s - 70.0f * s) / 28.0f;
    const auto y = juce::roundToInt ((float) card.getHeight() - 9.0f * s);
    int lit = 0;
    for (int i = 0; i < 28; ++i)
    {
        // Samples the middle of a segment, taking one pixel of the pitch as the gap. At scale 1
        // the first sample is 10 + 5.93 / 2, which rounds to 13.
        const auto x = juce::roundToInt (10.0f * s + (float) i * pitch + (pitch - 1.0f) * 0.5f);
        const auto pixel = image.getPixelAt (x, y);
        lit += cardtest::near (pixel, bar, 2) ? 1 : 0;
        EXPECT_FALSE (cardtest::near (pixel, other, 2)) << i;
        if (i < c.lit)
        {
            EXPECT_TRUE (cardtest::near (pixel, bar, 2)) << "segment " << i << " " << pixel.toDisplayString (true);
        }
    }
    // The loop shows that the first segments are lit. The equal total then rules out any further
    // segment in the bar colour.
    EXPECT_EQ (lit, c.lit);
}

INSTANTIATE_TEST_SUITE_P (Meters, BandCardMeterDisplay, ::testing::ValuesIn (cardtest::atEachScale (meterCases)),
                          cardtest::atScaleName<MeterCase>);

namespace
{
struct BandCardPaintDisplay : ::testing::Test, CardFixture
{
};

// Counts pixels with a tolerance of 24, against 2 for the flat meter segments, because the edges
// of letters are blended with what lies behind them.
int countNear (const juce::Image& image, juce::Colour colour)
{
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            n += cardtest::near (image.getPixelAt (x, y), colour, 24) ? 1 : 0;
    return n;
}
} // namespace

TEST_F (BandCardPaintDisplay, TitleShowsInAccentUntilTheFirstLookAndFeelChange)
{
    for (auto s : cardtest::scales)
    {
        SCOPED_TRACE (s);
        auto& card = open (0, s, false);
        card.setTopLeftPosition (0, 0);
        // Draws the label alone, so accent or text colour elsewhere on the card cannot be counted.
        const auto title = [&] { return card.titleLabel.createComponentSnapshot (card.titleLabel.getLocalBounds()); };

        const auto made = title();
        // More than ten matching pixels show that the title is there in this colour, without tying
        // the test to the shapes of a font.
        EXPECT_GT (countNear (made, theme.accent), 10);
        EXPECT_EQ (countNear (made, theme.text), 0);

        // Stands for any change of look and feel after opening: from then on the title must use
        // the text colour, with no accent left over.
        card.sendLookAndFeelChange();
        const auto changed = title();
        EXPECT_EQ (countNear (changed, theme.accent), 0);
        EXPECT_GT (countNear (changed, theme.text), 10);
        // The label's font must come through the change with its scaled height and bold style, not
        // fall back to a default.
        EXPECT_FLOAT_EQ (card.titleLabel.getFont().getHeight(), 16.0f * s);
        EXPECT_TRUE (card.titleLabel.getFont().isBold());
    }
}

TEST_F (BandCardPaintDisplay, BackgroundFromItsImageMatchesTheDirectDrawing)
{
    // Calls paint directly, so only the card's own drawing is compared and not its children. The
    // software image type keeps the result apart from the platform's renderer, and rounding the
    // size up keeps a partly covered last pixel inside the image.
    const auto render = [] (BandCard& card, bool cached, float pixelScale)
    {
        card.cacheBackground = cached;
        juce::Image image (juce::Image::ARGB, (int) std::ceil ((float) card.getWidth() * pixelScale),
                           (int) std::ceil ((float) card.getHeight() * pixelScale), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        // Makes the card draw at two pixels per point when asked, as on a dense display, where an
        // image kept at one pixel per point would look blurred.
        g.addTransform (juce::AffineTransform::scale (pixelScale));
        card.paint (g);
        return image;
    };
    const auto largestDifference = [] (const juce::Image& a, const juce::Image& b)
    {
        int worst = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
            {
                const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
                // Colour differences are weighted by the lower alpha, since the colour of a nearly
                // transparent pixel is hardly visible and imprecise. A distance of 40 at alpha 51
                // counts as 8. A difference in alpha itself counts in full.
                worst =
                    juce::jmax (worst, cardtest::channelDistance (p, q) * juce::jmin (p.getAlpha(), q.getAlpha()) / 255,
                                std::abs ((int) p.getAlpha() - (int) q.getAlpha()));
            }
        return worst;
    };

    setBandValues (0, { { "enabled", 1 } });
    for (auto s : cardtest::scales)
    {
        for (auto pixelScale : { 1.0f, 2.0f })
        {
            SCOPED_TRACE (juce::String (s) + " on " + juce::String (pixelScale) + " pixels per point");
            auto& card = open (0, s);
            // The two renders may run in either order, as C++ does not fix the order of arguments.
            // Each one sets the cache switch for itself, so the result is the same.
            EXPECT_LE (largestDifference (render (card, true, pixelScale), render (card, false, pixelScale)), 2);

            // A new palette and a new layout each draw a new image.
            theme.setTheme (Theme::sunset);
            EXPECT_LE (largestDifference (render (card, true, pixelScale), render (card, false, pixelScale)), 2);
            setBand (0, "kestrum", 1);
            // Turning saturation on makes the card taller, from 292 to 418 before scaling, so an
            // image kept from the bell would no longer cover it.
            card.refreshCard();
            EXPECT_LE (largestDifference (render (card, true, pixelScale), render (card, false, pixelScale)), 2);
            // The theme and the band outlive the card, so they are set back for the next pass,
            // which opens its card on a bell without saturation again.
            theme.setTheme (Theme::lightGray);
            setBand (0, "kestrum", 0);
        }
    }
}
