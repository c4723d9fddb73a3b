#pragma once

#include "processor/SettingsSnapshot.h"

#include <array>
#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

namespace juce::dsp
{
class FFT;
}

// The short-time-Fourier-transform processor behind bands marked spectral: every FFT bin inside
// such a band gets its own dynamic gain, driven by the level in that bin of the input or the
// sidechain. Stereo, sample by sample, with a fixed latency of one FFT length N (2048 up to
// 48 kHz, 4096 up to 96 kHz, 8192 above) and a hop of N / 4 under a sine analysis and synthesis
// window. Spectra and transforms are single precision, rings and overlap-add double.
//
// prepare and release allocate and free (where prepareToPlay runs); every other call is audio
// thread only and allocates nothing, locks nothing.
class SpectralDynamics
{
public:
    struct Pair
    {
        double left = 0.0;
        double right = 0.0;
    };

    static constexpr int curvePoints = 256;
    static constexpr int maxActiveBands = numBands;

    SpectralDynamics();
    ~SpectralDynamics();

    SpectralDynamics (const SpectralDynamics&) = delete;
    SpectralDynamics& operator= (const SpectralDynamics&) = delete;

    // The FFT length for a sample rate in Hz.
    static int fftSizeForSampleRate (double sampleRate) noexcept;

    // Sizes every buffer for the rate (Hz) and ends with reset.
    void prepare (double sampleRate, bool monoInput);

    // Frees every buffer; processSample then outputs silence until the next prepare.
    void release();

    // Empties the rings and every band's per-bin gains; the first N outputs after it are silence.
    void reset() noexcept;

    // Audio thread, once per block before its samples: which bands run, with which settings.
    // listenBand is the band whose removed part goes to the listen output, or -1.
    void configure (const SettingsSnapshot& snapshot, bool sidechainActive, bool sidechainMono, int listenBand,
                    bool soloActive) noexcept;

    // Audio thread, one stereo sample: processed output, difference (input of N samples ago minus
    // the processed output) and the listened band's removed part.
    void processSample (Pair& output, Pair& difference, Pair& listen, Pair input, Pair sidechain) noexcept;

    // True when a band can engage the spectral path: enabled and able to run spectrally. Bypass,
    // the dynamic switch and solo are not looked at, so the latency does not follow them.
    static bool anyBandActive (const SettingsSnapshot& snapshot) noexcept;

    // A spectral Bell on the whole signal that is not saturation-only.
    static bool canRunSpectrally (const BandSettings& band) noexcept;

    // The band's current per-bin gain in dB (signed) on the 256 display points; zeros when inactive.
    void gainReductionCurve (int band, float* out) const noexcept;

    // Frequency in Hz of display point a: 10 Hz at 0 up to 30 kHz at 255, logarithmic.
    static double displayFrequency (int pointIndex) noexcept;

    int getFftSize() const noexcept { return fftSize; }
    int getHopSize() const noexcept { return hopSize; }
    uint32_t getFrameCounter() const noexcept { return frameCounter; }

    // The largest-magnitude gain (dB) a band set in the last frame; 0 when inactive.
    float getFrameMaxGain (int band) const noexcept;

    // First and last FFT bin a band covers since its last frame (low > high before any).
    struct BinRange
    {
        int low = 1, high = 0;
    };
    BinRange getBinRange (int band) const noexcept;

private:
    using Complex = std::complex<float>;

    struct BinPair
    {
        Complex left, right;
    };

    struct SpectralBand
    {
        BandSettings settings;
        std::vector<float> weights, gainDb;
        double cachedFrequency = -1.0, cachedQ = -1.0;
        float attackCoeff = 0.0f, releaseCoeff = 0.0f;
        float frameMaxGain = 0.0f;
        int32_t binLow = 1, binHigh = 0;
        bool active = false;
    };

    bool isPrepared() const noexcept { return !inputRing.empty(); }
    void processFrame() noexcept;
    void passThroughFrame() noexcept;
    void setupBandBins (SpectralBand& band) noexcept;
    void applyBand (int bandIndex, bool listening) noexcept;
    void splitSpectrum (const Complex* packed, BinPair* out) const noexcept;
    void packSpectrum (const BinPair* in, Complex* packed) const noexcept;
    void overlapAdd (std::vector<Pair>& accumulator) noexcept;

    std::array<SpectralBand, numBands> bands;

    std::unique_ptr<juce::dsp::FFT> fft;
    std::vector<Complex> timeBuffer, inputTransform, sidechainTransform, outputTransform, listenTransform;
    std::vector<BinPair> inputSpectrum, sidechainSpectrum, workSpectrum, listenSpectrum;
    std::vector<float> detectorPower;
    std::vector<Pair> inputRing, sidechainRing, outputAccumulator, listenAccumulator;
    std::vector<float> window;

    int32_t fftSize = 2048;
    int32_t hopSize = 512;
    int32_t ringPosition = 0;
    int32_t hopCounter = 0;
    int32_t activeCount = 0;
    std::array<int32_t, maxActiveBands> activeBands {};
    int32_t listenedBand = -1;
    uint32_t frameCounter = 0;
    double sampleRate = 48000.0;
    float powerNorm = 0.0f;
    bool monoInput = false;
    bool sidechainMono = false;
    bool anyExternal = false;
};
