// Graph gestures inside the real editor, whose band selection ends any solo: a Ctrl+click solo,
// a menu solo under a drag, and the editor closed in the middle of each kind of drag.

#include "support/ParameterRecorder.h"
#include "ui/editor/EditorTestSupport.h"

#include <functional>

namespace
{
const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };

class GraphEditingDisplay : public EditorFixture
{
public:
    vorelui::Graph& graph() const { return editor->graph; }

    void setBand (int band, const char* name, float v) const
    {
        auto* p = processor->parameters.getParameter (bandParameterId (band, name));
        p->setValueNotifyingHost (p->convertTo0to1 (v));
    }

    // Reads back in the parameter's own units, the inverse of setBand.
    float bandValue (int band, const char* name) const
    {
        auto* p = processor->parameters.getParameter (bandParameterId (band, name));
        return p->convertFrom0to1 (p->getValue());
    }

    void enableBell (int band, float frequency, float gain) const
    {
        setBand (band, "type", 0.0f);
        setBand (band, "frequency", frequency);
        setBand (band, "gain", gain);
        setBand (band, "enabled", 1.0f);
    }

    // Works from the parameters as they are now, so a position taken before a change of the band
    // is out of date after it.
    juce::Point<float> nodeOf (int band) const
    {
        return graph().nodePosition (snapshotBandSettings (processor->rawParameters).bands[(size_t) band]);
    }

    // Positions are in the graph's coordinates, as the graph is both the target and the
    // originator. The event counts as dragged as soon as it is away from downAt, so press has to
    // come first.
    juce::MouseEvent event (juce::Point<float> at, juce::ModifierKeys mods) const
    {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods, 0.0f, 0.0f, 0.0f, 0.0f,
                                 0.0f, &graph(), &graph(), juce::Time(), downAt, juce::Time(), 1, at != downAt);
    }

    void press (juce::Point<float> at, juce::ModifierKeys mods = leftButton)
    {
        // Stored before the event is built; otherwise the press would carry the previous gesture's
        // down position and look like a drag.
        downAt = at;
        graph().mouseDown (event (at, mods));
    }
    void drag (juce::Point<float> at, juce::ModifierKeys mods = leftButton) { graph().mouseDrag (event (at, mods)); }
    void release (juce::Point<float> at) { graph().mouseUp (event (at, leftButton)); }

    juce::Point<float> downAt;
};
} // namespace

TEST_F (GraphEditingDisplay, CtrlDragSolosAnUnselectedBandSweepsAndReleaseEndsTheSolo)
{
    ASSERT_NE (editor, nullptr);
    enableBell (5, 1000.0f, 6.0f);
    ASSERT_EQ (editor->selectedBand, 0);
    // Created after the band is set up, so that only what the gesture itself sends is recorded.
    ParameterRecorder recorder (*processor);

    const auto node = nodeOf (5);
    // One press both selects band 5 and solos it. As selecting ends a solo, the solo has to be set
    // after the selection, or it would be gone at once.
    press (node, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier));
    EXPECT_EQ (editor->selectedBand, 5);
    EXPECT_EQ (processor->soloBand.load(), 5) << "the selection must not end the solo it starts";

    drag (node + juce::Point<float> (120.0f, 40.0f));
    EXPECT_EQ (processor->soloBand.load(), 5);
    // Only the horizontal travel counts: the sweep sits at the frequency 120 px right of the node,
    // whatever the 40 px down.
    EXPECT_NEAR (processor->sweepFrequency.load(), graph().xToFrequency (node.x + 120.0f), 0.01);
    EXPECT_NEAR (bandValue (5, "frequency"), 1000.0f, 0.01f) << "a sweep moves no parameter";

    release (node + juce::Point<float> (120.0f, 40.0f));
    EXPECT_EQ (processor->soloBand.load(), -1);
    // Zero stands for no sweep, so the next solo does not begin at this one's frequency.
    EXPECT_EQ (processor->sweepFrequency.load(), 0.0);
    EXPECT_TRUE (recorder.events.empty());
}

