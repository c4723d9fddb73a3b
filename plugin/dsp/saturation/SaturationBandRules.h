#pragma once

#include "dsp/SampleGuards.h"
#include "processor/SettingsSnapshot.h"

#include <algorithm>
#include <cstdint>

// How the saturation reads a band's settings; shared by the saturator and its stages.
namespace saturationrules
{
// Character numbers as every saturation stage uses them.
constexpr int32_t warmTape = 0;
constexpr int32_t warmTube = 1;
constexpr int32_t cleanDense = 2;
constexpr int32_t bulk = 3;

inline int32_t characterType (const BandSettings& s) noexcept
{
    if (s.cleanDense)
        return cleanDense;
    if (s.bulk)
        return bulk;
    return s.mode == 1 ? warmTube : warmTape;
}

// An enabled, unbypassed Bell with its saturation switched on.
inline bool isSaturatingBell (const BandSettings& s) noexcept
{
    return s.enabled && !s.bypassed && s.type == 0 && s.kestrum;
}

// Drive + extra + boost, each cleaned and clamped to its part of the range, in dB (0..36).
inline double totalDriveDb (const BandSettings& s) noexcept
{
    return std::clamp (sampleguards::clean (s.drive), 0.0, 24.0) +
           std::clamp (sampleguards::clean (s.driveExtra), 0.0, 6.0) +
           std::clamp (sampleguards::clean (s.driveBoost), 0.0, 6.0);
}

inline double smoothstep (double x) noexcept
{
    return x * x * (3.0 - 2.0 * x);
}
} // namespace saturationrules
