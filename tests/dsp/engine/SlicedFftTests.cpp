/*
 * Checks a Fourier transform that is carried out in many small steps against a JUCE transform
 * doing the same work in one call. For each size and direction it prepares the sliced transform,
 * starts it and calls step until that returns true. The number of steps and the resulting spectrum
 * must both agree.
 */
#include "dsp/engine/SlicedFft.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <random>
#include <vector>

namespace
{
// Finds the smallest exponent whose power of two reaches size, since juce::dsp::FFT takes an
// order: 512 gives 9.
int orderOf (int size)
{
    int order = 0;
    while ((1 << order) < size)
        ++order;
    return order;
}
} // namespace

// The sliced transform against one whole juce::dsp::FFT of the same size, both directions.
TEST (SlicedFft, MatchesWholeTransformInTheAnnouncedNumberOfSteps)
{
    for (const auto size : { 512, 8192, 32768 })
    {
        for (const auto inverse : { false, true })
        {
            std::mt19937 random (7u);
            std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
            std::vector<std::complex<float>> input ((size_t) size), sliced ((size_t) size), whole ((size_t) size);
            for (auto& x : input)
                x = { noise (random), noise (random) };

            SlicedFft fft;
            fft.prepare (size);
            ASSERT_EQ (fft.getStepCount(), 256 + size / 256);

            fft.start (input.data(), sliced.data(), inverse);
            // Starts at 1 because the call that returns true ends the loop uncounted. For 8192
            // points the total must be 256 + 32 = 288.
            int steps = 1;
            while (!fft.step())
                ++steps;
            EXPECT_EQ (steps, fft.getStepCount()) << size;

            juce::dsp::FFT reference (orderOf (size));
            reference.perform (input.data(), whole.data(), inverse);

            // The error is judged relative to the largest bin, because the magnitude of the result
            // depends on size and direction.
            double peak = 0.0, error = 0.0;
            for (size_t i = 0; i < (size_t) size; ++i)
            {
                peak = std::max (peak, (double) std::abs (whole[i]));
                error = std::max (error, (double) std::abs (whole[i] - sliced[i]));
            }
            EXPECT_LT (error, 1.0e-5 * peak) << "size " << size << (inverse ? " inverse" : " forward");
        }
    }
}
