/*
 * Applies dynamic gain to single frequency bins through a short-time Fourier transform with four
 * overlapping frames. processSample swaps one sample with the rings and, once per hop, runs
 * processFrame, which windows the last fftSize inputs, lets applyBand shape a shared work spectrum
 * band after band, and overlap-adds the result. Levels are detected on the untouched input or
 * sidechain spectrum, so one band's gain does not alter what another detects. prepare sizes
 * everything and must come before configure, which chooses the bands that run.
 */
#include "SpectralDynamics.h"

#include "dsp/SampleGuards.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double lowestDisplayHz = 10.0;
constexpr double displaySpanRatio = 3000.0; // 10 Hz .. 30 kHz
constexpr float minimumWeight = 0.001f;
constexpr float neighbourPowerShare =
    0.72f;                             // a bin also hears most of a louder neighbour: leakage of a sine between bins
constexpr float powerFloor = 1.0e-12f; // -120 dB
constexpr float negligibleGainDb = 1.0e-5f;
constexpr float smallestShownGainDb = 0.01f;

enum ChannelMode
{
    stereoChannels = 0,
    midChannel = 1,
    sideChannel = 2,
    leftChannel = 3,
    rightChannel = 4
};

SpectralDynamics::Pair cleaned (SpectralDynamics::Pair p) noexcept
{
    return { sampleguards::clean (p.left), sampleguards::clean (p.right) };
}

float finiteOrZero (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}

// Shaped excess over the threshold with a quadratic knee of width kneeDb.
double kneeExcess (double overDb, double kneeDb) noexcept
{
    if (kneeDb <= 0.0)
        return std::max (overDb, 0.0);
    if (overDb >= 0.5 * kneeDb)
        return overDb;
    if (overDb > -0.5 * kneeDb)
    {
        // The parabola meets both straight parts: with a 6 dB knee, -3 dB over gives 0, 0 dB gives
        // 9 / 12 = 0.75 and +3 dB gives 36 / 12 = 3.
        const auto x = overDb + 0.5 * kneeDb;
        return x * x / (2.0 * kneeDb);
    }
    return 0.0;
}

template <typename Bin>
void applyBinGain (Bin& bin, float g, int channel, bool monoInput) noexcept
{
    switch (channel)
    {
        case stereoChannels:
            bin.left *= g;
            bin.right *= g;
            break;
        case leftChannel:
            bin.left *= g;
            break;
        case rightChannel:
            bin.right *= g;
            break;
        case midChannel:
        case sideChannel:
        {
            if (monoInput)
            {
                // A mono input is all mid and no side.
                if (channel == midChannel)
                    bin.left *= g;
                break;
            }

            // Adding the same e to both sides changes only mid, adding it with opposite signs only
            // side. For mid with g = 0.5, left 1 and right 0 become 0.75 and -0.25: mid halves
            // from 0.5 to 0.25 while side stays 0.5.
            const auto d = channel == midChannel ? 1.0f : -1.0f;
            const auto e = 0.5f * (g - 1.0f) * (bin.left + d * bin.right);
            bin.left += e;
            bin.right += d * e;
            break;
        }
        default:
            break;
    }
}
} // namespace

SpectralDynamics::SpectralDynamics() = default;
SpectralDynamics::~SpectralDynamics() = default;

// Doubling the size with the rate keeps the bin width at about 23.4 Hz for 48, 96 and 192 kHz. The
// sizes must stay powers of two, because the ring positions wrap with a bit mask.
int SpectralDynamics::fftSizeForSampleRate (double rate) noexcept
{
    if (rate <= 48000.0)
        return 2048;
    if (rate <= 96000.0)
        return 4096;
    return 8192;
}

