// The theme and display-quality file: where it lives, how its values are read and clamped,
// damaged and unwritable files, and writes that keep the other key.

#include "support/ScopedTestFolders.h"
#include "ui/editor/UiPreferences.h"

#include "SettingsFileValues.h"

#include <gtest/gtest.h>

using vorelui::UiPreferences;

namespace
{
// Checks how the stored theme and display quality survive a trip through an XML properties file in
// a scratch folder. The helper builds file text by hand, so a case can store values that bypass
// the code under test, and the fixture names the file that both sides share. Cases either plant a
// file and read the choices back, or write a key and inspect the resulting file. Reading is
// expected to clamp values or fall back to defaults, while writing stores the number as given.
juce::String propertiesFileText (std::initializer_list<std::pair<const char*, const char*>> values)
{
    // Keys and values are inserted without XML escaping, so callers must pass text free of quotes,
    // ampersands and angle brackets.
    juce::String text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n");
    for (const auto& [key, value] : values)
        text << "  <VALUE name=\"" << key << "\" val=\"" << value << "\"/>\n";
    return text + "</PROPERTIES>\n";
}

class UiPreferencesFile : public ::testing::Test
{
protected:
    juce::File file() const { return folders.folder().getChildFile ("KestrumUI.settings"); }

    ScopedTestFolders folders;
};
} // namespace

TEST_F (UiPreferencesFile, LivesInTheFolderTheVariableNamesOrUnderApplicationData)
{
    // Holds before the case calls setenv, so the fixture's folder must already be in effect when
    // the test body starts.
    EXPECT_EQ (UiPreferences::makeOptions().getDefaultFile(), file());

    struct Case
    {
        const char* name;
        juce::String value;
        juce::File expected;
    };
    // A relative or empty value is not resolved against the working directory; both rows must land
    // on this same path.
    const auto fallback = folders.applicationDataFolder().getChildFile ("Vorel EQ").getChildFile ("KestrumUI.settings");
    const Case cases[] = {
        { "relative name", "prefs", fallback },
        { "empty", "", fallback },
        { "absolute", folders.folder().getChildFile ("elsewhere").getFullPathName(),
          folders.folder().getChildFile ("elsewhere").getChildFile ("KestrumUI.settings") },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The final 1 lets setenv replace the value left by the previous row; with 0 the later
        // rows would test the old folder.
        setenv ("KESTRUM_UI_PREFS_DIR", c.value.toRawUTF8(), 1);
        EXPECT_EQ (UiPreferences::makeOptions().getDefaultFile(), c.expected);
        EXPECT_TRUE (UiPreferences::write (UiPreferences::themeKey, 3));
        EXPECT_TRUE (c.expected.existsAsFile()) << "the folder is made on the first write";
    }
}

TEST_F (UiPreferencesFile, NoFileGivesLightGrayAndHigh)
{
    const auto choices = UiPreferences::read();
    EXPECT_EQ (choices.theme, 1);
    EXPECT_EQ (choices.displayQuality, 2);
    EXPECT_FALSE (file().exists()) << "reading writes nothing";
}

