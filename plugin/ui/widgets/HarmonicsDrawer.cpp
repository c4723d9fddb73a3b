/*
 * Forwards a harmonics range's callbacks to the drawer's owner, adds a reset and turns a drag on
 * the top strip into move requests. The forwarding lambdas look up the owner's callbacks at each
 * call, so these may be set or replaced after construction. A strip drag only asks for a new
 * position through onMoveRequested; the drawer never moves itself.
 */
#include "HarmonicsDrawer.h"

#include "../editor/Theme.h"
#include "processor/VorelEQProcessor.h"

namespace vorelui
{

HarmonicsDrawer::HarmonicsDrawer (VorelEQProcessor& p, int band)
    : processor (p), bandIndex (band), rangeControl (p, band)
{
    setComponentID ("harmonicsDrawer");
    resetButton.setComponentID ("harmonicsReset");
    resetButton.onClick = [this] { resetRange(); };

    rangeControl.onHarmonicsChanged = [this]
    {
        if (onHarmonicsChanged != nullptr)
            onHarmonicsChanged();
    };
    rangeControl.onMarkerChange = [this] (double frequency, bool isHigh, bool dragging)
    {
        if (onMarkerChange != nullptr)
            onMarkerChange (frequency, isHigh, dragging);
    };

    addAndMakeVisible (rangeControl);
    addAndMakeVisible (resetButton);
}

// The callbacks are cleared before finishDrag, so a value still pending is written without calling
// into an owner that may itself be going away.
HarmonicsDrawer::~HarmonicsDrawer()
{
    onHarmonicsChanged = nullptr;
    onMarkerChange = nullptr;
    onMoveRequested = nullptr;
    rangeControl.finishDrag();
}

void HarmonicsDrawer::resetRange()
{
    {
        // The inner scope closes the undo step before the callbacks run, so nothing they write
        // joins the reset.
        const NamedUndoStep step (processor, "Reset harmonics");
        processor.setParameterValue (bandParameterId (bandIndex, "kestrumHarmonicsLow"), 0.0f, true);
        processor.setParameterValue (bandParameterId (bandIndex, "kestrumHarmonicsHigh"),
                                     (float) HarmonicsRange::highResetHz, true);
    }
    repaint();
    if (onHarmonicsChanged != nullptr)
        onHarmonicsChanged();
    if (onMarkerChange != nullptr)
        onMarkerChange (-1.0, false, false);
}

void HarmonicsDrawer::visibilityChanged()
{
    if (!isVisible())
        rangeControl.finishDrag();
}

void HarmonicsDrawer::mouseDown (const juce::MouseEvent& e)
{
    if (!e.mods.isLeftButtonDown() || e.position.y > 32.0f * Theme::forComponent (*this).uiScale)
        return;
    draggingDrawer = true;
    // Screen coordinates are needed because the drawer moves under the mouse. Pressed at (500,
    // 300) with the drawer at (200, 100), a mouse at (530, 310) requests (230, 110).
    dragStartScreen = e.getScreenPosition();
    dragStartPosition = getPosition();
    toFront (false);
}

void HarmonicsDrawer::mouseDrag (const juce::MouseEvent& e)
{
    if (draggingDrawer && onMoveRequested != nullptr)
        onMoveRequested (dragStartPosition + (e.getScreenPosition() - dragStartScreen));
}

void HarmonicsDrawer::mouseUp (const juce::MouseEvent&)
{
    draggingDrawer = false;
}

void HarmonicsDrawer::paint (juce::Graphics& g)
{
    const auto& theme = Theme::forComponent (*this);
    const auto s = theme.uiScale;
    const auto bounds = getLocalBounds().toFloat();

    theme.drawPanel (g, bounds);
    g.setColour (theme.accent.withAlpha (0.55f));
    g.drawRoundedRectangle (bounds.reduced (0.7f), 4.0f, 1.0f);

    g.setColour (theme.text);
    g.setFont (theme.font (10.0f, Theme::bold));
    g.drawText ("HARMONICS", (int) (10.0f * s), (int) (7.0f * s), (int) (104.0f * s), (int) (18.0f * s),
                juce::Justification::centredLeft, false);
}

void HarmonicsDrawer::resized()
{
    const auto s = Theme::forComponent (*this).uiScale;
    const auto w = (float) getWidth();
    resetButton.setBounds ((int) (w - 52.0f * s), (int) (7.0f * s), (int) (42.0f * s), (int) (18.0f * s));
    // At scale 1 the range starts at y 35, just below the 32 pixel drag strip.
    rangeControl.setBounds ((int) (10.0f * s), (int) (35.0f * s), (int) (w - 20.0f * s), (int) (70.0f * s));
}

} // namespace vorelui
