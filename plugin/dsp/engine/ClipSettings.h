#pragma once

#include <cstdint>

// The output clipper's eight parameters as the processor hands them to the ClipEngine each
// block. Plain value record; the engine clamps every field again on its side.
struct ClipSettings
{
    float driveDb = 0.0f;      // -24..36 dB
    float thresholdDb = -1.0f; // -24..0 dBFS: the ceiling
    float softness = 0.5f;     // 0..1: knee width of the soft curve
    float outputDb = 0.0f;     // -24..12 dB
    float mix = 1.0f;          // 0..1: proportion of the clipped signal
    int32_t mode = 0;          // 0 Hard, any other value Soft
    int32_t oversampling = 0;  // 0..3: 1x, 2x, 4x, 8x
    bool off = false;          // clipper out (only bit 0 counts)

    // Builds the record from the raw values of "clipEnabled", "clipDrive", "clipThreshold",
    // "clipSoftness", "clipOutput", "clipMix", "clipMode" and "clipOS". A value that is not
    // finite takes its parameter's default. Any thread; no allocation.
    static ClipSettings fromRawValues (float enabled, float driveDb, float thresholdDb, float softness, float outputDb,
                                       float mix, float mode, float oversampling) noexcept;
};
