#pragma once

#include <array>
#include <cstdint>

// The measured level of a saturation path: what keeps a band at its dry energy while the drive
// changes. Its arithmetic is in LevelCompensationBody.inl, run by SaturationPath.
struct LevelCompensationState
{
    int32_t subBlockLength = 6; // input samples per sub-block; the window is eight of them
    int32_t ringIndex = 0;
    int32_t subBlockCount = 0;
    int32_t completedSubBlocks = 0;
    int32_t holdLength = 1680;
    int32_t holdRemaining = 0;
    int32_t ringCycles = 0;
    int32_t sampleCounter = 0;
    bool targetValid = false;
    double bandFrequency = 1000.0;
    double steadyFastCoefficient = 0.0;
    double steadySlowCoefficient = 0.0;
    double riseCoefficient = 0.0;
    double fallCoefficient = 0.0;
    double dryEnergyCoefficient = 0.0;
    double correctionCoefficient = 0.0;
    double dryMean = 0.0;
    double saturatedMean = 0.0;
    double slowDryEnergy = 0.0;
    double runningTotals[2] {}; // dry, saturated
    double subBlockSums[2] {};
    double gain = 1.0;
    double gainTarget = 1.0;
    std::array<double, 8> dryRing {};
    std::array<double, 8> saturatedRing {};
    double previousDry[2] {};
    double correctionState[2] {};
};

// The level compensation at 4x or 8x (factor) in the AVX2 build, value for value what the plain
// form gives. Only while hasAvx2Fma() is true.
void compensateLevelAvx2 (LevelCompensationState& state, int32_t factor, const double* dryLeft, const double* dryRight,
                          double* wetLeft, double* wetRight, int32_t inputSamples, double driveStartDb,
                          double driveEndDb) noexcept;

// The same in the AVX-512 build, four frames of both channels per register. Only while
// hasAvx512() is true.
void compensateLevelAvx512 (LevelCompensationState& state, int32_t factor, const double* dryLeft,
                            const double* dryRight, double* wetLeft, double* wetRight, int32_t inputSamples,
                            double driveStartDb, double driveEndDb) noexcept;

// One band's level stage in a group call: its state, its chunk's dry and wet (difference) arrays
// and its drive in dB, steady over the call.
struct LevelCompensationLane
{
    LevelCompensationState* state = nullptr;
    const double* dryLeft = nullptr;
    const double* dryRight = nullptr;
    double* wetLeft = nullptr;
    double* wetRight = nullptr;
    double driveDb = 0.0;
};

// Four bands' level compensation at one factor (4 or 8) over inputSamples (1 or more) input
// samples, band k in lane k: each band gets, value for value, what its own call at the steady
// drive gives. No band may be at rest (drive 0 with every sum, energy and correction state 0: its
// own call then only remembers the last dry frame). Only while hasAvx2Fma() is true.
void compensateLevelGroupAvx2 (const LevelCompensationLane* lanes, int32_t factor, int32_t inputSamples) noexcept;

// The same for width (4 or 8) bands. Only while hasAvx512() is true.
void compensateLevelGroupAvx512 (const LevelCompensationLane* lanes, int32_t width, int32_t factor,
                                 int32_t inputSamples) noexcept;
