#pragma once

#include "EditorChannels.h"
#include "EditorUiState.h"
#include "EngineSection.h"
#include "ParameterLayout.h"
#include "PresetFile.h"
#include "RawParameterChanges.h"
#include "SettingsSnapshot.h"
#include "dsp/engine/ClipEngine.h"
#include "dsp/engine/ClipHistoryRing.h"
#include "dsp/engine/ClipSettings.h"
#include "dsp/engine/OutputMatcher.h"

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

    // The latency model in samples: base = the engine (86 in minimum phase, L + 2134 in linear
    // phase), total = base + the clipper's 65 + the FFT size while the spectral path runs. The
    // first two read the engine's current mode, latencyForSettings the mode a snapshot asks for.
    int baseLatencySamples() const noexcept;
    int totalLatencySamples() const noexcept;
    int latencyForSettings (const SettingsSnapshot& settings) const noexcept;

    juce::UndoManager undoManager { 50000, 30 };
    juce::AudioProcessorValueTreeState parameters;
    RawParameterTable rawParameters;

    //==============================================================================
    // Channels to the editor. The audio thread only stores, exchanges or increments them.
    ClipHistoryRing clipHistory;
    AnalyzerFifo analyzerFifo;
    ResponseModelFifo responseModelFifo;

    std::atomic<double> sampleRate { 48000.0 }; // the prepared rate
    std::atomic<bool> monoInput { false };      // the main input has one channel
    std::atomic<bool> sidechainActive { false };
    std::atomic<bool> editorActive { false };
    std::atomic<bool> graphVisible { true };
    std::atomic<bool> responseFeedEnabled { true };
    std::atomic<bool>& clipCaptureEnabled = clipHistory.clipCaptureEnabled;
    std::atomic<float> inputPeak { 0.0f }, outputPeak { 0.0f }; // the editor exchanges them with 0
    std::atomic<bool> inputOver { false }, outputOver { false };
    std::atomic<float> bandGainMeters[numBands] {};       // dB, signed
    std::atomic<float> bandSaturationMeters[numBands] {}; // 0..1
    std::atomic<double> sweepFrequency { 0.0 };           // Hz
    std::atomic<double> sweepWidth { 0.0 };               // octaves

    OutputMatcher outputMatcher;
    std::atomic<int32_t>& outputMatchCommand = outputMatcher.command; // by the editor's toggle rule
    std::atomic<int32_t>& outputMatchState = outputMatcher.state;
    std::atomic<float>& differenceDb = outputMatcher.differenceDb;

    std::atomic<int32_t> spectralViewBand { 0 };
    std::atomic<int32_t> spectralCurveBand { -1 };
    std::atomic<int32_t> spectralCurveSerial { 0 };
    std::atomic<float> spectralCurve[SpectralDynamics::curvePoints] {};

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

    // Linear phase adds the renderer's block delay (2048) and the engine's alignment (86) to L.
    static constexpr int linearPhaseExtraSamples = 2048 + EngineInstance::alignmentLatency;

    // The clipper's settings from the raw values; "globalMix" clamped to 0..1 (not finite: 1).
    static ClipSettings readClipSettings (const RawParameterTable& raw) noexcept;
    static float readGlobalMix (const RawParameterTable& raw) noexcept;

    // Straight to the host on the message thread, otherwise through the async update.
    void reportLatency (int samples);

    //==============================================================================
    // The audio callback.
    struct EngineFrame
    {
        StereoPair output;  // the engine's wet output, before the output gain
        StereoPair monitor; // listen band's delta, else the whole EQ's delta
        StereoPair preEq;   // pre-EQ input, aligned with output
        double wetGain = 1.0;
    };

    struct EngineSampleContext
    {
        bool sidechainActive = false;
        bool sidechainMono = false;
        int32_t listenBand = -1;
    };

    void processBlockCommon (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept;
    void processEngineSample (const EngineSampleContext& context, EngineFrame& out, StereoPair input,
                              StereoPair sidechain, double fadeGain) noexcept;
    void applyStructuralChanges (SettingsSnapshot& snapshot, bool wantedOrder) noexcept;
    void updateInstanceSwitch (const SettingsSnapshot& snapshot) noexcept;
    void publishBlockEnd (const SettingsSnapshot& snapshot, bool mono, bool editorWasActive, double inPeak,
                          double outPeak) noexcept;
    void restartSpectralPath() noexcept;
    void resetSwitcherFrom (const SettingsSnapshot& snapshot) noexcept;

    Engine engine;
    ClipEngine clipEngine { clipHistory };
    bool transportKnown = false, transportWasPlaying = false;
    DelayLine dryLatencyDelay, monitorDelay;
    SettingsSnapshot lastSettings;
    ClipSettings clipSettings;
    // lastSettings and clipSettings were read whole at rawChanges' serial settingsSerial; while
    // the serial stays, the block takes them without reading the parameters again.
    RawParameterChanges rawChanges;
    uint32_t settingsSerial = 0;
    bool settingsCurrent = false;
    uint32_t lastSpectralFrame = 0;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> globalMixRamp, deltaMonitorRamp;

    static constexpr int segmentSamples = 512;

    // The block path's arrays for one engine chunk (a whole segment), kept here so no segment pays
    // for clearing them.
    struct ChunkArrays
    {
        static constexpr int frames = segmentSamples;
        StereoPair inputs[frames], sidechains[frames], outputs[frames], preEq[frames], engineOutputs[frames],
            deltas[frames];
    };
    ChunkArrays chunk;

    float segmentWet[2][segmentSamples] {}, segmentDry[2][segmentSamples] {};
    float segmentClipDelta[2][segmentSamples] {}, segmentMonitor[2][segmentSamples] {};
    double segmentWetGain[segmentSamples] {}, segmentFadeGain[segmentSamples] {};

    std::atomic<bool> prepared { false };
    std::atomic<bool> shuttingDown { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VorelEQProcessor)
};
