#include "SaturationPath.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace
{
constexpr double energySeconds = 0.05;
constexpr double lowestEnergyRateHz = 8000.0;
constexpr double lowestBandHz = 20.0;
constexpr double highestBandHz = 20000.0;

double clampBandFrequency (double frequencyHz) noexcept
{
    return std::isfinite (frequencyHz) ? std::clamp (frequencyHz, lowestBandHz, highestBandHz) : lowestBandHz;
}
} // namespace

SaturationPath::SaturationPath (int32_t newFactor) : factor (newFactor)
{
    assert (factor == 2 || factor == 4 || factor == 8);
}

void SaturationPath::prepare (double newSampleRate, int32_t characterType)
{
    if (newSampleRate != sampleRate)
    {
        kestrum::CleanDenseVesk::Config config;
        config.emphasis = true;
        config.dynamicBias = true;
        config.driveCompensation = true;
        config.antialiasing = true;
        config.bias = 0.2;
        config.dynamicBiasDepth = 0.08;
        config.sag = 0.18;
        config.character = characterType;
        config.extendedRange = true;
        cleanDense.prepare ((double) factor * newSampleRate, 2, config);

        sampleRate = newSampleRate;
        hf.prepare ((double) factor * sampleRate, factor);
        energyCoefficient = std::exp (-1.0 / (energySeconds * std::max (sampleRate, lowestEnergyRateHz)));
    }

    cleanDense.setCharacter (characterType);
    reset();
}

void SaturationPath::reset() noexcept
{
    cleanDense.reset();
    hf.reset();
    cleanDenseIdle = false;
    energyBefore = 0.0;
    energyAfter = 0.0;
}

SaturationPath::Output SaturationPath::process (StereoPair x, double driveStartDb, double driveEndDb) noexcept
{
    // The oversampled stages are not part of the path yet: it adds no harmonics.
    static_cast<void> (x);
    static_cast<void> (driveStartDb);
    static_cast<void> (driveEndDb);
    return {};
}

void SaturationPath::setCharacter (int32_t characterType) noexcept
{
    cleanDense.setCharacter (characterType);
}

void SaturationPath::setBandFrequency (double frequencyHz) noexcept
{
    const auto clamped = clampBandFrequency (frequencyHz);
    if (clamped == bandFrequency)
        return;

    // The level compensation adapts its window to the new frequency once it is part of the path.
    bandFrequency = clamped;
}

void SaturationPath::setStageTargets (double frequencyHz, double body, int32_t channel, bool mono,
                                      int32_t characterType) noexcept
{
    const StageTargets next { frequencyHz, body, channel, mono, characterType };
    if (next == stageTargets)
        return;

    stageTargets = next;
    hf.setTargets (frequencyHz, body, channel, mono, characterType);
}

void SaturationPath::takeBodyState (SaturationPath& pending, const SaturationPath& current) noexcept
{
    pending.energyBefore = current.energyBefore;
    pending.energyAfter = current.energyAfter;
}

void SaturationPath::takeRunningState (SaturationPath& pending, const SaturationPath& current) noexcept
{
    takeBodyState (pending, current);
    pending.setBandFrequency (current.bandFrequency);
}
