// The preset browser: its list ids, the selection that follows the processor's preset, stepping,
// loading from the list and through the dialogs, and the files a save writes or refuses.

#include "EditorTestSupport.h"

#include "processor/FactoryPresets.h"
#include "processor/ParameterLayout.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace
{
class VorelEQEditorPresetsDisplay : public EditorFixture
{
protected:
    static juce::File folder() { return VorelEQEditor::presetFolder(); }

    // A valid preset file whose band 0 gain is gainDb, written by the processor's own service.
    static juce::File writeUserPreset (const juce::String& name, float gainDb)
    {
        // A second processor writes the file, so the parameters and preset name of the one under
        // test stay as they are.
        VorelEQProcessor other;
        other.setParameterValue (bandParameterId (0, "gain"), gainDb, false);
        folder().createDirectory();
        const auto file = folder().getChildFile (name + ".voreleq");
        // A fatal ASSERT needs a void function, so a failed save is only recorded here and the
        // file is returned all the same.
        EXPECT_TRUE (other.savePresetFile (file).succeeded);
        return file;
    }

    // Reads the parameter's plain value, in the same unit that writeUserPreset takes, not the
    // normalised 0 to 1 value.
    float gain() const { return processor->parameters.getRawParameterValue (bandParameterId (0, "gain"))->load(); }

    // Gives an empty string when no box is open, so a missing message fails the comparison instead
    // of dereferencing null.
    juce::String messageBoxText() const
    {
        return editor->messageBox != nullptr ? editor->messageBox->getDescription() : juce::String();
    }

    // Sorted, since a directory scan promises no order and two listings are compared as whole
    // vectors. Folders are listed too, and a folder that does not exist gives an empty list.
    static std::vector<juce::String> folderListing()
    {
        std::vector<juce::String> names;
        for (const auto& f : folder().findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            names.push_back (f.getFileName());
        std::sort (names.begin(), names.end());
        return names;
    }
};

TEST (VorelEQEditorPresetIds, FactoryRecordsMapToTheirListIds)
{
    // Table order by group, as the list shows them.
    const std::vector<std::pair<const char*, std::vector<int>>> groups {
        { "EQ", { 1, 25, 27, 2, 32, 40 } },
        { "Dynamic EQ", { 3, 31, 42, 43 } },
        { "KESTRUM", { 45, 46, 75, 52, 55, 56, 76, 58, 59, 77, 66, 67, 79, 80, 81, 82, 83 } },
        { "CLIP", { 68, 69, 70 } },
        { "Workflow", { 71, 72, 73, 74, 78, 84, 85 } },
    };
    // Runs on across the groups, so the table has to hold the records in exactly this order, with
    // no gap between groups.
    size_t index = 0;
    for (const auto& [group, ids] : groups)
        for (const auto id : ids)
        {
            const auto& record = factoryPresetTable()[index++];
            EXPECT_STREQ (record.group, group);
            // Compares addresses: the lookup has to return the table's own record, not an equal
            // one. The test stops here on a mismatch.
            ASSERT_EQ (factoryPresetForMenuId (id), &record) << id;
        }
    // The groups list 6, 4, 17, 3 and 7 ids, 37 in all; a record added to the table without an id
    // here fails this check.
    EXPECT_EQ (index, factoryPresetTable().size());

    // Ids without a factory record give null: 0 for no selection, the workspace ids 10 and 13, the
    // first user id 100, and unused numbers between and around the factory ids.
    for (const auto id : { 0, 4, 10, 13, 24, 26, 86, 99, 100, -1 })
        EXPECT_EQ (factoryPresetForMenuId (id), nullptr) << id;
}

TEST_F (VorelEQEditorPresetsDisplay, ListHasWorkspacesFactoryGroupsAndNoUserHeadingWithoutFiles)
{
    std::vector<juce::String> headings, subMenus;
    // The iterator does not enter submenus, so only top level headings and groups are collected.
    // With no user files there must be no third heading.
    for (juce::PopupMenu::MenuItemIterator it (*editor->presets.getRootMenu(), false); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSectionHeader)
            headings.push_back (item.text);
        if (item.subMenu != nullptr)
        {
            subMenus.push_back (item.text);
            EXPECT_TRUE (item.isEnabled);
        }
    }
    EXPECT_EQ (headings, (std::vector<juce::String> { "Workspace", "Factory" }));
    EXPECT_EQ (subMenus, (std::vector<juce::String> { "EQ", "Dynamic EQ", "KESTRUM", "CLIP", "Workflow" }));
    // The count takes in the entries inside the submenus: four workspaces, ids 10 to 13, and the
    // factory presets.
    EXPECT_EQ (editor->presets.getNumItems(), 4 + numFactoryPresets);
    EXPECT_EQ (editor->presets.getItemText (editor->presets.indexOfItemId (10)), "Clean");
    EXPECT_EQ (editor->presets.getItemText (editor->presets.indexOfItemId (13)), "16 Band");
}

TEST_F (VorelEQEditorPresetsDisplay, SteppingWrapsAndStartsAtTheEndsWithNothingSelected)
{
    // Moves the selection without notifying, so only the steps that follow load anything. Id 85 is
    // the last entry while there are no user files, and a step forward wraps to 10, the first.
    editor->presets.setSelectedId (85, juce::dontSendNotification);
    editor->stepPreset (1);
    EXPECT_EQ (editor->presets.getSelectedId(), 10);
    EXPECT_EQ (processor->getPresetName(), "Clean") << "the entry loads at once";
    editor->stepPreset (-1);
    EXPECT_EQ (editor->presets.getSelectedId(), 85);
    editor->stepPreset (-1);
    EXPECT_EQ (editor->presets.getSelectedId(), 84);
    // Stepping follows the order of the list and not the ids: after workspace 13 comes factory
    // preset 1.
    editor->presets.setSelectedId (13, juce::dontSendNotification);
    editor->stepPreset (1);
    EXPECT_EQ (editor->presets.getSelectedId(), 1) << "the first factory preset follows the workspaces";

    // Id 0 means nothing is selected. Forward then takes the first entry and backward the last.
    editor->presets.setSelectedId (0, juce::dontSendNotification);
    editor->stepPreset (1);
    EXPECT_EQ (editor->presets.getSelectedId(), 10);
    editor->presets.setSelectedId (0, juce::dontSendNotification);
    editor->stepPreset (-1);
    EXPECT_EQ (editor->presets.getSelectedId(), 85);

    // A user preset goes to the end of the list with id 100, so stepping back from no selection
    // now reaches it instead of 85. The gain shows that its file was really loaded.
    writeUserPreset ("Mine", 2.0f);
    editor->refreshPresetList();
    editor->presets.setSelectedId (0, juce::dontSendNotification);
    editor->stepPreset (-1);
    EXPECT_EQ (editor->presets.getSelectedId(), 100) << "the last user preset";
    EXPECT_NEAR (gain(), 2.0f, 1.0e-4f);
}

TEST_F (VorelEQEditorPresetsDisplay, WorkspacesLoadThroughTheBuilderAndAreSelectedAgain)
{
    for (int id = 10; id <= 13; ++id)
    {
        // The synchronous notification runs the load before the call returns, so the checks can
        // follow at once.
        editor->presets.setSelectedId (id, juce::sendNotificationSync);
        EXPECT_EQ (processor->getPresetMenuId(), id);
        // Workspace names are looked up by id minus 7, so list ids 10 to 13 use 3 to 6.
        EXPECT_EQ (processor->getPresetName(), workspaceName (id - 7));
        EXPECT_EQ (editor->presets.getSelectedId(), id);
        EXPECT_EQ (editor->presets.getTooltip(), "Neutral workspace. Adjust the bands to your source.");
    }
}

TEST_F (VorelEQEditorPresetsDisplay, FactoryTooltipAddsTheDynamicLineOnlyForDynamicPresets)
{
    const juce::String dynamicLine ("Adjust Threshold to the source level; Range sets the maximum dynamic change.");
    int dynamicSeen = 0, staticSeen = 0;
    for (const auto& record : factoryPresetTable())
    {
        // One dynamic band is enough to make a preset dynamic. Only the first bandCount entries
        // are looked at, as those are the bands the record counts.
        bool dynamic = false;
        for (int i = 0; i < record.bandCount; ++i)
            dynamic = dynamic || record.bands[(size_t) i].dynamic;
        // The reference picks the counter for this kind of preset; once it is above 0, later
        // presets of that kind are skipped, so one of each is loaded.
        auto& seen = dynamic ? dynamicSeen : staticSeen;
        if (seen > 0)
            continue;
        ++seen;

        // A record's id is not used as its list id directly; it is translated first.
        const auto listId = factoryPresetMenuId (record.id);
        editor->presets.setSelectedId (listId, juce::sendNotificationSync);
        EXPECT_EQ (processor->getPresetName(), record.name);
        EXPECT_EQ (editor->presets.getSelectedId(), listId);
        auto expected = juce::String (record.name) + "\n" + record.description;
        if (dynamic)
            expected << "\n" << dynamicLine;
        EXPECT_EQ (editor->presets.getTooltip(), expected);
    }
    // Shows that the table had both kinds, so neither form of the tooltip went untested.
    EXPECT_EQ (dynamicSeen, 1);
    EXPECT_EQ (staticSeen, 1);
}

TEST_F (VorelEQEditorPresetsDisplay, NameOfAUserFileWinsOverAFactoryPresetOfTheSameName)
{
    const auto& factory = factoryPresetTable()[4];
    // A second user file keeps the selection from being right just because the list has a single
    // user entry.
    writeUserPreset ("Other", 1.0f);
    writeUserPreset (factory.name, 4.0f);
    editor->refreshPresetList();

    // The menu id 0 names no list entry, so the selection has to be found by name, and both a user
    // file and a factory preset match.
    processor->setPresetName (factory.name, 0);
    editor->syncPresetSelection();
    const auto selected = editor->presets.getSelectedId();
    ASSERT_GE (selected, 100);
    // User entries are numbered from 100, so id minus 100 is the index into userPresetFiles; the
    // check above keeps it from going negative.
    EXPECT_EQ (editor->userPresetFiles[selected - 100].getFileNameWithoutExtension(), factory.name);
    EXPECT_EQ (editor->presets.getTooltip(), juce::String ("User preset: ") + factory.name);

    // A name with no entry leaves id 0 selected, but the box still shows the name as its text.
    processor->setPresetName ("Not in the list", 0);
    editor->syncPresetSelection();
    EXPECT_EQ (editor->presets.getSelectedId(), 0);
    EXPECT_EQ (editor->presets.getText(), "Not in the list");
    EXPECT_EQ (editor->presets.getTooltip(), "Active preset: Not in the list");

    // An empty name clears the text and brings back the general tooltip.
    processor->setPresetName ({}, 0);
    editor->syncPresetSelection();
    EXPECT_EQ (editor->presets.getText(), "");
    EXPECT_EQ (editor->presets.getTooltip(),
               "Factory presets grouped by task, plus neutral workspaces and your saved presets.");
}

struct UnreadableCase
{
    // Also becomes the end of the test's name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char* name;
    // Runs after the list has been built, so the entry is still offered when its file can no
    // longer be read.
    std::function<void (const juce::File&)> spoil;
};

class VorelEQEditorUnreadablePresetDisplay : public VorelEQEditorPresetsDisplay,
                                             public ::testing::WithParamInterface<UnreadableCase>
{
};

TEST_P (VorelEQEditorUnreadablePresetDisplay, ChangesNothingReselectsAndSays)
{
    const auto file = writeUserPreset ("Broken", 5.0f);
    editor->refreshPresetList();
    editor->presets.setSelectedId (11, juce::sendNotificationSync);
    // Moves the gain away from what workspace 11 loaded. Going back to entry 11 must therefore
    // only change the selection; loading the workspace again would lose this edit and fail the
    // comparison below.
    processor->setParameterValue (bandParameterId (0, "gain"), -2.0f, false);
    const auto before = processor->parameters.copyState().createCopy();
    GetParam().spoil (file);

    // The only user file has id 100, and the synchronous notification tries to load it right away.
    editor->presets.setSelectedId (100, juce::sendNotificationSync);

    EXPECT_TRUE (processor->parameters.copyState().isEquivalentTo (before));
    EXPECT_EQ (editor->presets.getSelectedId(), 11) << "back on the current entry";
    EXPECT_EQ (messageBoxText(), "Kestrum VESK. Preset could not be read.");
}

INSTANTIATE_TEST_SUITE_P (
    Cases, VorelEQEditorUnreadablePresetDisplay,
    ::testing::Values (UnreadableCase { "damagedXml", [] (const juce::File& f)
                                        { f.replaceWithText ("<VOREL_PARAMETERS presetVer"); } },
                       UnreadableCase { "oneByteOverTheLimit",
                                        [] (const juce::File& f)
                                        {
                                            // Uses the limit constant itself, so the case stays
                                            // one byte above it if the limit changes.
                                            juce::MemoryBlock bytes ((size_t) maxPresetFileBytes + 1, true);
                                            f.replaceWithData (bytes.getData(), bytes.getSize());
                                        } },
                       UnreadableCase { "removedAfterTheListWasBuilt", [] (const juce::File& f) { f.deleteFile(); } }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST_F (VorelEQEditorPresetsDisplay, SavingWithoutExtensionNamesThePresetAfterTheWrittenFile)
{
    folder().createDirectory();
    editor->handleChosenPresetFile (folder().getChildFile ("My Mix"), true);
    EXPECT_TRUE (folder().getChildFile ("My Mix.voreleq").existsAsFile());
    EXPECT_EQ (processor->getPresetName(), "My Mix");
    // A saved preset keeps menu id 0, so its entry, here id 100, is found through its name.
    EXPECT_EQ (processor->getPresetMenuId(), 0);
    ASSERT_EQ (editor->userPresetFiles.size(), 1);
    EXPECT_EQ (editor->presets.getSelectedId(), 100);
    EXPECT_EQ (editor->presets.getText(), "My Mix");

    // The dot does not make v2 an extension: the preset one is added after it, giving
    // Mix.v2.voreleq and not Mix.voreleq.
    editor->handleChosenPresetFile (folder().getChildFile ("Mix.v2"), true);
    EXPECT_TRUE (folder().getChildFile ("Mix.v2.voreleq").existsAsFile());
    EXPECT_EQ (processor->getPresetName(), "Mix.v2");
    EXPECT_EQ (editor->presets.getText(), "Mix.v2");
}

TEST_F (VorelEQEditorPresetsDisplay, SavingWithoutExtensionNeverReplacesAnExistingFile)
{
    const auto existing = writeUserPreset ("My Mix", 7.0f);
    juce::MemoryBlock bytesBefore;
    existing.loadFileAsData (bytesBefore);
    // The listing would reveal a copy under another name or a leftover temporary file, which
    // comparing the bytes alone would miss.
    const auto listingBefore = folderListing();
    // Gives the processor a different name, so a refused save that renamed the preset anyway would
    // be noticed.
    processor->setPresetName ("Init", 0);

    editor->handleChosenPresetFile (folder().getChildFile ("My Mix"), true);

    juce::MemoryBlock bytesAfter;
    existing.loadFileAsData (bytesAfter);
    EXPECT_EQ (bytesAfter, bytesBefore);
    EXPECT_EQ (folderListing(), listingBefore) << "nothing else written";
    EXPECT_EQ (processor->getPresetName(), "Init");
    EXPECT_EQ (messageBoxText(), "Kestrum VESK. A preset named \"My Mix\" already exists. Choose another name.");

    // Typed with its extension and confirmed in the dialog, the name replaces the file.
    processor->setParameterValue (bandParameterId (0, "gain"), -1.0f, false);
    // Passes the full file name, extension included. The gain is now -1 where the file held 7, so
    // a real overwrite has to change the bytes.
    editor->handleChosenPresetFile (existing, true);
    existing.loadFileAsData (bytesAfter);
    EXPECT_NE (bytesAfter, bytesBefore);
    EXPECT_EQ (processor->getPresetName(), "My Mix");
}

TEST_F (VorelEQEditorPresetsDisplay, DialogLoadsAndReportsFailures)
{
    const auto file = writeUserPreset ("Loaded", 3.0f);
    // The file was written after the editor built its list and the test does not refresh it, so
    // finding id 100 selected below means that loading through the dialog updates the list itself.
    editor->handleChosenPresetFile (file, false);
    EXPECT_NEAR (gain(), 3.0f, 1.0e-4f);
    EXPECT_EQ (processor->getPresetName(), "Loaded");
    EXPECT_EQ (editor->presets.getSelectedId(), 100);

    const auto damaged = folder().getChildFile ("Damaged.bin");
    damaged.replaceWithText ("not xml");
    editor->handleChosenPresetFile (damaged, false);
    // A failed load leaves the gain, and below the selected entry, as the good preset set them.
    // The dialog's message covers reading and writing, unlike the one shown for a list entry.
    EXPECT_NEAR (gain(), 3.0f, 1.0e-4f);
    EXPECT_EQ (messageBoxText(), "Kestrum VESK. Preset could not be read or written.");
    EXPECT_EQ (editor->presets.getSelectedId(), 100);
}

TEST_F (VorelEQEditorPresetsDisplay, CancelledDialogDoesNothing)
{
    const auto before = processor->parameters.copyState().createCopy();
    // An empty File is what a JUCE file chooser returns when it is cancelled; saving and loading
    // both have to ignore it without a message.
    for (const auto save : { true, false })
        editor->handleChosenPresetFile (juce::File(), save);
    EXPECT_TRUE (processor->parameters.copyState().isEquivalentTo (before));
    EXPECT_EQ (editor->messageBox, nullptr);
    EXPECT_TRUE (folderListing().empty());
}

TEST_F (VorelEQEditorPresetsDisplay, DialogOpenWhenTheEditorClosesNeverRunsItsResult)
{
    processor->setPresetName ("Kept", 0);
    editor->choosePreset (true);
    // The dialog opens asynchronously, so messages have to run before it can be checked.
    displaytest::runMessagesFor (50);
    ASSERT_NE (editor->fileChooser, nullptr);
    EXPECT_TRUE (folder().isDirectory()) << "a save dialog starts in the preset folder";

    // Destroys the editor while its chooser is still open; the processor lives on and would show a
    // late result.
    editor.reset();
    // Any callback still queued gets its chance to run here; without this the checks below would
    // pass before it could do harm.
    displaytest::runMessagesFor (50);
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    EXPECT_EQ (processor->getPresetName(), "Kept");
    EXPECT_TRUE (folderListing().empty());
}
} // namespace
