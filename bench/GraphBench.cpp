#include "processor/ParameterLayout.h"
#include "processor/VorelEQProcessor.h"
#include "ui/editor/Theme.h"
#include "ui/graph/CurveTable.h"
#include "ui/graph/Graph.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

// The response graph's paint into an RGB software image like the X11 peer's, at 1044 x 530 and
// uiScale 1: sixteen enabled bands of every type, four of them dynamic with a gain reduction
// that moves every frame, and PRE and POST pink-noise traces near -40 dB that differ. Figures:
// a repaint with unchanged bands and new traces, a cold paint after invalidateCaches, a drag
// frame of the plot region, the repaint at scale 2, and beside them the reference, one alpha
// fill of the plot rectangle into the same image. Then the editing events: a hover move and a
// node drag, beside the two parameter writes a drag makes, written directly.
namespace
{
struct GraphScene
{
    explicit GraphScene (float scale = 1.0f)
        : image (juce::Image::RGB, (int) (1044 * scale), (int) (530 * scale), true, juce::SoftwareImageType())
    {
        theme.setTheme (vorelui::Theme::graphite);
        graph = std::make_unique<vorelui::Graph> (processor);
        graph->setLookAndFeel (&theme);
        graph->setSize (1044, 530);
        imageScale = scale;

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

        auto& model = graph->spectrum;
        vorel::buildCurveTable (model.curveTable, 48000.0, 16384, 2);
        juce::Random random (7);
        for (auto& traces : traceSets)
            for (int source = 0; source < 2; ++source)
                for (int k = 0; k < model.curveTable.pointCount; ++k)
                    traces[source][(size_t) k] = -40.0f - 3.0f * model.curveTable.points[(size_t) k].octaves +
                                                 3.0f * random.nextFloat() + (source == 1 ? 1.5f : 0.0f);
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
        for (int source = 0; source < 2; ++source)
            std::copy (traces[source].begin(), traces[source].end(), model.curves[(size_t) source].begin());
        ++model.serial;
        for (const int b : { 0, 6, 7, 12 })
            processor.bandGainMeters[b] = -3.0f - 2.0f * (float) std::sin (0.1 * frame + b);
    }

    void paint (juce::Rectangle<int> clip)
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (imageScale));
        g.reduceClipRegion (clip);
        graph->paint (g);
    }

    void referenceFill()
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (imageScale));
        g.setColour (juce::Colour (0x40ff8000));
        g.fillRect (graph->plotArea());
    }

    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    VorelEQProcessor processor;
    vorelui::Theme theme;
    std::unique_ptr<vorelui::Graph> graph;
    juce::Image image;
    float imageScale = 1.0f;
    std::array<std::array<float, vorel::CurveTable::maxPoints>, 2> traceSets[2] {};
    int frame = 0;
};

void warmRepaint (benchmark::State& state, float scale)
{
    GraphScene scene (scale);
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
    GraphScene scene (scale);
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
