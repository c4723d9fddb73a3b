#pragma once

#include <complex>
#include <memory>
#include <vector>

namespace juce::dsp
{
class FFT;
}

// A complex FFT of size N = 256 x (N / 256) done as a four-step transform, one slice per call
// to step(): N / 256 column transforms of size 256, then 256 row transforms of size N / 256.
// This lets a transform of many thousand points be spread over many audio samples.
// Forward transforms are unscaled; inverse transforms divide by N.
class SlicedFft
{
public:
    static constexpr int columnSize = 256;

    SlicedFft();
    ~SlicedFft();

    // size: a power of two of at least 2 x columnSize. Allocates; not on the audio thread.
    void prepare (int size);

    // Begins a transform of source into destination (arrays of getSize() values). The source
    // must stay untouched until the transform completes; the destination may be the source
    // itself, because the source is read in full before the first value is written. Audio thread.
    void start (const std::complex<float>* source, std::complex<float>* destination, bool inverse) noexcept;

    // Does one slice; true when this slice completed the transform. Audio thread.
    bool step() noexcept;

    int getSize() const noexcept { return size; }

    // The number of step() calls one transform takes.
    int getStepCount() const noexcept { return columnSize + rowSize; }

private:
    std::unique_ptr<juce::dsp::FFT> columnFft, rowFft;
    // Adjacent columns (and rows) handled together when gathering and storing: eight complex
    // floats fill a cache line.
    int tileColumns() const noexcept { return rowSize < 8 ? rowSize : 8; }

    std::vector<std::complex<float>> work, scratchOut, columnTile, twiddledTile, rowTile;
    std::shared_ptr<const std::vector<std::complex<float>>> twiddle;

    const std::complex<float>* source = nullptr;
    std::complex<float>* destination = nullptr;
    bool inverse = false;
    int stepIndex = 0;
    int size = 0;
    int rowSize = 0;
};
