// Edits made in the band card with the mouse and the keys, in a window on the display: each is
// one undo step with its name and one gesture per parameter written; undo restores the values
// exactly, and a drag right after a named step is a step of its own. Also the band delta
// switch, the title drag, the drawer's place, and gestures held while the card goes away.

#include "CardTestSupport.h"

#include <functional>

using cardtest::BandValues;
using cardtest::CardFixture;
using cardtest::r;
using vorelui::BandCard;

namespace
{
// One row of the edit table: the band's starting values, the edit made on the card, the undo name
// it must leave and, where they can be foretold, the exact writes. Two suites read the rows, the
// second through a filter on the step name.
struct EditCase
{
    const char* name;
    BandValues values;
    // Takes the fixture as well as the card because clicks and drags go through the fixture's
    // helpers. Rows that pick a box item or press a key call the card's control directly and leave
    // the fixture unnamed.
    std::function<void (CardFixture&, BandCard&)> act;
    const char* step; // "" for the unnamed step of JUCE's attachments
    // Band parameter writes in order; nullopt when the values depend on the mouse path.
    std::optional<BandValues> writes;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name for a failing case.
// Without it the struct, having no stream operator, would be shown as raw bytes.
void PrintTo (const EditCase& c, std::ostream* os)
{
    *os << c.name;
}

// Start for the rows that use the character buttons, the drive knob or the harmonics drawer, which
// need saturation on to be shown. It must stay above the table: both are initialised at run time,
// in the order they are defined in this file.
const BandValues saturatingBell { { "enabled", 1 }, { "kestrum", 1 } };

// Takes the first list by value, so adding to it leaves the shared constant alone. Names are not
// compared: one found in both lists would stand in the result twice.
BandValues with (BandValues values, const BandValues& more)
{
    values.insert (values.end(), more.begin(), more.end());
    return values;
}

// Presses at the centre, moves in two equal parts and releases at the second point. Positive dy
// goes down the screen, so the callers' negative values move the pointer up: dy -30 visits 15 and
// then 30 pixels above the centre. Two moves in one press let a test see that several value
// changes still share one gesture.
void dragDown (CardFixture& f, juce::Component& c, float dy)
{
    const auto centre = c.getLocalBounds().getCentre().toFloat();
    f.press (c, centre);
    f.drag (c, centre.translated (0.0f, dy * 0.5f));
    f.drag (c, centre.translated (0.0f, dy));
    f.release (c, centre.translated (0.0f, dy));
}

// The writes are compared in order, so the character rows fix a sequence: kestrumCleanDense, then
// kestrumBulk, then kestrumMode. Bulk and clean write no mode, which is how an earlier tube choice
// survives them. Box ids count from 1, as JUCE keeps 0 for no selection, while the parameters
// count from 0: type id 4 stores 3 and shelf id 8 stores 7. Cut slopes spread over three
// parameters instead, so 18 dB is slope 3 with cutSlopeExtra 2, and 72 dB is slope 3 with slope72
// at 1.
const EditCase editCases[] = {
    { "onBypassesTheBand",
      { { "enabled", 1 } },
      [] (CardFixture& f, BandCard& c) { f.click (c.activeButton); },
      "Bypass band",
      BandValues { { "bypassed", 1 } } },
    { "onRestoresABypassedBand",
      { { "enabled", 1 }, { "bypassed", 1 } },
      [] (CardFixture& f, BandCard& c) { f.click (c.activeButton); },
      "Bypass band",
      BandValues { { "bypassed", 0 } } },
    { "bulkKeepsTheMode", with (saturatingBell, { { "kestrumMode", 1 } }),
      [] (CardFixture& f, BandCard& c) { f.click (c.bulkButton); }, "Kestrum character",
      BandValues { { "kestrumCleanDense", 0 }, { "kestrumBulk", 1 } } },
    { "tapeAfterBulk", with (saturatingBell, { { "kestrumMode", 1 }, { "kestrumBulk", 1 } }),
      [] (CardFixture& f, BandCard& c) { f.click (c.tapeButton); }, "Kestrum character",
      BandValues { { "kestrumCleanDense", 0 }, { "kestrumBulk", 0 }, { "kestrumMode", 0 } } },
    { "tubeWritesMode1", saturatingBell, [] (CardFixture& f, BandCard& c) { f.click (c.tubeButton); },
      "Kestrum character", BandValues { { "kestrumCleanDense", 0 }, { "kestrumBulk", 0 }, { "kestrumMode", 1 } } },
    { "cleanWhileBulk", with (saturatingBell, { { "kestrumBulk", 1 } }),
      [] (CardFixture& f, BandCard& c) { f.click (c.cleanButton); }, "Kestrum character",
      BandValues { { "kestrumCleanDense", 1 }, { "kestrumBulk", 0 } } },
    { "cutSlope18",
      { { "enabled", 1 }, { "type", 3 } },
      [] (CardFixture&, BandCard& c) { c.shapeBox.setSelectedId (3, juce::sendNotificationSync); },
      "Filter shape",
      BandValues { { "slope", 3 }, { "slope72", 0 }, { "cutSlopeExtra", 2 } } },
    { "cutSlope72",
      { { "enabled", 1 }, { "type", 4 } },
      [] (CardFixture&, BandCard& c) { c.shapeBox.setSelectedId (7, juce::sendNotificationSync); },
      "Filter shape",
      BandValues { { "slope", 3 }, { "slope72", 1 }, { "cutSlopeExtra", 0 } } },
    { "shelfSlope96",
      { { "enabled", 1 }, { "type", 1 } },
      [] (CardFixture&, BandCard& c) { c.shapeBox.setSelectedId (8, juce::sendNotificationSync); },
      "Filter shape",
      BandValues { { "shelfSlope", 7 } } },
    { "spectralSwitchesDynamicOn",
      { { "enabled", 1 } },
      [] (CardFixture& f, BandCard& c) { f.click (c.spectralButton); },
      "Spectral dynamics",
      BandValues { { "spectral", 1 }, { "dynamic", 1 } } },
    { "powerByItsAttachment",
      { { "enabled", 1 } },
      [] (CardFixture& f, BandCard& c) { f.click (c.saturationButton); },
      "",
      BandValues { { "kestrum", 1 } } },
    { "onlyByItsAttachment", saturatingBell, [] (CardFixture& f, BandCard& c) { f.click (c.onlyButton); }, "",
      BandValues { { "kestrumOnly", 0 } } },
    { "dynamicByItsAttachment",
      { { "enabled", 1 } },
      [] (CardFixture& f, BandCard& c) { f.click (c.dynamicToggle); },
      "",
      BandValues { { "dynamic", 1 } } },
    { "typeByItsAttachment",
      { { "enabled", 1 } },
      [] (CardFixture&, BandCard& c) { c.typeBox.setSelectedId (4, juce::sendNotificationSync); },
      "",
      BandValues { { "type", 3 } } },
    { "detectorByItsAttachment",
      { { "enabled", 1 }, { "dynamic", 1 } },
      [] (CardFixture&, BandCard& c) { c.detectorBox.setSelectedId (2, juce::sendNotificationSync); },
      "",
      BandValues { { "external", 1 } } },
    { "dynamicsShiftRight", saturatingBell,
      [] (CardFixture&, BandCard& c) {
          // The key goes straight to the slider, so the row does not depend on which component has
          // the keyboard focus. Shift is part of the key press, and the single write expected is
          // 10.
          c.dynamicsSlider.keyPressed (juce::KeyPress (juce::KeyPress::rightKey, juce::ModifierKeys::shiftModifier, 0));
      },
      "", BandValues { { "kestrumDynamics", 10 } } },
    { "gainKnobDrag",
      { { "enabled", 1 } },
      [] (CardFixture& f, BandCard& c) { dragDown (f, c.gainControl.slider, -30); },
      "",
      std::nullopt },
    { "driveKnobDrag", saturatingBell, [] (CardFixture& f, BandCard& c) { dragDown (f, c.driveControl.slider, -40); },
      "KESTRUM Drive", std::nullopt },
    { "harmonicsReset", with (saturatingBell, { { "kestrumHarmonicsLow", 200 }, { "kestrumHarmonicsHigh", 5000 } }),
      [] (CardFixture& f, BandCard& c) { f.click (c.harmonicsDrawer.resetButton); }, "Reset harmonics",
      BandValues { { "kestrumHarmonicsLow", 0 }, { "kestrumHarmonicsHigh", 10000 } } },
    { "harmonicsKey", with (saturatingBell, { { "kestrumHarmonicsLow", 200 } }),
      [] (CardFixture&, BandCard& c)
      { c.harmonicsDrawer.rangeControl.keyPressed (juce::KeyPress (juce::KeyPress::leftKey)); },
      "Harmonics range", std::nullopt },
    { "harmonicsHandleDrag", saturatingBell,
      [] (CardFixture& f, BandCard& c)
      {
          auto& range = c.harmonicsDrawer.rangeControl;
          // Asks the control where its low handle is now, so the press lands on the handle
          // whatever the range and width are. 26 is only the height of the press inside the
          // control.
          const juce::Point<float> low (range.positionOf (range.liveValue (0), false), 26.0f);
          f.press (range, low);
          f.drag (range, low.translated (30.0f, 0.0f));
          // Writing the pending value halfway through the drag splits the edit into more than one
          // value change. The row still expects one gesture and one undo step, so a frame in the
          // middle of a drag must not end either.
          range.commitPendingValue(); // as the editor's frame does
          f.drag (range, low.translated (60.0f, 0.0f));
          f.release (range, low.translated (60.0f, 0.0f));
      },
      "Harmonics range", std::nullopt },
};

class BandCardEditDisplay : public ::testing::TestWithParam<EditCase>, public CardFixture
{
protected:
    // Prepares a card whose undo history is empty, so that whatever can be undone later comes from
    // the edit under test. The values and the drawer flag are set before the card opens, and the
    // history is cleared last.
    BandCard& openEdited()
    {
        const auto& c = GetParam();
        setBandValues (0, c.values);
        // The harmonics rows act on controls inside the drawer, so it has to be open along with
        // the card.
        processor->editorUiState.harmonicsDrawer[0] = true;
        auto& card = open (0);
        // copyState makes JUCE flush parameter values still waiting into the state tree. It must
        // come before the history is cleared: a later flush would otherwise record the starting
        // values as an undoable change and join them to the edit.
        processor->parameters.copyState();
        processor->undoManager.clearUndoHistory();
        return card;
    }
};
} // namespace

// Runs the row's action between two snapshots of all values. The recorder shows what the host saw,
// the undo manager shows what the user can take back, and one undo must lead from the edited state
// to the first snapshot.
TEST_P (BandCardEditDisplay, IsOneStepWithOneGesturePerParameterAndUndoesExactly)
{
    // GTEST_SKIP returns only from the function it stands in, so the check is made here in the
    // test body, before a card is opened.
    if (!showWindow())
        GTEST_SKIP() << "no display";
    const auto& c = GetParam();
    auto& card = openEdited();
    // Taken after the setup, so the state expected after the undo is the row's starting values and
    // not the parameters' defaults.
    const auto before = allValues();

    // Created after the setup, because the writes are compared as a complete list and the starting
    // values would otherwise be in it.
    ParameterRecorder recorder (*processor);
    c.act (*this, card);

    // The loop below passes when there is nothing to loop over, so an edit that wrote nothing has
    // to fail here.
    ASSERT_FALSE (recorder.writes().empty());
    EXPECT_TRUE (recorder.balanced());
    EXPECT_TRUE (recorder.writesInsideGestures());
    for (const auto& [id, v] : recorder.writes())
    {
        // Ids number the bands from 01 while the code counts from 0, so band 0 must write only
        // under this prefix. A write to a neighbouring band or to a global parameter fails.
        EXPECT_TRUE (id.startsWith ("band01_")) << id;
        // The loop visits writes, not parameters, so a parameter written several times during a
        // drag is checked several times, and each time its gesture count must be 1.
        EXPECT_EQ (recorder.begun (id), 1) << id << ": one gesture per parameter";
    }
    // Rows that depend on the mouse path have no list and rest on the gesture, name and undo
    // checks alone.
    if (c.writes)
    {
        std::vector<std::pair<juce::String, float>> expected;
        for (const auto& [name, v] : *c.writes)
            expected.emplace_back (bandParameterId (0, name), v);
        const auto written = recorder.writes();
        // Stops on a different count, since the loop indexes both lists by the length of the
        // expected one.
        ASSERT_EQ (written.size(), expected.size());
        // The tolerance grows with the value: for the expected 10000 of the harmonics reset its
        // relative part comes to 0.01, while for a switch at 0 or 1 the fixed part decides.
        for (size_t i = 0; i < expected.size(); ++i)
        {
            EXPECT_EQ (written[i].first, expected[i].first);
            // Skewed ranges come back through the normalised float within a few parts per million.
            EXPECT_NEAR (written[i].second, expected[i].second,
                         juce::jmax (valueTolerance, std::abs (expected[i].second) * 1.0e-6f))
                << expected[i].first;
        }
    }

    // Must be read before the undo, which moves the step from the undo side to the redo side.
    EXPECT_EQ (lastStepName(), c.step);
    processor->undoManager.undo();
    // Compared without a tolerance, unlike the writes above: undo has to bring back the stored
    // values themselves.
    EXPECT_EQ (allValues(), before);
    // This holds only because the history was cleared when the card was opened. A second step, for
    // example one per written parameter, would still be waiting here.
    EXPECT_FALSE (processor->undoManager.canUndo()) << "the edit was one step";
}

// The row names become parts of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P (Edits, BandCardEditDisplay, ::testing::ValuesIn (editCases),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

// The card's own named steps. The attachments' unnamed steps and the drive knob's step are the
// attachments': their values reach the tree at its next flush.
namespace
{
// Adds nothing to its base. GoogleTest attaches rows to a suite, so a list of different rows needs
// a suite of its own.
class BandCardNamedEditDisplay : public BandCardEditDisplay
{
};

// Picks the rows by step name, so a new named row in the table joins this suite by itself. A new
// name for a step made by an attachment would have to be left out here, as the drive knob's is.
std::vector<EditCase> namedEditCases()
{
    std::vector<EditCase> named;
    // The names are compared as juce::String, because comparing the char pointers would compare
    // addresses and not text.
    for (const auto& c : editCases)
        if (juce::String (c.step).isNotEmpty() && juce::String (c.step) != "KESTRUM Drive")
            named.push_back (c);
    return named;
}
} // namespace

// Makes the named edit, then at once a drag on a knob that no row edits, and walks back through
// both. If the drag had joined the named step, the first undo would already return to the starting
// values.
TEST_P (BandCardNamedEditDisplay, ADragRightAfterwardsIsAStepOfItsOwn)
{
    if (!showWindow())
        GTEST_SKIP() << "no display";
    const auto& c = GetParam();
    auto& card = openEdited();
    const auto before = allValues();

    c.act (*this, card);
    // The state between the two steps, which the first undo has to reach exactly.
    const auto afterEdit = allValues();
    dragDown (*this, card.frequencyControl.slider, -25.0f);
    // Without a real change the drag would leave no step, and the first undo below would take back
    // the named edit instead.
    ASSERT_NE (allValues(), afterEdit);

    // The frequency drag goes through an attachment, so the newest step has no name even though
    // the step before it has one.
    EXPECT_EQ (lastStepName(), "");
    processor->undoManager.undo();
    EXPECT_EQ (allValues(), afterEdit);
    // With the drag undone, the named edit is again the next thing to undo and must have kept its
    // name.
    EXPECT_EQ (processor->undoManager.getUndoDescription(), c.step);
    processor->undoManager.undo();
    EXPECT_EQ (allValues(), before);
}

INSTANTIATE_TEST_SUITE_P (Edits, BandCardNamedEditDisplay, ::testing::ValuesIn (namedEditCases()),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
namespace
{
struct BandCardDisplay : ::testing::Test, CardFixture
{
    // A skip in SetUp keeps the test body from running, so the tests of this suite need no display
    // check of their own.
    void SetUp() override
    {
        if (!showWindow())
            GTEST_SKIP() << "no display";
    }
};

// Works out, apart from the card, where the drawer may lie. Only the top strip grows with the
// scale and the margin of 8 does not: a graph 1060 wide leaves 1044 at every scale.
juce::Rectangle<int> drawerArea (const CardFixture& f, float s)
{
    // The graph's area in the window, 8 pixels in on every side and clear of its top strip.
    const auto a = f.graph.getBounds();
    return a.withTrimmedLeft (8).withTrimmedRight (8).withTrimmedTop (r (36, s) + 8).withTrimmedBottom (8);
}
} // namespace

TEST_F (BandCardDisplay, BandDeltaTakesTheListenAndGivesItBack)
{
    // Starts with another band listened to and the overall delta on, so the click has to replace
    // both and cannot pass by finding them already right.
    processor->listenBand = 5;
    processor->deltaListen = true;
    setBandValues (3, { { "enabled", 1 } });
    auto& card = open (3);
    ParameterRecorder recorder (*processor);

    click (card.deltaButton);
    EXPECT_EQ (processor->listenBand.load(), 3);
    EXPECT_FALSE (processor->deltaListen.load());
    EXPECT_TRUE (card.deltaButton.getToggleState());

    click (card.deltaButton);
    // The second click leaves -1, not the 5 set at the start: the band listened to earlier is not
    // remembered.
    EXPECT_EQ (processor->listenBand.load(), -1);
    EXPECT_FALSE (card.deltaButton.getToggleState());
    // Listening is processor state outside the parameters, so neither click may show up as a write
    // or a gesture.
    EXPECT_TRUE (recorder.events.empty());
}

TEST_F (BandCardDisplay, CloseHidesTheCardAndItsDrawer)
{
    processor->editorUiState.harmonicsDrawer[0] = true;
    setBandValues (0, saturatingBell);
    auto& card = open (0);
    ASSERT_TRUE (card.harmonicsDrawer.isVisible());

    click (card.closeButton);
    EXPECT_FALSE (card.isVisible());
    // The drawer is a child of the window and not of the card, so hiding the card does not hide it
    // by itself.
    EXPECT_FALSE (card.harmonicsDrawer.isVisible());
    EXPECT_TRUE (processor->editorUiState.harmonicsDrawer[0].load()) << "the band keeps its drawer open";
}

TEST_F (BandCardDisplay, TitleDragKeepsTheCardInsideItsParent)
{
    for (auto s : cardtest::scales)
    {
        SCOPED_TRACE (s);
        setBandValues (0, { { "enabled", 1 } });
        auto& card = open (0, s);
        // The point lies in the title strip but is turned into window coordinates, since the card
        // moves under the pointer during the drag and points relative to it would shift.
        const auto title = inWindow (card, { (float) r (30, s), (float) r (12, s) });
        // The last top left corner that keeps the whole card 8 pixels inside the window, worked
        // out from the card's size at this scale.
        const auto farthest =
            juce::Point<int> (window.getWidth() - card.getWidth() - 8, window.getHeight() - card.getHeight() - 8);
        const auto start = card.getPosition();

        press (window, title);
        drag (window, title.translated (5000.0f, 5000.0f));
        EXPECT_EQ (card.getPosition(), farthest);
        drag (window, title.translated (-5000.0f, -5000.0f));
        EXPECT_EQ (card.getPosition(), juce::Point<int> (8, 8));
        // Every drag position is measured from the press. After overshooting both corners, 40
        // right and 30 down must still count from the card's first place, so clamping may not add
        // up or lose distance.
        drag (window, title.translated (40.0f, 30.0f));
        release (window, title.translated (40.0f, 30.0f));
        const auto placed = card.getPosition();
        // At a large scale the card may have less room than the drag asks for: a start 20 pixels
        // short of the farthest x moves by 20, not 40.
        EXPECT_EQ (placed,
                   juce::Point<int> (juce::jmin (start.x + 40, farthest.x), juce::jmin (start.y + 30, farthest.y)));

        // Below the title strip (the left margin beside the type row) a press does not move it.
        const juce::Point<float> low (3.0f, 32.0f * s + 1.0f);
        // Makes sure the point belongs to the card itself. On a child control the press would not
        // reach the card, and the check below would prove nothing.
        ASSERT_EQ (card.getComponentAt (low.toInt()), &card);
        press (card, low);
        drag (card, low.translated (-200.0f, 120.0f));
        release (card, low.translated (-200.0f, 120.0f));
        EXPECT_EQ (card.getPosition(), placed);
    }
}

TEST_F (BandCardDisplay, HarmonicsTabOpensTheDrawerBesideTheCard)
{
    for (auto s : cardtest::scales)
    {
        SCOPED_TRACE (s);
        // Each scale begins with the drawer shut, whatever the pass before left in the flag.
        processor->editorUiState.harmonicsDrawer[0] = false;
        setBandValues (0, saturatingBell);
        auto& card = open (0, s);
        EXPECT_FALSE (card.harmonicsDrawer.isVisible());

        // While hidden, each refresh hides the graph's harmonics marker.
        markers.clear();
        // Two refreshes with the same state must give two marker calls, which shows that hiding is
        // repeated and not sent only on a change. The list was emptied first because opening the
        // card may have added calls.
        card.refreshCard();
        card.refreshCard();
        EXPECT_EQ (markers, (std::vector<std::tuple<double, bool, bool>> (2, { -1.0, false, false })));

        ParameterRecorder recorder (*processor);
        click (card.harmonicsTab);
        EXPECT_TRUE (processor->editorUiState.harmonicsDrawer[0].load());
        EXPECT_TRUE (card.harmonicsTab.getToggleState());
        ASSERT_TRUE (card.harmonicsDrawer.isVisible());
        // Having the window as parent lets the drawer lie outside the card's own bounds without
        // being cut off.
        EXPECT_EQ (card.harmonicsDrawer.getParentComponent(), &window);
        // The right edge of the drawer ends a scaled 8 to the left of the card, and its top
        // follows the harmonics tab, a scaled 16 higher.
        EXPECT_EQ (card.harmonicsDrawer.getBounds(),
                   juce::Rectangle<int> (card.getX() - r (8, s) - r (188, s),
                                         card.getY() - r (16, s) + card.harmonicsTab.getY(), r (188, s), r (118, s)));

        click (card.harmonicsTab);
        EXPECT_FALSE (processor->editorUiState.harmonicsDrawer[0].load());
        EXPECT_FALSE (card.harmonicsDrawer.isVisible());
        EXPECT_TRUE (recorder.events.empty()) << "the drawer flag is a view setting, not a parameter";
    }
}

TEST_F (BandCardDisplay, DrawerStaysInsideTheGraphBelowItsTopStrip)
{
    struct Case
    {
        const char* name;
        juce::Rectangle<int> graph;
        juce::Point<int> card;
        // Names the edges the drawer must touch. When both vertical flags are set only the top is
        // checked, since a drawer too tall for the area cannot meet both edges.
        bool clampsX, clampsTop, clampsBottom;
    };
    // A card at x 8 has no room on its left, so the drawer is pushed right. A graph starting at y
    // 400 pushes it down, and a card at y 300 over a graph 400 high pushes it up. The 60 pixel
    // graph leaves 44 across, less than the drawer needs, so left and top win.
    const Case cases[] = {
        { "leftEdge", { 0, 0, 1060, 600 }, { 8, 60 }, true, false, false },
        { "underTheTopStrip", { 0, 400, 1060, 340 }, { 600, 8 }, false, true, false },
        { "aboveTheBottom", { 0, 0, 1060, 400 }, { 600, 300 }, false, false, true },
        { "graphSmallerThanTheDrawer", { 300, 300, 60, 60 }, { 600, 60 }, true, true, true },
    };
    processor->editorUiState.harmonicsDrawer[0] = true;
    setBandValues (0, saturatingBell);
    for (auto s : cardtest::scales)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + " at " + juce::String (s));
            graph.setBounds (c.graph);
            auto& card = open (0, s);
            // Moving the card is what places the drawer again here: its bounds are read straight
            // afterwards, with no refresh in between.
            card.setTopLeftPosition (c.card);
            const auto drawer = card.harmonicsDrawer.getBounds();
            const auto area = drawerArea (*this, s);
            ASSERT_TRUE (card.harmonicsDrawer.isVisible());

            // The drawer can lie wholly inside only if it fits. For the small graph just the
            // corner checks below apply.
            if (area.getWidth() >= drawer.getWidth() && area.getHeight() >= drawer.getHeight())
            {
                EXPECT_TRUE (area.contains (drawer)) << drawer.toString();
            }
            if (c.clampsX)
            {
                EXPECT_EQ (drawer.getX(), area.getX());
            }
            if (c.clampsTop)
            {
                EXPECT_EQ (drawer.getY(), area.getY());
            }
            else if (c.clampsBottom)
            {
                EXPECT_EQ (drawer.getBottom(), area.getBottom());
            }
        }
    }
}

