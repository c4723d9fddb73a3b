/*
 * Parses a JSON object from raw bytes, with cheap checks before JUCE's recursive parser sees the
 * text: size, zero bytes, UTF-8 validity, then nesting depth, which is counted in a loop without
 * recursion. A failure at any step gives a void var.
 */
#include "updates/JsonGuard.h"

#include <climits>
#include <cstring>

namespace vorelupdates
{

bool isJsonNestingWithin (juce::CharPointer_UTF8 text, int maxDepth) noexcept
{
    int depth = 0;
    juce::juce_wchar quote = 0;

    for (auto c = text.getAndAdvance(); c != 0; c = text.getAndAdvance())
    {
        if (quote != 0)
        {
            if (c == '\\')
            {
                // Skips the escaped character, so an escaped quote does not end the string.
                if (text.getAndAdvance() == 0)
                    break;
            }
            else if (c == quote)
            {
                quote = 0;
            }
            continue;
        }

        if (c == '"' || c == '\'')
            quote = c;
        else if (c == '[' || c == '{')
        {
            // With maxDepth 2, two opening brackets pass and a third one inside them fails.
            if (++depth > maxDepth)
                return false;
        }
        else if (c == ']' || c == '}')
            --depth;
    }

    return true;
}

juce::var parseJsonObject (const void* data, size_t size)
{
    if (data == nullptr || size == 0 || size > static_cast<size_t> (INT_MAX))
        return {};

    const auto* bytes = static_cast<const char*> (data);
    const auto length = static_cast<int> (size);
    if (std::memchr (bytes, 0, size) != nullptr || !juce::CharPointer_UTF8::isValidString (bytes, length))
        return {};

    const auto text = juce::String::fromUTF8 (bytes, length);
    if (!isJsonNestingWithin (text.getCharPointer(), maxJsonNesting))
        return {};

    juce::var parsed;
    if (juce::JSON::parse (text, parsed).failed() || !parsed.isObject())
        return {};

    return parsed;
}

} // namespace vorelupdates
