#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <vector>

// Records what reaches the host from the watched parameters: each value write (in the
// parameter's own units) and each gesture begin and end, in order.
class ParameterRecorder : private juce::AudioProcessorParameter::Listener
{
public:
    struct Event
    {
        juce::String id;
        char kind; // 'v' value, 'b' gesture begin, 'e' gesture end
        float value;
    };

    explicit ParameterRecorder (std::initializer_list<juce::RangedAudioParameter*> parameters)
    {
        for (auto* p : parameters)
            watch (p);
    }

    // Every ranged parameter of the processor.
    explicit ParameterRecorder (juce::AudioProcessor& processor)
    {
        for (auto* p : processor.getParameters())
            watch (dynamic_cast<juce::RangedAudioParameter*> (p));
    }

    ~ParameterRecorder() override
    {
        for (auto& [index, p] : watched)
            p->removeListener (this);
    }

    std::vector<std::pair<juce::String, float>> writes() const
    {
        std::vector<std::pair<juce::String, float>> result;
        for (const auto& e : events)
            if (e.kind == 'v')
                result.emplace_back (e.id, e.value);
        return result;
    }

    // "b id" and "e id" in order.
    std::vector<juce::String> gestures() const
    {
        std::vector<juce::String> result;
        for (const auto& e : events)
            if (e.kind != 'v')
                result.push_back (juce::String::charToString ((juce::juce_wchar) e.kind) + " " + e.id);
        return result;
    }

    int begun (const juce::String& id) const { return count (id, 'b'); }
    int ended (const juce::String& id) const { return count (id, 'e'); }
    int openGestures (const juce::String& id) const { return begun (id) - ended (id); }

    // Every gesture begun was ended, none ended without a begin, none begun twice while open.
    bool balanced() const
    {
        std::map<juce::String, int> open;
        for (const auto& e : events)
        {
            if (e.kind == 'v')
                continue;
            auto& n = open[e.id];
            n += e.kind == 'b' ? 1 : -1;
            if (n < 0 || n > 1)
                return false;
        }
        for (const auto& [id, n] : open)
            if (n != 0)
                return false;
        return true;
    }

    // Every write (of one parameter, when an ID is given) happened inside an open gesture of its
    // parameter.
    bool writesInsideGestures (const juce::String& onlyId = {}) const
    {
        std::map<juce::String, int> open;
        for (const auto& e : events)
        {
            if (onlyId.isNotEmpty() && e.id != onlyId)
                continue;
            if (e.kind == 'v' && open[e.id] <= 0)
                return false;
            if (e.kind != 'v')
                open[e.id] += e.kind == 'b' ? 1 : -1;
        }
        return true;
    }

    void clear() { events.clear(); }

    std::vector<Event> events;

private:
    void watch (juce::RangedAudioParameter* p)
    {
        if (p == nullptr)
            return;
        p->addListener (this);
        watched[p->getParameterIndex()] = p;
    }

    int count (const juce::String& id, char kind) const
    {
        int n = 0;
        for (const auto& e : events)
            n += (e.id == id && e.kind == kind) ? 1 : 0;
        return n;
    }

    void parameterValueChanged (int index, float normalised) override
    {
        auto* p = watched.at (index);
        events.push_back ({ p->paramID, 'v', p->convertFrom0to1 (normalised) });
    }

    void parameterGestureChanged (int index, bool starting) override
    {
        events.push_back ({ watched.at (index)->paramID, starting ? 'b' : 'e', 0.0f });
    }

    std::map<int, juce::RangedAudioParameter*> watched;
};
