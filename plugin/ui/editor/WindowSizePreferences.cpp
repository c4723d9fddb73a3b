#include "WindowSizePreferences.h"

#include "updates/JsonGuard.h"

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace kestrumui
{

bool isValidWindowSize (int width, int height, int mode) noexcept
{
    if (width < 100 || width > 16384 || height < 100 || height > 10000 || mode < 0 || mode > 2)
        return false;

    // Within the bounds above every product fits comfortably in 32 bits.
    return width * 100 >= height * 115 && width * 100 <= height * 185;
}

bool isValidWindowSize (const WindowSizeEntry& entry) noexcept
{
    return isValidWindowSize (entry.width, entry.height, entry.mode);
}

namespace
{
constexpr const char* folderName = "Kestrum Plugins";
constexpr const char* fileExtension = ".json";
constexpr const char* prefsDirVariable = "KESTRUM_UI_PREFS_DIR";

// Our own file nests three levels deep; JUCE's JSON parser recurses per level, so text nested
// far deeper (a damaged or hostile file) is refused before it can exhaust the stack.
constexpr int maxJsonNesting = 32;

std::vector<std::shared_ptr<WindowSizePreferences::Store>>& storeRegistry()
{
    static std::vector<std::shared_ptr<WindowSizePreferences::Store>> registry;
    return registry;
}

// The leading integer of a text (optional sign, then digits); nothing when there is none or it
// does not fit in 32 bits.
std::optional<int> leadingInteger (const juce::String& text)
{
    auto p = text.getCharPointer();
    while (p.isWhitespace())
        ++p;

    bool negative = false;
    if (*p == '-' || *p == '+')
    {
        negative = (*p == '-');
        ++p;
    }

    if (!p.isDigit())
        return 0; // no leading number reads as 0, as any other unreadable value does

    std::int64_t magnitude = 0;
    for (; p.isDigit(); ++p)
    {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > std::int64_t (std::numeric_limits<int>::max()) + 1)
            return std::nullopt;
    }

    const auto value = negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int> (value);
}

// A member read as an integer: a number truncated towards zero, a text as its leading integer,
// true as 1, anything else (and a missing member) as 0. A value beyond 32 bits has no integer
// reading and makes its entry invalid.
std::optional<int> readInteger (const juce::var& value)
{
    if (value.isBool())
        return static_cast<bool> (value) ? 1 : 0;

    if (value.isInt())
        return static_cast<int> (value);

    if (value.isInt64() || value.isDouble())
    {
        const auto number =
            value.isInt64() ? static_cast<double> (static_cast<juce::int64> (value)) : static_cast<double> (value);
        if (!std::isfinite (number))
            return std::nullopt;

        const auto truncated = std::trunc (number);
        if (truncated < static_cast<double> (std::numeric_limits<int>::min()) ||
            truncated > static_cast<double> (std::numeric_limits<int>::max()))
            return std::nullopt;
        return static_cast<int> (truncated);
    }

    if (value.isString())
        return leadingInteger (value.toString());

    return 0;
}

std::optional<WindowSizeEntry> readEntry (const juce::var& object)
{
    const auto width = readInteger (object.getProperty ("width", {}));
    const auto height = readInteger (object.getProperty ("height", {}));
    const auto mode = readInteger (object.getProperty ("mode", {}));

    if (!width || !height || !mode)
        return std::nullopt;
    return WindowSizeEntry { *width, *height, *mode };
}

juce::String entryMembers (const WindowSizeEntry& entry)
{
    return "\"width\": " + juce::String (entry.width) + ", \"height\": " + juce::String (entry.height) +
           ", \"mode\": " + juce::String (entry.mode);
}

// Writes the text next to the target and moves it over the target, so a reader never sees a
// half-written file. A temporary file that is left over is removed.
bool writeFileAtomically (const juce::File& target, const juce::String& text)
{
    const auto temporary =
        target.getSiblingFile (target.getFileNameWithoutExtension() + ".tmp-" +
                               juce::String::toHexString (juce::Random().nextInt64()) + target.getFileExtension());
    bool written = false;
    {
        juce::FileOutputStream stream (temporary);
        if (stream.openedOk())
        {
            stream.setPosition (0);
            stream.truncate();
            written = stream.writeText (text, false, false, nullptr);
            stream.flush();
            written = written && stream.getStatus().wasOk();
        }
    }

    if (written && temporary.replaceFileIn (target))
        return true;

    temporary.deleteFile();
    return false;
}
} // namespace

