// The preset browser: the header's list of workspaces, factory presets and user files, the
// stepping buttons and the load and save dialogs. The processor's preset name and menu id are
// the truth; the list follows them.

#include "VorelEQEditor.h"

#include "processor/FactoryPresets.h"
#include "processor/VorelEQProcessor.h"

namespace
{
// List ids tell the kinds of entry apart: 10 to 13 are the four workspaces, 100 and up are user
// files, and factory entries take theirs from factoryPresetMenuId(). A new kind needs a range that
// meets none of these.
constexpr int firstWorkspaceListId = 10;
constexpr int lastWorkspaceListId = 13;
constexpr int firstUserListId = 100;

const juce::String presetWildcard ("*.voreleq");

bool hasDynamicBand (const FactoryPresetDefinition& record)
{
    // The count is held between 0 and the array's size, so a negative bandCount checks nothing and
    // one that is too large stops at the last band.
    for (int i = 0; i < juce::jlimit (0, (int) record.bands.size(), (int) record.bandCount); ++i)
        if (record.bands[(size_t) i].dynamic)
            return true;
    return false;
}

// Tells the host that state outside its parameters has changed, such as the preset name.
void notifyHostOfStateChange (VorelEQProcessor& processor)
{
    processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
}
} // namespace

// Searches by list id, not by record id. Null means the id belongs to no factory preset, which
// callers use to go on to the workspace and user ranges.
const FactoryPresetDefinition* factoryPresetForMenuId (int listId)
{
    for (const auto& record : factoryPresetTable())
        if (factoryPresetMenuId (record.id) == listId)
            return &record;
    return nullptr;
}

std::unique_ptr<juce::FileChooser> makeFileChooser (const juce::String& title, const juce::File& start,
                                                    const juce::String& wildcard, bool useNativeDialog)
{
    return std::make_unique<juce::FileChooser> (title, start, wildcard, useNativeDialog, false, nullptr);
}

// Only builds the path. The folder may not exist until choosePreset() creates it for a save; until
// then the scan for user files finds nothing.
juce::File VorelEQEditor::presetFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Vorel")
        .getChildFile ("EQ Presets");
}

// Rebuilds the whole menu and rescans the folder. Clearing loses the selection, so the last step
// takes it back from the processor.
void VorelEQEditor::refreshPresetList()
{
    // Silent, as the rebuild must not look like the user picking another preset.
    presets.clear (juce::dontSendNotification);

    presets.addSectionHeading ("Workspace");
    const char* const workspaces[] = { "Clean", "4 Band", "8 Band", "16 Band" };
    for (int i = 0; i < 4; ++i)
        presets.addItem (workspaces[i], firstWorkspaceListId + i);

    presets.addSectionHeading ("Factory");
    auto* root = presets.getRootMenu();
    juce::String group;
    juce::PopupMenu groupMenu;
    for (const auto& record : factoryPresetTable())
    {
        // A submenu is closed when the group name changes, so records of one group must stand
        // together in the table. With groups A, A, B, the third record adds A with two items and
        // starts B; a later A would open a second submenu of that name.
        if (group != record.group)
        {
            if (group.isNotEmpty())
                root->addSubMenu (group, groupMenu, true);
            group = record.group;
            groupMenu = {};
        }
        groupMenu.addItem (factoryPresetMenuId (record.id), record.name);
    }
    // The loop adds a group only when the next one begins, so the last is added here.
    if (group.isNotEmpty())
        root->addSubMenu (group, groupMenu, true);

    // A file's index here is its list id minus 100, so the entry 102 means userPresetFiles[2]. The
    // array and the menu must therefore be rebuilt together.
    userPresetFiles =
        presetFolder().findChildFiles (juce::File::findFiles, false, presetWildcard, juce::File::FollowSymlinks::yes);
    if (!userPresetFiles.isEmpty())
    {
        presets.addSectionHeading ("User");
        for (int i = 0; i < userPresetFiles.size(); ++i)
        {
            // A file named only ".voreleq" keeps its index but gets no entry.
            const auto name = userPresetFiles.getReference (i).getFileNameWithoutExtension();
            if (name.isNotEmpty())
                presets.addItem (name, firstUserListId + i);
        }
    }

    syncPresetSelection();
}

