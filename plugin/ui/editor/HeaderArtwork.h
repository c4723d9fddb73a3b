#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>

namespace vorelui
{

// The header picture split three ways, all of the picture's size: full (every pixel), mark
// (every visible pixel outside the lower middle region) and word (the visible pixels inside
// it: rows from 70 % of the height down, columns 27 % to 73 % of the width). Null images
// when the block cannot be read.
struct HeaderArtwork
{
    juce::Image full, mark, word;

    bool isValid() const noexcept { return full.isValid(); }
};

// Reads an artwork block: one zlib stream that inflates to width and height (signed 32-bit
// little-endian, each 1..4096) and then width x height RGBA pixels, not premultiplied, row by
// row from the top. A block that is damaged, cut short or of a size outside those limits gives
// null images, never a partial picture.
HeaderArtwork decodeHeaderArtwork (const void* data, std::size_t size);

// The picture embedded in the module, decoded on first use and kept until module unload.
const HeaderArtwork& loadHeaderArtwork();

// Draws the artwork stretched into area. Without a sunset accent (fully transparent): on dark
// themes (a tint brighter than 0.6) the mark in its own colours and the word filled with the
// tint, on light themes the full picture in its own colours. With one: the mark filled with a
// left-to-right gradient from the accent to FFFFAA87, the word with the tint.
void drawHeaderArtwork (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour tint, juce::Colour sunsetAccent);
void drawHeaderArtwork (juce::Graphics& g, const HeaderArtwork& artwork, juce::Rectangle<float> area, juce::Colour tint,
                        juce::Colour sunsetAccent);

// The embedded block (HeaderArtworkBlock.cpp, written by tools/headerart).
extern const unsigned char headerArtworkBlock[];
extern const std::size_t headerArtworkBlockSize;

} // namespace vorelui
