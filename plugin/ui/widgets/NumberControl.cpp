/*
 * Shows one parameter as a titled slider and keeps its value text, title and host gestures in step
 * with the current binding. bind releases the old attachment, classes the ID through kindOf,
 * creates either a plain slider attachment or the drive one, and then installs the text formats.
 * sliderDragging is tracked apart from the attachments, so a rebind in mid-drag can end the
 * gesture on the old parameter and open one on the new. resized picks a layout from the component
 * ID and compactLayout, then restyles the value box.
 */
#include "NumberControl.h"

#include "../editor/Theme.h"

#include <cmath>

namespace vorelui
{

namespace
{
const juce::String driveSuffix { "_kestrumDrive" };
const juce::String driveKnobId { "kestrumDriveKnob" };
// Taken from the drive attachment, so the title's switching point follows that class's base range.
constexpr double driveZoneStartDb = KestrumDriveAttachment::baseMaxDb;

enum class ValueKind
{
    general,
    saturationMix,
    percentage,
    drive
};

// Drive and mix IDs are matched by their ending, so whatever precedes it does not matter; the
// percentage IDs must match whole.
ValueKind kindOf (const juce::String& parameterID)
{
    if (parameterID.endsWith (driveSuffix))
        return ValueKind::drive;
    if (parameterID.endsWith ("_kestrumMix"))
        return ValueKind::saturationMix;
    if (parameterID == "clipMix" || parameterID == "globalMix" || parameterID == "clipSoftness")
        return ValueKind::percentage;
    return ValueKind::general;
}

// Layout sizes are whole pixels, rounded to nearest with ties to even.
int scaledPixels (float base, float uiScale)
{
    // In the default rounding mode, 66 at scale 1.25 is 82.5 and gives 82, while 54 is 67.5 and
    // gives 68.
    return (int) std::lrint (base * uiScale);
}

// Up to six significant digits without trailing zeros.
juce::String shortForm (double value)
{
    return juce::String (value);
}
} // namespace

NumberControl::NumberControl (juce::String title, juce::String suffix, bool rotary)
{
    const auto& theme = Theme::forComponent (*this);

    titleText = title.toUpperCase();
    titleLabel.setText (titleText, juce::dontSendNotification);
    titleLabel.setJustificationType (juce::Justification::centred);
    titleLabel.setFont (theme.font (10.0f));
    titleLabel.setColour (juce::Label::textColourId, theme.textDim);

    slider.setSliderStyle (rotary ? juce::Slider::RotaryHorizontalVerticalDrag : juce::Slider::LinearHorizontal);
    // The false is the read-only flag, so the box can be edited. The 92 x 20 size holds only until
    // resized sets one for the layout.
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 92, 20);
    slider.setTextValueSuffix (suffix);
    slider.setPopupDisplayEnabled (false, false, nullptr);
    slider.setScrollWheelEnabled (true);
    slider.addListener (this);

    addAndMakeVisible (titleLabel);
    addAndMakeVisible (slider);
    // Listening to nested children as well brings the slider's enter and exit events to mouseEnter
    // and mouseExit, whose repaint shows or removes the line that paint draws.
    addMouseListener (this, true);
}

NumberControl::~NumberControl()
{
    // Goes first, while the slider that the attachments refer to is still alive.
    releaseAttachments();
    slider.removeListener (this);
    removeMouseListener (this);
}

void NumberControl::sliderDragStarted (juce::Slider*)
{
    // Recorded even while unbound, because the drag belongs to the slider and may outlast a
    // binding.
    sliderDragging = true;
}

void NumberControl::sliderDragEnded (juce::Slider*)
{
    sliderDragging = false;
}

// Leaves sliderDragging as it is, since bind reads it afterwards to carry the drag over. With a
// drive binding boundParameter is null, so the gesture call here is skipped.
void NumberControl::releaseAttachments()
{
    // The slider's drag may outlive the binding (the inspector rebinds on a band change, the
    // editor drops its attachments at close); the host must still see the gesture end.
    if (sliderDragging && sliderAttachment != nullptr && boundParameter != nullptr)
        boundParameter->endChangeGesture();

    driveAttachment.reset(); // ends its own open edit
    sliderAttachment.reset();
    boundParameter = nullptr;
    boundParameterID.clear();
}

void NumberControl::unbind()
{
    releaseAttachments();
    isDriveControl = false;
}

