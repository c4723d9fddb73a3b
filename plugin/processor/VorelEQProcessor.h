#pragma once

#include "ParameterLayout.h"
#include "SettingsSnapshot.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The plug-in: the one juce::AudioProcessor JUCE's VST3 client creates per instance.
class VorelEQProcessor : public juce::AudioProcessor,
                         public juce::AudioProcessorValueTreeState::Listener,
                         public juce::AsyncUpdater
{
public:
    VorelEQProcessor();
    ~VorelEQProcessor() override;

    // 64-byte aligned: the rings' counters sit on their own cache lines.
    static void* operator new (size_t size);
    static void operator delete (void* pointer) noexcept;

    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    void reset() override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void parameterChanged (const juce::String& parameterId, float newValue) override;
    void handleAsyncUpdate() override;

    // Adds (true) or removes the processor as listener of the parameters that change the latency.
    void updateLatencyListeners (bool add);

    juce::UndoManager undoManager { 50000, 30 };
    juce::AudioProcessorValueTreeState parameters;
    RawParameterTable rawParameters;

private:
    static BusesProperties makeBusesProperties();
    void processBlockCommon (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept;

    std::atomic<bool> prepared { false };
    std::atomic<bool> shuttingDown { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VorelEQProcessor)
};
