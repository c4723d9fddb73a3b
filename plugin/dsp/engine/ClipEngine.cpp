/*
 * Clips audio through four paths, path 0 at the input rate and the others oversampled, and mixes
 * the result with an equally delayed dry signal. process turns settings into ramp targets, handles
 * mode switches and bypass, then hands chunks to processMode, which drives the input, runs the
 * paths that are needed and blends them by weight. After a mode switch the new path first fills
 * its filters, and only then are the weights crossfaded. Once bypass is complete, just the dry
 * delay runs. Clipping peaks are gathered into history records stamped with an epoch. prepare has
 * to come before process.
 */
#include "ClipEngine.h"

#include "ClipCurve.h"
#include "dsp/SampleGuards.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr double rampSeconds = 0.02;
constexpr double crossfadeSeconds = 0.03;
// A path at or below this weight is not mixed, and it is processed only while it is being brought
// in.
constexpr float weightFloor = 1.0e-6f;
constexpr float ratioInputFloor = 1.0e-6f;
constexpr float ratioOutputFloor = 1.0e-20f;
constexpr float bypassSettled = 0.99999988f; // the float just below 1
// prepare adds to each path the delay it lacks: with a total of 65 samples, the four paths get 65,
// 11, 3 and 1 more.
constexpr int32_t stageLatencies[ClipEngine::numPaths] = { 0, 54, 62, 64 };

// What the engine makes of a ClipSettings record: defaults for values that are not finite,
// everything clamped to the engine's ranges.
struct ClampedSettings
{
    float driveDb, thresholdDb, softness, outputDb, mix;
    bool soft;
    int32_t oversampling;
    bool off;
};

float finiteClamped (float value, float fallback, float low, float high) noexcept
{
    // The finite test has to come first, since std::clamp hands a NaN back unchanged. An infinity
    // also takes the fallback instead of the nearer limit.
    return std::isfinite (value) ? std::clamp (value, low, high) : fallback;
}

ClampedSettings clampSettings (const ClipSettings& s) noexcept
{
    uint8_t offByte = 0;
    // Copies the raw byte; the lowest bit alone is tested below, so a byte of 3 means off and 2
    // does not.
    std::memcpy (&offByte, &s.off, 1);

    return { finiteClamped (s.driveDb, 0.0f, -24.0f, 36.0f),
             finiteClamped (s.thresholdDb, -1.0f, -24.0f, 0.0f),
             finiteClamped (s.softness, 0.5f, 0.0f, 1.0f),
             finiteClamped (s.outputDb, 0.0f, -24.0f, 12.0f),
             finiteClamped (s.mix, 1.0f, 0.0f, 1.0f),
             s.mode != 0,
             std::clamp (s.oversampling, 0, 3),
             (offByte & 1) != 0 };
}

float gainFromDb (float db) noexcept
{
    // Multiplying by 0.05 divides by 20, the scale for amplitudes: -1 dB gives about 0.891.
    return std::pow (10.0f, db * 0.05f);
}

int warmupSamples (int latency) noexcept
{
    // Gives 260 samples for a latency of 65; the lower bound of 64 takes over at latencies below
    // 16.
    return std::max (64, 4 * latency);
}

// The extremes and the largest input-to-output ratio within one frame, over its channels and
// sub-samples. The extremes start at 0, so a positive minimum or a negative maximum does not
// occur.
struct HistoryRange
{
    float minimum = 0.0f, maximum = 0.0f, ratio = 0.0f;
    float outMinimum = 0.0f, outMaximum = 0.0f;

