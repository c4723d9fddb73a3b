// Band nodes, their labels and range handles: texts, colours, the bypass fade, saturation-only
// nodes, nodes off the plot, covering during a drag, and which layer each paint takes them from.

#include "GraphTestSupport.h"

#include <cmath>

using graphtest::BandSetup;
using graphtest::GraphFixture;

namespace
{
// It sits in the unnamed namespace, so it does not clash at link time with the helper of the same
// name in the meter tests.
int channelDistance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs ((int) a.getRed() - (int) b.getRed()),
                       std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()) });
}

// Makes an enabled band that is not saturation-only. Fields not set here keep the defaults of
// BandSettings, so a test has to switch on saturation, spectral or dynamic itself.
BandSettings bandOf (int type, int channel = 0, int component = 0)
{
    BandSettings b;
    b.enabled = true;
    b.type = type;
    b.channel = channel;
    b.component = component;
    b.only = false;
    return b;
}

struct GraphNodes : GraphFixture, ::testing::Test
{
    GraphNodes()
    {
        set ("analyzer", 0.0f);
        processor->sampleRate = 48000.0;
    }

    juce::Image render (float scale = 1.0f)
    {
        return graph->createComponentSnapshot (graph->getLocalBounds(), true, scale);
    }

    // The image is thrown away: the call is made for what a paint leaves behind in the graph,
    // namely its counters, layers and frame state.
    void paintOnce()
    {
        juce::Image image (juce::Image::RGB, graph->getWidth(), graph->getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        graph->paint (g);
    }

    // Reads the raw parameters at each call, so the position follows an earlier setBand() without
    // a paint. The result is in logical pixels and still has to be multiplied by the image scale.
    juce::Point<float> node (int band) const
    {
        return graph->nodePosition (snapshotBandSettings (processor->rawParameters).bands[(size_t) band]);
    }

    // The tests below render at an image scale equal to uiScale: logical sizes grow with the
    // scale, and each logical pixel is scale x scale image pixels.

    // A point inside a node's badge that its number does not reach.
    static juce::Point<int> badgePoint (juce::Point<float> c, float scale)
    {
        // The scale enters twice: once for the 5 px offset, which grows with uiScale, and once to
        // turn logical into image pixels. A node at (100, 50) with scale 2 gives ((100 - 10) x 2,
        // (50 + 10) x 2) = (180, 120).
        return { (int) ((c.x - 5.0f * scale) * scale), (int) ((c.y + 5.0f * scale) * scale) };
    }

    // A point inside the label box near its top, clear of the text, dx x scale from the node.
    static juce::Point<int> labelPoint (juce::Point<float> c, float scale, float dx = -10.0f)
    {
        // The label box starts 34 px above the node and is 16 px high, so 32 px up is 2 px below
        // its top edge. The default dx of -10 stays inside even the narrowest box, which reaches
        // 12 px to each side.
        return { (int) ((c.x + dx * scale) * scale), (int) ((c.y - 32.0f * scale) * scale) };
    }

    static juce::Colour at (const juce::Image& image, juce::Point<int> p) { return image.getPixelAt (p.x, p.y); }
};
} // namespace

