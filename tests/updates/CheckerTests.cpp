/*
 * Runs real Checker objects against a loopback HTTP server that plays a prepared script. request()
 * starts a check and returns at once, waitForCheckEnd() waits for the final status, and the tests
 * then look at the state, the change counter and the requests the server received. The counter
 * rises at the start and the end of a check and when the automatic choice is set, so an unchanged
 * counter shows that a request was ignored. Where a test has both, the server is declared before
 * the checker and so outlives it.
 */
#include <gtest/gtest.h>

#include "support/LoopbackHttpServer.h"
#include "updates/Checker.h"
#include "updates/UpdatePreferences.h"
#include "updates/UpdateTestSupport.h"

namespace
{
using namespace vorelupdates;
using updatetests::testDownloadPrefix;
using Server = LoopbackHttpServer;

juce::String answerText (const juce::String& version)
{
    // The version goes into the URL as well, so a test can work out the expected download URL from
    // the version alone.
    return "{\"ready\":true,\"product\":\"vorel_eq\",\"platform\":\"windows-x64\",\"channel\":\"stable\",\"version\":"
           "\"" +
           version + "\",\"url\":\"" + testDownloadPrefix + "Setup-" + version + ".zip\"}";
}

Server::Script complete (const juce::String& text)
{
    Server::Script script;
    script.first = text;
    return script;
}

// The head of a 200 answer announcing bodyBytes, then some of the body.
juce::String headAndStart (int bodyBytes, const juce::String& start)
{
    // bodyBytes is independent of the length of start: announcing more than is sent is how the
    // cases make a transfer that stalls or breaks off.
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + juce::String (bodyBytes) +
           "\r\nConnection: close\r\n\r\n" + start;
}

// Stops the test if the checker logs that a thread had to be killed.
class LogCapture : public juce::Logger
{
public:
    LogCapture() { juce::Logger::setCurrentLogger (this); }
    // The logger is global and JUCE does not own it, so it has to be unset before this object goes
    // away.
    ~LogCapture() override { juce::Logger::setCurrentLogger (nullptr); }

    // Only collects; the test searches the messages once the checker is gone.
    void logMessage (const juce::String& message) override { messages.add (message); }

    juce::StringArray messages;
};

class Checking : public ::testing::Test
{
protected:
    ScopedTestFolders folders; // sets VOREL_DISABLE_UPDATE_CHECKS=1, so it comes first
    // Lifts the switch that folders has just set. Members are destroyed in reverse order, so this
    // one is gone before folders cleans up.
    updatetests::CheckingEnabled checking;

