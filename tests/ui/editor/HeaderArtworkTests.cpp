// The header artwork: the decoder against crafted blocks, the split into full, mark and word,
// the tinting per theme, and the embedded block against its generator.

#include "HeaderArtworkPicture.h"
#include "ui/editor/HeaderArtwork.h"
#include "ui/editor/Theme.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{
// Builds the eight bytes in front of the pixels: width, then height, each as 32 bits with the
// lowest byte first. The cast to unsigned lets a negative side through as its two's complement, so
// 4097 gives 01 10 00 00 and -4 gives fc ff ff ff.
std::vector<std::uint8_t> header (std::int32_t width, std::int32_t height)
{
    std::vector<std::uint8_t> bytes;
    for (const auto side : { width, height })
        for (int i = 0; i < 4; ++i)
            bytes.push_back ((std::uint8_t) ((std::uint32_t) side >> (8 * i)));
    return bytes;
}

// Compresses header and pixels into one zlib stream at level 9.
juce::MemoryBlock zlibBlock (const std::vector<std::uint8_t>& inflated)
{
    juce::MemoryOutputStream out;
    {
        // The inner scope ends the compressor before the output is taken; a stream read before it
        // is finished would lack its tail.
        juce::GZIPCompressorOutputStream zlib (out, 9);
        zlib.write (inflated.data(), inflated.size());
        zlib.flush();
    }
    return out.getMemoryBlock();
}

// A picture of the given size with every pixel opaque in one colour.
std::vector<std::uint8_t> filledPicture (std::int32_t width, std::int32_t height, std::size_t pixelBytes)
{
    // The number of pixel bytes is given apart from the size, so a case can promise more than it
    // holds: 4 x 4 needs 64 bytes, and 48 leave out the last row.
    auto bytes = header (width, height);
    // Every fourth byte is alpha, the three before it are colour.
    for (std::size_t i = 0; i < pixelBytes; ++i)
        bytes.push_back (i % 4 == 3 ? 255 : 90);
    return bytes;
}

vorelui::HeaderArtwork decode (const juce::MemoryBlock& block)
{
    return vorelui::decodeHeaderArtwork (block.getData(), block.getSize());
}

juce::Colour at (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y);
}

bool sameColour (juce::Colour a, juce::Colour b, int tolerance)
{
    // The channels are bytes that widen to int before the subtraction, so a negative difference is
    // handled correctly by abs.
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs (a.getBlue() - b.getBlue()) <= tolerance && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
}
} // namespace

// Damage anywhere must refuse the whole picture: a partly filled result with, say, a valid mark
// and no word would fail here.
TEST (HeaderArtworkBlock, DamagedBlocksGiveNoArtworkAtAll)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
    };
    const auto full = zlibBlock (filledPicture (4, 4, 64));
    // The 4097 cases carry all the 4097 * 4 bytes their size calls for, so a refusal can only come
    // from the size. The cut cases have a good size and too few bytes: 64 - 6 = 58 is three rows
    // of 16 and 10 bytes of the fourth.
    const Case cases[] = {
        { "width 0", zlibBlock (filledPicture (0, 4, 64)) },
        { "width 4097", zlibBlock (filledPicture (4097, 1, 4097 * 4)) },
        { "negative width", zlibBlock (filledPicture (-4, 4, 64)) },
        { "height 0", zlibBlock (filledPicture (4, 0, 64)) },
        { "height 4097", zlibBlock (filledPicture (1, 4097, 4097 * 4)) },
        { "negative height", zlibBlock (filledPicture (4, -4, 64)) },
        { "cut within a row", zlibBlock (filledPicture (4, 4, 64 - 6)) },
        { "cut after whole rows", zlibBlock (filledPicture (4, 4, 48)) },
        { "cut within the header", zlibBlock ({ 4, 0, 0, 0, 4, 0 }) },
        { "compressed stream cut short", juce::MemoryBlock (full.getData(), full.getSize() / 2) },
        { "not zlib", juce::MemoryBlock ("plain text, not a zlib stream", 29) },
        { "empty block", juce::MemoryBlock() },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto artwork = decode (c.block);
        EXPECT_FALSE (artwork.isValid());
        EXPECT_FALSE (artwork.full.isValid());
        EXPECT_FALSE (artwork.mark.isValid());
        EXPECT_FALSE (artwork.word.isValid());

        // Drawing no artwork leaves the header as it was.
        juce::Image canvas (juce::Image::ARGB, 40, 20, true, juce::SoftwareImageType());
        canvas.clear (canvas.getBounds(), juce::Colours::darkcyan);
        {
            // The graphics object goes out of scope before the pixel below is read.
            juce::Graphics g (canvas);
            vorelui::drawHeaderArtwork (g, artwork, canvas.getBounds().toFloat(), juce::Colours::white,
                                        juce::Colours::transparentBlack);
        }
        EXPECT_EQ (at (canvas, 20, 10), juce::Colours::darkcyan);
    }
    // Without this check a decoder that refused everything would pass the loop above.
    EXPECT_TRUE (decode (full).isValid()) << "the same picture whole decodes";
}