void NumberControl::bind (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID)
{
    // Saved before the flag is cleared, to tell later whether the title still carries the drive's
    // text.
    const bool wasDrive = isDriveControl;
    releaseAttachments();
    isDriveControl = false;

    const auto kind = kindOf (parameterID);
    auto* parameter = state.getParameter (parameterID);
    if (parameter == nullptr || (kind == ValueKind::drive && !KestrumDriveAttachment::canAttach (state, parameterID)))
        return;

    isDriveControl = (kind == ValueKind::drive);
    boundParameterID = parameterID;

    if (isDriveControl)
    {
        slider.setComponentID (driveKnobId);
        slider.setTitle ("DRIVE");
        slider.setDescription ("Saturation Drive, 0 to 36 dB. ROIDS indicates additional drive above 24 dB.");
        driveAttachment =
            std::make_unique<KestrumDriveAttachment> (state, parameterID, slider, [this] { updateDriveTitle(); });
        // The slider announced this drag before the new attachment existed, so its start is passed
        // on by hand.
        if (sliderDragging)
            driveAttachment->sliderDragStarted (&slider);
    }
    else
    {
        // Clears only the ID set for the drive; any other ID on the slider is kept.
        if (slider.getComponentID() == driveKnobId)
            slider.setComponentID ({});
        if (wasDrive)
        {
            titleLabel.setText (titleText, juce::dontSendNotification);
            titleLabel.setColour (juce::Label::textColourId, Theme::forComponent (*this).text);
        }

        sliderAttachment =
            std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, parameterID, slider);
        boundParameter = parameter;

        // A drag that began on the earlier binding ends on this one: open the gesture it will close.
        if (sliderDragging)
        {
            // A new transaction keeps the rest of the drag out of the undo step that holds the
            // earlier parameter's change.
            if (state.undoManager != nullptr)
                state.undoManager->beginNewTransaction();
            parameter->beginChangeGesture();
        }
    }

    // The drive attachment sets the knob's own 12 dB; through the normalised range it would come
    // back a hair below.
    if (! isDriveControl)
        slider.setDoubleClickReturnValue (true, (double) parameter->convertFrom0to1 (parameter->getDefaultValue()));
    // Must follow the creation of the attachment, which installs its own text functions on the
    // slider and would otherwise replace these.
    setValueFormats (parameterID);

    // The box may still show text made by the earlier formatter, so it is rebuilt even if the
    // value did not change.
    slider.updateText();
    styleValueBox();
    updateDriveTitle();
}

void NumberControl::setValueFormats (const juce::String& parameterID)
{
    // With an ID containing "frequency", 1234.56 reads 1234.6; with another general ID, 0.707
    // reads 0.71.
    const auto decimals = parameterID.contains ("frequency") ? 1 : 2;
    slider.setNumDecimalPlacesToDisplay (decimals);

    switch (kindOf (parameterID))
    {
        case ValueKind::saturationMix:
            slider.setTextValueSuffix (" grams");
            slider.textFromValueFunction = [] (double value) { return shortForm (value); };
            slider.valueFromTextFunction = [] (const juce::String& text) { return text.getDoubleValue(); };
            break;

        case ValueKind::percentage:
            // The value is a fraction shown times 100: 0.5 reads 50.0 and 1.0 reads 100. From
            // 0.995 up the short form is used, so 0.9996 reads 99.96 and is not rounded up to
            // 100.0.
            slider.setTextValueSuffix (" %");
            slider.textFromValueFunction = [] (double value)
            { return value < 0.995 ? juce::String (value * 100.0, 1) : shortForm (value * 100.0); };
            // Reverses the scaling, so a typed 45 becomes 0.45. Text without a leading number
            // reads as 0.
            slider.valueFromTextFunction = [] (const juce::String& text) { return text.getDoubleValue() / 100.0; };
            break;

        case ValueKind::drive:
            slider.textFromValueFunction = [decimals] (double value) { return juce::String (value, decimals); };
            slider.valueFromTextFunction = nullptr; // the slider's own reading of a typed number
            break;

        case ValueKind::general:
            // Typed text keeps the parameter's own conversion that the attachment installed.
            slider.textFromValueFunction = [decimals] (double value) { return juce::String (value, decimals); };
            break;
    }
}

void NumberControl::updateDriveTitle()
{
    if (!isDriveControl)
        return;

    const auto& theme = Theme::forComponent (*this);
    // The comparison is strict, so a value exactly on the limit still counts as the normal range.
    const bool roids = slider.getValue() > driveZoneStartDb;

    titleLabel.setText (roids ? "ROIDS" : "DRIVE", juce::dontSendNotification);
    titleLabel.setColour (juce::Label::textColourId, roids ? theme.warning : theme.text);
    titleLabel.setFont (theme.font (10.0f, roids ? Theme::bold : Theme::plain));
    slider.repaint();
}

void NumberControl::styleValueBox()
{
    const auto& theme = Theme::forComponent (*this);

    // Slider offers no accessor for its value box, so it is found as a Label among the children.
    // The slider builds a new label when its text box style or look-and-feel changes, which loses
    // this styling; callers therefore apply it again afterwards.
    for (auto* child : slider.getChildren())
    {
        if (auto* box = dynamic_cast<juce::Label*> (child))
        {
            box->setAlpha (1.0f);
            box->setFont (theme.font (11.0f));
            box->setMinimumHorizontalScale (1.0f);
            box->setColour (juce::Label::textColourId, theme.text);
            box->setColour (juce::Label::textWhenEditingColourId, theme.text);
        }
    }
}

void NumberControl::mouseEnter (const juce::MouseEvent&)
{
    styleValueBox();
    repaint();
}

void NumberControl::mouseExit (const juce::MouseEvent&)
{
    styleValueBox();
    repaint();
}

