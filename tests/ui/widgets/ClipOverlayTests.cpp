// The clip overlay on a display: opening and closing, DELTA, Esc, the wheel zoom, the scope
// time, the ceiling grab and drag with their gestures and undo step, and the footer.

#include "ClipTestSupport.h"

#include <cmath>

using cliptest::HostDisplayCounter;
using cliptest::ParameterLog;
using vorelui::Theme;

namespace
{
class ClipOverlayDisplay : public cliptest::ClipDisplayFixture
{
protected:
    void SetUp() override
    {
        // The base class sets up the window; where it leaves none, there is no overlay to open.
        // Otherwise a test starts with the overlay already open.
        ClipDisplayFixture::SetUp();
        if (window != nullptr)
            overlay().openOverlay();
    }

    // A point of the overlay in window coordinates.
    juce::Point<float> at (float x, float y) const { return window->inWindow (window->overlay, { x, y }); }

    // 120 pixels left of the middle keeps the pointer clear of the ceiling badge, which is centred
    // and reaches 77 pixels to each side at scale 1. A positive offset lies below the line.
    juce::Point<float> onCeiling (float offsetY = 0.0f) const
    {
        return at (window->overlay.plotArea().getCentreX() - 120.0f, window->overlay.ceilingY() + offsetY);
    }

    void clickOn (juce::Component& c)
    {
        const auto centre = window->getLocalPoint (&c, c.getLocalBounds().getCentre().toFloat());
        press (centre);
        release (centre);
    }
};
} // namespace

TEST_F (ClipOverlayDisplay, OpensInFrontWithFocusAndClosesByButton)
{
    EXPECT_TRUE (overlay().isVisible());
    EXPECT_TRUE (overlay().hasKeyboardFocus (true));
    EXPECT_TRUE (strip().expanded) << "the strip stops its own repaints";
    EXPECT_EQ (overlay().scopeTimeBox.getSelectedId(), 3);
    EXPECT_EQ (window->getIndexOfChildComponent (&overlay()), window->getNumChildComponents() - 1);

    clickOn (overlay().closeButton);
    EXPECT_FALSE (overlay().isVisible());
    EXPECT_FALSE (strip().expanded);

    overlay().closeOverlay(); // harmless when already closed
    EXPECT_FALSE (overlay().isVisible());
}

TEST_F (ClipOverlayDisplay, DeltaAuditionsUntilClosedAndOpeningTurnsItOff)
{
    clickOn (overlay().deltaButton);
    EXPECT_TRUE (processor->clipDeltaListen.load());
    EXPECT_TRUE (overlay().deltaButton.getToggleState());

    // The processor's flag decides and the button shows it: syncOverlay carries a change made
    // elsewhere to the button. The second click below then turns DELTA on again, so that closing
    // has something to turn off.
    processor->clipDeltaListen = false; // as another view of the processor might
    overlay().syncOverlay (false);
    EXPECT_FALSE (overlay().deltaButton.getToggleState());

    clickOn (overlay().deltaButton);
    overlay().closeOverlay();
    EXPECT_FALSE (processor->clipDeltaListen.load());
    EXPECT_FALSE (overlay().deltaButton.getToggleState());

    // Set while the overlay is closed, so opening is what has to clear it.
    processor->clipDeltaListen = true;
    overlay().openOverlay();
    EXPECT_FALSE (processor->clipDeltaListen.load());
    EXPECT_FALSE (overlay().deltaButton.getToggleState());
}

