#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vorelui
{

// The band card's Band Delta button: a headphone icon in a rounded box, lit in the accent
// colour while its band is listened to. Drawn in fixed pixel sizes; the owner sets the
// tooltip, the click action and the toggle state. Message thread.
class HeadphoneButton : public juce::Button
{
public:
    explicit HeadphoneButton (const juce::String& name);
    ~HeadphoneButton() override;

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HeadphoneButton)
};

} // namespace vorelui
