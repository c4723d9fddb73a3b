#include "SlicedFft.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>

namespace
{
int log2Of (int powerOfTwo) noexcept
{
    int order = 0;
    while ((1 << order) < powerOfTwo)
        ++order;
    return order;
}
} // namespace

SlicedFft::SlicedFft() = default;
SlicedFft::~SlicedFft() = default;

void SlicedFft::prepare (int newSize)
{
    jassert (newSize >= 2 * columnSize && (newSize & (newSize - 1)) == 0);

    if (newSize != size || columnFft == nullptr)
    {
        size = newSize;
        rowSize = size / columnSize;
        columnFft = std::make_unique<juce::dsp::FFT> (log2Of (columnSize));
        rowFft = std::make_unique<juce::dsp::FFT> (log2Of (rowSize));

        work.assign ((size_t) size, {});
        twiddle.resize ((size_t) size);
        scratchIn.assign ((size_t) std::max (columnSize, rowSize), {});
        scratchOut.assign ((size_t) std::max (columnSize, rowSize), {});

        // Kept column by column (entry c x columnSize + i holds e^(-2 pi j i c / N)), so each
        // column step reads its twiddles in order.
        constexpr double twoPi = 6.283185307179586476925286766559;
        for (int c = 0; c < rowSize; ++c)
        {
            for (int i = 0; i < columnSize; ++i)
            {
                const auto angle = -twoPi * (double) ((i * c) % size) / (double) size;
                twiddle[(size_t) (c * columnSize + i)] = { (float) std::cos (angle), (float) std::sin (angle) };
            }
        }
    }

    source = nullptr;
    destination = nullptr;
    stepIndex = 0;
}

void SlicedFft::start (const std::complex<float>* newSource, std::complex<float>* newDestination,
                       bool newInverse) noexcept
{
    jassert (newSource != nullptr && newDestination != nullptr && newSource != newDestination);
    source = newSource;
    destination = newDestination;
    inverse = newInverse;
    stepIndex = 0;
}

bool SlicedFft::step() noexcept
{
    if (source == nullptr)
        return true;

    if (stepIndex < rowSize)
    {
        // Column c: every rowSize-th input, transformed and turned by the twiddles.
        const auto c = stepIndex;
        for (int i = 0; i < columnSize; ++i)
            scratchIn[(size_t) i] = source[c + rowSize * i];

        columnFft->perform (scratchIn.data(), scratchOut.data(), inverse);

        // Stored transposed (element i of column c at i x rowSize + c), so every row is contiguous.
        const auto* w = twiddle.data() + (size_t) c * columnSize;
        auto* out = work.data() + c;
        if (inverse)
            for (int i = 0; i < columnSize; ++i)
                out[(size_t) i * (size_t) rowSize] = scratchOut[(size_t) i] * std::conj (w[i]);
        else
            for (int i = 0; i < columnSize; ++i)
                out[(size_t) i * (size_t) rowSize] = scratchOut[(size_t) i] * w[i];
    }
    else
    {
        // Row r: one value of every column, transformed into the output's r-th residue class.
        const auto r = stepIndex - rowSize;
        rowFft->perform (work.data() + (size_t) r * (size_t) rowSize, scratchOut.data(), inverse);

        for (int i = 0; i < rowSize; ++i)
            destination[r + columnSize * i] = scratchOut[(size_t) i];
    }

    if (++stepIndex < rowSize + columnSize)
        return false;

    source = nullptr;
    return true;
}