TEST_F (GraphEditingDisplay, MenuSoloSurvivesADragOfItsBand)
{
    ASSERT_NE (editor, nullptr);
    enableBell (3, 500.0f, 0.0f);
    editor->selectBand (3);
    // Result 302 is the menu's solo entry. The band is selected beforehand because selecting it
    // afterwards would end the solo.
    vorelui::Graph::handleMenuResult (&graph(), 3, 302);
    ASSERT_EQ (processor->soloBand.load(), 3);

    const auto node = nodeOf (3);
    press (node);
    // On a band that is already soloed a plain left drag sweeps, without Ctrl, and leaves the
    // band's frequency alone.
    EXPECT_TRUE (graph().soloDrag);
    drag (node - juce::Point<float> (80.0f, 0.0f));
    EXPECT_NEAR (processor->sweepFrequency.load(), graph().xToFrequency (node.x - 80.0f), 0.01);
    release (node - juce::Point<float> (80.0f, 0.0f));

    // The press did not start this solo, so the release must not end it, unlike the release of a
    // Ctrl+drag.
    EXPECT_EQ (processor->soloBand.load(), 3);
    EXPECT_NEAR (bandValue (3, "frequency"), 500.0f, 0.01f);

    // A drag that started at the solo's sweep frequency carries on from there.
    const auto sweep = processor->sweepFrequency.load();
    press (node);
    // The node is still drawn at 500 Hz, but the drag has to start from the sweep; starting from
    // the band's own frequency would make the sweep jump back.
    EXPECT_DOUBLE_EQ (graph().dragStartFrequency, sweep);
    release (node);
}

TEST_F (GraphEditingDisplay, ClosingTheEditorMidDragEndsEveryGestureAndTheSolo)
{
    ASSERT_NE (editor, nullptr);
    // One kind of drag: setup prepares the band and may be null, start is worked out after it
    // because handles move with the band, and by is the travel. holdsGestures is false where the
    // drag only sweeps a solo and so opens no parameter gesture.
    struct DragCase
    {
        const char* name;
        std::function<void (GraphEditingDisplay&)> setup;
        std::function<juce::Point<float> (GraphEditingDisplay&)> start;
        juce::ModifierKeys mods;
        juce::Point<float> by;
        bool holdsGestures = true;
    };
    const DragCase cases[] = {
        { "node", [] (GraphEditingDisplay& t) { t.enableBell (0, 1000.0f, 0.0f); },
          [] (GraphEditingDisplay& t) { return t.nodeOf (0); }, leftButton, { 40.0f, -30.0f } },
        { "saturation drive",
          [] (GraphEditingDisplay& t)
          {
              t.enableBell (0, 1000.0f, 0.0f);
              t.setBand (0, "kestrum", 1.0f);
          },
          [] (GraphEditingDisplay& t) { return t.nodeOf (0); }, leftButton, { 0.0f, -60.0f } },
        { "cut resonance",
          [] (GraphEditingDisplay& t)
          {
              t.enableBell (0, 200.0f, 0.0f);
              t.setBand (0, "type", 3.0f);
          },
          [] (GraphEditingDisplay& t) { return t.nodeOf (0); }, leftButton, { 10.0f, -30.0f } },
        { "range",
          [] (GraphEditingDisplay& t)
          {
              t.enableBell (0, 1000.0f, 0.0f);
              t.setBand (0, "dynamic", 1.0f);
          },
          [] (GraphEditingDisplay& t) { return t.graph().rangeHandlePosition (0); }, leftButton, { 0.0f, 30.0f } },
        { "meter", nullptr, [] (GraphEditingDisplay& t) { return t.graph().meterFaderArea (1).getCentre(); },
          leftButton, { 0.0f, -20.0f } },
        { "Ctrl solo", [] (GraphEditingDisplay& t) { t.enableBell (2, 3000.0f, 3.0f); },
          [] (GraphEditingDisplay& t) { return t.nodeOf (2); },
          juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier),
          { 50.0f, 0.0f }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The case before closed the editor, so every case after the first opens a new one on the
        // same processor.
        if (editor == nullptr)
            editor = openEditor (*processor);
        ASSERT_NE (editor, nullptr);
        // The processor outlives the editors, and with it the bands set up by earlier cases; they
        // are reset so that a leftover node cannot catch the press.
        for (int b = 0; b < numBands; ++b)
            processor->resetBand (b, false);
        if (c.setup)
            c.setup (*this);
        // Gives each case the same selection, and ends a solo that might still be on.
        editor->selectBand (0);

        ParameterRecorder recorder (*processor);
        const auto start = c.start (*this);
        press (start, c.mods);
        drag (start + c.by, c.mods);
        // Proves that the press caught a handle. Without this a press that missed would pass the
        // checks below for nothing.
        EXPECT_TRUE (graph().dragBand >= 0 || graph().rangeDragBand >= 0 || graph().meterDrag >= 0);
        EXPECT_EQ (recorder.gestures().empty(), !c.holdsGestures);
        // No mouse up is sent: closing the editor alone has to end the open gestures and the solo.
        editor.reset();

        EXPECT_TRUE (recorder.balanced());
        EXPECT_TRUE (recorder.writesInsideGestures());
        EXPECT_EQ (processor->soloBand.load(), -1);
        EXPECT_FALSE (processor->undoManager.isPerformingUndoRedo());
    }
}

