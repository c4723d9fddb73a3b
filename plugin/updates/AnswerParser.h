#pragma once

#include <array>
#include <optional>

#include "updates/UpdateStatus.h"

namespace vorelupdates
{

// The outcome of one check: failed (no version, no URL), upToDate (version) or
// updateAvailable (version and download URL).
struct CheckResult
{
    UpdateState state = UpdateState::failed;
    juce::String latestVersion;
    juce::String downloadUrl;
};

// "major.minor.patch": exactly three parts, each 1 to 6 decimal digits. Nothing otherwise.
std::optional<std::array<int, 3>> parseVersion (const juce::String& text);

// Judges the update server's answer (raw bytes) against the local version. Anything short of
// an object with "ready" true, the product, platform and channel this build expects, and a
// valid version and download URL gives failed.
CheckResult parseAnswer (const void* body, size_t size, const juce::String& localVersion,
                         const juce::String& downloadPrefix);

} // namespace vorelupdates