    void add (float input, float output) noexcept
    {
        minimum = std::min (minimum, input);
        maximum = std::max (maximum, input);
        outMinimum = std::min (outMinimum, output);
        outMaximum = std::max (outMaximum, output);
        const auto magnitude = std::abs (input);
        // An input of 1.2 clipped to 0.9 gives 1.333, which is later reported as 2.5 dB. The
        // output floor keeps the division away from zero.
        if (magnitude > ratioInputFloor)
            ratio = std::max (ratio, magnitude / std::max (std::abs (output), ratioOutputFloor));
    }
};
// Advances a ramp by n samples, handing each value to store; a ramp at rest costs no stepping.
template <typename Store>
void advanceRamp (juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& ramp, int n, Store&& store) noexcept
{
    if (!ramp.isSmoothing())
    {
        const auto value = ramp.getTargetValue();
        for (int i = 0; i < n; ++i)
            store (i, value);
        return;
    }

    for (int i = 0; i < n; ++i)
        store (i, ramp.getNextValue());
}
} // namespace

ClipEngine::ClipEngine (ClipHistoryRing& ring) : history (ring)
{
    previousThreshold = gainFromDb (-1.0f);
}

ClipEngine::~ClipEngine() = default;

// Allocates the buffers and oversamplers, so it belongs outside the audio callback. A sample rate
// that is not finite or is below 8000 Hz is replaced by 48000.
void ClipEngine::prepare (double sampleRate, const ClipSettings& settings)
{
    const auto fs = std::isfinite (sampleRate) && sampleRate >= 8000.0 ? sampleRate : 48000.0;
    const auto s = clampSettings (settings);

    crossfadeLength = std::max (1, (int32_t) (crossfadeSeconds * fs));
    // About one record per millisecond: 44 frames at 44100 Hz, 48 at 48000.
    samplesPerRecord = std::max (1, (int32_t) std::lround (fs / 1000.0));
    latencySamples = latency;

    for (int i = 0; i < numPaths; ++i)
    {
        auto& path = paths[i];
        path.clippedBuffer.setSize (2, chunkSamples, false, false, false);
        path.deltaBuffer.setSize (2, chunkSamples, false, false, false);
        path.clippedBuffer.clear();
        path.deltaBuffer.clear();
        path.previousInput[0] = path.previousInput[1] = 0.0;
        stageLatency[i] = stageLatencies[i];
        // Path 0 has no oversampler; processPath tells the two kinds of path apart by the null
        // pointer.
        path.oversampler = i > 0 ? std::make_unique<ClipOversampler> (i) : nullptr;

        path.clippedDelay.prepareFixed (latency - stageLatency[i]);
        path.deltaDelay.prepareFixed (latency - stageLatency[i]);
    }

    dryDelay.prepareFixed (latency);
    dryBuffer.setSize (2, chunkSamples, false, false, false);
    drivenBuffer.setSize (2, chunkSamples, false, false, false);
    dryBuffer.clear();
    drivenBuffer.clear();

    for (auto* ramp : { &driveGain, &thresholdGain, &softness, &modeBlend, &outputGain, &mix, &bypass })
        ramp->reset (fs, rampSeconds);

    // The loop above sets the ramp length; these calls put each ramp at its target, so the first
    // block does not sweep.
    driveGain.setCurrentAndTargetValue (gainFromDb (s.driveDb));
    thresholdGain.setCurrentAndTargetValue (gainFromDb (s.thresholdDb));
    softness.setCurrentAndTargetValue (s.softness);
    modeBlend.setCurrentAndTargetValue (s.soft ? 1.0f : 0.0f);
    outputGain.setCurrentAndTargetValue (gainFromDb (s.outputDb));
    mix.setCurrentAndTargetValue (s.mix);
    bypass.setCurrentAndTargetValue (s.off ? 1.0f : 0.0f);

    lastDriveDb = s.driveDb;
    lastThresholdDb = s.thresholdDb;
    lastOutputDb = s.outputDb;
    // The oversampled paths interpolate from the previous frame's parameters, so the first frame
    // must find the starting values here.
    previousThreshold = thresholdGain.getCurrentValue();
    previousSoftness = softness.getCurrentValue();
    previousModeBlend = modeBlend.getCurrentValue();

    // currentMode indexes paths and weights; clampSettings has kept it within 0..3.
    currentMode = s.oversampling;
    setWeightsOneHot (currentMode);
    crossfadeRemaining = switchWait = warmupRemaining = 0;
    idle = warming = deltaActive = false;

    restartHistory();
    captureActive = false;

    history.overDbMax.exchange (0.0f);
    history.sampleRate.exchange ((float) fs);

    prepared = true;
}

