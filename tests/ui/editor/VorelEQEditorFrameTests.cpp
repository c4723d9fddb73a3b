// The editor's activity (the X11 on-screen test and what switching does), its frame pacing
// driven by a hand-set clock, and what the frame update pulls and asks to repaint.

#include "EditorTestSupport.h"
#include "support/X11TestWindows.h"
#include "ui/editor/OnScreenTest.h"

#include <cmath>
#include <limits>

namespace
{
// Time in milliseconds as every editor sees it while the fake clock is installed. It moves only
// when a test writes to it, so real time spent in the message loop does not age frames, periods or
// timeouts.
double fakeNowMs = 0.0;

double fakeClock()
{
    return fakeNowMs;
}

// The frame loop reads the hand-set clock while this lives.
struct ScopedFakeClock
{
    // The time is set before the clock is installed, so the first value an editor reads through it
    // is already startMs and not one left by an earlier test.
    explicit ScopedFakeClock (double startMs = 1.0e7)
    {
        fakeNowMs = startMs;
        VorelEQEditor::frameClock = &fakeClock;
    }
    // Puts back JUCE's counter, not whatever was installed before. Two of these must therefore not
    // overlap: the first to go would take the fake clock away from the other.
    ~ScopedFakeClock() { VorelEQEditor::frameClock = &juce::Time::getMillisecondCounterHiRes; }
};

// The rows a window needs on screen at the display's scale.
int minimumRows (const juce::Component& c)
{
    // Null when no display matches the bounds; the scale then counts as 1.
    const auto* shown = juce::Desktop::getInstance().getDisplays().getDisplayForRect (c.getScreenBounds());
    // 32 rows at scale 1, 48 at scale 1.5. The callers compare this with X11 window positions.
    return juce::roundToInt (32.0 * (shown != nullptr ? shown->scale : 1.0));
}

// The feeds and the loop of an active editor.
void expectActive (VorelEQEditor& e, VorelEQProcessor& p)
{
    EXPECT_TRUE (e.countedActive);
    EXPECT_TRUE (p.editorActive.load());
    EXPECT_TRUE (p.graphVisible.load());
    // An active editor runs the response feed only with a view chosen. A negative responseView
    // means the feed must be off even on screen.
    EXPECT_EQ (p.responseFeedEnabled.load(), e.graph.responseView >= 0);
    EXPECT_NE (e.vblankAttachment, nullptr);
    EXPECT_EQ (e.getTimerInterval(), 33);
}

// Checks clip capture as well, which must be off here whatever the settings. expectActive leaves
// it out because on screen it also depends on the clipper being enabled.
void expectInactive (VorelEQEditor& e, VorelEQProcessor& p)
{
    EXPECT_FALSE (e.countedActive);
    EXPECT_FALSE (p.editorActive.load());
    EXPECT_FALSE (p.graphVisible.load());
    EXPECT_FALSE (p.responseFeedEnabled.load());
    EXPECT_FALSE (p.clipCaptureEnabled.load());
    EXPECT_EQ (e.vblankAttachment, nullptr);
    // The 200 ms timer has to survive deactivation: with the vblank attachment gone, it is what
    // notices that the window has come back.
    EXPECT_EQ (e.getTimerInterval(), 200);
}

// One 30 Hz or 5 Hz timer tick, 200 ms after the last: a full re-evaluation.
void tick (VorelEQEditor& e)
{
    fakeNowMs += 200.0;
    // Called directly and not through the message loop, so any switch between active and inactive
    // is finished when tick returns and can be checked at once.
    e.timerCallback();
}
} // namespace

