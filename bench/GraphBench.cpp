#include "GraphBenchScene.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

// The response graph's paint into an RGB software image like the X11 peer's, at 1044 x 530 and
// uiScale 1: sixteen enabled bands of every type, four of them dynamic with a gain reduction
// that moves every frame, and PRE and POST pink-noise traces near -40 dB that differ. Figures:
// a repaint with unchanged bands and new traces, a cold paint after invalidateCaches, a drag
// frame of the plot region, a still graph, a repaint of the meter region alone, the repaints at
// scale 2, and beside them the reference, one alpha fill of the plot rectangle into the same
// image. Then the editing events: a hover move and a node drag, beside the two parameter writes
// a drag makes, written directly.
namespace
{
using graphbench::GraphScene;

void warmRepaint (benchmark::State& state, float scale)
{
    GraphScene scene ({ scale });
    const auto all = scene.graph->getLocalBounds();
    scene.paint (all);
    scene.paint (all);
    const auto designs = scene.graph->counters.designs;
    const auto gainChangeDesigns = scene.graph->counters.gainChangeDesigns;
    for (auto _ : state)
    {
        scene.nextFrame();
        scene.paint (all);
    }
    // Unchanged bands design nothing; only the moving gain reduction redesigns its curve.
    state.counters["designs"] = (double) (scene.graph->counters.designs - designs);
    state.counters["gainChangeDesigns"] = (double) (scene.graph->counters.gainChangeDesigns - gainChangeDesigns);
}

void coldPaint (benchmark::State& state)
{
    GraphScene scene;
    const auto all = scene.graph->getLocalBounds();
    for (auto _ : state)
    {
        scene.nextFrame();
        scene.graph->invalidateCaches();
        scene.paint (all);
    }
}

void dragFrame (benchmark::State& state)
{
    GraphScene scene;
    const auto plot = scene.graph->plotArea();
    const auto e = (int) plot.getRight() + 12;
    const auto top = (int) std::floor (plot.getY()) - 1;
    const juce::Rectangle<int> plotRegion (0, top, e, (int) std::ceil (plot.getBottom()) + 4 - top);
    scene.graph->dragBand = 5;
    scene.paint (plotRegion);
    int step = 0;
    for (auto _ : state)
    {
        scene.setBand (5, "frequency", (float) (800.0 * std::pow (2.0, 0.05 * (step++ % 40))));
        scene.nextFrame();
        scene.paint (plotRegion);
    }
}

// Nothing changed since the last paint, silence: every layer only blits.
void stillGraph (benchmark::State& state, float scale)
{
    GraphScene scene ({ scale });
    for (const int b : { 0, 6, 7, 12 })
        scene.processor.bandGainMeters[b] = 0.0f;
    const auto all = scene.graph->getLocalBounds();
    scene.paint (all);
    scene.paint (all);
    const auto labels = scene.graph->counters.labelPainterCalls;
    for (auto _ : state)
        scene.paint (all);
    state.counters["labelPaints"] = (double) (scene.graph->counters.labelPainterCalls - labels);
}

// The editor's meter region (right of the plot, from just above the strips) with new levels
// and a moving over flag: the right-margin shortcut draws layer 0 and the meters alone.
void meterOnlyRepaint (benchmark::State& state, float scale)
{
    GraphScene scene ({ scale });
    const auto all = scene.graph->getLocalBounds();
    scene.paint (all);
    const auto plot = scene.graph->plotArea();
    const auto e = (int) plot.getRight() + 12;
    const auto t = std::max (0, (int) std::floor (plot.getY() - 12.0f) - 2);
    const juce::Rectangle<int> meters (e, t, scene.graph->getWidth() - e, scene.graph->getHeight() - t);
    int step = 0;
    for (auto _ : state)
    {
        ++step;
        scene.graph->meterLevelDb[0] = -18.0f + 6.0f * (float) std::sin (0.2 * step);
        scene.graph->meterLevelDb[1] = -12.0f + 6.0f * (float) std::cos (0.2 * step);
        scene.graph->meterOver[1] = (step / 30) % 2 == 1;
        scene.paint (meters);
    }
}

juce::MouseEvent sceneEvent (vorelui::Graph& graph, juce::Point<float> at, juce::Point<float> downAt)
{
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at,
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &graph, &graph, juce::Time(), downAt, juce::Time(), 1, at != downAt);
}

