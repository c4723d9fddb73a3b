/*
 * Shows the clipper's history large over the graph and lets the user change the ceiling, the scope
 * time and the zoom there. It keeps no history of its own: paint() has the strip draw the row and
 * the plot, and the hit test uses the same plotArea(). Opening and closing set the strip's
 * expanded flag, which keeps the strip from repainting on history frames, while syncOverlay()
 * copies processor state into the widgets. A ceiling drag is one parameter gesture, opened in
 * mouseDown() and ended through endCeilingDrag(), which closing and detaching also call.
 */
#include "ClipOverlay.h"

#include "../editor/Theme.h"
#include "ClipHistoryDrawing.h"
#include "ClipStrip.h"
#include "processor/VorelEQProcessor.h"

#include <algorithm>
#include <cmath>

namespace vorelui
{

namespace
{
constexpr float ceilingGrabPixels = 12.0f; // times uiScale
// Must equal the range of ClipHistoryDrawing's large scale, +6 to -42 dB, because mouseDrag()
// turns pixels into dB with it; with another value the line would drift away from the pointer.
constexpr float plotSpanDb = 48.0f;
constexpr float zoomPerWheelUnit = 0.55f;

// Fixed pixels: the overlay's layout is not scaled, only its fonts and its grab distance.
constexpr float contentInset = 16.0f;
constexpr float sideInset = 18.0f;
constexpr float rowOffset = 32.0f;
constexpr float rowHeight = 52.0f;
constexpr float plotOffset = 88.0f;
constexpr float plotBottomGap = 14.0f;
} // namespace

ClipOverlay::ClipOverlay (VorelEQProcessor& p, ClipStrip& clipStrip, juce::Component& covered, Theme& theme)
    : processor (p), strip (clipStrip), host (covered), editorTheme (theme)
{
    closeButton.setComponentID ("closeClipOverlay");
    deltaButton.setComponentID ("clipDelta");
    scopeTimeBox.setComponentID ("scopeTime");
    setComponentID ("clipOverlay");
    setWantsKeyboardFocus (true);

    addAndMakeVisible (closeButton);
    addAndMakeVisible (deltaButton);
    addAndMakeVisible (scopeTimeBox);

    closeButton.onClick = [this] { closeOverlay(); };
    // The click flips the toggle before onClick runs, so the handler below stores the new state.
    deltaButton.setClickingTogglesState (true);
    deltaButton.setTooltip ("Audition only the signal removed by clipping, after DRIVE and before TRIM. CLIP MIX "
                            "scales the audition. Closing returns to normal.");
    deltaButton.onClick = [this] { processor.clipDeltaListen.store (deltaButton.getToggleState()); };

    scopeTimeBox.addItem ("Fast / 1 s", 1);
    scopeTimeBox.addItem ("Normal / 3 s", 3);
    scopeTimeBox.addItem ("Slow / 6 s", 6);
    scopeTimeBox.setTooltip ("Visible history: 1/3/6 s. Wheel over the waveform zooms further; audio is unchanged.");
    scopeTimeBox.onChange = [this] { scopeTimeChosen(); };

    setVisible (false);
}

ClipOverlay::~ClipOverlay()
{
    detachOverlay();
}

//==============================================================================
juce::Rectangle<float> ClipOverlay::rowArea() const noexcept
{
    const auto b = getLocalBounds().toFloat();
    return { b.getX() + sideInset, b.getY() + contentInset + rowOffset,
             std::max (b.getWidth() - 2.0f * sideInset, 0.0f), rowHeight };
}

// In an overlay 434 pixels high the content runs from 16 to 418, the row covers 48 to 100 and the
// plot 104 to 404, so it is 300 pixels high. In an overlay too small for that, the max() calls
// give an empty plot instead of a negative size.
juce::Rectangle<float> ClipOverlay::plotArea() const noexcept
{
    const auto b = getLocalBounds().toFloat();
    const auto contentTop = b.getY() + contentInset;
    const auto contentBottom = contentTop + std::max (b.getHeight() - 2.0f * contentInset, 0.0f);
    const auto top = contentTop + plotOffset;
    return { b.getX() + sideInset, top, std::max (b.getWidth() - 2.0f * sideInset, 0.0f),
             std::max (std::max (contentBottom - top, 0.0f) - plotBottomGap, 0.0f) };
}

float ClipOverlay::ceilingDb() const noexcept
{
    return ClipHistoryDrawing::ceilingOrDefault (
        processor.rawParameters.load (RawParameterTable::GlobalSlot::clipThresholdSlot));
}

float ClipOverlay::ceilingY() const noexcept
{
    // The scale takes a linear level, so the dB value is converted first: -6 dB becomes about 0.5
    // and lands a quarter of the way down the plot, 12 of its 48 dB.
    return ClipHistoryDrawing::levelToYLarge (std::pow (10.0f, ceilingDb() / 20.0f), plotArea());
}

bool ClipOverlay::nearCeiling (juce::Point<float> position) const noexcept
{
    // The distance alone is not enough: near the top or bottom edge it would also accept points
    // outside the plot. At a uiScale of 1.5 the line can be grabbed from up to 18 pixels away.
    return plotArea().contains (position) &&
           std::abs (position.y - ceilingY()) <= ceilingGrabPixels * editorTheme.uiScale;
}

juce::String ClipOverlay::footerText (int themeIndex)
{
    // Middle dots as UTF-8: JUCE asserts on non-ASCII bytes in a plain char string.
    return juce::String (themeIndex == Theme::sunset ? "PINK" : "BLUE") +
           juce::String (juce::CharPointer_UTF8 (": INPUT PEAK / GRAY: POST-CLIP   |   Wheel: zoom \xc2\xb7 Drag: "
                                                 "ceiling \xc2\xb7 Shift: fine \xc2\xb7 Esc: close"));
}

//==============================================================================
void ClipOverlay::openOverlay()
{
    shownScopeSeconds = processor.editorUiState.scopeSeconds.load();
    scopeTimeBox.setSelectedId (shownScopeSeconds, juce::dontSendNotification);
    deltaButton.setToggleState (false, juce::dontSendNotification);
    // The silent setToggleState() above does not run onClick, so the processor's flag has to be
    // cleared separately.
    processor.clipDeltaListen.store (false);
    strip.expanded = true;

    setVisible (true);
    toFront (false);
    // JUCE expects a component to be showing before it takes the focus; without the focus Escape
    // would not reach keyPressed().
    if (isShowing())
        grabKeyboardFocus();
    repaint();
}

void ClipOverlay::closeOverlay()
{
    // Escape can close the overlay in the middle of a drag. Ending the gesture here leaves a later
    // mouseUp() nothing to do.
    endCeilingDrag();
    deltaButton.setToggleState (false, juce::dontSendNotification);
    processor.clipDeltaListen.store (false);
    strip.expanded = false;
    setVisible (false);
    // While expanded, the strip drops its dirty flags without repainting, so its pixels are out of
    // date by now and need a full repaint.
    strip.repaint();
}

void ClipOverlay::syncOverlay (bool repaintPlotArea)
{
    if (!isVisible())
        return;

    const auto delta = processor.clipDeltaListen.load();
    if (deltaButton.getToggleState() != delta)
        deltaButton.setToggleState (delta, juce::dontSendNotification);

    const auto seconds = processor.editorUiState.scopeSeconds.load();
    if (seconds != shownScopeSeconds)
    {
        // Remembers the processor's value, not the box's selection, so a value without a matching
        // item is not set again on each frame.
        shownScopeSeconds = seconds;
        scopeTimeBox.setSelectedId (seconds, juce::dontSendNotification);
    }

    if (repaintPlotArea)
        repaintPlot (true);
}

void ClipOverlay::detachOverlay()
{
    endCeilingDrag();
    strip.expanded = false;
    closeButton.onClick = nullptr;
    deltaButton.onClick = nullptr;
    scopeTimeBox.onChange = nullptr;
    processor.clipDeltaListen.store (false);
    setVisible (false);
}

void ClipOverlay::repaintPlot (bool withRow)
{
    auto area = plotArea();
    // A plot without height is left out, as its position would still stretch the union downwards.
    if (withRow)
        area = area.getHeight() > 0.0f ? rowArea().getUnion (area) : rowArea();
    repaint (area.toNearestInt().expanded (3, 16));
}

void ClipOverlay::scopeTimeChosen()
{
    const auto id = scopeTimeBox.getSelectedId();
    // The box reports id 0 when nothing is selected, which must not become a scope time.
    if (id != 1 && id != 3 && id != 6)
        return;

    shownScopeSeconds = id;
    processor.editorUiState.scopeSeconds.exchange (id);
    // The scope time is not a parameter, so the host is told separately that the plug-in's state
    // has changed.
    processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
    strip.repaint();
    repaint();
}

//==============================================================================
void ClipOverlay::mouseMove (const juce::MouseEvent& e)
{
    setMouseCursor (nearCeiling (e.position) ? juce::MouseCursor::UpDownResizeCursor : juce::MouseCursor::NormalCursor);
}

void ClipOverlay::mouseExit (const juce::MouseEvent&)
{
    setMouseCursor (juce::MouseCursor::NormalCursor);
}

void ClipOverlay::mouseDown (const juce::MouseEvent& e)
{
    if (!e.mods.isLeftButtonDown() || !nearCeiling (e.position))
        return;

    // Closes a drag that is still open, so that a second press cannot begin the gesture twice.
    endCeilingDrag();
    dragStartCeiling = ceilingDb();
    dragStartY = e.position.y;
    ClipStrip::beginCeilingEdit (processor);
    ceilingDragging = true;
}

void ClipOverlay::mouseDrag (const juce::MouseEvent& e)
{
    if (!ceilingDragging)
        return;

    // The line follows the pointer on the plot's 48 dB scale; Shift moves it ten times slower.
    const auto fine = e.mods.isShiftDown() ? 0.1f : 1.0f;
    // Measured from the press, not from the last event, so rounding and clamping do not add up.
    // With a plot 300 pixels high a pixel is 0.16 dB: 50 pixels down take -1 dB to -9 dB, or to
    // -1.8 dB with Shift.
    const auto ceiling =
        dragStartCeiling + (e.position.y - dragStartY) * (-plotSpanDb / std::max (plotArea().getHeight(), 1.0f)) * fine;
    ClipStrip::setDraggedCeiling (processor, ceiling);
    repaintPlot (false);
}

void ClipOverlay::mouseUp (const juce::MouseEvent&)
{
    endCeilingDrag();
}

void ClipOverlay::endCeilingDrag()
{
    if (!ceilingDragging)
        return;
    ceilingDragging = false;
    ClipStrip::endCeilingEdit (processor);
}

void ClipOverlay::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // The negated comparison also turns away a NaN delta, which would otherwise end up in the
    // zoom.
    if (!plotArea().contains (e.position) || !(std::abs (wheel.deltaY) >= 0.001f))
        return;

