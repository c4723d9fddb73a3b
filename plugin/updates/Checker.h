#pragma once

#include <mutex>

#include "updates/Config.h"
#include "updates/UpdateStatus.h"

namespace vorelupdates
{

// Asks the maker's update service, on a thread of its own, whether a newer version is offered,
// and publishes the answer as an UpdateStatus that the editor polls. It never downloads
// anything; a missing, slow, wrong or hostile answer ends in failed. The process-wide
// instance serves every editor; tests make their own with a Config of their own.
// All public functions are for the message thread and never wait for the network.
class Checker
{
public:
    explicit Checker (Config configToUse);

    // Stops a running check at once (the connection is cancelled) and waits for its thread.
    ~Checker();

    // The process-wide checker with processConfig(), made on first use.
    static Checker& instance();

    UpdateStatus getStatus() const;

    // May start a check (see mayStartCheck), unless the endpoint is not allowed or
    // VOREL_DISABLE_UPDATE_CHECKS is "1". Returns at once.
    void request (bool force);

    bool isAutomatic() const;

    // Stores the choice, moves the change counter and saves the preference file.
    void setAutomatic (bool shouldCheckAutomatically);

    bool isEndpointAllowed() const;
    bool isDownloadUrlValid (const juce::String& url) const;

private:
    class CheckJob;

    void runCheck (CheckJob& job);
    bool attachStream (juce::WebInputStream& stream);
    void detachStream();

    const Config config;
    const bool endpointAllowed; // the rule's string work is most of an unforced request's cost

    mutable std::mutex mutex;
    UpdateState state = UpdateState::idle;
    juce::String latestVersion;
    juce::String downloadUrl;
    juce::uint32 changeCounter = 0;
    bool automatic = true;
    bool inProgress = false;
    double lastCheckMs = -1.0;
    bool shuttingDown = false;
    juce::WebInputStream* openStream = nullptr; // the running check's connection, for cancelling

    // Last, so that it goes first: its thread must be gone before the state it writes.
    juce::ThreadPool pool { 1 };

    JUCE_DECLARE_NON_COPYABLE (Checker)
};

} // namespace vorelupdates
