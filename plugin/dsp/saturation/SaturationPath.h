#pragma once

#include "CleanDenseVesk.h"
#include "HfSaturator.h"
#include "dsp/engine/StereoPair.h"

#include <cstdint>

// One oversampling rate (2x, 4x or 8x) of a band saturator: it turns one base-rate sample of the
// band-region signal into the harmonics the saturation adds, 38 base-rate samples later at every
// rate, so the saturator can crossfade between rates without a change of delay.
// prepare may run on the message thread or in prepareToPlay; everything else on the audio
// thread, without allocation.
class SaturationPath
{
public:
    static constexpr int latencySamples = 38;

    // What one base-rate sample gives: the harmonics pair and the body ratio 0..1 (1 while the
    // body stage has not raised the level).
    struct Output
    {
        StereoPair harmonics {};
        double bodyRatio = 1.0;
    };

    // factor: 2, 4 or 8. Constructed unprepared: base rate 0, band frequency 1000 Hz.
    explicit SaturationPath (int32_t factor);

    // Base rate in Hz and character type (0..3). The full preparation runs whenever the rate
    // differs from the last one, always on the first call; then the path is reset.
    void prepare (double sampleRate, int32_t characterType);

    // Clears the stages and every ring and energy of the path.
    void reset() noexcept;

    // One base-rate sample; drives in dB at the start and end of the sample.
    Output process (StereoPair x, double driveStartDb, double driveEndDb) noexcept;

    // Starts the clean-dense stage's 40 ms crossfade to a character type (0..3).
    void setCharacter (int32_t characterType) noexcept;

    // The band frequency the level compensation adapts to, in Hz (clamped to 20..20000).
    void setBandFrequency (double frequencyHz) noexcept;

    // The targets of the stages from the band: its frequency in Hz, body amount 0..1, channel
    // code 0..4, mono input, character type 0..3. Cheap when nothing changed; any sample.
    void setStageTargets (double frequencyHz, double body, int32_t channel, bool mono, int32_t characterType) noexcept;

    // Hand-over of running state to the path a quality switch moves to.
    static void takeBodyState (SaturationPath& pending, const SaturationPath& current) noexcept;
    static void takeRunningState (SaturationPath& pending, const SaturationPath& current) noexcept;

    int32_t getFactor() const noexcept { return factor; }
    double getSampleRate() const noexcept { return sampleRate; }
    double getBandFrequency() const noexcept { return bandFrequency; }
    bool isPrepared() const noexcept { return sampleRate > 0.0; }
    const HfSaturator& getHf() const noexcept { return hf; }
    const kestrum::CleanDenseVesk& getCleanDense() const noexcept { return cleanDense; }

private:
    struct StageTargets
    {
        double frequencyHz = -1.0;
        double body = -1.0;
        int32_t channel = -1;
        bool mono = false;
        int32_t characterType = -1;

        bool operator== (const StageTargets& o) const noexcept
        {
            return frequencyHz == o.frequencyHz && body == o.body && channel == o.channel && mono == o.mono &&
                   characterType == o.characterType;
        }
    };

    kestrum::CleanDenseVesk cleanDense;
    HfSaturator hf;
    int32_t factor = 2;
    double sampleRate = 0.0;
    bool cleanDenseIdle = false;
    double energyCoefficient = 0.0;
    double energyBefore = 0.0;
    double energyAfter = 0.0;
    double bandFrequency = 1000.0;
    StageTargets stageTargets {};
};
