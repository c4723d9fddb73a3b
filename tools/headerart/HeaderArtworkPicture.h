#pragma once

#include <cstdint>
#include <vector>

namespace headerart
{

// The header picture: a winged ring with a bell of bars inside (the mark) above the word
// "KESTRUM" in geometric capitals, built from the generator's own shapes. Integer arithmetic
// only, so every machine and compiler makes the same pixels.
struct Picture
{
    static constexpr int width = 1008;
    static constexpr int height = 400;

    // width x height RGBA pixels, not premultiplied, row by row from the top; transparent
    // black around the shapes.
    std::vector<std::uint8_t> rgba;
};

Picture renderPicture();

// The artwork block: width and height (32-bit little-endian) and the pixels, as the bytes a
// zlib stream of the block inflates to.
std::vector<std::uint8_t> inflatedBlock (const Picture& picture);

} // namespace headerart
