/*
 * Decides whether a check may start, letting a running check outrank force, and force outrank the
 * automatic choice and waiting time.
 */
#include "updates/CheckThrottle.h"

namespace vorelupdates
{

bool mayStartCheck (bool force, bool automatic, bool inProgress, UpdateState state, double lastCheckMs,
                    double nowMs) noexcept
{
    if (inProgress)
        return false;

    if (force)
        return true;

    if (!automatic)
        return false;

    if (lastCheckMs < 0.0)
        return true;

    const auto interval = state == UpdateState::failed ? retryIntervalMs : checkIntervalMs;
    // After a failure, 59 minutes is refused and 60 accepted.
    return nowMs - lastCheckMs >= interval;
}

bool areUpdateChecksDisabled()
{
    return juce::SystemStats::getEnvironmentVariable ("VOREL_DISABLE_UPDATE_CHECKS", {}) == "1";
}

} // namespace vorelupdates
