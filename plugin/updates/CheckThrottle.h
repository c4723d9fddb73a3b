#pragma once

#include "updates/UpdateStatus.h"

namespace vorelupdates
{

// Unforced checks wait this long after the last one started, or the shorter retry time when it
// failed. A request exactly that long after goes ahead.
constexpr double checkIntervalMs = 24.0 * 60.0 * 60.0 * 1000.0;
constexpr double retryIntervalMs = 60.0 * 60.0 * 1000.0;

// Whether a request may start a check now. A forced request ignores the automatic choice and
// the intervals, but never starts a second check while one runs. lastCheckMs < 0: never checked.
bool mayStartCheck (bool force, bool automatic, bool inProgress, UpdateState state, double lastCheckMs,
                    double nowMs) noexcept;

// True when the environment variable VOREL_DISABLE_UPDATE_CHECKS is exactly "1".
bool areUpdateChecksDisabled();

} // namespace vorelupdates
