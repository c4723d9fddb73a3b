/*
 * Runs update checks one at a time on a thread pool and publishes the outcome for getStatus.
 * request tests and marks the start under the mutex, then queues a CheckJob; runCheck fetches the
 * endpoint, passes the body through readAnswerBody and parseAnswer, and stores the result under
 * the same mutex. changeCounter grows with each change of state or preference, so a reader can
 * compare snapshots.
 */
#include "updates/Checker.h"

#include "updates/AnswerParser.h"
#include "updates/BodyReader.h"
#include "updates/CheckThrottle.h"
#include "updates/UpdatePreferences.h"
#include "updates/UrlRules.h"

namespace vorelupdates
{

class Checker::CheckJob : public juce::ThreadPoolJob
{
public:
    explicit CheckJob (Checker& owner) : juce::ThreadPoolJob ("VOREL update check"), checker (owner) {}

    JobStatus runJob() override
    {
        checker.runCheck (*this);
        return jobHasFinished;
    }

private:
    Checker& checker;
};

Checker::Checker (Config configToUse)
    : config (std::move (configToUse)), endpointAllowed (vorelupdates::isEndpointAllowed (config))
{
    // Without a stored choice the member's initial value stands.
    if (const auto stored = readAutomaticPreference (config.preferenceFile))
        automatic = *stored;
}

Checker::~Checker()
{
    {
        // Setting the flag and cancelling under one lock leaves no gap: a stream is either
        // attached already and cancelled here, or refused by attachStream.
        const std::lock_guard<std::mutex> lock (mutex);
        shuttingDown = true;
        if (openStream != nullptr)
            openStream->cancel();
    }

    // The cancelled connection returns within a network poll step and the job stops at its next
    // look at shouldExit, so this wait is short; ThreadPool's own limit would kill the thread.
    pool.removeAllJobs (true, -1);
}

Checker& Checker::instance()
{
    static Checker checker (processConfig());
    return checker;
}

UpdateStatus Checker::getStatus() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return { state, latestVersion, downloadUrl, changeCounter };
}

void Checker::request (bool force)
{
    if (!isEndpointAllowed() || areUpdateChecksDisabled())
        return;

    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto now = config.clockMs();
        if (shuttingDown || !mayStartCheck (force, automatic, inProgress, state, lastCheckMs, now))
            return;

        // Set under the same lock as the test, so two simultaneous requests cannot both start a
        // check.
        inProgress = true;
        lastCheckMs = now;
        state = UpdateState::checking;
        ++changeCounter;
    }

    // The true hands the job to the pool, which deletes it when done.
    pool.addJob (new CheckJob (*this), true);
}

bool Checker::isAutomatic() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return automatic;
}

void Checker::setAutomatic (bool shouldCheckAutomatically)
{
    {
        // The lock covers only the members; the file is written after it is released, so getStatus
        // does not wait for the disk.
        const std::lock_guard<std::mutex> lock (mutex);
        automatic = shouldCheckAutomatically;
        ++changeCounter;
    }

    // A failed save keeps the old file; the choice still holds for this session.
    writeAutomaticPreference (config.preferenceFile, shouldCheckAutomatically);
}

bool Checker::isEndpointAllowed() const
{
    return endpointAllowed;
}

bool Checker::isDownloadUrlValid (const juce::String& url) const
{
    return vorelupdates::isDownloadUrlValid (url, config.downloadPrefix);
}

bool Checker::attachStream (juce::WebInputStream& stream)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (shuttingDown)
        return false;

    openStream = &stream;
    return true;
}

void Checker::detachStream()
{
    const std::lock_guard<std::mutex> lock (mutex);
    openStream = nullptr;
}

void Checker::runCheck (CheckJob& job)
{
    // Starts as failed, which is what gets published if a step below does not succeed.
    CheckResult result;

    if (isEndpointAllowed())
    {
        // A plain GET; redirects are refused, since the answer must come from the endpoint itself.
        juce::WebInputStream stream (juce::URL (config.endpoint), false);
        stream.withExtraHeaders ("Accept: application/json\r\nCache-Control: no-cache\r\n")
            .withConnectionTimeout (config.connectTimeoutMs)
            .withNumRedirectsToFollow (0);

        if (attachStream (stream))
        {
            if (stream.connect (nullptr) && !job.shouldExit() && stream.getStatusCode() == 200)
            {
                // Counted from after the connection, so connecting does not use up the reading
                // time.
                const auto deadline = config.clockMs() + config.readTimeoutMs;
                const auto body =
                    readAnswerBody (stream, deadline, config.clockMs, [&job] { return job.shouldExit(); });

                // A transfer that broke off (a body shorter than announced) is no answer.
                if (body.has_value() && !stream.isError())
                    result = parseAnswer (body->getData(), body->getSize(), config.localVersion, config.downloadPrefix);
            }

            // Must happen before the stream goes out of scope, or the destructor could cancel a
            // dead object.
            detachStream();
        }
    }

    // Reached on every path, since inProgress left set would block all later checks, forced ones
    // included.
    const std::lock_guard<std::mutex> lock (mutex);
    state = result.state;
    latestVersion = result.latestVersion;
    downloadUrl = result.downloadUrl;
    ++changeCounter;
    inProgress = false;
}

} // namespace vorelupdates
