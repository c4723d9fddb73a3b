// Closing the editor: the processor's feed and monitor flags end cleared, an open message box
// goes with the window, a control held down while the window closes leaves no host gesture
// open, editors opened and closed while audio runs leak nothing, and every editor of the
// process shares one window-size store that a closing editor writes.

#include "EditorTestSupport.h"

#include "processor/ParameterLayout.h"
#include "support/HeapUsage.h"
#include "support/ParameterRecorder.h"
#include "ui/widgets/BandCard.h"

#include <atomic>
#include <functional>
#include <map>
#include <thread>

namespace
{
class VorelEQEditorTeardownDisplay : public EditorFixture
{
};

// Blocks of noise through the processor on a thread of its own, as the host's audio thread.
class AudioThread
{
public:
    explicit AudioThread (VorelEQProcessor& processor) : owner (processor)
    {
        owner.prepareToPlay (48000.0, 512);
        thread = std::thread (
            [this]
            {
                juce::AudioBuffer<float> buffer (2, 512);
                juce::MidiBuffer midi;
                juce::Random random (7);
                while (!stop.load())
                {
                    for (int channel = 0; channel < 2; ++channel)
                        for (int i = 0; i < buffer.getNumSamples(); ++i)
                            buffer.setSample (channel, i, 0.2f * (random.nextFloat() - 0.5f));
                    owner.processBlock (buffer, midi);
                    ++blocks;
                    std::this_thread::sleep_for (std::chrono::milliseconds (2));
                }
            });
    }

    ~AudioThread()
    {
        stop = true;
        thread.join();
        owner.releaseResources();
    }

    std::atomic<int> blocks { 0 };

private:
    VorelEQProcessor& owner;
    std::atomic<bool> stop { false };
    std::thread thread;
};

juce::Point<float> centreInEditor (VorelEQEditor& editor, juce::Component& c)
{
    return editor.getLocalPoint (&c, c.getLocalBounds().getCentre()).toFloat();
}
} // namespace

TEST_F (VorelEQEditorTeardownDisplay, ProcessorFlagsEndCleared)
{
    processor->editorActive = true;
    processor->clipCaptureEnabled = true;
    processor->soloBand = 3;
    processor->listenBand = 2;
    processor->deltaListen = true;
    processor->clipDeltaListen = true;
    // An editor shown on the desktop counts itself as active; one that is not yet is made to.
    if (!editor->countedActive)
    {
        editor->countedActive = true;
        VorelEQEditor::activeEditorCount().fetch_add (1);
    }
    const auto countBefore = VorelEQEditor::activeEditorCount().load() - 1;

    editor.reset();

    EXPECT_FALSE (processor->editorActive.load());
    EXPECT_FALSE (processor->clipCaptureEnabled.load());
    EXPECT_EQ (processor->soloBand.load(), -1);
    EXPECT_EQ (processor->listenBand.load(), -1);
    EXPECT_FALSE (processor->deltaListen.load());
    EXPECT_FALSE (processor->clipDeltaListen.load()) << "the clip overlay's audition ends with it";
    EXPECT_EQ (VorelEQEditor::activeEditorCount().load(), countBefore);
    EXPECT_EQ (processor->getActiveEditor(), nullptr);
}

TEST_F (VorelEQEditorTeardownDisplay, OpenMessageBoxClosesWithTheWindow)
{
    const auto openBox = [this]
    {
        editor->messageBox = std::make_unique<juce::AlertWindow> ("VOREL", "Preset could not be read.",
                                                                  juce::MessageBoxIconType::WarningIcon, editor.get());
        editor->messageBox->addButton ("OK", 1);
        editor->addAndMakeVisible (*editor->messageBox);
        editor->messageBox->enterModalState (true, nullptr, false);
        return juce::Component::SafePointer<juce::AlertWindow> (editor->messageBox.get());
    };

    const auto first = openBox();
    ASSERT_TRUE (first->isCurrentlyModal());
    const auto second = openBox();
    EXPECT_EQ (first.getComponent(), nullptr) << "a new box closes the one still open";
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 1);

    editor.reset();
    displaytest::runMessagesFor (20);

    EXPECT_EQ (second.getComponent(), nullptr);
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
}