// Drops the audio history but leaves the ramps and currentMode as they are, so playback goes on
// with the same settings. If the engine is still fully bypassed, the next process call sets idle
// again.
void ClipEngine::reset() noexcept
{
    for (int i = 0; i < numPaths; ++i)
        resetPath (i);
    deltaActive = false;

    dryDelay.clear();
    dryBuffer.clear();
    drivenBuffer.clear();

    restartHistory();
    captureActive = false;

    crossfadeRemaining = switchWait = warmupRemaining = 0;
    idle = warming = false;
    setWeightsOneHot (currentMode);

    history.overDbMax.exchange (0.0f);
}

void ClipEngine::resetMeters() noexcept
{
    restartHistory();
}

void ClipEngine::clearHistoryCollector() noexcept
{
    recordFill = 0;
    pendingRecord = ClipHistoryRecord {};
    recordMaxRatio = 0.0f;
    recordSequence = 0;
}

void ClipEngine::restartHistory() noexcept
{
    clearHistoryCollector();
    // Each record is stamped with the epoch when it is finished, so records from before and after
    // a restart carry different numbers.
    history.epoch.fetch_add (1);
}

void ClipEngine::setWeightsOneHot (int path) noexcept
{
    for (int k = 0; k < numPaths; ++k)
    {
        weights[k] = k == path ? 1.0f : 0.0f;
        weightSteps[k] = 0.0f;
    }
}

void ClipEngine::resetPath (int i) noexcept
{
    auto& path = paths[i];
    if (path.oversampler != nullptr)
        path.oversampler->reset();
    path.previousInput[0] = path.previousInput[1] = 0.0;
    path.clippedBuffer.clear();
    path.clippedDelay.clear();
    resetPathDelta (i);
}

// Separate from resetPath because the delta chain runs only while a delta output is requested. On
// the first block that asks for it again, its filters and delay would otherwise still hold old
// audio.
void ClipEngine::resetPathDelta (int i) noexcept
{
    auto& path = paths[i];
    if (path.oversampler != nullptr)
        path.oversampler->resetDelta();
    path.deltaBuffer.clear();
    path.deltaDelay.clear();
}

// Each weight starts from where it stands, so a switch during a crossfade goes on without a jump.
// With weights of 0.6 and 0.4 on two paths and a third as the target, the steps are -0.6, -0.4 and
// +1 divided by crossfadeLength; they add up to 0, so the total stays 1.
void ClipEngine::startModeCrossfade() noexcept
{
    crossfadeRemaining = crossfadeLength;
    for (int k = 0; k < numPaths; ++k)
        weightSteps[k] = ((k == currentMode ? 1.0f : 0.0f) - weights[k]) / (float) crossfadeLength;
}

