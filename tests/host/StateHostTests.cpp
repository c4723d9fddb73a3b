// The plug-in state as a VST3 host stores and restores it with a project: the built
// bundle, loaded through our host, carries every parameter, both A/B slots, the active
// slot and the editor's view settings into a fresh instance.

#include "HostedPlugin.h"

#include <gtest/gtest.h>

namespace
{
const juce::File bundlePath { VESK_BUNDLE_PATH };

juce::ValueTree componentStateTree (const juce::MemoryBlock& hostState)
{
    return HostedPlugin::componentStateTree (hostState);
}

// The host's state block with the component's state replaced, as a project file would carry it.
juce::MemoryBlock withComponentState (const juce::MemoryBlock& hostState, const juce::ValueTree& tree)
{
    // The block must be one JUCE wrote from XML and must have an IComponent child, since both are
    // used below without a check.
    auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    juce::MemoryBlock data;
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), data);
    auto* component = head->getChildByName ("IComponent");
    // The old text goes first, because the new text is appended as a further element and a reader
    // would otherwise get both runs joined. The encoding is JUCE's own base-64 form, which puts
    // the byte count in front, so it has to come from MemoryBlock.
    component->deleteAllTextElements();
    component->addTextElement (data.toBase64Encoding());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*head, result);
    return result;
}

// Discrete parameters keep any normalised value a host sends and mean the step it falls on.
void expectSameValue (const juce::AudioProcessorParameter& restored, const juce::AudioProcessorParameter& original)
{
    if (original.isDiscrete())
    {
        // Scales the normalised value to a step index. With five steps last is 4, so 0.30 gives
        // 1.2 and 0.25 gives 1.0, which both round to step 1 and count as equal.
        const auto last = (float) (original.getNumSteps() - 1);
        EXPECT_EQ (std::round (restored.getValue() * last), std::round (original.getValue() * last))
            << original.getName (64);
    }
    else
    {
        EXPECT_NEAR (restored.getValue(), original.getValue(), 1.0e-6f) << original.getName (64);
    }
}

// Looks children up by id, so the two sets may list them in a different order. The equal child
// count catches extra entries in b that the loop over a would not see. A failed ASSERT leaves this
// helper but not the test that called it.
void expectSameSetById (const juce::ValueTree& a, const juce::ValueTree& b)
{
    ASSERT_TRUE (a.hasType ("VOREL_PARAMETERS"));
    ASSERT_EQ (a.getNumChildren(), b.getNumChildren());
    for (const auto& child : a)
        EXPECT_EQ (child["value"], b.getChildWithProperty ("id", child["id"])["value"]) << child["id"].toString();
}
} // namespace

