#pragma once

#include "processor/SettingsSnapshot.h"

#include <array>
#include <cstdint>

// What an engine instance hands its linear-phase renderer. The instance refreshes every field
// at the renderer's block ends except dynamicGain, which it writes every sample.
struct LinearPhaseSnapshot
{
    // The main bank's settings with frequency, gain (dB, without the dynamic gain) and q
    // replaced by each band filter's running values.
    std::array<BandSettings, numBands> bands {};

    // Each band's dynamic gain in dB at the last sample.
    std::array<double, numBands> dynamicGain {};

    // Each band's enable fade, 0..1.
    std::array<double, numBands> enableFade {};

    // Weight of each band on the transient and on the sustain path (1 and 1 for component All).
    std::array<double, numBands> transientWeight {};
    std::array<double, numBands> sustainWeight {};

    // The band whose contribution the difference output isolates; -1 for none.
    int32_t listenBand = -1;
};