// Gives each test an open editor at the screen's top left corner, already active and running on
// the hand-set clock. Tests then move or unmap its window and call tick to have the editor look
// again.
class VorelEQEditorActivityDisplay : public EditorFixture
{
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        // A skip in the base class only ends the base's own SetUp, so without this check the code
        // below would go on with a fixture that was not set up.
        if (IsSkipped())
            return;
        clock = std::make_unique<ScopedFakeClock>();
        // All four feeds can be on: a manual response view and the clipper on.
        editor->graph.responseView = 0;
        processor->parameters.getParameter ("clipEnabled")->setValueNotifyingHost (1.0f);
        editor->setTopLeftPosition (0, 0);
        // Lets the window move be handled before the first tick asks where the window is.
        displaytest::runMessagesFor (20);
        tick (*editor);
    }

    void TearDown() override
    {
        // The real clock returns before the base tears the fixture down. After a skipped SetUp the
        // pointer is null and the reset does nothing.
        clock.reset();
        EditorFixture::TearDown();
    }

    std::unique_ptr<ScopedFakeClock> clock;
};

TEST_F (VorelEQEditorActivityDisplay, ShownWindowFeedsAndFollowsTheDisplay)
{
    expectActive (*editor, *processor);
    EXPECT_TRUE (processor->clipCaptureEnabled.load());
}