void SpectralDynamics::prepare (double newSampleRate, bool isMonoInput)
{
    sampleRate = std::isfinite (newSampleRate) && newSampleRate > 0.0 ? newSampleRate : 48000.0;
    monoInput = isMonoInput;
    fftSize = fftSizeForSampleRate (sampleRate);
    hopSize = fftSize / 4;

    const auto n = (size_t) fftSize;
    const auto bins = n / 2 + 1;

    int order = 0;
    while ((1 << order) < fftSize)
        ++order;
    fft = std::make_unique<juce::dsp::FFT> (order);

    for (auto* buffer : { &timeBuffer, &inputTransform, &sidechainTransform, &outputTransform, &listenTransform })
        buffer->assign (n, Complex {});
    for (auto* spectrum : { &inputSpectrum, &sidechainSpectrum, &workSpectrum, &listenSpectrum })
        spectrum->assign (bins, BinPair {});
    detectorPower.assign (bins, 0.0f);
    for (auto* ring : { &inputRing, &sidechainRing, &outputAccumulator, &listenAccumulator })
        ring->assign (n, Pair {});

    window.resize (n);
    double windowSum = 0.0;
    for (size_t j = 0; j < n; ++j)
    {
        // The window is applied before the forward and again after the inverse transform, which
        // makes sin^2 in total. Dividing by N rather than N - 1 keeps it periodic, so copies a
        // quarter apart sum to a constant.
        window[j] = (float) std::sin (pi * (double) j / (double) fftSize);
        windowSum += (double) window[j];
    }
    // Scales |X|^2 of a windowed sine back to its mean-square power.
    powerNorm = (float) (2.0 / (windowSum * windowSum));

    for (auto& band : bands)
    {
        band.weights.assign (bins, 0.0f);
        band.gainDb.assign (bins, 0.0f);
        // No usable frequency or Q equals -1, so the first frame that runs this band computes its
        // bins and weights.
        band.cachedFrequency = -1.0;
        band.cachedQ = -1.0;
        // The per-hop coefficients depend on the rate and the hop: force their recomputation.
        band.attackCoeff = 0.0f;
        band.releaseCoeff = 0.0f;
    }

    reset();
}

void SpectralDynamics::release()
{
    // Swapping with an empty temporary gives the memory back, whereas clear would keep the
    // capacity.
    fft.reset();
    for (auto* buffer : { &timeBuffer, &inputTransform, &sidechainTransform, &outputTransform, &listenTransform })
        std::vector<Complex>().swap (*buffer);
    for (auto* spectrum : { &inputSpectrum, &sidechainSpectrum, &workSpectrum, &listenSpectrum })
        std::vector<BinPair>().swap (*spectrum);
    std::vector<float>().swap (detectorPower);
    for (auto* ring : { &inputRing, &sidechainRing, &outputAccumulator, &listenAccumulator })
        std::vector<Pair>().swap (*ring);
    std::vector<float>().swap (window);

    for (auto& band : bands)
    {
        std::vector<float>().swap (band.weights);
        std::vector<float>().swap (band.gainDb);
        band.active = false;
        band.frameMaxGain = 0.0f;
    }

    activeCount = 0;
}

// Clears the audio history and the envelopes but keeps the cached bin weights, which depend only
// on the settings and the rate. All bands are left inactive, so frames pass the input through
// until configure runs again.
void SpectralDynamics::reset() noexcept
{
    for (auto* ring : { &inputRing, &sidechainRing, &outputAccumulator, &listenAccumulator })
        std::fill (ring->begin(), ring->end(), Pair {});

    for (auto& band : bands)
    {
        std::fill (band.gainDb.begin(), band.gainDb.end(), 0.0f);
        band.active = false;
        band.frameMaxGain = 0.0f;
    }

    ++frameCounter;
    ringPosition = 0;
    hopCounter = 0;
    activeCount = 0;
    listenedBand = -1;
    anyExternal = false;
}

bool SpectralDynamics::canRunSpectrally (const BandSettings& band) noexcept
{
    return band.spectral && band.type == 0 && band.component == 0 && !(band.kestrum && band.only);
}

// Wider than the test in configure: a band that is bypassed or has its dynamics switched off still
// counts here.
bool SpectralDynamics::anyBandActive (const SettingsSnapshot& snapshot) noexcept
{
    return std::any_of (snapshot.bands.begin(), snapshot.bands.end(),
                        [] (const BandSettings& b) { return b.enabled && canRunSpectrally (b); });
}

