#pragma once

#include <juce_core/juce_core.h>

namespace vorelupdates
{

struct Config;

// Longest download address accepted, in characters.
constexpr int maxDownloadUrlLength = 512;

// Whether url may be opened in the browser. JUCE hands the address to a shell on Linux, so only
// one shape passes: the download prefix, then a flat file name of [A-Za-z0-9._-] ending in ".zip"
// (no "..", no sub-folder, no query, fragment or escape), at most 512 characters, and an address
// that juce::URL writes back unchanged. The prefix itself must be plain address characters.
bool isDownloadUrlValid (const juce::String& url, const juce::String& downloadPrefix);

// Whether the configured endpoint may be asked: the allowed site prefix is "https://host/" (with
// an optional port; plain "http" only for a loopback host) with a non-empty host of [a-z0-9.-],
// and the endpoint begins with it.
bool isEndpointAllowed (const Config& config);

} // namespace vorelupdates
