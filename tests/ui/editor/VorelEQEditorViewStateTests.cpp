// The view state the processor keeps for the editor: the size and layout an editor opens
// with, the views it restores, what it writes back and when it tells the host; and the
// window sizes the user's resizes leave in the shared store and its file.

#include "EditorTestSupport.h"

#include <cmath>
#include <limits>

namespace
{
// Counts the host notifications that say non-parameter state changed.
struct HostNotifications : juce::AudioProcessorListener
{
    // Registration lasts exactly as long as this object, so it must be destroyed before the
    // processor. As a local in a test body it goes before the fixture's processor does.
    explicit HostNotifications (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostNotifications() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // ChangeDetails can also report latency, program or parameter-info changes. Only the
        // non-parameter flag is counted, so other notifications cannot upset the expected totals.
        if (details.nonParameterStateChanged)
            ++count;
    }

    juce::AudioProcessor& processor;
    int count = 0;
};

// Raw values as a project might carry them. Sizes and modes out of range are allowed here, because
// correcting them is the editor's job.
struct SavedView
{
    int width, height, layout;
};

// As a host restore leaves the processor: the view fields and a new serial.
void restoreView (VorelEQProcessor& p, SavedView view)
{
    p.editorUiState.width = view.width;
    p.editorUiState.height = view.height;
    p.editorUiState.layout = view.layout;
    // The new serial marks the fields as a restore that the open editor has not applied, and
    // pushes from such an editor are dropped. Without it, closing that editor in reopen() would
    // write its old view over the values just set.
    ++p.editorStateSerial;
}

class VorelEQEditorViewStateDisplay : public EditorFixture
{
protected:
    // Returns void because ASSERT_NE can only be used in a function that does.
    void reopen()
    {
        // The old editor has to close first: closing writes its view to the processor and a
        // pending size to the window file, and the next editor reads both as it opens.
        editor.reset();
        editor = openEditor (*processor);
        ASSERT_NE (editor, nullptr);
    }

    // getChildFile only builds the path, so the file need not exist. Several tests rely on it
    // being absent until a size is saved.
    juce::File windowFile() const { return folders->folder().getChildFile ("KestrumVeskWindow.json"); }
};
} // namespace

TEST_F (VorelEQEditorViewStateDisplay, NewInstanceWithoutStoredSizeOpensCompact)
{
    EXPECT_EQ (editor->getWidth(), 940);
    EXPECT_EQ (editor->getHeight(), 640);
    EXPECT_EQ (editor->layout, 0);
    EXPECT_EQ (editor->layoutSize.getButtonText(), "SIZE S");
    // Serial 0 means no restore has taken place, so the size and mode above are the defaults for a
    // fresh instance.
    EXPECT_EQ (editor->appliedEditorStateSerial, 0);
    EXPECT_TRUE (editor->windowSizePreferences.enabled);
    // The chosen size reaches the processor with the first layout.
    EXPECT_EQ (processor->editorUiState.width.load(), 940);
    EXPECT_EQ (processor->editorUiState.height.load(), 640);
    EXPECT_EQ (processor->editorUiState.layout.load(), 0);
    EXPECT_FALSE (windowFile().exists()) << "opening is not the user's choice of size";
}

TEST_F (VorelEQEditorViewStateDisplay, SavedSizesAreClampedAndBadAspectsReplaced)
{
    struct Case
    {
        const char* name;
        SavedView saved;
        int width, height, layout;
    };
    // Width and height are clamped separately, to 900-1800 and 600-1200: 2000 x 1300 becomes 1800
    // x 1200. A size whose shape is too square (900 x 900, ratio 1.0) or too wide (1800 x 600,
    // ratio 3.0) is dropped for the default of its mode, 1060 x 740 for mode 1 and 940 x 640 for
    // mode 0. Modes clamp to 0-2, so 7 gives 2 and -2 gives 0.
    const Case cases[] = {
        { "2000 x 1300 Expanded clamps", { 2000, 1300, 2 }, 1800, 1200, 2 },
        { "900 x 900 Standard takes the default", { 900, 900, 1 }, 1060, 740, 1 },
        { "1800 x 600 too wide takes the default", { 1800, 600, 0 }, 940, 640, 0 },
        { "500 x 300 clamps to the minimum", { 500, 300, 1 }, 900, 600, 1 },
        { "mode 7 is Expanded", { 1320, 900, 7 }, 1320, 900, 2 },
        { "mode -2 is Compact", { 1000, 700, -2 }, 1000, 700, 0 },
        { "1200 x 800 Standard kept", { 1200, 800, 1 }, 1200, 800, 1 },
    };
    // Opening at a corrected size does not count as the user's choice, so the shared store stays
    // empty through the loop. A stored size would win over the saved one in each later case.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        restoreView (*processor, c.saved);
        reopen();
        EXPECT_EQ (editor->getWidth(), c.width);
        EXPECT_EQ (editor->getHeight(), c.height);
        EXPECT_EQ (editor->layout, c.layout);
        // Matching serials mean the restore has been applied, which is what lets this editor's own
        // pushes reach the processor again.
        EXPECT_EQ (editor->appliedEditorStateSerial, processor->editorStateSerial.load());
        EXPECT_EQ (processor->editorUiState.width.load(), c.width) << "the corrected size is written back";
        EXPECT_EQ (processor->editorUiState.layout.load(), c.layout);
    }
}

