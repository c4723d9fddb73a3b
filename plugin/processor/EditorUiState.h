#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <atomic>
#include <cstdint>

// The editor's view settings as plain values: what a restore produces and a save writes.
struct EditorUiValues
{
    int32_t width = 1060;
    int32_t height = 740;
    int32_t layout = 1; // LayoutMode: 0 Compact, 1 Standard, 2 Expanded
    int32_t eqRange = 24;
    int32_t scopeSeconds = 3;
    int32_t responseView = -1; // -1 Auto, 0 Energy, 1 Mid, 2 Side, 3 Left, 4 Right
    float scopeZoom = 1.0f;
    float analyzerTiltDbPerOct = 4.5f;
    bool clip = true;
    bool inspector = false;
    bool full = false;
    bool analyzerTilt = true;
    std::array<bool, 16> harmonicsDrawer {};

    bool operator== (const EditorUiValues& other) const noexcept;
    bool operator!= (const EditorUiValues& other) const noexcept { return !operator== (other); }
};

// The labels of what was last loaded into the two A/B slots. Guarded by the processor's state lock.
struct PresetLabels
{
    juce::String presetName;
    int presetMenuId = 0;
    juce::String altPresetName;
    int altPresetMenuId = 0;
};

// The view settings that live in the processor so that they survive editor close and
// travel with the host state. Every field is a single atomic, read and written whole
// by the editor and the state restore (message thread).
struct EditorUiState
{
    std::atomic<int32_t> width { 1060 };
    std::atomic<int32_t> height { 740 };
    std::atomic<int32_t> layout { 1 };
    std::atomic<int32_t> eqRange { 24 };
    std::atomic<int32_t> scopeSeconds { 3 };
    std::atomic<int32_t> responseView { -1 };
    std::atomic<float> scopeZoom { 1.0f };
    std::atomic<float> analyzerTiltDbPerOct { 4.5f };
    std::atomic<bool> clip { true };
    std::atomic<bool> inspector { false };
    std::atomic<bool> full { false };
    std::atomic<bool> analyzerTilt { true };
    std::array<std::atomic<bool>, 16> harmonicsDrawer {};

    EditorUiValues load() const noexcept;
    void store (const EditorUiValues& values) noexcept;
};

// Default editor size of a layout mode (Compact 940 x 640, Standard 1060 x 740, Expanded 1320 x 900).
struct EditorSize
{
    int32_t width = 1060, height = 740;
};
EditorSize defaultEditorSize (int layout) noexcept;

// The tilt as it is stored: 4.5 when not finite, else rounded to 1.5 dB steps and clamped to 0..6.
float quantiseTiltDbPerOct (float dbPerOct) noexcept;

// The "EditorUI" child of the host state, properties in their fixed order.
juce::ValueTree makeEditorUiTree (const EditorUiValues& values, const PresetLabels& labels);

// Reads an "EditorUI" child (an invalid tree gives the defaults) and normalises every
// value to its legal set; fills the four preset labels.
EditorUiValues restoreEditorUiValues (const juce::ValueTree& editorUi, PresetLabels& labels);