void VorelEQEditor::syncPresetSelection()
{
    // Read before the name and id: a change that arrives in between leaves this serial behind the
    // processor's instead of counting as applied.
    appliedPresetSerial = processor.presetSerial.load();
    const auto name = processor.getPresetName();
    const auto menuId = processor.getPresetMenuId();

    const auto select = [this] (int id)
    {
        if (presets.getSelectedId() != id)
            presets.setSelectedId (id, juce::dontSendNotification);
    };

    // The processor's menu id wins when the list has such an entry. Otherwise, as with the id 0
    // given to saved user presets, the name decides.
    if (menuId >= 1 && presets.indexOfItemId (menuId) >= 0)
    {
        select (menuId);
    }
    else if (name.isNotEmpty())
    {
        // User files are searched first, so one that shares its name with a factory preset is the
        // one selected.
        int userIndex = -1;
        for (int i = 0; i < userPresetFiles.size() && userIndex < 0; ++i)
            if (userPresetFiles.getReference (i).getFileNameWithoutExtension() == name)
                userIndex = i;

        int factoryListId = 0;
        if (userIndex < 0)
            for (const auto& record : factoryPresetTable())
                if (name == record.name)
                {
                    factoryListId = factoryPresetMenuId (record.id);
                    break;
                }

        if (userIndex >= 0)
            select (firstUserListId + userIndex);
        else if (factoryListId > 0 && presets.indexOfItemId (factoryListId) >= 0)
            select (factoryListId);
        else
            presets.setText (name, juce::dontSendNotification);
    }
    else
    {
        presets.setText ({}, juce::dontSendNotification);
    }

    // Read back from the box, since the branches above may have shown only a text. The id is then
    // 0, which matches no range and leads to the last tooltip.
    const auto selected = presets.getSelectedId();
    juce::String tooltip;
    if (const auto* record = factoryPresetForMenuId (selected))
    {
        tooltip = juce::String (record->name) + "\n" + record->description;
        if (hasDynamicBand (*record))
            tooltip << "\nAdjust Threshold to the source level; Range sets the maximum dynamic change.";
    }
    else if (selected >= firstWorkspaceListId && selected <= lastWorkspaceListId)
        tooltip = "Neutral workspace. Adjust the bands to your source.";
    else if (selected >= firstUserListId && selected - firstUserListId < userPresetFiles.size())
        tooltip =
            "User preset: " + userPresetFiles.getReference (selected - firstUserListId).getFileNameWithoutExtension();
    else
        tooltip = name.isNotEmpty() ? "Active preset: " + name
                                    : juce::String ("Factory presets grouped by task, plus neutral workspaces and "
                                                    "your saved presets.");
    if (presets.getTooltip() != tooltip)
        presets.setTooltip (tooltip);
}

// Turns a list id into the matching processor call. Only a successful load reaches the shared
// steps at the end; an unknown id leaves band, list and host alone.
void VorelEQEditor::loadPresetEntry (int listId)
{
    if (const auto* record = factoryPresetForMenuId (listId))
    {
        processor.loadFactoryPreset (record->id);
    }
    else if (listId >= firstWorkspaceListId && listId <= lastWorkspaceListId)
    {
        // Converts the list position to the processor's numbering: id 12 gives firstWorkspaceId +
        // 2, the "8 Band" entry's neighbour "16 Band" being one higher.
        processor.loadFactoryPreset (listId - firstWorkspaceListId + firstWorkspaceId);
    }
    else if (listId >= firstUserListId && listId - firstUserListId < userPresetFiles.size())
    {
        if (!processor.loadPresetFile (userPresetFiles.getReference (listId - firstUserListId)))
        {
            // The box already shows the entry that failed, so it is set back to the preset the
            // processor reports.
            syncPresetSelection();
            showMessageAsync (juce::MessageBoxIconType::WarningIcon, "Kestrum VESK", "Preset could not be read.");
            return;
        }
    }
    else
    {
        return;
    }

    selectBand (0);
    syncPresetSelection();
    notifyHostOfStateChange (processor);
}