    Config configFor (const juce::String& siteRoot) const
    {
        return updatetests::testConfig (siteRoot, folders.folder());
    }
};

// The timeouts come last so that only the cases about stalling need to name them.
struct NetworkCase
{
    const char* name;
    Server::Script script;
    UpdateState state;
    juce::String latestVersion;
    int connectTimeoutMs = 3000;
    int readTimeoutMs = 5000;
};

// Checking already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class CheckerNetwork : public Checking, public ::testing::WithParamInterface<NetworkCase>
{
};

TEST_P (CheckerNetwork, EndsInTheStateTheAnswerGives)
{
    const auto& c = GetParam();
    Server server (c.script);
    auto config = configFor (server.siteRoot());
    config.connectTimeoutMs = c.connectTimeoutMs;
    config.readTimeoutMs = c.readTimeoutMs;
    Checker checker (config);

    // An unforced request is enough: this checker has never checked, and its automatic choice is
    // on by default.
    checker.request (false);
    EXPECT_EQ (checker.getStatus().state, UpdateState::checking);
    const auto status = updatetests::waitForCheckEnd (checker);

    EXPECT_EQ (status.state, c.state);
    EXPECT_EQ (status.latestVersion, c.latestVersion);
    // Any other state must leave the URL empty, even upToDate, whose answer did contain one.
    EXPECT_EQ (status.downloadUrl, c.state == UpdateState::updateAvailable
                                       ? testDownloadPrefix + ("Setup-" + c.latestVersion + ".zip")
                                       : juce::String());
    EXPECT_EQ (status.changeCounter, 2u); // the start and the end
    // One request for failures too: the checker does not retry by itself.
    EXPECT_EQ (server.requests().size(), 1u);

    if (c.script.hold == Server::Hold::trickle)
    {
        // A server that is still sending shows that the checker's own deadline ended the transfer.
        EXPECT_TRUE (server.isHolding()) << "the check ended only because the server stopped sending";
    }
}

Server::Script trickling (int announcedBytes)
{
    Server::Script script;
    // At ten spaces every 50 ms, 8000 announced bytes would take about 40 seconds, so a read limit
    // of 300 ms runs out long before the body is complete.
    script.first = headAndStart (announcedBytes, "{\"ready\":true,");
    script.hold = Server::Hold::trickle; // ten spaces every 50 ms: too fast for libcurl's stall limit
    return script;
}

// With an empty first, the server sends nothing, not even a status line, before it goes silent.
Server::Script silentAfter (const juce::String& first)
{
    Server::Script script;
    script.first = first;
    script.hold = Server::Hold::silent;
    return script;
}

// notFound carries a body that would pass with status 200, so the status alone must fail it. In
// tooLong the answer is followed by 8192 spaces, which JSON would allow, but the body exceeds the
// size limit. silentServer shortens only the connect limit, because no response head ever arrives
// for a body read to follow.
INSTANTIATE_TEST_SUITE_P (
    Answers, CheckerNetwork,
    ::testing::Values (
        NetworkCase { "newerVersion", complete (Server::response (200, "OK", answerText ("1.8.17"))),
                      UpdateState::updateAvailable, "1.8.17" },
        NetworkCase { "sameVersion", complete (Server::response (200, "OK", answerText ("1.8.16"))),
                      UpdateState::upToDate, "1.8.16" },
        NetworkCase { "notFound", complete (Server::response (404, "Not Found", answerText ("1.8.17"))),
                      UpdateState::failed, juce::String() },
        NetworkCase { "serverError", complete (Server::response (500, "Internal Server Error", {})),
                      UpdateState::failed, juce::String() },
        NetworkCase { "hostileNesting",
                      complete (Server::response (200, "OK", juce::String::repeatedString ("[", 4096))),
                      UpdateState::failed, juce::String() },
        NetworkCase {
            "tooLong",
            complete (Server::response (200, "OK", answerText ("1.8.17") + juce::String::repeatedString (" ", 8192))),
            UpdateState::failed, juce::String() },
        // The whole answer arrives, but the transfer breaks off before the announced length.
        NetworkCase { "shortBody", complete (headAndStart (answerText ("1.8.17").length() + 40, answerText ("1.8.17"))),
                      UpdateState::failed, juce::String() },
        NetworkCase { "stallPastAShortDeadline", trickling (8000), UpdateState::failed, juce::String(), 3000, 300 },
        NetworkCase { "silentServer", silentAfter ({}), UpdateState::failed, juce::String(), 1000 }),
    updatetests::CaseName());

TEST_F (Checking, RedirectElsewhereFailsAfterOneRequestWithBothHeaders)
{
    Server server (complete (Server::response (301, "Moved Permanently", {},
                                               "Location: http://elsewhere.invalid/downloads/latest.json\r\n")));
    Checker checker (configFor (server.siteRoot()));
    checker.request (true);
    EXPECT_EQ (updatetests::waitForCheckEnd (checker).state, UpdateState::failed);

    // A copy of the list, which keeps the reference to its first entry valid below.
    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), 1u);
    const auto& head = requests.front();
    EXPECT_TRUE (head.startsWith ("GET /downloads/latest.json HTTP/1.1\r\n")) << head;
    // The line breaks on both sides make this match a whole header line, not a piece of another
    // one.
    EXPECT_TRUE (head.contains ("\r\nAccept: application/json\r\n")) << head;
    EXPECT_TRUE (head.contains ("\r\nCache-Control: no-cache\r\n")) << head;
}

TEST_F (Checking, ClosedPortFails)
{
    // Nothing listens on this port, so the check fails while connecting and no HTTP exchange takes
    // place.
    Checker checker (configFor ("http://127.0.0.1:" + juce::String (Server::closedPort())));
    checker.request (false);
    EXPECT_EQ (updatetests::waitForCheckEnd (checker).state, UpdateState::failed);
}