void ClipEngine::process (float* const* channels, int numChannels, int numSamples, const ClipSettings& settings,
                          float* const* deltaChannels) noexcept
{
    const juce::ScopedNoDenormals noDenormals;

    if (numChannels <= 0 || numSamples <= 0 || !prepared)
        return;

    const auto ch = std::min (numChannels, 2);

    if (deltaChannels != nullptr && !deltaActive)
        for (int i = 0; i < numPaths; ++i)
            resetPathDelta (i);
    deltaActive = deltaChannels != nullptr;

    const auto s = clampSettings (settings);

    // A bypassed engine gathers no history. A change of this state starts a new epoch, so no
    // record mixes samples from both sides of a gap.
    const auto capture = !s.off && history.clipCaptureEnabled.load (std::memory_order_acquire);
    if (capture != captureActive)
    {
        captureActive = capture;
        restartHistory();
    }

    if (s.driveDb != lastDriveDb)
    {
        lastDriveDb = s.driveDb;
        driveGain.setTargetValue (gainFromDb (s.driveDb));
    }
    if (s.thresholdDb != lastThresholdDb)
    {
        lastThresholdDb = s.thresholdDb;
        thresholdGain.setTargetValue (gainFromDb (s.thresholdDb));
    }
    softness.setTargetValue (s.softness);
    modeBlend.setTargetValue (s.soft ? 1.0f : 0.0f);
    if (s.outputDb != lastOutputDb)
    {
        lastOutputDb = s.outputDb;
        outputGain.setTargetValue (gainFromDb (s.outputDb));
    }
    mix.setTargetValue (s.mix);

    if (s.off)
    {
        bypass.setTargetValue (1.0f);
        warming = false;
        warmupRemaining = 0;
    }
    else if (!idle && !warming)
    {
        // Held back while idle or warming, because the current path's filters are not filled yet;
        // processMode starts this ramp when the warm-up ends.
        bypass.setTargetValue (0.0f);
    }

    if (s.oversampling != currentMode)
    {
        const auto n = s.oversampling;
        currentMode = n;

        if (idle || warming)
        {
            // Nothing of the old mode is heard: the new path takes over at once.
            resetPath (n);
            setWeightsOneHot (n);
            switchWait = 0;
            crossfadeRemaining = 0;
            if (!s.off)
            {
                warming = true;
                warmupRemaining = warmupSamples (latencySamples);
                bypass.setTargetValue (1.0f);
            }
        }
        else
        {
            // The paths that carry weight stay heard while the new one fills its filters.
            if (weights[n] <= weightFloor)
                resetPath (n);
            // processMode counts this down and then starts the crossfade. A path without weight
            // runs unheard in the meantime; one that still carries weight, as when switching back
            // in mid-crossfade, has kept its state.
            switchWait = warmupSamples (latencySamples);
            crossfadeRemaining = 0;
            // The weights freeze at their present mix until startModeCrossfade picks them up from
            // there.
            std::fill (std::begin (weightSteps), std::end (weightSteps), 0.0f);
        }
    }

    // Idle starts only when the bypass ramp has arrived, so the fade to dry is complete before the
    // paths stop running.
    if (s.off && !bypass.isSmoothing() && bypass.getCurrentValue() >= bypassSettled)
    {
        setWeightsOneHot (currentMode);
        switchWait = warmupRemaining = crossfadeRemaining = 0;
        idle = true;
        warming = false;

        for (int start = 0; start < numSamples; start += chunkSamples)
            processDelayOnly (channels, ch, start, std::min (chunkSamples, numSamples - start), deltaChannels);
        return;
    }

    // The paths have not run while idle, so their state is out of date. The current one is reset
    // and runs with the bypass held at 1 until the warm-up ends, which leaves the delayed dry
    // signal on the output meanwhile.
    if (idle)
    {
        resetPath (currentMode);
        setWeightsOneHot (currentMode);
        switchWait = crossfadeRemaining = 0;
        idle = false;
        warming = true;
        warmupRemaining = warmupSamples (latencySamples);
        bypass.setTargetValue (1.0f);
    }

    // Chunks keep n within the fixed buffers and the arrays on the stack.
    for (int start = 0; start < numSamples; start += chunkSamples)
        processMode (channels, ch, start, std::min (chunkSamples, numSamples - start), deltaChannels);
}

// Keeps the dry delay running, so the latency is the same in bypass and the delay already holds
// recent audio on waking.
void ClipEngine::processDelayOnly (float* const* channels, int ch, int start, int n,
                                   float* const* deltaChannels) noexcept
{
    // The delay cleans what it takes in.
    float* const delayed[] = { ch > 0 ? channels[0] + start : nullptr, ch > 1 ? channels[1] + start : nullptr };
    dryDelay.processBlock (ch, delayed, n);

    if (deltaChannels != nullptr)
        for (int c = 0; c < ch; ++c)
            std::fill (deltaChannels[c] + start, deltaChannels[c] + start + n, 0.0f);

    for (auto* ramp : { &driveGain, &thresholdGain, &softness, &modeBlend, &outputGain, &mix, &bypass })
        ramp->skip (n);

    // These follow the ramps while idle, so that an oversampled path does not interpolate from an
    // old setting on waking.
    previousThreshold = thresholdGain.getCurrentValue();
    previousSoftness = softness.getCurrentValue();
    previousModeBlend = modeBlend.getCurrentValue();
}

