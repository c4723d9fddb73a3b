#pragma once

#include "processor/EditorChannels.h"

#include <cstdint>

namespace vorel
{

// The analyzer's FFT size for a sample rate and a display quality 0..2 (LITE, NORMAL, HIGH).
int fftSizeFor (double sampleRate, int resolution) noexcept;

// The analyzer model the graph holds. This build runs no analysis yet: it starts no worker,
// takes no spectra and keeps every curve at the floor, but it already owns the reader side
// of the AnalyzerFifo, so frames queued while the feed ran are dropped. Message thread.
class Spectrum
{
public:
    static constexpr float floorDb = -120.0f;

    Spectrum();

    // Returns whether new spectra were taken (never, here). A rate that is not finite or not
    // above 20 Hz counts as 48000.
    bool update (AnalyzerFifo& fifo, double sampleRate, float fallDbPerSecond, bool enabled, bool sidechain, bool pre,
                 bool post);
    void reset();
    void setResolution (int quality);
    // Returns whether a display curve moved.
    bool smoothCurves (double seconds);
    float valueAt (int source, double frequencyHz) const;

    int resolution = 2;
    int fftSize = 16384;
    double sampleRate = 48000.0;
    uint64_t serial = 0;
};

} // namespace vorel