TEST (HeaderArtworkBlock, SmallPictureSplitsExactlyIntoMarkAndWord)
{
    // 4 x 4: the lower middle region is rows 2..3 and columns 1..2. Pixel (3, 0) is transparent.
    auto bytes = header (4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
        {
            // Red follows the column and green the row, so a shifted or transposed pixel shows:
            // (3, 2) is 130, 90, 200. The transparent pixel keeps its colour bytes, which must not
            // survive into the images.
            const bool transparent = x == 3 && y == 0;
            for (const auto v : { 40 * x + 10, 40 * y + 10, 200, transparent ? 0 : 255 })
                bytes.push_back ((std::uint8_t) v);
        }
    const auto artwork = decode (zlibBlock (bytes));
    ASSERT_TRUE (artwork.isValid());
    // Mark and word keep the full size instead of being cropped, so a position means the same
    // place in all three images.
    ASSERT_EQ (artwork.full.getBounds(), juce::Rectangle<int> (0, 0, 4, 4));
    ASSERT_EQ (artwork.mark.getBounds(), artwork.full.getBounds());
    ASSERT_EQ (artwork.word.getBounds(), artwork.full.getBounds());

    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
        {
            SCOPED_TRACE (juce::String (x) + ", " + juce::String (y));
            const bool transparent = x == 3 && y == 0;
            // The region follows from whole-number percentages of the size: rows from 4 * 70 / 100
            // = 2, columns from 4 * 27 / 100 = 1 to 4 * 73 / 100 = 2.
            const bool inWord = y >= 2 && x >= 1 && x <= 2;
            const auto colour = juce::Colour ((juce::uint8) (40 * x + 10), (juce::uint8) (40 * y + 10), 200, 1.0f);
            EXPECT_EQ (at (artwork.full, x, y), transparent ? juce::Colour() : colour);
            // Mark and word share no pixel, and together they make up the full picture.
            EXPECT_EQ (at (artwork.mark, x, y), transparent || inWord ? juce::Colour() : colour);
            EXPECT_EQ (at (artwork.word, x, y), inWord ? colour : juce::Colour());
        }
}

TEST (HeaderArtworkBlock, EachThemeTintsMarkAndWordItsOwnWay)
{
    // 40 x 20: a red mark across the top rows, a green word in the lower middle region
    // (rows 14.., columns 10..29).
    auto bytes = header (40, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
        {
            // Rows 10 to 13 and the bottom corners belong to neither shape and stay transparent.
            const bool mark = y < 10;
            const bool word = y >= 14 && x >= 10 && x <= 29;
            const std::uint8_t px[4] = { (std::uint8_t) (mark ? 255 : 0), (std::uint8_t) (word ? 255 : 0), 0,
                                         (std::uint8_t) (mark || word ? 255 : 0) };
            bytes.insert (bytes.end(), px, px + 4);
        }
    const auto artwork = decode (zlibBlock (bytes));
    ASSERT_TRUE (artwork.isValid());

    for (int index = 0; index < vorelui::Theme::numThemes; ++index)
    {
        SCOPED_TRACE (vorelui::Theme::themeName (index));
        vorelui::Theme theme;
        theme.setTheme (index);
        const bool sunset = theme.isSunset();
        const bool dark = theme.isDarkFamily();
        // Ties the colour used as tint to the theme's family: light text on dark and sunset
        // themes, dark text on the others.
        EXPECT_EQ (theme.text.getPerceivedBrightness() > 0.6f, dark || sunset) << "the tint tells the family";

        // The canvas has the size of the picture, so the samples below can use the picture's own
        // coordinates.
        juce::Image canvas (juce::Image::ARGB, 40, 20, true, juce::SoftwareImageType());
        {
            juce::Graphics g (canvas);
            // A transparent last colour asks for an untinted mark; only sunset passes a real one.
            vorelui::drawHeaderArtwork (g, artwork, canvas.getBounds().toFloat(), theme.text,
                                        sunset ? theme.accent : juce::Colours::transparentBlack);
        }

        const auto word = at (canvas, 20, 17);
        if (sunset)
        {
            EXPECT_EQ (theme.accent, juce::Colour (0xffff7ba3));
            // On sunset the mark runs from the accent at its left edge to a second colour at its
            // right edge, so both ends are sampled.
            EXPECT_TRUE (sameColour (at (canvas, 0, 5), theme.accent, 8)) << at (canvas, 0, 5).toDisplayString (true);
            EXPECT_TRUE (sameColour (at (canvas, 39, 5), juce::Colour (0xffffaa87), 8))
                << at (canvas, 39, 5).toDisplayString (true);
        }
        else
        {
            EXPECT_EQ (at (canvas, 20, 5), juce::Colours::red) << "the mark keeps its colours";
        }
        if (dark || sunset)
            EXPECT_TRUE (sameColour (word, theme.text, 1)) << word.toDisplayString (true);
        else
            EXPECT_EQ (word, juce::Colour (0xff00ff00)) << "light themes draw the whole picture";
        // Row 17 is level with the word, but column 2 lies left of its first column, 10.
        EXPECT_EQ (at (canvas, 2, 17).getAlpha(), 0) << "nothing outside the shapes";
    }
}

TEST (HeaderArtworkBlock, EmbeddedBlockIsTheGeneratorsPicture)
{
    // Must hold before the first two bytes are read.
    ASSERT_GT (vorelui::headerArtworkBlockSize, 2u);
    // 78 da opens a zlib stream written at the highest compression, as zlibBlock writes it too.
    EXPECT_EQ (vorelui::headerArtworkBlock[0], 0x78);
    EXPECT_EQ (vorelui::headerArtworkBlock[1], 0xda);

    const auto picture = headerart::renderPicture();
    const auto& artwork = vorelui::loadHeaderArtwork();
    ASSERT_TRUE (artwork.isValid());
    const auto width = artwork.full.getWidth(), height = artwork.full.getHeight();
    // These two stop the test on a size mismatch, because the loop below uses the decoded size to
    // index the generator's pixels.
    ASSERT_EQ (width, headerart::Picture::width);
    ASSERT_EQ (height, headerart::Picture::height);
    EXPECT_GE (width, 1000);
    EXPECT_GE (height, 400);
    EXPECT_NEAR ((double) width / height, 2.52, 0.05);

    const juce::Image::BitmapData pixels (artwork.full, juce::Image::BitmapData::readOnly);
    int mismatches = 0, markPixels = 0, wordPixels = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto* p = picture.rgba.data() + ((size_t) y * (size_t) width + (size_t) x) * 4;
            // The generator's bytes are plain RGBA, while JUCE's ARGB images hold colours already
            // multiplied by alpha. The expected pixel takes the same step, which turns any pixel
            // of alpha 0 into all zeros.
            juce::PixelARGB expected (p[3], p[0], p[1], p[2]);
            expected.premultiply();
            const auto actual = *reinterpret_cast<const juce::PixelARGB*> (pixels.getPixelPointer (x, y));
            // Counted instead of checked one by one, so a wrong block gives one failure and not
            // one for each of at least 400,000 pixels.
            mismatches += actual.getNativeARGB() != expected.getNativeARGB() ? 1 : 0;
            // The increment goes to whichever counter the condition picks. At 1000 x 400 the word
            // region would be rows from 280 and columns 270 to 730.
            if (p[3] != 0)
                ++(y >= height * 70 / 100 && x >= width * 27 / 100 && x <= width * 73 / 100 ? wordPixels : markPixels);
        }
    EXPECT_EQ (mismatches, 0) << "the committed block was written by another picture: run vesk-headerart";
    EXPECT_GT (markPixels, 0);
    EXPECT_GT (wordPixels, 0);
    for (const auto& corner :
         { juce::Point<int> (0, 0), { width - 1, 0 }, { 0, height - 1 }, { width - 1, height - 1 } })
        EXPECT_EQ (artwork.full.getPixelAt (corner.x, corner.y).getAlpha(), 0) << "transparent around the shapes";
}
