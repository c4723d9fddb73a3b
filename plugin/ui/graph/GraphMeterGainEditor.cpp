// The inline editor over the IN or OUT meter in which the exact input or output gain is typed.
// The text is read the same way in every locale: a host's numeric locale must not turn
// "1,5" into 1 or "1.5" into 1.

#include "Graph.h"

#include "processor/VorelEQProcessor.h"
#include "ui/editor/Theme.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace vorelui
{

// Turns typed text into an input or output gain and runs the small label it is typed in.
// editMeterGain replaces any open editor with a label holding the parameter's current value. When
// that text changes, the label's callback passes it to applyMeterGainText, which parses it here,
// limits it to -24..24 dB and writes it as one undo step. Unreadable text gives no value, so the
// parameter keeps its setting and no undo step opens.
std::optional<float> Graph::parseMeterGainText (const juce::String& text)
{
    std::string number;
    bool seenDigit = false, seenPoint = false;
    const auto trimmed = text.trim();
    for (auto p = trimmed.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // Skipped wherever they stand, so "-3.5 dB" and "- 3.5" both read as -3.5; a lowercase "b"
        // is refused.
        if (c == 'd' || c == 'B' || c == ' ')
            continue;
        if (c >= '0' && c <= '9')
        {
            seenDigit = true;
            number += (char) c;
        }
        else if ((c == '.' || c == ',') && !seenPoint)
        {
            seenPoint = true;
            number += '.';
        }
        else if ((c == '+' || c == '-') && number.empty())
        {
            number += (char) c;
        }
        else
        {
            return std::nullopt;
        }
    }
    // A lone sign or separator stops here, which also guarantees that number is not empty when
    // front() reads it below.
    if (!seenDigit)
        return std::nullopt;

    // from_chars reads no leading '+' and follows no locale.
    const auto* first = number.data() + (number.front() == '+' ? 1 : 0);
    const auto* last = number.data() + number.size();
    double value = 0.0;
    const auto [end, error] = std::from_chars (first, last, value);
    // Leftover characters or a number beyond double's range refuse the whole text instead of
    // yielding a partial value.
    if (error != std::errc() || end != last || !std::isfinite (value))
        return std::nullopt;
    return (float) value;
}

bool Graph::applyMeterGainText (const juce::String& parameterId, const juce::String& text)
{
    const auto value = parseMeterGainText (text);
    if (!value.has_value())
        return false;
    {
        const NamedUndoStep step (processor, parameterId == "input" ? "Input gain" : "Output gain");
        processor.setParameterValue (parameterId, std::clamp (*value, -24.0f, 24.0f), true);
    }
    pendingRepaint = {};
    repaint();
    return true;
}

void Graph::editMeterGain (int side)
{
    // Comes before the side check, so a side other than 0 or 1 just closes the open editor.
    meterGainEditor.reset();
    if (side != 0 && side != 1)
        return;

    const juce::String parameterId = side == 0 ? "input" : "output";
    const auto& theme = Theme::forComponent (*this);
    const auto s = theme.uiScale;
    const auto value = processor.parameters.getRawParameterValue (parameterId)->load();

    auto label = std::make_unique<juce::Label>();
    label->setComponentID ("meterGainEditor");
    // One decimal is for display: -3.27 shows as -3.3, but leaving the text unchanged fires no
    // change, so the stored value is not rounded.
    label->setText (juce::String (value, 1), juce::dontSendNotification);
    label->setTooltip (juce::String::fromUTF8 ("Enter the exact gain in dB (\xe2\x88\x92" "24 to +24)"));
    label->setFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), 11.0f * s, juce::Font::bold));
    label->setJustificationType (juce::Justification::centred);
    label->setColour (juce::Label::backgroundColourId, theme.panel);
    label->setColour (juce::Label::outlineColourId, theme.accent.withAlpha (0.6f));
    label->setColour (juce::Label::textColourId, theme.text);
    label->setColour (juce::Label::textWhenEditingColourId, theme.text);
    label->setEditable (false, true, false);

    const juce::Component::SafePointer<Graph> self (this);
    label->onTextChange = [self, parameterId]
    {
        if (self != nullptr && self->meterGainEditor != nullptr)
            self->applyMeterGainText (parameterId, self->meterGainEditor->getText());
    };
    // The label stays until the next press, the next editor or a resize deletes it.
    label->onEditorHide = [self]
    {
        // Hidden, not reset: this runs inside the label's own callback, and a reset would destroy
        // the label while its code is still executing.
        if (self != nullptr && self->meterGainEditor != nullptr)
            self->meterGainEditor->setVisible (false);
    };

    label->setBounds ((int) (meterStripArea (side).getX() - 22.0f), 22, 49, 23);
    meterGainEditor = std::move (label);
    addAndMakeVisible (*meterGainEditor);
    meterGainEditor->showEditor();
}

} // namespace vorelui
