#pragma once

// A graph built as the editor builds it, beside its processor, with the band parameters at hand
// and a recorder of the areas the graph asks to repaint.

#include "processor/ProcessorTestSupport.h"
#include "ui/editor/Theme.h"
#include "ui/graph/Graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace graphtest
{

// Installed as the graph's cached image, it records every repaint request instead of drawing.
struct RepaintRecorder : juce::CachedComponentImage
{
    std::vector<juce::Rectangle<int>> areas;
    int wholeRepaints = 0;

    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        ++wholeRepaints;
        return false;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.push_back (area);
        return false;
    }
    void releaseResources() override {}
};

// A band in the units of its parameters.
struct BandSetup
{
    int type = 0; // 0 Bell, 1 Low Shelf, 2 High Shelf, 3 Low Cut, 4 High Cut, 5 Notch
    float frequency = 1000.0f;
    float gain = 0.0f;
    float q = 1.0f;
    int channel = 0;
    bool dynamic = false;
    float range = -6.0f;
};

// One paint of the graph into an RGB software image of its size at a scale, through a clip in
// graph coordinates (the whole graph when empty), as the X11 peer's software renderer paints.
inline juce::Image paintGraph (vorelui::Graph& graph, juce::Rectangle<int> clip = {}, float scale = 1.0f)
{
    juce::Image image (juce::Image::RGB, std::max (1, (int) std::ceil (graph.getWidth() * scale)),
                       std::max (1, (int) std::ceil (graph.getHeight() * scale)), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    g.reduceClipRegion (clip.isEmpty() ? graph.getLocalBounds() : clip);
    graph.paint (g);
    return image;
}

// The y of a Path's first segment that spans x (lines only), or NaN when none does.
inline float pathYAt (const juce::Path& path, float x)
{
    juce::Point<float> previous;
    bool started = false;
    for (juce::Path::Iterator i (path); i.next();)
    {
        const juce::Point<float> p (i.x1, i.y1);
        if (i.elementType == juce::Path::Iterator::lineTo && started && x >= std::min (previous.x, p.x) &&
            x <= std::max (previous.x, p.x))
        {
            const auto span = p.x - previous.x;
            return span == 0.0f ? p.y : previous.y + (p.y - previous.y) * (x - previous.x) / span;
        }
        if (i.elementType == juce::Path::Iterator::startNewSubPath || i.elementType == juce::Path::Iterator::lineTo)
        {
            previous = p;
            started = true;
        }
    }
    return std::numeric_limits<float>::quiet_NaN();
}

// The points of a Path made of lines, in order.
inline std::vector<juce::Point<float>> pathPoints (const juce::Path& path)
{
    std::vector<juce::Point<float>> points;
    for (juce::Path::Iterator i (path); i.next();)
        if (i.elementType == juce::Path::Iterator::startNewSubPath || i.elementType == juce::Path::Iterator::lineTo)
            points.emplace_back (i.x1, i.y1);
    return points;
}

inline int channelDistance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs ((int) a.getRed() - (int) b.getRed()), std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()) });
}

struct GraphFixture : ProcessorFixtureBase
{
    GraphFixture()
    {
        theme.setTheme (vorelui::Theme::lightGray);
        graph = std::make_unique<vorelui::Graph> (*processor);
        graph->setLookAndFeel (&theme);
        graph->setSize (1044, 530);
    }

    ~GraphFixture()
    {
        if (graph != nullptr)
            graph->setLookAndFeel (nullptr);
    }

    void setScale (float scale)
    {
        theme.uiScale = scale;
        graph->invalidateCaches();
    }

    void enableBand (int band, const BandSetup& b) const
    {
        setBand (band, "type", (float) b.type);
        setBand (band, "frequency", b.frequency);
        setBand (band, "gain", b.gain);
        setBand (band, "q", b.q);
        setBand (band, "channel", (float) b.channel);
        setBand (band, "dynamic", b.dynamic ? 1.0f : 0.0f);
        setBand (band, "range", b.range);
        setBand (band, "enabled", 1.0f);
    }

    RepaintRecorder& recordRepaints()
    {
        auto* recorder = new RepaintRecorder();
        graph->setVisible (true);
        graph->setCachedComponentImage (recorder);
        recorder->areas.clear();
        recorder->wholeRepaints = 0;
        return *recorder;
    }

    vorelui::Theme theme;
    std::unique_ptr<vorelui::Graph> graph;
};

} // namespace graphtest