TEST_F (Checking, RequestReturnsWhileTheServerHoldsItsAnswer)
{
    auto script = silentAfter ({});
    // first is empty and last holds the whole answer, so nothing is sent until release() is
    // called.
    script.last = Server::response (200, "OK", answerText ("1.8.17"));
    Server server (script);
    Checker checker (configFor (server.siteRoot()));

    checker.request (false);
    // Waits until the request has reached the server, so the looks at the status below fall in the
    // middle of a check and do not depend on timing.
    ASSERT_TRUE (server.waitUntilHolding (20000));
    const auto meanwhile = checker.getStatus();
    EXPECT_EQ (meanwhile.state, UpdateState::checking);
    EXPECT_EQ (meanwhile.changeCounter, 1u);

    // A second request while one runs changes nothing, forced or not.
    checker.request (true);
    checker.request (false);
    // Still 1, from the start of the first check: a refused request neither starts anything nor
    // gets queued for later.
    EXPECT_EQ (checker.getStatus().changeCounter, 1u);
    // The server has not answered yet, so none of the three requests can have waited for it.
    EXPECT_TRUE (server.isHolding());

    server.release();
    EXPECT_EQ (updatetests::waitForCheckEnd (checker).state, UpdateState::updateAvailable);
    EXPECT_EQ (server.requests().size(), 1u);
}

struct StallCase
{
    const char* name;
    Server::Script script;
};

class CheckerTeardown : public Checking, public ::testing::WithParamInterface<StallCase>
{
};

TEST_P (CheckerTeardown, DestroyingDuringAStallReturnsBeforeTheStallEndsAndKillsNoThread)
{
    // Declared before the checker, so it is still there to be asked about its stall after the
    // checker has been destroyed.
    Server server (GetParam().script);
    auto config = configFor (server.siteRoot());
    // Limits far beyond the stall, so that only the teardown can end the check.
    config.connectTimeoutMs = 120000;
    config.readTimeoutMs = 120000;
    auto checker = std::make_unique<Checker> (config);

    checker->request (true);
    // Without this wait the checker could be destroyed before it has connected, and the test would
    // miss the stall.
    ASSERT_TRUE (server.waitUntilHolding (20000));

    // Has to be in place before reset(), since the message it looks for would be logged during the
    // destructor.
    LogCapture log;
    checker.reset();
    EXPECT_TRUE (server.isHolding()) << "the checker waited for the stall to end";
    // JUCE logs a message about killing the thread when stopThread runs out of time and ends it by
    // force, which could leave locks held and memory unreleased.
    for (const auto& message : log.messages)
        EXPECT_FALSE (message.containsIgnoreCase ("kill")) << message;
}

// The first case stalls before any response head, the second after 9 of 500 announced body bytes,
// so the teardown has to interrupt both the wait for the answer and the read of its body.
INSTANTIATE_TEST_SUITE_P (Stalls, CheckerTeardown,
                          ::testing::Values (StallCase { "beforeTheAnswer", silentAfter ({}) },
                                             StallCase { "insideTheBody",
                                                         silentAfter (headAndStart (500, "{\"ready\":")) }),
                          updatetests::CaseName());

struct DisableCase
{
    const char* name;
    std::string value;
    bool checks;
};

class CheckerDisabled : public Checking, public ::testing::WithParamInterface<DisableCase>
{
};

