/*
 * Checks the filters that raise the sample rate before clipping and lower it again afterwards, in
 * isolation from the engine. Impulses, constants and sines go through the up and down stages,
 * mostly by way of a path that applies the clipper's averaging without any clipping, and the
 * results are compared with exact delays or measured at a single frequency. An oversampler carries
 * filter state from call to call, so samples must be fed in order and the first outputs are
 * start-up. The clipped and delta chains keep separate state in the down stage.
 */
#include "dsp/engine/ClipOversampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace
{
using Pair = ClipOversampler::Pair;

constexpr double pi = 3.14159265358979323846;

struct FactorCase
{
    int factorIndex;
    int latencySamples;
};

// Factor index 1, 2 and 3 stand for 2x, 4x and 8x. The latency counts samples at the base rate,
// for the up stage, the averaging and the down stage together.
constexpr FactorCase factorCases[] = { { 1, 54 }, { 2, 62 }, { 3, 64 } };

// Up, the clipper's identity (the average of consecutive oversampled samples), down: what a
// path does to a signal that stays below its knee.
class IdentityPath
{
public:
    explicit IdentityPath (int factorIndex) : oversampler (factorIndex) {}

    Pair process (Pair x, Pair* deltaOut = nullptr)
    {
        Pair up[ClipOversampler::maxFactor], averaged[ClipOversampler::maxFactor], removed[ClipOversampler::maxFactor];
        oversampler.upsample (x, up);
        for (int j = 0; j < oversampler.getFactor(); ++j)
        {
            // Below the knee the curve is y = x, whose antiderivative is x^2 / 2, so its average
            // over a step from a to b is (a + b) / 2. previous outlives the call because the first
            // step of each input sample starts at the last oversampled value of the one before.
            averaged[j] = { 0.5 * (previous.left + up[j].left), 0.5 * (previous.right + up[j].right) };
            removed[j] = up[j];
            previous = up[j];
        }
        // The delta chain advances only when a delta is asked for; it gets the plain upsampled
        // values, without averaging.
        if (deltaOut != nullptr)
            *deltaOut = oversampler.downsample (ClipOversampler::Chain::delta, removed);
        return oversampler.downsample (ClipOversampler::Chain::clipped, averaged);
    }

    ClipOversampler oversampler;
    Pair previous;
};

// Magnitude of one DFT bin of a real sequence, normalised to a sine's amplitude.
double binAmplitude (const std::vector<double>& x, double cyclesPerSample)
{
    std::complex<double> sum;
    for (size_t n = 0; n < x.size(); ++n)
        sum += x[n] * std::polar (1.0, -2.0 * pi * cyclesPerSample * (double) n);
    // A sine of amplitude A adds up to A N / 2 in its bin, so 2 / N restores A. This is exact when
    // the sequence holds whole cycles, as with 0.02 x 2000 = 40.
    return 2.0 * std::abs (sum) / (double) x.size();
}

double toDb (double gain)
{
    return 20.0 * std::log10 (gain);
}
} // namespace

TEST (ClipOversampler, ImpulsePeaksAtPathLatencyAndIsSymmetric)
{
    for (const auto& c : factorCases)
    {
        IdentityPath path (c.factorIndex);
        std::vector<double> left, right;
        for (int n = 0; n < 160; ++n)
        {
            // The right channel gets -0.5 times the left, so a mix-up or leak between channels
            // would break the ratio checked below.
            const auto y = path.process (n == 0 ? Pair { 1.0, -0.5 } : Pair {});
            left.push_back (y.left);
            right.push_back (y.right);
        }

        int peak = 0;
        for (int n = 1; n < (int) left.size(); ++n)
            if (std::abs (left[(size_t) n]) > std::abs (left[(size_t) peak]))
                peak = n;

        EXPECT_EQ (peak, c.latencySamples) << "factor index " << c.factorIndex;
        // Equal values on both sides of the peak mean the same delay at all frequencies. The
        // largest index read is 2 x 64 = 128, within the 160 samples recorded.
        for (int k = 1; k <= c.latencySamples; ++k)
            EXPECT_NEAR (left[(size_t) (c.latencySamples - k)], left[(size_t) (c.latencySamples + k)], 1e-12)
                << "factor index " << c.factorIndex << ", offset " << k;
        for (size_t n = 0; n < left.size(); ++n)
            EXPECT_DOUBLE_EQ (right[n], -0.5 * left[n]);
    }
}

TEST (ClipOversampler, SilenceStaysSilentAndDcHasUnitGain)
{
    for (const auto& c : factorCases)
    {
        IdentityPath silent (c.factorIndex);
        for (int n = 0; n < 300; ++n)
        {
            Pair delta;
            const auto y = silent.process ({}, &delta);
            ASSERT_EQ (y.left, 0.0);
            ASSERT_EQ (y.right, 0.0);
            ASSERT_EQ (delta.left, 0.0);
        }

        IdentityPath dc (c.factorIndex);
        Pair y, delta;
        for (int n = 0; n < 300; ++n)
            y = dc.process ({ 1.0, -1.0 }, &delta);
        EXPECT_NEAR (y.left, 1.0, 1e-12);
        EXPECT_NEAR (y.right, -1.0, 1e-12);
        EXPECT_NEAR (delta.left, 1.0, 1e-12);
    }
}