TEST_F (GraphNodes, LabelTextAndWidthFollowChannelComponentSaturationAndSpectral)
{
    struct Case
    {
        const char* name;
        BandSettings band;
        const char* text;
        float width; // x uiScale
    };
    auto saturated = bandOf (0);
    saturated.kestrum = true;
    auto saturationOnly = saturated;
    // Saturation-only wins over spectral: with both spectral and dynamic on, the label still reads
    // "ST P" without SP.
    saturationOnly.only = true;
    saturationOnly.spectral = saturationOnly.dynamic = true;
    auto spectral = bandOf (0);
    spectral.spectral = spectral.dynamic = true;
    auto spectralTransient = spectral;
    spectralTransient.component = 1;
    // SP needs dynamics as well as spectral, so this band falls back to the plain label.
    auto spectralStatic = spectral;
    spectralStatic.dynamic = false;
    auto saturatedSpectral = spectral;
    saturatedSpectral.kestrum = true;
    auto saturatedShelf = bandOf (1);
    saturatedShelf.kestrum = true;
    auto sideSustainSaturated = bandOf (0, 2, 2);
    sideSustainSaturated.kestrum = true;

    // The widths add up from parts: 24 for the channel alone or 42 with a component, 17 more for P
    // and 22 more for SP. The saturated spectral bell is 24 + 17 + 22 = 63. P is left off the
    // shelf, SP is left off the transient band, and channel 9 reads as R.
    const Case cases[] = {
        { "stereo bell", bandOf (0), "ST", 24.0f },
        { "mid transient", bandOf (3, 1, 1), "M / T", 42.0f },
        { "side sustain saturated bell", sideSustainSaturated, "S / SU P", 59.0f },
        { "left", bandOf (5, 3), "L", 24.0f },
        { "channel beyond right", bandOf (0, 9), "R", 24.0f },
        { "saturated bell", saturated, "ST P", 41.0f },
        { "saturation only, spectral and dynamic", saturationOnly, "ST P", 41.0f },
        { "spectral dynamic bell", spectral, "ST SP", 46.0f },
        { "spectral dynamic transient", spectralTransient, "ST / T", 42.0f },
        { "spectral without dynamics", spectralStatic, "ST", 24.0f },
        { "saturated spectral dynamic", saturatedSpectral, "ST P SP", 63.0f },
        { "saturated shelf", saturatedShelf, "ST", 24.0f },
    };

    for (const auto scale : { 1.0f, 2.0f })
    {
        // No render is needed here, because the box is computed from uiScale when it is asked for.
        theme.uiScale = scale;
        for (const auto& c : cases)
        {
            EXPECT_EQ (vorelui::Graph::nodeLabelText (c.band), juce::String (c.text)) << c.name;
            // The node position is passed in and is not scaled, while the offsets from it are. At
            // scale 2 the box starts at 300 - 68 = 232 and is 32 high.
            const auto box = graph->nodeLabelBox (c.band, { 500.0f, 300.0f });
            EXPECT_FLOAT_EQ (box.getWidth(), c.width * scale) << c.name;
            EXPECT_FLOAT_EQ (box.getHeight(), 16.0f * scale) << c.name;
            EXPECT_FLOAT_EQ (box.getCentreX(), 500.0f) << c.name;
            EXPECT_FLOAT_EQ (box.getY(), 300.0f - 34.0f * scale) << c.name;
        }
    }
}

TEST_F (GraphNodes, SelectedBadgeIsFilledInItsChannelColourAndOthersInControl)
{
    enableBand (0, { 0, 300.0f, 6.0f, 1.0f, 1 });  // Mid, selected
    enableBand (1, { 0, 3000.0f, 6.0f, 1.0f, 0 }); // Stereo
    graph->selectedBand = 0;
    // Two themes are tried so that a colour fixed in the painter, instead of read from the theme,
    // would show up.
    for (const int index : { 1, 3 })
    {
        theme.setTheme (index);
        for (const auto scale : { 1.0f, 2.0f })
        {
            setScale (scale);
            const auto image = render (scale);
            EXPECT_LE (channelDistance (at (image, badgePoint (node (0), scale)), theme.channelColour (1)), 8)
                << index << " at " << scale;
            // Selection decides the badge's fill but not the label's: the unselected badge is in
            // the control colour, while both labels below keep their channel colours.
            EXPECT_LE (channelDistance (at (image, badgePoint (node (1), scale)), theme.control), 8)
                << index << " at " << scale;
            // Each label box in its node's colour.
            EXPECT_LE (channelDistance (at (image, labelPoint (node (0), scale)), theme.channelColour (1)), 8);
            EXPECT_LE (channelDistance (at (image, labelPoint (node (1), scale)), theme.channelColour (0)), 8);
        }
    }
}

