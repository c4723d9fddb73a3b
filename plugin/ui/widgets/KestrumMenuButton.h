#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vorelui
{
class Theme;
}

// The band menu's item for the band saturation: a "KESTRUM" button showing whether the
// saturation is on. Clicks pass through the button to the menu item, which triggers itself.
// The popup menu owns the item. Message thread.
class KestrumMenuButton : public juce::PopupMenu::CustomComponent
{
public:
    KestrumMenuButton (const vorelui::Theme& theme, bool saturationOn);
    ~KestrumMenuButton() override;

    void resized() override;
    // 204 pixels wide; the height follows the Theme's scale at construction.
    void getIdealSize (int& idealWidth, int& idealHeight) override;

    const float menuScale;
    juce::TextButton button { "KESTRUM" };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestrumMenuButton)
};
