/*
 * Builds the configurations that checkers and indicators run with, and keeps the one that the
 * process-wide objects share. That one lives in a slot behind a mutex: setProcessConfig may
 * replace it until processConfig first hands it out, and from then on it stays fixed, so the
 * reference given out keeps pointing at unchanged data.
 */
#include "updates/Config.h"

#include <mutex>
#include <optional>

#ifndef VESK_UPDATE_HOST
#error "VESK_UPDATE_HOST names the update service's host; the build sets it"
#endif

namespace vorelupdates
{

namespace
{
struct ProcessConfigSlot
{
    std::mutex lock;
    std::optional<Config> config;
    bool inUse = false;
};

ProcessConfigSlot& processConfigSlot()
{
    // A function-local static is built on first use, so the slot is ready even when another static
    // object's constructor asks for it.
    static ProcessConfigSlot slot;
    return slot;
}
} // namespace

Config Config::forSite (const juce::String& siteRoot)
{
    Config config;
    config.endpoint = siteRoot + "/downloads/latest.json";
    config.allowedSitePrefix = siteRoot + "/";
    config.downloadPrefix = siteRoot + "/downloads/";
    config.localVersion = JucePlugin_VersionString;
    config.clockMs = [] { return juce::Time::getMillisecondCounterHiRes(); };
    config.preferenceFile = defaultPreferenceFile();
    config.openInBrowser = [] (const juce::String& url) { juce::URL (url).launchInDefaultBrowser(); };
    return config;
}

Config Config::shipped()
{
    return forSite (juce::String ("https://") + VESK_UPDATE_HOST);
}

juce::File Config::defaultPreferenceFile()
{
#if JUCE_LINUX || JUCE_BSD
    // JUCE's application-data folder follows XDG_CONFIG_HOME; this file stays under HOME.
    const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
#else
    const auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
#endif
    return folder.getChildFile ("Vorel").getChildFile ("EQ update preferences.json");
}

bool setProcessConfig (Config config)
{
    auto& slot = processConfigSlot();
    const std::lock_guard<std::mutex> guard (slot.lock);
    if (slot.inUse)
        return false;

    slot.config = std::move (config);
    return true;
}

const Config& processConfig()
{
    auto& slot = processConfigSlot();
    const std::lock_guard<std::mutex> guard (slot.lock);
    // Only an empty slot is filled, so a configuration stored earlier by setProcessConfig wins
    // over the shipped one.
    if (!slot.config.has_value())
        slot.config = Config::shipped();

    slot.inUse = true;
    return *slot.config;
}

} // namespace vorelupdates
