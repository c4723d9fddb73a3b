/*
 * Maps two filter frequencies to handles on a logarithmic track and writes edits back to the
 * band's parameters. A press opens the undo step and the gesture, moves only store a pending
 * value, and commitPendingValue passes the latest one to the host. finishDrag closes everything in
 * reverse and is shared by release, disabling and destruction. Reads go through the raw atomic
 * values, writes through the parameter objects.
 */
#include "HarmonicsRange.h"

#include "../editor/Theme.h"
#include "processor/VorelEQProcessor.h"

#include <cmath>

namespace vorelui
{

namespace
{
const char* const stepName = "Harmonics range";

double finiteOr (double value, double fallback) noexcept
{
    return std::isfinite (value) ? value : fallback;
}

juce::String frequencyText (double hz)
{
    if (hz < 1000.0)
        return juce::String (hz) + " Hz";
    return juce::String (hz / 1000.0, hz < 10000.0 ? 2 : 1) + " kHz";
}
} // namespace

HarmonicsRange::HarmonicsRange (VorelEQProcessor& p, int band) : processor (p), bandIndex (band)
{
    jassert (band >= 0 && band < numBands);
    parameters[0] = processor.parameters.getParameter (bandParameterId (band, "kestrumHarmonicsLow"));
    parameters[1] = processor.parameters.getParameter (bandParameterId (band, "kestrumHarmonicsHigh"));
    jassert (parameters[0] != nullptr && parameters[1] != nullptr);
    // The raw table holds one slot per band from each base index, so band must lie in 0 to
    // numBands - 1.
    lowValue = processor.rawParameters.slots[(size_t) (RawParameterTable::kestrumHarmonicsLowBase + band)];
    highValue = processor.rawParameters.slots[(size_t) (RawParameterTable::kestrumHarmonicsHighBase + band)];

    setComponentID ("harmonicsRange");
    setWantsKeyboardFocus (true);
    setTooltip ("LOW: gentle high-pass on the saturation difference. HIGH: gentle low-pass on that difference. "
                "Dry is untouched. Endpoints bypass the filters.");
}

HarmonicsRange::~HarmonicsRange()
{
    onHarmonicsChanged = nullptr;
    onMarkerChange = nullptr;
    finishDrag();
}

float HarmonicsRange::inset() const noexcept
{
    return 9.0f * Theme::forComponent (*this).uiScale;
}

// At 48000 Hz the axis ends at 22800 Hz; the 96000 Hz cap takes over above about 202 kHz.
double HarmonicsRange::axisTopHz() const noexcept
{
    return juce::jmin (0.475 * processor.sampleRate.load(), fullRangeHz);
}

double HarmonicsRange::liveValue (int handle) const noexcept
{
    return handle == 0 ? finiteOr (lowValue->load(), 0.0) : finiteOr (highValue->load(), minimumAxisHz);
}

// Gives the handle's x by the logarithm of its frequency. At 48000 Hz and a 200 pixel track with a
// 9 pixel inset, 1000 Hz gives t = ln 50 / ln 1140 = 0.556, so x is about 120. LOW at 0 Hz and at
// 20 Hz share the left end.
float HarmonicsRange::positionOf (double f, bool isHigh) const noexcept
{
    double t = 0.0;
    if (isHigh && f >= fullRangeHz)
        t = 1.0;
    else if (f > 0.0)
        t = finiteOr (std::log (juce::jmax (f, minimumAxisHz) / minimumAxisHz) / std::log (axisTopHz() / minimumAxisHz),
                      0.0);
    t = juce::jlimit (0.0, 1.0, t);

    const auto i = inset();
    return i + (float) t * ((float) getWidth() - 2.0f * i);
}

// Inverse of positionOf within the track; x outside it is clamped to an end. Halfway along at
// 48000 Hz gives 20 * sqrt (1140), about 675 Hz. The divisor is at least 1, so a component
// narrower than its two insets does not divide by zero.
double HarmonicsRange::frequencyAt (float x) const noexcept
{
    const auto i = inset();
    const auto t = juce::jlimit (0.0, 1.0, finiteOr ((x - i) / juce::jmax ((float) getWidth() - 2.0f * i, 1.0f), 0.0));
    return minimumAxisHz * std::pow (axisTopHz() / minimumAxisHz, t);
}

double HarmonicsRange::handleValueAt (int handle, float x) const noexcept
{
    const auto i = inset();
    const auto t = juce::jlimit (0.0, 1.0, finiteOr ((x - i) / juce::jmax ((float) getWidth() - 2.0f * i, 1.0f), 0.0));
    const auto f = frequencyAt (x);

    // The extreme ends snap to the bypass values, 0 Hz for LOW and 96000 Hz for HIGH, which
    // frequencyAt alone would not return. The other handle's live value then limits the result:
    // with HIGH at 1000 Hz, LOW dragged past it stays at 1000 Hz.
    if (handle == 0)
        return juce::jmin (t <= 0.000001 ? 0.0 : f, liveValue (1));
    return juce::jmax (t >= 0.999999 ? fullRangeHz : f, juce::jmax (liveValue (0), minimumAxisHz));
}

void HarmonicsRange::commitPendingValue()
{
    if (!pendingCommit)
        return;
    // Cleared before the host and the callbacks are notified, so a nested call finds nothing
    // pending.
    pendingCommit = false;

    auto* parameter = parameters[activeHandle];
    const auto normalised = parameter->convertTo0to1 (pendingValue);
    // An unchanged value is not sent to the host, yet the repaint and the callbacks still follow.
    if (normalised != parameter->getValue())
        parameter->setValueNotifyingHost (normalised);

    repaint();
    if (onHarmonicsChanged != nullptr)
        onHarmonicsChanged();
    if (onMarkerChange != nullptr)
        onMarkerChange (liveValue (activeHandle), activeHandle == 1, dragging);
}

// The last value is written while the gesture is open, and the undo step closes after the gesture,
// so both cover it. The dragging flag stays set during the commit, so its marker callback still
// reports a drag.
void HarmonicsRange::finishDrag()
{
    if (!dragging)
        return;
    commitPendingValue();
    parameters[activeHandle]->endChangeGesture();
    dragging = false;
    dragStep.reset();
}

void HarmonicsRange::mouseDown (const juce::MouseEvent& e)
{
    if (!e.mods.isLeftButtonDown() || !isEnabled() || dragging)
        return;

    grabKeyboardFocus();
    const auto x = e.position.x;
    const auto lowX = positionOf (liveValue (0), false);
    const auto highX = positionOf (liveValue (1), true);
    // The nearer handle wins; on a tie, such as both handles at one x, LOW is taken.
    activeHandle = std::abs (x - highX) < std::abs (x - lowX) ? 1 : 0;

    const auto handleX = activeHandle == 1 ? highX : lowX;
    // A press within 10 scaled pixels keeps its distance to the handle, so the handle does not
    // jump: handle at 100, press at 96, then a move to 150 puts it at 154. A press farther away
    // moves the handle to the mouse.
    grabOffset = std::abs (handleX - x) <= 10.0f * Theme::forComponent (*this).uiScale ? handleX - x : 0.0f;

    dragging = true;
    dragStep.emplace (processor, stepName);
    parameters[activeHandle]->beginChangeGesture();

    pendingValue = (float) handleValueAt (activeHandle, x + grabOffset);
    pendingCommit = true;
    commitPendingValue();
}

void HarmonicsRange::mouseDrag (const juce::MouseEvent& e)
{
    if (!dragging)
        return;
    // Moves arriving between two commits overwrite each other, so the host gets just the latest
    // value.
    pendingValue = (float) handleValueAt (activeHandle, e.position.x + grabOffset);
    pendingCommit = true;
}

void HarmonicsRange::mouseUp (const juce::MouseEvent&)
{
    if (!dragging)
        return;
    finishDrag();
    // The commit inside finishDrag reported dragging as true, so this call tells the owner that
    // the drag is over.
    if (onMarkerChange != nullptr)
        onMarkerChange (liveValue (activeHandle), activeHandle == 1, false);
}

void HarmonicsRange::enablementChanged()
{
    if (!isEnabled())
        finishDrag();
}

bool HarmonicsRange::keyPressed (const juce::KeyPress& key)
{
    const auto code = key.getKeyCode();
    if (code != juce::KeyPress::leftKey && code != juce::KeyPress::rightKey)
        return false;
    // A key during a handle drag would open a second gesture on the same parameter.
    if (!isEnabled() || dragging)
        return true;

    // Steps are in pixels and therefore proportional in frequency: on a 200 pixel track at 48000
    // Hz, 4 pixels raise 1000 Hz to about 1151 Hz. From LOW at 0 Hz the same key gives about 23
    // Hz.
    const auto distance = key.getModifiers().isShiftDown() ? 1.0f : 4.0f;
    const auto x = positionOf (liveValue (activeHandle), activeHandle == 1) +
                   (code == juce::KeyPress::rightKey ? distance : -distance);

    const NamedUndoStep step (processor, stepName);
    auto* parameter = parameters[activeHandle];
    parameter->beginChangeGesture();
    pendingValue = (float) handleValueAt (activeHandle, x);
    pendingCommit = true;
    commitPendingValue();
    parameter->endChangeGesture();
    return true;
}

juce::String HarmonicsRange::valueText (double hz, bool isHigh, double sampleRate)
{
    if (isHigh && hz >= fullRangeHz)
        return frequencyText (sampleRate * 0.5) + " FULL";
    return frequencyText (hz);
}

void HarmonicsRange::paint (juce::Graphics& g)
{
    const auto& theme = Theme::forComponent (*this);
    const auto s = theme.uiScale;
    const auto w = (float) getWidth();
    const auto low = liveValue (0);
    const auto high = liveValue (1);
    const auto lowX = positionOf (low, false);
    const auto highX = positionOf (high, true);

    g.setColour (theme.outline.withAlpha (0.7f));
    // The 9 pixel margin must match inset(), or the handles would not line up with the track's
    // ends.
    g.fillRoundedRectangle (9.0f * s, 24.0f * s, w - 18.0f * s, 4.0f * s, 2.0f * s);

    g.setColour (theme.accent);
    // At least 1 pixel wide, so the active span stays visible when both handles meet.
    g.fillRoundedRectangle (juce::jmin (lowX, highX), 24.0f * s, juce::jmax (std::abs (highX - lowX), 1.0f), 4.0f * s,
                            2.0f * s);

    for (int handle = 0; handle < 2; ++handle)
    {
        const auto x = handle == 0 ? lowX : highX;
        const juce::Rectangle<float> r (x - 5.0f * s, 18.0f * s, 10.0f * s, 16.0f * s);
        g.setColour (theme.panelRaised);
        g.fillRoundedRectangle (r, 2.0f * s);
        g.setColour (handle == activeHandle ? theme.accent : theme.text);
        g.drawRoundedRectangle (r, 2.0f * s, 1.2f * s);
    }

    // HIGH gets the width left over after the integer division, so an odd width loses no pixel.
    const auto half = getWidth() / 2;
    const auto labelHeight = (int) (14.0f * s);
    g.setColour (theme.textDim);
    g.setFont (theme.font (8.0f, Theme::bold));
    g.drawText ("LOW", 0, 0, half, labelHeight, juce::Justification::centredLeft, false);
    g.drawText ("HIGH", half, 0, getWidth() - half, labelHeight, juce::Justification::centredRight, false);

    const auto sampleRate = processor.sampleRate.load();
    const auto valueTop = (int) (43.0f * s);
    const auto valueHeight = (int) (20.0f * s);
    g.setColour (theme.text);
    g.setFont (theme.font (9.0f, Theme::bold));
    g.drawText (valueText (low, false, sampleRate), 0, valueTop, half, valueHeight, juce::Justification::centredLeft,
                true);
    g.drawText (valueText (high, true, sampleRate), half, valueTop, getWidth() - half, valueHeight,
                juce::Justification::centredRight, true);
}

} // namespace vorelui
