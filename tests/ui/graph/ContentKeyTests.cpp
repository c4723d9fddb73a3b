/*
 * Checks a chainable 64-bit hash used as a key: bytes, text and numbers are mixed into a running
 * state that get returns. The first test ties it to FNV-1a, the others to byte order, input type,
 * resuming from an earlier key and folding in an index.
 */
#include <gtest/gtest.h>

#include "ui/graph/ContentKey.h"

using vorelui::ContentKey;

TEST (ContentKey, PublishedFnv1aVectors)
{
    struct Case { const char* text; std::uint64_t expected; };
    const Case cases[] = {
        { "", 0xcbf29ce484222325ull },
        { "a", 0xaf63dc4c8601ec8cull },
        { "foobar", 0x85944171f73967e8ull },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ContentKey().addText (c.text).get(), c.expected) << '"' << c.text << '"';
}

TEST (ContentKey, ValuesHashAsLittleEndianBitPatterns)
{
    // 1.0, 1.0f and 1 are different inputs; 0.0 and -0.0 have different bit patterns.
    const auto ofDouble = ContentKey().add (1.0).get();
    const auto ofFloat = ContentKey().add (1.0f).get();
    const auto ofInt = ContentKey().add (1).get();
    EXPECT_NE (ofDouble, ofFloat);
    EXPECT_NE (ofDouble, ofInt);
    EXPECT_NE (ofFloat, ofInt);
    EXPECT_NE (ContentKey().add (0.0).get(), ContentKey().add (-0.0).get());

    // The lowest byte of 0x01020304 is 0x04, so it goes in first.
    const unsigned char intBytes[] = { 0x04, 0x03, 0x02, 0x01 };
    EXPECT_EQ (ContentKey().add (std::int32_t { 0x01020304 }).get(), ContentKey().addBytes (intBytes, 4).get());

    EXPECT_EQ (ContentKey().add (true).get(), ContentKey().addByte (1).get());
    EXPECT_EQ (ContentKey().add (false).get(), ContentKey().addByte (0).get());
}

TEST (ContentKey, ContinuesFromAKeyAndFoldsAnIndex)
{
    const auto first = ContentKey().add (7).get();
    // The value from get is the running state itself, so it can seed another key.
    EXPECT_EQ (ContentKey (first).add (8).get(), ContentKey().add (7).add (8).get());

    const auto start = ContentKey().add (3).get();
    // One XOR and one multiplication take in the whole index, without a step per byte.
    EXPECT_EQ (ContentKey (start).fold (5).get(), (start ^ 5u) * 0x9ffaac085635bc91ull);
    EXPECT_NE (ContentKey (start).fold (5).add (1.0).get(), ContentKey (start).fold (6).add (1.0).get());
}
