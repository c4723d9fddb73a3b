// The IN and OUT meter strips: the level scale, the value text and its cache, the peak outline,
// the over flag, the gain handles, what the strip layers hold, and bad levels.

#include "GraphTestSupport.h"

#include <cmath>
#include <limits>

using graphtest::GraphFixture;

namespace
{
constexpr float infinity = std::numeric_limits<float>::infinity();
const float notANumber = std::numeric_limits<float>::quiet_NaN();

// Gives the largest difference among the red, green and blue channels, from 0 to 255, and ignores
// alpha. A limit on it bounds each channel: (10, 200, 30) against (14, 190, 30) gives 10.
int channelDistance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs ((int) a.getRed() - (int) b.getRed()),
                       std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()) });
}

struct GraphMeters : GraphFixture, ::testing::Test
{
    GraphMeters()
    {
        set ("analyzer", 0.0f);
        processor->sampleRate = 48000.0;
    }

    juce::Image render (float scale = 1.0f)
    {
        return graph->createComponentSnapshot (graph->getLocalBounds(), true, scale);
    }

    // One paint into a software image through a clip, as a repaint of that area paints.
    juce::Image paintArea (juce::Rectangle<int> clip)
    {
        // The image has the graph's own size, so the clip and the pixels read later share the
        // graph's coordinates. It starts black, and what lies outside the clip stays so.
        juce::Image image (juce::Image::RGB, graph->getWidth(), graph->getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.reduceClipRegion (clip);
        graph->paint (g);
        return image;
    }

    void setLevels (float in, float out)
    {
        graph->meterLevelDb[0] = in;
        graph->meterLevelDb[1] = out;
    }

    // fromBottom runs from 0 at the strip's foot to 1 at its top, and is subtracted because y
    // grows downwards. The point is in logical pixels, so it fits an image rendered at scale 1.
    juce::Point<int> stripPoint (int side, float fromBottom) const
    {
        const auto strip = graph->meterStripArea (side);
        return { (int) strip.getCentreX(), (int) (strip.getBottom() - fromBottom * strip.getHeight()) };
    }
};
} // namespace

