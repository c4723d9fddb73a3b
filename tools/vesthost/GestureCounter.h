#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <mutex>
#include <vector>

// The change gestures a host sees: for each parameter of a hosted instance, how many edits the
// plug-in began and ended (VST3 beginEdit and endEdit). An edit begun and never ended leaves
// the host's automation recording open.
class GestureCounter : private juce::AudioProcessorParameter::Listener
{
public:
    struct Counts
    {
        int begun = 0, ended = 0;
    };

    explicit GestureCounter (juce::AudioProcessor& instance) : parameters (instance.getParameters())
    {
        for (auto* p : parameters)
            p->addListener (this);
    }

    ~GestureCounter() override
    {
        for (auto* p : parameters)
            p->removeListener (this);
    }

    Counts countsFor (const juce::AudioProcessorParameter* parameter) const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto found = counts.find (parameter != nullptr ? parameter->getParameterIndex() : -1);
        return found != counts.end() ? found->second : Counts {};
    }

    // Parameter index to counts, for the parameters that saw any gesture.
    std::map<int, Counts> all() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return counts;
    }

    const juce::Array<juce::AudioProcessorParameter*>& getParameters() const noexcept { return parameters; }

private:
    void parameterValueChanged (int, float) override {}

    void parameterGestureChanged (int index, bool starting) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        auto& c = counts[index];
        (starting ? c.begun : c.ended) += 1;
    }

    const juce::Array<juce::AudioProcessorParameter*> parameters;
    mutable std::mutex mutex;
    std::map<int, Counts> counts;
};