//==============================================================================
WindowSizePreferences::WindowSizePreferences (const juce::String& name)
{
    const auto file = fileForName (name);
    auto& registry = storeRegistry();

    // Paths compare exactly: on a case-sensitive file system two names differing in case are
    // two files, and each must keep its own store.
    for (const auto& existing : registry)
    {
        if (existing->file.getFullPathName() == file.getFullPathName())
        {
            store = existing;
            return;
        }
    }

    store = std::make_shared<Store>();
    store->file = file;
    readFileText (file.existsAsFile() ? file.loadFileAsString() : juce::String(), *store);
    registry.push_back (store);
}

WindowSizePreferences::~WindowSizePreferences()
{
    stopTimer();
    save();
}

juce::File WindowSizePreferences::fileForName (const juce::String& name)
{
    const auto prefsDir = juce::SystemStats::getEnvironmentVariable (prefsDirVariable, {});
    const auto folder =
        juce::File::isAbsolutePath (prefsDir)
            ? juce::File (prefsDir)
            : juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile (folderName);
    return folder.getChildFile (name + fileExtension);
}

void WindowSizePreferences::readFileText (const juce::String& text, Store& target)
{
    if (!vorelupdates::isJsonNestingWithin (text.getCharPointer(), maxJsonNesting))
        return;

    const auto parsed = juce::JSON::parse (text);
    if (parsed.getDynamicObject() == nullptr)
        return;

    if (const auto* sizes = parsed.getProperty ("sizes", {}).getArray())
    {
        for (const auto& element : *sizes)
        {
            if (element.getDynamicObject() == nullptr)
                continue;

            const auto entry = readEntry (element);
            if (entry && isValidWindowSize (*entry))
                target.slots[(size_t) entry->mode] = *entry;
        }
    }

    const auto top = readEntry (parsed);
    if (top && isValidWindowSize (*top))
    {
        target.current = *top;
        target.slots[(size_t) top->mode] = *top;
    }
    else if (top && top->mode >= 0 && top->mode < numModes && isValidWindowSize (target.slots[(size_t) top->mode]))
    {
        // The slot of the remembered mode stands in, and the next save writes a consistent file.
        target.current = target.slots[(size_t) top->mode];
        target.dirty = true;
    }
}

juce::String WindowSizePreferences::toFileText (const Store& source)
{
    juce::String sizes;
    for (const auto& slot : source.slots)
    {
        if (!isValidWindowSize (slot))
            continue;
        if (sizes.isNotEmpty())
            sizes << ", ";
        sizes << "{" << entryMembers (slot) << "}";
    }

    return "{\"version\": 1, " + entryMembers (source.current) + ", \"sizes\": [" + sizes + "]}";
}

bool WindowSizePreferences::save()
{
    if (store == nullptr || !store->dirty)
        return true;

    const auto folder = store->file.getParentDirectory();
    if (!folder.createDirectory().wasOk())
        return false;

    if (!writeFileAtomically (store->file, toFileText (*store)))
        return false;

    store->dirty = false;
    return true;
}

void WindowSizePreferences::timerCallback()
{
    stopTimer();
    save();
}

bool WindowSizePreferences::recordSize (int width, int height, int mode)
{
    const WindowSizeEntry entry { width, height, mode };
    if (!enabled || !isValidWindowSize (entry) || entry == WindowSizeEntry { lastWidth, lastHeight, lastMode })
        return false;

    lastWidth = width;
    lastHeight = height;
    lastMode = mode;

    if (store == nullptr || store->current == entry)
        return false;

    store->current = entry;
    store->slots[(size_t) mode] = entry;
    store->dirty = true;
    startTimer (saveDelayMs);
    return true;
}

bool WindowSizePreferences::getCurrentSize (WindowSizeEntry& result) const
{
    if (store == nullptr || !isValidWindowSize (store->current))
        return false;

    result = store->current;
    return true;
}

} // namespace kestrumui
