#pragma once

#include <atomic>
#include <cstdint>

// The two-second output match: on request it measures the energy of the processed output and of
// the latency-aligned dry input over two seconds of un-bypassed audio, then attenuates whichever
// is louder (by at most 12 dB), so that toggling the bypass compares them at equal loudness.
//
// prepare runs where prepareToPlay runs; everything else on the audio thread, without allocation
// or lock. The three atomics are the editor's channel: it stores `command` and reads `state` and
// `differenceDb`.
class OutputMatcher
{
public:
    struct Pair
    {
        double left = 0.0;
        double right = 0.0;
    };

    enum Command : int32_t
    {
        noCommand = 0,
        startCommand = 1,
        resetCommand = 2
    };

    enum State : int32_t
    {
        idleState = 0,
        measuringState = 1,
        matchedState = 2,
        failedState = 3
    };

    static constexpr double windowSeconds = 2.0;
    static constexpr double smoothingSeconds = 0.012;
    static constexpr double maxCorrectionDb = 12.0;

    // Written by the editor (message thread), exchanged with 0 by takeCommand.
    std::atomic<int32_t> command { noCommand };
    // Written by the audio thread, read by the editor.
    std::atomic<int32_t> state { idleState };
    std::atomic<float> differenceDb { 0.0f };

    // Back to idle with unit gains; fixes the window and the 12 ms glide for the rate (Hz).
    void prepare (double sampleRate) noexcept;

    // Audio thread, once per block before processing: starts or resets on the editor's request.
    void takeCommand() noexcept;

    // Audio thread, once per block: true while the host calls its bypassed-processing path or
    // renders offline; the matcher then passes audio unchanged.
    void setOff (bool shouldBeOff) noexcept { off = shouldBeOff; }

    // True when processing would change nothing, so the caller may skip process.
    bool isIdle() const noexcept;

    // Audio thread, per output sample. `bypassed`: the output is the dry signal (the plug-in's
    // bypass is on). `enabled` is false while a monitor signal plays; it then passes unchanged.
    Pair process (Pair dry, Pair wet, bool bypassed, bool enabled) noexcept;

    double getGain() const noexcept { return gain; }
    double getDryGain() const noexcept { return dryGain; }
    double getWetGain() const noexcept { return wetGain; }

private:
    void finishMeasurement() noexcept;

    int32_t windowSamples = 96000;
    int32_t remaining = 0;
    bool off = false;
    double gain = 1.0;
    double dryGain = 1.0;
    double wetGain = 1.0;
    double dryEnergy = 0.0;
    double wetEnergy = 0.0;
    double smoothing = 0.002;
};
