#pragma once

#include <juce_core/juce_core.h>

// The keys and values of a properties file as JUCE's XML reader sees it; empty when the file
// is no properties file.
inline juce::StringPairArray valuesInSettingsFile (const juce::File& file)
{
    juce::StringPairArray values;
    if (auto xml = juce::parseXMLIfTagMatches (file, "PROPERTIES"))
        for (auto* e : xml->getChildWithTagNameIterator ("VALUE"))
            values.set (e->getStringAttribute ("name"), e->getStringAttribute ("val"));
    return values;
}
