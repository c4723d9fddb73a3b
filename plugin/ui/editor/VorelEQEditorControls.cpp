// The band selection with its parameter bindings, and the control callbacks.

#include "VorelEQEditor.h"

#include "processor/ParameterLayout.h"
#include "processor/VorelEQProcessor.h"

namespace
{
constexpr const char* inspectorParameterNames[VorelEQEditor::numInspectorControls] = { "frequency", "gain",    "q",
                                                                                       "threshold", "range",   "ratio",
                                                                                       "attack",    "release", "knee" };
} // namespace

void VorelEQEditor::selectBand (int band)
{
    // The combo attachments read the band from selectedBand.
    selectedBand = band;
    graph.selectedBand = band;
    processor.spectralViewBand.store (band);

    bandComboAttachments.clear();
    buttonAttachments.clear();

    for (int i = 0; i < numInspectorControls; ++i)
        inspectorControls[(size_t) i]->bind (processor.parameters, bandParameterId (band, inspectorParameterNames[i]));

    attachBandComboBox ("channel", bandChannelBox);
    attachBandComboBox ("external", bandDetectorBox);
    attachBandComboBox ("component", bandComponent);

    bandBypassToggle.setTooltip ("Bypass this band without removing it. Alt-click its node to toggle.");

    attachButton (bandParameterId (band, "dynamic"), bandDynamicToggle);
    attachButton ("bypass", globalBypass);
    attachButton ("linearPhase", linearPhase);
    attachButton ("kestrumPreEq", satOrder);
    attachButton ("analyzer", analyzerToggle);
    attachButton ("spectrumPre", tracePreToggle);
    attachButton ("spectrumPost", tracePostToggle);
    attachButton ("spectrumSC", traceScToggle);
    attachButton ("masking", maskingToggle);

    maskControl.bind (processor.parameters, "maskThreshold");
    maskControl.slider.setTooltip ("Masking sensitivity: higher values require stronger relative spectral overlap.");
}

void VorelEQEditor::attachBandComboBox (const juce::String& bandParameterName, juce::ComboBox& box)
{
    bandComboAttachments.push_back (std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (
        processor.parameters, bandParameterId (selectedBand, bandParameterName), box));
}

void VorelEQEditor::attachButton (const juce::String& parameterId, juce::Button& button)
{
    buttonAttachments.push_back (std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        processor.parameters, parameterId, button));
}

void VorelEQEditor::refreshControls() {}

void VorelEQEditor::updateGainMatchButton() {}

void VorelEQEditor::controlAction (ControlAction action, int)
{
    // The other actions come with the control-action work.
    if (action == ControlAction::themeSwitch)
        setTheme ((theme.themeIndex + 1) % vorelui::Theme::numThemes, true);
    else if (action == ControlAction::displayQuality)
        setDisplayQuality ((displayQualityLevel + 2) % 3, true);
    else if (action == ControlAction::layoutSize)
        cycleLayout();
}
