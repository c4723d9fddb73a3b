/*
 * Keeps one knob and three parameters in step in both directions. A knob change is split and
 * written to the parameters inside a gesture on each, while a parameter change sets the knob to
 * their sum without notifying its listeners. The updating flag stops the first path from
 * triggering the second, and dragging decides whether an edit spans a whole drag or a single
 * change.
 */
#include "KestrumDriveAttachment.h"

#include <cmath>

namespace vorelui
{

namespace
{
const char* const transactionName = "KESTRUM Drive";

double clampedPart (double value, double maximum) noexcept
{
    return std::isfinite (value) ? juce::jlimit (0.0, maximum, value) : 0.0;
}

juce::RangedAudioParameter& parameterOf (juce::AudioProcessorValueTreeState& state, const juce::String& id)
{
    auto* parameter = state.getParameter (id);
    jassert (parameter != nullptr); // callers check canAttach first
    return *parameter;
}
} // namespace

// Fills base, then extra, then boost: 27.5 dB gives 24, 3.5 and 0, and 33 dB gives 24, 6 and 3. An
// infinite knob value gives 0 in all three parts, not the maximum.
KestrumDriveAttachment::Split KestrumDriveAttachment::split (double knobDb) noexcept
{
    return { clampedPart (knobDb, baseMaxDb), clampedPart (knobDb - baseMaxDb, extraMaxDb),
             clampedPart (knobDb - baseMaxDb - extraMaxDb, boostMaxDb) };
}

bool KestrumDriveAttachment::canAttach (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID)
{
    return state.getParameter (parameterID) != nullptr && state.getParameter (parameterID + "Extra") != nullptr &&
           state.getParameter (parameterID + "Boost") != nullptr;
}

// The parameter pointers are declared before the attachments, which dereference them while being
// initialised, so that member order must stay.
KestrumDriveAttachment::KestrumDriveAttachment (juce::AudioProcessorValueTreeState& state,
                                                const juce::String& parameterID, juce::Slider& knob,
                                                std::function<void()> changeCallback)
    : slider (knob), undoManager (state.undoManager), onChange (std::move (changeCallback)),
      baseParameter (&parameterOf (state, parameterID)), extraParameter (&parameterOf (state, parameterID + "Extra")),
      boostParameter (&parameterOf (state, parameterID + "Boost")),
      baseAttachment (*baseParameter, [this] (float) { updateSliderFromParameters(); }),
      extraAttachment (*extraParameter, [this] (float) { updateSliderFromParameters(); }),
      boostAttachment (*boostParameter, [this] (float) { updateSliderFromParameters(); })
{
    slider.setRange (0.0, maxDriveDb, knobStepDb);
    slider.setDoubleClickReturnValue (true, defaultDriveDb);

    // These updates can call onChange before the constructor returns, so the callback must be
    // usable by then.
    baseAttachment.sendInitialUpdate();
    extraAttachment.sendInitialUpdate();
    boostAttachment.sendInitialUpdate();

    // Added last, so setting the range and the first value does not come back as a knob edit.
    slider.addListener (this);
}

KestrumDriveAttachment::~KestrumDriveAttachment()
{
    slider.removeListener (this);

    if (dragging)
    {
        endEdit();
        dragging = false;
    }
}

void KestrumDriveAttachment::beginEdit()
{
    // The transaction is started before any parameter is written, so the edit does not join the
    // previous one.
    if (undoManager != nullptr)
        undoManager->beginNewTransaction (transactionName);

    baseAttachment.beginGesture();
    extraAttachment.beginGesture();
    boostAttachment.beginGesture();
}

void KestrumDriveAttachment::endEdit()
{
    boostAttachment.endGesture();
    extraAttachment.endGesture();
    baseAttachment.endGesture();
}

void KestrumDriveAttachment::sliderDragStarted (juce::Slider*)
{
    dragging = true;
    beginEdit();
}

void KestrumDriveAttachment::sliderDragEnded (juce::Slider*)
{
    // A drag that began before this object was listening opened no gesture here, so there is none
    // to end.
    if (!dragging)
        return;

    endEdit();
    dragging = false;
}

void KestrumDriveAttachment::sliderValueChanged (juce::Slider*)
{
    if (updating)
        return;

    // Each write below can notify the attachments at once; without this flag the knob would be set
    // to a half-written sum.
    const juce::ScopedValueSetter<bool> writing (updating, true);

    // A wheel step, typed value or double-click may come without a drag, so it opens and closes
    // its own edit.
    if (!dragging)
        beginEdit();

    const auto parts = split (slider.getValue());

    // Parts falling to zero go before the base and parts rising above zero after it, so the
    // host never sees the sum pass through a value the knob never had.
    if (parts.boost == 0.0)
        boostAttachment.setValueAsPartOfGesture (0.0f);
    if (parts.extra == 0.0)
        extraAttachment.setValueAsPartOfGesture (0.0f);
    // From 33 dB down to 20 dB the sum goes 33, 30, 24, 20; on the way back it goes 20, 24, 30,
    // 33.
    baseAttachment.setValueAsPartOfGesture ((float) parts.base);
    if (parts.extra > 0.0)
        extraAttachment.setValueAsPartOfGesture ((float) parts.extra);
    if (parts.boost > 0.0)
        boostAttachment.setValueAsPartOfGesture ((float) parts.boost);

    if (!dragging)
        endEdit();

    if (onChange != nullptr)
        onChange();
}

void KestrumDriveAttachment::updateSliderFromParameters()
{
    if (updating)
        return;

    // The parts need not be a split the knob would make: base 10 and extra 6 show as 16 dB, and a
    // knob edit to 17 dB then writes 17, 0 and 0.
    const auto total = (baseParameter->convertFrom0to1 (baseParameter->getValue()) +
                        extraParameter->convertFrom0to1 (extraParameter->getValue())) +
                       boostParameter->convertFrom0to1 (boostParameter->getValue());
    slider.setValue ((double) total, juce::dontSendNotification);

    if (onChange != nullptr)
        onChange();
}

} // namespace vorelui
