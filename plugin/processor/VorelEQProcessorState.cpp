// The processor's persistence: host state, A/B slots, preset labels, preset files and
// factory presets. Message thread only; the audio thread sees the loads only through
// the parameters, bracketed by stateLoadSequence.

#include "FactoryPresets.h"
#include "PluginState.h"
#include "VorelEQProcessor.h"

#include <functional>

namespace
{
// An undoable step made of two callbacks, for state that lives outside the parameter tree.
class CallbackAction : public juce::UndoableAction
{
public:
    // The callbacks are kept in the undo history for as long as the step is, so whatever they
    // capture must live at least that long. swapAB captures the processor itself and the parameter
    // trees by value.
    CallbackAction (std::function<void()> redoFn, std::function<void()> undoFn)
        : redoCallback (std::move (redoFn)), undoCallback (std::move (undoFn))
    {
    }

    // UndoManager::perform runs this at once and a later redo runs it again, so the redo callback
    // must give the same result each time.
    bool perform() override
    {
        redoCallback();
        return true;
    }

    bool undo() override
    {
        // Reporting false here would make JUCE's UndoManager throw away its whole history.
        undoCallback();
        return true;
    }

private:
    std::function<void()> redoCallback, undoCallback;
};
} // namespace

juce::ValueTree VorelEQProcessor::migrateParameterTree (const juce::ValueTree& source) const
{
    // The leading :: reaches the free function; without it the name would find this member
    // instead.
    return ::migrateParameterTree (getParameters(), source);
}

void VorelEQProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // Held over the whole assembly so that the slots, their labels and the active flag all
    // describe the same moment.
    const juce::ScopedLock lock (stateLock);

    const PresetLabels labels { presetName, presetMenuId, altPresetName, altPresetMenuId };
    const auto& order = getParameters();
    const auto root = makeHostStateTree (parameterTreeInHostOrder (order, parameters.copyState()),
                                         parameterTreeInHostOrder (order, alternateState), activeB.load(),
                                         makeEditorUiTree (editorUiState.load(), labels));
    // An invalid tree gives no XML, and destData is then left untouched.
    if (const auto xml = root.createXml())
        copyXmlToBinary (*xml, destData);
}

void VorelEQProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    HostStateContents contents;
    // Nothing has been written yet, so data that cannot be parsed leaves the current session as it
    // is.
    if (!parseHostState (data, sizeInBytes, contents))
        return;

    // Migration and label parsing work on local values before the lock is taken, which keeps the
    // locked part down to assignments and notifications.
    const auto current = migrateParameterTree (contents.current);
    const auto alternate = migrateParameterTree (contents.alternate);
    PresetLabels labels;
    const auto ui = restoreEditorUiValues (contents.editorUi, labels);

    const juce::ScopedLock lock (stateLock);
    // First of the two increments around the load. Whatever a load changes has to stay between
    // them, or the audio thread could take a half-loaded state for a finished one.
    ++stateLoadSequence;
    parameters.replaceState (current);
    alternateState = alternate;
    activeB.exchange (contents.activeB);
    editorUiState.store (ui);
    presetName = labels.presetName;
    presetMenuId = labels.presetMenuId;
    altPresetName = labels.altPresetName;
    altPresetMenuId = labels.altPresetMenuId;
    ++editorStateSerial;
    ++presetSerial;
    clearMonitors();
    // Older steps hold trees and slot exchanges of the replaced session; undoing one would mix its
    // settings into the loaded state.
    undoManager.clearUndoHistory();
    ++stateLoadSequence;
}

// Serves as both redo and undo of a swap. Exchanging the labels and flipping activeB are their own
// inverses, so just the tree differs: the former live settings on the way in, the former alternate
// on the way back.
void VorelEQProcessor::exchangeSlots (const juce::ValueTree& newAlternate)
{
    const juce::ScopedLock lock (stateLock);
    // A ValueTree assignment shares the node with the tree captured by the undo step, so
    // alternateState must be replaced whole, never edited in place.
    alternateState = newAlternate;
    std::swap (presetName, altPresetName);
    std::swap (presetMenuId, altPresetMenuId);
    activeB.exchange (!activeB.load());
    ++presetSerial;
}

void VorelEQProcessor::swapAB()
{
    // Taken before anything is exchanged, because writeParameterTree overwrites the live values
    // that are to become the new alternate.
    const auto current = parameters.copyState();
    juce::ValueTree toLoad;
    {
        const juce::ScopedLock lock (stateLock);
        // The lock covers just this copy: exchangeSlots takes it again itself, and the parameter
        // writes run without it.
        toLoad = alternateState.createCopy();
    }

    // The slot exchange is an undoable step of the same transaction as the parameter
    // writes, so undoing a swap restores both slots, their labels and the active slot.
    undoManager.beginNewTransaction ("Load settings");
    undoManager.perform (
        new CallbackAction ([this, current] { exchangeSlots (current); }, [this, toLoad] { exchangeSlots (toLoad); }));
    writeParameterTree (toLoad);
}

// Overwrites the inactive slot with the live settings and their label. The active slot stays the
// same, and no undo step is recorded.
void VorelEQProcessor::copyToAlternate()
{
    const juce::ScopedLock lock (stateLock);
    alternateState = parameters.copyState();
    altPresetName = presetName;
    altPresetMenuId = presetMenuId;
}

void VorelEQProcessor::setPresetName (const juce::String& name, int menuId)
{
    const juce::ScopedLock lock (stateLock);
    presetName = name;
    presetMenuId = menuId;
    ++presetSerial;
}

juce::String VorelEQProcessor::getPresetName() const
{
    const juce::ScopedLock lock (stateLock);
    // The return value is copied before the lock is released; the getters below rely on the same
    // order.
    return presetName;
}

int VorelEQProcessor::getPresetMenuId() const
{
    const juce::ScopedLock lock (stateLock);
    return presetMenuId;
}

juce::String VorelEQProcessor::getAlternatePresetName() const
{
    const juce::ScopedLock lock (stateLock);
    return altPresetName;
}

int VorelEQProcessor::getAlternatePresetMenuId() const
{
    const juce::ScopedLock lock (stateLock);
    return altPresetMenuId;
}

juce::ValueTree VorelEQProcessor::getAlternateState() const
{
    const juce::ScopedLock lock (stateLock);
    // A deep copy, since a plain ValueTree return would let the caller edit the stored slot
    // without the lock.
    return alternateState.createCopy();
}

PresetFileResult VorelEQProcessor::savePresetFile (const juce::File& file)
{
    return writePresetFile (parameters.copyState(), file);
}

// The file is read completely before anything is applied, so a failed read leaves both parameters
// and label alone. The label becomes the bare file name, "Vocals.xml" giving "Vocals", with menu
// id 0.
PresetFileResult VorelEQProcessor::loadPresetFile (const juce::File& file)
{
    juce::ValueTree stored;
    auto result = readPresetFile (file, stored);
    if (!result)
        return result;

    applyParameterTree (stored);
    setPresetName (file.getFileNameWithoutExtension(), 0);
    return result;
}

void VorelEQProcessor::loadFactoryPreset (int id)
{
    const auto tree = makeFactoryPresetTree (*this, id);
    // An id for which no tree can be made changes nothing.
    if (!tree.isValid())
        return;

    applyParameterTree (tree);
    listenBand = -1;

    const auto* definition = factoryPresetDefinition ((unsigned int) id);
    // An id without a definition takes its label from workspaceName.
    setPresetName (definition != nullptr ? juce::String (definition->name) : workspaceName (id),
                   factoryPresetMenuId (id));
}