// Lists the ids in menu order and moves one place, wrapping at both ends. It loads nothing itself,
// but changes the selection with a notification.
void VorelEQEditor::stepPreset (int direction)
{
    juce::Array<int> order;
    for (int id = firstWorkspaceListId; id <= lastWorkspaceListId; ++id)
        order.add (id);
    for (const auto& record : factoryPresetTable())
        order.add (factoryPresetMenuId (record.id));
    for (int i = 0; i < userPresetFiles.size(); ++i)
        order.add (firstUserListId + i);

    // At least 4 because of the workspaces, so the remainders below never divide by zero.
    const auto n = order.size();
    const auto k = order.indexOf (presets.getSelectedId());
    int next = 0;
    // Adding n keeps the left side from going negative: with n = 20 and k = 0, a step back gives
    // 19 % 20 = 19. With nothing selected, k is -1 and stepping starts at the first or last entry.
    if (k >= 0)
        next = direction >= 0 ? (k + 1) % n : (k - 1 + n) % n;
    else
        next = direction >= 0 ? 0 : n - 1;

    // Synchronous, so the box's change handlers have run before this returns.
    presets.setSelectedId (order[next], juce::sendNotificationSync);
}

void VorelEQEditor::choosePreset (bool save)
{
    // Makes sure the dialog has an existing folder to start in.
    if (save)
        presetFolder().createDirectory();

    // Destroys the previous chooser before the next is built; the assignment alone would have both
    // alive for a moment. The member keeps the new one alive while its dialog is open.
    fileChooser.reset();
    fileChooser = makeFileChooser (save ? "Save Kestrum VESK preset" : "Load Kestrum VESK preset", presetFolder(),
                                   presetWildcard, true);

    const auto dialogFlags = save ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                                        juce::FileBrowserComponent::warnAboutOverwriting
                                  : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    fileChooser->launchAsync (
        dialogFlags,
        [safeThis = juce::Component::SafePointer<VorelEQEditor> (this), save] (const juce::FileChooser& chooser)
        {
            // The editor can be deleted while the dialog is open, and the safe pointer is then
            // null.
            if (safeThis != nullptr)
                safeThis->handleChosenPresetFile (chooser.getResult(), save);
        });
}

void VorelEQEditor::handleChosenPresetFile (const juce::File& chosen, bool save)
{
    // A cancelled dialog yields an empty path.
    if (closing || chosen.getFullPathName().isEmpty())
        return;

    // A name without the extension goes to the service as typed: it appends ".voreleq" and
    // refuses to replace a file the dialog never asked about.
    const auto result = save ? processor.savePresetFile (chosen) : processor.loadPresetFile (chosen);
    if (!result)
    {
        // Choosing "Bass" when "Bass.voreleq" exists gives a result file that differs from the
        // choice and exists, so the service's own message is shown. Other failures get the general
        // text.
        const auto refusedExisting = save && result.file != chosen && result.file.exists();
        showMessageAsync (juce::MessageBoxIconType::WarningIcon, "Kestrum VESK",
                          refusedExisting ? result.errorMessage
                                          : juce::String ("Preset could not be read or written."));
        return;
    }

    // Uses the file actually written, whose name may have gained the extension. It comes before
    // the refresh, which finds the new entry by this name because the menu id is 0.
    if (save)
        processor.setPresetName (result.file.getFileNameWithoutExtension(), 0);
    notifyHostOfStateChange (processor);
    refreshPresetList();
    selectBand (0);
}
