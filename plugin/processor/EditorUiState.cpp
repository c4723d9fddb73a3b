/*
 * Converts the editor's view settings between live atomics, a plain value struct and the property
 * tree kept in the host state. Saving goes from load through makeEditorUiTree; restoring goes from
 * restoreEditorUiValues to store. The restore side treats the tree as arbitrary input and forces
 * each view setting into its legal set, so property names and legal values must stay in step
 * between the two tree functions.
 */
#include "EditorUiState.h"

#include "StoredNumbers.h"

#include <cmath>

namespace
{
constexpr int stateVersion = 3;

// Both tree functions build the property name here, so a band's flag is read back under the name
// it was written with; band 3 gives "harmonicsDrawer3".
juce::String drawerKey (int band)
{
    return "harmonicsDrawer" + juce::String (band);
}
} // namespace

bool EditorUiValues::operator== (const EditorUiValues& o) const noexcept
{
    // The floats are compared exactly, so a difference in the last bit counts as a change.
    return width == o.width && height == o.height && layout == o.layout && eqRange == o.eqRange &&
           scopeSeconds == o.scopeSeconds && responseView == o.responseView && scopeZoom == o.scopeZoom &&
           analyzerTiltDbPerOct == o.analyzerTiltDbPerOct && clip == o.clip && inspector == o.inspector &&
           full == o.full && analyzerTilt == o.analyzerTilt && harmonicsDrawer == o.harmonicsDrawer;
}

// Each field is read in its own atomic step. The result is not a snapshot of the whole struct: a
// store running at the same time could leave a mix of old and new fields.
EditorUiValues EditorUiState::load() const noexcept
{
    EditorUiValues v;
    v.width = width.load();
    v.height = height.load();
    v.layout = layout.load();
    v.eqRange = eqRange.load();
    v.scopeSeconds = scopeSeconds.load();
    v.responseView = responseView.load();
    v.scopeZoom = scopeZoom.load();
    v.analyzerTiltDbPerOct = analyzerTiltDbPerOct.load();
    v.clip = clip.load();
    v.inspector = inspector.load();
    v.full = full.load();
    v.analyzerTilt = analyzerTilt.load();
    for (size_t b = 0; b < harmonicsDrawer.size(); ++b)
        v.harmonicsDrawer[b] = harmonicsDrawer[b].load();
    return v;
}

void EditorUiState::store (const EditorUiValues& v) noexcept
{
    width.exchange (v.width);
    height.exchange (v.height);
    layout.exchange (v.layout);
    eqRange.exchange (v.eqRange);
    scopeSeconds.exchange (v.scopeSeconds);
    responseView.exchange (v.responseView);
    scopeZoom.exchange (v.scopeZoom);
    analyzerTiltDbPerOct.exchange (v.analyzerTiltDbPerOct);
    clip.exchange (v.clip);
    inspector.exchange (v.inspector);
    full.exchange (v.full);
    analyzerTilt.exchange (v.analyzerTilt);
    for (size_t b = 0; b < harmonicsDrawer.size(); ++b)
        harmonicsDrawer[b].exchange (v.harmonicsDrawer[b]);
}

// A layout outside 0 to 2 gets the Standard size, because the default case serves both 1 and
// unknown values.
EditorSize defaultEditorSize (int layout) noexcept
{
    switch (layout)
    {
        case 0:
            return { 940, 640 };
        case 2:
            return { 1320, 900 };
        default:
            return { 1060, 740 };
    }
}

float quantiseTiltDbPerOct (float dbPerOct) noexcept
{
    // This test comes first because a NaN would pass through both the rounding and the clamp.
    if (!std::isfinite (dbPerOct))
        return 4.5f;
    // std::round takes halves away from zero.
    return juce::jlimit (0.0f, 6.0f, std::round (dbPerOct / 1.5f) * 1.5f);
}

