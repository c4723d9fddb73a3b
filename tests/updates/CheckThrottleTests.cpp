/*
 * Checks the two decisions that come before an update check: whether enough time has passed to
 * start one, and whether the environment switches checks off. mayStartCheck gets the state and
 * both times as arguments, so its cases need no clock and no waiting. The switch is read from a
 * real environment variable, which each case sets for itself.
 */
#include <gtest/gtest.h>

#include "updates/CheckThrottle.h"
#include "updates/UpdateTestSupport.h"

namespace
{
using namespace vorelupdates;

constexpr double hourMs = 3600.0 * 1000.0;
constexpr double dayMs = 24.0 * hourMs;

struct ThrottleCase
{
    const char* name;
    bool force, automatic, inProgress;
    UpdateState state;
    // A lastCheckMs of -1.0 means that no check has been made; 0.0 is a real time and does
    // throttle.
    double lastCheckMs, nowMs;
    bool starts;
};

class CheckThrottle : public ::testing::TestWithParam<ThrottleCase>
{
};

TEST_P (CheckThrottle, DecidesWhetherARequestStartsACheck)
{
    const auto& c = GetParam();
    EXPECT_EQ (mayStartCheck (c.force, c.automatic, c.inProgress, c.state, c.lastCheckMs, c.nowMs), c.starts);
}

const auto upToDate = UpdateState::upToDate;
const auto failed = UpdateState::failed;
const auto idle = UpdateState::idle;
const double t0 = 5000.0;

// The wait is a day, or an hour after a failure, and a check may start at exactly that moment.
// updateFoundWaitsADay looks two hours later, past the hour but short of the day, so it would
// catch the failure interval being used for a success. force overrides the wait and the automatic
// choice, but not a check in progress.
INSTANTIATE_TEST_SUITE_P (
    Cases, CheckThrottle,
    ::testing::Values (
        ThrottleCase { "neverChecked", false, true, false, idle, -1.0, 0.0, true },
        ThrottleCase { "neverCheckedAutomaticOff", false, false, false, idle, -1.0, 0.0, false },
        ThrottleCase { "withinADay", false, true, false, upToDate, t0, t0 + dayMs - 1.0, false },
        ThrottleCase { "exactlyADayLater", false, true, false, upToDate, t0, t0 + dayMs, true },
        ThrottleCase { "moreThanADayLater", false, true, false, upToDate, t0, t0 + 2.0 * dayMs, true },
        ThrottleCase { "afterFailureWithinAnHour", false, true, false, failed, t0, t0 + hourMs - 1.0, false },
        ThrottleCase { "afterFailureExactlyAnHour", false, true, false, failed, t0, t0 + hourMs, true },
        ThrottleCase { "updateFoundWaitsADay", false, true, false, UpdateState::updateAvailable, t0, t0 + 2.0 * hourMs,
                       false },
        ThrottleCase { "forcedRightAfter", true, true, false, upToDate, t0, t0 + 1.0, true },
        ThrottleCase { "forcedWithAutomaticOff", true, false, false, upToDate, t0, t0 + 1.0, true },
        ThrottleCase { "forcedWhileRunning", true, true, true, UpdateState::checking, t0, t0 + dayMs, false },
        ThrottleCase { "unforcedWhileRunning", false, true, true, UpdateState::checking, -1.0, t0, false },
        ThrottleCase { "lastCheckAtZeroCounts", false, true, false, upToDate, 0.0, 1.0, false }),
    updatetests::CaseName());

struct DisableCase
{
    const char* name;
    std::optional<std::string> value;
    bool disabled;
};

class UpdateChecksDisabled : public ::testing::TestWithParam<DisableCase>
{
};

TEST_P (UpdateChecksDisabled, OnlyByExactlyOne)
{
    const auto& c = GetParam();
    // Must be set before the call below and stay alive during it. An empty optional stands for an
    // unset variable, which is a different case from an empty value.
    const updatetests::ScopedEnvironmentVariable variable ("VOREL_DISABLE_UPDATE_CHECKS", c.value);
    EXPECT_EQ (areUpdateChecksDisabled(), c.disabled);
}

// The match is exact, without trimming or reading words as true, so checks stay on for anything
// but "1".
INSTANTIATE_TEST_SUITE_P (Cases, UpdateChecksDisabled,
                          ::testing::Values (DisableCase { "one", std::string ("1"), true },
                                             DisableCase { "unset", std::nullopt, false },
                                             DisableCase { "empty", std::string(), false },
                                             DisableCase { "wordTrue", std::string ("true"), false },
                                             DisableCase { "leadingSpace", std::string (" 1"), false },
                                             DisableCase { "trailingSpace", std::string ("1 "), false },
                                             DisableCase { "zero", std::string ("0"), false }),
                          updatetests::CaseName());
} // namespace
