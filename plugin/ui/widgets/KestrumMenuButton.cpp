/*
 * Wraps a themed toggle button as a popup menu item: resized insets the button, and getIdealSize
 * reserves the matching height.
 */
#include "KestrumMenuButton.h"

#include "../editor/Theme.h"

KestrumMenuButton::KestrumMenuButton (const vorelui::Theme& theme, bool saturationOn)
    : juce::PopupMenu::CustomComponent (true), menuScale (theme.uiScale)
{
    setComponentID ("kestrumBandMenu");
    setName ("KESTRUM band saturation");

    // The const_cast is needed because setLookAndFeel takes a non-const pointer.
    button.setLookAndFeel (const_cast<vorelui::Theme*> (&theme));
    button.setToggleState (saturationOn, juce::dontSendNotification);
    button.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (button);
}

KestrumMenuButton::~KestrumMenuButton()
{
    // Unhooks the Theme, which the button does not own.
    button.setLookAndFeel (nullptr);
}

void KestrumMenuButton::resized()
{
    const auto bounds = getLocalBounds();
    button.setBounds (bounds.getX() + 5, bounds.getY() + 4, juce::jmax (0, bounds.getWidth() - 10),
                      juce::jmax (0, bounds.getHeight() - 8));
}

void KestrumMenuButton::getIdealSize (int& idealWidth, int& idealHeight)
{
    idealWidth = 204;
    // At scale 1.0 this is 30, leaving 22 after resized's insets.
    idealHeight = juce::roundToInt (22.0f * menuScale) + 8;
}
