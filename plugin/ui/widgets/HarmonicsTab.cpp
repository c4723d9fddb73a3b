/*
 * Draws a narrow vertical tab from its toggle state, the hover state and rangeActive. The name
 * given to juce::Button is not drawn; paintButton writes the word and the arrow itself. Code that
 * changes rangeActive has to call repaint, since it is a plain field.
 */
#include "HarmonicsTab.h"

#include "../editor/Theme.h"

namespace vorelui
{

HarmonicsTab::HarmonicsTab() : juce::Button ("< HARMONICS")
{
    setComponentID ("cardHarmonics");
    setTooltip ("HARMONICS: open the LOW/HIGH range for this band's saturation difference.");
}

HarmonicsTab::~HarmonicsTab() = default;

void HarmonicsTab::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const auto& theme = Theme::forComponent (*this);
    const auto s = theme.uiScale;
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const juce::Rectangle<float> r (0.7f, 0.7f, juce::jmax (0.0f, w - 1.4f), juce::jmax (0.0f, h - 1.4f));
    const bool open = getToggleState();

    g.setColour (highlighted ? theme.control : theme.panelRaised);
    g.fillRoundedRectangle (r, 2.0f);
    g.setColour (open ? theme.accent : theme.outline.withAlpha (0.6f));
    g.drawRoundedRectangle (r, 2.0f, 0.8f);

    g.setColour (theme.text);
    {
        // A quarter turn counter-clockwise: the word reads upward along the tab.
        juce::Graphics::ScopedSaveState state (g);
        // Maps a text point (x, y) to (y, h - x): on a tab 80 pixels high, (9, 0) lands at (0,
        // 71), near the bottom. The text box therefore takes the tab's height as its length and w
        // as its height.
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi).translated (0.0f, h));
        const auto margin = (float) (int) (9.0f * s);
        g.setFont (theme.font (7.2f, Theme::bold));
        g.drawText ("HARMONICS", juce::Rectangle<float> (margin, 0.0f, juce::jmax (0.0f, h - 2.0f * margin), w),
                    juce::Justification::centred, false);
    }

    // Drawn after the saved state is restored, so the arrow and the dot are upright.
    g.setFont (theme.font (9.0f, Theme::bold));
    g.drawText (open ? ">" : "<", juce::Rectangle<float> (0.0f, 0.0f, w, (float) (int) (12.0f * s)),
                juce::Justification::centred, false);

    if (rangeActive)
    {
        const auto d = 4.0f * s;
        g.setColour (theme.accent);
        g.fillEllipse (w * 0.5f - d * 0.5f, h - 7.0f * s, d, d);
    }
}

} // namespace vorelui
