#pragma once

#include <juce_core/juce_core.h>

// Numbers read from a stored state or a file as juce::var's conversions read them, without
// their digit loops, which overflow a signed int on a long run of digits (undefined behaviour
// on a hostile file). Text is read from its leading number after white space; text that holds
// no number reads as 0. Message thread or any thread; no allocation for numbers that are not
// text.
namespace storednumbers
{
// A number too large for a double reads as +-infinity, one too small as +-0.
double toDouble (const juce::var& value);

// The leading integer of a text, or a number's value truncated, limited to the int range; NaN
// reads as 0.
int toInt (const juce::var& value);

// A switch: a nonzero leading integer, "true" or "yes" (any case, trimmed), or a nonzero number.
bool toBool (const juce::var& value);

// toDouble limited to the float range (NaN stays NaN), so that the narrowing is defined.
float toFloat (const juce::var& value);
} // namespace storednumbers