void SpectralDynamics::configure (const SettingsSnapshot& snapshot, bool sidechainActive, bool isSidechainMono,
                                  int listenBand, bool soloActive) noexcept
{
    // Frames already overlapped into the accumulator belong to the previous band and would
    // otherwise be heard as part of the new one.
    if (listenBand != listenedBand)
    {
        std::fill (listenAccumulator.begin(), listenAccumulator.end(), Pair {});
        listenedBand = listenBand;
    }

    // The list is rebuilt on each call in ascending band order, which is also the order in which
    // processFrame applies the bands.
    activeCount = 0;
    anyExternal = false;
    sidechainMono = isSidechainMono;

    const auto eqAmount = snapshot.globals.eqAmount;

    for (int i = 0; i < numBands; ++i)
    {
        const auto& incoming = snapshot.bands[(size_t) i];
        auto& band = bands[(size_t) i];

        // An external band without a live sidechain does not run at all, rather than falling back
        // to the input. A solo or an amount of zero stops every band.
        const auto runs = incoming.enabled && !incoming.bypassed && incoming.dynamic && canRunSpectrally (incoming) &&
                          !soloActive && eqAmount > 0.0 && (!incoming.external || sidechainActive);

        if (!runs)
        {
            // Only the change from active to inactive clears the gains, so repeated calls for an
            // idle band cost nothing and a band that returns starts from 0 dB.
            if (band.active)
            {
                std::fill (band.gainDb.begin(), band.gainDb.end(), 0.0f);
                band.frameMaxGain = 0.0f;
            }
            band.active = false;
            continue;
        }

        auto next = sanitizeBandSettings (incoming, sampleRate);

        // The exponentials are recomputed only when a time changes, or when prepare has zeroed the
        // coefficient because the rate or hop may differ.
        if (next.attack != band.settings.attack || next.release != band.settings.release || band.attackCoeff == 0.0f)
        {
            const auto hop = (double) hopSize;
            // The envelope advances once per hop, so the hop is the time step: at 48 kHz with 512
            // samples, a 10 ms attack gives exp (-512 / 480), about 0.34.
            band.attackCoeff = (float) std::exp (-hop / (next.attack * 0.001 * sampleRate));
            band.releaseCoeff = (float) std::exp (-hop / (next.release * 0.001 * sampleRate));
        }

        // Scaling the range limits how far the gain may go but leaves threshold and ratio alone:
        // an amount of 0.5 turns a range of -12 dB into -6 dB.
        next.range *= eqAmount;
        band.settings = next;
        band.active = true;
        activeBands[(size_t) activeCount++] = i;
        anyExternal = anyExternal || next.external;
    }
}

void SpectralDynamics::processSample (Pair& output, Pair& difference, Pair& listen, Pair input, Pair sidechain) noexcept
{
    // Without buffers there is no slot to read, so the outputs are silence.
    if (!isPrepared())
    {
        output = difference = listen = Pair {};
        return;
    }

    input = cleaned (input);
    sidechain = cleaned (sidechain);

    // Before it is overwritten, this slot holds the input from fftSize samples ago and the
    // finished output for that same moment.
    const auto p = (size_t) ringPosition;
    output = cleaned (outputAccumulator[p]);
    // Both terms carry the same delay, so this is exactly what processing removed. It has to be
    // read before the new input replaces the old one below.
    difference = { inputRing[p].left - output.left, inputRing[p].right - output.right };
    listen = cleaned (listenAccumulator[p]);

    // Later frames add into this slot, so it must be empty once it has been played.
    outputAccumulator[p] = Pair {};
    listenAccumulator[p] = Pair {};
    inputRing[p] = input;
    sidechainRing[p] = sidechain;
    // After the step the position points at the oldest sample, which is where processFrame starts
    // reading its frame.
    ringPosition = (ringPosition + 1) & (fftSize - 1);

    if (++hopCounter >= hopSize)
    {
        hopCounter = 0;
        processFrame();
    }
}

void SpectralDynamics::passThroughFrame() noexcept
{
    // Four sin^2 windows a quarter apart sum to 2: the accumulated output is the input, delayed by N.
    const auto mask = fftSize - 1;
    for (int j = 0; j < fftSize; ++j)
    {
        const auto slot = (size_t) ((ringPosition + j) & mask);
        const auto w = (double) window[(size_t) j];
        // This equals the weight a transformed frame gets from its two windows and the 0.5 in
        // overlapAdd, so both kinds of frame can overlap without a step in level or delay.
        const auto scale = 0.5 * w * w;
        outputAccumulator[slot].left += inputRing[slot].left * scale;
        outputAccumulator[slot].right += inputRing[slot].right * scale;
    }
}

