#pragma once

#include <juce_core/juce_core.h>

namespace vorelupdates
{

// Deepest nesting of arrays and objects accepted. JUCE's JSON parser recurses once per level,
// and a few thousand levels overflow a plug-in thread's stack.
constexpr int maxJsonNesting = 16;

// Whether no array or object in text lies deeper than maxDepth levels. Strings (in double or
// single quotes, as JUCE's parser reads them) are skipped with their escapes.
bool isJsonNestingWithin (juce::CharPointer_UTF8 text, int maxDepth) noexcept;

// The JSON object in data, or a void var when data is empty, holds a zero byte or invalid UTF-8,
// nests too deep, is not JSON or is not an object. Callers bound the size first.
juce::var parseJsonObject (const void* data, size_t size);

} // namespace vorelupdates
