#pragma once

#include <juce_core/juce_core.h>

#include <string>

// Gives a test a fresh, randomly named folder under /tmp and points both KESTRUM_UI_PREFS_DIR
// and HOME at it, with VOREL_DISABLE_UPDATE_CHECKS=1, so nothing the test runs can read or
// write a user's real files or reach the network. The destructor restores the three variables
// as they were and deletes the folder.
class ScopedTestFolders
{
public:
    ScopedTestFolders();
    ~ScopedTestFolders();

    // The folder itself: KESTRUM_UI_PREFS_DIR and HOME.
    const juce::File& folder() const noexcept { return root; }

    // Where JUCE puts the user's application data under this HOME ("~/.config").
    juce::File applicationDataFolder() const { return root.getChildFile (".config"); }

private:
    struct SavedVariable
    {
        const char* name;
        bool wasSet = false;
        std::string value;
    };

    void saveAndSet (SavedVariable& saved, const juce::String& newValue);
    static void restore (const SavedVariable& saved);

    juce::File root;
    SavedVariable prefsDir { "KESTRUM_UI_PREFS_DIR", false, {} };
    SavedVariable home { "HOME", false, {} };
    SavedVariable disableUpdates { "VOREL_DISABLE_UPDATE_CHECKS", false, {} };

    JUCE_DECLARE_NON_COPYABLE (ScopedTestFolders)
};