void SpectralDynamics::processFrame() noexcept
{
    ++frameCounter;

    if (activeCount == 0)
    {
        passThroughFrame();
        return;
    }

    // If the listened band is not running, nothing new is added and the listen output fades out
    // with the frames already overlapped.
    const auto listening = listenedBand >= 0 && listenedBand < numBands && bands[(size_t) listenedBand].active;
    const auto mask = fftSize - 1;

    // Left in the real part, right in the imaginary part: one complex transform per stereo frame.
    const auto transformRing = [&] (const std::vector<Pair>& ring, std::vector<Complex>& transform)
    {
        for (int j = 0; j < fftSize; ++j)
        {
            const auto& s = ring[(size_t) ((ringPosition + j) & mask)];
            const auto w = window[(size_t) j];
            timeBuffer[(size_t) j] = { (float) s.left * w, (float) s.right * w };
        }
        fft->perform (timeBuffer.data(), transform.data(), false);
    };

    transformRing (inputRing, inputTransform);
    if (anyExternal)
        transformRing (sidechainRing, sidechainTransform);

    for (int i = 0; i < activeCount; ++i)
    {
        // Bins are refreshed here rather than in configure, so several changes between two frames
        // cost one setup. The peak is cleared because applyBand only ever raises it.
        auto& band = bands[(size_t) activeBands[(size_t) i]];
        if (band.settings.frequency != band.cachedFrequency || band.settings.q != band.cachedQ)
            setupBandBins (band);
        band.frameMaxGain = 0.0f;
    }

    splitSpectrum (inputTransform.data(), inputSpectrum.data());
    // Gains go to this copy, while detection keeps reading the original.
    std::copy (inputSpectrum.begin(), inputSpectrum.end(), workSpectrum.begin());
    if (anyExternal)
        splitSpectrum (sidechainTransform.data(), sidechainSpectrum.data());
    if (listening)
        std::fill (listenSpectrum.begin(), listenSpectrum.end(), BinPair {});

    for (int i = 0; i < activeCount; ++i)
        applyBand (activeBands[(size_t) i], listening);

    packSpectrum (workSpectrum.data(), outputTransform.data());
    fft->perform (outputTransform.data(), timeBuffer.data(), true);
    overlapAdd (outputAccumulator);

    if (listening)
    {
        packSpectrum (listenSpectrum.data(), listenTransform.data());
        fft->perform (listenTransform.data(), timeBuffer.data(), true);
        overlapAdd (listenAccumulator);
    }
}

void SpectralDynamics::splitSpectrum (const Complex* packed, BinPair* out) const noexcept
{
    const auto half = fftSize / 2;
    const auto mask = fftSize - 1;
    for (int k = 0; k <= half; ++k)
    {
        // The packed frame is left + j right with both real, so a bin and its conjugated mirror
        // add up to twice the left spectrum and differ by 2j times the right. The mask maps the
        // mirror of bin 0 back to bin 0.
        const auto x = packed[k];
        const auto mirrored = std::conj (packed[(fftSize - k) & mask]);
        const auto sum = x + mirrored;
        const auto diff = x - mirrored;
        out[k].left = 0.5f * sum;
        out[k].right = { 0.5f * diff.imag(), -0.5f * diff.real() }; // diff / 2i
    }
}

void SpectralDynamics::packSpectrum (const BinPair* in, Complex* packed) const noexcept
{
    const auto half = fftSize / 2;
    const Complex j { 0.0f, 1.0f };

    packed[0] = in[0].left + j * in[0].right;
    for (int k = 1; k <= half; ++k)
    {
        // The upper half is rebuilt from the conjugates, so the inverse returns left in the real
        // part and right in the imaginary part. Bin N / 2 is its own mirror and is written only
        // once.
        packed[k] = in[k].left + j * in[k].right;
        if (k < half)
            packed[fftSize - k] = std::conj (in[k].left) + j * std::conj (in[k].right);
    }
}

void SpectralDynamics::overlapAdd (std::vector<Pair>& accumulator) noexcept
{
    // The inverse transform already divides by N; 0.5 undoes the summed sin^2 windows.
    const auto mask = fftSize - 1;
    for (int j = 0; j < fftSize; ++j)
    {
        const auto s = 0.5 * (double) window[(size_t) j];
        const auto& y = timeBuffer[(size_t) j];
        // The ring position has not moved since the frame was read, so each result lands in the
        // slot its input came from.
        auto& slot = accumulator[(size_t) ((ringPosition + j) & mask)];
        slot.left += sampleguards::clean ((double) y.real() * s);
        slot.right += sampleguards::clean ((double) y.imag() * s);
    }
}

