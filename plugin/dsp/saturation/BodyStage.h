#pragma once

#include <cstdint>

// The body ("Upward Mass") stage of a saturation path: it adds an upward-compressed copy of the
// saturated band to the harmonics, so that parts well below the band's own envelope gain weight
// while parts at the envelope stay and parts above it are lowered. Its slow controls run at the
// path's input rate, its curve and filters at the oversampled rate. It rests (and costs a
// comparison) while its amount is 0 and its tails have died away.
// Audio thread; no allocation.
class BodyStage
{
public:
    static constexpr int maxOversampling = 8;

    // The oversampled rate in Hz and the oversampling factor (1..8); resets.
    void prepare (double sampleRate, int32_t oversamplingFactor) noexcept;

    // Current values jump to their targets; every state is cleared and the stage rests.
    void reset() noexcept;

    // Targets from the band: the body amount (0..1) and the weights of the plain and low-passed
    // body signal, which follow the band frequency in Hz.
    void setTargets (double amount, double frequencyHz) noexcept;

    // Adds the body signal to the wet arrays. dry and wet hold `oversampling` values per input
    // sample; inputSamples input samples. Audio thread.
    void process (const double* dryLeft, const double* dryRight, double* wetLeft, double* wetRight,
                  int32_t inputSamples) noexcept;

    // Active: the amount or its target above 0, or tails still ringing.
    bool isActive() const noexcept { return amount > 0.0 || targetAmount > 0.0 || !quiet; }
    bool isQuiet() const noexcept { return quiet; }
    int32_t getOversampling() const noexcept { return oversampling; }
    int32_t getHoldLength() const noexcept { return holdLength; }
    double getAmount() const noexcept { return amount; }
    double getWeightA() const noexcept { return weightA; }
    double getWeightB() const noexcept { return weightB; }
    double getTargetWeightA() const noexcept { return targetWeightA; }
    double getTargetWeightB() const noexcept { return targetWeightB; }

    // The running level state a quality switch hands to the stage of the next path.
    void takeRunningState (const BodyStage& other) noexcept;

private:
    void clearLevelAndChannels() noexcept;
    bool tailsAtRest() const noexcept;

    int32_t oversampling = 1;
    int32_t holdLength = 960;
    int32_t holdCounter = 0;

    double smoothingCoefficient = 0.0;
    double peakReleaseCoefficient = 0.0;
    double envelopeCoefficient = 0.0;
    double gateAttackCoefficient = 0.0;
    double gateReleaseCoefficient = 0.0;
    double dcPole = 0.0;
    double lowPassCoefficient = 0.0;

    double targetAmount = 0.0, targetWeightA = 1.0, targetWeightB = 0.0;
    double amount = 0.0, weightA = 1.0, weightB = 0.0;

    double cachedLevelFactor = 0.0;
    bool cacheValid = false;
    double peak = 0.0, envelope = 0.0, gate = 0.0;

    double previousDry[2] {};
    double previousMixed[2] {};
    double previousRoot[2] { 1.0, 1.0 };
    double previousCurve[2] {};
    double dcOutput[2] {};
    double lowPassState[2] {};

    bool quiet = true;
};
