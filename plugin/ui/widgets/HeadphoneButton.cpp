/*
 * Paints a headphone icon whose colours follow the toggle, hover, pressed and enabled states, with
 * the icon centred in whatever bounds the button has.
 */
#include "HeadphoneButton.h"

#include "../editor/Theme.h"

namespace vorelui
{

HeadphoneButton::HeadphoneButton (const juce::String& name) : juce::Button (name) {}

HeadphoneButton::~HeadphoneButton() = default;

void HeadphoneButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto& theme = Theme::forComponent (*this);
    const auto bounds = getLocalBounds().toFloat();
    // The half pixel inset keeps the 0.8 pixel border inside the bounds; the size limits stop a
    // tiny button from giving a negative rectangle.
    const juce::Rectangle<float> r (bounds.getX() + 0.5f, bounds.getY() + 0.5f,
                                    juce::jmax (0.0f, bounds.getWidth() - 1.0f),
                                    juce::jmax (0.0f, bounds.getHeight() - 1.0f));
    const bool on = getToggleState();

    g.setColour (on ? theme.accent.withAlpha (0.17f) : theme.panel.withAlpha (0.72f));
    g.fillRoundedRectangle (r, 4.0f);

    // The toggle state outranks hover, so a lit button's border does not change under the mouse.
    g.setColour (theme.accent.withAlpha (on ? 0.72f : (highlighted ? 0.42f : 0.19f)));
    g.drawRoundedRectangle (r, 4.0f, 0.8f);

    // Only the icon fades when disabled: the box keeps showing where the button is.
    const auto iconAlpha = !isEnabled() ? 0.32f : (down ? 0.78f : 0.88f);
    const auto icon = (on ? theme.accent : theme.text).withAlpha (iconAlpha);
    const auto cx = r.getCentreX();
    const auto cy = r.getCentreY();

    juce::Path headband;
    headband.startNewSubPath (cx - 6.0f, cy + 2.0f);
    // With both control points 10 pixels above the ends, the curve peaks three quarters of that
    // height up, at cy - 5.5.
    headband.cubicTo (cx - 6.0f, cy - 8.0f, cx + 6.0f, cy - 8.0f, cx + 6.0f, cy + 2.0f);

    g.setColour (icon);
    g.strokePath (headband, juce::PathStrokeType (1.55f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.fillRoundedRectangle (cx - 7.5f, cy + 1.0f, 3.5f, 6.5f, 1.0f);
    g.fillRoundedRectangle (cx + 4.0f, cy + 1.0f, 3.5f, 6.5f, 1.0f);
}

} // namespace vorelui
