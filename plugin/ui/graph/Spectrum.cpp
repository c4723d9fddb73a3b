/*
 * Turns the worker's spectra into the traces the graph draws. Each update either hands the
 * settings to the worker and takes its finished results, or stops it and empties the queue. A
 * result lands in spectra and targetCurves at once, while curves, the arrays on display, move
 * toward it only in smoothCurves, so the caller needs both calls for a moving display. valueAt
 * reads whichever of the two forms is ready. serial goes up with each visible change, so a reader
 * can compare it with the last value it saw.
 */
#include "Spectrum.h"

#include "SpectrumWorker.h"
#include "processor/EditorChannels.h"

#include <algorithm>
#include <cmath>

namespace vorel
{
namespace
{
constexpr double smoothingSeconds = 0.035;
constexpr double longestSmoothingStep = 0.1;
constexpr float snapDb = 0.02f;

// Drops what the audio thread queued; only while the worker's thread is stopped.
void discardQueuedFrames (AnalyzerFifo& fifo) noexcept
{
    fifo.readIndex.store (fifo.writeIndex.load (std::memory_order_acquire), std::memory_order_release);
}
} // namespace

Spectrum::Spectrum() : worker (std::make_unique<Worker>())
{
    reset();
}

Spectrum::~Spectrum() = default; // the worker's destructor joins its thread

void Spectrum::reset()
{
    worker->stopAndClear();
    for (auto& s : spectra)
        s.fill (floorDb);
    for (auto& c : targetCurves)
        c.fill (floorDb);
    for (auto& c : curves)
        c.fill (floorDb);
    // With no points, valueAt falls back to spectra, smoothCurves returns early and the next
    // result builds a new table.
    curveTable.pointCount = 0;
    ++serial;
}

void Spectrum::setResolution (int quality)
{
    // fftSize stays as it was until takeResults accepts a result of the new quality, because
    // spectra still holds bins of the old size.
    resolution = clampResolution (quality);
    worker->setResolution (resolution);
}

bool Spectrum::update (AnalyzerFifo& fifo, double newSampleRate, float fall, bool enabled, bool sidechain, bool pre,
                       bool post)
{
    newSampleRate = guardAnalyzerRate (newSampleRate);
    if (newSampleRate != sampleRate)
    {
        // The reset joins the worker's thread, so it must come before the queue's read index is
        // moved from this thread.
        reset();
        discardQueuedFrames (fifo);
        sampleRate = newSampleRate;
        fftSize = fftSizeFor (sampleRate, resolution);
    }

    // Bit c stands for source c: pre and sidechain without post give 1 | 4 = 5.
    const int mask = (pre ? 1 : 0) | (post ? 2 : 0) | (sidechain ? 4 : 0);
    if (enabled && mask != 0)
    {
        worker->setAnalysis (sampleRate, fall, mask, resolution);
        if (!worker->isThreadRunning())
        {
            // A start that fails is tried again on the next update.
            worker->attach (&fifo);
            worker->startThread (juce::Thread::Priority::low);
        }
        if (!takeResults())
            return false;
        ++serial;
        return true;
    }

    const bool wasRunning = worker->isThreadRunning();
    // The reset leaves no thread running, so the next disabled call returns false but still
    // empties the queue.
    if (wasRunning)
        reset();
    discardQueuedFrames (fifo);
    return wasRunning;
}

bool Spectrum::takeResults()
{
    bool taken = false;
    // Two passes at most, oldest work bounded per tick; a later accepted result overwrites the
    // earlier one, and a stale one is released as well.
    for (int slots = 0; slots < 2; ++slots)
    {
        const auto* result = worker->nextResult();
        if (result == nullptr)
            break;

        // A result of another rate or quality than the model's is stale.
        if (result->sampleRate == sampleRate && result->resolution == resolution)
        {
            // The curves are resampled while curveTable.pointCount still holds the old count. The
            // first result after a reset finds 0 there and skips this.
            const int pointCount = result->resolution > 0 ? 512 : 256;
            if (curveTable.pointCount >= 2 && pointCount != curveTable.pointCount)
                resampleCurves (curveTable.pointCount, pointCount);
            if (pointCount != curveTable.pointCount || result->fftSize != fftSize ||
                curveTable.resolution != result->resolution)
                buildCurveTable (curveTable, result->sampleRate, result->fftSize, result->resolution);

            fftSize = result->fftSize;
            targetCurves = result->curves;
            const auto bins = (size_t) (fftSize / 2 + 1);
            for (size_t c = 0; c < spectra.size(); ++c)
                std::copy (result->spectra[c].begin(), result->spectra[c].begin() + (std::ptrdiff_t) bins,
                           spectra[c].begin());
            taken = true;
        }
        worker->releaseResult();
    }
    return taken;
}

void Spectrum::resampleCurves (int oldCount, int newCount) noexcept
{
    // In place: growing walks down and shrinking walks up, so every source point is read before
    // it is overwritten, and the traces keep their shape.
    const auto ratio = (double) (oldCount - 1) / (double) (newCount - 1);
    const auto resampleAt = [&] (std::array<float, CurveTable::maxPoints>& curve, int j)
    {
        const auto position = j * ratio;
        // The last point uses the segment below it: from 256 points to 512, j = 511 lands on 255,
        // i is held at 254 and a fraction of 1 gives the old end point.
        const auto i = std::min ((int) position, oldCount - 2);
        const auto lower = curve[(size_t) i];
        curve[(size_t) j] = (float) (lower + (curve[(size_t) i + 1] - lower) * (position - i));
    };
    for (auto& curve : curves)
    {
        if (newCount > oldCount)
            for (int j = newCount - 1; j >= 0; --j)
                resampleAt (curve, j);
        else
            for (int j = 0; j < newCount; ++j)
                resampleAt (curve, j);
    }
}

bool Spectrum::smoothCurves (double seconds)
{
    if (curveTable.pointCount <= 0)
        return false;

    const auto dt = std::isfinite (seconds) ? std::clamp (seconds, 0.0, longestSmoothingStep) : 0.0;
    // The exponential makes the speed independent of the frame rate: 0.035 s covers about 63 % of
    // the distance, in one step or in two halves.
    const auto moveBy = (float) (1.0 - std::exp (-dt / smoothingSeconds));
    bool moved = false;
    for (size_t c = 0; c < curves.size(); ++c)
    {
        for (int i = 0; i < curveTable.pointCount; ++i)
        {
            auto& current = curves[c][(size_t) i];
            const auto target = targetCurves[c][(size_t) i];
            const auto previous = current;
            // Within 0.02 dB the point lands on its target; otherwise it would creep on and keep
            // raising serial.
            if (std::abs (target - current) > snapDb)
                current += (target - current) * moveBy;
            else
                current = target;
            // A zero step moves nothing and so reports nothing, which spares the graph a repaint.
            moved = moved || current != previous;
        }
    }
    if (moved)
        ++serial;
    return moved;
}

float Spectrum::valueAt (int source, double frequency) const noexcept
{
    const auto s = (size_t) std::clamp (source, 0, numSources - 1);
    if (!std::isfinite (frequency))
        frequency = 0.0;

    const auto interpolate = [] (const float* values, double position, int last)
    {
        // Holding i at last - 1 keeps values[i + 1] in range; at position == last the fraction is
        // 1 and yields the last value.
        const auto i = std::min ((int) std::floor (position), last - 1);
        return (float) (values[i] + (values[i + 1] - values[i]) * (position - i));
    };

    const int count = curveTable.pointCount;
    if (count >= 2)
    {
        const auto top = curveTable.maxFrequency;
        // Points are evenly spaced in log frequency from 10 Hz to top: with 256 points, sqrt (10
        // top) falls at 127.5.
        const auto p = (count - 1) * std::log (std::clamp (frequency, 10.0, top) / 10.0) / std::log (top / 10.0);
        return interpolate (curves[s].data(), std::clamp (p, 0.0, (double) (count - 1)), count - 1);
    }

    const int half = fftSize / 2;
    // Bins are linear in frequency: 1000 Hz at 48000 Hz and size 16384 is position 341.33.
    const auto p = std::clamp (fftSize * frequency / sampleRate, 0.0, (double) half);
    return interpolate (spectra[s].data(), p, half);
}

} // namespace vorel