TEST_F (GraphNodes, BypassedBadgeAndLabelFadeToAThirdOfTheirAlpha)
{
    enableBand (0, { 0, 1000.0f, 6.0f, 1.0f, 0 });
    graph->selectedBand = 0;
    setBand (0, "enabled", 0.0f);
    // With the band disabled this image holds the ground under its label and badge, which the
    // translucent colours are blended onto below.
    const auto without = render();
    setBand (0, "enabled", 1.0f);
    setBand (0, "bypassed", 1.0f);
    const auto bypassed = render();
    // Confirms that the bypass reached the settings snapshot, so the colours below are judged on a
    // band that really is bypassed.
    ASSERT_TRUE (snapshotBandSettings (processor->rawParameters).bands[0].bypassed);

    const auto colour = theme.channelColour (0);
    const auto label = labelPoint (node (0), 1.0f);
    EXPECT_LE (channelDistance (at (bypassed, label), at (without, label).overlaidWith (colour.withAlpha (0.35f))), 3);
    // The badge's fill fades with it; its halo keeps the badge's own fixed 0.15.
    const auto badge = badgePoint (node (0), 1.0f);
    // The halo goes on first and the fill over it, so 0.85 x 0.65 = 0.5525 of the ground remains.
    // Fading the halo as well would leave more of it.
    const auto expectedBadge =
        at (without, badge).overlaidWith (colour.withAlpha (0.15f)).overlaidWith (colour.withAlpha (0.35f));
    EXPECT_LE (channelDistance (at (bypassed, badge), expectedBadge), 3);
}

TEST_F (GraphNodes, SaturatedBellHasAWiderLabelAndANormalBadge)
{
    enableBand (0, { 0, 1000.0f, 6.0f, 1.0f, 0 });
    graph->selectedBand = 0;
    for (const auto scale : { 1.0f, 2.0f })
    {
        setScale (scale);
        setBand (0, "kestrum", 0.0f);
        const auto plain = render (scale);
        setBand (0, "kestrum", 1.0f);
        // Saturation-only is switched off explicitly, because it would turn both badge and label
        // white instead of accent.
        setBand (0, "kestrumOnly", 0.0f);
        const auto saturated = render (scale);

        // 18 x uiScale right of the node lies inside a 41-wide label and outside a 24-wide one.
        const auto wide = labelPoint (node (0), scale, 18.0f);
        EXPECT_LE (channelDistance (at (saturated, wide), theme.accent), 8) << scale;
        // The same point without saturation must be far from accent, or the check above would also
        // pass with a 24-wide label.
        EXPECT_GT (channelDistance (at (plain, wide), theme.accent), 40) << scale;
        EXPECT_LE (channelDistance (at (saturated, badgePoint (node (0), scale)), theme.accent), 8) << scale;
    }
}

TEST_F (GraphNodes, SaturationOnlyNodeIsWhiteWithAnInkOutlineAndNoRangeHandle)
{
    enableBand (0, { 0, 1000.0f, 0.0f, 1.0f, 0, true, -8.0f });
    setBand (0, "kestrum", 1.0f);
    setBand (0, "kestrumOnly", 0.0f);
    setBand (0, "kestrumDrive", 12.0f);
    // Another band is selected, so the white fill checked below cannot come from selection.
    graph->selectedBand = 1;
    // The image is not used. The call is made because a paint fills nodeLayout, which is read
    // next.
    render();
    EXPECT_FALSE (graph->nodeLayout.handleRect[0].isEmpty()) << "a saturated dynamic bell keeps its handle";

    setBand (0, "kestrumOnly", 1.0f);
    const auto image = render();
    EXPECT_TRUE (graph->nodeLayout.handleRect[0].isEmpty());
    const auto c = node (0);
    // The band's gain is 0 dB, so a node placed by its gain would lie on the zero line. Standing
    // above it, at a smaller y, shows that the drive sets the height.
    EXPECT_LT (c.y, graph->gainToY (0.0)) << "the node stands at its scaled drive";
    EXPECT_EQ (at (image, badgePoint (c, 1.0f)), juce::Colours::white);
    EXPECT_EQ (at (image, labelPoint (c, 1.0f)), juce::Colours::white);
    const auto outline = image.getPixelAt ((int) (c.x + 9.0f), (int) c.y);
    // The ring is little more than a pixel wide and blends with what lies beside it, hence the
    // wide limit of 90.
    EXPECT_LE (channelDistance (outline, juce::Colour (0xff18283d)), 90) << "the 1.2 px ink ring";
}

