// What the readers refuse before JUCE's XML parser sees it: broken UTF-8, which the parser
// would follow past the text's end, and processing instructions inside elements.

#include "processor/XmlInputGuard.h"

#include <gtest/gtest.h>

#include <string>

TEST (XmlInputGuard, BrokenUtf8)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool broken;
    };
    // Texts holding a zero byte are built with an explicit length, as a plain literal would end
    // there. The zero ends the scan: a sequence it interrupts is broken, but a bad byte after it
    // is ignored.
    const Case cases[] = {
        { "ascii", "<a b=\"1\"/>", false },
        { "two, three and four byte characters", "\xc3\xb6 \xe2\x82\xac \xf0\x9f\x8e\x9a", false },
        { "empty", "", false },
        { "lone continuation byte", "a\x94z", true },
        { "0xff", "</a\xff>", true },
        { "0xf8 lead", "\xf8\x80\x80\x80\x80", true },
        { "lead without its continuations", "\xe2\x82z", true },
        { "sequence cut by the end", "ok\xf0\x9f\x8e", true },
        { "sequence cut by a zero byte", std::string ("\xe2\x82\0\x82", 4), true },
        { "bytes after a zero byte are not read", std::string ("ok\0\xff", 4), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (xmlinputguard::holdsBrokenUtf8 (c.text.data(), c.text.size()), c.broken);
        // None of these texts has a processing instruction, so the combined check must give the
        // same answer as the UTF-8 check alone.
        EXPECT_EQ (xmlinputguard::isUnsafeForParser (c.text.data(), c.text.size()), c.broken);
    }
}

TEST (XmlInputGuard, BinaryFormTestsOnlyItsText)
{
    // Builds an eight-byte header and appends the text: the magic, then the text's byte count,
    // both with the lowest byte first. For the 13-byte text "<A><?x?>b</A>" the header bytes are
    // 56 43 32 21 0d 00 00 00.
    const auto binary = [] (const std::string& text, uint32_t magic = 0x21324356)
    {
        std::string data (8, '\0');
        for (int i = 0; i < 4; ++i)
        {
            data[(size_t) i] = (char) ((magic >> (8 * i)) & 0xff);
            data[(size_t) i + 4] = (char) ((text.size() >> (8 * i)) & 0xff);
        }
        return data + text;
    };
    struct Case
    {
        const char* name;
        std::string data;
        bool unsafe;
    };
    // The fourth row repeats the broken text of the second under another magic and expects false:
    // data without the right header is not judged as XML. The last row has a length of zero,
    // leaving no text to test.
    const Case cases[] = {
        { "valid text", binary ("<A v=\"\xc3\xb6\"/>"), false },
        { "broken UTF-8", binary ("<A></A\xff\xff>"), true },
        { "inner processing instruction", binary ("<A><?x?>b</A>"), true },
        { "not the binary form", binary ("<A></A\xff\xff>", 0x12345678), false },
        { "header only", binary (""), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (xmlinputguard::binaryXmlIsUnsafeForParser (c.data.data(), c.data.size()), c.unsafe);
    }
}