void ClipEngine::processMode (float* const* channels, int ch, int start, int n, float* const* deltaChannels) noexcept
{
    auto* dryLeft = dryBuffer.getWritePointer (0);
    auto* dryRight = dryBuffer.getWritePointer (1);
    auto* drivenLeft = drivenBuffer.getWritePointer (0);
    auto* drivenRight = drivenBuffer.getWritePointer (1);

    float frameDriveGain[chunkSamples];
    advanceRamp (driveGain, n, [&] (int i, float v) { frameDriveGain[i] = v; });
    advanceRamp (thresholdGain, n, [this] (int i, float v) { frameParameters[i].threshold = v; });
    advanceRamp (softness, n, [this] (int i, float v) { frameParameters[i].softness = v; });
    advanceRamp (modeBlend, n, [this] (int i, float v) { frameParameters[i].modeBlend = v; });
    advanceRamp (outputGain, n, [this] (int i, float v) { frameOutputGain[i] = v; });
    advanceRamp (mix, n, [this] (int i, float v) { frameMix[i] = v; });

    if (warming)
    {
        // Stepped sample by sample because the target can change inside the chunk: when the count
        // reaches 0, the ramp towards 0 starts on that same sample.
        for (int i = 0; i < n; ++i)
        {
            if (warming && warmupRemaining > 0 && --warmupRemaining == 0)
            {
                warming = false;
                bypass.setTargetValue (0.0f);
            }
            frameBypass[i] = bypass.getNextValue();
        }
    }
    else
    {
        advanceRamp (bypass, n, [this] (int i, float v) { frameBypass[i] = v; });
    }

    // The input is copied out first because channels is overwritten with the result further down.
    // A mono input runs as a pair with a silent right channel.
    for (int i = 0; i < n; ++i)
    {
        const auto x0 = sampleguards::clean (channels[0][start + i]);
        const auto x1 = ch == 2 ? sampleguards::clean (channels[1][start + i]) : 0.0f;

        dryLeft[i] = x0;
        dryRight[i] = x1;
        drivenLeft[i] = x0 * frameDriveGain[i];
        drivenRight[i] = x1 * frameDriveGain[i];
    }

    float* const dryChannels[] = { dryLeft, dryRight };
    // The dry copy alone is delayed here; the driven one stays undelayed, since each path adds its
    // own latency and padding.
    dryDelay.processBlock (2, dryChannels, n);

    float chunkMaxRatio = 0.0f;
    // During the wait and the crossfade the current path runs even at weight 0, so its filters
    // fill. No other path gains weight within the chunk, so each path mixed below has been
    // processed.
    for (int k = 0; k < numPaths; ++k)
        if (std::abs (weights[k]) > weightFloor || (k == currentMode && (switchWait > 0 || crossfadeRemaining > 0)))
            processPath (k, drivenBuffer, n, ch, captureActive, deltaChannels != nullptr, chunkMaxRatio);

    // Updated after all paths have run, because each oversampled path starts its interpolation
    // from the last chunk's values.
    previousThreshold = frameParameters[n - 1].threshold;
    previousSoftness = frameParameters[n - 1].softness;
    previousModeBlend = frameParameters[n - 1].modeBlend;

    const float* clipped[numPaths][2] {};
    const float* removed[numPaths][2] {};
    for (int k = 0; k < numPaths; ++k)
        for (int c = 0; c < 2; ++c)
        {
            clipped[k][c] = paths[k].clippedBuffer.getReadPointer (c);
            removed[k][c] = paths[k].deltaBuffer.getReadPointer (c);
        }

    // The share of processed signal: a bypass of 0.25 and a mix of 0.8 give 0.6, which leaves 0.4
    // of the dry signal.
    float amount[chunkSamples];
    for (int i = 0; i < n; ++i)
        amount[i] = (1.0f - frameBypass[i]) * frameMix[i];

    if (switchWait == 0 && crossfadeRemaining == 0)
    {
        // The weights hold still for the whole chunk: mix channel by channel.
        int active[numPaths] {}, numActive = 0;
        for (int k = 0; k < numPaths; ++k)
            if (std::abs (weights[k]) > weightFloor)
                active[numActive++] = k;

        for (int c = 0; c < ch; ++c)
        {
            const auto* dry = dryBuffer.getReadPointer (c);
            auto* out = channels[c] + start;
            for (int i = 0; i < n; ++i)
            {
                float wet = 0.0f;
                for (int a = 0; a < numActive; ++a)
                    wet += weights[active[a]] * clipped[active[a]][c][i];
                // Written as dry plus a difference, so an amount of 0 returns the delayed input
                // and the output gain acts on the wet part alone.
                out[i] = sampleguards::clean (dry[i] + amount[i] * (wet * frameOutputGain[i] - dry[i]));
            }

            if (deltaChannels != nullptr)
            {
                auto* deltaOut = deltaChannels[c] + start;
                for (int i = 0; i < n; ++i)
                {
                    float delta = 0.0f;
                    for (int a = 0; a < numActive; ++a)
                        delta += weights[active[a]] * removed[active[a]][c][i];
                    // The output gain is left out: the delta is the removed part at the driven
                    // level.
                    deltaOut[i] = sampleguards::clean (amount[i] * delta);
                }
            }
        }
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            // The frame that ends the wait just sets the steps; the weights begin to move on the
            // next one.
            if (switchWait > 0)
            {
                if (--switchWait == 0)
                    startModeCrossfade();
            }
            else if (crossfadeRemaining > 0)
            {
                for (int k = 0; k < numPaths; ++k)
                    weights[k] = std::clamp (weights[k] + weightSteps[k], 0.0f, 1.0f);
                // Puts the weights on exactly 0 and 1, removing the rounding that the added steps
                // have left, so the old paths stop being processed.
                if (--crossfadeRemaining == 0)
                    setWeightsOneHot (currentMode);
            }

            for (int c = 0; c < ch; ++c)
            {
                float wet = 0.0f, delta = 0.0f;
                for (int k = 0; k < numPaths; ++k)
                {
                    if (std::abs (weights[k]) > weightFloor)
                    {
                        wet += weights[k] * clipped[k][c][i];
                        if (deltaChannels != nullptr)
                            delta += weights[k] * removed[k][c][i];
                    }
                }

                const auto dry = dryBuffer.getSample (c, i);
                channels[c][start + i] = sampleguards::clean (dry + amount[i] * (wet * frameOutputGain[i] - dry));
                if (deltaChannels != nullptr)
                    deltaChannels[c][start + i] = sampleguards::clean (amount[i] * delta);
            }
        }
    }

    // A ratio of 2 is reported as about 6 dB; 1 or less counts as 0.
    if (captureActive)
        history.raiseOverDbMax (chunkMaxRatio > 1.0f ? 20.0f * std::log10 (chunkMaxRatio) : 0.0f);
}

