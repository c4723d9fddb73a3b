// Numbers read from stored text as JUCE's conversions read them, but defined for any text: long
// runs of digits in a mantissa or an exponent saturate instead of overflowing a signed int.

#include "ProcessorTestSupport.h"
#include "processor/StoredNumbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
const double infinity = std::numeric_limits<double>::infinity();
// Four hundred nines lie far beyond both the largest double, about 1.8e308, and the int range, so
// one text pushes either conversion to its limit. Being at namespace scope, the string also
// outlives the raw pointer that the migration test takes from it.
const juce::String manyDigits = juce::String::repeatedString ("9", 400);
} // namespace

TEST (StoredNumbers, DoublesReadTheLeadingNumberOfAnyText)
{
    struct Case
    {
        const char* name;
        juce::var stored;
        double expected;
    };
    // Reading stops at the first character that cannot continue the number: "12abc" gives 12, and
    // "7e" gives 7 because no digits follow the e. Text without a leading number, "--5" included,
    // gives 0. An oversized exponent keeps the sign of the mantissa, so the results are infinity,
    // -infinity or 0.
    const Case cases[] = {
        { "plain", "12.5", 12.5 },
        { "spacesAndPlus", "  +3e2", 300.0 },
        { "negative", "-0.25", -0.25 },
        { "leadingPoint", ".5", 0.5 },
        { "trailingText", "12abc", 12.0 },
        { "exponentWithoutDigits", "7e", 7.0 },
        { "noNumber", "abc", 0.0 },
        { "empty", "", 0.0 },
        { "doubleSign", "--5", 0.0 },
        { "hugeExponent", "1e800121307123456", infinity },
        { "hugeNegativeExponent", "-1e800121307123456", -infinity },
        { "tinyExponent", "1e-800121307123456", 0.0 },
        { "hugeMantissa", juce::var (manyDigits), infinity },
        { "floatRangeExceeded", "1e300", 1.0e300 },
        { "number", juce::var (42.5), 42.5 },
        { "integer", juce::var (7), 7.0 },
        { "boolean", juce::var (true), 1.0 },
        { "nothing", juce::var(), 0.0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (storednumbers::toDouble (c.stored), c.expected) << c.name;
}

TEST (StoredNumbers, IntegersAndSwitchesSaturateLongDigitRuns)
{
    struct Case
    {
        const char* name;
        juce::var stored;
        int integer;
        bool on;
    };
    const Case cases[] = {
        { "plain", "1060", 1060, true },
        { "decimalsDropped", " 12.7", 12, true },
        { "exponentIgnored", "1e3", 1, true },
        { "negative", "-4", -4, true },
        { "zero", "0", 0, false },
        { "words", "yes", 0, true },
        { "trueInAnyCase", " TRUE ", 0, true },
        { "otherWords", "no", 0, false },
        { "pastTheTop", juce::var (manyDigits), std::numeric_limits<int>::max(), true },
        { "pastTheBottom", juce::var ("-" + manyDigits), std::numeric_limits<int>::min(), true },
        { "hugeDouble", juce::var (1.0e300), std::numeric_limits<int>::max(), true },
        { "notANumber", juce::var (std::numeric_limits<double>::quiet_NaN()), 0, true },
        { "integerValue", juce::var (-17), -17, true },
        { "booleanValue", juce::var (false), 0, false },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (storednumbers::toInt (c.stored), c.integer) << c.name;
        EXPECT_EQ (storednumbers::toBool (c.stored), c.on) << c.name;
    }
    // Finite text beyond the float range becomes the largest finite float, not infinity. NaN is
    // passed on, so a caller that needs a usable number has to deal with it.
    EXPECT_EQ (storednumbers::toFloat ("1e300"), std::numeric_limits<float>::max());
    EXPECT_TRUE (std::isnan (storednumbers::toFloat (juce::var (std::numeric_limits<double>::quiet_NaN()))));
}

TEST (StoredNumbers, HostileValueTextsMigrateIntoTheRange)
{
    VorelEQProcessor processor;
    juce::ValueTree source ("VOREL_PARAMETERS");
    const std::pair<const char*, const char*> stored[] = {
        { "band01_gain", "1e800121307123456" },        // no finite reading: the default
        { "band01_frequency", "1e300" },               // beyond the float range: the top
        { "band01_q", "-1e-800121307123456" },         // reads as zero: the bottom
        { "band01_threshold", manyDigits.toRawUTF8() } // no finite reading: the default
    };
    for (const auto& [id, text] : stored)
    {
        juce::ValueTree child ("PARAM");
        // The value is stored as text rather than as a number, so the migration has to parse it.
        child.setProperty ("id", id, nullptr).setProperty ("value", juce::String (text), nullptr);
        source.appendChild (child, nullptr);
    }

    const auto migrated = processor.migrateParameterTree (source);
    const auto read = [&migrated] (const char* id)
    { return (float) (double) migrated.getChildWithProperty ("id", id).getProperty ("value"); };
    // Infinite readings fall back to the defaults, 0 and -24, instead of an end of the range.
    // 1e300 is still finite as a double, so it is limited to 30000, and the exponent of the q text
    // shrinks it to zero, which is raised to 0.1.
    EXPECT_NEAR (read ("band01_gain"), 0.0f, valueTolerance);
    EXPECT_EQ (read ("band01_frequency"), 30000.0f);
    EXPECT_NEAR (read ("band01_q"), 0.1f, 1.0e-6f);
    EXPECT_NEAR (read ("band01_threshold"), -24.0f, valueTolerance);
}