TEST_F (GraphNodes, NodeOffThePlotLosesItsLabelAndKeepsItsHandleInsideThePlot)
{
    // With a range of 6 dB the band's gain of 12 dB lies above the plot, while its handle at 12 -
    // 14 = -2 dB lies inside it.
    processor->editorUiState.eqRange = 6;
    enableBand (0, { 0, 1000.0f, 12.0f, 1.0f, 0, false, -14.0f });
    enableBand (1, { 0, 100.0f, 3.0f, 1.0f, 0 });
    graph->selectedBand = 0;
    // The baseline has dynamics off, so it shows the band without its handle and stem.
    const auto staticBand = render();

    setBand (0, "dynamic", 1.0f);
    const auto calls = graph->counters.labelPainterCalls;
    const auto image = render();
    const auto& layout = graph->nodeLayout;
    EXPECT_TRUE (layout.labelRect[0].isEmpty());
    EXPECT_FALSE (layout.labelRect[1].isEmpty());
    ASSERT_FALSE (layout.handleRect[0].isEmpty());
    EXPECT_EQ (graph->counters.labelPainterCalls, calls + 1) << "only band 2's label";

    // The handle at gain + range shows; the stem from the band's gain, far above, stays in the plot.
    const auto handle = graph->rangeHandlePosition (0);
    ASSERT_TRUE (graph->plotArea().contains (handle));
    // Looks 8 px above the handle's centre, on the side from which the stem arrives.
    EXPECT_NE (image.getPixelAt ((int) handle.x, (int) handle.y - 8),
               staticBand.getPixelAt ((int) handle.x, (int) handle.y - 8));
    // The rows above the plot, 20 px to each side of the handle, must equal the baseline. A stem
    // drawn without a clip would cross them on its way down from 12 dB.
    const auto plotTop = (int) graph->plotArea().getY();
    for (int y = 0; y < plotTop - 1; ++y)
        for (int x = (int) handle.x - 20; x < (int) handle.x + 20; ++x)
            ASSERT_EQ (image.getPixelAt (x, y), staticBand.getPixelAt (x, y)) << x << ", " << y;
}

TEST_F (GraphNodes, DragCoversOtherChannelsAndDrawsOnlyTheDraggedLabelLive)
{
    enableBand (0, { 0, 1000.0f, 6.0f, 1.0f, 0 });  // dragged
    enableBand (1, { 0, 100.0f, 4.0f, 1.0f, 1 });   // Mid: covered
    enableBand (2, { 0, 5000.0f, -4.0f, 1.0f, 0 }); // Stereo Transient: covered
    // A different component is enough to be covered, although this band shares the dragged band's
    // channel.
    setBand (2, "component", 1.0f);
    enableBand (3, { 0, 300.0f, -6.0f, 1.0f, 0 }); // Stereo All: as it is
    graph->selectedBand = 3;
    graph->dragBand = 0;

    const auto image = render();
    // A covered label is its own channel colour with the background laid over it at 0.75, so a
    // quarter of the colour is left.
    const auto covered = [&] (int band)
    {
        const auto fill =
            theme.channelColour (snapshotBandSettings (processor->rawParameters).bands[(size_t) band].channel);
        return fill.overlaidWith (theme.background.withAlpha (0.75f));
    };
    EXPECT_LE (channelDistance (at (image, labelPoint (node (1), 1.0f)), covered (1)), 3);
    EXPECT_LE (channelDistance (at (image, labelPoint (node (2), 1.0f)), covered (2)), 3);
    EXPECT_LE (channelDistance (at (image, labelPoint (node (3), 1.0f)), theme.channelColour (0)), 3);
    EXPECT_LE (channelDistance (at (image, labelPoint (node (0), 1.0f)), theme.channelColour (0)), 3);

    // The others come from layer 7, rendered once; the dragged label is painted at every frame.
    ASSERT_TRUE (graph->layers[7].valid);
    // The key is copied before the moves. If it depended on the dragged band's frequency, the
    // layer would be rendered again at every frame of the drag.
    const auto compositeKey = graph->layers[7].contentKey;
    for (const float hz : { 1100.0f, 1250.0f, 1400.0f })
    {
        const auto calls = graph->counters.labelPainterCalls;
        setBand (0, "frequency", hz);
        paintOnce();
        EXPECT_EQ (graph->counters.labelPainterCalls, calls + 1) << hz;
        EXPECT_EQ (graph->layers[7].contentKey, compositeKey) << hz;
    }
}

