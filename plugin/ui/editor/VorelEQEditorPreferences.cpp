// The user's theme and display quality, and what a look-and-feel change does to the editor.

#include "VorelEQEditor.h"

#include "SoftwareComponentCache.h"
#include "UiPreferences.h"

// Hands on the options from UiPreferences unchanged, so the file location and format are decided
// there alone.
juce::PropertiesFile::Options VorelEQEditor::makeUiPreferencesOptions()
{
    return vorelui::UiPreferences::makeOptions();
}

// Only switches the theme and broadcasts; the caches and button colours are renewed in
// lookAndFeelChanged(), which sendLookAndFeelChange() calls.
void VorelEQEditor::setTheme (int index, bool save)
{
    // Must come before the broadcast, because lookAndFeelChanged() reads the accent, text and
    // background colours from the theme.
    theme.setTheme (index);
    sendLookAndFeelChange();
    if (save)
        vorelui::UiPreferences::write (vorelui::UiPreferences::themeKey, index);
}

void VorelEQEditor::setDisplayQuality (int level, bool save)
{
    // The clamped level, not the argument, indexes the three texts below and is the value that
    // gets saved.
    displayQualityLevel = vorelui::UiPreferences::clampDisplayQuality (level);
    graph.spectrum.setResolution (displayQualityLevel);

    static const char* const texts[] = { "GFX LITE", "GFX NORM", "GFX HIGH" };
    displayQuality.setButtonText (texts[displayQualityLevel]);
    displayQuality.setTooltip ("LITE: soft detail, 20 Hz. NORMAL: 12k sample window, up to 60 Hz. HIGH: 16k sample "
                               "window, up to 60 Hz. With multiple editors open, background animations run at up to "
                               "30 Hz. Window lengths at 44.1/48 kHz.");

    // The next frame update draws at once.
    forceNextFrame = true;
    plotRepaintPending = meterRepaintPending = layoutRepaintPending = clipRepaintPending = true;

    // Before construction has finished, only the flags above are set and no component is asked to
    // repaint.
    if (constructed)
    {
        // The full repaint on the next line covers whatever region was still collected here.
        graph.pendingRepaint = {};
        graph.repaint();
        clipStrip.repaint();
        if (clipOverlay != nullptr && clipOverlay->isVisible())
            clipOverlay->repaint();
    }

    if (save)
        vorelui::UiPreferences::write (vorelui::UiPreferences::displayQualityKey, displayQualityLevel);
}

void VorelEQEditor::lookAndFeelChanged()
{
    if (closing)
        return;

    // These hold pixels drawn in the old colours, so they go before the repaint at the end, which
    // would otherwise reuse them.
    editorLayer.invalidate();
    graph.invalidateCaches();
    clipStrip.releaseCachedImages();
    releaseSoftwareCaches();

    // setColour() stores a copy of the colour in the button, so a theme change reaches these
    // buttons only by setting it again.
    for (auto* button : { &linearPhase, &satOrder, &gainMatch, &abA, &abB, &sidechainDetector })
    {
        button->setColour (juce::TextButton::buttonOnColourId, theme.accent);
        button->setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    }
    reportBug.setColour (juce::TextButton::textColourOffId, theme.textDim);
    infoButton.setColour (juce::TextButton::buttonColourId, theme.background);
    infoButton.setColour (juce::TextButton::buttonOnColourId, theme.accent.withAlpha (0.12f));
    infoButton.setColour (juce::TextButton::textColourOffId, theme.text);

    if (clipOverlay != nullptr && clipOverlay->isVisible())
        clipOverlay->repaint();
    if (constructed)
        refreshControls();
    repaint();
}
