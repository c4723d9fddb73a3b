#pragma once

#include <algorithm>
#include <cmath>

namespace vorel
{

// The analyzer's transform size N, analysed window W (the newest W of the last N samples) and
// hop (new samples between analyses) for a sample rate and a display quality (0 LITE, 1 NORMAL,
// 2 HIGH). Bins stay about 3 Hz wide at HIGH whatever the rate; NORMAL analyses three quarters
// of the frame, which reacts faster at the same bin spacing.
struct AnalysisSizes
{
    int fftSize = 16384;
    int windowLength = 16384;
    int hop = 2048;
};

// A rate that is not finite or not above 20 Hz counts as 48 kHz.
inline double guardAnalyzerRate (double sampleRate) noexcept
{
    return std::isfinite (sampleRate) && sampleRate > 20.0 ? sampleRate : 48000.0;
}

inline int clampResolution (int resolution) noexcept
{
    return std::clamp (resolution, 0, 2);
}

// Any thread. The rate is taken as it is; NaN compares as neither band and so as the lowest.
inline int fftSizeFor (double sampleRate, int resolution) noexcept
{
    const int multiple = sampleRate > 96000.5 ? 4 : (sampleRate > 48000.5 ? 2 : 1);
    return multiple << (13 + (resolution > 0 ? 1 : 0));
}

inline AnalysisSizes analysisSizesFor (double sampleRate, int resolution) noexcept
{
    resolution = clampResolution (resolution);
    const int n = fftSizeFor (sampleRate, resolution);
    const int multiple = n >> (13 + (resolution > 0 ? 1 : 0));
    AnalysisSizes sizes;
    sizes.fftSize = n;
    sizes.windowLength = resolution == 1 ? n / 4 * 3 : n;
    sizes.hop = (resolution == 0 ? 1536 : 2048) * multiple;
    return sizes;
}

} // namespace vorel
