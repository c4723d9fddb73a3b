/*
 * Screens XML text by scanning its raw bytes, before a parser sees it. Binary host data is first
 * unwrapped: its header is checked and the text length cut to what is really there, then the text
 * goes through the same two scans as plain text. The scans keep no state, allocate nothing and
 * stop at the first offending byte.
 */
#include "XmlInputGuard.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace xmlinputguard
{
namespace
{
// The header juce::AudioProcessor::copyXmlToBinary writes before the text: a magic number and
// the text's length, both little-endian 32-bit words.
constexpr uint32_t binaryXmlMagic = 0x21324356;
constexpr size_t binaryXmlHeaderBytes = 8;

uint32_t readLittleEndian32 (const unsigned char* bytes) noexcept
{
    // Each byte is widened before its shift, since a top byte of 0x80 or more shifted as int would
    // run into the sign bit.
    return (uint32_t) bytes[0] | ((uint32_t) bytes[1] << 8) | ((uint32_t) bytes[2] << 16) | ((uint32_t) bytes[3] << 24);
}
} // namespace

// Comments and CDATA are not recognised, so a "<?" inside them counts as well. In "<?xml
// ?><a><?x?>" the first '<' passes as the declaration, "<a" is no instruction, and "<?x" gives
// true.
bool holdsInnerProcessingInstruction (const char* text, size_t length) noexcept
{
    bool tagSeen = false;
    for (size_t i = 0; i + 1 < length; ++i)
    {
        if (text[i] != '<')
            continue;
        // The length test comes first so that memcmp stays within the text.
        const bool isDeclaration = !tagSeen && i + 5 <= length && std::memcmp (text + i + 1, "?xml", 4) == 0;
        if (text[i + 1] == '?' && !isDeclaration)
            return true;
        // Set by the declaration too, so a second "<?xml" is refused.
        tagSeen = true;
    }
    return false;
}

bool holdsBrokenUtf8 (const char* text, size_t length) noexcept
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (text);
    for (size_t i = 0; i < length && bytes[i] != 0;)
    {
        const auto lead = bytes[i++];
        if (lead < 0x80)
            continue;

        size_t continuations = 0;
        if (lead >= 0xc0 && lead < 0xe0)
            continuations = 1;
        else if (lead >= 0xe0 && lead < 0xf0)
            continuations = 2;
        else if (lead >= 0xf0 && lead < 0xf8)
            continuations = 3;
        else
            return true; // a continuation byte or 0xf8..0xff where a character starts

        // The bytes 0xe2 0x82 at the end of the text fail on the length test, as 0xe2 promises two
        // more bytes; a zero byte inside a sequence fails the mask test.
        for (; continuations > 0; --continuations, ++i)
            if (i >= length || (bytes[i] & 0xc0) != 0x80)
                return true;
    }
    return false;
}

bool isUnsafeForParser (const char* text, size_t length) noexcept
{
    return holdsInnerProcessingInstruction (text, length) || holdsBrokenUtf8 (text, length);
}

bool binaryXmlIsUnsafeForParser (const void* data, size_t size) noexcept
{
    if (data == nullptr || size < binaryXmlHeaderBytes)
        return false;
    const auto* bytes = static_cast<const unsigned char*> (data);
    if (readLittleEndian32 (bytes) != binaryXmlMagic)
        return false;
    // The stored length may claim more than the block holds: 20 bytes claiming 100 leave 12 to
    // test. The size check above keeps the subtraction from wrapping.
    const auto textLength = std::min ((size_t) readLittleEndian32 (bytes + 4), size - binaryXmlHeaderBytes);
    return isUnsafeForParser (reinterpret_cast<const char*> (bytes + binaryXmlHeaderBytes), textLength);
}
} // namespace xmlinputguard
