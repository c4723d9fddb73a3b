#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vorelui
{

// The bipolar saturation dynamics slider (-100..100 %): a thin track filled from its zero tick
// to the value, a narrow thumb and a read-only value box on the right. Arrow keys step by 1 %
// (10 % with Shift) and Home returns to 0, each key one gesture. The owner sets the range,
// style, double-click value, cursor and binding. Message thread.
class KestrumDynamicsSlider : public juce::Slider
{
public:
    KestrumDynamicsSlider();
    ~KestrumDynamicsSlider() override;

    void lookAndFeelChanged() override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    juce::String getTextFromValue (double value) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestrumDynamicsSlider)
};

} // namespace vorelui
