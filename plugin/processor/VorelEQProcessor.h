#pragma once

#include "EditorUiState.h"
#include "ParameterLayout.h"
#include "PresetFile.h"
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

    // Edit services the editor, graph and band card call instead of writing parameters
    // directly. Message thread. Values are in the parameter's own units; unknown ids
    // and bands outside 0..15 are skipped.
    void setParameterValue (const juce::String& parameterId, float value, bool withGesture);
    // Spreads a 0..36 dB drive over "kestrumDrive" (0..24), "kestrumDriveExtra" and "kestrumDriveBoost".
    void setBandDrive (int band, float totalDriveDb, bool withGesture);
    // Combined cut slope 0..6 (12, 24, 36, 48, 72, 6, 18 dB/oct) over "slope", "slope72", "cutSlopeExtra".
    void setBandSlopeIndex (int band, int slopeIndex, bool withGesture);
    void toggleSpectralDynamics (int band);                    // "Spectral dynamics"
    void resetBand (int band, bool openTransaction);           // "Reset band" when openTransaction
    void resetAllParameters();                                 // "Reset EQ"
    void applyParameterTree (const juce::ValueTree& tree);     // "Load settings"

    // State, A/B slots and presets. Message thread.
    juce::ValueTree migrateParameterTree (const juce::ValueTree& source) const;
    void swapAB();
    void copyToAlternate();
    void setPresetName (const juce::String& name, int menuId);
    juce::String getPresetName() const;
    int getPresetMenuId() const;
    juce::String getAlternatePresetName() const;
    int getAlternatePresetMenuId() const;
    juce::ValueTree getAlternateState() const; // a copy
    PresetFileResult savePresetFile (const juce::File& file);
    PresetFileResult loadPresetFile (const juce::File& file);
    // Factory preset ids 0-2 and 12-72, workspaces 3-6; other ids change nothing.
    void loadFactoryPreset (int id);

    // View settings kept for the editor; saved and restored with the host state.
    EditorUiState editorUiState;
    std::atomic<bool> activeB { false };

    // Editor channels: a whole-set load brackets its writes with two increments of
    // stateLoadSequence; the serials tell the editor to re-read its view state or label.
    std::atomic<int32_t> stateLoadSequence { 0 };
    std::atomic<int32_t> editorStateSerial { 0 };
    std::atomic<int32_t> presetSerial { 0 };
    std::atomic<int32_t> soloBand { -1 };
    std::atomic<int32_t> listenBand { -1 };
    std::atomic<bool> deltaListen { false };
    std::atomic<bool> clipDeltaListen { false };

private:
    void writeParameterTree (const juce::ValueTree& tree);
    void exchangeSlots (const juce::ValueTree& newAlternate);
    void flushParameterTree();
    void clearMonitors() noexcept;

    // Guards saving and restoring the host state, alternateState and the four labels.
    juce::CriticalSection stateLock;
    juce::ValueTree alternateState;
    juce::String presetName, altPresetName;
    int presetMenuId = 0, altPresetMenuId = 0;

    static BusesProperties makeBusesProperties();
    void processBlockCommon (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept;

    std::atomic<bool> prepared { false };
    std::atomic<bool> shuttingDown { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VorelEQProcessor)
};
