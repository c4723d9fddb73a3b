#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vorelui
{

// The vertical tab on the band card's edge that opens and closes the harmonics drawer. The
// owner sets onClick, the toggle state (the drawer is open) and rangeActive. Message thread.
class HarmonicsTab : public juce::Button
{
public:
    HarmonicsTab();
    ~HarmonicsTab() override;

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    // The band's harmonics range differs from its reset values: the tab shows a dot.
    bool rangeActive = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HarmonicsTab)
};

} // namespace vorelui