void SpectralDynamics::setupBandBins (SpectralBand& band) noexcept
{
    const auto half = fftSize / 2;
    const auto binWidth = sampleRate / (double) fftSize;
    const auto f = band.settings.frequency;
    const auto q = band.settings.q;
    // Half the band's width, but at least 1.5 bins so that a narrow band still covers some. At 48
    // kHz, 1000 Hz with Q 1 gives 500 Hz and bins 21 to 64; Q 40 would give 12.5 Hz and is raised
    // to about 35 Hz.
    const auto h = std::max (1.5 * binWidth, f / (2.0 * q));

    // Bin 0 (DC) is never processed.
    band.binLow = std::max ((int32_t) std::floor ((f - h) / binWidth), 1);
    band.binHigh = std::min ((int32_t) std::ceil ((f + h) / binWidth), half);

    for (int l = 0; l <= half; ++l)
    {
        // Bins outside the band lose their gain, so nothing stale returns if the band moves back.
        // Bins that stay inside keep theirs, and their envelopes run on through the move.
        if (l < band.binLow || l > band.binHigh)
        {
            band.gainDb[(size_t) l] = 0.0f;
            band.weights[(size_t) l] = 0.0f;
        }
        else
        {
            // Raised cosine: weight 1 at the centre, 0.5 halfway out and 0 at the edge. Rounding
            // outwards can include bins beyond h, which the clamp holds at 0.
            const auto distance = std::min (std::abs ((double) l * binWidth - f) / h, 1.0);
            band.weights[(size_t) l] = (float) (0.5 + 0.5 * std::cos (pi * distance));
        }
    }

    band.cachedFrequency = f;
    band.cachedQ = q;
}

void SpectralDynamics::applyBand (int bandIndex, bool listening) noexcept
{
    auto& band = bands[(size_t) bandIndex];
    const auto& s = band.settings;
    const auto half = fftSize / 2;

    // The range is empty when the whole band lies above half the sample rate.
    if (band.binLow > band.binHigh)
        return;

    const auto* source = s.external ? sidechainSpectrum.data() : inputSpectrum.data();
    const auto mono = s.external ? sidechainMono : monoInput;
    const auto channel = s.channel;

    // Covers one extra bin on either side, since the loop below also reads each bin's neighbours.
    for (int l = std::max (band.binLow, 1) - 1; l <= std::min (band.binHigh + 1, half); ++l)
    {
        const auto& bin = source[l];
        float p = 0.0f;

        // A mono source has no side or right content, so such bands detect silence. For stereo,
        // the factor 0.5 on mid and side makes their powers add up to left plus right: left 1 and
        // right 0 give 0.5 each.
        if (mono)
            p = (channel == sideChannel || channel == rightChannel) ? 0.0f : std::norm (bin.left);
        else if (channel == stereoChannels)
            p = std::max (std::norm (bin.left), std::norm (bin.right));
        else if (channel == midChannel)
            p = 0.5f * std::norm (bin.left + bin.right);
        else if (channel == sideChannel)
            p = 0.5f * std::norm (bin.left - bin.right);
        else if (channel == leftChannel)
            p = std::norm (bin.left);
        else
            p = std::norm (bin.right);

        detectorPower[(size_t) l] = p;
    }

    // Share of the excess that becomes gain: ratio 4 gives 0.75, so 8 dB of excess asks for 6 dB.
    // The sign of the range decides between cut and boost, its magnitude caps the result.
    const auto slope = 1.0 - 1.0 / s.ratio;
    const auto rangeMagnitude = std::abs (s.range);
    const auto rangeSign = s.range < 0.0 ? -1.0 : 1.0;
    const auto listened = listening && bandIndex == listenedBand;

    for (int l = band.binLow; l <= band.binHigh; ++l)
    {
        const auto weight = band.weights[(size_t) l];
        auto& gainDb = band.gainDb[(size_t) l];

        if (weight < minimumWeight)
        {
            gainDb = 0.0f;
            continue;
        }

        // At the last bin the upper neighbour is clamped to the bin itself, so the read stays
        // inside the array.
        auto p = std::max (detectorPower[(size_t) l],
                           neighbourPowerShare * std::max (detectorPower[(size_t) l - 1],
                                                           detectorPower[(size_t) std::min (l + 1, half)]));
        // The negated comparison also catches NaN, for which p >= 0 is false.
        if (!(p >= 0.0f) || !std::isfinite (p))
            p = 0.0f;
        // The floor keeps the logarithm finite for a silent bin.
        p = std::max (p * powerNorm, powerFloor);

        const auto levelDb = 10.0 * std::log10 ((double) p);
        const auto excess = kneeExcess (levelDb - s.threshold, s.knee);
        const auto gain = rangeSign * std::min (slope * excess, rangeMagnitude);

        // The weight scales the gain in dB, not the detected level, so a bin halfway to the edge
        // gets half the decibels.
        const auto target = finiteOrZero ((float) ((double) weight * gain));
        const auto previous = finiteOrZero (gainDb);
        // Magnitudes are compared, so moving away from 0 dB uses the attack for cuts and boosts
        // alike, and returning uses the release.
        const auto coeff = std::abs (target) > std::abs (previous) ? band.attackCoeff : band.releaseCoeff;
        // With a coefficient of 0.34, a bin at 0 dB heading for -6 dB reaches about -3.96 dB after
        // one hop.
        const auto next = (previous - target) * coeff + target;

        // Ends the endless tail of the release and resets a non-finite envelope; the bin then
        // keeps what earlier bands left in it.
        if (!std::isfinite (next) || std::abs (next) < negligibleGainDb)
        {
            gainDb = 0.0f;
            continue;
        }

        gainDb = next;
        if (std::abs (next) > std::abs (band.frameMaxGain))
            band.frameMaxGain = next;

        const auto g = (float) std::pow (10.0, (double) next / 20.0);
        auto& work = workSpectrum[(size_t) l];
        // Earlier bands have already changed this bin, so gains of overlapping bands multiply, and
        // the listen signal holds only what this band takes away.
        const auto before = work;
        applyBinGain (work, g, channel, monoInput);

        if (listened)
        {
            listenSpectrum[(size_t) l].left = before.left - work.left;
            listenSpectrum[(size_t) l].right = before.right - work.right;
        }
    }
}

