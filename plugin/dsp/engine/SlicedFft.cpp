#include "SlicedFft.h"

#include "SharedTable.h"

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
        scratchOut.assign ((size_t) columnSize, {});
        columnTile.assign ((size_t) (tileColumns() * columnSize), {});
        twiddledTile.assign ((size_t) (tileColumns() * columnSize), {});
        rowTile.assign ((size_t) (tileColumns() * rowSize), {});

        // Kept column by column (entry c x columnSize + i holds e^(-2 pi j i c / N)), so each
        // column step reads its twiddles in order; one table per size for the whole process.
        twiddle = vorel::sharedTable<std::complex<float>> (
            size,
            [this]
            {
                constexpr double twoPi = 6.283185307179586476925286766559;
                std::vector<std::complex<float>> table ((size_t) size);
                for (int c = 0; c < rowSize; ++c)
                {
                    for (int i = 0; i < columnSize; ++i)
                    {
                        const auto angle = -twoPi * (double) (i * c) / (double) size;
                        table[(size_t) (c * columnSize + i)] = { (float) std::cos (angle), (float) std::sin (angle) };
                    }
                }
                return table;
            });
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

    const auto group = tileColumns();
    if (stepIndex < rowSize)
    {
        // Column c: every rowSize-th input, transformed and turned by the twiddles. Columns are
        // gathered and stored a tile of adjacent ones at a time, so each cache line of the
        // strided data is touched once, not once per column.
        const auto c = stepIndex;
        const auto t = c % group;
        const auto firstColumn = c - t;
        if (t == 0)
            for (int i = 0; i < columnSize; ++i)
                for (int u = 0; u < group; ++u)
                    columnTile[(size_t) (u * columnSize + i)] = source[firstColumn + u + rowSize * i];

        columnFft->perform (columnTile.data() + t * columnSize, scratchOut.data(), inverse);

        auto* out = twiddledTile.data() + t * columnSize;
        const auto* w = twiddle->data() + (size_t) c * columnSize;
        const auto sign = inverse ? -1.0f : 1.0f;
        for (int i = 0; i < columnSize; ++i)
        {
            const auto xr = scratchOut[(size_t) i].real(), xi = scratchOut[(size_t) i].imag();
            const auto wr = w[i].real(), wi = sign * w[i].imag();
            out[i] = { xr * wr - xi * wi, xr * wi + xi * wr };
        }

        // Element i of column c goes to i x rowSize + c, so every row is contiguous.
        if (t == group - 1)
            for (int i = 0; i < columnSize; ++i)
                for (int u = 0; u < group; ++u)
                    work[(size_t) (i * rowSize + firstColumn + u)] = twiddledTile[(size_t) (u * columnSize + i)];
    }
    else
    {
        // Row r: one value of every column, transformed into the output's r-th residue class.
        const auto r = stepIndex - rowSize;
        const auto t = r % group;
        rowFft->perform (work.data() + (size_t) r * (size_t) rowSize, rowTile.data() + t * rowSize, inverse);

        if (t == group - 1)
            for (int i = 0; i < rowSize; ++i)
                for (int u = 0; u < group; ++u)
                    destination[r - t + u + columnSize * i] = rowTile[(size_t) (u * rowSize + i)];
    }

    if (++stepIndex < rowSize + columnSize)
        return false;

    source = nullptr;
    return true;
}
