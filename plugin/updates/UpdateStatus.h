#pragma once

#include <juce_core/juce_core.h>

namespace vorelupdates
{

enum class UpdateState : juce::int32
{
    idle = 0,
    checking = 1,
    upToDate = 2,
    updateAvailable = 3,
    failed = 4
};

// What the checker publishes to the editor. The editor compares changeCounter with the value it
// saw last to learn that anything here (or the automatic-check choice) changed.
struct UpdateStatus
{
    UpdateState state = UpdateState::idle;
    juce::String latestVersion; // set for upToDate and updateAvailable
    juce::String downloadUrl;   // set for updateAvailable only
    juce::uint32 changeCounter = 0;
};

} // namespace vorelupdates
