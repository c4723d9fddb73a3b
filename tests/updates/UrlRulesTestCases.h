/*
 * Supplies the addresses shared by the update tests and a table of download addresses with the
 * verdict expected for each. Most refused entries start from the accepted prefix and break the
 * file name in one way; the later ones alter the scheme, host or path in front of it.
 */
#pragma once

#include <string>
#include <vector>

namespace updatetests
{

// The prefix below repeats this site, so the two must change together. Names under .invalid are
// reserved and never resolve, so a stray request reaches no real host.
inline constexpr const char* testSite = "https://updates.example.invalid";
inline constexpr const char* testDownloadPrefix = "https://updates.example.invalid/downloads/";

struct UrlCase
{
    // Becomes part of the test's name through CaseName, so it must be unique and hold only
    // letters, digits and underscores.
    const char* name;
    std::string url;
    bool valid;
};

// Download addresses against testDownloadPrefix; the answer parser's tests reuse them.
inline std::vector<UrlCase> urlCases()
{
    const std::string prefix = testDownloadPrefix;
    // The prefix has 42 characters and the ending 4, so a total of 512 takes 466 letters. A total
    // below 46 would wrap the unsigned subtraction.
    const auto longName = [&] (size_t totalLength)
    { return prefix + std::string (totalLength - prefix.size() - 4, 'a') + ".zip"; };

    return {
        { "plainName", prefix + "Setup-1.8.17.zip", true },
        { "underscoresAndDigits", prefix + "vorel_eq_1_8_17.zip", true },
        { "exactly512Characters", longName (512), true },
        { "513Characters", longName (513), false },
        { "subFolder", prefix + "v1/Setup.zip", false },
        { "query", prefix + "Setup.zip?x=1", false },
        { "fragment", prefix + "Setup.zip#top", false },
        { "percentEscape", prefix + "Setup%2e.zip", false },
        { "space", prefix + "Setup 1.zip", false },
        { "tab", prefix + "Setup\t1.zip", false },
        { "lineFeed", prefix + "Setup\n1.zip", false },
        { "backslash", prefix + "Setup\\1.zip", false },
        { "dotDot", prefix + "Setup..zip", false },
        { "upperCaseZip", prefix + "Setup.ZIP", false },
        { "otherEnding", prefix + "Setup.exe", false },
        { "zipInTheMiddle", prefix + "Setup.zip.exe", false },
        { "nothingAfterPrefix", prefix, false },
        { "prefixOnlyWithoutSlash", "https://updates.example.invalid/downloads", false },
        { "quote", prefix + "Setup\".zip", false },
        { "commandSubstitution", prefix + "$(reboot).zip", false },
        { "backtick", prefix + "a`id`.zip", false },
        { "semicolon", prefix + "a;b.zip", false },
        { "nonAscii", prefix + "Setup-\xc3\xa9.zip", false },
        { "otherHost", "https://elsewhere.invalid/downloads/Setup.zip", false },
        { "upperCaseScheme", "HTTPS://updates.example.invalid/downloads/Setup.zip", false },
        { "plainHttp", "http://updates.example.invalid/downloads/Setup.zip", false },
        { "hostPrefixTrick", "https://updates.example.invalid.evil.invalid/downloads/Setup.zip", false },
    };
}

} // namespace updatetests
