/*
 * Checks how the JSON answer of an update server becomes a state, a latest version and a download
 * URL. answer() builds the text, an AnswerCase pairs it with the expected result, and parse()
 * hands it to parseAnswer with 1.8.16 as the local version, so one test body serves four tables of
 * cases. Plain tests cover the shared URL table, the local version and a parse on a small thread
 * stack. The JsonNesting cases call the depth scan alone, with no parser behind it.
 */
#include <gtest/gtest.h>

#include "updates/UpdateTestSupport.h"

#include "updates/AnswerParser.h"
#include "updates/BodyReader.h"
#include "updates/JsonGuard.h"
#include "updates/UrlRulesTestCases.h"

namespace
{
using namespace vorelupdates;
using updatetests::testDownloadPrefix;

// The shared test compares downloadUrl with this value, so a case in the tables that expects
// updateAvailable has to carry it. Its file name is not matched against the version: 1.10.0 is
// accepted with this URL too.
const std::string validUrl = std::string (testDownloadPrefix) + "Setup-1.8.17.zip";

// A well-formed answer; the version and URL go in as raw JSON text, so escapes stay escapes.
std::string answer (const std::string& versionJson, const std::string& urlJson = "\"" + validUrl + "\"",
                    const std::string& readyJson = "true", const std::string& extra = {})
{
    // extra lands just before the closing brace, so it must bring its own leading comma, as in
    // ,"x":1.
    return "{\"ready\":" + readyJson +
           ",\"product\":\"vorel_eq\",\"platform\":\"windows-x64\",\"channel\":\"stable\"," +
           "\"version\":" + versionJson + ",\"url\":" + urlJson + extra + "}";
}

std::string paddedTo (std::string body, size_t size)
{
    // The spaces go in right after the opening brace, where JSON ignores them, so only the length
    // changes. body must not be empty or longer than size: the subtraction is unsigned and would
    // wrap to a huge count.
    body.insert (1, size - body.size(), ' ');
    return body;
}

std::string nestedValue (int levels)
{
    // nestedValue (2) gives [[]]. levels must not be negative, because the cast would turn it into
    // an enormous length.
    return std::string (static_cast<size_t> (levels), '[') + std::string (static_cast<size_t> (levels), ']');
}

// A failing case leaves latestVersion out, and the empty default then demands that a failed result
// carries no version.
struct AnswerCase
{
    const char* name;
    std::string body;
    UpdateState state;
    const char* latestVersion = "";
};

CheckResult parse (const std::string& body)
{
    // Passing the size along with the pointer lets the zeroByte case reach the parser whole
    // instead of ending at its zero byte.
    return parseAnswer (body.data(), body.size(), "1.8.16", testDownloadPrefix);
}

// GoogleTest puts the instantiation name in front (Versions/AnswerParser), so the plain tests
// named AnswerParser further down form a separate suite and do not clash with this fixture class.
class AnswerParser : public ::testing::TestWithParam<AnswerCase>
{
};

TEST_P (AnswerParser, JudgesTheAnswerAgainstTheLocalVersion)
{
    const auto& c = GetParam();
    const auto result = parse (c.body);
    EXPECT_EQ (result.state, c.state);
    EXPECT_EQ (result.latestVersion, juce::String (c.latestVersion));
    // An upToDate answer also holds a valid URL, yet the result must leave it out; the version, in
    // contrast, is reported in both states.
    EXPECT_EQ (result.downloadUrl, c.state == UpdateState::updateAvailable ? juce::String (validUrl) : juce::String());
}

const auto updateAvailable = UpdateState::updateAvailable;
const auto upToDate = UpdateState::upToDate;
const auto failed = UpdateState::failed;

// Parts are compared as numbers from the left: 1.8.9 is older than 1.8.16 because 9 < 16, although
// "9" sorts after "1" as text, and 0.99.99 already loses at its first part. The format is judged
// before the order, so 1.8.1234567 fails for its seven digits instead of counting as newer.
INSTANTIATE_TEST_SUITE_P (
    Versions, AnswerParser,
    ::testing::Values (AnswerCase { "newerPatch", answer ("\"1.8.17\""), updateAvailable, "1.8.17" },
                       AnswerCase { "same", answer ("\"1.8.16\""), upToDate, "1.8.16" },
                       AnswerCase { "olderPatchWithFewerDigits", answer ("\"1.8.9\""), upToDate, "1.8.9" },
                       AnswerCase { "minorComparedAsNumber", answer ("\"1.10.0\""), updateAvailable, "1.10.0" },
                       AnswerCase { "olderMajorHigherRest", answer ("\"0.99.99\""), upToDate, "0.99.99" },
                       AnswerCase { "sixDigitPart", answer ("\"1.8.123456\""), updateAvailable, "1.8.123456" },
                       AnswerCase { "twoParts", answer ("\"1.8\""), failed },
                       AnswerCase { "fourParts", answer ("\"1.8.16.1\""), failed },
                       AnswerCase { "sevenDigitPart", answer ("\"1.8.1234567\""), failed },
                       AnswerCase { "leadingLetter", answer ("\"v1.8.17\""), failed },
                       AnswerCase { "emptyPart", answer ("\"1..17\""), failed },
                       AnswerCase { "trailingDot", answer ("\"1.8.17.\""), failed },
                       AnswerCase { "signedPart", answer ("\"1.8.+17\""), failed },
                       AnswerCase { "spaceInside", answer ("\"1.8. 17\""), failed },
                       AnswerCase { "versionAsNumber", answer ("1.817"), failed }),
    updatetests::CaseName());

// Apart from the last case, each failing case departs in one field from an answer that would give
// updateAvailable. ready has to be the JSON value true: the text "true" and the number 1 are
// refused, and false is a failure, not upToDate.
INSTANTIATE_TEST_SUITE_P (
    Fields, AnswerParser,
    ::testing::Values (
        AnswerCase { "extraKeysIgnored",
                     answer ("\"1.8.17\"", "\"" + validUrl + "\"", "true", ",\"notes\":[\"a\",{\"b\":1}]"),
                     updateAvailable, "1.8.17" },
        AnswerCase { "readyAsString", answer ("\"1.8.17\"", "\"" + validUrl + "\"", "\"true\""), failed },
        AnswerCase { "readyAsNumber", answer ("\"1.8.17\"", "\"" + validUrl + "\"", "1"), failed },
        AnswerCase { "readyFalse", answer ("\"1.8.17\"", "\"" + validUrl + "\"", "false"), failed },
        AnswerCase {
            "readyMissing",
            "{\"product\":\"vorel_eq\",\"platform\":\"windows-x64\",\"channel\":\"stable\",\"version\":\"1.8.17\","
            "\"url\":\"" +
                validUrl + "\"}",
            failed },
        AnswerCase { "otherProduct",
                     "{\"ready\":true,\"product\":\"other\",\"platform\":\"windows-x64\",\"channel\":"
                     "\"stable\",\"version\":\"1.8.17\",\"url\":\"" +
                         validUrl + "\"}",
                     failed },
        AnswerCase { "otherPlatform",
                     "{\"ready\":true,\"product\":\"vorel_eq\",\"platform\":\"linux-x64\",\"channel\":"
                     "\"stable\",\"version\":\"1.8.17\",\"url\":\"" +
                         validUrl + "\"}",
                     failed },
        AnswerCase { "otherChannel",
                     "{\"ready\":true,\"product\":\"vorel_eq\",\"platform\":\"windows-x64\",\"channel\":"
                     "\"beta\",\"version\":\"1.8.17\",\"url\":\"" +
                         validUrl + "\"}",
                     failed },
        AnswerCase { "urlAsArray", answer ("\"1.8.17\"", "[\"" + validUrl + "\"]"), failed },
        AnswerCase { "urlMissing",
                     "{\"ready\":true,\"product\":\"vorel_eq\",\"platform\":\"windows-x64\",\"channel\":"
                     "\"stable\",\"version\":\"1.8.17\"}",
                     failed },
        // An invalid URL fails the answer even when the version is not newer.
        AnswerCase { "invalidUrlWithSameVersion", answer ("\"1.8.16\"", "\"https://elsewhere.invalid/a.zip\""),
                     failed }),
    updatetests::CaseName());

// The 4096 brackets stay under the 8192-byte limit, so it is not their size that gets them
// refused. The cut at 60 bytes falls right after the comma behind the platform, leaving the object
// open. In singleQuotedStringHidesNoNesting, a scan that took the quoted " for the start of a
// string would skip the 20 arrays after it. The escaped URLs are harmless as raw text and turn bad
// only once JSON decoding yields the quote, the dollar sign or the line feed, so the URL must be
// judged after decoding.
INSTANTIATE_TEST_SUITE_P (
    HostileAnswers, AnswerParser,
    ::testing::Values (
        AnswerCase { "notJson", "<html>hello</html>", failed }, AnswerCase { "empty", "", failed },
        AnswerCase { "topLevelArray", "[" + answer ("\"1.8.17\"") + "]", failed },
        AnswerCase { "truncated", answer ("\"1.8.17\"").substr (0, 60), failed },
        AnswerCase { "nested4096Brackets", std::string (4096, '['), failed },
        AnswerCase { "nested4096Braces", std::string (4096, '{'), failed },
        AnswerCase { "deepValueInsideAValidAnswer",
                     answer ("\"1.8.17\"", "\"" + validUrl + "\"", "true", ",\"x\":" + nestedValue (16)), failed },
        // The object is one level, so fifteen nested arrays inside it reach the limit of sixteen.
        AnswerCase { "nestingAtTheLimit",
                     answer ("\"1.8.17\"", "\"" + validUrl + "\"", "true", ",\"x\":" + nestedValue (15)),
                     updateAvailable, "1.8.17" },
        AnswerCase { "bracketsInsideStringsDoNotCount",
                     answer ("\"1.8.17\"", "\"" + validUrl + "\"", "true",
                             ",\"x\":\"" + std::string (100, '[') + "\",\"y\":'\"[[[['"),
                     updateAvailable, "1.8.17" },
        AnswerCase { "singleQuotedStringHidesNoNesting",
                     answer ("\"1.8.17\"", "\"" + validUrl + "\"", "true", ",\"x\":['\"'," + nestedValue (20) + "]"),
                     failed },
        AnswerCase { "invalidUtf8", answer ("\"1.8.17\"", "\"" + validUrl + "\"", "true", ",\"x\":\"\xff\xfe\""),
                     failed },
        AnswerCase { "truncatedUtf8Sequence", answer ("\"1.8.17\"") + "\xe2\x82", failed },
        AnswerCase { "zeroByte", answer ("\"1.8.17\"") + std::string (1, '\0') + "x", failed },
        AnswerCase { "escapedQuoteInUrl",
                     answer ("\"1.8.17\"", "\"" + std::string (testDownloadPrefix) + "a\\u0022b.zip\""), failed },
        AnswerCase { "escapedCommandSubstitutionInUrl",
                     answer ("\"1.8.17\"", "\"" + std::string (testDownloadPrefix) + "\\u0024(reboot).zip\""), failed },
        AnswerCase { "escapedLineFeedInUrl",
                     answer ("\"1.8.17\"", "\"" + std::string (testDownloadPrefix) + "a\\nb.zip\""), failed },
        AnswerCase { "urlOnAnotherHost", answer ("\"1.8.17\"", "\"https://elsewhere.invalid/downloads/Setup.zip\""),
                     failed },
        AnswerCase { "upperCaseScheme",
                     answer ("\"1.8.17\"", "\"HTTPS://updates.example.invalid/downloads/Setup-1.8.17.zip\""), failed }),
    updatetests::CaseName());

// The limit is inclusive. Both bodies are the same valid JSON apart from one space, so the length
// alone decides.
INSTANTIATE_TEST_SUITE_P (Sizes, AnswerParser,
                          ::testing::Values (AnswerCase { "exactly8192Bytes", paddedTo (answer ("\"1.8.17\""), 8192),
                                                          updateAvailable, "1.8.17" },
                                             AnswerCase { "8193Bytes", paddedTo (answer ("\"1.8.17\""), 8193),
                                                          failed }),
                          updatetests::CaseName());

TEST (AnswerParser, EveryRefusedDownloadUrlFailsTheAnswer)
{
    for (const auto& c : updatetests::urlCases())
    {
        if (c.url.find ('"') != std::string::npos || c.url.find ('\\') != std::string::npos ||
            c.url.find ('\n') != std::string::npos || c.url.find ('\t') != std::string::npos)
            continue; // raw in JSON these make the text itself invalid; escaped forms are above

        // The version is always newer than 1.8.16 here, which leaves the URL as the only thing
        // that can fail the answer.
        const auto expected = c.valid ? UpdateState::updateAvailable : UpdateState::failed;
        // All URLs run inside one test, so the name is printed to tell which one broke the
        // expectation.
        EXPECT_EQ (parse (answer ("\"1.8.17\"", "\"" + c.url + "\"")).state, expected) << c.name;
    }
}

// JUCE's parser recurses once per level: 4096 balanced levels overflow a 256 KiB thread stack
// unless they are refused before parsing.
TEST (AnswerParser, DeepNestingIsRefusedOnASmallStack)
{
    struct SmallStackParse : juce::Thread
    {
        // The second argument is the stack size in bytes, which makes an overflow show at a depth
        // that a larger default stack might survive.
        SmallStackParse() : juce::Thread ("small stack parse", 256 * 1024) {}
        void run() override
        {
            const auto text = "{\"x\":" + nestedValue (levels) + "}";
            // A void result is how parseJsonObject reports a refusal.
            refused = parseJsonObject (text.data(), text.size()).isVoid();
        }
        int levels = 4096;
        // Starts as false, so a run() that never reaches its end cannot pass. It needs no lock,
        // since the test reads it only after the thread has exited.
        bool refused = false;
    } thread;

    ASSERT_TRUE (thread.startThread());
    // The assertion stops the test before refused is read while the thread may still be writing
    // it.
    ASSERT_TRUE (thread.waitForThreadToExit (60000));
    EXPECT_TRUE (thread.refused);
}

TEST (AnswerParser, LocalVersionMustBeValidToo)
{
    const auto body = answer ("\"1.8.17\"");
    // The same body is accepted against 1.8.16, so the failure comes from the two-part local
    // version alone.
    EXPECT_EQ (parseAnswer (body.data(), body.size(), "1.8", testDownloadPrefix).state, UpdateState::failed);
    EXPECT_EQ (parseAnswer (body.data(), body.size(), "1.8.20", testDownloadPrefix).state, UpdateState::upToDate);
}

struct NestingCase
{
    const char* name;
    std::string text;
    bool within;
};

class JsonNesting : public ::testing::TestWithParam<NestingCase>
{
};

TEST_P (JsonNesting, CountsOnlyBracketsOutsideStrings)
{
    const auto& c = GetParam();
    // The scan gets no length and relies on the terminating zero of c_str(), so a case text must
    // not contain a zero byte. The cases pin maxJsonNesting at 16: sixteen levels pass and
    // seventeen do not.
    EXPECT_EQ (isJsonNestingWithin (juce::CharPointer_UTF8 (c.text.c_str()), maxJsonNesting), c.within);
}

// What counts is the deepest point, not the number of brackets. In mixedSeventeen, "a" reaches 1 +
// 15 = 16 and is fine, but "b" reaches 1 + 1 + 15 = 17. closedLevelsDoNotAddUp opens 21 arrays and
// never goes deeper than 11. The unclosed string passes because the scan judges depth only, not
// whether the text is valid JSON.
INSTANTIATE_TEST_SUITE_P (
    Cases, JsonNesting,
    ::testing::Values (NestingCase { "flat", "{\"a\":1}", true },
                       NestingCase { "sixteenLevels", nestedValue (16), true },
                       NestingCase { "seventeenLevels", nestedValue (17), false },
                       NestingCase { "mixedSeventeen",
                                     "{\"a\":" + nestedValue (15) + ",\"b\":{\"c\":" + nestedValue (15) + "}}", false },
                       NestingCase { "closedLevelsDoNotAddUp", "[" + nestedValue (10) + "," + nestedValue (10) + "]",
                                     true },
                       NestingCase { "inDoubleQuotes", "[\"" + std::string (40, '[') + "\"]", true },
                       NestingCase { "escapedQuoteKeepsTheString", "[\"\\\"" + std::string (40, '[') + "\"]", true },
                       NestingCase { "inSingleQuotes", "['" + std::string (40, '{') + "']", true },
                       NestingCase { "unclosedString", "[\"" + std::string (40, '['), true }),
    updatetests::CaseName());
} // namespace