void NumberControl::lookAndFeelChanged()
{
    const auto& theme = Theme::forComponent (*this);

    titleLabel.setColour (juce::Label::textColourId, theme.text);
    slider.setColour (juce::Slider::thumbColourId, theme.accent);

    for (auto* child : slider.getChildren())
    {
        if (auto* box = dynamic_cast<juce::Label*> (child))
        {
            box->setColour (juce::Label::textColourId, theme.text);
            box->setColour (juce::Label::textWhenEditingColourId, theme.text);
            box->setColour (juce::Label::backgroundColourId, theme.panelRaised);
        }
    }

    styleValueBox();
    // Runs after the plain title colour is set above, because a drive in its upper zone needs the
    // warning colour to win.
    updateDriveTitle();
    repaint();
}

void NumberControl::paint (juce::Graphics& g)
{
    const auto title = titleLabel.getBounds();
    if (title.isEmpty())
        return;

    // Passing true counts focus in child components, so the line stays while a number is typed
    // into the value box.
    const bool active = slider.isMouseOverOrDragging() || slider.hasKeyboardFocus (true);
    if (!slider.isEnabled() || !active)
        return;

    const auto& theme = Theme::forComponent (*this);
    const auto centreX = (float) (title.getX() + title.getWidth() / 2);
    // A title 50 wide gives a line of 17, or 8.5 to each side; the cap of 28 takes over from a
    // width of about 82.
    const auto halfLength = juce::jmin (0.34f * (float) title.getWidth(), 28.0f) * 0.5f;
    const auto y = (float) title.getBottom() - 0.5f;

    g.setColour (theme.accent.withAlpha (0.28f));
    g.drawLine (centreX - halfLength, y, centreX + halfLength, y, 0.9f);
}

void NumberControl::resized()
{
    const auto s = Theme::forComponent (*this).uiScale;
    const auto& theme = Theme::forComponent (*this);
    auto b = getLocalBounds();
    const auto id = getComponentID();

    // The footer IDs are tested first and apply whether or not compactLayout is set.
    // removeFromLeft shrinks b, so the slider gets what the title leaves.
    if (id == "footerAmount" || id == "footerMix")
    {
        titleLabel.setBorderSize ({ 0, 2, 0, 2 });
        titleLabel.setFont (theme.font (10.0f, Theme::bold));
        titleLabel.setJustificationType (juce::Justification::centredLeft);
        titleLabel.setBounds (b.removeFromLeft (scaledPixels (id == "footerAmount" ? 66.0f : 28.0f, s)));

        slider.setSliderStyle (juce::Slider::LinearHorizontal);
        slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, scaledPixels (42.0f, s), scaledPixels (22.0f, s));
        slider.setBounds (b);
        titleLabel.toFront (false);
    }
    else if (compactLayout && id == "compactGlobalMix")
    {
        titleLabel.setJustificationType (juce::Justification::centredRight);
        titleLabel.setFont (theme.font (9.5f, Theme::bold));
        // In a width of 120 the title takes 28, the gap 3 and the slider the remaining 89. The 6
        // pixel trim above and below affects the title alone.
        titleLabel.setBounds (b.removeFromLeft (juce::jmin (28, b.getWidth())).reduced (0, 6));
        b.removeFromLeft (3);

        slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 46, 18);
        slider.setBounds (b);
        titleLabel.toFront (false);
    }
    else if (compactLayout && id == "compactIO")
    {
        // In a width of 90 the title and the value box are each 45 wide and share the right half,
        // title on top. The slider starts at 8 while the title reaches down to 12, so the title is
        // brought to the front.
        const auto half = b.getWidth() / 2;
        titleLabel.setBounds (b.getRight() - half, 1, half, 11);

        slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, half, 18);
        slider.setBounds (b.getX(), b.getY() + 8, b.getWidth(), juce::jmax (0, b.getHeight() - 8));
        titleLabel.toFront (false);
    }
    else if (compactLayout)
    {
        // The same split for the remaining compact controls, but the slider fills the whole area
        // and the title lies over its right half.
        const auto half = b.getWidth() / 2;
        titleLabel.setBounds (b.getRight() - half, 9, half, 14);

        slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, half, 20);
        slider.setBounds (b);
        titleLabel.toFront (false);
    }
    else
    {
        titleLabel.setFont (theme.font (10.0f));
        titleLabel.setBounds (b.removeFromTop (juce::jmin (scaledPixels (12.0f, s), b.getHeight())));

        // At scale 1.0 a width of 50 gives a box of 48, a wide control stops at 54 and a narrow
        // one never goes below 40.
        slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false,
                                juce::jmax (40, juce::jmin (b.getWidth() - 2, scaledPixels (54.0f, s))),
                                scaledPixels (18.0f, s));
        slider.setBounds (b);
        styleValueBox();
        // The setFont above made the title plain; this restores bold for a drive in its upper
        // zone.
        updateDriveTitle();
        return;
    }

    styleValueBox();
}

} // namespace vorelui