TEST (HostedState, RoundTripIntoAFreshInstanceRestoresBothSlotsAndTheView)
{
    juce::String error;
    const auto original = HostedPlugin::load (bundlePath, 48000.0, 512, error);
    ASSERT_NE (original, nullptr) << error;

    // Many parameters away from their defaults, as automation or the editor leaves them.
    const auto& parameters = original->getInstance().getParameters();
    // Pins the parameter count, so adding or removing a parameter has to be reflected here. The
    // loop then moves one parameter in four, and fmod keeps the values below 1: index 4 gives
    // 0.97, and index 8 gives 1.65, which becomes 0.65.
    ASSERT_EQ (parameters.size(), 616);
    for (int i = 0; i < parameters.size(); i += 4)
        parameters[i]->setValue (std::fmod (0.29f + 0.17f * (float) i, 1.0f));

    // Slot B active, a different alternate set, labels and a view state, as a saved project holds them.
    auto tree = componentStateTree (original->getState());
    ASSERT_TRUE (tree.hasType ("VOREL_EQ_STATE"));
    tree.setProperty ("activeB", true, nullptr);
    // A ValueTree is a reference to shared data, so without the copy these edits would change the
    // Current slot too. The copy also has no parent, which appendChild needs.
    auto alternate = tree.getChildWithName ("Current").getChild (0).createCopy();
    alternate.getChildWithProperty ("id", "band01_gain").setProperty ("value", -9.5, nullptr);
    alternate.getChildWithProperty ("id", "band05_type").setProperty ("value", 4.0, nullptr);
    alternate.getChildWithProperty ("id", "clipEnabled").setProperty ("value", 1.0, nullptr);
    auto alternateSlot = tree.getChildWithName ("Alternate");
    // Empties the slot first so that the new set is child 0, where the checks below read it.
    alternateSlot.removeAllChildren (nullptr);
    alternateSlot.appendChild (alternate, nullptr);

    // This refers to the child inside tree, so setting properties here edits the state that is
    // sent to the plug-in.
    auto ui = tree.getChildWithName ("EditorUI");
    ui.setProperty ("width", 1320, nullptr).setProperty ("height", 900, nullptr).setProperty ("layout", 2, nullptr);
    ui.setProperty ("eqRange", 48, nullptr).setProperty ("scopeSeconds", 6, nullptr);
    ui.setProperty ("scopeZoom", 2.5, nullptr).setProperty ("responseView", 3, nullptr);
    ui.setProperty ("clip", false, nullptr)
        .setProperty ("inspector", true, nullptr)
        .setProperty ("full", true, nullptr);
    ui.setProperty ("analyzerTiltDbPerOct", 3.0, nullptr);
    ui.setProperty ("presetName", "Verse", nullptr).setProperty ("presetMenuId", 0, nullptr);
    ui.setProperty ("altPresetName", "De-Esser", nullptr).setProperty ("altPresetMenuId", 3, nullptr);
    ui.setProperty ("harmonicsDrawer5", true, nullptr);
    original->setState (withComponentState (original->getState(), tree));

    // Reads the state back from the plug-in instead of reusing the edited tree, so what the fresh
    // instance receives is what the plug-in itself writes. The checks that follow show that the
    // first instance took the edits before the second one is judged.
    const auto saved = original->getState();
    const auto savedTree = componentStateTree (saved);
    ASSERT_TRUE (savedTree.hasType ("VOREL_EQ_STATE"));
    EXPECT_TRUE ((bool) savedTree["activeB"]);
    expectSameSetById (savedTree.getChildWithName ("Alternate").getChild (0), alternate);

    const auto fresh = HostedPlugin::load (bundlePath, 48000.0, 512, error);
    ASSERT_NE (fresh, nullptr) << error;
    fresh->setState (saved);

    const auto& restoredParameters = fresh->getInstance().getParameters();
    ASSERT_EQ (restoredParameters.size(), parameters.size());
    // Goes over the untouched parameters as well, so a restore that disturbs a default also fails.
    for (int i = 0; i < parameters.size(); ++i)
        expectSameValue (*restoredParameters[i], *parameters[i]);

    const auto restored = componentStateTree (fresh->getState());
    ASSERT_TRUE (restored.hasType ("VOREL_EQ_STATE"));
    EXPECT_EQ ((int) restored["version"], 3);
    EXPECT_TRUE ((bool) restored["activeB"]);
    expectSameSetById (restored.getChildWithName ("Current").getChild (0),
                       savedTree.getChildWithName ("Current").getChild (0));
    expectSameSetById (restored.getChildWithName ("Alternate").getChild (0), alternate);
    EXPECT_TRUE (restored.getChildWithName ("EditorUI").isEquivalentTo (savedTree.getChildWithName ("EditorUI")));
    // The comparison above would also hold if both trees lacked the EditorUI child; these literal
    // values rule that out.
    EXPECT_EQ ((int) restored.getChildWithName ("EditorUI")["width"], 1320);
    EXPECT_EQ (restored.getChildWithName ("EditorUI")["altPresetName"].toString(), "De-Esser");
}

TEST (HostedState, BadComponentStateLeavesTheInstanceAsItWas)
{
    juce::String error;
    const auto plugin = HostedPlugin::load (bundlePath, 48000.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;
    plugin->getInstance().getParameters()[9]->setValue (0.8f);
    // Taken after the parameter has moved, so the reference state differs from a newly loaded
    // instance and a reset to defaults would show.
    const auto before = plugin->getState();

    auto tree = componentStateTree (before);
    // The round trip above expects version 3, so 4 stands for a state the plug-in does not accept.
    // The gain edit below gives the refused block a parameter value of its own.
    tree.setProperty ("version", 4, nullptr);
    tree.getChildWithName ("Current")
        .getChild (0)
        .getChildWithProperty ("id", "band01_gain")
        .setProperty ("value", 0.0, nullptr);
    plugin->setState (withComponentState (before, tree));

    EXPECT_NEAR (plugin->getInstance().getParameters()[9]->getValue(), 0.8f, 1.0e-6f);
    // Compares the whole component tree, slots and view settings included, so a state that was
    // applied in part before being refused would fail here.
    EXPECT_TRUE (componentStateTree (plugin->getState()).isEquivalentTo (componentStateTree (before)));
}
