#pragma once

#include "KestrumDriveAttachment.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace vorelui
{

// The labelled value control: an upper-case title over (or beside) a slider with an editable
// value box, bound to one parameter. bind picks the value text and the reading of typed text
// from the parameter ID; a band's "kestrumDrive" becomes the 0..36 dB drive knob over its three
// drive parameters. Compact layouts are chosen by compactLayout and the component ID
// ("compactIO", "compactGlobalMix", "footerAmount", "footerMix"). Message thread only.
class NumberControl : public juce::Component, private juce::Slider::Listener
{
public:
    NumberControl (juce::String title, juce::String suffix, bool rotary);

    // Ends a gesture still open, then releases the drive attachment, the slider attachment,
    // the slider and the title.
    ~NumberControl() override;

    // Binds the slider to a parameter of the state, replacing an earlier binding. An ID the
    // state lacks (for the drive, also its "Extra" and "Boost" parameters) leaves the control
    // unbound. A gesture that a drag opened on the earlier parameter is ended.
    void bind (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID);

    // Releases the binding; a gesture still open is ended first.
    void unbind();

    bool isBound() const noexcept { return sliderAttachment != nullptr || driveAttachment != nullptr; }
    const juce::String& getBoundParameterID() const noexcept { return boundParameterID; }

    // The drive knob's title: "ROIDS" (warning, bold) above 24 dB, else "DRIVE"; nothing for
    // other kinds.
    void updateDriveTitle();

    // The value box: full alpha, font 11 x uiScale, never squeezed, text colours from the Theme.
    void styleValueBox();

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void lookAndFeelChanged() override;
    void paint (juce::Graphics&) override;
    void resized() override;

    bool compactLayout = false;
    juce::Label titleLabel;
    juce::Slider slider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> sliderAttachment;
    std::unique_ptr<KestrumDriveAttachment> driveAttachment;
    bool isDriveControl = false;

private:
    void sliderValueChanged (juce::Slider*) override {}
    void sliderDragStarted (juce::Slider*) override;
    void sliderDragEnded (juce::Slider*) override;
    void releaseAttachments();
    void setValueFormats (const juce::String& parameterID);

    juce::String titleText; // the constructor's, restored when a drive knob is rebound to another kind
    juce::String boundParameterID;
    juce::RangedAudioParameter* boundParameter = nullptr; // the slider attachment's parameter
    bool sliderDragging = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NumberControl)
};

} // namespace vorelui
