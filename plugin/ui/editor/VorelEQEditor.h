#pragma once

#include "Theme.h"
#include "WindowSizePreferences.h"
#include "processor/SettingsSnapshot.h"
#include "ui/graph/Graph.h"
#include "ui/graph/OverlayLayer.h"
#include "ui/widgets/ClipOverlay.h"
#include "ui/widgets/ClipStrip.h"
#include "ui/widgets/NumberControl.h"
#include "updates/Indicator.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class VorelEQProcessor;

namespace vorelupdates
{
class Checker;
}

struct FactoryPresetDefinition;

// The factory record whose preset list id is listId, else nullptr.
const FactoryPresetDefinition* factoryPresetForMenuId (int listId);
// A new dialog with those settings, file packages not treated as folders, no parent.
std::unique_ptr<juce::FileChooser> makeFileChooser (const juce::String& title, const juce::File& start,
                                                    const juce::String& wildcard, bool useNativeDialog);
// The problem-report page for that version: https, path "/report/", "product" and "version".
juce::URL bugReportUrl (const juce::String& version);

// The plug-in's editor window: made by the processor's createEditor when the host opens the
// plug-in window and deleted by JUCE when it closes. It reaches the audio thread only through
// the processor's atomics, rings and serials. Message thread only.
//
// The members are public: the layout, the frame update, the menus and the tests reach the
// controls by name. They are declared in construction order; teardown runs in the destructor
// body first, then the members go in reverse order.
class VorelEQEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit VorelEQEditor (VorelEQProcessor& processor);
    ~VorelEQEditor() override;

    // A press on the editor surface itself in its 31 bottom pixel rows (not scaled) clears
    // the processor's latched over flags.
    void mouseDown (const juce::MouseEvent& e) override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void lookAndFeelChanged() override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;
    void timerCallback() override;

    // Editors of the process that are active (showing on screen); shared by every instance.
    static std::atomic<int>& activeEditorCount() noexcept;

    //==============================================================================
    // Band inspector and header state.
    void selectBand (int band);
    void attachBandComboBox (const juce::String& bandParameterName, juce::ComboBox& box);
    void attachButton (const juce::String& parameterId, juce::Button& button);
    void refreshControls();
    void updateGainMatchButton();

    // Layout modes: 0 Compact (940 x 640), 1 Standard (1060 x 740), 2 Expanded (1320 x 900).
    // Entering Compact closes the inspector; hiding the inspector ends full controls.
    void setLayout (int mode);
    void cycleLayout();
    void setInspectorVisible (bool shouldBeVisible);

    // Frame pacing and realtime activity.
    void updateRealtimeUiActivity (bool reevaluate);
    void updateFrame (bool fromVBlank, double vblankTime);
    // The peer's window and every window above it viewable, with at least 32 rows (times the
    // display scale) of it inside all of them (OnScreenTest_linux.cpp).
    bool isWindowVisibleOnScreen();
    // 20 in LITE; else 60 alone, focused or under the mouse; else 30.
    int targetFrameRate();
    // The clock of the frame loop in milliseconds (juce::Time::getMillisecondCounterHiRes);
    // tests replace it to drive the pacing by hand. Message thread.
    using FrameClock = double (*)();
    static FrameClock frameClock;

    // The editor's own surface (background, panels, brand, separators), drawn through
    // editorLayer by paint.
    void paintHeader (juce::Graphics& g);

    // View state, preferences, caches, presets and update badge.
    void applySavedUiState();
    void pushUiStateToProcessor (bool notifyHost);
    // The user's theme and display quality; with save, written to the UI preferences at once.
    void setTheme (int index, bool save);
    void setDisplayQuality (int level, bool save);
    static juce::PropertiesFile::Options makeUiPreferencesOptions();
    // Small direct children (buttons, combo boxes, number controls, labels) without a cached
    // image get a SoftwareComponentCache; the graph, clip strip and overlay, update badge and
    // tooltip window manage their own images.
    void attachSoftwareCaches();
    // The same children drop their cached pixels; the caches stay and refill on the next paint.
    void releaseSoftwareCaches();
    // Bytes held by those children's SoftwareComponentCache images.
    std::int64_t softwareCacheBytes() const;
    void refreshPresetList();
    void syncPresetSelection();
    void refreshUpdateIndicator();

    //==============================================================================
    // Menus and commands. Each menu is built from the current values by its make function and
    // its result handled by its result function; the show functions only pop them up.
    juce::PopupMenu makeSettingsMenu();
    juce::PopupMenu makeInfoMenu();
    juce::PopupMenu makeKestrumQualityMenu();
    void settingsMenu();
    void showInfoMenu();
    void kestrumQualityMenu();
    void settingsMenuResult (int itemId);
    void kestrumQualityMenuResult (int itemId);
    // A menu's result callback: does nothing for 0 or once this editor is gone.
    std::function<void (int)> makeMenuCallback (void (VorelEQEditor::*handler) (int));
    // Every parameter back to its default as one "Reset EQ" step; named so, since resetAll is
    // the header's button.
    void resetAllSettings();
    // Starts the two-second output match, or ends it when it runs or holds.
    void toggleGainMatchMode();
    // One box at a time: a new one closes the box still open. Title, message, icon, "OK".
    void showMessageAsync (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message);

    // The update checker the menus and messages use, and where the status is read: the
    // process-wide checker unless a test gives its own.
    vorelupdates::Checker* updateChecker = nullptr;
    std::function<vorelupdates::UpdateStatus()> updateStatusSource;
    vorelupdates::UpdateStatus readUpdateStatus() const;

    //==============================================================================
    // Preset browser. presetFolder is "Vorel/EQ Presets" in the user's application data.
    static juce::File presetFolder();
    void stepPreset (int direction);
    void choosePreset (bool save);
    // The file dialog's result; an empty file means the dialog was cancelled.
    void handleChosenPresetFile (const juce::File& chosen, bool save);
    // The presets box's onChange: loads the entry with that list id.
    void loadPresetEntry (int listId);

    // Every control callback the constructor installs lands here, named by the control;
    // index is the slot, placement or band a callback captured (-1 for none).
    enum class ControlAction
    {
        reportBug,
        themeSwitch,
        abA,
        abB,
        abCopy,
        analyzerOptions,
        eqRange,
        bandSlot,
        compactBand,
        bandType,
        bandChannel,
        bandSlope,
        responseView,
        presets,
        bandBypass,
        bandSolo,
        analyzerTilt,
        displayQuality,
        kestrumQuality,
        headerUndo,
        headerRedo,
        resetAll,
        resetBand,
        removeBand,
        eqDelta,
        gainMatch,
        savePreset,
        loadPreset,
        expandGraph,
        foldBand,
        layoutSize,
        presetPrev,
        presetNext,
        sidechainDetector,
        dynamicDirection,
        infoButton,
        outputMatch,
        closeInspector,
        clipToggle,
        headerSettings,
        placement,
        bandSelected,
        openClipOverlay
    };
    void controlAction (ControlAction action, int index = -1);

    // EQ AMOUNT's texts: the factor as a percentage in up to six significant digits, and back;
    // a text that is not a number (an optional "%" after it) gives current, so nothing moves.
    static juce::String eqAmountText (double amount);
    static double eqAmountFromText (const juce::String& text, double current);

    //==============================================================================
    VorelEQProcessor& processor;
    vorelui::Theme theme;
    kestrumui::WindowSizePreferences windowSizePreferences { "KestrumVeskWindow" };
    vorelui::Graph graph;
    vorelui::ClipStrip clipStrip;
    std::unique_ptr<vorelui::ClipOverlay> clipOverlay;
    vorelupdates::Indicator updateAvailable;
    juce::uint32 lastUpdateChangeCount = 0;
    double lastUpdatePollMs = 0.0;
    bool manualUpdateCheck = false;

    juce::TextButton reportBug { "REPORT" };
    juce::TextButton themeSwitch { "Theme" };
    juce::TextButton abB { "B" };
    juce::TextButton analyzerOptions { "ANALYZER" };
    bool analyzerOptionsOpen = false;
    juce::TextButton linearPhase { "LINEAR PHASE" };
    juce::ComboBox bandComponent;
    juce::ComboBox eqRange;
    juce::Array<juce::File> userPresetFiles;
    juce::TooltipWindow tooltipWindow { this, 700 };

    static constexpr int numInspectorControls = 9;
    std::array<std::unique_ptr<juce::TextButton>, numBands> bandSlotButtons;
    std::array<std::unique_ptr<vorelui::NumberControl>, numInspectorControls> inspectorControls;

    vorelui::NumberControl inputGainControl { "IN", " dB", true };
    vorelui::NumberControl outputGainControl { "OUT", " dB", true };
    vorelui::NumberControl fallControl { "Fall", " dB/s", false };
    vorelui::NumberControl maskControl { "MASK", "", false };
    vorelui::NumberControl globalMixControl { "MIX", "%", true };
    vorelui::NumberControl eqAmountControl { "EQ", "%", true };

    juce::ComboBox bandTypeBox, bandChannelBox, bandSlopeBox, bandDetectorBox, responseViewBox, presets, compactBand;

    juce::ToggleButton bandBypassToggle { "Bypass" };
    juce::ToggleButton bandDynamicToggle { "Dynamic" };
    juce::ToggleButton bandSoloToggle { "Solo" };
    juce::ToggleButton globalBypass { "Bypass" };
    juce::ToggleButton analyzerToggle { "FFT" };
    juce::ToggleButton tracePreToggle { "PRE" };
    juce::ToggleButton tracePostToggle { "POST" };
    juce::ToggleButton traceScToggle { "SC" };
    juce::ToggleButton maskingToggle { "MASKING" };
    juce::ComboBox analyzerTilt;

    juce::TextButton displayQuality { "GFX HIGH" };
    juce::TextButton kestrumQuality { "KESTRUM 4x" };
    juce::TextButton satOrder { "SAT POST" };
    juce::TextButton headerUndo { "Undo" };
    juce::TextButton headerRedo { "Redo" };
    juce::TextButton resetAll { "Reset" };
    juce::TextButton resetBandButton { "Reset band" };
    juce::TextButton removeBandButton { "Remove" };
    juce::TextButton abA { "A" };
    juce::TextButton abCopy { "Copy A>B" };
    juce::TextButton eqDelta { "DELTA" };
    juce::TextButton gainMatch { "MATCH" };
    juce::TextButton savePresetButton { "Save" };
    juce::TextButton loadPresetButton { "Load" };
    juce::TextButton expandGraph { "Full controls" };
    juce::TextButton foldBand { "Edit band" };
    juce::TextButton layoutSize { "SIZE M" };
    juce::TextButton presetPrev { "<" };
    juce::TextButton presetNext { ">" };
    juce::TextButton sidechainDetector { "SC" };
    juce::TextButton dynamicDirectionButton { "DOWN" };
    juce::TextButton infoButton { "i" };
    juce::TextButton outputMatch { "MATCH OUTPUT" };
    juce::TextButton closeInspector { "x" };
    juce::Label inspectorSummary;

    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment>> bandComboAttachments;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>> buttonAttachments;
    std::unique_ptr<juce::FileChooser> fileChooser;
    // The one open message box, a modal child of the editor; replacing or resetting it
    // closes the box.
    std::unique_ptr<juce::AlertWindow> messageBox;

    bool fullControls = false;
    bool inspectorVisible = false;
    bool clipVisible = true;
    juce::TextButton clipToggle { "Hide clip" };
    juce::TextButton headerSettings { "Settings" };
    static constexpr int numPlacements = 5;
    std::array<juce::TextButton, numPlacements> placementButtons;

    int appliedEditorStateSerial = 0;
    int appliedPresetSerial = 0;
    bool constructed = false;
    bool closing = false;
    bool countedActive = false;
    int layout = 1; // LayoutMode: 0 Compact, 1 Standard, 2 Expanded
    int slopeListMode = -1;
    juce::Rectangle<int> brandArea, footerRow, footerPanel, analyzerOptionsArea;
    std::array<int, 4> footerSeparators { -1, -1, -1, -1 };
    int selectedBand = 0;

    // Frame pacing, meters and activity.
    bool lastOnScreen = false;
    std::unique_ptr<juce::VBlankAttachment> vblankAttachment;
    double lastActivityCheckMs = 0.0;
    double lastVBlankArrivalMs = 0.0;
    double lastFrameMs = 0.0;
    double lastVBlankTime = -1.0; // seconds; -1 for none
    double vblankPeriod = 0.0;    // seconds; 0 until measured
    double frameAccumulator = 0.0;
    bool previousFrameFromVBlank = false;
    bool forceNextFrame = true;
    double analyzerClock = 0.0;
    double controlsClock = 0.0;
    bool plotRepaintPending = false, meterRepaintPending = false, layoutRepaintPending = false,
         clipRepaintPending = false;
    double lastSampleRate = 0.0;
    float inMeterDb = -120.0f, outMeterDb = -120.0f;
    bool lastSnapshotValid = false;
    bool shownMono = false, shownAnalyzer = false, shownSidechainSpectrum = false, shownMasking = false,
         shownPreSpectrum = true, shownPostSpectrum = true;
    float shownGlobalMix = 1.0f;
    std::array<float, numBands> shownBandMeters {};
    int seenSpectralCurveSerial = 0;
    std::uint32_t drawnFrameCount = 0; // frames the pacing let through
    ResponseModel drainedResponseModel; // scratch of the frame update
    SettingsSnapshot frameSnapshot;      // scratch of the frame update

    int displayQualityLevel = 2; // DisplayQuality: 0 LITE, 1 NORMAL, 2 HIGH
    SettingsSnapshot lastSnapshot;
    OverlayLayer editorLayer;
    uint32_t headerRevision = 0;
    std::uint32_t headerPaintCount = 0; // paintHeader calls: how often the surface was drawn

private:
    void clearControlCallbacks();
    bool managesOwnImages (const juce::Component* child) const noexcept;
    void updateLayoutSizeButton();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VorelEQEditor)
};
