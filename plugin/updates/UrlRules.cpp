/*
 * Decides by string tests which download address may be opened and which endpoint may be asked.
 * Both rules allow listed characters only and require the address to begin with a configured
 * prefix. The two host helpers serve the endpoint rule, which gives them the text between the
 * scheme and the final slash.
 */
#include "updates/UrlRules.h"

#include "updates/Config.h"

namespace vorelupdates
{

namespace
{
bool isHostWithOptionalPort (const juce::String& hostAndPort)
{
    const auto host = hostAndPort.upToFirstOccurrenceOf (":", false, false);
    if (host.isEmpty() || !host.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789.-"))
        return false;

    if (!hostAndPort.containsChar (':'))
        return true;

    // Text after a second colon stays in the port and fails the digit test: "a:80:1" leaves
    // "80:1".
    const auto port = hostAndPort.fromFirstOccurrenceOf (":", false, false);
    return port.isNotEmpty() && port.length() <= 5 && port.containsOnly ("0123456789");
}

bool isLoopbackHost (const juce::String& hostAndPort)
{
    const auto host = hostAndPort.upToFirstOccurrenceOf (":", false, false);
    return host == "127.0.0.1" || host == "localhost";
}
} // namespace

bool isDownloadUrlValid (const juce::String& url, const juce::String& downloadPrefix)
{
    if (downloadPrefix.isEmpty() ||
        !downloadPrefix.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789:/._-"))
        return false;

    if (!url.startsWith (downloadPrefix) || url.length() > maxDownloadUrlLength)
        return false;

    if (url.containsAnyOf ("\r\n\t \\?#%"))
        return false;

    const auto fileName = url.substring (downloadPrefix.length());
    if (fileName.isEmpty() || !fileName.endsWith (".zip") || fileName.contains ("..") ||
        !fileName.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_."))
        return false;

    // The round trip refuses an address that juce::URL would write differently.
    return juce::URL (url).toString (true) == url;
}

bool isEndpointAllowed (const Config& config)
{
    const auto& prefix = config.allowedSitePrefix;
    const auto secure = prefix.startsWith ("https://");
    if (!secure && !prefix.startsWith ("http://"))
        return false;

    const auto afterScheme = prefix.fromFirstOccurrenceOf ("://", false, false);
    if (!afterScheme.endsWithChar ('/'))
        return false;

    const auto hostAndPort = afterScheme.dropLastCharacters (1);
    if (!isHostWithOptionalPort (hostAndPort) || (!secure && !isLoopbackHost (hostAndPort)))
        return false;

    return config.endpoint.startsWith (prefix);
}

} // namespace vorelupdates
