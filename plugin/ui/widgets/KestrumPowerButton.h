#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vorelui
{

// The band saturation's power switch: a power symbol in a rounded box, the symbol in the accent
// colour while on. Sizes scale with the Theme's uiScale; the owner sets the tooltip, the click
// action and clicking-toggles-state. Message thread.
class KestrumPowerButton : public juce::Button
{
public:
    explicit KestrumPowerButton (const juce::String& name);
    ~KestrumPowerButton() override;

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestrumPowerButton)
};

} // namespace vorelui
