#pragma once

#include "AnalysisSizes.h"

#include <array>
#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

struct AnalyzerFrame;

namespace juce::dsp
{
class FFT;
}

namespace vorel
{

// The analyzer's FFT analysis: six history rings fed frame by frame, and three smoothed dB
// spectra (0 pre, 1 post, 2 sidechain) where a full-scale sine reads 0 dB. The real spectrum of N
// samples comes from one complex transform of N/2 points and a split step. Only the analyzer
// worker's thread touches an engine, so nothing here locks; nothing after construction allocates.
class SpectrumEngine
{
public:
    static constexpr int numSources = 3;
    static constexpr int historyLength = 65536;
    static constexpr int maxBins = 65536 / 2 + 1;
    static constexpr float floorDb = -120.0f;

    // Allocates every buffer for the largest size and plans the four transforms (JUCE plans FFTW
    // under a process-wide lock, so this happens once).
    SpectrumEngine();
    ~SpectrumEngine();

    // Takes a rate (not finite or not above 20 Hz: 48000) and a resolution (clamped to 0..2).
    // Does nothing when both are unchanged; otherwise resizes the analysis and clears the display
    // (a new rate also clears the history, which no longer fits the rate).
    void reconfigure (double sampleRate, int resolution) noexcept;

    // Forgets the history and clears the display; rate and resolution stay.
    void reset() noexcept;

    // Forgets the history; the next analysis shows its values at once.
    void clear() noexcept;

    // One frame. A sample index that does not follow the previous one restarts the history, so
    // unrelated audio never shares a frame. Samples are cleaned (not finite: 0, clamped to 1e6).
    void push (const AnalyzerFrame& frame) noexcept;

    // The same as pushing the frames one by one, with less work per frame.
    void push (const AnalyzerFrame* frames, int count) noexcept;

    // Analyses the newest frame when a window of history and a hop of new samples are there;
    // fall in dB per second (not finite: 18, clamped to 3..60), sourceMask bit c for source c.
    // Sources outside the mask read -120 dB. Returns whether it analysed.
    bool compute (float fallDbPerSecond, int sourceMask) noexcept;

    // Lets the display fall for elapsedSeconds without new audio; returns whether a bin moved.
    bool fallStep (double elapsedSeconds, float fallDbPerSecond, int sourceMask) noexcept;

    // The smoothed spectrum of a source, bins 0 .. getFftSize() / 2.
    const float* getDisplay (int source) const noexcept { return display[(size_t) source].data(); }

    double getSampleRate() const noexcept { return sampleRate; }
    int getResolution() const noexcept { return resolution; }
    int getFftSize() const noexcept { return sizes.fftSize; }
    int getWindowLength() const noexcept { return sizes.windowLength; }
    int getHop() const noexcept { return sizes.hop; }
    int getFilled() const noexcept { return filled; }
    uint32_t getNewSamples() const noexcept { return newSamples; }
    bool hasAnalysis() const noexcept { return hasOutput; }

    // 10 log10 (max (power, 1e-12)) within 1e-4 dB, and exactly -120 at the floor.
    static float powerToDb (float power) noexcept;

    // Transforms run since construction: silence, identical channels and a post signal equal
    // to the pre signal are meant to cost fewer.
    uint64_t getTransformCount() const noexcept { return transformCount; }

private:
    static constexpr int numSizes = 4; // N = 8192, 16384, 32768, 65536
    static constexpr int historyMask = historyLength - 1;

    struct SizeTables
    {
        std::unique_ptr<juce::dsp::FFT> fft; // N / 2 complex points
        std::vector<float> window;           // Blackman over all N samples
        std::vector<float> partialWindow;    // zero for N / 4 samples, then Blackman over 3N / 4
        std::vector<float> twiddleReal, twiddleImaginary;
        double windowSum = 0.0, partialWindowSum = 0.0;
    };

    const SizeTables& tablesInUse() const noexcept;
    bool tailsAreIdentical (const float* a, const float* b) const noexcept;
    void analyseSource (int source, const float* window, double windowSum) noexcept;
    void accumulatePower (const float* ring, const float* window, float scale) noexcept;
    void applyBallistics (float* shown, float rise, float fallDb) const noexcept;

    std::array<SizeTables, numSizes> tables;
    std::array<std::vector<float>, 2 * numSources> history; // pre L, pre R, post L, post R, sc L, sc R
    std::vector<std::complex<float>> fftInput, fftOutput;
    std::vector<float> splitReal, splitImaginary; // the transform's output as separate parts
    std::vector<float> power;
    std::array<std::vector<float>, numSources> display;

    double sampleRate = 48000.0;
    int resolution = 2;
    AnalysisSizes sizes;
    int writePos = 0;
    int filled = 0;
    uint32_t newSamples = 0;
    bool hasOutput = false;
    uint64_t lastSequence = 0;
    uint64_t transformCount = 0;
};

} // namespace vorel
