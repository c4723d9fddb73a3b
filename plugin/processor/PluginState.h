#pragma once

#include "EditorUiState.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The host state: the tree "VOREL_EQ_STATE" with the two parameter sets and the view
// settings, and the migration that makes any stored parameter set complete and legal.
// Message thread only.

static constexpr int hostStateVersion = 3;
static constexpr int maxHostStateBytes = 4194304;

// A complete "VOREL_PARAMETERS" tree for the processor's ranged parameters in their
// order: the source's value where it has a finite one, else the fallback, clamped and
// snapped to the range. Unknown ids are dropped. Any source, also an invalid tree.
juce::ValueTree migrateParameterTree (const juce::Array<juce::AudioProcessorParameter*>& parameters,
                                      const juce::ValueTree& source);

// A copy of a parameter tree with its entries in the processor's parameter order (entries of
// other ids follow in their own order), so that a saved state reads the same whatever order
// the parameter state keeps internally. Values are not touched.
juce::ValueTree parameterTreeInHostOrder (const juce::Array<juce::AudioProcessorParameter*>& parameters,
                                          const juce::ValueTree& tree);

// The value a parameter takes when a stored set lacks it: the saturation of a band
// defaults to "only" off and the full harmonics range for sets saved before those
// parameters existed; every other parameter takes its own default.
float migrationFallbackValue (const juce::RangedAudioParameter& parameter);

// What a host state holds, validated but not yet migrated.
struct HostStateContents
{
    juce::ValueTree current;   // "VOREL_PARAMETERS"
    juce::ValueTree alternate; // child 0 of "Alternate", possibly invalid
    juce::ValueTree editorUi;  // "EditorUI", possibly invalid
    bool activeB = false;
};

// The root tree a save writes: "version", "activeB", "Current", "Alternate", "EditorUI".
juce::ValueTree makeHostStateTree (const juce::ValueTree& currentParameters, const juce::ValueTree& alternateParameters,
                                   bool activeB, const juce::ValueTree& editorUi);

// Reads host data written by copyXmlToBinary. False for a size outside 1..4194304 bytes,
// data that does not parse, a wrong root, a version outside 1..3 or no "Current"
// parameter tree; then contents is untouched.
bool parseHostState (const void* data, int sizeInBytes, HostStateContents& contents);