TEST_F (BandCardDisplay, DrawerDraggedByTheUserStaysWhereItWasPut)
{
    processor->editorUiState.harmonicsDrawer[0] = true;
    setBandValues (0, saturatingBell);
    auto& card = open (0);
    auto& drawer = card.harmonicsDrawer;
    const auto start = drawer.getPosition();

    press (drawer, { 30.0f, 6.0f });
    // From (30, 6) to (-20, 36) is 50 left and 30 down, the shift expected below.
    drag (drawer, { -20.0f, 36.0f });
    release (drawer, { -20.0f, 36.0f });
    EXPECT_TRUE (card.drawerPlacedByUser);
    EXPECT_EQ (drawer.getPosition(), start + juce::Point<int> (-50, 30));

    const auto placed = drawer.getPosition();
    card.setTopLeftPosition (card.getPosition() + juce::Point<int> (-100, 80));
    EXPECT_EQ (drawer.getPosition(), placed) << "the card no longer carries the drawer";

    press (drawer, { 30.0f, 6.0f });
    drag (drawer, { 30.0f - 5000.0f, -5000.0f });
    release (drawer, { 30.0f, 6.0f });
    // A place chosen by the user frees the drawer from the card but not from the graph: a drag far
    // up and left stops at the corner of the allowed area.
    EXPECT_EQ (drawer.getPosition(), drawerArea (*this, 1.0f).getTopLeft());
}

