/*
 * Float fields pass through unclamped once finite, while the two choice fields are clamped and cut
 * to whole numbers here.
 */
#include "ClipSettings.h"

#include <algorithm>
#include <cmath>

namespace
{
float finiteOr (float value, float fallback) noexcept
{
    return std::isfinite (value) ? value : fallback;
}

int32_t choiceIndex (float value, double fallback, double maxIndex) noexcept
{
    const auto v = std::isfinite (value) ? (double) value : fallback;
    // Clamping comes before the cast because converting an out-of-range double to int32_t is
    // undefined. The cast truncates, so 1.9 gives 1.
    return (int32_t) std::clamp (v, 0.0, maxIndex);
}
} // namespace

ClipSettings ClipSettings::fromRawValues (float enabled, float driveDb, float thresholdDb, float softness,
                                          float outputDb, float mix, float mode, float oversampling) noexcept
{
    ClipSettings settings;
    settings.driveDb = finiteOr (driveDb, 0.0f);
    settings.thresholdDb = finiteOr (thresholdDb, -1.0f);
    settings.softness = finiteOr (softness, 0.5f);
    settings.outputDb = finiteOr (outputDb, 0.0f);
    settings.mix = finiteOr (mix, 1.0f);
    settings.mode = choiceIndex (mode, 0.0, 1.0);
    // A non-finite value gives 2 (4x), not the record's initial 0.
    settings.oversampling = choiceIndex (oversampling, 2.0, 3.0);
    // The sense flips: 0.5 and above leaves the clipper in, while NaN or infinity switches it out.
    settings.off = !(std::isfinite (enabled) && enabled >= 0.5f);
    return settings;
}
