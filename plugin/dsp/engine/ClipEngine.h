#pragma once

#include "ClipHistoryRing.h"
#include "ClipOversampler.h"
#include "ClipSettings.h"
#include "DelayLine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>

// One oversampling mode of the output clipper: its clipping state, its chunk buffers and the
// delays that line it up with the engine's 65-sample dry path.
struct ClipPath
{
    std::unique_ptr<ClipOversampler> oversampler; // none for 1x
    double previousInput[2] {};                   // last oversampled input: the antiderivative's memory
    juce::AudioBuffer<float> clippedBuffer;
    juce::AudioBuffer<float> deltaBuffer;
    DelayLine clippedDelay;
    DelayLine deltaDelay;
};

// The output clipper: drive, a hard, soft or blended ceiling at 1x, 2x, 4x or 8x oversampling,
// output gain and a dry/wet mix, with a latency of 65 samples in every mode and state. Switches
// on, off and between modes without a click; while capture is on it raises the ring's
// gain-reduction meter and writes one ClipHistoryRecord about every millisecond.
//
// prepare runs from prepareToPlay and may allocate; reset runs when the host resets the
// processor, never during a block; process and resetMeters run on the audio thread and never
// allocate, lock or wait.
class ClipEngine
{
public:
    static constexpr int latency = 65;
    static constexpr int chunkSamples = 512;
    static constexpr int numPaths = 4;

    explicit ClipEngine (ClipHistoryRing& ring);
    ~ClipEngine();

    // Sizes and clears everything, sets the ramps to the settings without ramping and publishes
    // the sample rate in the ring. sampleRate in Hz (not finite or below 8000 means 48000).
    void prepare (double sampleRate, const ClipSettings& settings);

    // Clears every signal state and restarts the history; keeps the ramps, the mode and the
    // preparation.
    void reset() noexcept;

    // Starts a new history epoch (the host transport started). Audio thread.
    void resetMeters() noexcept;

    // Processes numSamples of the first two channels in place. deltaChannels, when given,
    // receives what the clipper removed for the same channels. Any block length. Audio thread.
    void process (float* const* channels, int numChannels, int numSamples, const ClipSettings& settings,
                  float* const* deltaChannels) noexcept;

    // 0 before the first prepare, then 65.
    int getLatencySamples() const noexcept { return latencySamples; }

    bool isIdle() const noexcept { return idle; }
    bool isWarming() const noexcept { return warming; }
    int getCurrentMode() const noexcept { return currentMode; }
    float getPathWeight (int path) const noexcept { return weights[path]; }

private:
    struct FrameParameters
    {
        float threshold = 0.0f; // the ceiling K, linear
        float softness = 0.0f;
        float modeBlend = 0.0f;
    };

    using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    void processMode (float* const* channels, int numChannels, int start, int length,
                      float* const* deltaChannels) noexcept;
    void processDelayOnly (float* const* channels, int numChannels, int start, int length,
                           float* const* deltaChannels) noexcept;
    void processPath (int path, const juce::AudioBuffer<float>& driven, int length, int numChannels, bool capture,
                      bool wantDelta, float& chunkMaxRatio) noexcept;
    void processUnoversampled (ClipPath& path, const juce::AudioBuffer<float>& driven, int length, int numChannels,
                               bool withHistory, bool wantDelta, float& chunkMaxRatio) noexcept;
    void processOversampled (int pathIndex, const juce::AudioBuffer<float>& driven, int length, int numChannels,
                             bool withHistory, bool wantDelta, float& chunkMaxRatio) noexcept;
    void collectHistory (float inputMin, float inputMax, float outputMin, float outputMax, float ratio,
                         int path) noexcept;
    void resetPath (int path) noexcept;
    void resetPathDelta (int path) noexcept;
    void startModeCrossfade() noexcept;
    void clearHistoryCollector() noexcept;
    void restartHistory() noexcept;
    void setWeightsOneHot (int path) noexcept;

    ClipHistoryRing& history;
    ClipPath paths[numPaths];
    int32_t stageLatency[numPaths] {};
    DelayLine dryDelay;
    juce::AudioBuffer<float> dryBuffer;
    juce::AudioBuffer<float> drivenBuffer;
    FrameParameters frameParameters[chunkSamples];
    float frameOutputGain[chunkSamples] {};
    float frameMix[chunkSamples] {};
    float frameBypass[chunkSamples] {};
    Ramp driveGain, thresholdGain, softness, modeBlend, outputGain, mix, bypass;
    float previousThreshold = 0.0f, previousSoftness = 0.5f, previousModeBlend = 0.0f;
    float lastDriveDb = 0.0f, lastThresholdDb = -1.0f, lastOutputDb = 0.0f;
    float weights[numPaths] { 1.0f, 0.0f, 0.0f, 0.0f };
    float weightSteps[numPaths] {};
    int32_t latencySamples = 0;
    int32_t currentMode = 0;
    int32_t crossfadeRemaining = 0;
    int32_t crossfadeLength = 1440;
    int32_t switchWait = 0;
    int32_t warmupRemaining = 0;
    int32_t recordFill = 0;
    int32_t samplesPerRecord = 48;
    bool idle = false;
    bool warming = false;
    bool captureActive = false;
    bool deltaActive = false;
    uint64_t recordSequence = 0;
    ClipHistoryRecord pendingRecord {};
    float recordMaxRatio = 0.0f;
    bool prepared = false;

    JUCE_DECLARE_NON_COPYABLE (ClipEngine)
};
