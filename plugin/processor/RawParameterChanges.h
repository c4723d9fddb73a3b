#pragma once

#include "SettingsSnapshot.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

// Counts the changes of the raw parameter values. The parameter state stores a value before it
// tells its listeners, so a reader that finds the same serial (acquire) as at its last read
// finds every slot of the raw table as it was then. Attached to every slot on the message
// thread, once; the count itself is lock-free for any thread that sets a parameter.
class RawParameterChanges : private juce::AudioProcessorValueTreeState::Listener
{
public:
    void attach (juce::AudioProcessorValueTreeState& parameterState);
    void detach (juce::AudioProcessorValueTreeState& parameterState);

    uint32_t serial() const noexcept { return changes.load (std::memory_order_acquire); }

private:
    void parameterChanged (const juce::String&, float) override { changes.fetch_add (1, std::memory_order_acq_rel); }

    std::atomic<uint32_t> changes { 0 };
};
