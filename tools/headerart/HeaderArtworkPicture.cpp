/*
 * Draws the header picture from fixed geometry, with no font or image library, and packs it into
 * the byte block that the generator compresses. makeShapes lays out a ring, bars, wings and a
 * word; renderPicture tests 16 sample points per pixel against them and turns the hits into a
 * colour and an alpha value. The geometry and sampling use integers only, so the same source gives
 * the same bytes on each machine. inflatedBlock then puts the dimensions in front of the pixels.
 */
#include "HeaderArtworkPicture.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace headerart
{

namespace
{
// Coordinates are in eighths of a pixel; each pixel takes 4 x 4 samples at odd eighths.
constexpr std::int64_t unit = 8;

struct Point
{
    std::int64_t x, y;
};

// A convex polygon, corners in order (either direction), in pixels.
struct Convex
{
    std::vector<Point> corners;

    // Takes a sample in eighths and asks on which side of each edge it lies; inside, all sides
    // agree. For the box from (0, 0) to (12, 80), sample (1, 1) gives four positive products,
    // while (97, 1), just past the right edge at 96, gives -640 there and is refused. A polygon
    // without corners would contain everything.
    bool contains (std::int64_t sx, std::int64_t sy) const noexcept
    {
        int sign = 0;
        for (std::size_t i = 0; i < corners.size(); ++i)
        {
            const auto& a = corners[i];
            const auto& b = corners[(i + 1) % corners.size()];
            const auto cross = (b.x - a.x) * unit * (sy - a.y * unit) - (b.y - a.y) * unit * (sx - a.x * unit);
            const int s = cross > 0 ? 1 : (cross < 0 ? -1 : 0);
            // On the line through this edge, so this edge does not decide. Points on the outline
            // therefore count as inside, and points further along the line are refused by another
            // edge.
            if (s == 0)
                continue;
            if (sign == 0)
                sign = s;
            else if (s != sign)
                return false;
        }
        return true;
    }
};

// Corners run round the outline; listing them diagonally would make the outline cross itself and
// break the side test.
Convex box (std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom)
{
    return { { { left, top }, { right, top }, { right, bottom }, { left, bottom } } };
}

Convex quad (Point a, Point b, Point c, Point d)
{
    return { { a, b, c, d } };
}

// Centre and radii are in pixels, as with Point.
struct Ring
{
    std::int64_t cx, cy, inner, outer;

    // Compares squared distances in eighths, which avoids a square root; both borders belong to
    // the ring. With radii 96 and 118, a sample 100 pixels out gives 640000, between 589824 and
    // 891136.
    bool contains (std::int64_t sx, std::int64_t sy) const noexcept
    {
        const auto dx = sx - cx * unit, dy = sy - cy * unit;
        const auto d2 = dx * dx + dy * dy;
        return d2 <= outer * outer * unit * unit && d2 >= inner * inner * unit * unit;
    }
};

// The word's capitals in a 52 x 80 box, 12-pixel strokes.
std::vector<Convex> letter (char glyph, std::int64_t x0, std::int64_t y0)
{
    // Parts may overlap or share edges, because a sample counts once however many of them contain
    // it. Each part must be convex, so bends and cut corners are built from several.
    std::vector<Convex> parts;
    const auto B = [&] (std::int64_t l, std::int64_t t, std::int64_t r, std::int64_t b)
    { parts.push_back (box (x0 + l, y0 + t, x0 + r, y0 + b)); };
    const auto Q = [&] (Point a, Point b, Point c, Point d)
    {
        parts.push_back (
            quad ({ x0 + a.x, y0 + a.y }, { x0 + b.x, y0 + b.y }, { x0 + c.x, y0 + c.y }, { x0 + d.x, y0 + d.y }));
    };

    switch (glyph)
    {
        case 'K':
            B (0, 0, 12, 80);
            // The arm ends at 53, one pixel beyond the nominal box, so the gap to the next letter
            // narrows by one.
            Q ({ 12, 32 }, { 38, 0 }, { 53, 0 }, { 12, 49 });
            Q ({ 22, 38 }, { 53, 80 }, { 38, 80 }, { 14, 48 });
            break;
        case 'E':
            B (0, 0, 12, 80);
            B (12, 0, 52, 12);
            B (12, 34, 44, 46);
            B (12, 68, 52, 80);
            break;
        case 'S':
            Q ({ 10, 0 }, { 52, 0 }, { 52, 12 }, { 0, 12 });
            Q ({ 0, 12 }, { 10, 0 }, { 12, 0 }, { 12, 12 });
            B (0, 12, 12, 40);
            Q ({ 0, 40 }, { 12, 34 }, { 42, 34 }, { 52, 46 });
            B (0, 40, 52, 46);
            B (40, 46, 52, 68);
            Q ({ 40, 68 }, { 52, 68 }, { 42, 80 }, { 40, 80 });
            B (0, 68, 42, 80);
            break;
        case 'T':
            B (0, 0, 52, 12);
            B (20, 12, 32, 80);
            break;
        case 'R':
            B (0, 0, 12, 80);
            B (12, 0, 40, 12);
            Q ({ 40, 0 }, { 52, 12 }, { 52, 34 }, { 40, 12 });
            Q ({ 40, 12 }, { 52, 12 }, { 52, 34 }, { 40, 34 });
            Q ({ 40, 34 }, { 52, 34 }, { 42, 46 }, { 40, 46 });
            B (12, 34, 42, 46);
            Q ({ 24, 46 }, { 38, 46 }, { 53, 80 }, { 39, 80 });
            break;
        case 'U':
            B (0, 0, 12, 70);
            B (40, 0, 52, 70);
            // Starts at 68 although the uprights run to 70; the overlap leaves no seam between
            // them.
            Q ({ 0, 68 }, { 52, 68 }, { 42, 80 }, { 10, 80 });
            break;
        case 'M':
            B (0, 0, 12, 80);
            B (40, 0, 52, 80);
            Q ({ 2, 0 }, { 14, 0 }, { 32, 52 }, { 20, 52 });
            Q ({ 38, 0 }, { 50, 0 }, { 32, 52 }, { 20, 52 });
            break;
        // An unknown character yields no parts, which leaves a blank of one letter's width in the
        // word.
        default:
            break;
    }
    return parts;
}

// Kept in separate groups because the mark and the word get different colours, and the mark wins
// where they meet.
struct Shapes
{
    std::vector<Convex> markParts;
    std::vector<Ring> rings;
    std::vector<Convex> wordParts;
};

Shapes makeShapes()
{
    Shapes shapes;
    shapes.rings.push_back ({ 504, 140, 96, 118 });

    // A bell of five bars inside the ring, the middle one highest.
    const std::array<std::int64_t, 5> tops { 152, 112, 72, 112, 152 };
    for (std::size_t i = 0; i < tops.size(); ++i)
    {
        // Centres run from 444 to 564 in steps of 30, and bars 18 wide leave gaps of 12. The lower
        // corners of the outer bars lie about 94 pixels from the ring's centre, just within its
        // inner radius of 96.
        const auto centre = 444 + 30 * (std::int64_t) i;
        shapes.markParts.push_back (box (centre - 9, tops[i], centre + 9, 204));
    }

    // Swept wings, mirrored about the picture's centre line.
    shapes.markParts.push_back (quad ({ 396, 118 }, { 120, 64 }, { 156, 108 }, { 392, 160 }));
    // Each x is 1008 minus its partner's, which mirrors about 504, the ring's centre. Mirroring
    // reverses the corner direction, which contains accepts.
    shapes.markParts.push_back (quad ({ 612, 118 }, { 888, 64 }, { 852, 108 }, { 616, 160 }));
    shapes.markParts.push_back (quad ({ 360, 170 }, { 200, 150 }, { 226, 176 }, { 372, 196 }));
    shapes.markParts.push_back (quad ({ 648, 170 }, { 808, 150 }, { 782, 176 }, { 636, 196 }));

    const char* word = "KESTRUM";
    // Letters are 52 wide with 11 between them, so seven run from 289 to 719, centred on 504.
    // Changing the word's length means changing this start.
    std::int64_t x = 289;
    for (const char* c = word; *c != 0; ++c, x += 63)
        for (auto& part : letter (*c, x, 300))
            shapes.wordParts.push_back (std::move (part));
    return shapes;
}

template <typename Shape>
bool anyContains (const std::vector<Shape>& parts, std::int64_t sx, std::int64_t sy) noexcept
{
    for (const auto& part : parts)
        if (part.contains (sx, sy))
            return true;
    return false;
}
} // namespace

Picture renderPicture()
{
    Picture picture;
    // All zero is transparent, so pixels without a hit can be skipped below.
    picture.rgba.assign ((std::size_t) Picture::width * Picture::height * 4, 0);
    const auto shapes = makeShapes();

    for (int y = 0; y < Picture::height; ++y)
    {
        for (int x = 0; x < Picture::width; ++x)
        {
            int markSamples = 0, wordSamples = 0;
            for (int j = 0; j < 4; ++j)
            {
                for (int i = 0; i < 4; ++i)
                {
                    // Samples sit at 1, 3, 5 and 7 eighths, so none falls on a pixel border. A
                    // horizontal or vertical edge therefore never passes through a sample, and
                    // touching boxes do not both claim one.
                    const std::int64_t sx = unit * x + 2 * i + 1, sy = unit * y + 2 * j + 1;
                    // The word is tested only where the mark misses, so a sample counts once and
                    // the two totals together never exceed 16.
                    if (anyContains (shapes.rings, sx, sy) || anyContains (shapes.markParts, sx, sy))
                        ++markSamples;
                    else if (anyContains (shapes.wordParts, sx, sy))
                        ++wordSamples;
                }
            }
            if (markSamples == 0 && wordSamples == 0)
                continue;

            auto* p = picture.rgba.data() + ((std::size_t) y * Picture::width + (std::size_t) x) * 4;
            // A pixel takes a single colour, that of the larger share, with ties going to the
            // mark. The colour is not scaled by coverage; only alpha carries that.
            if (markSamples >= wordSamples)
            {
                // Blue on the left to teal on the right.
                const int t = std::min (768, std::max (0, x - 120));
                p[0] = 0;
                // At x = 504, t is 384, halfway: green is 100 + 47 = 147 and blue is 255 - 23 =
                // 232. The clamp holds the end colours left of 120 and right of 888.
                p[1] = (std::uint8_t) (0x64 + (0xc2 - 0x64) * t / 768);
                p[2] = (std::uint8_t) (0xff - (0xff - 0xd1) * t / 768);
            }
            else
            {
                p[0] = 0x1e;
                p[1] = 0x26;
                p[2] = 0x33;
            }
            // Adding 8 rounds to the nearest value: 16 hits give 255, 8 give 128 and 1 gives 16.
            p[3] = (std::uint8_t) (((markSamples + wordSamples) * 255 + 8) / 16);
        }
    }
    return picture;
}

std::vector<std::uint8_t> inflatedBlock (const Picture& picture)
{
    std::vector<std::uint8_t> block;
    block.reserve (8 + picture.rgba.size());
    // Width comes first, then height, each as four bytes with the lowest first: a side of 1000
    // becomes 232, 3, 0, 0. Shifting writes the same order on any processor.
    for (const std::uint32_t side : { (std::uint32_t) Picture::width, (std::uint32_t) Picture::height })
        for (int i = 0; i < 4; ++i)
            block.push_back ((std::uint8_t) (side >> (8 * i)));
    // The pixels follow at byte 8, row by row from the top with no padding, so a reader needs the
    // width to find where rows begin.
    block.insert (block.end(), picture.rgba.begin(), picture.rgba.end());
    return block;
}

} // namespace headerart
