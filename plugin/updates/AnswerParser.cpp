/*
 * Turns the raw answer into a CheckResult by a chain of early exits, each returning the default
 * failed result. Only when both versions parse and the URL passes is a result filled in, so a
 * failure carries no partly read data.
 */
#include "updates/AnswerParser.h"

#include "updates/BodyReader.h"
#include "updates/JsonGuard.h"
#include "updates/UrlRules.h"

namespace vorelupdates
{

namespace
{
// Six digits keep getIntValue within an int.
constexpr int maxVersionPartLength = 6;
} // namespace

std::optional<std::array<int, 3>> parseVersion (const juce::String& text)
{
    juce::StringArray parts;
    parts.addTokens (text, ".", {});
    if (parts.size() != 3)
        return std::nullopt;

    std::array<int, 3> numbers {};
    for (int i = 0; i < 3; ++i)
    {
        const auto& part = parts[i];
        // Catches empty parts too: "1..2" splits into three tokens, the middle one empty.
        if (part.isEmpty() || part.length() > maxVersionPartLength || !part.containsOnly ("0123456789"))
            return std::nullopt;

        numbers[static_cast<size_t> (i)] = part.getIntValue();
    }

    return numbers;
}

CheckResult parseAnswer (const void* body, size_t size, const juce::String& localVersion,
                         const juce::String& downloadPrefix)
{
    if (size > maxAnswerBytes)
        return {};

    const auto answer = parseJsonObject (body, size);
    if (!answer.isObject())
        return {};

    const auto& ready = answer["ready"];
    // The type test comes first, so a string "true" or a number 1 is refused.
    if (!ready.isBool() || !static_cast<bool> (ready))
        return {};

    if (answer["product"].toString() != "vorel_eq" || answer["platform"].toString() != "windows-x64" ||
        answer["channel"].toString() != "stable")
        return {};

    const auto& version = answer["version"];
    const auto& url = answer["url"];
    if (!version.isString() || !url.isString())
        return {};

    const auto announced = parseVersion (version.toString());
    const auto local = parseVersion (localVersion);
    if (!announced || !local || !isDownloadUrlValid (url.toString(), downloadPrefix))
        return {};

    CheckResult result;
    result.latestVersion = version.toString();
    // Arrays compare part by part as numbers, so 1.10.0 is above 1.9.9.
    if (*announced > *local)
    {
        result.state = UpdateState::updateAvailable;
        result.downloadUrl = url.toString();
    }
    else
    {
        // Also reached when the local version is the newer one.
        result.state = UpdateState::upToDate;
    }
    return result;
}

} // namespace vorelupdates
