/*
 * Checks a record of settings in two ways: the values a default-built record holds, and the values
 * fromRawValues makes of eight raw floats. Finite levels must come through even when out of range,
 * non-finite ones fall back to fixed values, and the two choices become integers within their
 * ranges.
 */
#include "dsp/engine/ClipSettings.h"

#include <gtest/gtest.h>

#include <limits>

TEST (ClipSettings, DefaultRecordAndBuilderRules)
{
    const ClipSettings defaults;
    EXPECT_EQ (defaults.driveDb, 0.0f);
    EXPECT_EQ (defaults.thresholdDb, -1.0f);
    EXPECT_EQ (defaults.softness, 0.5f);
    EXPECT_EQ (defaults.outputDb, 0.0f);
    EXPECT_EQ (defaults.mix, 1.0f);
    EXPECT_EQ (defaults.mode, 0);
    EXPECT_EQ (defaults.oversampling, 0);
    EXPECT_FALSE (defaults.off);

    // Values are copied as they come; the engine clamps them.
    const auto copied = ClipSettings::fromRawValues (1.0f, 40.0f, -30.0f, 2.0f, 20.0f, -1.0f, 1.0f, 3.0f);
    EXPECT_EQ (copied.driveDb, 40.0f);
    EXPECT_EQ (copied.thresholdDb, -30.0f);
    EXPECT_EQ (copied.softness, 2.0f);
    EXPECT_EQ (copied.outputDb, 20.0f);
    EXPECT_EQ (copied.mix, -1.0f);
    EXPECT_EQ (copied.mode, 1);
    EXPECT_EQ (copied.oversampling, 3);
    EXPECT_FALSE (copied.off);

    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    // The fallback is not simply the default record: without finite input oversampling becomes 2
    // rather than 0, and off becomes true.
    const auto fallback = ClipSettings::fromRawValues (nan, nan, inf, -inf, nan, nan, nan, nan);
    EXPECT_EQ (fallback.driveDb, 0.0f);
    EXPECT_EQ (fallback.thresholdDb, -1.0f);
    EXPECT_EQ (fallback.softness, 0.5f);
    EXPECT_EQ (fallback.outputDb, 0.0f);
    EXPECT_EQ (fallback.mix, 1.0f);
    EXPECT_EQ (fallback.mode, 0);
    EXPECT_EQ (fallback.oversampling, 2);
    EXPECT_TRUE (fallback.off);

    struct ChoiceCase
    {
        float raw;
        int mode, oversampling;
    };
    // 0.7 giving 0 and 2.9 giving 2 show truncation, not rounding. The result is held to 0..1 for
    // mode and 0..3 for oversampling, so 9 gives 1 and 3.
    const ChoiceCase choices[] = { { -1.0f, 0, 0 }, { 0.7f, 0, 0 }, { 1.5f, 1, 1 }, { 2.9f, 1, 2 }, { 9.0f, 1, 3 } };
    for (const auto& c : choices)
    {
        const auto s = ClipSettings::fromRawValues (1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, c.raw, c.raw);
        EXPECT_EQ (s.mode, c.mode) << c.raw;
        EXPECT_EQ (s.oversampling, c.oversampling) << c.raw;
    }

    // The first raw value means on from exactly 0.5 upward.
    EXPECT_TRUE (ClipSettings::fromRawValues (0.4999f, 0, 0, 0, 0, 0, 0, 0).off);
    EXPECT_FALSE (ClipSettings::fromRawValues (0.5f, 0, 0, 0, 0, 0, 0, 0).off);
}
