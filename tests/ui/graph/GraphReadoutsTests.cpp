/*
 * Checks the texts and marks that the graph lays over and under its plot: note names, the keyboard
 * strip, hints in the add zones, band and pointer read-outs, and two markers that expire. Text and
 * position functions are called directly, then the drawing is tested by comparing a paint with the
 * mark to one without it. Counting changed pixels in an area and in the whole image shows that a
 * mark appears and stays where it belongs. Time comes from a member variable that the tests
 * advance by hand.
 */
#include "GraphTestSupport.h"

#include <cmath>
#include <limits>

using graphtest::BandSetup;
using graphtest::channelDistance;
using graphtest::GraphFixture;
using graphtest::paintGraph;

namespace
{
struct GraphReadouts : GraphFixture, ::testing::Test
{
    GraphReadouts()
    {
        set ("analyzer", 0.0f);
        processor->sampleRate = 48000.0;
        processor->editorUiState.eqRange = 24;
        // The graph asks this function for the time, so a test moves the clock by changing nowMs
        // and needs no waiting.
        graph->clockMs = [this] { return nowMs; };
    }

    juce::Image paint() { return paintGraph (*graph); }

    // The image with one more highlight drawn over a finished paint.
    juce::Image withHighlight (const juce::Image& base, int note)
    {
        // A juce::Image is a shared handle to its pixels. Without a real copy the highlight would
        // be drawn into the base image too.
        auto image = base.createCopy();
        juce::Graphics g (image);
        graph->drawNoteHighlight (g, note);
        return image;
    }

    static int changedPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
    {
        int changed = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                changed += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
        return changed;
    }

    BandSettings band (int index) const { return snapshotBandSettings (processor->rawParameters).bands[(size_t) index]; }

    // Starts well above zero, so that an end time of 0 already lies in the past.
    double nowMs = 10000.0;
};

// A middle dot with two spaces on each side. Its two bytes are UTF-8, which juce::String decodes
// only when told to; a plain literal is expected to be ASCII.
juce::String dot()
{
    return juce::String::fromUTF8 ("  \xc2\xb7  ");
}
} // namespace

