#include "SpectrumEngine.h"

#include "FloatSelect.h"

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

// Blackman window of length points, written from destination[0]; returns the sum of the stored
// values. The window is symmetric, and cos 2x = 2 cos^2 x - 1: one cosine for every two points
// (the engine makes eight windows, on the editor's opening).
double writeBlackman (float* destination, int length) noexcept
{
    double sum = 0.0;
    for (int j = 0; j < (length + 1) / 2; ++j)
    {
        const auto c = std::cos (2.0 * pi * j / (length - 1));
        const auto w = (float) (0.42 - 0.5 * c + 0.08 * (2.0 * c * c - 1.0));
        destination[j] = w;
        destination[length - 1 - j] = w;
        sum += j == length - 1 - j ? w : 2.0 * w;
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
        t.twiddleReal.resize ((size_t) n / 2);
        t.twiddleImaginary.resize ((size_t) n / 2);
    }

    // -(j / 2) e^(-j 2 pi k / N), the factor of the real-input split: computed for the largest N
    // from a quarter turn (sin (pi - x) = sin x, cos (pi - x) = -cos x); a smaller N takes every
    // (65536 / N)th entry, the same angle.
    auto& largest = tables[numSizes - 1];
    const int largestHalf = (int) largest.twiddleReal.size();
    for (int k = 0; k <= largestHalf / 2; ++k)
    {
        const auto angle = pi * k / largestHalf;
        const auto sine = (float) (-0.5 * std::sin (angle)), cosine = (float) (-0.5 * std::cos (angle));
        largest.twiddleReal[(size_t) k] = sine;
        largest.twiddleImaginary[(size_t) k] = cosine;
        if (k > 0 && k < largestHalf / 2)
        {
            largest.twiddleReal[(size_t) (largestHalf - k)] = sine;
            largest.twiddleImaginary[(size_t) (largestHalf - k)] = -cosine;
        }
    }
    for (int s = 0; s < numSizes - 1; ++s)
    {
        auto& t = tables[(size_t) s];
        const auto stride = (size_t) (largestHalf / (int) t.twiddleReal.size());
        for (size_t k = 0; k < t.twiddleReal.size(); ++k)
        {
            t.twiddleReal[k] = largest.twiddleReal[k * stride];
            t.twiddleImaginary[k] = largest.twiddleImaginary[k * stride];
        }
    }
    for (auto& ring : history)
        ring.assign (historyLength, 0.0f);
    fftInput.assign (historyLength / 2, {});
    fftOutput.assign (historyLength / 2, {});
    splitReal.assign (historyLength / 2, 0.0f);
    splitImaginary.assign (historyLength / 2, 0.0f);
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

void SpectrumEngine::push (const AnalyzerFrame* frames, int count) noexcept
{
    static constexpr float AnalyzerFrame::*const fields[2 * numSources] = {
        &AnalyzerFrame::preL,  &AnalyzerFrame::preR,       &AnalyzerFrame::postL,
        &AnalyzerFrame::postR, &AnalyzerFrame::sidechainL, &AnalyzerFrame::sidechainR
    };

    int i = 0;
    while (i < count)
    {
        // The first frame of a run takes the one-frame path (a gap restarts the history there);
        // the frames that follow it without a gap are written channel by channel.
        push (frames[i]);
        const int runStart = ++i;
        while (i < count && i - runStart < historyLength - 1 && frames[i].sampleIndex != 0 &&
               frames[i].sampleIndex == frames[i - 1].sampleIndex + 1)
            ++i;
        const int length = i - runStart;
        if (length == 0)
            continue;

        for (size_t r = 0; r < history.size(); ++r)
        {
            float* const ring = history[r].data();
            const auto field = fields[r];
            everyTailPiece ((writePos + length) & historyMask, length,
                            [&] (int offset, int from, int pieceLength)
                            {
                                for (int j = 0; j < pieceLength; ++j)
                                    ring[offset + j] = sampleguards::clean (frames[runStart + from + j].*field);
                                return true;
                            });
        }
        writePos = (writePos + length) & historyMask;
        filled = std::min (filled + length, historyLength);
        newSamples += (uint32_t) length;
        lastSequence = frames[i - 1].sampleIndex;
    }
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

namespace
{
// 10 log10 p = (10 log10 2) log2 p, with log2 of the mantissa m in [sqrt 1/2, sqrt 2) from
// atanh ((m - 1) / (m + 1)). Branch-free so that the conversion loop vectorises; p must be a
// positive normal float.
inline float decibelsOfPositive (float p) noexcept
{
    uint32_t bits;
    std::memcpy (&bits, &p, sizeof (bits));
    // Shifted by half an octave, the mantissa's range is centred on 1.
    const auto shifted = bits - 0x3f3504f3u;
    const auto exponent = (float) ((int32_t) shifted >> 23);
    const uint32_t mantissaBits = (shifted & 0x007fffffu) + 0x3f3504f3u;
    float m;
    std::memcpy (&m, &mantissaBits, sizeof (m));
    const auto t = (m - 1.0f) / (m + 1.0f);
    const auto t2 = t * t;
    const auto atanhT = t * (1.0f + t2 * (1.0f / 3.0f + t2 * (1.0f / 5.0f + t2 * (1.0f / 7.0f + t2 * (1.0f / 9.0f)))));
    constexpr auto dbPerOctave = 3.0102999566398120f; // 10 log10 2
    constexpr auto twoOverLn2 = 2.8853900817779268f;  // 2 / ln 2
    return dbPerOctave * (exponent + twoOverLn2 * atanhT);
}

constexpr float floorPower = 1.0e-12f;

// Adds the one-sided power of bins 1 .. half - 1 of a real input from its half-size transform Z,
// split into real and imaginary parts: X[k] = (A + conj B) / 2 + W[k] (A - conj B) with A = Z[k],
// B = Z[half - k]. X[half - k] is the same with A and B exchanged, which conjugates the sum and
// negates the conjugate of the difference, so one step makes both bins and the loop vectorises.
void addSplitPower (const float* __restrict re, const float* __restrict im, const float* __restrict wRe,
                    const float* __restrict wIm, float* __restrict power, int half, float scale) noexcept
{
    const int middle = half / 2;
    for (int k = 1; k < middle; ++k)
    {
        const int r = half - k;
        const auto sumR = 0.5f * (re[k] + re[r]), sumI = 0.5f * (im[k] - im[r]);
        const auto difR = re[k] - re[r], difI = im[k] + im[r];
        const auto xkR = sumR + wRe[k] * difR - wIm[k] * difI;
        const auto xkI = sumI + wRe[k] * difI + wIm[k] * difR;
        const auto xrR = sumR - wRe[r] * difR - wIm[r] * difI;
        const auto xrI = -sumI + wRe[r] * difI - wIm[r] * difR;
        power[k] += (xkR * xkR + xkI * xkI) * scale;
        power[r] += (xrR * xrR + xrI * xrI) * scale;
    }

    // The middle bin is its own partner: Z[half / 2] against its own conjugate.
    const auto difI = 2.0f * im[middle];
    const auto xR = re[middle] - wIm[middle] * difI;
    const auto xI = wRe[middle] * difI;
    power[middle] += (xR * xR + xI * xI) * scale;
}
} // namespace

void SpectrumEngine::analyseSource (int source, const float* window, double windowSum) noexcept
{
    const float* const left = history[(size_t) (2 * source)].data();
    const float* const right = history[(size_t) (2 * source + 1)].data();
    const int bins = sizes.fftSize / 2 + 1;

    // Branch-free, so the scan over a window of both channels vectorises.
    int differing = 0, nonZero = 0;
    everyTailPiece (writePos, sizes.windowLength,
                    [&] (int offset, int, int length)
                    {
                        for (int i = offset; i < offset + length; ++i)
                        {
                            differing |= left[i] != right[i];
                            nonZero |= (left[i] != 0.0f) | (right[i] != 0.0f);
                        }
                        return true;
                    });

    auto* const p = power.data();
    if (nonZero == 0)
    {
        std::fill (p, p + bins, floorDb);
        return;
    }

    std::fill (p, p + bins, 0.0f);
    const auto scale = (float) ((differing != 0 ? 0.5 : 1.0) / (windowSum * windowSum));
    accumulatePower (left, window, scale);
    if (differing != 0)
        accumulatePower (right, window, scale);

    for (int k = 0; k < bins; ++k)
    {
        const auto x = p[k];
        p[k] = pick (x > floorPower, decibelsOfPositive (larger (x, floorPower)), floorDb);
    }
}

float SpectrumEngine::powerToDb (float power) noexcept
{
    return pick (power > floorPower, decibelsOfPositive (larger (power, floorPower)), floorDb);
}

void SpectrumEngine::accumulatePower (const float* ring, const float* window, float scale) noexcept
{
    const int n = sizes.fftSize;
    const int half = n / 2;
    const auto& t = tablesInUse();

    // Even samples into the real parts, odd ones into the imaginary parts.
    float* const packed = reinterpret_cast<float*> (fftInput.data());
    everyTailPiece (writePos, n,
                    [packed, ring, window] (int offset, int to, int length)
                    {
                        const float* __restrict source = ring + offset;
                        const float* __restrict weights = window + to;
                        float* __restrict destination = packed + to;
                        for (int j = 0; j < length; ++j)
                            destination[j] = source[j] * weights[j];
                        return true;
                    });

    t.fft->perform (fftInput.data(), fftOutput.data(), false);
    ++transformCount;

    // Split the half-size transform into the real input's spectrum. The transform's output goes
    // to separate real and imaginary arrays first, so the loop below, which pairs bin k with bin
    // half - k, vectorises. One-sided power: every bin but DC and Nyquist counts twice in amplitude.
    const float* __restrict z = reinterpret_cast<const float*> (fftOutput.data());
    float* __restrict re = splitReal.data();
    float* __restrict im = splitImaginary.data();
    for (int k = 0; k < half; ++k)
    {
        re[k] = z[2 * k];
        im[k] = z[2 * k + 1];
    }

    float* const p = power.data();
    const auto dc = re[0] + im[0];
    const auto nyquist = re[0] - im[0];
    p[0] += dc * dc * scale;
    p[half] += nyquist * nyquist * scale;

    addSplitPower (re, im, t.twiddleReal.data(), t.twiddleImaginary.data(), p, half, 4.0f * scale);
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
        shown[k] = pick (next > old, old + (next - old) * rise, larger (old - fallDb, next));
    }
}

bool SpectrumEngine::fallStep (double elapsedSeconds, float fallDbPerSecond, int sourceMask) noexcept
{
    if (!(elapsedSeconds > 0.0) || !std::isfinite (elapsedSeconds))
        return false;

    const auto step = (float) std::min ((double) guardedFall (fallDbPerSecond) * elapsedSeconds, 1000.0);
    const int bins = sizes.fftSize / 2 + 1;
    int changed = 0;
    for (int c = 0; c < numSources; ++c)
    {
        auto* shown = display[(size_t) c].data();
        const bool inMask = (sourceMask & (1 << c)) != 0;
        for (int k = 0; k < bins; ++k)
        {
            const auto next = pick (inMask, larger (shown[k] - step, floorDb), floorDb);
            changed |= next != shown[k];
            shown[k] = next;
        }
    }
    return changed != 0;
}

} // namespace vorel
