#pragma once

#include <functional>

#include <juce_core/juce_core.h>

namespace vorelupdates
{

// Everything a checker and an indicator take from outside: where to ask, which addresses may be
// opened, the local version, the time limits, the clock, the preference file and the browser
// launcher. The process-wide objects use the shipped configuration; tests build their own.
struct Config
{
    juce::String endpoint;          // the answer's address
    juce::String allowedSitePrefix; // the endpoint must begin with it
    juce::String downloadPrefix;    // every download address must begin with it
    juce::String localVersion;

    int connectTimeoutMs = 3000;
    int readTimeoutMs = 5000; // from the open stream to the end of the body

    std::function<double()> clockMs;                             // a monotonic clock in milliseconds
    juce::File preferenceFile;                                   // the automatic-check choice
    std::function<void (const juce::String& url)> openInBrowser; // given only valid download URLs

    // The endpoint, the site and download prefixes under siteRoot ("scheme://host[:port]", no
    // trailing slash), the real clock and browser, the shipped version and preference file.
    static Config forSite (const juce::String& siteRoot);

    // forSite on the build's update host over HTTPS.
    static Config shipped();

    // "~/.config/Vorel/EQ update preferences.json", with the home folder taken from HOME.
    static juce::File defaultPreferenceFile();
};

// Replaces the configuration of the process-wide checker and of indicators made without one.
// It counts only before first use: false (and nothing changes) once processConfig has been read.
// Message thread.
bool setProcessConfig (Config config);

// The configuration of the process-wide checker, fixed at its first call. Message thread.
const Config& processConfig();

} // namespace vorelupdates
