#pragma once

#include "HarmonicsDrawer.h"
#include "HarmonicsTab.h"
#include "HeadphoneButton.h"
#include "KestrumDynamicsSlider.h"
#include "KestrumPowerButton.h"
#include "NumberControl.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>

class VorelEQProcessor;
struct BandSettings;

namespace vorelui
{
class Graph;
class Theme;

// The floating editor of one band: everything the graph's node does not edit (type, channel,
// EQ target, slope, bypass, band delta, the dynamic EQ and, for a Bell, the band saturation
// with its harmonics drawer), and a live meter in its bottom strip. The graph owns it while it
// is open and places it in its own parent; the drawer lives in the same parent. The card keeps
// no copy of the band: every refresh reads a fresh snapshot. Each edit is one undo step and one
// gesture per parameter. Message thread.
class BandCard : public juce::Component
{
public:
    // band must be 0..15; theme draws the card and the drawer; onMarkerChange (frequency,
    // isHigh, dragging) goes to the drawer. The card is not placed and has no parent yet.
    BandCard (VorelEQProcessor& processor, int band, Graph& graph, const Theme& theme,
              std::function<void (double frequency, bool isHigh, bool dragging)> onMarkerChange);
    // Ends every gesture still open (a handle, slider or knob held down) before the
    // attachments go.
    ~BandCard() override;

    // Re-reads the band and brings every control, the card's size and place and the drawer up
    // to date, touching only what changed.
    void refreshCard();
    // The tab's range mark and the range's repaint, when the band's harmonics values changed.
    void syncHarmonicsIndicators();
    // Sizes the drawer and keeps it beside the card (or where the user put it), inside the graph.
    void positionHarmonicsDrawer();
    // The character buttons: TAPE (false, 0, false), TUBE (false, 1, false), BULK (true, 0,
    // false), CLEAN (false, 0, true), as one "Kestrum character" step.
    void applyCharacter (bool bulk, int mode, bool cleanDense);

    // What the meter strip shows for the band now.
    struct MeterReading
    {
        int mode = 0;             // 0 gain reduction, 1 saturation, 3 saturation in the warning colour
        float fraction = 0.0f;    // 0..1 of the bar
        int litSegments = 0;      // of segmentCount
        int shownValue = 0;       // tenths of a dB (gain reduction) or percent (saturation)
        double reductionDb = 0.0; // the gain reduction shown, 0 when it is not finite
    };
    static constexpr int segmentCount = 28;
    MeterReading readMeter() const noexcept;
    // "6.0 dB" or "50%".
    static juce::String meterNumberText (const MeterReading& meter);

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void lookAndFeelChanged() override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void moved() override;

    // The panel, its gradient and the separator are drawn once into an image per size, scale,
    // layout and palette, and copied on later paints; false draws them directly every time.
    bool cacheBackground = true;

    // Set by the graph: resizes the graph while keeping this card open and placed.
    std::function<void (juce::Rectangle<int>)> applyGraphBounds;

    VorelEQProcessor& processor;
    const int band;
    Graph& graph;
    bool drawerPlacedByUser = false;

    // The meter values last painted; kept by the graph's meter update.
    int shownMeterValue = -99999;
    int shownMeterSegments = -1;
    int shownMeterMode = -1;

    bool titleDragging = false;
    juce::Point<int> dragStartScreen;
    juce::Point<int> dragStartPosition;

    juce::Label titleLabel;
    juce::TextButton closeButton { "x" };
    juce::TextButton activeButton { "ON" };
    HeadphoneButton deltaButton { "Band Delta" };
    juce::ComboBox typeBox, channelBox, componentBox, detectorBox, shapeBox;
    juce::ToggleButton dynamicToggle;
    KestrumPowerButton saturationButton { "KESTRUM power" };
    juce::TextButton spectralButton { "SPECTRAL" };
    juce::TextButton tapeButton { "TAPE" }, tubeButton { "TUBE" }, bulkButton { "BULK" }, cleanButton { "CLEAN" };
    juce::TextButton onlyButton { "KESTRUM ONLY" };
    KestrumDynamicsSlider dynamicsSlider;
    juce::Label dynamicsLabel;
    HarmonicsTab harmonicsTab;
    HarmonicsDrawer harmonicsDrawer;
    int shapeListKind = -1; // 0 none, 1 cut slopes, 2 shelf slopes

    NumberControl frequencyControl { "FREQ", " Hz", true };
    NumberControl gainControl { "GAIN", " dB", true };
    NumberControl qControl { "Q", "", true };
    NumberControl thresholdControl { "THRESHOLD", " dB", true };
    NumberControl rangeControl { "RANGE", " dB", true };
    NumberControl attackControl { "ATTACK", " ms", true };
    NumberControl releaseControl { "RELEASE", " ms", true };
    NumberControl driveControl { "DRIVE", " dB", true };
    NumberControl mixControl { "GRAMS", " grams", true };
    NumberControl colorControl { "COLOR", " dB", true };
    NumberControl bodyControl { "BODY", " %", true };

    // Last, so they go first.
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    std::unique_ptr<ComboBoxAttachment> typeAttachment, channelAttachment, detectorAttachment, componentAttachment;
    std::unique_ptr<ButtonAttachment> dynamicAttachment, saturationAttachment, onlyAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> dynamicsAttachment;

private:
    BandSettings bandSettings() const noexcept;
    bool drawerWanted (const BandSettings& settings) const noexcept;
    void applyDrawerVisibility();
    void toggleBypass();
    void toggleDelta();
    void chooseSlope();
    void toggleSpectral();
    void toggleDrawer();
    void endOpenGestures();
    // Every slider of the card that a mouse drag can hold.
    template <typename Function>
    void forEachSlider (Function&& function);

    void paintBackground (juce::Graphics& g, const Theme& theme, float width, float height) const;

    juce::Image backgroundImage;
    std::uint64_t backgroundKey = 0;

    // Scratch lists of the meter's segments, kept so a repaint reuses their storage.
    juce::RectangleList<float> litSegmentRects, unlitSegmentRects;

    JUCE_DECLARE_NON_COPYABLE (BandCard)
};

} // namespace vorelui
