#pragma once

#include <juce_events/juce_events.h>

#include <array>
#include <memory>

namespace kestrumui
{

// One remembered window size: editor pixels and the layout mode (0 Compact, 1 Standard,
// 2 Expanded).
struct WindowSizeEntry
{
    int width = 0;
    int height = 0;
    int mode = 0;

    bool operator== (const WindowSizeEntry& other) const noexcept
    {
        return width == other.width && height == other.height && mode == other.mode;
    }
    bool operator!= (const WindowSizeEntry& other) const noexcept { return !operator== (other); }
};

// Width 100..16384, height 100..10000, mode 0..2 and an aspect ratio between 1.15 and 1.85
// (width x 100 against height x 115 and x 185). The bounds are tested first, so the products
// never overflow.
bool isValidWindowSize (int width, int height, int mode) noexcept;
bool isValidWindowSize (const WindowSizeEntry& entry) noexcept;

// The window sizes the user last chose, per layout mode, kept in a small per-user JSON file
// shared by every editor of the process. Every object naming the same file shares one Store
// through a process-wide registry; the store is written 250 ms after the last recorded change
// and when an editor closes. Message thread only.
class WindowSizePreferences : public juce::Timer
{
public:
    static constexpr int numModes = 3;
    static constexpr int saveDelayMs = 250;

    struct Store
    {
        juce::File file;
        WindowSizeEntry current;
        std::array<WindowSizeEntry, numModes> slots {};
        bool dirty = false;
    };

    // Finds the store of the file "<name>.json" or makes it, reading the file once per process.
    explicit WindowSizePreferences (const juce::String& name);

    // Stops the save timer and saves a dirty store.
    ~WindowSizePreferences() override;

    // Writes the store when it is dirty. Returns true when the store is clean afterwards
    // (written now or nothing to write); a failed write keeps it dirty for the next save.
    bool save();

    // Records a size the user chose: when enabled and the entry is valid and differs from the
    // last one recorded here, it becomes the last entry; when it also differs from the store's
    // current entry the store takes it (current and its mode's slot), becomes dirty and the
    // save is (re)scheduled 250 ms ahead. Returns true when the store changed.
    bool recordSize (int width, int height, int mode);

    // The store's current entry when it is valid.
    bool getCurrentSize (WindowSizeEntry& result) const;

    // The file for a name: "<name>.json" in KESTRUM_UI_PREFS_DIR when that is an absolute path,
    // else in "Kestrum Plugins" under the user's application-data folder.
    static juce::File fileForName (const juce::String& name);

    // The single-line file text of a store: current entry, then the valid slots in mode order.
    static juce::String toFileText (const Store& store);

    // Reads a file's text into a fresh store's entries; marks it dirty when current had to be
    // repaired from a slot.
    static void readFileText (const juce::String& text, Store& store);

    // Stops the timer, then save().
    void timerCallback() override;

    std::shared_ptr<Store> store;
    int lastWidth = 0, lastHeight = 0, lastMode = 0;
    bool enabled = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WindowSizePreferences)
};

} // namespace kestrumui
