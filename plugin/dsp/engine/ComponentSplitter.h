#pragma once

#include "StereoPair.h"

#include <cstdint>

// Splits a stereo signal into a transient and a sustain part. Four bands (split at 120, 800 and
// 5000 Hz by one-pole low-passes) each get a weight that rises quickly when the band's short-term
// power jumps above its longer-term power, is held briefly and falls back over 35 ms; the
// transient part is the weighted sum of the bands and the sustain part the rest, so the two
// always add up to the input.
class ComponentSplitter
{
public:
    static constexpr int numSplitBands = 4;

    // Computes the coefficients for the rate and clears everything. Never allocates.
    void prepare (double sampleRate) noexcept;

    // Clears every state, power, weight and hold counter; the coefficients stay.
    void reset() noexcept;

    // One sample: out[0] is the transient part, out[1] the sustain part. Audio thread.
    void process (StereoPair out[2], const StereoPair& in) noexcept;

    double getWeight (int band) const noexcept { return weight[band]; }

private:
    StereoPair low120, low800, low5000;
    double c120 = 0.0, c800 = 0.0, c5000 = 0.0;
    double fastPower[numSplitBands] {};
    double slowPower[numSplitBands] {};
    double weight[numSplitBands] {};
    int32_t holdCounter[numSplitBands] {};
    double fastCoefficient = 0.0;
    double slowCoefficient = 0.0;
    double riseCoefficient = 0.0;
    double fallCoefficient = 0.0;
    int32_t holdLength = 1;
};
