/*
 * Converts between the host's saved data and complete parameter trees. parseHostState checks a
 * binary block and hands out its subtrees with their values unchecked; migrateParameterTree turns
 * such a subtree into one legal value for each ranged parameter. In the other direction,
 * parameterTreeInHostOrder sorts a tree without filling gaps, and makeHostStateTree wraps trees in
 * the layout that parseHostState reads.
 */
#include "PluginState.h"

#include "StoredNumbers.h"
#include "XmlInputGuard.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

// Used where a stored tree has no usable value. Two ids get a value other than their layout
// default; the rest convert the normalised default to real units, so 0.5 for a band frequency
// becomes 1000 Hz.
float migrationFallbackValue (const juce::RangedAudioParameter& parameter)
{
    const auto& id = parameter.getParameterID();
    if (id.endsWith ("_kestrumOnly"))
        return 0.0f;
    if (id.endsWith ("_kestrumHarmonicsHigh"))
        return 96000.0f;
    return parameter.convertFrom0to1 (parameter.getDefaultValue());
}

// The result follows the order of the parameters, and stored ids that match none of them are
// dropped.
juce::ValueTree migrateParameterTree (const juce::Array<juce::AudioProcessorParameter*>& parameters,
                                      const juce::ValueTree& source)
{
    // First child per id, as a linear search would find it.
    std::unordered_map<juce::String, juce::ValueTree> stored;
    stored.reserve ((size_t) source.getNumChildren());
    for (const auto& child : source)
        stored.emplace (child.getProperty ("id").toString(), child);

    juce::ValueTree migrated ("VOREL_PARAMETERS");
    for (auto* p : parameters)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr)
            continue;

        const auto& id = ranged->getParameterID();
        const auto fallback = (double) migrationFallbackValue (*ranged);

        auto candidate = fallback;
        const auto found = stored.find (id);
        if (found != stored.end() && found->second.hasProperty ("value"))
            candidate = storednumbers::toDouble (found->second.getProperty ("value"));
        // Must come before the limiting, since jlimit lets NaN through. Infinity also takes the
        // fallback instead of the nearest limit.
        if (!std::isfinite (candidate))
            candidate = fallback;

        // A stored band gain of 60 becomes 48, and a choice stored as 1.7 snaps to index 2.
        const auto& range = ranged->getNormalisableRange();
        // Limited before the narrowing, which is undefined beyond the float range.
        const auto value =
            range.snapToLegalValue ((float) juce::jlimit ((double) range.start, (double) range.end, candidate));

        juce::ValueTree child ("PARAM");
        child.setProperty ("id", id, nullptr);
        child.setProperty ("value", (double) value, nullptr);
        migrated.appendChild (child, nullptr);
    }
    return migrated;
}

juce::ValueTree parameterTreeInHostOrder (const juce::Array<juce::AudioProcessorParameter*>& parameters,
                                          const juce::ValueTree& tree)
{
    std::unordered_map<juce::String, int> position;
    position.reserve ((size_t) parameters.size());
    // The map's size before insertion serves as the next position, so a repeated id does not use
    // one up.
    for (auto* p : parameters)
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            position.emplace (ranged->getParameterID(), (int) position.size());

    std::vector<std::pair<int, juce::ValueTree>> entries;
    entries.reserve ((size_t) tree.getNumChildren());
    for (const auto& child : tree)
    {
        const auto found = position.find (child.getProperty ("id").toString());
        // Unknown ids share a position past the last known one; the stable sort then keeps them at
        // the end in their original order.
        entries.emplace_back (found != position.end() ? found->second : (int) position.size(), child);
    }
    std::stable_sort (entries.begin(), entries.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });

    juce::ValueTree sorted (tree.getType());
    sorted.copyPropertiesFrom (tree, nullptr);
    // A ValueTree node has one parent, so copies are appended to leave the source tree intact.
    for (const auto& entry : entries)
        sorted.appendChild (entry.second.createCopy(), nullptr);
    return sorted;
}

// currentParameters and editorUi are attached as they are, so they must have no parent yet; only
// the alternate tree is copied.
juce::ValueTree makeHostStateTree (const juce::ValueTree& currentParameters, const juce::ValueTree& alternateParameters,
                                   bool activeB, const juce::ValueTree& editorUi)
{
    juce::ValueTree root ("VOREL_EQ_STATE");
    root.setProperty ("version", hostStateVersion, nullptr);
    root.setProperty ("activeB", activeB, nullptr);

    juce::ValueTree current ("Current");
    current.appendChild (currentParameters, nullptr);
    juce::ValueTree alternate ("Alternate");
    alternate.appendChild (alternateParameters.createCopy(), nullptr);

    root.appendChild (current, nullptr);
    root.appendChild (alternate, nullptr);
    root.appendChild (editorUi, nullptr);
    return root;
}

// Returns false at the first failed check and leaves contents untouched, since the fields are
// assigned only at the end.
bool parseHostState (const void* data, int sizeInBytes, HostStateContents& contents)
{
    if (data == nullptr || sizeInBytes < 1 || sizeInBytes > maxHostStateBytes)
        return false;

    // Has to run on the raw bytes, before getXmlFromBinary parses them.
    if (xmlinputguard::binaryXmlIsUnsafeForParser (data, (size_t) sizeInBytes))
        return false;

    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr)
        return false;

    const auto root = juce::ValueTree::fromXml (*xml);
    if (!root.hasType ("VOREL_EQ_STATE"))
        return false;

    // A missing version reads as 0 and is refused, as is one newer than hostStateVersion.
    const auto version = storednumbers::toInt (root.getProperty ("version", 0));
    if (version < 1 || version > hostStateVersion)
        return false;

    // A missing Current node yields an invalid tree here, which fails the type test.
    const auto current = root.getChildWithName ("Current").getChild (0);
    if (!current.hasType ("VOREL_PARAMETERS"))
        return false;

    contents.current = current;
    // Unlike Current, Alternate and EditorUI are optional: either may be an invalid tree that the
    // caller has to check.
    contents.alternate = root.getChildWithName ("Alternate").getChild (0);
    contents.editorUi = root.getChildWithName ("EditorUI");
    contents.activeB = storednumbers::toBool (root.getProperty ("activeB", false));
    return true;
}