void ClipEngine::processPath (int k, const juce::AudioBuffer<float>& driven, int n, int ch, bool capture,
                              bool wantDelta, float& chunkMaxRatio) noexcept
{
    auto& path = paths[k];
    // During a crossfade several paths run over the same frames; the current one alone feeds the
    // history, so no frame is counted twice.
    const auto withHistory = capture && k == currentMode;

    if (path.oversampler == nullptr)
        processUnoversampled (path, driven, n, ch, withHistory, wantDelta, chunkMaxRatio);
    else
        processOversampled (k, driven, n, ch, withHistory, wantDelta, chunkMaxRatio);

    // Every path meets the dry signal 65 samples after its input.
    auto* clippedLeft = path.clippedBuffer.getWritePointer (0);
    auto* clippedRight = path.clippedBuffer.getWritePointer (1);
    auto* deltaLeft = path.deltaBuffer.getWritePointer (0);
    auto* deltaRight = path.deltaBuffer.getWritePointer (1);

    float* const clipped[] = { clippedLeft, clippedRight };
    path.clippedDelay.processBlock (2, clipped, n);

    if (wantDelta)
    {
        float* const removed[] = { deltaLeft, deltaRight };
        path.deltaDelay.processBlock (2, removed, n);
    }
}

void ClipEngine::processUnoversampled (ClipPath& path, const juce::AudioBuffer<float>& driven, int n, int ch,
                                       bool withHistory, bool wantDelta, float& chunkMaxRatio) noexcept
{
    for (int c = 0; c < 2; ++c)
        path.clippedBuffer.copyFrom (c, 0, driven, c, 0, n);

    float* clipped[2] = { path.clippedBuffer.getWritePointer (0), path.clippedBuffer.getWritePointer (1) };
    float* removed[2] = { path.deltaBuffer.getWritePointer (0), path.deltaBuffer.getWritePointer (1) };

    auto parameters = frameParameters[0];
    ClipCurve<float> curve (parameters.threshold, parameters.softness, parameters.modeBlend);

    for (int i = 0; i < n; ++i)
    {
        const auto& p = frameParameters[i];
        // The curve is rebuilt only when a parameter has moved, so steady settings cost one
        // construction per chunk.
        if (p.threshold != parameters.threshold || p.softness != parameters.softness ||
            p.modeBlend != parameters.modeBlend)
        {
            parameters = p;
            curve = ClipCurve<float> (p.threshold, p.softness, p.modeBlend);
        }

        HistoryRange range;
        for (int c = 0; c < 2; ++c)
        {
            const auto x = clipped[c][i];
            const auto y = curve.clip (x);
            clipped[c][i] = y;
            if (wantDelta)
                removed[c][i] = x - y;
            if (withHistory && c < ch)
                range.add (x, y);
        }

        if (withHistory)
        {
            chunkMaxRatio = std::max (chunkMaxRatio, range.ratio);
            collectHistory (range.minimum, range.maximum, range.outMinimum, range.outMaximum, range.ratio, 0);
        }
    }
}