//==============================================================================
// A control held down while the card goes away, is hidden or is disabled by a host change: the
// host sees every gesture closed once, a pending handle value is written first, and the drags
// that follow write nothing.
namespace
{
struct HeldControl
{
    const char* name;
    // A function and not a reference, because the table is built before any card exists.
    std::function<juce::Component&(BandCard&)> control;
    juce::String parameter;
    BandValues disables; // a host change after which the card disables the control
};

// The values index the name list in heldCaseName, so the order here and there must stay the same.
enum class Ending
{
    destroyed,
    hidden,
    disabled
};

struct HeldCase
{
    HeldControl control;
    Ending ending;
};

void PrintTo (const HeldCase& c, std::ostream* os)
{
    *os << c.control.name;
}

// The gain knob is disabled by turning kestrumOnly on, the other three by bypassing the band. That
// is why the test starts with kestrumOnly at 0, where the gain can still be dragged.
const HeldControl heldControls[] = {
    { "harmonicsHandle",
      [] (BandCard& c) -> juce::Component& { return c.harmonicsDrawer.rangeControl; },
      bandParameterId (0, "kestrumHarmonicsLow"),
      { { "bypassed", 1 } } },
    { "dynamicsSlider",
      [] (BandCard& c) -> juce::Component& { return c.dynamicsSlider; },
      bandParameterId (0, "kestrumDynamics"),
      { { "bypassed", 1 } } },
    { "driveKnob",
      [] (BandCard& c) -> juce::Component& { return c.driveControl.slider; },
      bandParameterId (0, "kestrumDrive"),
      { { "bypassed", 1 } } },
    { "gainKnob",
      [] (BandCard& c) -> juce::Component& { return c.gainControl.slider; },
      bandParameterId (0, "gain"),
      { { "kestrumOnly", 1 } } },
};

// Pairs each control with each ending, 4 times 3, which gives 12 cases. Each case holds its own
// copy of the control's row.
std::vector<HeldCase> heldCases()
{
    std::vector<HeldCase> cases;
    for (const auto& control : heldControls)
        for (auto ending : { Ending::destroyed, Ending::hidden, Ending::disabled })
            cases.push_back ({ control, ending });
    return cases;
}

class BandCardHeldDisplay : public ::testing::TestWithParam<HeldCase>, public CardFixture
{
};
} // namespace

