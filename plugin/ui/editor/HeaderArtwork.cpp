/*
 * Turns a compressed pixel block into three images of equal size and paints them in the theme's
 * colours. Decoding inflates one row at a time and sends each visible pixel to the full picture
 * and to either the mark or the word, so those two never overlap and can be filled separately. The
 * embedded picture is decoded once and shared by later draws, while the overload that takes an
 * artwork can paint any other.
 */
#include "HeaderArtwork.h"

#include "Theme.h"

#include <cstdint>
#include <vector>

namespace vorelui
{

namespace
{
constexpr int maxArtworkSide = 4096;

// A stream may hand over fewer bytes than asked for, so the read repeats until the count is
// complete. An end or an error before that gives false, even if some bytes have arrived.
bool readExactly (juce::InputStream& in, void* destination, int bytes)
{
    auto* out = static_cast<char*> (destination);
    int done = 0;
    while (done < bytes)
    {
        const auto got = in.read (out + done, bytes - done);
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

std::int32_t littleEndian32 (const unsigned char* bytes) noexcept
{
    return (std::int32_t) ((std::uint32_t) bytes[0] | ((std::uint32_t) bytes[1] << 8) |
                           ((std::uint32_t) bytes[2] << 16) | ((std::uint32_t) bytes[3] << 24));
}
} // namespace

HeaderArtwork decodeHeaderArtwork (const void* data, std::size_t size)
{
    if (data == nullptr || size == 0)
        return {};

    // The block is read in place, not copied, and is declared before the decompressor that points
    // to it, so it is destroyed after it.
    juce::MemoryInputStream block (data, size, false);
    juce::GZIPDecompressorInputStream in (&block, false, juce::GZIPDecompressorInputStream::zlibFormat);

    unsigned char header[8];
    if (!readExactly (in, header, 8))
        return {};
    const auto width = littleEndian32 (header);
    const auto height = littleEndian32 (header + 4);
    // Checked before anything is allocated. At the limit one image takes 4096 x 4096 x 4 bytes, 64
    // MiB, and a row 16384 bytes, so the int arithmetic below cannot overflow.
    if (width < 1 || width > maxArtworkSide || height < 1 || height > maxArtworkSide)
        return {};

    HeaderArtwork artwork;
    artwork.full = juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    artwork.mark = juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    artwork.word = juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());

    // Integer percentages round down: a 200 x 100 picture puts the word in rows 70 to 99 and
    // columns 54 to 146, both edge columns included.
    const auto wordTop = height * 70 / 100;
    const auto wordLeft = width * 27 / 100;
    const auto wordRight = width * 73 / 100;

    {
        const juce::Image::BitmapData full (artwork.full, juce::Image::BitmapData::writeOnly);
        const juce::Image::BitmapData mark (artwork.mark, juce::Image::BitmapData::writeOnly);
        const juce::Image::BitmapData word (artwork.word, juce::Image::BitmapData::writeOnly);

        std::vector<unsigned char> row ((size_t) width * 4);
        for (int y = 0; y < height; ++y)
        {
            // Returning here drops the rows already decoded.
            if (!readExactly (in, row.data(), width * 4))
                return {};

            auto* fullRow = reinterpret_cast<juce::PixelARGB*> (full.getLinePointer (y));
            auto* markRow = reinterpret_cast<juce::PixelARGB*> (mark.getLinePointer (y));
            auto* wordRow = reinterpret_cast<juce::PixelARGB*> (word.getLinePointer (y));
            const bool wordRows = y >= wordTop;

            for (int x = 0; x < width; ++x)
            {
                const auto* p = row.data() + 4 * x;
                if (p[3] == 0)
                    continue; // the images start cleared
                // The constructor takes alpha first, while the block stores it last. JUCE's ARGB
                // images hold premultiplied colour, so a red of 200 at alpha 128 is stored as
                // about 100.
                juce::PixelARGB pixel (p[3], p[0], p[1], p[2]);
                pixel.premultiply();
                fullRow[x] = pixel;
                if (wordRows && x >= wordLeft && x <= wordRight)
                    wordRow[x] = pixel;
                else
                    markRow[x] = pixel;
            }
        }
    }
    return artwork;
}

const HeaderArtwork& loadHeaderArtwork()
{
    // The static's initialiser runs once, even with several threads calling. A failed decode is
    // kept as well and is not tried again.
    static const HeaderArtwork artwork = decodeHeaderArtwork (headerArtworkBlock, headerArtworkBlockSize);
    return artwork;
}

void drawHeaderArtwork (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour tint, juce::Colour sunsetAccent)
{
    drawHeaderArtwork (g, loadHeaderArtwork(), area, tint, sunsetAccent);
}

void drawHeaderArtwork (juce::Graphics& g, const HeaderArtwork& artwork, juce::Rectangle<float> area, juce::Colour tint,
                        juce::Colour sunsetAccent)
{
    if (!artwork.isValid() || area.isEmpty())
        return;

    const auto stretch = juce::RectanglePlacement::stretchToFit;
    // Uses the image's alpha as a stencil for the current fill, ignoring its own colours. The fill
    // is set inside the saved state, so it does not leak into the next drawing.
    const auto drawMask = [&] (const juce::Image& image, auto&& setFill)
    {
        juce::Graphics::ScopedSaveState state (g);
        setFill();
        g.drawImage (image, area, stretch, true);
    };

    if (sunsetAccent.getAlpha() == 0)
    {
        // A bright tint means a dark background, where the word is recoloured to stay readable.
        if (tint.getPerceivedBrightness() > 0.6f)
        {
            // Plain image drawing takes its opacity from the current fill, so a translucent colour
            // set earlier by the caller would fade the picture.
            g.setOpacity (1.0f);
            g.drawImage (artwork.mark, area, stretch, false);
            drawMask (artwork.word, [&] { g.setColour (tint); });
        }
        else
        {
            g.setOpacity (1.0f);
            g.drawImage (artwork.full, area, stretch, false);
        }
        return;
    }

    drawMask (artwork.mark,
              [&]
              {
                  // Both end points share the same y, which makes the gradient purely horizontal;
                  // the last argument selects linear over radial.
                  g.setGradientFill (juce::ColourGradient (sunsetAccent, area.getX(), area.getY(),
                                                           juce::Colour (Theme::sunsetGradientEndArgb), area.getRight(),
                                                           area.getY(), false));
              });
    drawMask (artwork.word, [&] { g.setColour (tint); });
}

} // namespace vorelui
