#pragma once

#include "SettingsSnapshot.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>

// One built-in preset: up to six bands in engine units and the clipper settings.
// The table is constant data; the editor's preset list walks it in its order.
struct FactoryPresetDefinition
{
    int32_t id = 0;
    const char* group = "";
    const char* name = "";
    const char* description = "";
    std::array<BandSettings, 6> bands {};
    int32_t bandCount = 0;
    bool clipEnabled = false;
    double clipDrive = 0.0;
    double clipThreshold = -1.0;
    double clipSoftness = 0.5;
    double clipOutput = 0.0;
    double clipMix = 1.0;
    int32_t clipMode = 0; // 0 Hard, 1 Soft
    int32_t clipOS = 2;   // 0 1x, 1 2x, 2 4x, 3 8x
};

static constexpr int numFactoryPresets = 37;

// Workspace ids as loadFactoryPreset takes them: 3 "Clean", 4 "4 Band", 5 "8 Band", 6 "16 Band".
static constexpr int firstWorkspaceId = 3;
static constexpr int lastWorkspaceId = 6;

// The 37 records in the order of the editor's list.
const std::array<FactoryPresetDefinition, numFactoryPresets>& factoryPresetTable();

// The record with that id, or nullptr for an id no record has.
const FactoryPresetDefinition* factoryPresetDefinition (unsigned int id);

// The preset list's menu id of a factory preset or workspace id (ids 0-2 -> 1-3,
// workspaces 3-6 -> 10-13, ids 12-72 -> 25-85); 0 for any other id.
int factoryPresetMenuId (int id);

// "Clean", "4 Band", "8 Band" or "16 Band" for ids 3-6, else empty.
juce::String workspaceName (int id);

// The complete parameter tree of a factory preset or workspace: every ranged parameter
// of the processor at its default in its own units, the preset's values on top. An
// invalid tree for an id that is neither a record nor a workspace. Message thread.
juce::ValueTree makeFactoryPresetTree (const juce::AudioProcessor& processor, int id);