TEST_F (VorelEQEditorActivityDisplay, LeavingTheScreenStopsEveryFeedWithinOneTick)
{
    const auto rows = minimumRows (*editor);
    const auto screen = x11test::rootBounds();

    struct Case
    {
        const char* name;
        std::function<void (VorelEQEditor&)> leave, back;
    };
    // Each case leaves the screen in one way and undoes it. At scale 1 on a 1080 row root, the
    // second puts the top edge at 1080 - 31 = 1049, leaving 31 rows visible; the third pushes the
    // window up until only its last 31 rows remain. Both miss the minimum of 32 by one.
    const Case cases[] = {
        { "window unmapped", [] (VorelEQEditor& e) { x11test::unmapWindow (x11test::windowOf (e)); },
          [] (VorelEQEditor& e) { x11test::mapWindow (x11test::windowOf (e)); } },
        { "one row short on the root window",
          [&] (VorelEQEditor& e) { x11test::moveWindow (x11test::windowOf (e), 0, screen.getHeight() - (rows - 1)); },
          [] (VorelEQEditor& e) { x11test::moveWindow (x11test::windowOf (e), 0, 0); } },
        { "above the top of the root window",
          [&] (VorelEQEditor& e) { x11test::moveWindow (x11test::windowOf (e), 0, -(e.getHeight() - (rows - 1))); },
          [] (VorelEQEditor& e) { x11test::moveWindow (x11test::windowOf (e), 0, 0); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Switches on every listening mode again for each case, since the previous case has
        // cleared them. Otherwise the checks for -1 and false below would pass without the editor
        // doing anything.
        processor->soloBand = 3;
        processor->listenBand = 2;
        processor->deltaListen = true;
        processor->clipDeltaListen = true;
        editor->eqDelta.setToggleState (true, juce::dontSendNotification);
        const auto analyzerSerial = editor->graph.spectrum.serial;

        c.leave (*editor);
        tick (*editor);
        expectInactive (*editor, *processor);
        EXPECT_EQ (processor->soloBand.load(), -1);
        EXPECT_EQ (processor->listenBand.load(), -1);
        EXPECT_FALSE (processor->deltaListen.load());
        EXPECT_FALSE (processor->clipDeltaListen.load());
        EXPECT_FALSE (editor->eqDelta.getToggleState());
        EXPECT_FALSE (editor->editorLayer.valid);
        EXPECT_GT (editor->graph.spectrum.serial, analyzerSerial) << "the analyzer was reset";
        // An empty ring means that samples from before the window left cannot show up in the
        // analyzer after it returns.
        EXPECT_EQ (processor->analyzerFifo.available(), 0u);

        // Coming back also gives the next case the active editor it has to start from.
        c.back (*editor);
        tick (*editor);
        expectActive (*editor, *processor);
    }
}

TEST_F (VorelEQEditorActivityDisplay, ExactlyTheMinimumRowsOnScreenIsActive)
{
    const auto rows = minimumRows (*editor);
    const auto window = x11test::windowOf (*editor);
    const auto bottom = x11test::rootBounds().getHeight();

    // With 1080 rows and a minimum of 32, the top edge at 1048 leaves exactly 32 rows visible. The
    // move to 1049 below leaves 31, so the two checks pin the limit to the row.
    x11test::moveWindow (window, 0, bottom - rows);
    tick (*editor);
    EXPECT_TRUE (editor->countedActive);

    x11test::moveWindow (window, 0, bottom - rows + 1);
    tick (*editor);
    EXPECT_FALSE (editor->countedActive);
}

TEST_F (VorelEQEditorActivityDisplay, InsideAHostWindowTheParentDecides)
{
    const auto rows = minimumRows (*editor);
    const auto host = x11test::createWindow ({ 0, 0, 1200, 900 });
    editor->removeFromDesktop();
    // JUCE takes the parent as a native handle, which on X11 is the window id cast to a pointer.
    editor->addToDesktop (0, (void*) (juce::pointer_sized_uint) host);
    editor->setTopLeftPosition (0, 0);
    editor->setVisible (true);
    displaytest::runMessagesFor (20);
    const auto window = x11test::windowOf (*editor);
    ASSERT_NE (window, 0u);
    // If the window had another parent, the moves below would be measured against the wrong area.
    ASSERT_EQ (x11test::parentOf (window), host);

    tick (*editor);
    EXPECT_TRUE (editor->countedActive) << "fully inside its shown host window";

    x11test::moveWindow (window, 0, 900 - rows);
    tick (*editor);
    EXPECT_TRUE (editor->countedActive) << "exactly the minimum inside the parent";

    // Top edge at 869 in a host 900 rows high, with a minimum of 32: 31 rows remain inside the
    // host. On a taller root window more rows would fit, so it is the clipping by the parent that
    // decides.
    x11test::moveWindow (window, 0, 900 - rows + 1);
    tick (*editor);
    EXPECT_FALSE (editor->countedActive) << "one row short inside the parent";

    x11test::moveWindow (window, 0, 0);
    tick (*editor);
    EXPECT_TRUE (editor->countedActive);

    // The editor's own window stays mapped; it is merely not viewable because its parent is
    // unmapped. Looking at the window's own map state alone would miss this.
    x11test::unmapWindow (host);
    tick (*editor);
    EXPECT_FALSE (editor->countedActive) << "the parent unmapped";
    expectInactive (*editor, *processor);

    x11test::mapWindow (host);
    tick (*editor);
    EXPECT_TRUE (editor->countedActive);

    // The editor must leave the host before the host is destroyed, because X11 destroys child
    // windows along with their parent.
    editor->removeFromDesktop();
    editor->addToDesktop (0);
    x11test::destroyWindow (host);
    displaytest::runMessagesFor (20);
}

TEST_F (VorelEQEditorActivityDisplay, WindowDestroyedBehindTheEditorsBackIsNotOnScreen)
{
    const auto handlerBefore = x11test::currentErrorHandler();
    const auto errorsBefore = displaytest::xErrorCount();

    // A plain X11 window with no JUCE component behind it, so the check can be tried on a window
    // id before and after it goes stale.
    const auto window = x11test::createWindow ({ 10, 10, 400, 300 });
    EXPECT_TRUE (vorelui::isNativeWindowOnScreen ((void*) (juce::pointer_sized_uint) window, 32));
    x11test::destroyWindow (window);

    // Asking the server about a destroyed window raises an X error. The check has to absorb it,
    // answer false and put the previous handler back, so the error count kept by the test support
    // must not change.
    EXPECT_FALSE (vorelui::isNativeWindowOnScreen ((void*) (juce::pointer_sized_uint) window, 32));
    EXPECT_FALSE (vorelui::isNativeWindowOnScreen (nullptr, 32));
    EXPECT_EQ (x11test::currentErrorHandler(), handlerBefore) << "the process's X error handler is back";
    EXPECT_EQ (displaytest::xErrorCount(), errorsBefore);
}

TEST_F (VorelEQEditorActivityDisplay, ActiveEditorCountFollowsEveryEditor)
{
    // The count without this fixture's editor. Checks relative to it hold even if other editors
    // are counted in the same process.
    const auto base = VorelEQEditor::activeEditorCount().load() - 1;

    VorelEQProcessor secondProcessor;
    auto second = openEditor (secondProcessor);
    ASSERT_NE (second, nullptr);
    second->setTopLeftPosition (0, 0);
    tick (*second);
    EXPECT_TRUE (second->countedActive);
    EXPECT_EQ (VorelEQEditor::activeEditorCount().load(), base + 2);

    // No tick follows, so the destructor itself has to give the count back.
    second.reset(); // destroyed while active
    EXPECT_EQ (VorelEQEditor::activeEditorCount().load(), base + 1);

    x11test::unmapWindow (x11test::windowOf (*editor));
    tick (*editor);
    EXPECT_EQ (VorelEQEditor::activeEditorCount().load(), base);
    x11test::mapWindow (x11test::windowOf (*editor));
    tick (*editor);
    EXPECT_EQ (VorelEQEditor::activeEditorCount().load(), base + 1);
}

TEST_F (VorelEQEditorActivityDisplay, RestoreWhileHiddenIsAppliedAtTheNextSlowTick)
{
    x11test::unmapWindow (x11test::windowOf (*editor));
    tick (*editor);
    ASSERT_FALSE (editor->countedActive);

    processor->editorUiState.responseView = 3;
    processor->editorUiState.analyzerTilt = false;
    // The serial is raised after the values are in place, because its change is what tells the
    // editor to read them.
    ++processor->editorStateSerial;

    tick (*editor);
    EXPECT_FALSE (editor->countedActive);
    EXPECT_EQ (editor->appliedEditorStateSerial, processor->editorStateSerial.load());
    EXPECT_EQ (editor->graph.responseView, 3);
    EXPECT_FALSE (editor->graph.analyzerTiltEnabled);

    x11test::mapWindow (x11test::windowOf (*editor));
    tick (*editor);
}

//==============================================================================
// Pacing: refreshes delivered through the editor's own attachment at a set rate.
class VorelEQEditorPacingDisplay : public VorelEQEditorActivityDisplay
{
protected:
    void SetUp() override
    {
        VorelEQEditorActivityDisplay::SetUp();
        if (IsSkipped())
            return;
        // No focus, no mouse: only the count of active editors and the quality decide.
        juce::Component::unfocusAllComponents();
        // The editor sits at the top left, so this far corner keeps the pointer off it.
        juce::Desktop::getInstance().getMainMouseSource().setScreenPosition ({ 1910.0f, 1070.0f });
        ASSERT_TRUE (editor->countedActive);
    }

    static void refresh (VorelEQEditor& e)
    {
        ASSERT_NE (e.vblankAttachment, nullptr);
        // Goes through the attachment's own callback, so the editor takes the same path as for a
        // real refresh but reads the hand-set time. The attachment exists only while the editor is
        // active.
        e.vblankAttachment->onVBlank();
    }

    // Frames drawn over one second of refreshes at hz, after a second to settle.
    static int drawnInASecond (std::initializer_list<VorelEQEditor*> editors, double hz)
    {
        const auto step = 1000.0 / hz;
        const auto run = [&] (int count)
        {
            for (int i = 0; i < count; ++i)
            {
                fakeNowMs += step;
                // All editors get the refresh at the same instant, as on a shared display.
                for (auto* e : editors)
                    refresh (*e);
            }
        };
        run ((int) hz);
        // Only the first editor in the list is counted; the others just run alongside. Callers
        // choose which one to measure by its position.
        const auto before = (*editors.begin())->drawnFrameCount;
        run ((int) hz);
        return (int) ((*editors.begin())->drawnFrameCount - before);
    }
};

TEST_F (VorelEQEditorPacingDisplay, DisplayRatesDrawUpToSixtyFrames)
{
    struct Case
    {
        double hz;
        int low, high;
    };
    // At 144 Hz, drawing every second refresh gives 72 frames and every third gives 48, so landing
    // within 58 to 62 takes a mix of both. At 100 Hz every second refresh would give only 50.
    for (const auto& c : { Case { 60.0, 60, 60 }, Case { 144.0, 58, 62 }, Case { 100.0, 59, 61 } })
    {
        SCOPED_TRACE (c.hz);
        const auto drawn = drawnInASecond ({ editor.get() }, c.hz);
        EXPECT_GE (drawn, c.low);
        EXPECT_LE (drawn, c.high);
    }
}

TEST_F (VorelEQEditorPacingDisplay, TwoBackgroundEditorsAndLiteDrawFewer)
{
    VorelEQProcessor secondProcessor;
    auto second = openEditor (secondProcessor);
    ASSERT_NE (second, nullptr);
    second->setTopLeftPosition (0, 0);
    juce::Component::unfocusAllComponents();
    tick (*second);
    // The first editor is ticked after the second has become active, so it has seen both before
    // its target rate is checked.
    tick (*editor);
    ASSERT_TRUE (second->countedActive);
    ASSERT_EQ (editor->targetFrameRate(), 30);

    for (const double hz : { 60.0, 144.0 })
    {
        SCOPED_TRACE (hz);
        EXPECT_LE (drawnInASecond ({ editor.get(), second.get() }, hz), 30);
        // The order is swapped, so the lower bound is measured on the second editor and the upper
        // bound above on the first.
        EXPECT_GE (drawnInASecond ({ second.get(), editor.get() }, hz), 28);
    }
    second.reset();

    // With the second editor gone, the lower quality alone brings the target down to 20.
    editor->setDisplayQuality (0, false);
    EXPECT_EQ (editor->targetFrameRate(), 20);
    for (const double hz : { 60.0, 144.0 })
    {
        SCOPED_TRACE (hz);
        const auto drawn = drawnInASecond ({ editor.get() }, hz);
        EXPECT_LE (drawn, 20);
        EXPECT_GE (drawn, 19);
    }
}

TEST_F (VorelEQEditorPacingDisplay, TimerTakesOverAfterNinetyMillisecondsOfSilence)
{
    drawnInASecond ({ editor.get() }, 60.0);
    const auto lastRefresh = fakeNowMs;

    // 30 Hz ticks: nothing until 90 ms have passed without a refresh.
    auto drawnBefore = editor->drawnFrameCount;
    // These ticks fall 33.3 and 66.7 ms after the last refresh, both under the limit. The loop
    // below starts with i = 3 at 100 ms, the first tick past it.
    for (int i = 1; i <= 2; ++i)
    {
        fakeNowMs = lastRefresh + i * (1000.0 / 30.0);
        editor->timerCallback();
    }
    EXPECT_EQ (editor->drawnFrameCount, drawnBefore) << "within 90 ms the refreshes still drive the frames";

    drawnBefore = editor->drawnFrameCount;
    for (int i = 3; i < 3 + 30; ++i)
    {
        fakeNowMs = lastRefresh + i * (1000.0 / 30.0);
        editor->timerCallback();
    }
    const auto timerFrames = (int) (editor->drawnFrameCount - drawnBefore);
    EXPECT_GE (timerFrames, 29);
    EXPECT_LE (timerFrames, 30);

    // The first refresh after timer frames draws at once, even well inside a frame interval.
    drawnBefore = editor->drawnFrameCount;
    fakeNowMs += 1.0;
    refresh (*editor);
    EXPECT_EQ (editor->drawnFrameCount, drawnBefore + 1);
}

TEST_F (VorelEQEditorPacingDisplay, StallGivesOneFrameNotABurst)
{
    drawnInASecond ({ editor.get() }, 144.0);

    const auto before = editor->drawnFrameCount;
    // Five seconds at 60 frames a second would be 300 frames owed. One is drawn and the rest of
    // the debt must be dropped.
    fakeNowMs += 5000.0;
    refresh (*editor);
    EXPECT_EQ (editor->drawnFrameCount, before + 1);

    // The next tenth of a second at 144 Hz draws at the usual rate.
    const auto afterStall = editor->drawnFrameCount;
    for (int i = 0; i < 14; ++i)
    {
        fakeNowMs += 1000.0 / 144.0;
        refresh (*editor);
    }
    // 14 refreshes span about 97 ms, which is roughly 6 frames at 60 a second. Leftover debt from
    // the stall would push the count towards 14.
    EXPECT_LE ((int) (editor->drawnFrameCount - afterStall), 7);
}

TEST_F (VorelEQEditorPacingDisplay, BadTimestampsGiveNoPeriodSample)
{
    drawnInASecond ({ editor.get() }, 60.0);
    const auto measured = editor->vblankPeriod;
    // The period is in seconds, unlike the millisecond clock.
    ASSERT_NEAR (measured, 1.0 / 60.0, 1.0e-3);

    struct Case
    {
        const char* name;
        double timestamp; // NaN: repeat the last one
    };
    const Case cases[] = {
        { "not a number", std::numeric_limits<double>::quiet_NaN() },
        { "infinite", std::numeric_limits<double>::infinity() },
        { "negative", -0.5 },
        { "repeated", 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A good run before each case leaves a valid last timestamp and period, so one bad stamp
        // cannot influence the next case.
        drawnInASecond ({ editor.get() }, 60.0);
        const auto period = editor->vblankPeriod;
        // The 0.0 in the table is not used for the repeated case; the real last timestamp is known
        // only here.
        const auto stamp = std::string (c.name) == "repeated" ? editor->lastVBlankTime : c.timestamp;
        // 5 ms later: a step inside the window a period sample would take.
        fakeNowMs += 5.0;
        // Called directly because a refresh through the attachment offers no way to pass a chosen
        // timestamp.
        editor->updateFrame (true, stamp);
        EXPECT_EQ (editor->vblankPeriod, period);
    }
}

//==============================================================================
// What the frame update pulls, decays and asks to repaint.
TEST_F (VorelEQEditorPacingDisplay, RateChangeResetsTheAnalyzerAndEmptiesItsRing)
{
    drawnInASecond ({ editor.get() }, 60.0);
    for (int i = 0; i < 1000; ++i)
        processor->analyzerFifo.push (0.1f, 0.1f, 0.1f, 0.1f, 0.0f, 0.0f);
    ASSERT_GT (processor->analyzerFifo.available(), 0u);
    const auto serial = editor->graph.spectrum.serial;

    // Nothing is notified. The next frame has to find the change by comparing this rate with
    // lastSampleRate.
    processor->sampleRate = 44100.0;
    fakeNowMs += 1000.0 / 60.0;
    refresh (*editor);

    EXPECT_EQ (processor->analyzerFifo.available(), 0u);
    EXPECT_GT (editor->graph.spectrum.serial, serial);
    EXPECT_EQ (editor->lastSampleRate, 44100.0);
    EXPECT_TRUE (editor->plotRepaintPending || editor->drawnFrameCount > 0);
}

TEST_F (VorelEQEditorPacingDisplay, MetersDecayAtTheirRateAndIgnoreSmallMoves)
{
    drawnInASecond ({ editor.get() }, 60.0);
    // A linear peak of 1.0 is 0 dB. It is not cleared by the test, so the frame must take it out
    // for the decay below to begin.
    processor->inputPeak = 1.0f;
    fakeNowMs += 1000.0 / 60.0;
    refresh (*editor);
    ASSERT_FLOAT_EQ (editor->inMeterDb, 0.0f);

    // 20 timer frames of 50 ms: one second of decay.
    for (int i = 0; i < 20; ++i)
    {
        fakeNowMs += 50.0;
        editor->updateFrame (false, -1.0);
    }
    // 20.25 dB lost over one second, or about 1.01 dB per 50 ms frame.
    EXPECT_NEAR (editor->inMeterDb, -20.25f, 1.0e-3f);
    EXPECT_FLOAT_EQ (editor->graph.meterLevelDb[0], editor->inMeterDb);

    struct Case
    {
        const char* name;
        float fromDb, toDb;
        bool repaint;
    };
    // A repaint needs a move of more than about 0.1 dB that is also visible: -110 to -104 is 6 dB
    // but stays below -100 dB, while -110 to -90 ends above it.
    const Case cases[] = {
        { "rise under 0.1 dB", -50.0f, -49.95f, false },
        { "rise of 0.2 dB", -50.0f, -49.8f, true },
        { "moves below -100 dB", -110.0f, -104.0f, false },
        { "rise across -100 dB", -110.0f, -90.0f, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A timer frame 1 ms after the last: not drawn, so the pending flags show what it saw.
        editor->inMeterDb = c.fromDb;
        // Together with the zero output peak below, this keeps the output meter at the bottom, so
        // only the input meter can set the flag.
        editor->outMeterDb = -120.0f;
        editor->meterRepaintPending = false;
        editor->forceNextFrame = false;
        // With no forced frame, nothing accumulated and the last frame set to now, 1 ms is too
        // short to draw.
        editor->frameAccumulator = 0.0;
        editor->lastFrameMs = fakeNowMs;
        // Turns dB into the linear peak the processor reports: -49.8 dB is about 0.0032.
        processor->inputPeak = std::pow (10.0f, c.toDb / 20.0f);
        processor->outputPeak = 0.0f;
        fakeNowMs += 1.0;
        const auto drawn = editor->drawnFrameCount;
        editor->updateFrame (false, -1.0);
        ASSERT_EQ (editor->drawnFrameCount, drawn) << "not a drawn frame";
        // The level follows even a move too small to repaint, so small steps are not lost.
        EXPECT_NEAR (editor->inMeterDb, c.toDb, 1.0e-3f);
        EXPECT_EQ (editor->meterRepaintPending, c.repaint);
    }
}

namespace
{
// Counts the repaints the editor and every child below it ask for: a child's repaint travels up
// to the editor's cached image. An exposure by another window reaches the peer directly and is
// not counted. Draws nothing while it is installed.
struct RepaintCounter : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        // Returning true lets JUCE carry the repaint on as usual, so counting does not hold it
        // back.
        ++requests;
        return true;
    }
    bool invalidate (const juce::Rectangle<int>&) override
    {
        ++requests;
        return true;
    }
    void releaseResources() override {}
    int requests = 0;
};
} // namespace

using VorelEQEditorIdleDisplay = EditorFixture;

// Runs on the real clock and message loop, since this fixture is the plain one without the
// hand-set time.
TEST_F (VorelEQEditorIdleDisplay, IdleOpenEditorPaintsNothingForSeconds)
{
    editor->setTopLeftPosition (0, 0);
    juce::Desktop::getInstance().getMainMouseSource().setScreenPosition ({ 1910.0f, 1070.0f });
    // Gives the opening repaints time to finish, so that they are not counted as idle ones.
    displaytest::runMessagesFor (600);
    ASSERT_TRUE (editor->countedActive);

    auto* counter = new RepaintCounter();
    editor->setCachedComponentImage (counter); // owned by the editor from here
    counter->requests = 0;                      // installing it repaints once
    const auto framesBefore = editor->drawnFrameCount;
    displaytest::runMessagesFor (2000);
    EXPECT_GT (editor->drawnFrameCount, framesBefore) << "the frame loop kept running";
    EXPECT_EQ (counter->requests, 0);
    // Proves that the counter does hear children; without this, the zero above could simply mean
    // it was never called.
    editor->clipStrip.repaint();
    EXPECT_EQ (counter->requests, 1) << "a child's repaint is counted";
    // Removing the image deletes the counter, so the pointer must not be used after this.
    editor->setCachedComponentImage (nullptr);
}
