// The editor's own surface: background, header and footer panels, the brand and the footer
// separators, painted once into a cached layer and blitted on every later paint.

#include "VorelEQEditor.h"

#include "HeaderArtwork.h"

#include "ui/graph/ContentKey.h"

namespace
{
// "Bahnschrift" where the machine has it, else the default sans-serif; asked once per process.
const juce::String& editionTypeface()
{
    static const juce::String name = juce::Font::findAllTypefaceNames().contains ("Bahnschrift")
                                         ? juce::String ("Bahnschrift")
                                         : juce::Font::getDefaultSansSerifFontName();
    return name;
}
} // namespace

void VorelEQEditor::paint (juce::Graphics& g)
{
    OverlayLayer::beginPaint();

    // paintHeader draws nothing of the placement buttons, but the layer is keyed on them so
    // that their toggles and colours always come with a fresh surface.
    vorelui::ContentKey key;
    key.add ((std::uint32_t) headerRevision).add (clipVisible);
    for (const auto& button : placementButtons)
        key.add (button.isVisible())
            .add (button.isEnabled())
            .add (button.getToggleState())
            .add ((std::uint32_t) button.findColour (juce::TextButton::buttonOnColourId).getARGB());

    editorLayer.draw (g, getLocalBounds(), key.get(), [this] (juce::Graphics& target) { paintHeader (target); });
}

void VorelEQEditor::paintHeader (juce::Graphics& g)
{
    ++headerPaintCount;
    const auto s = theme.uiScale;
    const auto width = (float) getWidth();

    g.fillAll (theme.background);
    theme.drawPanel (g, { 8.0f, 8.0f, width - 16.0f, 46.0f * s });
    theme.drawPanel (g, footerPanel.toFloat());

    if (footerRow.getHeight() > 16)
    {
        g.setColour (theme.outline.withAlpha (0.42f));
        const auto middle = footerRow.getY() + footerRow.getHeight() / 2;
        for (const auto x : footerSeparators)
            if (x > footerRow.getX() && x < footerRow.getRight())
                g.fillRect (juce::Rectangle<float> ((float) x, (float) middle - 9.0f * s, 1.0f, 18.0f * s));
    }

    if (analyzerOptionsOpen)
        theme.drawPanel (g, analyzerOptionsArea.toFloat());

    const auto bx = (float) brandArea.getX(), by = (float) brandArea.getY();
    const auto bw = (float) brandArea.getWidth(), bh = (float) brandArea.getHeight();
    const bool sunset = theme.isSunset();

    g.setColour (sunset ? theme.accent : juce::Colour (vorelui::Theme::headerAccentArgb));
    g.fillRect (juce::Rectangle<float> (bx + 6.0f * s, by + 8.0f * s, s, 30.0f * s));

    vorelui::drawHeaderArtwork (g, { bx + 15.0f * s, by - 4.0f * s, 136.0f * s, 54.0f * s }, theme.text,
                                sunset ? theme.accent : juce::Colours::transparentBlack);

    g.setColour (theme.outline.withAlpha (0.55f));
    g.fillRect (juce::Rectangle<float> (bx + 158.0f * s, by + 13.0f * s, s, 20.0f * s));

    g.setColour (theme.text);
    g.setFont (juce::Font (editionTypeface(), 17.5f * s, juce::Font::bold).withExtraKerningFactor (0.06f));
    g.drawText ("VESK", juce::Rectangle<float> (bx + 168.0f * s, by, std::max (0.0f, bw - 168.0f * s), bh),
                juce::Justification::centredLeft, true);
}
