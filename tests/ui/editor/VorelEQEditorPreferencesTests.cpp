// The editor's side of the UI preferences: the theme and display quality it opens with, the
// two buttons that step them and write the file at once, editors that keep their own choice,
// and what a look-and-feel change sets in every theme.

#include "EditorTestSupport.h"

#include "SettingsFileValues.h"
#include "ui/editor/UiPreferences.h"

namespace
{
class VorelEQEditorPreferencesDisplay : public EditorFixture
{
protected:
    juce::File settingsFile() const { return folders->folder().getChildFile ("KestrumUI.settings"); }

    // Stored choices show in a newly opened editor, so tests write the file first and then call
    // this. The old editor is destroyed before the new one is made, because plain assignment would
    // have both alive on one processor for a moment. The processor itself stays.
    void reopen()
    {
        editor.reset();
        editor = openEditor (*processor);
        ASSERT_NE (editor, nullptr);
    }
};
} // namespace

TEST_F (VorelEQEditorPreferencesDisplay, OpensWithTheStoredThemeAndQuality)
{
    struct Case
    {
        const char* name;
        // A null theme means that neither key is written; quality is read only when theme is set,
        // so a case gives both or neither.
        const char* theme;
        const char* quality; // nullptr: no file
        int expectedTheme;
        const char* expectedText;
        int expectedLevel;
    };
    // The two keys treat values out of range differently. A theme goes to the nearest end, 7 to 4
    // and -2 to 0, while a quality of -1 or 5 becomes HIGH, level 2. With no file the editor opens
    // with theme 1 and HIGH.
    const Case cases[] = {
        { "no file", nullptr, nullptr, 1, "GFX HIGH", 2 },  { "Sunset and LITE", "7", "0", 4, "GFX LITE", 0 },
        { "White and HIGH", "-2", "-1", 0, "GFX HIGH", 2 }, { "Graphite and NORMAL", "3", "1", 3, "GFX NORM", 1 },
        { "quality 5", "2", "5", 2, "GFX HIGH", 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Removes what the previous case stored, so that each case starts without a file.
        settingsFile().deleteFile();
        if (c.theme != nullptr)
        {
            vorelui::UiPreferences::write ("theme", juce::String (c.theme).getIntValue());
            vorelui::UiPreferences::write ("displayQuality", juce::String (c.quality).getIntValue());
        }
        reopen();
        EXPECT_EQ (editor->theme.themeIndex, c.expectedTheme);
        EXPECT_EQ (editor->displayQualityLevel, c.expectedLevel);
        EXPECT_EQ (editor->displayQuality.getButtonText(), c.expectedText);
        // The spectrum has to follow the stored level on opening too, not only after a click.
        EXPECT_EQ (editor->graph.spectrum.resolution, c.expectedLevel);
        EXPECT_TRUE (editor->displayQuality.getTooltip().startsWith ("LITE: soft detail, 20 Hz."));
    }
}

TEST_F (VorelEQEditorPreferencesDisplay, DisplayQualityButtonStepsDownAndWritesEachStep)
{
    // The editor opens at HIGH, so three clicks go 2, 1, 0 and wrap back to 2.
    const std::pair<const char*, int> steps[] = { { "GFX NORM", 1 }, { "GFX LITE", 0 }, { "GFX HIGH", 2 } };
    for (const auto& [text, level] : steps)
    {
        SCOPED_TRACE (text);
        // The flags are cleared before each click, so finding them set afterwards shows that this
        // click asked for the repaint.
        editor->forceNextFrame = false;
        editor->plotRepaintPending = editor->meterRepaintPending = false;
        editor->layoutRepaintPending = editor->clipRepaintPending = false;
        // Calling the handler directly runs it at once, with no mouse event or message loop in
        // between.
        editor->displayQuality.onClick();
        EXPECT_EQ (editor->displayQuality.getButtonText(), text);
        EXPECT_EQ (editor->displayQualityLevel, level);
        EXPECT_EQ (editor->graph.spectrum.resolution, level);
        EXPECT_EQ (valuesInSettingsFile (settingsFile())["displayQuality"], juce::String (level));
        EXPECT_TRUE (editor->forceNextFrame && editor->plotRepaintPending && editor->meterRepaintPending &&
                     editor->layoutRepaintPending && editor->clipRepaintPending)
            << "the next frame draws at once";
    }

    // Levels outside 0..1 are HIGH; without save nothing is written.
    editor->setDisplayQuality (-3, false);
    EXPECT_EQ (editor->displayQualityLevel, 2);
    // Level 0 differs from the 2 that the last click stored, so an unwanted write would show in
    // the file.
    editor->setDisplayQuality (0, false);
    EXPECT_EQ (valuesInSettingsFile (settingsFile())["displayQuality"], "2");
}

TEST_F (VorelEQEditorPreferencesDisplay, ThemeButtonCyclesTheFiveThemesAndWritesEachClick)
{
    const int start = editor->theme.themeIndex;
    for (int click = 1; click <= vorelui::Theme::numThemes; ++click)
    {
        SCOPED_TRACE (click);
        editor->themeSwitch.onClick();
        // From start 1 the clicks give 2, 3, 4, 0 and 1, which ends on the theme the test began
        // with.
        const int expected = (start + click) % vorelui::Theme::numThemes;
        EXPECT_EQ (editor->theme.themeIndex, expected);
        EXPECT_EQ (valuesInSettingsFile (settingsFile())["theme"], juce::String (expected));
    }
    EXPECT_EQ (editor->theme.themeIndex, start);
    EXPECT_EQ (valuesInSettingsFile (settingsFile()).size(), 1) << "only the theme was written";
}

TEST_F (VorelEQEditorPreferencesDisplay, UnwritableFolderKeepsTheChoiceInMemory)
{
    // A regular file stands where a parent folder is needed, so the preference folder below it
    // cannot be created and writes have to fail.
    const auto blocker = folders->folder().getChildFile ("not-a-folder");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    setenv ("KESTRUM_UI_PREFS_DIR", blocker.getChildFile ("prefs").getFullPathName().toRawUTF8(), 1);

    editor->themeSwitch.onClick();
    editor->displayQuality.onClick();
    // Both buttons still step from their opening values, theme 1 to 2 and HIGH to NORM, though
    // nothing could be stored.
    EXPECT_EQ (editor->theme.themeIndex, 2);
    EXPECT_EQ (editor->displayQuality.getButtonText(), "GFX NORM");
    // The failed writes must not replace or alter the file that is in the way.
    EXPECT_EQ (blocker.loadFileAsString(), "x");
}

TEST_F (VorelEQEditorPreferencesDisplay, ChangeInOneEditorLeavesAnotherOpenEditorAsItIs)
{
    // Each editor gets its own processor, so the preferences file is what the two have in common.
    VorelEQProcessor otherProcessor;
    auto other = openEditor (otherProcessor);
    ASSERT_NE (other, nullptr);

    editor->themeSwitch.onClick();
    editor->displayQuality.onClick();
    EXPECT_EQ (editor->theme.themeIndex, 2);
    EXPECT_EQ (other->theme.themeIndex, 1);
    EXPECT_EQ (other->displayQuality.getButtonText(), "GFX HIGH");

    // An editor opened later reads both choices.
    VorelEQProcessor laterProcessor;
    auto later = openEditor (laterProcessor);
    ASSERT_NE (later, nullptr);
    EXPECT_EQ (later->theme.themeIndex, 2);
    EXPECT_EQ (later->displayQuality.getButtonText(), "GFX NORM");

    // The other editor's own change keeps the first editor's key it did not touch.
    other->displayQuality.onClick();
    const auto values = valuesInSettingsFile (settingsFile());
    EXPECT_EQ (values["theme"], "2");
    EXPECT_EQ (values["displayQuality"], "1");
}

TEST_F (VorelEQEditorPreferencesDisplay, LookAndFeelChangeAppliesThePaletteInEveryTheme)
{
    for (int index = 0; index < vorelui::Theme::numThemes; ++index)
    {
        SCOPED_TRACE (vorelui::Theme::themeName (index));
        editor->setTheme (index, false);
        // A separate theme object supplies the expected colours, so the buttons are not checked
        // against the editor's own copy.
        vorelui::Theme palette;
        palette.setTheme (index);

        // These six buttons share the accent as their on colour, with white text in every theme.
        for (auto* button : { &editor->linearPhase, &editor->satOrder, &editor->gainMatch, &editor->abA, &editor->abB,
                              &editor->sidechainDetector })
        {
            SCOPED_TRACE (button->getComponentID());
            EXPECT_EQ (button->findColour (juce::TextButton::buttonOnColourId), palette.accent);
            EXPECT_EQ (button->findColour (juce::TextButton::textColourOnId), juce::Colour (0xffffffffu));
        }
        EXPECT_EQ (editor->reportBug.findColour (juce::TextButton::textColourOffId), palette.textDim);
        EXPECT_EQ (editor->infoButton.findColour (juce::TextButton::buttonColourId), palette.background);
        EXPECT_EQ (editor->infoButton.findColour (juce::TextButton::buttonOnColourId),
                   palette.accent.withAlpha (0.12f));
        EXPECT_EQ (editor->infoButton.findColour (juce::TextButton::textColourOffId), palette.text);
    }

    // While the editor closes a look-and-feel change does nothing.
    editor->closing = true;
    // The palette is changed directly, without the editor's setTheme, so only the look-and-feel
    // change could pass it on. The button still has the text colour of the loop's last theme; had
    // the change been applied, it would now equal that of theme 0.
    editor->theme.setTheme (0);
    editor->sendLookAndFeelChange();
    EXPECT_NE (editor->infoButton.findColour (juce::TextButton::textColourOffId), editor->theme.text);
    // Cleared again so that the fixture tears down an editor in its normal state.
    editor->closing = false;
}