void ClipEngine::processOversampled (int k, const juce::AudioBuffer<float>& driven, int n, int ch, bool withHistory,
                                     bool wantDelta, float& chunkMaxRatio) noexcept
{
    using Pair = ClipOversampler::Pair;

    auto& path = paths[k];
    auto& oversampler = *path.oversampler;
    const auto factor = oversampler.getFactor();
    const auto* drivenLeft = driven.getReadPointer (0);
    const auto* drivenRight = driven.getReadPointer (1);
    auto* clippedLeft = path.clippedBuffer.getWritePointer (0);
    auto* clippedRight = path.clippedBuffer.getWritePointer (1);
    auto* deltaLeft = path.deltaBuffer.getWritePointer (0);
    auto* deltaRight = path.deltaBuffer.getWritePointer (1);

    // Starts from the last frame of the previous chunk, so a parameter ramp continues across the
    // boundary.
    FrameParameters p0 { previousThreshold, previousSoftness, previousModeBlend };
    ClipCurve<double> steadyCurve (p0.threshold, p0.softness, p0.modeBlend);
    FrameParameters steadyParameters = p0;
    auto movingCurve = steadyCurve;

    for (int i = 0; i < n; ++i)
    {
        const auto& p1 = frameParameters[i];
        // Steady means equal to the frame before, in which case one curve serves all sub-samples.
        // While a ramp runs, a new curve is built for each sub-sample.
        const auto steady = p1.threshold == p0.threshold && p1.softness == p0.softness && p1.modeBlend == p0.modeBlend;
        if (steady && (p1.threshold != steadyParameters.threshold || p1.softness != steadyParameters.softness ||
                       p1.modeBlend != steadyParameters.modeBlend))
        {
            steadyParameters = p1;
            steadyCurve = ClipCurve<double> (p1.threshold, p1.softness, p1.modeBlend);
        }

        Pair up[ClipOversampler::maxFactor], clipped[ClipOversampler::maxFactor], removed[ClipOversampler::maxFactor];
        oversampler.upsample ({ (double) drivenLeft[i], (double) drivenRight[i] }, up);

        HistoryRange range;
        for (int j = 0; j < factor; ++j)
        {
            // Parameters move linearly across the sub-samples; the last one takes this frame's.
            const auto position = (double) (j + 1) / (double) factor;
            const auto& curve = steady ? steadyCurve
                                       : (movingCurve = ClipCurve<double> (
                                              p0.threshold + position * ((double) p1.threshold - p0.threshold),
                                              p0.softness + position * ((double) p1.softness - p0.softness),
                                              p0.modeBlend + position * ((double) p1.modeBlend - p0.modeBlend)));

            const double inputs[2] = { up[j].left, up[j].right };
            double outputs[2], rest[2];
            for (int c = 0; c < 2; ++c)
            {
                // The last sub-sample is kept in the path, so the averaging also spans frames and
                // chunks.
                const auto a = path.previousInput[c];
                const auto b = inputs[c];
                path.previousInput[c] = b;
                // The mean of the curve between two neighbouring sub-samples. With a hard ceiling
                // of 1, a = 0.5 and b = 1.5 give (1 - 0.125) / 1 = 0.875.
                outputs[c] = curve.antiderivativeClip (a, b);
                // The output is a mean over the same two inputs, so their midpoint is the value
                // that lines up with it. Below the knee the two are equal and the delta is 0; for
                // 0.5 and 1.5 it is 1 - 0.875 = 0.125.
                const auto midpoint = (a + b) * 0.5;
                rest[c] = midpoint - outputs[c];
                if (withHistory && c < ch)
                    range.add ((float) midpoint, (float) outputs[c]);
            }

            clipped[j] = { outputs[0], outputs[1] };
            removed[j] = { rest[0], rest[1] };
        }

        if (withHistory)
        {
            chunkMaxRatio = std::max (chunkMaxRatio, range.ratio);
            collectHistory (range.minimum, range.maximum, range.outMinimum, range.outMaximum, range.ratio, k);
        }

        const auto y = oversampler.downsample (ClipOversampler::Chain::clipped, clipped);
        clippedLeft[i] = (float) y.left;
        clippedRight[i] = (float) y.right;

        if (wantDelta)
        {
            // This chain runs only when wanted, which is why resetPathDelta clears it before a
            // delta output starts again.
            const auto d = oversampler.downsample (ClipOversampler::Chain::delta, removed);
            deltaLeft[i] = (float) d.left;
            deltaRight[i] = (float) d.right;
        }

        p0 = p1;
    }
}

