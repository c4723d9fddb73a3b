#pragma once

#include "NamedUndoStep.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <optional>

class VorelEQProcessor;

namespace vorelui
{

// The two-handle logarithmic range of a band's harmonics filters: LOW ("kestrumHarmonicsLow",
// 0 Hz bypasses it) and HIGH ("kestrumHarmonicsHigh", 96000 Hz bypasses it) over an axis from
// 20 Hz to min(0.475 x sample rate, 96000 Hz). A handle drag is one "Harmonics range" undo step
// and one gesture: its first value is written at the press, later ones by commitPendingValue
// (the editor calls it once per rendered frame) and at the release. Each arrow key is a step of
// its own. Message thread.
class HarmonicsRange : public juce::Component, public juce::SettableTooltipClient
{
public:
    static constexpr double minimumAxisHz = 20.0;
    static constexpr double fullRangeHz = 96000.0; // a HIGH value here bypasses its low-pass
    static constexpr double highResetHz = 10000.0;

    HarmonicsRange (VorelEQProcessor& processor, int band);
    // Ends a handle drag still under way (without callbacks).
    ~HarmonicsRange() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void enablementChanged() override;

    // Writes the pending handle value, if any, repaints and fires both callbacks.
    void commitPendingValue();

    // Ends a handle drag still under way: its pending value is written, its gesture ends and
    // its undo step closes. Nothing when no drag runs. The owner calls it when the range goes
    // out of sight; the release that follows then finds no drag.
    void finishDrag();

    // The axis for the processor's current sample rate and this component's width.
    double axisTopHz() const noexcept;
    float positionOf (double frequencyHz, bool isHigh) const noexcept;
    double frequencyAt (float x) const noexcept;
    // The value a handle takes at x, kept at LOW <= HIGH and HIGH >= 20 Hz.
    double handleValueAt (int handle, float x) const noexcept;

    // The live values; a value that is not finite reads as its parameter's lower end.
    double liveValue (int handle) const noexcept;

    // "675.3 Hz", "2.50 kHz", "12.0 kHz"; HIGH at 96000 Hz or above shows half the sample
    // rate with " FULL".
    static juce::String valueText (double frequencyHz, bool isHigh, double sampleRate);

    std::function<void()> onHarmonicsChanged;
    std::function<void (double frequency, bool isHigh, bool dragging)> onMarkerChange;

    VorelEQProcessor& processor;
    const int bandIndex;
    int activeHandle = 0; // 0 LOW, 1 HIGH: the handle last pressed; the arrow keys move it
    bool dragging = false;
    float grabOffset = 0.0f;
    float pendingValue = 0.0f;
    float shownLow = -1.0f, shownHigh = -1.0f; // kept by the owner's repaint check
    bool pendingCommit = false;
    juce::RangedAudioParameter* parameters[2] {};
    std::atomic<float>* lowValue = nullptr;
    std::atomic<float>* highValue = nullptr;

private:
    float inset() const noexcept;

    std::optional<NamedUndoStep> dragStep;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HarmonicsRange)
};

} // namespace vorelui