TEST_P (CheckerDisabled, OnlyExactlyOneStopsEvenAForcedCheck)
{
    const auto& c = GetParam();
    Server server (complete (Server::response (200, "OK", answerText ("1.8.16"))));
    Checker checker (configFor (server.siteRoot()));
    // Set after the checker was built, so the test passes only if the variable is read at the
    // request and not just in the constructor.
    const updatetests::ScopedEnvironmentVariable variable ("VOREL_DISABLE_UPDATE_CHECKS", c.value);

    checker.request (true);
    if (c.checks)
    {
        EXPECT_EQ (updatetests::waitForCheckEnd (checker).state, UpdateState::upToDate);
        EXPECT_EQ (server.requests().size(), 1u);
    }
    else
    {
        // There is nothing to wait for: a started check would already have raised the counter when
        // request() returned.
        const auto status = checker.getStatus();
        EXPECT_EQ (status.state, UpdateState::idle);
        EXPECT_EQ (status.changeCounter, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P (Values, CheckerDisabled,
                          ::testing::Values (DisableCase { "one", "1", false },
                                             DisableCase { "wordTrue", "true", true },
                                             DisableCase { "leadingSpace", " 1", true }),
                          updatetests::CaseName());

TEST_F (Checking, ThrottleFollowsTheConfiguredClock)
{
    Server server (complete (Server::response (200, "OK", answerText ("1.8.16"))));
    // Shared with the clock function, so that the copy of the config inside the checker sees each
    // change made here.
    auto nowMs = std::make_shared<double> (1000.0);
    auto config = configFor (server.siteRoot());
    config.clockMs = [nowMs] { return *nowMs; };
    Checker checker (config);
    constexpr double dayMs = 24.0 * 3600.0 * 1000.0;

    // Tells whether a request started a check. The counter is compared right after request(), and
    // a started check is awaited so that the next step does not meet one in progress.
    const auto check = [&] (bool force)
    {
        const auto before = checker.getStatus().changeCounter;
        checker.request (force);
        if (checker.getStatus().changeCounter == before)
            return false;
        updatetests::waitForCheckEnd (checker);
        return true;
    };

    EXPECT_TRUE (check (false));
    *nowMs += dayMs - 1.0;
    EXPECT_FALSE (check (false));
    // A forced check also restarts the day: the unforced one below is measured from here, not from
    // the first check.
    EXPECT_TRUE (check (true));
    *nowMs += dayMs;
    EXPECT_TRUE (check (false));

    // This raises the change counter too, which does no harm because check() takes its starting
    // value afterwards.
    checker.setAutomatic (false);
    *nowMs += 2.0 * dayMs;
    EXPECT_FALSE (check (false));
    EXPECT_TRUE (check (true));
    // Two unforced and two forced checks got through; the two refused ones never reached the
    // server.
    EXPECT_EQ (server.requests().size(), 4u);
}

TEST_F (Checking, FailureRetriesAfterAnHour)
{
    // Starting at zero makes the first failure happen at time 0.0, which must still count as an
    // earlier check.
    auto nowMs = std::make_shared<double> (0.0);
    auto config = configFor ("http://127.0.0.1:" + juce::String (Server::closedPort()));
    config.clockMs = [nowMs] { return *nowMs; };
    Checker checker (config);

    checker.request (false);
    ASSERT_EQ (updatetests::waitForCheckEnd (checker).state, UpdateState::failed);
    const auto afterFirst = checker.getStatus().changeCounter;

    *nowMs += 3600.0 * 1000.0 - 1.0;
    checker.request (false);
    EXPECT_EQ (checker.getStatus().changeCounter, afterFirst);

    *nowMs += 1.0;
    // The clock now stands exactly one hour after the failure, the first moment at which a retry
    // is allowed.
    checker.request (false);
    EXPECT_EQ (updatetests::waitForCheckEnd (checker).changeCounter, afterFirst + 2);
}

TEST_F (Checking, AutomaticChoiceIsReadAtStartAndSavedWhenSet)
{
    // The port does not matter, because no check is started in this test.
    const auto config = configFor ("http://127.0.0.1:1");
    // Written before the checker exists, because the choice is read when it is constructed.
    ASSERT_TRUE (writeAutomaticPreference (config.preferenceFile, false));

    {
        Checker checker (config);
        EXPECT_FALSE (checker.isAutomatic());

        checker.setAutomatic (true);
        EXPECT_TRUE (checker.isAutomatic());
        EXPECT_EQ (checker.getStatus().changeCounter, 1u);
        // Compares the whole file, so a change to the saved format shows up here.
        EXPECT_EQ (config.preferenceFile.loadFileAsString(), "{\"automatic\":true}");

        // Automatic off: an unforced request does nothing.
        checker.setAutomatic (false);
        checker.request (false);
        // The two calls of setAutomatic account for both steps; the request added none.
        EXPECT_EQ (checker.getStatus().changeCounter, 2u);
    }

    // A new checker on the same file finds the false that the previous one saved last.
    EXPECT_FALSE (Checker (config).isAutomatic());
}

TEST_F (Checking, EndpointThatIsNotAllowedNeverChecks)
{
    // A scheme without a host gives an endpoint that is refused, and even a forced request then
    // leaves the status untouched.
    auto config = configFor ("https://");
    Checker checker (config);
    EXPECT_FALSE (checker.isEndpointAllowed());
    checker.request (true);
    EXPECT_EQ (checker.getStatus().state, UpdateState::idle);
    EXPECT_EQ (checker.getStatus().changeCounter, 0u);
}

TEST (CheckerInstance, ProcessConfigIsFixedAtFirstUse)
{
    // Checks stay off as in every other test, and HOME (with the shipped preference file) is
    // a folder of the test's own.
    const ScopedTestFolders folders;
    // The first call fixes the process-wide config, so the folders above have to be in place
    // before it.
    auto& checker = Checker::instance();
    EXPECT_EQ (&checker, &Checker::instance());
    EXPECT_TRUE (checker.isEndpointAllowed());
    // Returns false because the config is already in use; the new site is not taken over.
    EXPECT_FALSE (setProcessConfig (Config::forSite ("https://other.invalid")));
    EXPECT_TRUE (processConfig().endpoint.startsWith ("https://"));
    checker.request (true);
    EXPECT_EQ (checker.getStatus().state, UpdateState::idle);
}
} // namespace
