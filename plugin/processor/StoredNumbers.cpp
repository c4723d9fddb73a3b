#include "StoredNumbers.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace storednumbers
{
namespace
{
bool isSpace (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool isNumber (const juce::var& value) noexcept
{
    return value.isInt() || value.isInt64() || value.isDouble() || value.isBool();
}

int limitToInt (double value) noexcept
{
    if (std::isnan (value))
        return 0;
    // Limited while still a double, because casting a value outside the int range is undefined.
    return (int) juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(),
                               value);
}
} // namespace

double toDouble (const juce::var& value)
{
    if (isNumber (value))
        return (double) value;
    if (!value.isString())
        return 0.0;

    const auto text = value.toString().toStdString();
    const auto* p = text.data();
    const auto* end = p + text.size();
    while (p < end && isSpace (*p))
        ++p;

    bool negative = false;
    if (p < end && (*p == '-' || *p == '+'))
        negative = *p++ == '-';
    // The sign is taken off above because from_chars accepts no leading plus. A second sign is
    // refused, otherwise "+-5" would read as -5 instead of 0.
    if (p == end || *p == '-' || *p == '+')
        return 0.0;

    double result = 0.0;
    const auto [last, error] = std::from_chars (p, end, result, std::chars_format::general);
    if (error == std::errc::invalid_argument)
        return negative ? -0.0 : 0.0;
    if (error == std::errc::result_out_of_range)
    {
        // Out of range either way: the exponent's sign tells which.
        bool tiny = false;
        for (const auto* c = p; c + 1 < last; ++c)
            if (*c == 'e' || *c == 'E')
                tiny = c[1] == '-';
        result = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    }
    return negative ? -result : result;
}

int toInt (const juce::var& value)
{
    // int and bool convert directly; int64 and double pass through the limit, so 3000000000 gives
    // 2147483647.
    if (isNumber (value))
        return value.isInt() || value.isBool() ? (int) value : limitToInt ((double) value);
    if (!value.isString())
        return 0;

    const auto text = value.toString();
    auto p = text.getCharPointer();
    while (p.isWhitespace())
        ++p;

    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = p.getAndAdvance() == '-';

    // Saturates instead of wrapping: any run of digits stays inside int64 arithmetic.
    constexpr std::int64_t limit = (std::int64_t) std::numeric_limits<int>::max() + 1;
    std::int64_t magnitude = 0;
    // The cap of 2147483648 is one above the largest int, so a negated magnitude can still reach
    // the smallest int; the final limit brings a positive one down to 2147483647.
    while (p.isDigit())
        magnitude = juce::jmin (limit, magnitude * 10 + (std::int64_t) (p.getAndAdvance() - '0'));

    return (int) juce::jlimit ((std::int64_t) std::numeric_limits<int>::min(),
                               (std::int64_t) std::numeric_limits<int>::max(), negative ? -magnitude : magnitude);
}

bool toBool (const juce::var& value)
{
    if (!value.isString())
        return (bool) value;
    const auto trimmed = value.toString().trim();
    // Text counts by its leading integer: "2" is on and "0.5" is off.
    return toInt (value) != 0 || trimmed.equalsIgnoreCase ("true") || trimmed.equalsIgnoreCase ("yes");
}

float toFloat (const juce::var& value)
{
    const auto d = toDouble (value);
    if (std::isnan (d))
        return std::numeric_limits<float>::quiet_NaN();
    return (float) juce::jlimit ((double) -std::numeric_limits<float>::max(),
                                 (double) std::numeric_limits<float>::max(), d);
}
} // namespace storednumbers
