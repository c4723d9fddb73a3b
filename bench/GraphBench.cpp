#include "GraphBenchScene.h"

#include <benchmark/benchmark.h>

#include <cmath>

// The response graph's paint into an RGB software image like the X11 peer's, at 1044 x 530 and
// uiScale 1: sixteen enabled bands of every type, four of them dynamic with a gain reduction
// that moves every frame, and PRE and POST pink-noise traces near -40 dB that differ. Figures:
// a repaint with unchanged bands and new traces, a cold paint after invalidateCaches, a drag
// frame of the plot region, the repaint at scale 2, and beside them the reference, one alpha
// fill of the plot rectangle into the same image.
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
BENCHMARK_CAPTURE (reference, scale1, 1.0f)->Name ("Graph/referencePlotFill")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (reference, scale2, 2.0f)->Name ("Graph/referencePlotFillScale2")->Unit (benchmark::kMicrosecond);
