#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace vorelui
{

// Links one 0..36 dB drive knob to a band's three drive parameters: base (0..24 dB), extra
// (0..6 dB) and boost (0..6 dB). The knob shows their sum; a knob value is split as the
// processor's band drive service splits it. Each knob edit (drag, double-click, wheel step or
// typed value) is one undo transaction "KESTRUM Drive"; the three parameter links carry no
// undo manager, so no unnamed transaction opens in between. Message thread only.
class KestrumDriveAttachment : public juce::Slider::Listener
{
public:
    static constexpr double baseMaxDb = 24.0;
    static constexpr double extraMaxDb = 6.0;
    static constexpr double boostMaxDb = 6.0;
    static constexpr double maxDriveDb = baseMaxDb + extraMaxDb + boostMaxDb;
    static constexpr double defaultDriveDb = 12.0;
    static constexpr double knobStepDb = 0.001;

    struct Split
    {
        double base = 0.0, extra = 0.0, boost = 0.0;
    };

    // base = clamp (v, 0, 24), extra = clamp (v - 24, 0, 6), boost = clamp (v - 30, 0, 6);
    // a part whose argument is not finite is 0.
    static Split split (double knobDb) noexcept;

    // True when the state holds the ID and the ID + "Extra" and + "Boost".
    static bool canAttach (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID);

    // The three parameters must exist (canAttach). Sets the knob's range to 0..36 dB, shows the
    // parameters' sum and starts listening to the knob.
    KestrumDriveAttachment (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID,
                            juce::Slider& slider, std::function<void()> onChange);

    // Ends an edit still open (boost, extra, base), so a knob destroyed or rebound mid-drag
    // leaves no host gesture open.
    ~KestrumDriveAttachment() override;

    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override;
    void sliderDragEnded (juce::Slider*) override;

    bool isDragging() const noexcept { return dragging; }

    juce::Slider& slider;
    juce::UndoManager* const undoManager;
    std::function<void()> onChange;
    juce::RangedAudioParameter* const baseParameter;
    juce::RangedAudioParameter* const extraParameter;
    juce::RangedAudioParameter* const boostParameter;

private:
    void beginEdit();
    void endEdit();
    void updateSliderFromParameters();

    juce::ParameterAttachment baseAttachment, extraAttachment, boostAttachment;
    bool dragging = false;
    bool updating = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestrumDriveAttachment)
};

} // namespace vorelui