void ClipEngine::collectHistory (float inputMin, float inputMax, float outputMin, float outputMax, float ratio,
                                 int path) noexcept
{
    auto& record = pendingRecord;
    // A new record starts from 0 rather than from the first frame's values, in line with the
    // extremes HistoryRange delivers.
    if (recordFill == 0)
    {
        record.inputMin = record.inputMax = record.outputMin = record.outputMax = 0.0f;
        recordMaxRatio = 0.0f;
    }

    record.inputMin = std::min (record.inputMin, inputMin);
    record.inputMax = std::max (record.inputMax, inputMax);
    record.outputMin = std::min (record.outputMin, outputMin);
    record.outputMax = std::max (record.outputMax, outputMax);
    recordMaxRatio = std::max (recordMaxRatio, ratio);
    // Overwritten on each frame, so a record that spans a mode switch reports the newer path.
    record.state = path;
    ++recordFill;

    if (recordFill >= samplesPerRecord)
    {
        record.overDb = recordMaxRatio > 1.0f ? 20.0f * std::log10 (recordMaxRatio) : 0.0f;
        // Numbers start at 1 after a restart, since clearHistoryCollector sets the counter to 0.
        record.sequence = ++recordSequence;
        record.epoch = history.epoch.load (std::memory_order_relaxed);
        record.sampleRate = history.sampleRate.load (std::memory_order_relaxed);
        record.samplesPerRecord = (uint32_t) samplesPerRecord;
        history.push (record);
        recordFill = 0;
    }
}
