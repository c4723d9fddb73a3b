#pragma once

#include "ClipHistoryDrawing.h"
#include "ClipStripHistory.h"
#include "NumberControl.h"
#include "dsp/engine/ClipHistoryRing.h"
#include "ui/graph/OverlayLayer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class VorelEQProcessor;

namespace vorelui
{

// The output clipper's strip under the graph: CLIP, mode, oversampling, LINK, Expand, the five
// value knobs (DRIVE, CEILING, SOFT, TRIM, MIX), a live level history with the ceiling and the
// clipped parts, and a gain-reduction read-out. Once per display frame the editor's frame
// update calls pullHistory, which copies the new records of the processor's clip-history ring
// into the strip's own history, moves the display position and asks for repaints of only what
// changed. The clip overlay draws the same history large through drawHistory and
// drawGainReductionRow and sets `expanded` while it is open. Message thread only.
//
// Members are public like the editor's: the editor, the overlay and the tests reach them by name.
class ClipStrip : public juce::Component
{
public:
    explicit ClipStrip (VorelEQProcessor& processor);
    // Detaches, then the members go in reverse order.
    ~ClipStrip() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void lookAndFeelChanged() override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    // Called by the editor's frame update on every update while the editor is active, with
    // whether this update draws a frame and the seconds since the previous update. Drains at
    // most 4096 records and allocates nothing. True when the history, the display position, the
    // read-out or the view settings changed (the clip overlay then owes a repaint).
    bool pullHistory (bool drawFrame, double dtSeconds);

    // Ends a ceiling or LINK gesture still open (closing its undo step), releases the
    // attachments and callbacks and clears the processor's capture flag. Safe to call twice.
    void detachStrip();

    // Drops the three layer images and the cached images of the controls; they refill on the
    // next paint.
    void releaseCachedImages();

    // The history in the small form (this strip's plot) or the large form (the overlay's), and
    // the overlay's gain-reduction row; both read the processor's raw "clipThreshold".
    void drawHistory (juce::Graphics& g, juce::Rectangle<float> area, bool large);
    void drawGainReductionRow (juce::Graphics& g, juce::Rectangle<float> area);
    int visibleRecordCount() const noexcept;

    // A ceiling drag, on the strip's plot or on the overlay's, is one "Clip ceiling" undo step
    // and one gesture on "clipThreshold": pending values are flushed into the tree before the
    // step opens and after the gesture ends, and an unnamed transaction closes it. In between,
    // setDraggedCeiling writes the value limited to -24..0 dBFS.
    static void beginCeilingEdit (VorelEQProcessor& processor);
    static void setDraggedCeiling (VorelEQProcessor& processor, float ceilingDb);
    static void endCeilingEdit (VorelEQProcessor& processor);
    // Flushes pending values into the tree and closes the open undo step.
    static void closeUndoStep (VorelEQProcessor& processor);

    // The read-out text for a held peak: "GR " + one decimal + " dB".
    static juce::String gainReductionText (float holdDb);
    // Segments of the read-out bar lit for a bar value (full scale 12 dB over 20 segments).
    static int litSegments (float displayDb) noexcept;
    static constexpr int meterSegments = 20;

    enum ControlIndex
    {
        driveIndex,
        ceilingIndex,
        softIndex,
        trimIndex,
        mixIndex,
        numControls
    };
    NumberControl& control (ControlIndex index) const noexcept { return *controls[(size_t) index]; }

    //==============================================================================
    std::function<void()> onExpand; // the editor opens the clip overlay
    VorelEQProcessor& processor;
    juce::ToggleButton clipButton { "CLIP" };
    juce::ToggleButton linkButton { "LINK" };
    juce::TextButton expandButton { "Expand" };
    juce::ComboBox modeBox;
    juce::ComboBox oversamplingBox;
    std::array<std::unique_ptr<NumberControl>, numControls> controls;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> enabledAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> modeAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> oversamplingAttachment;

    ClipStripHistory history;
    uint64_t lastEpochSeen = 0;
    float lastRingRate = 0.0f; // no rate seen yet: the first pull restarts the history
    float grDisplay = 0.0f;    // dB, the read-out bar
    float grHold = 0.0f;       // dB, the held peak shown as text
    float grHoldTime = 0.0f;   // seconds before grHold starts to fall
    float dragStartCeiling = -1.0f;
    float dragStartY = 0.0f;
    float lastDriveValue = 0.0f; // DRIVE value the LINK compensation measures from
    bool linkAdjusting = false;
    bool driveDragging = false;
    bool linkActive = false;
    bool ceilingDragging = false;
    bool live = false;
    bool expanded = false; // set by the clip overlay while it is open
    bool plotDirty = false, meterDirty = false;
    float lastCeiling = 100.0f;
    int lastScopeSeconds = -1;
    float lastScopeZoom = -1.0f;

    ClipHistoryDrawing drawing;
    juce::String grLabel;
    int grLabelKey = -100000;

    juce::Rectangle<float> plotArea;
    juce::Rectangle<float> meterArea;
    OverlayLayer backgroundLayer, plotUnderLayer, plotOverLayer;

private:
    float rawValue (int slot) const noexcept;
    void restartHistory (uint64_t ringEpoch, float ringRate) noexcept;
    void takeRecord (const ClipHistoryRecord& record) noexcept;
    bool updateReadout (double dt, bool isLive) noexcept;
    void updateSoftEnablement();

    void linkDragStarted();
    void linkDriveChanged();
    void linkDragEnded();
    void endLinkGesture();
    void endCeilingDrag();

    void paintBackground (juce::Graphics& g) const;
    void paintReadout (juce::Graphics& g);
    ClipHistoryDrawing::View makeView() const noexcept;

    // Records taken from the ring, a batch at a time, before they are sorted into the history;
    // a batch small enough to stay in the first-level cache on its way through.
    static constexpr int drainBatch = 256;
    static constexpr int maxDrainPerPull = (int) ClipHistoryRing::capacity;
    std::array<ClipHistoryRecord, drainBatch> drainBuffer;

    JUCE_DECLARE_NON_COPYABLE (ClipStrip)
};

} // namespace vorelui
