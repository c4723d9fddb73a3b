#pragma once

// A graph built as the editor builds it, beside its processor, with the band parameters at hand
// and a recorder of the areas the graph asks to repaint.

#include "processor/ProcessorTestSupport.h"
#include "ui/editor/Theme.h"
#include "ui/graph/Graph.h"

#include <gtest/gtest.h>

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