TEST (ClipOversampler, EvenInterpolatedOutputIsTheInputDelayed)
{
    ClipOversampler oversampler (1);
    std::mt19937 random (7);
    std::uniform_real_distribution<double> uniform (-1.0, 1.0);
    std::vector<Pair> input;
    for (int n = 0; n < 200; ++n)
    {
        input.push_back ({ uniform (random), uniform (random) });
        Pair out[2];
        oversampler.upsample (input.back(), out);
        // At 2x the first of each output pair is the input itself 27 samples later, compared
        // without tolerance, so no filter arithmetic may round it. The second of the pair is the
        // interpolated one.
        const auto expected = n >= 27 ? input[(size_t) (n - 27)] : Pair {};
        ASSERT_EQ (out[0].left, expected.left);
        ASSERT_EQ (out[0].right, expected.right);
    }
}

TEST (ClipOversampler, PassBandIsFlatAfterTheClippersAveraging)
{
    // The droop decimator cancels the averaging's cos (pi f / (F fs)): the whole path is flat.
    for (const auto& c : factorCases)
    {
        for (const double frequency : { 0.02, 0.2, 0.4, 0.45 })
        {
            IdentityPath path (c.factorIndex);
            constexpr int settle = 400, length = 2000;
            std::vector<double> output;
            for (int n = 0; n < settle + length; ++n)
            {
                const auto x = std::sin (2.0 * pi * frequency * n);
                const auto y = path.process ({ x, x });
                if (n >= settle)
                    output.push_back (y.left);
            }
            // At 2x and 0.45 fs the averaging alone has a gain of cos (0.707) = 0.76, about -2.4
            // dB, so the 0.03 dB limit fails unless the down stage makes up for it.
            EXPECT_NEAR (toDb (binAmplitude (output, frequency)), 0.0, 0.03)
                << "factor index " << c.factorIndex << ", frequency " << frequency;
        }
    }
}

TEST (ClipOversampler, ImagesAndAliasesAreRejected)
{
    for (const auto& c : factorCases)
    {
        const int factor = 1 << c.factorIndex;
        constexpr int settle = 400, length = 1000;

        // A tone at 0.2 fs: its first image at 0.8 fs in the oversampled stream.
        {
            ClipOversampler oversampler (c.factorIndex);
            std::vector<double> up;
            for (int n = 0; n < settle + length; ++n)
            {
                Pair out[ClipOversampler::maxFactor];
                const auto x = std::sin (2.0 * pi * 0.2 * n);
                oversampler.upsample ({ x, x }, out);
                for (int j = 0; n >= settle && j < factor; ++j)
                    up.push_back (out[j].left);
            }
            // Frequencies are divided by the factor because the stream runs faster: at 2x the
            // image lies at 0.4 cycles per oversampled sample and the tone at 0.1.
            EXPECT_LT (toDb (binAmplitude (up, 0.8 / factor)), -90.0) << "factor index " << c.factorIndex;
            EXPECT_NEAR (toDb (binAmplitude (up, 0.2 / factor)), 0.0, 0.01);
        }

        // An oversampled tone at 0.6 fs folds to 0.4 fs unless the decimator removes it.
        {
            ClipOversampler oversampler (c.factorIndex);
            std::vector<double> down;
            for (int n = 0; n < settle + length; ++n)
            {
                Pair in[ClipOversampler::maxFactor];
                for (int j = 0; j < factor; ++j)
                {
                    // (n * factor + j) / factor is the time in base-rate samples. Kept at every
                    // factor-th sample without filtering, 0.6 would appear as 1 - 0.6 = 0.4.
                    const auto x = std::sin (2.0 * pi * 0.6 * (n * factor + j) / factor);
                    in[j] = { x, x };
                }
                const auto y = oversampler.downsample (ClipOversampler::Chain::clipped, in);
                if (n >= settle)
                    down.push_back (y.left);
            }
            EXPECT_LT (toDb (binAmplitude (down, 0.4)), -90.0) << "factor index " << c.factorIndex;
        }
    }
}

TEST (ClipOversampler, ResetDeltaRestartsOnlyTheDeltaChain)
{
    for (const auto& c : factorCases)
    {
        IdentityPath reference (c.factorIndex), restarted (c.factorIndex);
        for (int n = 0; n < 400; ++n)
        {
            if (n == 200)
                restarted.oversampler.resetDelta();

            const Pair x { std::sin (0.05 * n), std::cos (0.03 * n) };
            Pair referenceDelta, restartedDelta;
            const auto a = reference.process (x, &referenceDelta);
            // From the reset on, this path runs without a delta, yet its clipped output must stay
            // equal to the reference bit for bit.
            const auto b = restarted.process (x, n < 200 ? &restartedDelta : nullptr);
            ASSERT_EQ (a.left, b.left);
            ASSERT_EQ (a.right, b.right);
        }

        // After a delta reset the delta chain holds nothing: silence in gives exact silence out.
        ClipOversampler oversampler (c.factorIndex);
        Pair ones[ClipOversampler::maxFactor], zeros[ClipOversampler::maxFactor];
        for (auto& p : ones)
            p = { 1.0, 1.0 };
        for (int n = 0; n < 100; ++n)
            oversampler.downsample (ClipOversampler::Chain::delta, ones);
        oversampler.resetDelta();
        const auto y = oversampler.downsample (ClipOversampler::Chain::delta, zeros);
        EXPECT_EQ (y.left, 0.0);
        EXPECT_EQ (y.right, 0.0);
    }
}
