/*
 * Checks the two address rules of the updater: which download addresses may be offered and which
 * endpoints may be asked. Both are table-driven, and single tests cover unusable prefixes and the
 * shipped configuration. Endpoint cases go through the free function and through a Checker built
 * from the same configuration, so the two answers cannot drift apart.
 */
#include <gtest/gtest.h>

#include "updates/UpdateTestSupport.h"

#include "updates/Config.h"
#include "updates/UrlRules.h"
#include "updates/UrlRulesTestCases.h"

namespace
{
using namespace vorelupdates;

class DownloadUrlRule : public ::testing::TestWithParam<updatetests::UrlCase>
{
};

TEST_P (DownloadUrlRule, AcceptsOnlyAFlatZipNameUnderTheDownloadPrefix)
{
    const auto& c = GetParam();
    // Decoded as UTF-8 so that the two bytes of the non-ASCII case arrive as one accented letter,
    // not as two separate characters.
    EXPECT_EQ (isDownloadUrlValid (juce::String::fromUTF8 (c.url.c_str()), updatetests::testDownloadPrefix), c.valid);
}

INSTANTIATE_TEST_SUITE_P (Cases, DownloadUrlRule, ::testing::ValuesIn (updatetests::urlCases()),
                          updatetests::CaseName());

// The parameterised suite registers as Cases/DownloadUrlRule, so this plain test can use the same
// suite name without a clash.
TEST (DownloadUrlRule, RefusesEverythingWithAnUnsafeOrMissingPrefix)
{
    const juce::String name = "Setup-1.8.17.zip";
    // Every text starts with an empty prefix, so a bare comparison would let this well-formed file
    // name through.
    EXPECT_FALSE (isDownloadUrlValid (name, {}));
    // The address begins with exactly the given prefix and continues with a valid name, so the
    // refusal has to come from the characters in the prefix itself.
    EXPECT_FALSE (isDownloadUrlValid ("https://a.invalid/\"x/" + name, "https://a.invalid/\"x/"));
    EXPECT_FALSE (isDownloadUrlValid ("https://a.invalid/$(x)/" + name, "https://a.invalid/$(x)/"));
}

struct EndpointCase
{
    const char* name;
    juce::String site;     // forSite's root, or the whole prefix when endpoint is set
    juce::String endpoint; // empty: the endpoint forSite makes
    bool allowed;
};

class EndpointRule : public ::testing::TestWithParam<EndpointCase>
{
};

TEST_P (EndpointRule, NeedsASecureNamedHost)
{
    const auto& c = GetParam();
    const ScopedTestFolders folders;
    auto config = updatetests::testConfig (c.site, folders.folder());
    // Replaces only the address asked, so the endpoint cases set a foreign address against an
    // otherwise accepted site.
    if (c.endpoint.isNotEmpty())
        config.endpoint = c.endpoint;
    EXPECT_EQ (isEndpointAllowed (config), c.allowed);

    // The checker keeps the rule's answer from its construction.
    EXPECT_EQ (Checker (config).isEndpointAllowed(), c.allowed);
}

// Plain http passes for the loopback address and fails for a named host. The last case begins with
// the whole accepted site, so comparing leading text without checking where the host ends would
// wrongly accept it.
INSTANTIATE_TEST_SUITE_P (
    Cases, EndpointRule,
    ::testing::Values (EndpointCase { "httpsHost", "https://updates.example.invalid", {}, true },
                       EndpointCase { "httpsHostWithPort", "https://updates.example.invalid:8443", {}, true },
                       EndpointCase { "emptyHost", "https://", {}, false },
                       EndpointCase { "emptyHostWithPort", "https://:443", {}, false },
                       EndpointCase { "plainHttpElsewhere", "http://updates.example.invalid", {}, false },
                       EndpointCase { "plainHttpLoopback", "http://127.0.0.1:8080", {}, true },
                       EndpointCase { "upperCaseHost", "https://Updates.example.invalid", {}, false },
                       EndpointCase { "quoteInHost", "https://a\".invalid", {}, false },
                       EndpointCase { "userInfo", "https://me@updates.example.invalid", {}, false },
                       EndpointCase { "emptyPort", "https://updates.example.invalid:", {}, false },
                       EndpointCase { "otherScheme", "ftp://updates.example.invalid", {}, false },
                       EndpointCase { "endpointOnAnotherHost", "https://updates.example.invalid",
                                      "https://elsewhere.invalid/downloads/latest.json", false },
                       EndpointCase { "endpointOnALongerHost", "https://updates.example.invalid",
                                      "https://updates.example.invalid.evil.invalid/latest.json", false }),
    updatetests::CaseName());

// Pins the shipped values: a release that changes the version or a timeout has to change this test
// as well.
TEST (EndpointRule, ShippedHostIsAllowedAndReservedForTests)
{
    const auto shipped = Config::shipped();
    EXPECT_TRUE (isEndpointAllowed (shipped));
    EXPECT_TRUE (shipped.endpoint.startsWith ("https://"));
    EXPECT_TRUE (shipped.endpoint.endsWith ("/downloads/latest.json"));
    EXPECT_EQ (shipped.localVersion, "1.8.16");
    EXPECT_EQ (shipped.connectTimeoutMs, 3000);
    EXPECT_EQ (shipped.readTimeoutMs, 5000);
}
} // namespace
