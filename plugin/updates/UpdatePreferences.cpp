#include "updates/UpdatePreferences.h"

#include <cstdio>

#include "updates/JsonGuard.h"

#if JUCE_WINDOWS
#include <windows.h>
#endif

namespace vorelupdates
{

namespace
{
// Replaces target by source in one step, so a reader sees the old file or the new one, never
// none. JUCE's moveFileTo deletes the target first.
bool renameOver (const juce::File& source, const juce::File& target)
{
#if JUCE_WINDOWS
    return MoveFileExW (source.getFullPathName().toWideCharPointer(), target.getFullPathName().toWideCharPointer(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return std::rename (source.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
#endif
}

juce::File temporarySibling (const juce::File& target)
{
    const auto folder = target.getParentDirectory();
    for (;;)
    {
        const auto suffix = juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
        const auto candidate = folder.getChildFile ("." + target.getFileName() + "." + suffix + ".tmp");
        if (!candidate.exists())
            return candidate;
    }
}

bool writeWholeFile (const juce::File& file, const void* data, size_t size)
{
    // Unbuffered, so that each write reports a short write itself; flush then syncs the file.
    juce::FileOutputStream out (file, 0);
    if (!out.openedOk())
        return false;

    const auto written = out.write (data, size);
    out.flush();
    return written && out.getStatus().wasOk();
}

bool replaceFileAtomically (const juce::File& target, const void* data, size_t size)
{
    if (target.isDirectory() || target.getParentDirectory().createDirectory().failed())
        return false;

    const auto temporary = temporarySibling (target);
    if (writeWholeFile (temporary, data, size) && renameOver (temporary, target))
        return true;

    temporary.deleteFile();
    return false;
}
} // namespace

std::optional<bool> readAutomaticPreference (const juce::File& file)
{
    if (!file.existsAsFile())
        return std::nullopt;

    const auto size = file.getSize();
    if (size <= 0 || size > maxPreferenceFileBytes)
        return std::nullopt;

    juce::FileInputStream in (file);
    if (!in.openedOk())
        return std::nullopt;

    juce::MemoryBlock bytes;
    // One byte more than allowed: a file that grew since getSize still shows itself.
    in.readIntoMemoryBlock (bytes, static_cast<ssize_t> (maxPreferenceFileBytes + 1));
    if (bytes.getSize() == 0 || bytes.getSize() > static_cast<size_t> (maxPreferenceFileBytes))
        return std::nullopt;

    const auto stored = parseJsonObject (bytes.getData(), bytes.getSize())["automatic"];
    if (!stored.isBool())
        return std::nullopt;

    return static_cast<bool> (stored);
}

juce::String automaticPreferenceText (bool automatic)
{
    // Written by hand: JUCE 7's JSON writer puts a space after the colon.
    return automatic ? "{\"automatic\":true}" : "{\"automatic\":false}";
}

bool writeAutomaticPreference (const juce::File& file, bool automatic)
{
    const auto text = automaticPreferenceText (automatic);
    return replaceFileAtomically (file, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

} // namespace vorelupdates
