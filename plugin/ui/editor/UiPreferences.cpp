#include "UiPreferences.h"

#include "processor/XmlInputGuard.h"

namespace vorelui
{
namespace
{
constexpr const char* prefsDirVariable = "KESTRUM_UI_PREFS_DIR";

// JUCE's XML parser reads past the end of some damaged text and never returns from other
// damaged text, so a file it cannot take safely is treated as holding nothing.
bool holdsUnsafeText (const juce::File& file)
{
    if (!file.existsAsFile())
        return false;
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData (bytes))
        return false;
    return xmlinputguard::isUnsafeForParser (static_cast<const char*> (bytes.getData()), bytes.getSize());
}
} // namespace

juce::PropertiesFile::Options UiPreferences::makeOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "KestrumUI";
    options.filenameSuffix = "settings";
    options.osxLibrarySubFolder = "Application Support";

    const auto prefsDir = juce::SystemStats::getEnvironmentVariable (prefsDirVariable, {});
    if (juce::File::isAbsolutePath (prefsDir))
        options.folderName = prefsDir;
    else
#if JUCE_MAC
        options.folderName = "Vorel EQ";
#else
        // JUCE puts a relative folder name under the home folder on Linux; an absolute one
        // keeps the file in the application-data folder on every platform.
        options.folderName = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                                 .getChildFile ("Vorel EQ")
                                 .getFullPathName();
#endif
    return options;
}

int UiPreferences::clampTheme (int index) noexcept
{
    return juce::jlimit (0, 4, index);
}

int UiPreferences::clampDisplayQuality (int level) noexcept
{
    return level == 0 || level == 1 ? level : 2;
}

UiPreferences::Choices UiPreferences::read()
{
    const auto options = makeOptions();
    if (holdsUnsafeText (options.getDefaultFile()))
        return {};

    const juce::PropertiesFile file (options);
    return { clampTheme (file.getIntValue (themeKey, defaultTheme)),
             clampDisplayQuality (file.getIntValue (displayQualityKey, defaultDisplayQuality)) };
}

bool UiPreferences::write (const juce::String& key, int value)
{
    const auto options = makeOptions();
    const auto target = options.getDefaultFile();
    if (holdsUnsafeText (target) && !target.deleteFile())
        return false;

    juce::PropertiesFile file (options);
    file.setValue (key, value);
    return file.saveIfNeeded();
}

} // namespace vorelui