TEST (GraphMeterScale, FractionRunsFromMinus60ToPlus12AndBadLevelsAreSilenceOrFull)
{
    struct Case
    {
        float level, fraction;
    };
    // The finite rows follow (level + 60) / 72, held between 0 and 1: -24 gives 36 / 72 = 0.5.
    // Not-a-number has its own row because it compares false with everything, so a plain clamp
    // need not turn it into 0.
    const Case cases[] = {
        { -60.0f, 0.0f },  { -24.0f, 0.5f },     { 12.0f, 1.0f },     { 30.0f, 1.0f },
        { -120.0f, 0.0f }, { notANumber, 0.0f }, { -infinity, 0.0f }, { infinity, 1.0f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (vorelui::Graph::meterFraction (c.level), c.fraction) << c.level;
}

TEST (GraphMeterScale, ValueTextIsRebuiltOnlyWhenItsTenthChanges)
{
    // rebuilt is judged against the cache the step before left, so the order of the rows matters.
    // -12.04 and -11.96 both round to -12.0 and share one text; -11.94 rounds to -11.9 and needs
    // another. Levels of -100 dB and below read as silence, and that is decided before rounding:
    // -99.96 still shows -100.0.
    struct Step
    {
        float level;
        bool rebuilt;
        const char* text;
    };
    // One meter's levels in order, from the constructor's cache.
    const Step steps[] = {
        { -120.0f, true, "-inf" },    { -100.0f, false, "-inf" },  { notANumber, false, "-inf" },
        { -infinity, false, "-inf" }, { -99.96f, true, "-100.0" }, { -12.04f, true, "-12.0" },
        { -11.96f, false, "-12.0" },  { -11.94f, true, "-11.9" },  { -0.04f, true, "0.0" },
        { 0.05f, true, "0.1" },       { -0.05f, true, "-0.1" },    { 6.25f, true, "6.3" },
        { infinity, true, "+inf" },   { infinity, false, "+inf" }, { notANumber, true, "-inf" },
    };
    // The start value must differ from the one silence is cached under, or the first step would
    // report no rebuild and leave the text empty.
    int cachedValue = -100000;
    juce::String cachedText;
    for (const auto& step : steps)
    {
        EXPECT_EQ (vorelui::Graph::updateMeterText (step.level, cachedValue, cachedText), step.rebuilt) << step.level;
        EXPECT_EQ (cachedText, juce::String (step.text)) << step.level;
    }
}

TEST_F (GraphMeters, BarFillsTheStripToItsLevelAndBadLevelsStayInTheStrips)
{
    // At -120 dB no bar is drawn, so this image is the baseline: a sampled pixel that differs from
    // it counts as bar.
    setLevels (-120.0f, -120.0f);
    const auto empty = render();

    struct Case
    {
        const char* name;
        float level;
        bool lowerQuarter, upperQuarter; // bar drawn at 1/4 and at 3/4 of the strip height
        const char* text;
    };
    const Case cases[] = {
        { "-24 dB fills half", -24.0f, true, false, "-24.0" },
        { "+12 dB fills it", 12.0f, true, true, "12.0" },
        { "-60 dB is empty", -60.0f, false, false, "-60.0" },
        { "not a number is silence", notANumber, false, false, "-inf" },
        { "-inf is silence", -infinity, false, false, "-inf" },
        { "+inf fills it", infinity, true, true, "+inf" },
    };
    // The limit lies 14 px left of the IN strip, rounded down. It cannot be the strip's own edge,
    // because the peak outline reaches outside the strip.
    const auto left = (int) std::floor (graph->meterStripArea (0).getX() - 14.0f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setLevels (c.level, c.level);
        const auto image = render();
        for (int side = 0; side < 2; ++side)
        {
            const auto lower = stripPoint (side, 0.25f), upper = stripPoint (side, 0.75f);
            EXPECT_EQ (image.getPixelAt (lower.x, lower.y) != empty.getPixelAt (lower.x, lower.y), c.lowerQuarter);
            EXPECT_EQ (image.getPixelAt (upper.x, upper.y) != empty.getPixelAt (upper.x, upper.y), c.upperQuarter);
            // setLevels() writes the levels alone, so these texts have to come from the paint
            // inside render().
            EXPECT_EQ (graph->meterLabelText[side], juce::String (c.text));
        }
        if (c.lowerQuarter)
        {
            // A quarter of the way up, the gradient has already moved off its foot colour, so the
            // limit is a loose 40.
            const auto p = stripPoint (0, 0.25f);
            EXPECT_LE (channelDistance (image.getPixelAt (p.x, p.y), theme.accent), 40) << "the gradient's accent foot";
        }

        // Everything of the meters stays in the margin right of the plot.
        for (int y = 0; y < image.getHeight(); y += 3)
            for (int x = 0; x < left; x += 3)
                ASSERT_EQ (image.getPixelAt (x, y), empty.getPixelAt (x, y)) << x << ", " << y;
    }
}

TEST_F (GraphMeters, PeakOutlineShowsAboveMinus3dB)
{
    const auto strip = graph->meterStripArea (0);
    // Two pixels left of the strip the outline shows but the bar does not reach, so a change there
    // comes from the outline.
    const auto x = (int) strip.getX() - 2, y = (int) strip.getCentreY();
    for (const auto scale : { 1.0f, 2.0f })
    {
        // Exactly -3 dB must not show the outline, so this pixel is the ground on which the
        // outline's 18 % accentLight is expected below.
        setLevels (-3.0f, -120.0f);
        const auto atThree = render (scale).getPixelAt ((int) (x * scale), (int) (y * scale));
        setLevels (-2.9f, -120.0f);
        const auto above = render (scale).getPixelAt ((int) (x * scale), (int) (y * scale));
        EXPECT_NE (atThree, above) << scale;
        EXPECT_LE (channelDistance (above, atThree.overlaidWith (theme.accentLight.withAlpha (0.18f))), 4) << scale;
    }
}

TEST_F (GraphMeters, OverFlagIsAFourPixelAccentBarAtTheStripTop)
{
    setLevels (-120.0f, -120.0f);
    // The flag is set by hand while both levels are silent, so the accent pixels cannot come from
    // a bar. IN keeps its flag clear for comparison.
    graph->meterOver[1] = true;
    for (const auto scale : { 1.0f, 2.0f })
    {
        const auto image = render (scale);
        const auto at = [&] (int side, float dy)
        {
            // dy is in logical pixels and the scale is applied last. At scale 2 an offset of 3.5
            // lands 7 image rows down, inside the 8 rows a four pixel bar covers, and 5.0 lands 10
            // rows down, past it.
            const auto strip = graph->meterStripArea (side);
            return image.getPixelAt ((int) (strip.getCentreX() * scale), (int) ((strip.getY() + dy) * scale));
        };
        EXPECT_EQ (at (1, 0.5f), theme.accent) << scale;
        EXPECT_EQ (at (1, 3.5f), theme.accent) << scale;
        EXPECT_NE (at (1, 5.0f), theme.accent) << scale;
        EXPECT_NE (at (0, 0.5f), theme.accent) << "the IN strip has no over at " << scale;
    }
}

TEST_F (GraphMeters, GainHandlesSitOnTheTrackAndHoldItsEndsBeyond24dB)
{
    setLevels (-120.0f, -120.0f);
    const auto bottom = graph->meterStripArea (0).getBottom();
    struct Case
    {
        float gain, y;
    };
    // The track's middle is 38 px above the strip's foot, and each dB moves the handle 33 / 24 =
    // 1.375 px. So 12 dB lies 16.5 px higher, at 54.5, and the ends are at 71 and 5.
    const Case cases[] = {
        { 0.0f, bottom - 38.0f },
        { 24.0f, bottom - 71.0f },
        { -24.0f, bottom - 5.0f },
        { 12.0f, bottom - 54.5f },
    };
    const auto dotAt = [&] (const juce::Image& image, int side, float y)
    { return image.getPixelAt ((int) graph->meterStripArea (side).getCentreX(), (int) y); };

    for (const auto& c : cases)
    {
        set ("input", c.gain);
        set ("output", -c.gain);
        const auto image = render();
        const auto inDot = dotAt (image, 0, c.y);
        EXPECT_LE (channelDistance (inDot, theme.accent), 60) << c.gain;
        // Mirrors c.y about the 0 dB position, because OUT has the opposite gain: with IN at 12 dB
        // and bottom - 54.5, OUT is at -12 dB and bottom - 21.5.
        const auto outY = cases[0].y + (cases[0].y - c.y);
        EXPECT_LE (channelDistance (dotAt (image, 1, outY), theme.accent), 60) << -c.gain;
    }

    // The parameter stops at 24 dB; a stored value beyond it sits at the track's end too.
    processor->rawParameters.slots[(size_t) RawParameterTable::inputSlot]->store (40.0f);
    processor->rawParameters.slots[(size_t) RawParameterTable::outputSlot]->store (-40.0f);
    const auto image = render();
    EXPECT_LE (channelDistance (dotAt (image, 0, bottom - 71.0f), theme.accent), 60);
    EXPECT_LE (channelDistance (dotAt (image, 1, bottom - 5.0f), theme.accent), 60);
}

TEST_F (GraphMeters, HoverBrightensTheHandleAndShowsTheGainReadOut)
{
    set ("input", 6.0f);
    const auto strip = graph->meterStripArea (0);
    // This point is well clear of the handle, which at 6 dB sits about 46 px above the strip's
    // foot.
    const juce::Point<int> readOut ((int) strip.getX() - 46, (int) (strip.getBottom() - 98.0f));
    const auto idle = render();
    graph->hoverMeter = 0;
    const auto hovered = render();
    EXPECT_LE (channelDistance (hovered.getPixelAt (readOut.x, readOut.y),
                                idle.getPixelAt (readOut.x, readOut.y).overlaidWith (theme.panel.withAlpha (0.94f))),
               4);
    // If the ground were already close to the panel colour, the check above could pass with no
    // read-out drawn. This one demands a real change.
    EXPECT_NE (idle.getPixelAt (readOut.x, readOut.y), hovered.getPixelAt (readOut.x, readOut.y));
}

TEST_F (GraphMeters, StaticLayerRendersAgainOnlyOnSizeThemeScaleHoverOrDrag)
{
    setLevels (-20.0f, -10.0f);
    // Fills the layers for the first time, with one static call and two bar calls. The later
    // counts start from here.
    render();
    const auto staticRenders = [this] { return graph->counters.meterStaticPainterCalls; };
    const auto barRenders = [this] { return graph->counters.meterBarPainterCalls; };
    auto statics = staticRenders();
    const auto bars = barRenders();
    ASSERT_EQ (statics, 1);
    ASSERT_EQ (bars, 2);

    // Levels, overs, gains: drawn live over the same images.
    setLevels (-3.0f, 4.0f);
    graph->meterOver[0] = true;
    set ("output", -6.0f);
    render();
    EXPECT_EQ (staticRenders(), statics);
    EXPECT_EQ (barRenders(), bars);

    struct Change
    {
        const char* name;
        std::function<void()> apply;
    };
    // The rows run in order on one graph, each from the state the row before left: "hover ends"
    // needs the hover of the first row. The fourth row ends the drag and moves the pointer
    // together, and that must still cost a single render.
    const Change changes[] = {
        { "hover over a fader", [this] { graph->hoverMeter = 1; } },
        { "hover ends", [this] { graph->hoverMeter = -1; } },
        { "gain drag", [this] { graph->meterDrag = 0; } },
        { "pointer over a meter's value",
          [this]
          {
              graph->meterDrag = -1;
              graph->hasMousePos = true;
              graph->lastMousePos = { graph->meterStripArea (1).getX() + 2.0f, 30.0f };
              // Proves that the point hits OUT's value. An ASSERT in a lambda leaves only the
              // lambda, so after a miss the loop still goes on to the count check.
              ASSERT_EQ (graph->meterValueAt (graph->lastMousePos), 1);
          } },
        { "size", [this] { graph->setSize (1000, 500); } },
        { "theme",
          [this]
          {
              theme.setTheme (vorelui::Theme::sunset);
              graph->lookAndFeelChanged();
          } },
        { "scale", [this] { setScale (1.5f); } },
    };
    for (const auto& change : changes)
    {
        change.apply();
        render();
        EXPECT_EQ (staticRenders(), statics + 1) << change.name;
        statics = staticRenders();
    }
}

TEST_F (GraphMeters, RightMarginRepaintDrawsTheBackgroundAndTheMetersAlone)
{
    // Two bands, one of them dynamic, give the label, handle and curve painters something to draw.
    // On an empty graph their unchanged counters would say little.
    enableBand (0, { 0, 1000.0f, 6.0f, 1.0f, 0, true, -6.0f });
    enableBand (1, { 1, 100.0f, -4.0f, 0.7f, 1 });
    setLevels (-30.0f, -18.0f);
    paintArea (graph->getLocalBounds());

    setLevels (-6.0f, 2.5f);
    graph->meterOver[1] = true;
    const auto before = graph->counters;
    const auto strip = graph->meterStripArea (0);
    // The rectangle is wider than needed, and the intersection trims it at the graph's right edge.
    const auto margin = juce::Rectangle<int> ((int) strip.getX() - 12, 0, graph->getWidth(), graph->getHeight())
                            .getIntersection (graph->getLocalBounds());
    const auto shortcut = paintArea (margin);
    EXPECT_EQ (graph->counters.plotPainterCalls, before.plotPainterCalls);
    EXPECT_EQ (graph->counters.labelPainterCalls, before.labelPainterCalls);
    EXPECT_EQ (graph->counters.handlePainterCalls, before.handlePainterCalls);
    EXPECT_EQ (graph->counters.curvePainterCalls, before.curvePainterCalls);
    // Both values change, from -30.0 to -6.0 and from -18.0 to 2.5, so each text is built once.
    EXPECT_EQ (graph->counters.meterTextBuilds, before.meterTextBuilds + 2);

    // The margin looks as a whole paint of the same state draws it.
    const auto whole = paintArea (graph->getLocalBounds());
    for (int y = margin.getY(); y < margin.getBottom(); ++y)
        for (int x = margin.getX(); x < margin.getRight(); ++x)
            ASSERT_EQ (shortcut.getPixelAt (x, y), whole.getPixelAt (x, y)) << x << ", " << y;
}
