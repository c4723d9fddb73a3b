#pragma once

#include <cstddef>

// JUCE 7's XML parser never returns from a processing instruction that text follows inside an
// element ("<a><?x?>b</a>"). Neither the host state nor a preset file ever holds one except the
// declaration before the root tag, so the readers refuse such input before parsing it.
namespace xmlinputguard
{
// True when the text holds "<?" anywhere but in an "<?xml" declaration before its first tag.
bool holdsInnerProcessingInstruction (const char* text, size_t length) noexcept;

// The same test on the XML text inside JUCE's binary form of an XML document (magic number,
// text length, text); data that is not in that form holds no text to test and gives false.
bool binaryXmlHoldsInnerProcessingInstruction (const void* data, size_t size) noexcept;
} // namespace xmlinputguard