juce::ValueTree makeEditorUiTree (const EditorUiValues& v, const PresetLabels& labels)
{
    juce::ValueTree tree ("EditorUI");
    tree.setProperty ("version", stateVersion, nullptr);
    tree.setProperty ("eqRange", v.eqRange, nullptr);
    tree.setProperty ("scopeSeconds", v.scopeSeconds, nullptr);
    tree.setProperty ("width", v.width, nullptr);
    tree.setProperty ("height", v.height, nullptr);
    tree.setProperty ("layout", v.layout, nullptr);
    tree.setProperty ("clip", v.clip, nullptr);
    tree.setProperty ("scopeZoom", (double) v.scopeZoom, nullptr);
    tree.setProperty ("inspector", v.inspector, nullptr);
    tree.setProperty ("full", v.full, nullptr);
    tree.setProperty ("analyzerTilt", v.analyzerTilt, nullptr);
    tree.setProperty ("responseView", v.responseView, nullptr);
    // A switched-off tilt is stored as 0, which the restore reads back as off, so the flag and the
    // slope cannot disagree after a round trip.
    tree.setProperty ("analyzerTiltDbPerOct",
                      v.analyzerTilt ? (double) quantiseTiltDbPerOct (v.analyzerTiltDbPerOct) : 0.0, nullptr);
    tree.setProperty ("presetName", labels.presetName, nullptr);
    tree.setProperty ("presetMenuId", labels.presetMenuId, nullptr);
    tree.setProperty ("altPresetName", labels.altPresetName, nullptr);
    tree.setProperty ("altPresetMenuId", labels.altPresetMenuId, nullptr);
    for (int b = 0; b < (int) v.harmonicsDrawer.size(); ++b)
        tree.setProperty (drawerKey (b), v.harmonicsDrawer[(size_t) b], nullptr);
    return tree;
}

EditorUiValues restoreEditorUiValues (const juce::ValueTree& ui, PresetLabels& labels)
{
    // ValueTree reads of an invalid tree return the defaults, so a missing child restores defaults.
    const auto readInt = [&ui] (const char* key, int fallback)
    { return storednumbers::toInt (ui.getProperty (key, fallback)); };
    const auto readBool = [&ui] (const char* key, bool fallback)
    { return storednumbers::toBool (ui.getProperty (key, fallback)); };
    const auto readFloat = [&ui] (const char* key, float fallback)
    { return storednumbers::toFloat (ui.getProperty (key, (double) fallback)); };

    EditorUiValues v;
    // The layout is clamped before the size is checked, since the size fallback below looks up its
    // defaults by layout.
    v.layout = juce::jlimit (0, 2, readInt ("layout", 1));
    v.width = juce::jlimit (900, 1800, readInt ("width", 1060));
    v.height = juce::jlimit (600, 1200, readInt ("height", 740));
    // A window far off the editor's aspect range was stored by mistake: start from the layout's size.
    if (100 * v.width < 115 * v.height || 100 * v.width > 185 * v.height)
    {
        // The accepted ratio of width to height is 1.15 to 1.85, tested in integers. 900 x 1200
        // gives 90000 against 138000 and is replaced, while 1060 x 740 gives 106000, between 85100
        // and 136900, and stays.
        const auto size = defaultEditorSize (v.layout);
        v.width = size.width;
        v.height = size.height;
    }

    v.clip = readBool ("clip", true);
    v.inspector = readBool ("inspector", false);

    const auto seconds = readInt ("scopeSeconds", 3);
    // Only 1, 3 and 6 are legal; a stored 4 becomes 3 and is not moved to the nearest choice.
    v.scopeSeconds = (seconds == 1 || seconds == 6) ? seconds : 3;

    const auto zoom = readFloat ("scopeZoom", 1.0f);
    v.scopeZoom = std::isfinite (zoom) ? juce::jlimit (1.0f, 8.0f, zoom) : 1.0f;

    // 48 dB was added with the third version of the view state; older states keep 24.
    const auto range = readInt ("eqRange", 24);
    const auto uiVersion = readInt ("version", 0);
    // A tree without a version reads as 0, so a 48 in it falls back to 24, as it does for version
    // 2.
    v.eqRange = (range == 6 || range == 24 || (range == 48 && uiVersion >= 3)) ? range : 24;

    v.full = readBool ("full", false);

    const auto tiltOn = readBool ("analyzerTilt", true);
    // The flag serves only as a fallback for a tree without the slope property: on gives 4.5, off
    // gives 0. When the slope is present it decides alone, and a value such as 0.7 rounds to 0 and
    // so switches the tilt off.
    v.analyzerTiltDbPerOct = quantiseTiltDbPerOct (readFloat ("analyzerTiltDbPerOct", tiltOn ? 4.5f : 0.0f));
    v.analyzerTilt = v.analyzerTiltDbPerOct > 0.0f;

    v.responseView = juce::jlimit (-1, 4, readInt ("responseView", -1));

    labels.presetName = ui.getProperty ("presetName", juce::String()).toString();
    labels.presetMenuId = readInt ("presetMenuId", 0);
    labels.altPresetName = ui.getProperty ("altPresetName", juce::String()).toString();
    labels.altPresetMenuId = readInt ("altPresetMenuId", 0);

    for (int b = 0; b < (int) v.harmonicsDrawer.size(); ++b)
        v.harmonicsDrawer[(size_t) b] = storednumbers::toBool (ui.getProperty (drawerKey (b), false));
    return v;
}