TEST_F (GraphEditingDisplay, RightClickOnANodeSelectsItAndADismissedMenuChangesNothing)
{
    ASSERT_NE (editor, nullptr);
    enableBell (6, 2000.0f, 4.0f);
    // Flushes the set-up values into the tree before the history is cleared, or they would turn up
    // later as an undo step.
    processor->parameters.copyState();
    processor->undoManager.clearUndoHistory();
    ParameterRecorder recorder (*processor);

    press (nodeOf (6), juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ (editor->selectedBand, 6);
    EXPECT_EQ (graph().dragBand, -1) << "a right-click starts no drag";
    bool dismissed = false;
    // The menu opens through the message loop, so this tries every 10 ms, for up to 5 s, until
    // there was a menu to dismiss.
    for (int waited = 0; !(dismissed = juce::PopupMenu::dismissAllActiveMenus()) && waited < 5000; waited += 10)
        displaytest::runMessagesFor (10);
    EXPECT_TRUE (dismissed) << "the band menu opened";
    displaytest::runMessagesFor (50);

    EXPECT_TRUE (recorder.events.empty());
    // Flushes again, so that a value the dismissed menu had written would show up as something to
    // undo.
    processor->parameters.copyState();
    EXPECT_FALSE (processor->undoManager.canUndo());
    EXPECT_EQ (graph().card, nullptr);
}

#include "host/EditorClickPoints.h"

TEST_F (GraphEditingDisplay, HostClickPointsFindTheNodeAndTheCardsOnButton)
{
    using namespace editorclickpoints;
    ASSERT_NE (editor, nullptr);
    // The click points hold for this view size only; at another size the node and the button lie
    // elsewhere.
    editor->setSize (viewWidth, viewHeight);
    displaytest::runMessagesFor (20);
    enableBell (0, 1000.0f, 0.0f);

    // The node is in the graph's coordinates and the click points are in the editor's.
    const auto node = editor->getLocalPoint (&graph(), nodeOf (0)).roundToInt();
    EXPECT_EQ (node, juce::Point<int> (nodeX, nodeY));

    clickAt (*editor, juce::Point<int> (nodeX, nodeY).toFloat());
    displaytest::runMessagesFor (20);
    ASSERT_NE (graph().card, nullptr);
    ASSERT_EQ (graph().card->band, 0);
    const auto& button = graph().card->activeButton;
    const auto centre = editor->getLocalArea (&button, button.getLocalBounds()).getCentre();
    EXPECT_EQ (centre, juce::Point<int> (onButtonX, onButtonY));

    // Starts after the card has opened, so the count below covers the click on the button alone.
    ParameterRecorder recorder (*processor);
    clickAt (*editor, juce::Point<int> (onButtonX, onButtonY).toFloat());
    displaytest::runMessagesFor (20);
    EXPECT_EQ (bandValue (0, "bypassed"), 1.0f);
    EXPECT_EQ (recorder.begun (bandParameterId (0, "bypassed")), 1);
    EXPECT_TRUE (recorder.balanced());
}