TEST_F (ClipOverlayDisplay, EscClosesAndOtherKeysPassOn)
{
    // key gives true for 'a' as well as for Esc, so its result cannot tell whether the overlay
    // took the key; keysPassedOn does.
    EXPECT_TRUE (key (juce::KeyPress ('a')));
    EXPECT_TRUE (overlay().isVisible());
    ASSERT_EQ (window->keysPassedOn.size(), 1);
    EXPECT_EQ (window->keysPassedOn[0], juce::KeyPress ('a'));

    EXPECT_TRUE (key (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (overlay().isVisible());
    EXPECT_EQ (window->keysPassedOn.size(), 1) << "Esc is consumed";
}

TEST_F (ClipOverlayDisplay, WheelZoomsInsideThePlotWithinOneToEight)
{
    struct Case
    {
        const char* name;
        float zoom, delta;
        bool inPlot;
        float expected;
        int notified;
    };
    // Zoom is multiplied by exp (0.55 x delta): 1 becomes 1.733, and 4 at -0.5 becomes 4 x 0.760 =
    // 3.04. A wheel turn at a limit still notifies the host once though the zoom stays, while one
    // outside the plot or as small as 0.0005 does nothing.
    const Case cases[] = {
        { "up", 1.0f, 1.0f, true, std::exp (0.55f), 1 },  { "down", 4.0f, -0.5f, true, 4.0f * std::exp (-0.275f), 1 },
        { "stopsAtEight", 8.0f, 1.0f, true, 8.0f, 1 },    { "stopsAtOne", 1.0f, -1.0f, true, 1.0f, 1 },
        { "outsideThePlot", 2.0f, 1.0f, false, 2.0f, 0 }, { "tooSmallToCount", 2.0f, 0.0005f, true, 2.0f, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        processor->editorUiState.scopeZoom = c.zoom;
        HostDisplayCounter notifications (*processor);
        const auto plot = overlay().plotArea();
        wheel (c.inPlot ? at (plot.getCentreX(), plot.getCentreY())
                        : at (plot.getCentreX(), overlay().rowArea().getY() + 5.0f),
               c.delta);
        EXPECT_NEAR (processor->editorUiState.scopeZoom.load(), c.expected, 1.0e-5f);
        EXPECT_EQ (notifications.nonParameterChanges, c.notified);
    }
}

TEST_F (ClipOverlayDisplay, SavedStateCarriesTheZoom)
{
    const auto plot = overlay().plotArea();
    wheel (at (plot.getCentreX(), plot.getCentreY()), 1.0f);
    const auto zoom = processor->editorUiState.scopeZoom.load();
    // Makes sure the wheel has moved the zoom, so that the restored processor cannot match just by
    // standing at its starting value.
    ASSERT_GT (zoom, 1.5f);

    juce::MemoryBlock state;
    processor->getStateInformation (state);
    VorelEQProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_FLOAT_EQ (restored.editorUiState.scopeZoom.load(), zoom);
}

TEST_F (ClipOverlayDisplay, ScopeTimeNotifiesTheHostOnce)
{
    HostDisplayCounter notifications (*processor);
    // Takes up the current scope time first, so that the true expected from pullHistory further
    // down comes from the new time.
    strip().pullHistory (false, 0.0);

    overlay().scopeTimeBox.setSelectedId (6, juce::sendNotificationSync); // "Slow / 6 s"
    EXPECT_EQ (overlay().scopeTimeBox.getText(), "Slow / 6 s");
    EXPECT_EQ (processor->editorUiState.scopeSeconds.load(), 6);
    EXPECT_EQ (overlay().shownScopeSeconds, 6);
    EXPECT_EQ (notifications.nonParameterChanges, 1);

    overlay().syncOverlay (true);
    EXPECT_TRUE (strip().pullHistory (false, 0.0)) << "the strip shows the new time";
    EXPECT_EQ (notifications.nonParameterChanges, 1) << "exactly once";

    // The processor's setting (a restored state) shows without a further notification.
    processor->editorUiState.scopeSeconds = 1;
    overlay().syncOverlay (false);
    EXPECT_EQ (overlay().scopeTimeBox.getSelectedId(), 1);
    EXPECT_EQ (notifications.nonParameterChanges, 1);

    // Id 0 is JUCE's empty selection. It must be ignored, as stored in seconds it would be a scope
    // of no length.
    overlay().scopeTimeBox.setSelectedId (0, juce::sendNotificationSync);
    EXPECT_EQ (processor->editorUiState.scopeSeconds.load(), 1) << "no choice is no scope time";
    EXPECT_EQ (notifications.nonParameterChanges, 1);
}

TEST_F (ClipOverlayDisplay, CeilingIsGrabbedWithinTwelveScaledPixels)
{
    struct Case
    {
        const char* name;
        float uiScale, offset;
        bool grabbed;
        bool rightButton = false;
    };
    // The reach is 12 x uiScale: 18 pixels at 1.5, so 17.5 grabs and 18.5 misses.
    const Case cases[] = {
        { "justAbove", 1.0f, -11.5f, true },        { "justBelow", 1.0f, 11.5f, true },
        { "tooFarAbove", 1.0f, -12.5f, false },     { "tooFarBelow", 1.0f, 12.5f, false },
        { "scaledIn", 1.5f, 17.5f, true },          { "scaledOut", 1.5f, 18.5f, false },
        { "rightButton", 1.0f, 0.0f, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        window->useTheme (1, c.uiScale);
        // Emptied so that canUndo answers for this case alone; the log is new for the same reason.
        processor->undoManager.clearUndoHistory();
        ParameterLog log (*processor, { "clipThreshold" });

        const auto from = onCeiling (c.offset);
        if (c.rightButton)
        {
            event (from, juce::ModifierKeys::rightButtonModifier);
            event (from, {});
        }
        else
        {
            // 20 pixels lower the ceiling by 20 / height x 48 dB, which is more than the 0.5 dB
            // checked below on a plot less than 1920 pixels high.
            drag (from, from.translated (0.0f, 20.0f));
        }

        EXPECT_EQ (log.begun ("clipThreshold"), c.grabbed ? 1 : 0);
        EXPECT_EQ (log.ended ("clipThreshold"), log.begun ("clipThreshold"));
        EXPECT_EQ (processor->undoManager.canUndo(), c.grabbed);
        EXPECT_EQ (value ("clipThreshold") < -1.5f, c.grabbed);
        // Puts a moved ceiling back, so the next case starts from -1 dB.
        set ("clipThreshold", -1.0f);
    }
}

TEST_F (ClipOverlayDisplay, CeilingDragFollowsTheFortyEightDecibelScale)
{
    struct Case
    {
        const char* name;
        float startDb, plotHeights; // dragged down by this many plot heights
        bool shift;
        float expectedDb;
    };
    // One plot height is 48 dB, a tenth of that with Shift. From -1 dB a full height would give
    // -49 but stops at -24; with Shift it gives -1 - 4.8 = -5.8. A quarter up gives -12 + 12 = 0,
    // and an eighth down gives -6 - 6 = -12.
    const Case cases[] = {
        { "fullHeightDownIsLimited", -1.0f, 1.0f, false, -24.0f },
        { "shiftIsTenTimesFiner", -1.0f, 1.0f, true, -5.8f },
        { "quarterUp", -12.0f, -0.25f, false, 0.0f },
        { "eighthDown", -6.0f, 0.125f, false, -12.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        set ("clipThreshold", c.startDb);
        processor->undoManager.clearUndoHistory();
        ParameterLog log (*processor, { "clipThreshold" });
        const auto from = onCeiling();
        const auto mods = c.shift ? juce::ModifierKeys (juce::ModifierKeys::shiftModifier) : juce::ModifierKeys();

        drag (from, from.translated (0.0f, c.plotHeights * overlay().plotArea().getHeight()), mods);

        EXPECT_NEAR (value ("clipThreshold"), c.expectedDb, 0.02f);
        EXPECT_EQ (log.begun ("clipThreshold"), 1) << "one gesture";
        EXPECT_EQ (log.ended ("clipThreshold"), 1);
        EXPECT_EQ (processor->undoManager.getUndoDescription(), "Clip ceiling");
        EXPECT_TRUE (cliptest::undoStepClosed (*processor));
        processor->undoManager.undo();
        EXPECT_NEAR (value ("clipThreshold"), c.startDb, valueTolerance) << "one undo step";
    }
}

TEST_F (ClipOverlayDisplay, ClosingMidDragEndsTheGestureOnce)
{
    ParameterLog log (*processor, { "clipThreshold" });
    const auto from = onCeiling();
    press (from);
    dragTo (from.translated (0.0f, 30.0f));
    EXPECT_TRUE (key (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (log.ended ("clipThreshold"), 1);
    EXPECT_TRUE (cliptest::undoStepClosed (*processor));

    // The button is still down when Esc closes the overlay, so its release arrives after the
    // gesture has ended. It must not end it again, as a host expects begin and end in pairs.
    release (from.translated (0.0f, 30.0f));
    EXPECT_EQ (log.begun ("clipThreshold"), 1);
    EXPECT_EQ (log.ended ("clipThreshold"), 1);
}

TEST_F (ClipOverlayDisplay, CursorShowsTheGrab)
{
    // Moves without a button: 4 pixels off is within the reach of 12, 40 is outside.
    event (onCeiling (4.0f), {});
    EXPECT_EQ (overlay().getMouseCursor(), juce::MouseCursor (juce::MouseCursor::UpDownResizeCursor));
    event (onCeiling (40.0f), {});
    EXPECT_EQ (overlay().getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));
}

// The large plot's ceiling line lies 7/48 of the plot below its top for -1 dBFS: stronger while
// the clipper is live, fainter when it is not.
TEST_F (ClipOverlayDisplay, CeilingLineSitsOnTheLargeScale)
{
    const auto plot = overlay().plotArea();
    const auto lineY = (int) std::floor (plot.getY() + 7.0f / 48.0f * plot.getHeight());
    // The row worked out by hand must be the one the overlay uses, or the pixels read below would
    // miss the line.
    ASSERT_EQ ((float) lineY, std::floor (overlay().ceilingY()));
    const auto x = (int) plot.getX() + 60; // clear of the labels and the badge

    // How much closer in brightness the line is to the text colour than the plot 4 pixels below
    // it. Distances make this work whether the text is lighter or darker than the plot; the closer
    // of two rows is taken because the line may lie across a pixel boundary.
    const auto contrast = [&]
    {
        const auto image = snapshot (overlay());
        const auto text = window->theme.text;
        const auto distance = [&] (int y)
        {
            const auto p = image.getPixelAt (x, y);
            return std::abs (p.getPerceivedBrightness() - text.getPerceivedBrightness());
        };
        return distance (lineY + 4) - std::min (distance (lineY), distance (lineY + 1)); // line against plot
    };

    // The faint line has to be measured first, as enableClip makes the clipper live for the rest
    // of the test.
    const auto dim = contrast();
    enableClip();
    strip().pullHistory (false, 0.0);
    const auto strong = contrast();
    EXPECT_GT (dim, 0.1f);
    EXPECT_GT (strong, dim + 0.1f);
}

TEST (ClipOverlayFooter, NamesTheInputPeakColourOfTheTheme)
{
    for (int index = 0; index < Theme::numThemes; ++index)
    {
        const auto text = vorelui::ClipOverlay::footerText (index);
        EXPECT_TRUE (text.startsWith (index == Theme::sunset ? "PINK: INPUT PEAK" : "BLUE: INPUT PEAK"))
            << Theme::themeName (index);
        EXPECT_TRUE (text.contains ("GRAY: POST-CLIP   |   Wheel: zoom"));
        int dots = 0;
        // Steps by whole characters, since the middle dot takes two bytes in UTF-8 and a
        // comparison byte by byte would miss it.
        for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
            dots += *p == (juce::juce_wchar) 0x00b7 ? 1 : 0;
        EXPECT_EQ (dots, 3);
        EXPECT_TRUE (text.endsWith ("Esc: close"));
    }
}