TEST_F (GraphNodes, StillGraphBlitsAndEachBandTakesItsOwnLayerOnceItsKeyHeld)
{
    enableBand (0, { 0, 200.0f, 3.0f, 1.0f, 0 });
    enableBand (1, { 0, 800.0f, 3.0f, 1.0f, 0 });
    enableBand (2, { 0, 4000.0f, -3.0f, 1.0f, 0, true, -6.0f });
    paintOnce();
    auto before = graph->counters;
    paintOnce();
    EXPECT_EQ (graph->counters.labelPainterCalls, before.labelPainterCalls) << "a still graph only blits";
    EXPECT_EQ (graph->counters.handlePainterCalls, before.handlePainterCalls);
    EXPECT_TRUE (graph->layers[7].valid);

    // Two bands moving together (automation) draw without a focus band, each through its own layers.
    float gain = 3.0f;
    const auto moveBoth = [&]
    {
        // The gains move by 0.5 dB in opposite directions at each call, so both bands have changed
        // whenever the graph is painted.
        gain += 0.5f;
        setBand (0, "gain", gain);
        setBand (1, "gain", -gain);
        paintOnce();
    };
    moveBoth();
    // A second move is made because band 2 must keep its key across frames before it gets layers
    // of its own. Bands 0 and 1 change again and so get none.
    moveBoth();
    // These two conditions choose the path tested here: direct drawing with no single band in
    // focus, written as -1.
    ASSERT_TRUE (graph->frame.directDraw);
    ASSERT_EQ (graph->frame.focusBand, -1);
    EXPECT_FALSE (graph->bandCaches[0].labelLayer.valid) << "a changed label is drawn live";
    EXPECT_TRUE (graph->bandCaches[2].labelLayer.valid) << "an unchanged one from its own layer";
    EXPECT_TRUE (graph->bandCaches[2].handleLayer.valid);

    before = graph->counters;
    moveBoth();
    // The two labels are those of the moving bands. Band 2 has the only range handle, and as it
    // comes from its own layer the handle count below stays the same.
    EXPECT_EQ (graph->counters.labelPainterCalls, before.labelPainterCalls + 2);
    EXPECT_EQ (graph->counters.handlePainterCalls, before.handlePainterCalls);
}

TEST_F (GraphNodes, RangeHandleIsFilledWhenSelectedOrHoveredAndOutlinedOtherwise)
{
    enableBand (0, { 0, 1000.0f, 0.0f, 1.0f, 0, true, -12.0f });
    enableBand (1, { 0, 200.0f, 0.0f, 1.0f, 1 });
    const auto handle = graph->rangeHandlePosition (0);
    // Inside the handle, off the stem that ends at its centre.
    const juce::Point<int> inside ((int) handle.x + 3, (int) handle.y + 4);

    graph->selectedBand = 1;
    // Stores how far the idle pixel is from the fill colour. It is compared below, so that a
    // ground which happened to match the fill could not pass for a filled handle.
    const auto idle = channelDistance (at (render(), inside), theme.panelRaised);
    for (const auto state : { "selected", "hovered" })
    {
        // The first letter of the state's name picks the case. Each pass sets both fields, so the
        // hovered pass runs with band 1 selected and shows that hover alone fills the handle.
        graph->selectedBand = state[0] == 's' ? 0 : 1;
        graph->hoverBand = state[0] == 'h' ? 0 : -1;
        const auto shown = channelDistance (at (render(), inside), theme.panelRaised);
        EXPECT_LE (shown, 6) << state;
        EXPECT_GT (idle, shown + 10) << "an idle handle is only an outline";
    }
}