TEST_F (UiPreferencesFile, StoredValuesAreClamped)
{
    struct Case
    {
        const char* name;
        const char* theme;
        const char* quality;
        int expectedTheme, expectedQuality;
    };
    // Theme is held to 0..4 at the nearest end, so 7 gives 4 and -2 gives 0. Quality outside 0..2
    // goes to 2 from either side, so -1 gives 2 and not 0. Text that is no number counts as 0,
    // which is in range and therefore kept.
    const Case cases[] = {
        { "in range", "3", "1", 3, 1 },
        { "theme 7 is Sunset, quality 5 is HIGH", "7", "5", 4, 2 },
        { "theme -2 is White, quality -1 is HIGH", "-2", "-1", 0, 2 },
        { "LITE stays", "0", "0", 0, 0 },
        { "text reads as zero", "abc", "x", 0, 0 },
        { "leading integer", "2 themes", "1.9", 2, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Stops here on failure, because the read below would otherwise judge the previous row's
        // file.
        ASSERT_TRUE (
            file().replaceWithText (propertiesFileText ({ { "theme", c.theme }, { "displayQuality", c.quality } })));
        const auto choices = UiPreferences::read();
        EXPECT_EQ (choices.theme, c.expectedTheme);
        EXPECT_EQ (choices.displayQuality, c.expectedQuality);
    }

    // Absent differs from unreadable: without the key the theme is 1, while the text "abc" above
    // gave 0.
    ASSERT_TRUE (file().replaceWithText (propertiesFileText ({ { "displayQuality", "1" } })));
    EXPECT_EQ (UiPreferences::read().theme, 1) << "a missing key takes its default";
}

TEST_F (UiPreferencesFile, DamagedFilesGiveTheDefaultsAndTheNextWriteRepairsThem)
{
    juce::MemoryBlock randomBytes;
    // The fixed seed gives the same 300 bytes on each run, so a failure can be repeated.
    juce::Random random (1234);
    for (int i = 0; i < 300; ++i)
        randomBytes.append (std::array<uint8_t, 1> { (uint8_t) random.nextInt (256) }.data(), 1);

    // The two invalid bytes are joined on as std::string, since juce::String expects valid UTF-8.
    // They come after a complete theme entry, so a parser that kept what it had read so far would
    // return 4 and fail the case.
    const auto brokenUtf8 =
        juce::String ("<?xml version=\"1.0\"?>\n<PROPERTIES>\n  <VALUE name=\"theme\" val=\"4\"/>\n</PROPERTIES")
            .toStdString() +
        "\xff\xfe>";
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
    };
    const auto textBytes = [] (const std::string& text) { return juce::MemoryBlock (text.data(), text.size()); };
    // Both values differ from the defaults 1 and 2, so a partial recovery would show. The text is
    // 140 bytes long and the cut at 70 falls inside the first VALUE element.
    const auto full = propertiesFileText ({ { "theme", "4" }, { "displayQuality", "0" } }).toStdString();
    const Case cases[] = {
        { "truncated XML", textBytes (full.substr (0, full.size() / 2)) },
        { "random bytes", randomBytes },
        { "broken UTF-8 in a closing tag", textBytes (brokenUtf8) },
        { "processing instruction inside",
          textBytes ("<PROPERTIES><?x?>text<VALUE name=\"theme\" val=\"4\"/></PROPERTIES>") },
        { "another root", textBytes ("<SETTINGS><VALUE name=\"theme\" val=\"4\"/></SETTINGS>") },
        { "empty", {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (file().replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        const auto choices = UiPreferences::read();
        EXPECT_EQ (choices.theme, 1);
        EXPECT_EQ (choices.displayQuality, 2);

        EXPECT_TRUE (UiPreferences::write (UiPreferences::displayQualityKey, 1));
        const auto values = valuesInSettingsFile (file());
        // One entry means that the write neither rescued the old theme nor added a default for it.
        EXPECT_EQ (values.size(), 1);
        EXPECT_EQ (values["displayQuality"], "1");
        EXPECT_EQ (UiPreferences::read().displayQuality, 1);
    }
}

TEST_F (UiPreferencesFile, EachWriteKeepsTheOtherKey)
{
    EXPECT_TRUE (UiPreferences::write (UiPreferences::themeKey, 3));
    EXPECT_TRUE (UiPreferences::write (UiPreferences::displayQualityKey, 0));
    // The third write must replace the first one's entry and still carry over the quality stored
    // in between.
    EXPECT_TRUE (UiPreferences::write (UiPreferences::themeKey, 4));

    const auto values = valuesInSettingsFile (file());
    EXPECT_EQ (values.size(), 2);
    EXPECT_EQ (values["theme"], "4");
    EXPECT_EQ (values["displayQuality"], "0");
    EXPECT_TRUE (file().loadFileAsString().contains ("<VALUE name=\"theme\" val=\"4\"/>"));

    // The value is written as given; reading clamps it.
    EXPECT_TRUE (UiPreferences::write (UiPreferences::themeKey, 9));
    EXPECT_EQ (valuesInSettingsFile (file())["theme"], "9");
    // The stored 9 is brought down to the highest theme, 4.
    EXPECT_EQ (UiPreferences::read().theme, 4);
}

TEST_F (UiPreferencesFile, UnwritableFolderFailsQuietly)
{
    // A regular file as parent makes creating the folder impossible whatever rights the test runs
    // with, which permission bits would not ensure.
    const auto blocker = folders.folder().getChildFile ("not-a-folder");
    ASSERT_TRUE (blocker.replaceWithText ("a file where the folder would go"));
    setenv ("KESTRUM_UI_PREFS_DIR", blocker.getChildFile ("prefs").getFullPathName().toRawUTF8(), 1);

    EXPECT_FALSE (UiPreferences::write (UiPreferences::themeKey, 2));
    EXPECT_EQ (UiPreferences::read().theme, 1);
    // The failed write must not have replaced the blocking file to make room for the folder.
    EXPECT_EQ (blocker.loadFileAsString(), "a file where the folder would go");
}