void SpectralDynamics::gainReductionCurve (int bandIndex, float* out) const noexcept
{
    std::fill (out, out + curvePoints, 0.0f);

    if (bandIndex < 0 || bandIndex >= numBands)
        return;

    const auto& band = bands[(size_t) bandIndex];
    if (!band.active || band.binLow > band.binHigh || band.gainDb.empty())
        return;

    const auto binWidth = sampleRate / (double) fftSize;
    const auto pointsPerLog = (double) (curvePoints - 1) / std::log (displaySpanRatio);

    for (int l = band.binLow; l <= band.binHigh; ++l)
    {
        const auto g = band.gainDb[(size_t) l];
        // Written as a negation so that NaN is skipped as well.
        if (!(std::abs (g) >= smallestShownGainDb))
            continue;

        // Maps frequency to points on a logarithmic scale, 10 Hz to the first and 30 kHz to the
        // last. Several high bins can share a point, where the strongest gain wins with its sign
        // kept; points no bin rounds to stay at 0.
        const auto point = std::clamp (
            (int) std::lround (std::log ((double) l * binWidth / lowestDisplayHz) * pointsPerLog), 0, curvePoints - 1);
        if (std::abs (g) > std::abs (out[point]))
            out[point] = g;
    }
}

// Inverse of the mapping in gainReductionCurve, so both must use the same lowest frequency and
// span.
double SpectralDynamics::displayFrequency (int pointIndex) noexcept
{
    return lowestDisplayHz * std::exp ((double) pointIndex * std::log (displaySpanRatio) / (double) (curvePoints - 1));
}

float SpectralDynamics::getFrameMaxGain (int bandIndex) const noexcept
{
    if (bandIndex < 0 || bandIndex >= numBands)
        return 0.0f;

    const auto& band = bands[(size_t) bandIndex];
    return band.active ? band.frameMaxGain : 0.0f;
}

SpectralDynamics::BinRange SpectralDynamics::getBinRange (int bandIndex) const noexcept
{
    if (bandIndex < 0 || bandIndex >= numBands)
        return {};

    // Holds the range from the last setupBandBins call, so it can lag new settings until the next
    // frame and remains after the band stops.
    const auto& band = bands[(size_t) bandIndex];
    return { band.binLow, band.binHigh };
}
