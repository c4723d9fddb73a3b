/*
 * Paints a toggle button straight from the Theme found for the component: box first, then outline,
 * then the symbol on top. Pressed, hover, focus and toggle state only pick colours, while a
 * disabled button fades them all to 35 % alpha.
 */
#include "KestrumPowerButton.h"

#include "../editor/Theme.h"

namespace vorelui
{

KestrumPowerButton::KestrumPowerButton (const juce::String& name) : juce::Button (name) {}

KestrumPowerButton::~KestrumPowerButton() = default;

void KestrumPowerButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto& theme = Theme::forComponent (*this);
    const auto s = theme.uiScale;
    const auto dim = isEnabled() ? 1.0f : 0.35f;
    const auto bounds = getLocalBounds().toFloat();
    // The outline is s wide and centred on this edge, so half a stroke of inset keeps it inside
    // the bounds.
    const juce::Rectangle<float> r (bounds.getX() + s * 0.5f, bounds.getY() + s * 0.5f,
                                    juce::jmax (0.0f, bounds.getWidth() - s),
                                    juce::jmax (0.0f, bounds.getHeight() - s));

    const auto box = down ? theme.control : (highlighted ? theme.panelRaised : theme.panel);
    g.setColour (box.withMultipliedAlpha (dim));
    g.fillRoundedRectangle (r, 3.0f * s);

    const auto outline = (highlighted || hasKeyboardFocus (true)) ? theme.accent : theme.outline;
    g.setColour (outline.withMultipliedAlpha (dim));
    g.drawRoundedRectangle (r, 3.0f * s, s);

    const auto cx = r.getCentreX();
    const auto cy = r.getCentreY();
    g.setColour ((getToggleState() ? theme.accent : theme.textDim).withMultipliedAlpha (dim));

    // JUCE's arc angles run clockwise from the top, so this ring's gap faces up.
    juce::Path ring;
    // The arc runs from 45 to 315 degrees, leaving a quarter turn open for the bar.
    ring.addCentredArc (cx, cy + s * 0.5f, 5.0f * s, 5.0f * s, 0.0f, juce::MathConstants<float>::pi * 0.25f,
                        juce::MathConstants<float>::pi * 1.75f, true);
    g.strokePath (ring, juce::PathStrokeType (1.5f * s, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    // The bar starts 1.5 * s above the ring's top.
    g.drawLine (cx, cy - 6.0f * s, cx, cy, 1.5f * s);
}

} // namespace vorelui
