#include "Spectrum.h"

#include <juce_core/juce_core.h>

#include <cmath>

namespace vorel
{

int fftSizeFor (double sampleRate, int resolution) noexcept
{
    const int m = sampleRate > 96000.5 ? 4 : (sampleRate > 48000.5 ? 2 : 1);
    return m << (13 + (resolution > 0 ? 1 : 0));
}

namespace
{
void dropWaitingFrames (AnalyzerFifo& fifo) noexcept
{
    fifo.readIndex.store (fifo.writeIndex.load (std::memory_order_acquire), std::memory_order_release);
}
} // namespace

Spectrum::Spectrum()
{
    reset();
}

bool Spectrum::update (AnalyzerFifo& fifo, double rate, float, bool, bool, bool, bool)
{
    if (!std::isfinite (rate) || rate <= 20.0)
        rate = 48000.0;

    if (rate != sampleRate)
    {
        reset();
        sampleRate = rate;
        fftSize = fftSizeFor (rate, resolution);
    }

    dropWaitingFrames (fifo);
    return false;
}

void Spectrum::reset()
{
    ++serial;
}

void Spectrum::setResolution (int quality)
{
    resolution = juce::jlimit (0, 2, quality);
}

bool Spectrum::smoothCurves (double)
{
    return false;
}

float Spectrum::valueAt (int, double) const
{
    return floorDb;
}

} // namespace vorel
