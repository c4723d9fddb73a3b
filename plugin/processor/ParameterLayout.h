#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Choice lists shared by the parameter layout and the editor's menus; made at module load.
extern const juce::StringArray filterTypeChoices;
extern const juce::StringArray channelChoices;
extern const juce::StringArray componentChoices;
extern const juce::StringArray characterChoices;

// Opaque blue the update indicator draws with.
extern const juce::Colour updateIndicatorColour;

static constexpr int numParameters = 616;

// "band", the band number 01..16, "_" and the parameter name.
juce::String bandParameterId (int bandIndex, const juce::String& name);

// The 616 parameters in host order. Called once by the processor's constructor.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

void addFloatParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const juce::String& id,
                        const juce::String& name, float minimum, float maximum, float defaultValue, float centre,
                        const juce::String& label);
void addBoolParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const juce::String& id,
                       const juce::String& name, bool defaultValue);
void addChoiceParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const juce::String& id,
                         const juce::String& name, const juce::StringArray& choices, int defaultIndex);
