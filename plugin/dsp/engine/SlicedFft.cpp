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
        scratchIn.assign ((size_t) std::max (columnSize, rowSize), {});
        scratchOut.assign ((size_t) std::max (columnSize, rowSize), {});

        // Twiddle index i c (column c, element i) is below N; it splits into i c mod 256 and
        // its multiple of 256, so two tables of 256 and N / 256 entries give every factor.
        constexpr double twoPi = 6.283185307179586476925286766559;
        fineTwiddle.resize ((size_t) columnSize);
        coarseTwiddle.resize ((size_t) rowSize);
        for (int m = 0; m < columnSize; ++m)
            fineTwiddle[(size_t) m] = std::polar (1.0, -twoPi * (double) m / (double) size);
        for (int m = 0; m < rowSize; ++m)
            coarseTwiddle[(size_t) m] = std::polar (1.0, -twoPi * (double) (m * columnSize) / (double) size);
    }

    source = nullptr;
    destination = nullptr;
    stepIndex = 0;
}

void SlicedFft::start (const std::complex<float>* newSource, std::complex<float>* newDestination,
                       bool newInverse) noexcept
{
    jassert (newSource != nullptr && newDestination != nullptr);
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

        // Stored where it was gathered from (element i of column c at i x rowSize + c), so every
        // row is contiguous.
        auto* out = work.data() + c;
        const auto sign = inverse ? -1.0 : 1.0;
        for (int i = 0; i < columnSize; ++i)
        {
            const auto m = i * c;
            const auto fine = fineTwiddle[(size_t) (m & (columnSize - 1))];
            const auto coarse = coarseTwiddle[(size_t) (m / columnSize)];
            const auto wr = fine.real() * coarse.real() - fine.imag() * coarse.imag();
            const auto wi = sign * (fine.real() * coarse.imag() + fine.imag() * coarse.real());
            const auto xr = (double) scratchOut[(size_t) i].real();
            const auto xi = (double) scratchOut[(size_t) i].imag();
            out[(size_t) i * (size_t) rowSize] = { (float) (xr * wr - xi * wi), (float) (xr * wi + xi * wr) };
        }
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
