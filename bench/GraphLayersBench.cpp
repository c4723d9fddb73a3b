#include "GraphBenchScene.h"

#include <benchmark/benchmark.h>

#include <cmath>

// The whole graph with every layer, the analyzer and two saturation-only Bells, at image scale 1
// and 2, beside the reference alpha fill of the plot (Graph/referencePlotFill): a frame while
// audio plays (traces, gain reductions and meters moving), the same with the SIDECHAIN trace and
// the masking view, a still graph (nothing changed, silence), a node drag frame, a pointer move
// in free space (the read-out box and the note strip) and a cold paint after invalidateCaches.
namespace
{
using graphbench::GraphScene;
using graphbench::SceneOptions;

SceneOptions withSaturation (float scale, bool sidechain = false)
{
    SceneOptions options;
    options.scale = scale;
    options.saturationOnlyBells = true;
    options.sidechainAndMasking = sidechain;
    options.metersMove = true;
    return options;
}

void audioFrame (benchmark::State& state, float scale, bool sidechain)
{
    GraphScene scene (withSaturation (scale, sidechain));
    const auto all = scene.graph->getLocalBounds();
    scene.paint (all);
    scene.paint (all);
    for (auto _ : state)
    {
        scene.nextFrame();
        scene.paint (all);
    }
}

void stillGraph (benchmark::State& state, float scale)
{
    GraphScene scene (withSaturation (scale));
    scene.silence();
    const auto all = scene.graph->getLocalBounds();
    scene.paint (all);
    scene.paint (all);
    const auto painted = scene.graph->counters.summedPainterCalls + scene.graph->counters.saturationPainterCalls +
                         scene.graph->counters.curvePainterCalls;
    for (auto _ : state)
        scene.paint (all);
    // A still graph only blits its layers: no painter runs.
    state.counters["painterRuns"] = (double) (scene.graph->counters.summedPainterCalls +
                                              scene.graph->counters.saturationPainterCalls +
                                              scene.graph->counters.curvePainterCalls - painted);
}

void nodeDrag (benchmark::State& state, float scale)
{
    GraphScene scene (withSaturation (scale));
    const auto all = scene.graph->getLocalBounds();
    scene.graph->dragBand = 5;
    scene.graph->hoverBand = 5;
    scene.paint (all);
    int step = 0;
    for (auto _ : state)
    {
        scene.setBand (5, "frequency", (float) (800.0 * std::pow (2.0, 0.05 * (step++ % 40))));
        scene.nextFrame();
        scene.paint (all);
    }
}

void pointerMove (benchmark::State& state, float scale)
{
    GraphScene scene (withSaturation (scale));
    scene.silence();
    auto& graph = *scene.graph;
    const auto plot = graph.plotArea();
    scene.paint (graph.getLocalBounds());
    graph.hasMousePos = true;
    int step = 0;
    for (auto _ : state)
    {
        // The editor repaints the read-out area at the old and the new position.
        const auto oldX = graph.lastMousePos.x;
        const auto x = plot.getX() + 200.0f + (float) (7 * (step++ % 60));
        graph.lastMousePos = { x, plot.getCentreY() + 40.0f };
        scene.paint (graph.readoutArea (oldX).getUnion (graph.readoutArea (x)));
    }
}

void coldPaint (benchmark::State& state, float scale)
{
    GraphScene scene (withSaturation (scale));
    const auto all = scene.graph->getLocalBounds();
    for (auto _ : state)
    {
        scene.nextFrame();
        scene.graph->invalidateCaches();
        scene.paint (all);
    }
}
} // namespace

BENCHMARK_CAPTURE (audioFrame, scale1, 1.0f, false)->Name ("GraphLayers/audioFrame")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (audioFrame, scale2, 2.0f, false)
    ->Name ("GraphLayers/audioFrameScale2")
    ->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (audioFrame, sidechain1, 1.0f, true)
    ->Name ("GraphLayers/audioFrameSidechainMasking")
    ->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (audioFrame, sidechain2, 2.0f, true)
    ->Name ("GraphLayers/audioFrameSidechainMaskingScale2")
    ->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (stillGraph, scale1, 1.0f)->Name ("GraphLayers/stillGraph")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (stillGraph, scale2, 2.0f)->Name ("GraphLayers/stillGraphScale2")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (nodeDrag, scale1, 1.0f)->Name ("GraphLayers/nodeDrag")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (nodeDrag, scale2, 2.0f)->Name ("GraphLayers/nodeDragScale2")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (pointerMove, scale1, 1.0f)->Name ("GraphLayers/pointerMove")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (pointerMove, scale2, 2.0f)->Name ("GraphLayers/pointerMoveScale2")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (coldPaint, scale1, 1.0f)->Name ("GraphLayers/coldPaint")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (coldPaint, scale2, 2.0f)->Name ("GraphLayers/coldPaintScale2")->Unit (benchmark::kMicrosecond);
