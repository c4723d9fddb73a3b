#pragma once

#include "NumberControl.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class VorelEQProcessor;

namespace vorelui
{
class Graph;
class Theme;

// The floating editor of one band, owned by the graph while it is open. This build carries
// the members and calls the editor and the graph use (the band, the meter bookkeeping, the
// saturation buttons and the drive knob), not yet the card's layout and drawing.
// Message thread.
class BandCard : public juce::Component
{
public:
    // band must be 0..15. onMarkerChange takes a frequency, a low/high flag and a dragging flag.
    BandCard (VorelEQProcessor& processor, int band, Graph& graph, const Theme& theme,
              std::function<void (double frequency, bool isHigh, bool dragging)> onMarkerChange);
    ~BandCard() override;

    // Re-reads the band and brings every control up to date.
    void refreshCard();
    void syncHarmonicsIndicators();
    void positionHarmonicsDrawer();
    void applyCharacter (bool bulk, int mode, bool cleanDense);

    // Set by the graph: resizes the graph while keeping this card open and placed.
    std::function<void (juce::Rectangle<int>)> applyGraphBounds;

    VorelEQProcessor& processor;
    const int band;
    Graph& graph;

    // The meter values last painted; kept by Graph::updateCardMeter.
    int shownMeterValue = -99999;
    int shownMeterSegments = -1;
    int shownMeterMode = -1;

    juce::TextButton closeButton { "x" };
    juce::TextButton activeButton { "ON" };
    juce::TextButton tapeButton { "TAPE" }, tubeButton { "TUBE" }, bulkButton { "BULK" }, cleanButton { "CLEAN" };
    juce::TextButton onlyButton { "KESTRUM ONLY" };
    NumberControl driveControl { "DRIVE", " dB", true };
    // The harmonics range editor; a child of the card's parent, not of the card.
    juce::Component harmonicsDrawer;

private:
    [[maybe_unused]] std::function<void (double, bool, bool)> onMarkerChange; // for the harmonics drawer

    JUCE_DECLARE_NON_COPYABLE (BandCard)
};

} // namespace vorelui
