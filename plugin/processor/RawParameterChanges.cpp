/*
 * Registers the counter as a listener on the parameter behind each raw slot, and removes it again
 * by walking the same slot names, so the two stay matched.
 */
#include "RawParameterChanges.h"

#include "ParameterLayout.h"

namespace
{
template <typename Visit>
void forEachRawParameterId (Visit&& visit)
{
    for (int slot = 0; slot < RawParameterTable::numSlots; ++slot)
    {
        int band = -1;
        const juce::String name (rawParameterSlotName (slot, band));
        // A global slot leaves band at -1 and its name already is the id.
        visit (band >= 0 ? bandParameterId (band, name) : name);
    }
}
} // namespace

void RawParameterChanges::attach (juce::AudioProcessorValueTreeState& parameterState)
{
    forEachRawParameterId ([&] (const juce::String& id) { parameterState.addParameterListener (id, this); });
}

void RawParameterChanges::detach (juce::AudioProcessorValueTreeState& parameterState)
{
    forEachRawParameterId ([&] (const juce::String& id) { parameterState.removeParameterListener (id, this); });
}
