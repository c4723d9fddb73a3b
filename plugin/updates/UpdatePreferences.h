#pragma once

#include <optional>

#include <juce_core/juce_core.h>

namespace vorelupdates
{

// Largest preference file read, in bytes; its real text is 18 or 19 bytes.
constexpr juce::int64 maxPreferenceFileBytes = 4096;

// The stored automatic-check choice: the boolean "automatic" of the JSON object in file.
// Nothing when the file is missing, not a file, too large, unreadable, not such an object, or
// holds anything but a boolean there. Message thread.
std::optional<bool> readAutomaticPreference (const juce::File& file);

// The exact text written for a choice: {"automatic":true} or {"automatic":false}.
juce::String automaticPreferenceText (bool automatic);

// Stores the choice: creates the folder, writes a temporary file beside the target, checks every
// write and the flush, then renames it over the target in one step. On any failure the old
// file stays as it was and the temporary file is removed; gives false. Message thread.
bool writeAutomaticPreference (const juce::File& file, bool automatic);

} // namespace vorelupdates
