/*
 * Customises a juce::Slider for signed percentages: it draws the bar outwards from zero, steps the
 * value by keyboard and formats it as text. All horizontal positions in paint come from
 * getPositionOfValue, so the drawing follows the slider's own range and layout. Keys not handled
 * here fall through to the base class.
 */
#include "KestrumDynamicsSlider.h"

#include "../editor/Theme.h"

#include <cmath>

namespace vorelui
{

KestrumDynamicsSlider::KestrumDynamicsSlider() = default;

KestrumDynamicsSlider::~KestrumDynamicsSlider() = default;

void KestrumDynamicsSlider::lookAndFeelChanged()
{
    const auto s = Theme::forComponent (*this).uiScale;
    // The read-only text box is sized again for the current scale, 66 by 33 pixels at 1.5.
    setTextBoxStyle (juce::Slider::TextBoxRight, true, juce::roundToInt (44.0f * s), juce::roundToInt (22.0f * s));
    juce::Slider::lookAndFeelChanged();
}

void KestrumDynamicsSlider::paint (juce::Graphics& g)
{
    const auto& theme = Theme::forComponent (*this);
    const auto s = theme.uiScale;
    const auto dim = isEnabled() ? 1.0f : 0.35f;

    const auto xMin = getPositionOfValue (getMinimum());
    const auto xMax = getPositionOfValue (getMaximum());
    const auto x0 = getPositionOfValue (0.0);
    const auto xv = getPositionOfValue (getValue());
    const auto cy = (float) getHeight() * 0.5f;

    g.setColour (theme.outline.withAlpha (0.5f * dim));
    g.fillRoundedRectangle (xMin, cy - 1.5f * s, xMax - xMin, 3.0f * s, 1.5f * s);

    // The fill runs between zero and the value, whichever is lower, and is left out when the two
    // practically coincide.
    if (std::abs (xv - x0) > 0.01f)
    {
        g.setColour (theme.accent.withAlpha (0.8f * dim));
        g.fillRoundedRectangle (juce::jmin (xv, x0), cy - 1.5f * s, std::abs (xv - x0), 3.0f * s, 1.5f * s);
    }

    g.setColour (theme.textDim.withAlpha (0.8f * dim));
    g.drawLine (x0, cy - 4.0f * s, x0, cy + 4.0f * s, s);

    g.setColour ((isMouseOverOrDragging() ? theme.accent : theme.text).withMultipliedAlpha (dim));
    g.fillRoundedRectangle (xv - 2.0f * s, cy - 5.0f * s, 4.0f * s, 10.0f * s, 1.5f * s);

    if (hasKeyboardFocus (true))
    {
        const auto bounds = getLocalBounds().toFloat();
        g.setColour (theme.accent);
        g.drawRoundedRectangle (bounds.getX() + s * 0.5f, bounds.getY() + s * 0.5f,
                                juce::jmax (0.0f, bounds.getWidth() - s), juce::jmax (0.0f, bounds.getHeight() - s),
                                3.0f * s, s);
    }
}

bool KestrumDynamicsSlider::keyPressed (const juce::KeyPress& key)
{
    // Returning false leaves the key to the parent components.
    if (!isEnabled())
        return false;

    const auto modifiers = key.getModifiers();
    // Ctrl and Alt combinations go to the base class before the step is worked out, so only Shift
    // changes its size.
    if (modifiers.isCtrlDown() || modifiers.isAltDown())
        return juce::Slider::keyPressed (key);

    const double step = modifiers.isShiftDown() ? 10.0 : 1.0;
    const auto code = key.getKeyCode();
    double target = 0.0;
    if (code == juce::KeyPress::leftKey || code == juce::KeyPress::downKey)
        target = getValue() - step;
    else if (code == juce::KeyPress::rightKey || code == juce::KeyPress::upKey)
        target = getValue() + step;
    else if (code == juce::KeyPress::homeKey)
        target = 0.0;
    else
        return juce::Slider::keyPressed (key);

    // One drag notification around the change: the parameter attachment records one gesture.
    const ScopedDragNotification drag (*this);
    // Synchronous notification makes the listeners run while the drag scope is still open; an
    // asynchronous one could arrive after the gesture had ended.
    setValue (target, juce::sendNotificationSync);
    return true;
}

juce::String KestrumDynamicsSlider::getTextFromValue (double value)
{
    // The sign is taken from the rounded number, so 0.4 reads "0%" without a plus, while 12.5
    // reads "+13%" and -12.5 reads "-13%". A value that is not finite reads "0%".
    const auto n = std::isfinite (value) ? (long) std::lround (value) : 0L;
    return (n > 0 ? "+" : "") + juce::String (n) + "%";
}

} // namespace vorelui