TEST_F (GraphReadouts, NoteNamesWithAndWithoutCents)
{
    const auto inf = std::numeric_limits<double>::infinity();
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        double hz;
        bool cents;
        const char* expected;
    };
    // Cents are 1200 * log2 of the ratio to the note: 445 / 440 gives 19.6, shown as +20. Zero
    // cents are left out. 1 Hz lies below note 0 and 1e9 Hz above note 180, so the note stops at
    // that limit and the cents at 50 either way. Zero, negative and non-finite input is named like
    // 440 Hz.
    const Case cases[] = {
        { 440.0, false, "A4" },       { 440.0, true, "A4" },         { 0.0, true, "A4" },
        { -5.0, true, "A4" },         { nan, true, "A4" },           { inf, true, "A4" },
        { 445.0, true, "A4 +20 ct" }, { 436.0, true, "A4 -16 ct" },  { 466.16, false, "A#4" },
        { 8.1758, false, "C-1" },     { 1.0, true, "C-1 -50 ct" },   { 1.0e9, true, "C14 +50 ct" },
        { 261.63, true, "C4" },       { 1000.0, true, "B5 +21 ct" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (vorelui::Graph::noteName (c.hz, c.cents), juce::String (c.expected)) << c.hz << " " << c.cents;

    EXPECT_EQ (vorelui::Graph::noteNumber (0.0), -1);
    EXPECT_EQ (vorelui::Graph::noteNumber (nan), -1);
    // Infinity gives the number of A4, whereas zero and a value that is not a number give -1,
    // meaning no note.
    EXPECT_EQ (vorelui::Graph::noteNumber (inf), 69);
    EXPECT_EQ (vorelui::Graph::noteNumber (1.0e9), 180);
}

// The order of precedence is range drag, band drag, pointer. Each step adds a stronger source
// while the weaker ones stay set: 110 Hz under the pointer is 45, band 0 at 440 Hz is 69, band 1
// at 466.16 Hz is 70.
TEST_F (GraphReadouts, HighlightedNoteFollowsTheDraggedBandThenThePointer)
{
    enableBand (0, { 0, 440.0f, 0.0f, 1.0f });
    enableBand (1, { 0, 466.16f, 0.0f, 1.0f });
    const auto snapshot = [this] { return snapshotBandSettings (processor->rawParameters); };

    EXPECT_EQ (graph->highlightedNote (snapshot()), -1);
    graph->lastMousePos = { graph->frequencyToX (110.0), 100.0f };
    graph->hasMousePos = true;
    EXPECT_EQ (graph->highlightedNote (snapshot()), 45);
    graph->dragBand = 0;
    EXPECT_EQ (graph->highlightedNote (snapshot()), 69);
    graph->rangeDragBand = 1;
    EXPECT_EQ (graph->highlightedNote (snapshot()), 70);
    graph->rangeDragBand = -1;
    graph->dragBand = 16; // never a band: nothing to show, not the pointer's note either
    EXPECT_EQ (graph->highlightedNote (snapshot()), -1);
}

TEST_F (GraphReadouts, NoteStripIsCachedUnderThePlotWithBlackAndWhiteKeys)
{
    for (const auto scale : { 1.0f, 2.0f })
    {
        setScale (scale);
        const auto image = paint();
        const auto strip = graph->noteStripArea();
        EXPECT_FLOAT_EQ (strip.getY(), graph->plotArea().getBottom());
        EXPECT_FLOAT_EQ (strip.getHeight(), 16.0f * scale);

        // C#4 is a black key over the top two thirds; the bottom of the strip there is a white key.
        const auto x = (int) graph->frequencyToX (277.18);
        const auto top = image.getPixelAt (x, (int) (strip.getY() + 4.0f * scale));
        const auto bottom = image.getPixelAt (x, (int) (strip.getBottom() - 2.0f));
        EXPECT_LT (top.getPerceivedBrightness(), 0.2f) << scale;
        EXPECT_GT (bottom.getPerceivedBrightness(), 0.6f) << scale;
    }

    setScale (1.0f);
    // This paint brings the strip's cache back to scale 1 before the count is taken, so the next
    // two can reuse it.
    paint();
    const auto painted = graph->counters.noteStripPainterCalls;
    paint();
    paint();
    EXPECT_EQ (graph->counters.noteStripPainterCalls, painted);
    theme.setTheme (vorelui::Theme::graphite);
    graph->lookAndFeelChanged();
    paint();
    EXPECT_EQ (graph->counters.noteStripPainterCalls, painted + 1);
}

TEST_F (GraphReadouts, HighlightMarksWhiteKeysWholeAndBlackKeysAlone)
{
    const auto base = paint();
    const auto strip = graph->noteStripArea();
    const auto stripPixels = strip.getSmallestIntegerContainer();
    // Converts a note number to its equal-tempered frequency and then to a column: 70 gives 440 *
    // 2^(1/12), about 466.16 Hz.
    const auto keyCentre = [this] (int note) { return (int) graph->frequencyToX (440.0 * std::exp2 ((note - 69) / 12.0)); };

    // A (69), a white key: its lower part takes the accent tint.
    const auto a = withHighlight (base, 69);
    // The highlight is not opaque: a light grey moved a fifth of the way to the accent goes over
    // the key at 0.92, so the base pixel still counts in the expected colour.
    const auto tint = juce::Colour (0xffc8cdd2).interpolatedWith (theme.accent, 0.2f);
    const auto lowA = juce::Point<int> (keyCentre (69), (int) strip.getBottom() - 3);
    EXPECT_LE (channelDistance (a.getPixelAt (lowA.x, lowA.y), base.getPixelAt (lowA.x, lowA.y).overlaidWith (tint.withAlpha (0.92f))), 3);

    // A# (70), a black key: only the black key changes, no white rectangle below it.
    const auto aSharp = withHighlight (base, 70);
    const auto x70 = keyCentre (70);
    EXPECT_LE (channelDistance (aSharp.getPixelAt (x70, (int) strip.getY() + 5), theme.accent.darker (0.4f)), 6);
    EXPECT_EQ (aSharp.getPixelAt (lowA.x, lowA.y), base.getPixelAt (lowA.x, lowA.y));
    EXPECT_EQ (aSharp.getPixelAt (x70, (int) strip.getBottom() - 2), base.getPixelAt (x70, (int) strip.getBottom() - 2));

    // 145, past 30 kHz, still lights a sliver at the strip's right end; 146 and beyond draw nothing.
    EXPECT_GT (changedPixels (base, withHighlight (base, 145), stripPixels), 0);
    // Note 0 is 8.18 Hz, below the 10 Hz at the left edge, and -1 is the value for no note, so
    // these two must draw nothing either.
    for (const int note : { 146, 180, 0, -1 })
        EXPECT_EQ (changedPixels (base, withHighlight (base, note), base.getBounds()), 0) << note;

    // Nothing spills out of the strip.
    for (const int note : { 1, 69, 70, 142, 145 })
    {
        const auto lit = withHighlight (base, note);
        // Equal counts for the whole image and for the strip mean that no pixel outside the strip
        // changed.
        EXPECT_EQ (changedPixels (base, lit, base.getBounds()), changedPixels (base, lit, stripPixels)) << note;
    }
}

//==============================================================================
TEST_F (GraphReadouts, AddZoneHintsSitAtTheirLinesWithTheirTexts)
{
    const auto plot = graph->plotArea();
    EXPECT_FLOAT_EQ (graph->zoneHintX (-2), graph->frequencyToX (20.0));
    EXPECT_FLOAT_EQ (graph->zoneHintX (2), graph->frequencyToX (11400.0));
    EXPECT_FLOAT_EQ (graph->zoneHintX (-1), plot.getX() + 7.0f);
    EXPECT_FLOAT_EQ (graph->zoneHintX (1), plot.getRight() - 7.0f);
    processor->sampleRate = 96000.0;
    // The high shelf line depends on the rate: 11400 Hz at 48 kHz and 15000 Hz at 96 kHz. These
    // are half of 22800 and 30000, the frequencies at which the harmonics marker test finds the
    // axis limit for the same rates.
    EXPECT_FLOAT_EQ (graph->zoneHintX (2), graph->frequencyToX (15000.0));
    processor->sampleRate = 48000.0;

    EXPECT_EQ (vorelui::Graph::zoneHintText (-2), "+ LOW SHELF");
    EXPECT_EQ (vorelui::Graph::zoneHintText (2), "+ HIGH SHELF");
    EXPECT_EQ (vorelui::Graph::zoneHintText (-1), "+ LOW CUT");
    EXPECT_EQ (vorelui::Graph::zoneHintText (1), "+ HIGH CUT");

    const auto none = paint();
    for (const int zone : { -2, 2 })
    {
        graph->hoverZone = zone;
        const auto image = paint();
        const auto x = graph->zoneHintX (zone);
        const auto y = (int) graph->gainToY (15.0);
        // The 1 px line covers parts of two columns at a fractional x: their sum is one line.
        const auto column = (int) std::floor (x);
        // This is the colour of a line that fills one column. When the line is split between two
        // columns both are paler, so the closer one is compared with a wide limit.
        const auto expected = none.getPixelAt (column, y).overlaidWith (theme.accent.withAlpha (0.5f));
        const auto here = image.getPixelAt (column, y), next = image.getPixelAt (column + 1, y);
        EXPECT_TRUE (here != none.getPixelAt (column, y) || next != none.getPixelAt (column + 1, y)) << zone;
        EXPECT_LE (std::min (channelDistance (here, expected), channelDistance (next, expected)), 40) << zone;
        // The text sits on the plot side of the line.
        const juce::Rectangle<int> textSide (zone < 0 ? (int) x + 5 : (int) x - 104, (int) (plot.getBottom() - 25.0f), 100, 20);
        const juce::Rectangle<int> otherSide (zone < 0 ? (int) x - 104 : (int) x + 5, (int) (plot.getBottom() - 25.0f), 100, 20);
        EXPECT_GT (changedPixels (none, image, textSide.getIntersection (none.getBounds())), 0) << zone;
        // The area is cut to the plot and trimmed by two pixels at each side, which keeps changes
        // right at its ends out of the count.
        EXPECT_EQ (changedPixels (none, image, otherSide.getIntersection (plot.toNearestInt()).withTrimmedLeft (2).withTrimmedRight (2)), 0)
            << zone;
    }
    graph->hoverZone = 0;
}

TEST_F (GraphReadouts, BandReadoutLinesByTypeAndDrag)
{
    struct Case
    {
        const char* name;
        BandSetup setup;
        int slope;
        bool saturationOnly, rangeDrag;
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        { "notch", { 5, 440.0f, 0.0f, 0.707f }, 0, false, false, "440.0 Hz", "Q 0.71" },
        { "low cut 6", { 3, 80.0f, 0.0f, 0.7f }, 5, false, false, "80.0 Hz", "6 dB/oct" },
        { "high cut 72", { 4, 12000.0f, 0.0f, 0.7f }, 4, false, false, "12.00 kHz", "72 dB/oct" },
        { "high cut 18", { 4, 12000.0f, 0.0f, 0.7f }, 6, false, false, "12.00 kHz", "18 dB/oct" },
        { "bell gain", { 0, 1000.0f, -3.5f, 1.0f }, 0, false, false, "1.00 kHz", "-3.5 dB" },
        { "shelf range drag", { 1, 150.0f, 2.0f, 0.7f, 0, true, -6.0f }, 0, false, true, "150.0 Hz", "Range -6.0 dB" },
        { "saturation only", { 0, 2500.0f, 0.0f, 1.0f }, 0, true, false, "2.50 kHz", "DRIVE 36.0 dB" },
        { "saturation only while range dragged", { 0, 2500.0f, 0.0f, 1.0f, 0, true }, 0, true, true, "2.50 kHz",
          "DRIVE 36.0 dB" },
    };
    for (const auto& c : cases)
    {
        // The case's single slope number is spread over three parameters. 5 becomes slope 3,
        // switch off, extra 1, shown as 6 dB/oct; 4 becomes slope 3, switch on, extra 0, shown as
        // 72 dB/oct.
        enableBand (0, c.setup);
        // The combined cut slope: 0..3 the slope choice, 4 the 72 dB/oct switch, 5 and 6 the extra slopes.
        setBand (0, "slope", (float) std::min (c.slope, 3));
        setBand (0, "slope72", c.slope == 4 ? 1.0f : 0.0f);
        setBand (0, "cutSlopeExtra", c.slope >= 5 ? (float) (c.slope - 4) : 0.0f);
        setBand (0, "kestrum", c.saturationOnly ? 1.0f : 0.0f);
        // Stays on for all cases, so the ordinary ones also show that it has no effect on the text
        // while kestrum is off. The drive shown is the sum 24 + 6 + 6 = 36.
        setBand (0, "kestrumOnly", 1.0f);
        setBand (0, "kestrumDrive", 24.0f);
        setBand (0, "kestrumDriveExtra", 6.0f);
        setBand (0, "kestrumDriveBoost", 6.0f);
        const auto settings = band (0);
        const auto lines = vorelui::Graph::bandReadoutLines (settings, c.rangeDrag);
        EXPECT_EQ (lines.first,
                   juce::String (c.first) + dot() + vorelui::Graph::noteName (settings.frequency, false))
            << c.name;
        EXPECT_EQ (lines.second, juce::String (c.second)) << c.name;
    }

    auto settings = band (0);
    settings.type = 3;
    settings.kestrum = false;
    // Set on the copied settings, not through a parameter. The index has no table entry and must
    // give 12 dB/oct; kestrum is cleared above because the last case left it on.
    settings.slopeIndex = 9; // out of the table
    EXPECT_EQ (vorelui::Graph::bandReadoutLines (settings, false).second, "12 dB/oct");
}

TEST_F (GraphReadouts, BandReadoutBoxFollowsNodeOrHandleAndFlipsAtTheRightEdge)
{
    enableBand (0, { 0, 1000.0f, 6.0f, 1.0f, 0, true, -6.0f });
    const auto plot = graph->plotArea();
    const auto settings = band (0);

    const auto node = graph->bandReadoutAnchor (0, settings, false);
    EXPECT_EQ (node, graph->nodePosition (settings));
    const auto handle = graph->bandReadoutAnchor (0, settings, true);
    EXPECT_EQ (handle, graph->rangeHandlePosition (0));
    EXPECT_NE (handle, node);

    const auto box = graph->bandReadoutBox (node);
    EXPECT_EQ (box, juce::Rectangle<float> (node.x + 36.0f, node.y + 18.0f, 136.0f, 43.0f));

    // The box needs 36 + 136 = 172 pixels to the right of its anchor and has only 150 here, so it
    // flips. It then starts 154 to the left, which leaves a gap of 18. Vertically it would start
    // above the plot and is held at the top.
    const juce::Point<float> nearRight (plot.getRight() - 150.0f, plot.getY() - 40.0f);
    const auto flipped = graph->bandReadoutBox (nearRight);
    EXPECT_FLOAT_EQ (flipped.getX(), nearRight.x - 154.0f);
    EXPECT_FLOAT_EQ (flipped.getY(), plot.getY());
    EXPECT_FLOAT_EQ (graph->bandReadoutBox ({ 300.0f, plot.getBottom() }).getBottom(), plot.getBottom());

    // Drawn: the box covers its shadow's offset and shows the panel colour inside.
    graph->hoverBand = 0;
    const auto image = paint();
    // The box is 136 wide, so 60 right of the centre is still 8 pixels inside its edge.
    const auto inside = box.getCentre().toInt() + juce::Point<int> (60, 0);
    EXPECT_LE (channelDistance (image.getPixelAt (inside.x, inside.y), theme.panel), 12);
    graph->hoverBand = -1;
}

TEST_F (GraphReadouts, PointerReadoutInsideAndJustOutsideThePlot)
{
    const auto plot = graph->plotArea();
    juce::String text;
    juce::Rectangle<float> box;

    const juce::Point<float> inside (graph->frequencyToX (445.0), graph->gainToY (-3.0));
    ASSERT_TRUE (graph->pointerReadout (inside, text, box));
    EXPECT_FLOAT_EQ (box.getWidth(), 194.0f);
    EXPECT_FLOAT_EQ (box.getHeight(), 19.0f);
    EXPECT_FLOAT_EQ (box.getY(), plot.getBottom() - 23.0f);
    // Read back from the position, because the float x may not give exactly 445 Hz and the
    // expected text must use the same value.
    const auto f = graph->xToFrequency (inside.x);
    EXPECT_EQ (text, vorelui::Graph::frequencyText (f) + dot() + vorelui::Graph::noteName (f, true) + dot() +
                         juce::String (graph->yToGain (inside.y), 1) + " dB");
    EXPECT_TRUE (text.endsWith ("-3.0 dB"));

    const juce::Point<float> below (inside.x, plot.getBottom() + 10.0f);
    // Below the plot there is no gain to show, so the text loses its third part and the box is 40
    // narrower.
    ASSERT_TRUE (graph->pointerReadout (below, text, box));
    EXPECT_FLOAT_EQ (box.getWidth(), 154.0f);
    EXPECT_EQ (text, vorelui::Graph::frequencyText (f) + dot() + vorelui::Graph::noteName (f, true));

    EXPECT_TRUE (graph->pointerReadout ({ inside.x, plot.getY() - 13.0f }, text, box));
    // The band around the plot is 13 pixels high. Its upper limit is included and its lower one is
    // not, as with a JUCE rectangle's contains; the plot's right edge is outside for the same
    // reason.
    EXPECT_FALSE (graph->pointerReadout ({ inside.x, plot.getY() - 13.1f }, text, box));
    EXPECT_TRUE (graph->pointerReadout ({ inside.x, plot.getBottom() + 12.9f }, text, box));
    EXPECT_FALSE (graph->pointerReadout ({ inside.x, plot.getBottom() + 13.0f }, text, box));
    EXPECT_FALSE (graph->pointerReadout ({ plot.getRight(), inside.y }, text, box));

    // Held inside the plot horizontally.
    ASSERT_TRUE (graph->pointerReadout ({ plot.getX() + 2.0f, inside.y }, text, box));
    EXPECT_FLOAT_EQ (box.getX(), plot.getX());
    ASSERT_TRUE (graph->pointerReadout ({ plot.getRight() - 1.0f, inside.y }, text, box));
    EXPECT_FLOAT_EQ (box.getRight(), plot.getRight());

    EXPECT_EQ (vorelui::Graph::frequencyText (999.94), "999.9 Hz");
    EXPECT_EQ (vorelui::Graph::frequencyText (1000.0), "1.00 kHz");
    EXPECT_EQ (vorelui::Graph::frequencyText (12345.0), "12.35 kHz");

    // The read-out stays inside the area the pointer's moves repaint.
    graph->hasMousePos = true;
    for (const auto x : { plot.getX() + 1.0f, plot.getCentreX(), plot.getRight() - 1.0f })
    {
        graph->lastMousePos = { x, inside.y };
        // Called on the spot: it paints once with the pointer absent and then restores it, so the
        // two images differ only by what the pointer adds.
        const auto none = [&]
        {
            graph->hasMousePos = false;
            auto image = paint();
            graph->hasMousePos = true;
            return image;
        }();
        const auto image = paint();
        const auto area = graph->readoutArea (x);
        EXPECT_GT (changedPixels (none, image, area), 0) << x;
        EXPECT_EQ (changedPixels (none, image, image.getBounds()), changedPixels (none, image, area)) << x;
    }
}

TEST_F (GraphReadouts, WheelMarkerShowsUntilItsTimeInsideThePlot)
{
    enableBand (0, { 0, 1000.0f, 6.0f, 1.0f });
    graph->readoutFrequency = 1000.0;
    const auto none = paint();
    // The marker sits on the response curve, which at the bell's own frequency is at its gain of 6
    // dB.
    const juce::Point<int> centre ((int) std::round (graph->frequencyToX (1000.0)), (int) std::round (graph->gainToY (6.0)));

    graph->readoutUntil = nowMs + 450.0;
    const auto shown = paint();
    EXPECT_LE (channelDistance (shown.getPixelAt (centre.x, centre.y), theme.text), 40);
    EXPECT_NE (shown.getPixelAt (centre.x, centre.y), none.getPixelAt (centre.x, centre.y));

    // The clock now equals the end time exactly, and the marker must already be gone: the end is
    // not part of the interval.
    nowMs += 450.0;
    const auto expired = paint();
    EXPECT_EQ (expired.getPixelAt (centre.x, centre.y), none.getPixelAt (centre.x, centre.y));

    // A summed level above the plot's top draws no marker.
    processor->editorUiState.eqRange = 6;
    graph->readoutUntil = nowMs + 450.0;
    setBand (0, "gain", 12.0f);
    graph->invalidateCaches();
    // An end time in the past hides the marker, so the reference has the same range and gain as
    // the image it is compared with.
    graph->readoutUntil = 0.0;
    const auto highNone = paint();
    graph->readoutUntil = nowMs + 450.0;
    const auto high = paint();
    EXPECT_EQ (changedPixels (highNone, high, high.getBounds()), 0);
}

TEST_F (GraphReadouts, HarmonicsMarkerShowsForTheOpenCardsBandUntilItsTime)
{
    processor->sampleRate = 48000.0;
    struct Case
    {
        double rate, hz;
        bool past;
    };
    // At 48 kHz the marker is past the axis between 22800 Hz, which is 0.95 of half the rate, and
    // 96000 Hz, twice the rate, where it stops counting. At 96 kHz the lower limit is 30 kHz, the
    // right end of the axis.
    const Case cases[] = {
        { 48000.0, 22799.0, false }, { 48000.0, 22801.0, true },  { 48000.0, 95999.0, true },
        { 48000.0, 96000.0, false }, { 96000.0, 29999.0, false }, { 96000.0, 30001.0, true },
    };
    for (const auto& c : cases)
    {
        processor->sampleRate = c.rate;
        EXPECT_EQ (graph->markerPastAxis (c.hz), c.past) << c.rate << " " << c.hz;
    }
    processor->sampleRate = 48000.0;

    enableBand (3, { 0, 1000.0f, 0.0f, 1.0f });
    const auto none = paint();
    // The marker belongs to an open card, so a real one is made for band 3. The graph owns it, and
    // it has to be visible for the marker to be active, as the hidden card further down shows.
    graph->card = std::make_unique<vorelui::BandCard> (*processor, 3, *graph, theme, nullptr);
    graph->addAndMakeVisible (*graph->card);
    // Small and in the corner, so the card stays clear of the plot whose pixels are compared.
    graph->card->setBounds (0, 0, 10, 10);
    graph->cardBand = 3;
    graph->markerBand = 3;
    graph->markerFrequency = 2000.0;
    graph->markerText = "HIGH 2.00 kHz";
    graph->markerUntil = nowMs + 900.0;
    EXPECT_TRUE (graph->isMarkerActive());

    const auto shown = paint();
    const auto x = graph->frequencyToX (2000.0);
    const auto y = (int) graph->gainToY (-12.0);
    EXPECT_LE (channelDistance (shown.getPixelAt ((int) x, y), theme.accent), 60);
    const auto box = graph->harmonicsMarkerBox (x).toNearestInt();
    EXPECT_LE (channelDistance (shown.getPixelAt (box.getX() + 3, box.getBottom() - 3), theme.panelRaised), 6);
    const auto plot = graph->plotArea().toNearestInt();
    EXPECT_EQ (changedPixels (none, shown, shown.getBounds()), changedPixels (none, shown, plot));

    // The box stays inside the plot at both ends.
    const auto s = theme.uiScale;
    EXPECT_FLOAT_EQ (graph->harmonicsMarkerBox (graph->frequencyToX (10.0)).getX(), graph->plotArea().getX() + 3.0f * s);
    EXPECT_FLOAT_EQ (graph->harmonicsMarkerBox (graph->frequencyToX (30000.0)).getRight(),
                     graph->plotArea().getRight() - 3.0f * s);

    // From here one condition changes at a time. The card must be for the marker's band, and the
    // marker ends when the clock reaches its end time.
    graph->cardBand = 2;
    EXPECT_FALSE (graph->isMarkerActive());
    graph->cardBand = 3;
    nowMs += 900.0;
    EXPECT_FALSE (graph->isMarkerActive());
    // Dragging keeps the marker alive after its time has run out, but not once the card is hidden.
    graph->markerDragging = true;
    EXPECT_TRUE (graph->isMarkerActive());
    graph->card->setVisible (false);
    EXPECT_FALSE (graph->isMarkerActive());

    // Its expiry repaints all of what it drew: the box and the line.
    graph->markerDirtyArea = {};
    // The marker is no longer active, so this call clears its band and records the area to
    // repaint. A smaller area would leave parts of the box or the line on screen.
    graph->updateAnimations();
    EXPECT_EQ (graph->markerBand, -1);
    EXPECT_TRUE (graph->markerDirtyArea.contains (box));
    EXPECT_TRUE (graph->markerDirtyArea.contains (juce::Rectangle<int> ((int) x - 1, plot.getY(), 3, plot.getHeight())));
}
