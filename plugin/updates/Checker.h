#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <mutex>

namespace vorelupdates
{

enum class UpdateState : int32_t
{
    idle = 0,
    checking = 1,
    upToDate = 2,
    updateAvailable = 3,
    failed = 4
};

// What the checker publishes to the editor; a copy, taken under the checker's lock.
struct UpdateStatus
{
    UpdateState state = UpdateState::idle;
    juce::String latestVersion;
    juce::String downloadUrl;
    int32_t changeCounter = 0; // moves with every change the editor must notice
};

// The process-wide update checker. This build has no update endpoint: the checker stays
// idle, never starts a check and never touches the network. Message thread.
class Checker
{
public:
    static Checker& instance();

    UpdateStatus getStatus() const;

    // Never blocks. Without an allowed endpoint (or with VOREL_DISABLE_UPDATE_CHECKS=1)
    // nothing starts.
    void request (bool force);

    bool isAutomatic() const;
    // Kept in memory only while no endpoint exists; moves the change counter.
    void setAutomatic (bool shouldCheckAutomatically);

    bool isEndpointAllowed() const;
    static bool isDownloadUrlValid (const juce::String& url);

private:
    Checker() = default;

    mutable std::mutex lock;
    UpdateStatus status;
    bool automatic = true;

    JUCE_DECLARE_NON_COPYABLE (Checker)
};

} // namespace vorelupdates
