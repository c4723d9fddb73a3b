#include "SpectrumEngine.h"

#include "dsp/SampleGuards.h"
#include "processor/EditorChannels.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vorel
{
namespace
{
constexpr double pi = 3.141592653589793238;
constexpr int smallestOrder = 13; // N = 8192
constexpr double riseSeconds = 0.012;

int sizeIndexFor (int fftSize) noexcept
{
    int index = 0;
    while (index < 3 && (8192 << index) < fftSize)
        ++index;
    return index;
}

// Blackman window of length points, written from destination[0].
double writeBlackman (float* destination, int length) noexcept
{
    double sum = 0.0;
    for (int j = 0; j < length; ++j)
    {
        const auto phase = 2.0 * pi * j / (length - 1);
        const auto w = (float) (0.42 - 0.5 * std::cos (phase) + 0.08 * std::cos (2.0 * phase));
        destination[j] = w;
        sum += w;
    }
    return sum;
}

float guardedFall (float fallDbPerSecond) noexcept
{
    return std::isfinite (fallDbPerSecond) ? std::clamp (fallDbPerSecond, 3.0f, 60.0f) : 18.0f;
}

// Calls visit (offset, length) for the contiguous pieces of the newest count ring samples.
template <typename Visit>
bool everyTailPiece (int writePos, int count, Visit&& visit) noexcept
{
    const int start = (writePos - count) & (SpectrumEngine::historyLength - 1);
    const int first = std::min (count, SpectrumEngine::historyLength - start);
    return visit (start, 0, first) && (first == count || visit (0, first, count - first));
}
} // namespace

SpectrumEngine::SpectrumEngine()
{
    for (int s = 0; s < numSizes; ++s)
    {
        const int n = 8192 << s;
        auto& t = tables[(size_t) s];
        t.fft = std::make_unique<juce::dsp::FFT> (smallestOrder - 1 + s);
        t.window.resize ((size_t) n);
        t.windowSum = writeBlackman (t.window.data(), n);
        t.partialWindow.assign ((size_t) n, 0.0f);
        t.partialWindowSum = writeBlackman (t.partialWindow.data() + n / 4, n / 4 * 3);
        t.twiddle.resize ((size_t) n / 2);
        for (int k = 0; k < n / 2; ++k)
        {
            const auto angle = 2.0 * pi * k / n;
            t.twiddle[(size_t) k] = { (float) (-0.5 * std::sin (angle)), (float) (-0.5 * std::cos (angle)) };
        }
    }
    for (auto& ring : history)
        ring.assign (historyLength, 0.0f);
    fftInput.assign (historyLength / 2, {});
    fftOutput.assign (historyLength / 2, {});
    power.assign (maxBins, 0.0f);
    for (auto& d : display)
        d.assign (maxBins, floorDb);
}

SpectrumEngine::~SpectrumEngine() = default;

void SpectrumEngine::reconfigure (double newSampleRate, int newResolution) noexcept
{
    newSampleRate = guardAnalyzerRate (newSampleRate);
    newResolution = clampResolution (newResolution);
    if (newSampleRate == sampleRate && newResolution == resolution)
        return;

    const bool rateChanged = newSampleRate != sampleRate;
    sampleRate = newSampleRate;
    resolution = newResolution;
    sizes = analysisSizesFor (sampleRate, resolution);
    if (rateChanged)
        clear();
    hasOutput = false;
    for (auto& d : display)
        std::fill (d.begin(), d.end(), floorDb);
}

void SpectrumEngine::reset() noexcept
{
    clear();
    for (auto& d : display)
        std::fill (d.begin(), d.end(), floorDb);
}

void SpectrumEngine::clear() noexcept
{
    writePos = 0;
    filled = 0;
    newSamples = 0;
    hasOutput = false;
    lastSequence = 0;
}

void SpectrumEngine::push (const AnalyzerFrame& frame) noexcept
{
    if (frame.sampleIndex != 0 && lastSequence != 0 && frame.sampleIndex != lastSequence + 1)
        clear();
    lastSequence = frame.sampleIndex;

    const float values[2 * numSources] = { frame.preL,  frame.preR,       frame.postL,
                                           frame.postR, frame.sidechainL, frame.sidechainR };
    for (size_t r = 0; r < history.size(); ++r)
        history[r][(size_t) writePos] = sampleguards::clean (values[r]);

    writePos = (writePos + 1) & historyMask;
    filled = std::min (filled, historyLength - 1) + 1;
    ++newSamples;
}

const SpectrumEngine::SizeTables& SpectrumEngine::tablesInUse() const noexcept
{
    return tables[(size_t) sizeIndexFor (sizes.fftSize)];
}

bool SpectrumEngine::compute (float fallDbPerSecond, int sourceMask) noexcept
{
    juce::ScopedNoDenormals noDenormals;

    if (filled < sizes.windowLength || newSamples < (uint32_t) sizes.hop)
        return false;

    const auto newSeconds = newSamples / sampleRate;
    newSamples = 0;
    const auto fallDb = (float) std::min ((double) guardedFall (fallDbPerSecond) * newSeconds, 1000.0);
    const auto rise = (float) (1.0 - std::exp (-newSeconds / riseSeconds));

    const auto& t = tablesInUse();
    const bool partial = resolution == 1;
    const float* window = partial ? t.partialWindow.data() : t.window.data();
    const double windowSum = partial ? t.partialWindowSum : t.windowSum;

    for (int c = 0; c < numSources; ++c)
    {
        auto* shown = display[(size_t) c].data();
        if ((sourceMask & (1 << c)) == 0)
        {
            std::fill (shown, shown + sizes.fftSize / 2 + 1, floorDb);
            continue;
        }

        // A post signal bit-identical to the pre signal has the spectrum power still holds.
        const bool reusePre = c == 1 && (sourceMask & 1) != 0 &&
                              tailsAreIdentical (history[0].data(), history[2].data()) &&
                              tailsAreIdentical (history[1].data(), history[3].data());
        if (!reusePre)
            analyseSource (c, window, windowSum);

        applyBallistics (shown, rise, fallDb);
    }

    hasOutput = true;
    return true;
}

bool SpectrumEngine::tailsAreIdentical (const float* a, const float* b) const noexcept
{
    return everyTailPiece (writePos, sizes.windowLength,
                           [a, b] (int offset, int, int length)
                           { return std::memcmp (a + offset, b + offset, sizeof (float) * (size_t) length) == 0; });
}

void SpectrumEngine::analyseSource (int source, const float* window, double windowSum) noexcept
{
    const float* left = history[(size_t) (2 * source)].data();
    const float* right = history[(size_t) (2 * source + 1)].data();
    const int bins = sizes.fftSize / 2 + 1;

    bool identical = true, silent = true;
    everyTailPiece (writePos, sizes.windowLength,
                    [&] (int offset, int, int length)
                    {
                        for (int i = offset; i < offset + length; ++i)
                        {
                            identical = identical && left[i] == right[i];
                            silent = silent && left[i] == 0.0f && right[i] == 0.0f;
                        }
                        return true;
                    });

    if (silent)
    {
        std::fill (power.begin(), power.begin() + bins, floorDb);
        return;
    }

    std::fill (power.begin(), power.begin() + bins, 0.0f);
    const auto scale = (float) ((identical ? 1.0 : 0.5) / (windowSum * windowSum));
    accumulatePower (left, window, scale);
    if (!identical)
        accumulatePower (right, window, scale);

    for (int k = 0; k < bins; ++k)
        power[(size_t) k] = 10.0f * std::log10 (std::max (power[(size_t) k], 1.0e-12f));
}

void SpectrumEngine::accumulatePower (const float* ring, const float* window, float scale) noexcept
{
    const int n = sizes.fftSize;
    const int half = n / 2;
    const auto& t = tablesInUse();

    // Even samples into the real parts, odd ones into the imaginary parts.
    auto* packed = reinterpret_cast<float*> (fftInput.data());
    everyTailPiece (writePos, n,
                    [&] (int offset, int to, int length)
                    {
                        for (int j = 0; j < length; ++j)
                            packed[to + j] = ring[offset + j] * window[to + j];
                        return true;
                    });

    t.fft->perform (fftInput.data(), fftOutput.data(), false);
    ++transformCount;

    // Split the half-size transform into the real input's spectrum; one-sided power, so every
    // bin but DC and Nyquist counts twice in amplitude.
    const auto* z = reinterpret_cast<const float*> (fftOutput.data());
    const auto* w = reinterpret_cast<const float*> (t.twiddle.data());
    const auto dc = z[0] + z[1];
    const auto nyquist = z[0] - z[1];
    power[0] += dc * dc * scale;
    power[(size_t) half] += nyquist * nyquist * scale;

    const auto sideScale = 4.0f * scale;
    auto* p = power.data();
    for (int k = 1; k < half; ++k)
    {
        const auto ar = z[2 * k], ai = z[2 * k + 1];
        const auto br = z[2 * (half - k)], bi = -z[2 * (half - k) + 1];
        const auto dr = ar - br, di = ai - bi;
        const auto tr = w[2 * k], ti = w[2 * k + 1];
        const auto xr = 0.5f * (ar + br) + tr * dr - ti * di;
        const auto xi = 0.5f * (ai + bi) + tr * di + ti * dr;
        p[k] += (xr * xr + xi * xi) * sideScale;
    }
}

void SpectrumEngine::applyBallistics (float* shown, float rise, float fallDb) const noexcept
{
    const int bins = sizes.fftSize / 2 + 1;
    const auto* fresh = power.data();
    if (!hasOutput)
    {
        std::copy (fresh, fresh + bins, shown);
        return;
    }
    for (int k = 0; k < bins; ++k)
    {
        const auto next = fresh[k], old = shown[k];
        shown[k] = next > old ? old + (next - old) * rise : std::max (old - fallDb, next);
    }
}

bool SpectrumEngine::fallStep (double elapsedSeconds, float fallDbPerSecond, int sourceMask) noexcept
{
    if (!(elapsedSeconds > 0.0) || !std::isfinite (elapsedSeconds))
        return false;

    const auto step = (float) std::min ((double) guardedFall (fallDbPerSecond) * elapsedSeconds, 1000.0);
    const int bins = sizes.fftSize / 2 + 1;
    bool changed = false;
    for (int c = 0; c < numSources; ++c)
    {
        auto* shown = display[(size_t) c].data();
        const bool inMask = (sourceMask & (1 << c)) != 0;
        for (int k = 0; k < bins; ++k)
        {
            const auto next = inMask ? std::max (shown[k] - step, floorDb) : floorDb;
            changed = changed || next != shown[k];
            shown[k] = next;
        }
    }
    return changed;
}

} // namespace vorel