TEST_F (VorelEQEditorTeardownDisplay, ControlHeldDownWhileClosingLeavesNoGestureOpen)
{
    struct Case
    {
        const char* name;
        juce::StringArray parameters;
        // Places the control and returns the slider to hold down.
        std::function<juce::Slider&(VorelEQEditor&)> place;
    };
    const Case cases[] = {
        { "inspector frequency knob",
          { bandParameterId (0, "frequency") },
          [] (VorelEQEditor& e) -> juce::Slider&
          {
              auto& control = *e.inspectorControls[0];
              control.setVisible (true);
              control.setBounds (100, 100, 90, 90);
              return control.slider;
          } },
        { "input gain knob",
          { "input" },
          [] (VorelEQEditor& e) -> juce::Slider&
          {
              // The layout hides it; shown here to be held.
              e.inputGainControl.compactLayout = false;
              e.inputGainControl.setVisible (true);
              e.inputGainControl.setBounds (100, 100, 90, 90);
              return e.inputGainControl.slider;
          } },
        { "band card drive knob",
          { bandParameterId (0, "kestrumDrive"), bandParameterId (0, "kestrumDriveExtra"),
            bandParameterId (0, "kestrumDriveBoost") },
          [] (VorelEQEditor& e) -> juce::Slider&
          {
              // The card shows and enables its drive knob for an active saturating Bell.
              for (const auto* name : { "enabled", "kestrum" })
                  if (auto* p = e.processor.parameters.getParameter (bandParameterId (0, name)))
                      p->setValueNotifyingHost (1.0f);
              e.graph.card = std::make_unique<vorelui::BandCard> (e.processor, 0, e.graph, e.theme, nullptr);
              auto& card = *e.graph.card;
              e.addAndMakeVisible (card);
              card.setTopLeftPosition (200, 100);
              return card.driveControl.slider;
          } },
    };

    editor.reset();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto open = openEditor (*processor);
        ASSERT_NE (open, nullptr);
        ParameterRecorder gestures (*processor);

        // The previous case closed its window with the button still down.
        releaseAt (*open, { 1.0f, 1.0f });
        auto& slider = c.place (*open);
        const auto centre = centreInEditor (*open, slider);
        pressAt (*open, centre);
        mouseAt (*open, centre.translated (0.0f, -12.0f), juce::ModifierKeys::leftButtonModifier);
        for (const auto& id : c.parameters)
            ASSERT_EQ (gestures.begun (id), 1) << id << ": the press opened the host's gesture";

        open.reset();

        for (const auto& id : c.parameters)
        {
            EXPECT_EQ (gestures.begun (id), 1) << id;
            EXPECT_EQ (gestures.ended (id), 1) << id;
        }
    }
}

TEST_F (VorelEQEditorTeardownDisplay, TwentyOpenCloseCyclesWhileAudioRunsLeakNothing)
{
    editor.reset();
    AudioThread audio (*processor);
    const auto errorsBefore = displaytest::xErrorCount();

    const auto cycle = [this]
    {
        auto open = openEditor (*processor);
        ASSERT_NE (open, nullptr);
        open->setSize (1060, 740);
        displaytest::runMessagesFor (15);
        open.reset();
        displaytest::runMessagesFor (5);
    };

    // The first editors make the process-wide objects: fonts, the fallback theme, the store.
    for (int i = 0; i < 3; ++i)
        cycle();
    const auto before = heapBytesInUse();
    for (int i = 0; i < 20; ++i)
        cycle();
    const auto after = heapBytesInUse();

    const auto growth = after > before ? after - before : 0;
    RecordProperty ("heapGrowthBytes", std::to_string (growth));
    // One editor holds a few hundred kilobytes of components; one leaked per cycle would be
    // megabytes over twenty.
    EXPECT_LT (growth, (size_t) 256 * 1024) << "heap grew by " << growth << " bytes over 20 editors";
    EXPECT_GT (audio.blocks.load(), 0);
    EXPECT_EQ (VorelEQEditor::activeEditorCount().load(), 0);
    EXPECT_FALSE (processor->editorActive.load());
    EXPECT_EQ (processor->getActiveEditor(), nullptr);
    EXPECT_EQ (displaytest::xErrorCount(), errorsBefore);
}

TEST_F (VorelEQEditorTeardownDisplay, TwoEditorsShareOneStoreThatAClosingEditorWrites)
{
    VorelEQProcessor secondProcessor;
    auto second = openEditor (secondProcessor);
    ASSERT_NE (second, nullptr);

    auto& first = editor->windowSizePreferences;
    EXPECT_EQ (first.store.get(), second->windowSizePreferences.store.get());

    first.enabled = true;
    ASSERT_TRUE (first.recordSize (1060, 740, 1));
    kestrumui::WindowSizeEntry seen;
    ASSERT_TRUE (second->windowSizePreferences.getCurrentSize (seen));
    EXPECT_EQ (seen, (kestrumui::WindowSizeEntry { 1060, 740, 1 }));

    const auto file = folders->folder().getChildFile ("KestrumVeskWindow.json");
    EXPECT_FALSE (file.existsAsFile()) << "nothing is written until the save is due";

    // Closed before the 250 ms save: the closing editor writes the shared store at once,
    // while the other editor keeps it alive.
    editor.reset();
    EXPECT_EQ (
        file.loadFileAsString(),
        R"({"version": 1, "width": 1060, "height": 740, "mode": 1, "sizes": [{"width": 1060, "height": 740, "mode": 1}]})");
    EXPECT_FALSE (second->windowSizePreferences.store->dirty);
    second.reset();
}
