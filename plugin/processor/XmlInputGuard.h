#pragma once

#include <cstddef>

// Input that JUCE 7's XML parser cannot take safely, which the readers refuse before parsing:
// - it never returns from a processing instruction that text follows inside an element
//   ("<a><?x?>b</a>"); neither the host state nor a preset file ever holds one except the
//   declaration before the root tag;
// - it steps past the end of text whose UTF-8 is broken: its character counts skip what a
//   lead byte promises while its searches stop at the first byte that is no continuation,
//   so a closing tag holding such bytes moves the parser beyond the text's end. XML must be
//   valid in its encoding, and everything the plug-in writes is.
namespace xmlinputguard
{
// True when the text holds "<?" anywhere but in an "<?xml" declaration before its first tag.
bool holdsInnerProcessingInstruction (const char* text, size_t length) noexcept;

// True when the text, up to its length or its first zero byte (where JUCE's strings end), is
// not well-formed UTF-8: a byte that cannot start a character, a lead byte whose continuation
// bytes (0x80..0xbf) are missing, or a sequence cut by the end or by a zero byte.
bool holdsBrokenUtf8 (const char* text, size_t length) noexcept;

// Either of the two above.
bool isUnsafeForParser (const char* text, size_t length) noexcept;

// The same test on the XML text inside JUCE's binary form of an XML document (magic number,
// text length, text); data that is not in that form holds no text to test and gives false.
bool binaryXmlIsUnsafeForParser (const void* data, size_t size) noexcept;
} // namespace xmlinputguard
