#pragma once

#include "processor/VorelEQProcessor.h"

#include <memory>

// Parameter values pass through the normalised range, so they come back within float resolution.
constexpr float valueTolerance = 1.0e-3f;

// A processor on the message thread with helpers to read and write parameters in their
// own units, as the edit services see them.
struct ProcessorFixtureBase
{
    std::unique_ptr<VorelEQProcessor> processor = std::make_unique<VorelEQProcessor>();

    juce::RangedAudioParameter& parameter (const juce::String& id) const
    {
        auto* p = processor->parameters.getParameter (id);
        jassert (p != nullptr);
        return *p;
    }

    float value (const juce::String& id) const
    {
        auto& p = parameter (id);
        return p.convertFrom0to1 (p.getValue());
    }

    float bandValue (int band, const char* name) const { return value (bandParameterId (band, name)); }

    // A host-style write without gesture or transaction.
    void set (const juce::String& id, float v) const
    {
        auto& p = parameter (id);
        p.setValueNotifyingHost (p.convertTo0to1 (v));
    }

    void setBand (int band, const char* name, float v) const { set (bandParameterId (band, name), v); }

    // Every ranged parameter in its own units, in host order.
    std::vector<float> allValues() const
    {
        std::vector<float> values;
        for (auto* p : processor->getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                values.push_back (ranged->convertFrom0to1 (ranged->getValue()));
        return values;
    }

    bool allAtDefaults() const
    {
        for (auto* p : processor->getParameters())
            if (p->getValue() != p->getDefaultValue())
                return false;
        return true;
    }
};
