#include "ClipOverlay.h"

#include "ClipStrip.h"
#include "processor/VorelEQProcessor.h"

namespace vorelui
{

ClipOverlay::ClipOverlay (VorelEQProcessor& p, ClipStrip& clipStrip, juce::Component& covered, Theme& theme)
    : processor (p), strip (clipStrip), host (covered), editorTheme (theme)
{
    setComponentID ("clipOverlay");
    setWantsKeyboardFocus (true);
    closeButton.setComponentID ("closeClipOverlay");
    deltaButton.setComponentID ("clipDelta");
    deltaButton.setClickingTogglesState (true);
    deltaButton.setTooltip ("Audition only the signal removed by clipping, after DRIVE and before TRIM. CLIP MIX "
                            "scales the audition. Closing returns to normal.");
    addAndMakeVisible (closeButton);
    addAndMakeVisible (deltaButton);
    closeButton.onClick = [this] { closeOverlay(); };
    deltaButton.onClick = [this] { processor.clipDeltaListen.store (deltaButton.getToggleState()); };
    setVisible (false);
}

ClipOverlay::~ClipOverlay()
{
    detachOverlay();
}

void ClipOverlay::openOverlay()
{
    deltaButton.setToggleState (false, juce::dontSendNotification);
    processor.clipDeltaListen.store (false);
    strip.expanded = true;
    setBounds (host.getBounds());
    setVisible (true);
    toFront (true);
    grabKeyboardFocus();
}

void ClipOverlay::closeOverlay()
{
    deltaButton.setToggleState (false, juce::dontSendNotification);
    processor.clipDeltaListen.store (false);
    strip.expanded = false;
    setVisible (false);
    strip.repaint();
}

void ClipOverlay::syncOverlay (bool repaintPlot)
{
    if (!isVisible())
        return;
    deltaButton.setToggleState (processor.clipDeltaListen.load(), juce::dontSendNotification);
    if (repaintPlot)
        repaint();
}

void ClipOverlay::detachOverlay()
{
    strip.expanded = false;
    processor.clipDeltaListen.store (false);
    closeButton.onClick = nullptr;
    deltaButton.onClick = nullptr;
    setVisible (false);
}

void ClipOverlay::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void ClipOverlay::resized()
{
    closeButton.setBounds (getWidth() - 78, 8, 64, 24);
    deltaButton.setBounds (336, 8, 70, 24);
}

bool ClipOverlay::keyPressed (const juce::KeyPress& key)
{
    if (key != juce::KeyPress::escapeKey)
        return false;
    closeOverlay();
    return true;
}

} // namespace vorelui