// A hover over free plot space (the read-out boxes) or along a node (the note strip): only hit
// tests and rectangle unions, no repaint.
void hoverMove (benchmark::State& state, bool overNode)
{
    GraphScene scene;
    auto& graph = *scene.graph;
    const auto node = graph.nodePosition (snapshotBandSettings (scene.processor.rawParameters).bands[6]);
    const auto base = overNode ? node : juce::Point<float> (300.0f, graph.plotArea().getBottom() - 6.0f);
    graph.mouseMove (sceneEvent (graph, base, base));
    int step = 0;
    for (auto _ : state)
    {
        const juce::Point<float> at (base.x + (float) (step++ % 16), base.y);
        graph.mouseMove (sceneEvent (graph, at, at));
        graph.pendingRepaint = {};
    }
    state.counters["hoverBand"] = graph.hoverBand;
}

// A node drag of a Bell: frequency and gain written inside the gestures the press holds.
void nodeDrag (benchmark::State& state)
{
    GraphScene scene;
    auto& graph = *scene.graph;
    const auto node = graph.nodePosition (snapshotBandSettings (scene.processor.rawParameters).bands[6]);
    graph.mouseDown (sceneEvent (graph, node, node));
    int step = 0;
    for (auto _ : state)
    {
        const auto k = (float) (step++ % 32);
        graph.mouseDrag (sceneEvent (graph, node + juce::Point<float> (2.0f * k, -k), node));
        graph.pendingRepaint = {};
    }
    graph.mouseUp (sceneEvent (graph, node, node));
}

// The same two parameter writes made directly, as a host's automation makes them.
void referenceTwoWrites (benchmark::State& state)
{
    GraphScene scene;
    int step = 0;
    for (auto _ : state)
    {
        const auto k = (float) (step++ % 32);
        scene.setBand (6, "frequency", 800.0f + 10.0f * k);
        scene.setBand (6, "gain", -k * 0.1f);
    }
}

void reference (benchmark::State& state, float scale)
{
    GraphScene scene ({ scale });
    for (auto _ : state)
        scene.referenceFill();
}
} // namespace

BENCHMARK_CAPTURE (warmRepaint, scale1, 1.0f)->Name ("Graph/repaintUnchangedBands")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (warmRepaint, scale2, 2.0f)
    ->Name ("Graph/repaintUnchangedBandsScale2")
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (coldPaint)->Name ("Graph/coldPaint")->Unit (benchmark::kMicrosecond);
BENCHMARK (dragFrame)->Name ("Graph/dragFramePlotRegion")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (hoverMove, freeSpace, false)->Name ("Graph/mouseMoveFreeSpace")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (hoverMove, overNode, true)->Name ("Graph/mouseMoveAlongNode")->Unit (benchmark::kMicrosecond);
BENCHMARK (nodeDrag)->Name ("Graph/mouseDragNode")->Unit (benchmark::kMicrosecond);
BENCHMARK (referenceTwoWrites)->Name ("Graph/referenceTwoParameterWrites")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (reference, scale1, 1.0f)->Name ("Graph/referencePlotFill")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (reference, scale2, 2.0f)->Name ("Graph/referencePlotFillScale2")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (stillGraph, scale1, 1.0f)->Name ("Graph/stillGraph")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (stillGraph, scale2, 2.0f)->Name ("Graph/stillGraphScale2")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (meterOnlyRepaint, scale1, 1.0f)->Name ("Graph/meterOnlyRepaint")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (meterOnlyRepaint, scale2, 2.0f)
    ->Name ("Graph/meterOnlyRepaintScale2")
    ->Unit (benchmark::kMicrosecond);