TEST_F (VorelEQEditorViewStateDisplay, SizeLastChosenInTheProcessWinsOverTheProject)
{
    editor->layout = 1;
    // The layout field is set directly, so it does not resize the window. This call then runs a
    // layout that records 1200 x 800 together with mode 1 in the store, at once and without
    // waiting for the file.
    editor->setSize (1200, 800);
    ASSERT_EQ (editor->windowSizePreferences.store->current, (kestrumui::WindowSizeEntry { 1200, 800, 1 }));

    VorelEQProcessor other;
    // 1320 x 900 in mode 2 is a valid view that would be kept as it is, so opening at 1200 x 800
    // can only come from the shared store.
    restoreView (other, { 1320, 900, 2 });
    auto second = openEditor (other);
    ASSERT_NE (second, nullptr);
    EXPECT_EQ (second->getWidth(), 1200);
    EXPECT_EQ (second->getHeight(), 800);
    EXPECT_EQ (second->layout, 1);
    EXPECT_EQ (second->windowSizePreferences.store, editor->windowSizePreferences.store);
}

TEST_F (VorelEQEditorViewStateDisplay, ViewsAreRestoredAndNormalised)
{
    struct Case
    {
        const char* name;
        bool tiltOn;
        float tilt;
        int responseView, eqRange;
        // The ids are what the combo boxes should select, and shownView is the normalised view. A
        // view's id is its value plus 2, so Auto (-1) has id 1 and Right (4) has id 6.
        int tiltId, viewId, rangeId, shownView;
        float tiltWritten;
    };
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    // Tilt is clamped to 0-6 and rounded to steps of 1.5, and the box id is the step number plus
    // 1: 4.4 / 1.5 is about 2.9, so step 3, written as 4.5 with id 4. NaN falls back to 4.5. A
    // tilt that is off selects id 1 and is written as 0, whatever value was saved.
    const Case cases[] = {
        { "tilt 4.4 on", true, 4.4f, -1, 24, 4, 1, 24, -1, 4.5f },
        { "tilt NaN on", true, nan, 0, 6, 4, 2, 6, 0, 4.5f },
        { "tilt off", false, 3.0f, 3, 48, 1, 5, 48, 3, 0.0f },
        { "tilt 7 on clamps", true, 7.0f, 4, 24, 5, 6, 24, 4, 6.0f },
        { "view 7 is Right", true, 1.5f, 7, 24, 2, 6, 24, 4, 1.5f },
        { "view -5 is Auto", true, 0.0f, -5, 24, 1, 1, 24, -1, 0.0f },
        { "range 12 selects nothing", true, 4.5f, -1, 12, 4, 1, 0, -1, 4.5f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& ui = processor->editorUiState;
        ui.analyzerTilt = c.tiltOn;
        ui.analyzerTiltDbPerOct = c.tilt;
        ui.responseView = c.responseView;
        ui.eqRange = c.eqRange;
        // The serial is raised only after the other view fields are set, and no layout may run in
        // between, since the open editor would then write its own values over them.
        restoreView (*processor, { 1060, 740, 1 });
        reopen();

        EXPECT_EQ (editor->analyzerTilt.getSelectedId(), c.tiltId);
        // The flag is checked apart from the box because id 1 stands both for a tilt that is off
        // and for one that is on at 0.
        EXPECT_EQ (editor->graph.analyzerTiltEnabled, c.tiltOn);
        EXPECT_EQ (editor->graph.responseView, c.shownView);
        EXPECT_EQ (editor->responseViewBox.getSelectedId(), c.viewId);
        EXPECT_EQ (editor->eqRange.getSelectedId(), c.rangeId);
        EXPECT_EQ (ui.analyzerTiltDbPerOct.load(), c.tiltWritten) << "the first layout writes the tilt quantised";
        EXPECT_EQ (ui.responseView.load(), c.shownView);
        EXPECT_EQ (ui.eqRange.load(), c.eqRange) << "the range is written by its own control";
    }
}

TEST_F (VorelEQEditorViewStateDisplay, FlagsAreRestoredAndFullControlsOpenTheInspector)
{
    struct Case
    {
        const char* name;
        bool clip, inspector, full;
        bool inspectorShown;
    };
    // The inspector is shown when either its own flag or full controls is saved. The third case is
    // the one where the two differ.
    const Case cases[] = {
        { "all off", false, false, false, false },
        { "inspector", true, true, false, true },
        { "full alone opens the inspector", true, false, true, true },
        { "full with inspector", false, true, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& ui = processor->editorUiState;
        ui.clip = c.clip;
        ui.inspector = c.inspector;
        ui.full = c.full;
        restoreView (*processor, { 1060, 740, 1 });
        reopen();
        EXPECT_EQ (editor->clipVisible, c.clip);
        EXPECT_EQ (editor->clipStrip.isVisible(), c.clip);
        EXPECT_EQ (editor->fullControls, c.full);
        EXPECT_EQ (editor->expandGraph.getToggleState(), c.full);
        EXPECT_EQ (editor->inspectorVisible, c.inspectorShown);
        EXPECT_EQ (editor->bandTypeBox.isVisible(), c.inspectorShown);
        // With full controls alone, the saved flag was false and is now written back as true, so
        // the processor holds the view really shown.
        EXPECT_EQ (ui.inspector.load(), c.inspectorShown);
    }
}

TEST_F (VorelEQEditorViewStateDisplay, HostHearsOfEachRealChangeOnce)
{
    HostNotifications host (*processor);
    auto& e = *editor;

    // The first layout already wrote this view when the editor opened, so even the first push
    // finds nothing new.
    e.pushUiStateToProcessor (true);
    e.pushUiStateToProcessor (true);
    EXPECT_EQ (host.count, 0) << "nothing changed";

    struct Step
    {
        const char* name;
        std::function<void()> change;
    };
    // The steps build on each other, and each sets fields directly so that only the push
    // afterwards can report it. Turning the tilt on and setting its value share one step because
    // together they must cause a single notification.
    const Step steps[] = {
        { "clip hidden", [&] { e.clipVisible = false; } },
        { "inspector shown", [&] { e.inspectorVisible = true; } },
        { "full controls", [&] { e.fullControls = true; } },
        { "tilt switched off", [&] { e.graph.analyzerTiltEnabled = false; } },
        { "tilt on again at 3",
          [&]
          {
              e.graph.analyzerTiltEnabled = true;
              e.graph.analyzerTiltDbPerOct = 3.0f;
          } },
        { "response view Side", [&] { e.graph.responseView = 2; } },
        { "layout mode", [&] { e.layout = 2; } },
    };
    int expected = 0;
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        step.change();
        e.pushUiStateToProcessor (true);
        EXPECT_EQ (host.count, ++expected);
        e.pushUiStateToProcessor (true);
        // A layout pushes the view too, so it is tried along with the repeated push.
        e.resized();
        EXPECT_EQ (host.count, expected) << "the same view again";
    }

    // A tilt that quantises to the value already written is no change.
    e.graph.analyzerTiltDbPerOct = 3.4f;
    // 3.4 / 1.5 is about 2.3, which rounds to step 2, the 3.0 already written. The comparison must
    // use the rounded value, or this push would notify.
    e.pushUiStateToProcessor (true);
    EXPECT_EQ (host.count, expected);

    // A resize is a change, told once however often it is laid out.
    e.setSize (1100, 760);
    e.resized();
    EXPECT_EQ (host.count, ++expected);
    EXPECT_EQ (processor->editorUiState.width.load(), 1100);

    // Without notifying, the change is still written.
    e.clipVisible = true;
    // Clip has been hidden since the first step, so this is a real change and only the false
    // argument keeps the host from hearing of it.
    e.pushUiStateToProcessor (false);
    EXPECT_EQ (host.count, expected);
    EXPECT_TRUE (processor->editorUiState.clip.load());
}

TEST_F (VorelEQEditorViewStateDisplay, ClosingWritesTheViewWithoutNotifying)
{
    HostNotifications host (*processor);
    editor->clipVisible = false;
    editor->inspectorVisible = true;
    editor->graph.responseView = 3;
    // Destroying the editor is what writes the fields set above, as no push or layout runs after
    // they change.
    editor.reset();

    EXPECT_EQ (host.count, 0);
    EXPECT_FALSE (processor->editorUiState.clip.load());
    EXPECT_TRUE (processor->editorUiState.inspector.load());
    EXPECT_EQ (processor->editorUiState.responseView.load(), 3);

    // A layout while the window closes writes, and still tells the host nothing.
    editor = openEditor (*processor);
    ASSERT_NE (editor, nullptr);
    // Set by hand to hold the editor in its closing state. It outranks the true passed to the push
    // below, and also silences the push that setSize causes through its layout.
    editor->closing = true;
    editor->clipVisible = true;
    editor->pushUiStateToProcessor (true);
    editor->setSize (1000, 700);
    EXPECT_EQ (host.count, 0);
    EXPECT_TRUE (processor->editorUiState.clip.load());
    EXPECT_EQ (processor->editorUiState.width.load(), 1000);
    // Put back so that the fixture destroys the editor from its ordinary state.
    editor->closing = false;
}

TEST_F (VorelEQEditorViewStateDisplay, NothingIsWrittenBeforeConstructionOrOverAPendingRestore)
{
    HostNotifications host (*processor);
    auto& ui = processor->editorUiState;

    // While this flag is false a push does nothing, so the processor's clip stays true although
    // the editor's is now false.
    editor->constructed = false;
    editor->clipVisible = false;
    editor->pushUiStateToProcessor (true);
    EXPECT_TRUE (ui.clip.load());
    editor->constructed = true;

    // The host restored a state the editor has not applied yet.
    ui.clip = true;
    ui.inspector = true;
    // The editor still has clip hidden and now differs from the restored fields, so either call
    // below would overwrite them if the raised serial did not hold it back.
    ++processor->editorStateSerial;
    editor->pushUiStateToProcessor (true);
    editor->resized();
    EXPECT_TRUE (ui.clip.load()) << "the restored view is kept";
    EXPECT_EQ (host.count, 0);

    // Applying copies the fields into the editor and takes over the serial, after which pushes
    // work again. The final count of 1 belongs to the clip change that follows, so applying by
    // itself tells the host nothing.
    editor->applySavedUiState();
    EXPECT_TRUE (editor->clipVisible);
    EXPECT_TRUE (editor->inspectorVisible);
    editor->clipVisible = false;
    editor->pushUiStateToProcessor (true);
    EXPECT_FALSE (ui.clip.load());
    EXPECT_EQ (host.count, 1);
}

TEST_F (VorelEQEditorViewStateDisplay, HostRestoreBringsTheViewBackOnReopen)
{
    editor->setLayout (1);
    editor->setInspectorVisible (true);
    editor->fullControls = true;
    editor->clipVisible = false;
    editor->graph.responseView = 2;
    editor->graph.analyzerTiltDbPerOct = 1.5f;
    // The fields above were set directly, and this layout pushes them to the processor.
    // getStateInformation later reads them from there, not from the editor.
    editor->resized();
    editor.reset();

    juce::MemoryBlock saved;
    processor->getStateInformation (saved);

    VorelEQProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    // The size chosen through setLayout is in the shared store as well as in the saved state, and
    // both hold 1060 x 740 in mode 1.
    auto reopened = openEditor (restored);
    ASSERT_NE (reopened, nullptr);
    EXPECT_EQ (reopened->getWidth(), 1060);
    EXPECT_EQ (reopened->getHeight(), 740);
    EXPECT_EQ (reopened->layout, 1);
    EXPECT_TRUE (reopened->inspectorVisible);
    EXPECT_TRUE (reopened->fullControls);
    EXPECT_FALSE (reopened->clipVisible);
    EXPECT_EQ (reopened->graph.responseView, 2);
    // View 2 has box id 4, and tilt 1.5 is the first step above 0, hence id 2.
    EXPECT_EQ (reopened->responseViewBox.getSelectedId(), 4);
    EXPECT_EQ (reopened->analyzerTilt.getSelectedId(), 2);
}

//==============================================================================
// The save timer is fired by hand: no message is dispatched between a change and the firing,
// so a loaded machine cannot let it fire early.
TEST_F (VorelEQEditorViewStateDisplay, ResizeIsWrittenToTheWindowFileAbout250MsLater)
{
    auto& saveTimer = editor->windowSizePreferences;
    editor->setLayout (1);
    EXPECT_FALSE (windowFile().exists()) << "not before the delay";
    ASSERT_TRUE (saveTimer.isTimerRunning());
    EXPECT_EQ (saveTimer.getTimerInterval(), 250);

    // Calling the callback directly does the save and stops the timer, so each change leads to one
    // write and not to a repeating one.
    saveTimer.timerCallback();
    EXPECT_FALSE (saveTimer.isTimerRunning());
    // The exact text is the file format: the latest size at the top level, then a list of sizes,
    // which has one entry after a single change.
    EXPECT_EQ (windowFile().loadFileAsString(), "{\"version\": 1, \"width\": 1060, \"height\": 740, \"mode\": 1, "
                                                "\"sizes\": [{\"width\": 1060, \"height\": 740, \"mode\": 1}]}");
}

TEST_F (VorelEQEditorViewStateDisplay, ResizeDragWritesTheFileOnce)
{
    auto& saveTimer = editor->windowSizePreferences;
    editor->layout = 1;
    for (int step = 0; step <= 24; ++step)
    {
        // Step 0 is already a change from the opening 940 x 640, so the save is pending from the
        // start. Step 24 ends at 1060 + 240 by 740 + 120, the 1300 x 860 expected in the file.
        editor->setSize (1060 + 10 * step, 740 + 5 * step);
        ASSERT_FALSE (windowFile().exists()) << "written during the drag at step " << step;
        ASSERT_TRUE (saveTimer.isTimerRunning()) << "the save waits for the drag's end, step " << step;
    }
    saveTimer.timerCallback();
    ASSERT_TRUE (windowFile().exists());
    const auto written = windowFile().getLastModificationTime();
    const auto text = windowFile().loadFileAsString();
    EXPECT_TRUE (text.startsWith ("{\"version\": 1, \"width\": 1300, \"height\": 860, \"mode\": 1,")) << text;

    // 400 ms is longer than the 250 ms delay, so a save still pending after the drag would run
    // here and show as a new modification time.
    displaytest::runMessagesFor (400);
    EXPECT_EQ (windowFile().getLastModificationTime(), written);
    EXPECT_FALSE (editor->windowSizePreferences.store->dirty);
}

TEST_F (VorelEQEditorViewStateDisplay, ExtremeAspectSizesAreLaidOutButNeverStored)
{
    editor->layout = 1;
    // Both sizes lie within the width and height limits, so only their shape keeps them out: 1000
    // / 1200 is about 0.83 and 1700 / 800 about 2.1.
    for (const auto size : { juce::Point<int> (1000, 1200), juce::Point<int> (1700, 800) })
    {
        SCOPED_TRACE (size.toString());
        editor->setSize (size.x, size.y);
        EXPECT_EQ (editor->graph.getWidth(), size.x - 16) << "laid out";
        // A default-constructed entry stands for no size chosen yet.
        EXPECT_EQ (editor->windowSizePreferences.store->current, kestrumui::WindowSizeEntry {});
        EXPECT_FALSE (editor->windowSizePreferences.store->dirty);
    }
    displaytest::runMessagesFor (400);
    EXPECT_FALSE (windowFile().exists());
}

TEST_F (VorelEQEditorViewStateDisplay, LaterEditorOpensAtTheStoredSize)
{
    editor->setLayout (2);
    editor->setSize (1400, 900);
    // Closing must write the pending size itself: no messages are dispatched here, so the save
    // timer gets no chance to fire before the file is read.
    editor.reset();
    EXPECT_TRUE (windowFile().loadFileAsString().contains ("\"width\": 1400, \"height\": 900, \"mode\": 2"));

    reopen();
    EXPECT_EQ (editor->getWidth(), 1400);
    EXPECT_EQ (editor->getHeight(), 900);
    EXPECT_EQ (editor->layout, 2);
    EXPECT_EQ (editor->layoutSize.getButtonText(), "SIZE L");
}
