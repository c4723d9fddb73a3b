#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/ScopedTestFolders.h"
#include "updates/Checker.h"
#include "updates/UrlRulesTestCases.h"

namespace updatetests
{

// Sets (or, with nullopt, removes) an environment variable for one scope and puts back what
// was there before.
class ScopedEnvironmentVariable
{
public:
    ScopedEnvironmentVariable (const char* variableName, std::optional<std::string> value) : name (variableName)
    {
        if (const auto* old = std::getenv (name))
            previous = old;

        if (value.has_value())
            ::setenv (name, value->c_str(), 1);
        else
            ::unsetenv (name);
    }

    ~ScopedEnvironmentVariable()
    {
        if (previous.has_value())
            ::setenv (name, previous->c_str(), 1);
        else
            ::unsetenv (name);
    }

private:
    const char* name;
    std::optional<std::string> previous;
};

// The checker's own tests run checks, which every other test keeps switched off; make it after
// any ScopedTestFolders, which switches them off again. Loopback requests must never go through
// a proxy from the environment.
class CheckingEnabled
{
    ScopedEnvironmentVariable enabled { "VOREL_DISABLE_UPDATE_CHECKS", std::nullopt };
    ScopedEnvironmentVariable noProxy { "no_proxy", std::string ("127.0.0.1,localhost") };
};

// A configuration that asks siteRoot, accepts downloads under testDownloadPrefix, keeps its
// preference file in folder and fails the test if it ever opens the browser.
inline vorelupdates::Config testConfig (const juce::String& siteRoot, const juce::File& folder)
{
    auto config = vorelupdates::Config::forSite (siteRoot);
    config.downloadPrefix = testDownloadPrefix;
    config.preferenceFile = folder.getChildFile ("Vorel").getChildFile ("EQ update preferences.json");
    config.openInBrowser = [] (const juce::String&) { ADD_FAILURE() << "a test opened the browser"; };
    return config;
}

// Waits for the running check to end; the limit only keeps a broken test from hanging.
inline vorelupdates::UpdateStatus waitForCheckEnd (const vorelupdates::Checker& checker)
{
    for (int i = 0; i < 3000; ++i)
    {
        const auto status = checker.getStatus();
        if (status.state != vorelupdates::UpdateState::checking)
            return status;
        juce::Thread::sleep (10);
    }
    ADD_FAILURE() << "the check never ended";
    return checker.getStatus();
}

// Names a parameterised case by its `name` field, so that the test list reads as a table.
struct CaseName
{
    template <typename Case>
    std::string operator() (const ::testing::TestParamInfo<Case>& caseInfo) const
    {
        return caseInfo.param.name;
    }
};

inline const char* stateName (vorelupdates::UpdateState state)
{
    switch (state)
    {
        case vorelupdates::UpdateState::idle:
            return "idle";
        case vorelupdates::UpdateState::checking:
            return "checking";
        case vorelupdates::UpdateState::upToDate:
            return "upToDate";
        case vorelupdates::UpdateState::updateAvailable:
            return "updateAvailable";
        case vorelupdates::UpdateState::failed:
            return "failed";
    }
    return "?";
}

} // namespace updatetests

namespace vorelupdates
{
inline void PrintTo (UpdateState state, std::ostream* os)
{
    *os << updatetests::stateName (state);
}
} // namespace vorelupdates
