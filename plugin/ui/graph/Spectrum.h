#pragma once

#include "AnalysisSizes.h"
#include "CurveTable.h"
#include "processor/EditorChannels.h"

#include <array>
#include <cstdint>
#include <memory>

namespace vorel
{

// The analyzer model the graph holds: it starts, feeds and stops the analyzer worker, takes the
// worker's newest results, smooths the display curves from frame to frame and answers level
// queries. Sources in this order: 0 pre (the EQ input), 1 post (the engine output), 2 sidechain.
// Message thread only; nothing here locks or waits except reset (and update when it stops the
// worker), which join the worker's thread.
class Spectrum
{
public:
    class Worker;

    static constexpr int numSources = 3;
    static constexpr int maxBins = 65536 / 2 + 1;
    static constexpr float floorDb = -120.0f;

    // Creates the worker (its thread is not started) and clears everything.
    Spectrum();
    ~Spectrum();

    Spectrum (const Spectrum&) = delete;
    Spectrum& operator= (const Spectrum&) = delete;

    // The editor's analyzer tick (about 35 Hz). A rate that is not finite or not above 20 Hz
    // counts as 48000; a changed rate resets the analyzer and drops the queued frames. With the
    // analyzer enabled and a source wanted it hands the settings to the worker, starts its thread
    // when it is not running and takes the newest results (true when it took any). Otherwise it
    // stops a running worker (true then, the display cleared), drops the queued frames and
    // returns false when nothing ran. fall is the "fall" parameter in dB per second.
    bool update (AnalyzerFifo& fifo, double sampleRate, float fall, bool enabled, bool sidechain, bool pre, bool post);

    // Stops the worker's thread (and waits for it), clears the hand-over and sets every spectrum
    // and curve to -120 dB.
    void reset();

    // Display quality 0 LITE, 1 NORMAL, 2 HIGH (clamped); results of another quality are no
    // longer taken.
    void setResolution (int quality);

    // Moves the display curves toward the newest result with a 35 ms time constant (steps over
    // 0.1 s count as 0.1 s); true when a point moved.
    bool smoothCurves (double seconds);

    // The display curve of a source at a frequency in Hz, in dB; the raw spectrum before the
    // first result.
    float valueAt (int source, double frequency) const noexcept;

    // The model's state, read by the graph's painting and peak search.
    std::array<std::array<float, maxBins>, numSources> spectra;                    // dB, bins 0 .. fftSize / 2
    CurveTable curveTable;                                                         // no points until a result
    std::array<std::array<float, CurveTable::maxPoints>, numSources> targetCurves; // of the last result
    std::array<std::array<float, CurveTable::maxPoints>, numSources> curves;       // what the graph draws
    uint64_t serial = 0; // moves whenever anything shown changes
    int resolution = 2;
    int fftSize = 16384;
    double sampleRate = 48000.0;

    std::unique_ptr<Worker> worker;

private:
    bool takeResults();
    void resampleCurves (int oldCount, int newCount) noexcept;
};

} // namespace vorel
