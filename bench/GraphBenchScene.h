#pragma once

#include "processor/ParameterLayout.h"
#include "processor/VorelEQProcessor.h"
#include "ui/editor/Theme.h"
#include "ui/graph/CurveTable.h"
#include "ui/graph/Graph.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

// The response graph of the default 1060 x 740 editor (1044 x 530) painted into an RGB software
// image like the X11 peer's, at uiScale 1 and an image scale of 1 or 2: sixteen enabled bands of
// every type, four of them dynamic with a gain reduction that moves every frame, and PRE and POST
// pink-noise traces near -40 dB that differ. Options make two of the Bells saturation-only and
// show the SIDECHAIN trace with the masking view.
namespace graphbench
{
struct SceneOptions
{
    float scale = 1.0f;
    bool saturationOnlyBells = false; // bands 6 and 12
    bool sidechainAndMasking = false;
    bool metersMove = false; // the IN and OUT levels change every frame
};

struct GraphScene
{
    explicit GraphScene (SceneOptions o = {})
        : options (o),
          image (juce::Image::RGB, (int) (1044 * o.scale), (int) (530 * o.scale), true, juce::SoftwareImageType())
    {
        theme.setTheme (vorelui::Theme::graphite);
        graph = std::make_unique<vorelui::Graph> (processor);
        graph->setLookAndFeel (&theme);
        graph->setSize (1044, 530);

        set ("analyzer", 1.0f);
        set ("spectrumPre", 1.0f);
        set ("spectrumPost", 1.0f);
        for (int b = 0; b < numBands; ++b)
        {
            const auto type = b % 6;
            setBand (b, "type", (float) type);
            setBand (b, "frequency", (float) (25.0 * std::pow (2.0, 0.6 * b)));
            setBand (b, "gain", (float) ((b % 5) * 3 - 6));
            setBand (b, "q", 0.6f + 0.2f * (float) (b % 4));
            setBand (b, "channel", (float) (b % 3 == 2 ? 1 : 0));
            setBand (b, "enabled", 1.0f);
        }
        // Four dynamic bands of the kinds that show gain reduction: three Bells and a Low Shelf.
        for (const int b : { 0, 6, 7, 12 })
            setBand (b, "dynamic", 1.0f);
        if (options.saturationOnlyBells)
            for (const int b : { 6, 12 })
            {
                setBand (b, "kestrum", 1.0f);
                setBand (b, "kestrumOnly", 1.0f);
                setBand (b, "kestrumDrive", 18.0f);
            }
        if (options.sidechainAndMasking)
        {
            set ("spectrumSC", 1.0f);
            set ("masking", 1.0f);
            processor.sidechainActive = true;
        }

        auto& model = graph->spectrum;
        vorel::buildCurveTable (model.curveTable, 48000.0, 16384, 2);
        juce::Random random (7), sidechainRandom (11);
        for (auto& traces : traceSets)
            for (int source = 0; source < 3; ++source)
                for (int k = 0; k < model.curveTable.pointCount; ++k)
                    traces[source][(size_t) k] = -40.0f - 3.0f * model.curveTable.points[(size_t) k].octaves +
                                                 3.0f * (source < 2 ? random : sidechainRandom).nextFloat() +
                                                 1.5f * (float) source;
        frame = 0;
        nextFrame();
    }

    ~GraphScene() { graph->setLookAndFeel (nullptr); }

    void set (const juce::String& id, float v)
    {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (v));
    }

    void setBand (int band, const char* name, float v) { set (bandParameterId (band, name), v); }

    // New traces and moved gain reductions, as the editor's frame update brings them.
    void nextFrame()
    {
        ++frame;
        auto& model = graph->spectrum;
        const auto& traces = traceSets[frame % 2];
        const int sources = options.sidechainAndMasking ? 3 : 2;
        for (int source = 0; source < sources; ++source)
            std::copy (traces[source].begin(), traces[source].end(), model.curves[(size_t) source].begin());
        ++model.serial;
        for (const int b : { 0, 6, 7, 12 })
            processor.bandGainMeters[b] = -3.0f - 2.0f * (float) std::sin (0.1 * frame + b);
        if (options.sidechainAndMasking)
            for (int i = 0; i < vorelui::Graph::numMaskingBands; ++i)
                graph->maskingAmount[i] = 0.5f + 0.4f * (float) std::sin (0.2 * (frame + i));
        if (options.metersMove)
            for (int side = 0; side < 2; ++side)
                graph->meterLevelDb[side] = -12.0f + 3.0f * (float) std::sin (0.3 * frame + side);
    }

    // Nothing plays: silent traces, no gain change, the meters at the floor.
    void silence()
    {
        for (auto& curve : graph->spectrum.curves)
            std::fill (curve.begin(), curve.end(), -120.0f);
        ++graph->spectrum.serial;
        for (const int b : { 0, 6, 7, 12 })
            processor.bandGainMeters[b] = 0.0f;
        graph->meterLevelDb[0] = graph->meterLevelDb[1] = -120.0f;
    }

    void paint (juce::Rectangle<int> clip)
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (options.scale));
        g.reduceClipRegion (clip);
        graph->paint (g);
    }

    void referenceFill()
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (options.scale));
        g.setColour (juce::Colour (0x40ff8000));
        g.fillRect (graph->plotArea());
    }

    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    SceneOptions options;
    VorelEQProcessor processor;
    vorelui::Theme theme;
    std::unique_ptr<vorelui::Graph> graph;
    juce::Image image;
    std::array<std::array<float, vorel::CurveTable::maxPoints>, 3> traceSets[2] {};
    int frame = 0;
};
} // namespace graphbench
