#pragma once

#include "OverlayLayer.h"
#include "processor/BandFilterDesign.h"
#include "processor/EditorChannels.h"
#include "processor/SettingsSnapshot.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

namespace vorelui
{

// What the graph keeps of one band between paints: its filters designed at the display rate,
// the Paths built from them, and the five layer images with the keys they were last drawn
// with. A redesign empties the Paths; the next builder that finds one empty rebuilds it.
// Message thread (inside the graph's paint).
struct BandCurveCache
{
    static constexpr double noGain = 1.0e9; // no gain-change design or area yet

    BandCurveCache();

    // Back to the state of a fresh cache, except regionKey and designedGain (see the graph's
    // invalidateCaches): every layer dropped, the Paths and the bounds emptied, the keys zeroed.
    void reset();

    OverlayLayer curveLayer, rangeLayer, saturationLayer, labelLayer, handleLayer;

    BandSettings designedSettings;
    double designedRate = 0.0;
    float designedRange = 0.0f;
    juce::Rectangle<float> designedPlot;

    FilterSectionSet staticDesign; // at the band's own gain
    FilterSectionSet grDesign;     // at gain + the current dynamic gain change
    ResponseSectionSet staticSet, grSet;

    juce::Path curveStroke, curveFill, rangeArea, grArea, regionStroke, regionFill;
    std::vector<float> staticY; // y of the static curve at every fourth column
    double grAreaGain = noGain;

    juce::Rectangle<float> curveBounds, rangeBounds;

    std::uint64_t regionKey = 0;
    std::uint64_t curveKey = 0, rangeKey = 0, saturationKey = 0, labelKey = 0, handleKey = 0;
    bool regionValid = false;
    double designedGain = noGain;
    bool valid = false;

    JUCE_DECLARE_NON_COPYABLE (BandCurveCache)
};

} // namespace vorelui