TEST_P (BandCardHeldDisplay, EndsItsGestureOnceAndWritesNothingAfter)
{
    if (!showWindow())
        GTEST_SKIP() << "no display";
    const auto& [held, ending] = GetParam();
    processor->editorUiState.harmonicsDrawer[0] = true;
    // The low harmonics value of 100 puts the handle at a known place, which the press below works
    // out from the same number.
    setBandValues (0, { { "enabled", 1 }, { "kestrum", 1 }, { "kestrumOnly", 0 }, { "kestrumHarmonicsLow", 100 } });
    auto& card = open (0);
    auto& control = held.control (card);
    ASSERT_TRUE (control.isShowing());

    ParameterRecorder recorder (*processor);
    const auto isHarmonics = held.parameter.endsWith ("kestrumHarmonicsLow");
    const auto start = isHarmonics
                           ? juce::Point<float> (card.harmonicsDrawer.rangeControl.positionOf (100.0, false), 26.0f)
                           : control.getLocalBounds().getCentre().toFloat();
    const auto moved = isHarmonics ? start.translated (40.0f, 0.0f) : start.translated (0.0f, -30.0f);
    press (control, start);
    drag (control, moved);
    ASSERT_EQ (recorder.openGestures (held.parameter), 1) << "the press opened the host's gesture";
    // Read now because the destroyed case leaves no control to ask afterwards.
    const auto pending = (float) card.harmonicsDrawer.rangeControl.pendingValue;

    switch (ending)
    {
        case Ending::destroyed:
            // From here on the card and control references dangle, so the checks after the switch
            // use only the recorder, the parameters and the window.
            cardOwner.reset();
            break;
        case Ending::hidden:
            card.setVisible (false);
            break;
        case Ending::disabled:
            setBandValues (0, held.disables);
            // The card takes up a changed parameter when it is refreshed, so this call is what
            // disables the control during the drag.
            card.refreshCard();
            ASSERT_FALSE (control.isEnabled());
            break;
    }

    EXPECT_EQ (recorder.openGestures (held.parameter), 0);
    EXPECT_TRUE (recorder.balanced());
    // Limited to the held parameter, since the disabled case sets another parameter while the
    // recorder is listening.
    EXPECT_TRUE (recorder.writesInsideGestures (held.parameter));
    if (isHarmonics)
    {
        EXPECT_NEAR (value (held.parameter), pending, 0.01f) << "the pending value was written before the end";
    }

    // The user keeps dragging and lets go: nothing more reaches the host.
    const auto eventsAtEnd = recorder.events.size();
    // These events go to the window's peer and not to the control, which may be gone. The first
    // two carry the left button and the last carries none, which is the release.
    auto* peer = window.getPeer();
    const auto inWindowStart = juce::Point<float> (700.0f, 400.0f);
    sendMouse (*peer, inWindowStart, juce::ModifierKeys::leftButtonModifier);
    sendMouse (*peer, inWindowStart.translated (30.0f, -30.0f), juce::ModifierKeys::leftButtonModifier);
    sendMouse (*peer, inWindowStart.translated (30.0f, -30.0f), {});
    // Only the held parameter is looked at, as the pointer may now be over some other control that
    // reports events of its own.
    for (size_t i = eventsAtEnd; i < recorder.events.size(); ++i)
        EXPECT_NE (recorder.events[i].id, held.parameter) << recorder.events[i].kind;
    EXPECT_TRUE (recorder.balanced());
}

// Joins the control's name and the ending, for example gainKnobHidden, so the 12 names stay
// unique.
std::string heldCaseName (const ::testing::TestParamInfo<HeldCase>& info)
{
    const char* const endings[] = { "Destroyed", "Hidden", "Disabled" };
    return std::string (info.param.control.name) + endings[(int) info.param.ending];
}

INSTANTIATE_TEST_SUITE_P (Controls, BandCardHeldDisplay, ::testing::ValuesIn (heldCases()), heldCaseName);
