#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace vorelui
{

// The user's theme and display quality, shared by every editor of every instance: the
// properties file "KestrumUI.settings" (JUCE's XML storage, one VALUE element per key),
// opened for each read and each write and closed at once, so the other key and the changes
// of other editors survive every write. Message thread only.
class UiPreferences
{
public:
    static constexpr int defaultTheme = 1;          // Light Gray
    static constexpr int defaultDisplayQuality = 2; // HIGH
    static constexpr const char* themeKey = "theme";
    static constexpr const char* displayQualityKey = "displayQuality";

    struct Choices
    {
        int theme = defaultTheme;
        int displayQuality = defaultDisplayQuality;
    };

    // "KestrumUI" with the suffix "settings" in KESTRUM_UI_PREFS_DIR when that is an absolute
    // path, else in "Vorel EQ" under the user's application-data folder. The variable is read
    // each time.
    static juce::PropertiesFile::Options makeOptions();

    // Negative themes become 0 (White), those above 4 become 4 (Sunset).
    static int clampTheme (int index) noexcept;
    // 0 LITE and 1 NORMAL stay; anything else, negative values too, is 2 HIGH.
    static int clampDisplayQuality (int level) noexcept;

    // Both choices, clamped. A missing, unreadable or damaged file, a missing key or a value
    // that is no number gives the defaults (text reads as its leading integer, else 0).
    static Choices read();

    // Loads the file, sets one key to the value as decimal text and saves at once. A damaged
    // file is replaced by a valid one. False when the file could not be written; nothing is
    // reported.
    static bool write (const juce::String& key, int value);
};

} // namespace vorelui