    auto& zoom = processor.editorUiState.scopeZoom;
    const auto current = std::isfinite (zoom.load()) ? zoom.load() : 1.0f;
    // Exponential, so equal turns up and down cancel out as long as neither limit is hit: a deltaY
    // of 0.5 multiplies the zoom by about 1.32, -0.5 divides it by the same.
    zoom.exchange (juce::jlimit (1.0f, 8.0f, current * std::exp (zoomPerWheelUnit * wheel.deltaY)));
    processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
    repaintPlot (false);
}

bool ClipOverlay::keyPressed (const juce::KeyPress& key)
{
    // Returning false lets other keys travel on to the parent components.
    if (key.getKeyCode() != juce::KeyPress::escapeKey)
        return false;
    closeOverlay();
    return true;
}

//==============================================================================
void ClipOverlay::resized()
{
    // Close follows the right edge; the other two sit at fixed places after the title, which
    // paint() draws from 18 to 196.
    closeButton.setBounds (getWidth() - 78, 8, 64, 24);
    scopeTimeBox.setBounds (200, 8, 128, 24);
    deltaButton.setBounds (336, 8, 70, 24);
}

void ClipOverlay::paint (juce::Graphics& g)
{
    const auto& theme = Theme::forComponent (*this);
    const auto b = getLocalBounds().toFloat();
    const auto c = b.reduced (1.0f);

    g.setColour (theme.panel);
    g.fillRoundedRectangle (c, 6.0f);
    g.setColour (theme.accent.withAlpha (0.1f));
    g.drawRoundedRectangle (c.expanded (1.0f), 7.0f, 2.4f);
    g.setColour (theme.accent.withAlpha (0.62f));
    g.drawRoundedRectangle (c, 6.0f, 1.0f);
    g.setColour (theme.text.withAlpha (0.045f));
    g.drawLine (c.getX() + 7.0f, c.getY() + 0.8f, c.getRight() - 7.0f, c.getY() + 0.8f, 0.7f);

    g.setColour (theme.text);
    g.setFont (theme.font (11.5f, Theme::bold));
    g.drawText ("CLIP / LEVEL HISTORY", 18, 8, 178, 24, juce::Justification::centredLeft, true);

    strip.drawGainReductionRow (g, rowArea());
    strip.drawHistory (g, plotArea(), true);

    g.setColour (theme.textDim.withAlpha (0.78f));
    g.setFont (theme.font (9.5f));
    g.drawText (footerText (theme.themeIndex), 18, getHeight() - 24, getWidth() - 36, 16,
                juce::Justification::centredLeft, true);
}

} // namespace vorelui
