#pragma once

#include "HarmonicsRange.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class VorelEQProcessor;

namespace vorelui
{

// The small panel beside the band card that holds a band's harmonics range and its RESET
// button. The card owns it, places it in its own parent and shows or hides it; dragging the
// top strip asks the card to move it. Message thread.
class HarmonicsDrawer : public juce::Component
{
public:
    HarmonicsDrawer (VorelEQProcessor& processor, int band);
    ~HarmonicsDrawer() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    // A hidden drawer ends a handle drag still under way.
    void visibilityChanged() override;

    // RESET: LOW 0 Hz and HIGH 10000 Hz in one "Reset harmonics" undo step.
    void resetRange();

    std::function<void()> onHarmonicsChanged;
    std::function<void (double frequency, bool isHigh, bool dragging)> onMarkerChange;
    std::function<void (juce::Point<int>)> onMoveRequested;

    VorelEQProcessor& processor;
    const int bandIndex;
    HarmonicsRange rangeControl;
    juce::TextButton resetButton { "RESET" };
    bool draggingDrawer = false;
    juce::Point<int> dragStartScreen;
    juce::Point<int> dragStartPosition;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HarmonicsDrawer)
};

} // namespace vorelui
