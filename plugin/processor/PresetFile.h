#pragma once

#include <juce_data_structures/juce_data_structures.h>

// Preset files "*.voreleq": the XML of one "VOREL_PARAMETERS" tree with "presetVersion" 2
// on the root. Message thread (file access).

static constexpr int presetFileVersion = 2;
static constexpr juce::int64 maxPresetFileBytes = 1048576;
static constexpr const char* presetFileExtension = ".voreleq";

// What a save or load did; converts to true only on success. errorMessage is a sentence
// the editor can show as it is.
struct PresetFileResult
{
    bool succeeded = false;
    juce::String errorMessage;
    juce::File file; // the file written or read

    explicit operator bool() const noexcept { return succeeded; }

    static PresetFileResult success (const juce::File& f) { return { true, {}, f }; }
    static PresetFileResult failure (const juce::File& f, const juce::String& message) { return { false, message, f }; }
};

// The file a save writes: the chosen file, or a sibling with ".voreleq" appended when
// the name lacks the extension.
juce::File presetFileTarget (const juce::File& chosen);

// Writes the parameter tree through a temporary file beside the target and then
// replaces the target, so a failed write leaves any existing file as it was. A name
// without the extension is saved with it appended, and then never replaces an
// existing file (the user confirmed a different name).
PresetFileResult writePresetFile (const juce::ValueTree& parameterTree, const juce::File& chosen);

// Reads and checks a preset file: at most 1048576 bytes, XML with the root
// "VOREL_PARAMETERS" and "presetVersion" 1 or 2. On success tree holds the stored
// (not yet migrated) parameter tree; on failure tree is left alone.
PresetFileResult readPresetFile (const juce::File& file, juce::ValueTree& tree);
