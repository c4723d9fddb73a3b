// The graph's background layer: panel, plot shading, frequency and level grid, axis labels and
// the toolbar's separators.

#include "Graph.h"

#include "processor/VorelEQProcessor.h"
#include "ui/editor/Theme.h"

#include <cmath>

namespace vorelui
{

namespace
{
// These lines get no label and are drawn fainter than the labelled ones; no frequency stands in
// both lists, so no line is painted twice.
constexpr double minorLinesHz[] = { 30,  40,  60,   70,   80,   90,   150,  300,  400,  600,  700,
                                    800, 900, 1500, 3000, 4000, 6000, 7000, 8000, 9000, 15000 };
constexpr double majorLinesHz[] = { 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000, 30000 };

// Both branches truncate, so 2000 becomes "2k" but 1500 would become "1k". Frequencies of 1000 Hz
// and up in the labelled list therefore have to be whole thousands.
juce::String frequencyLabel (double hz)
{
    return hz < 1000.0 ? juce::String ((int) hz) : juce::String ((int) (hz / 1000.0)) + "k";
}
} // namespace

// Paints the whole layer, not just the labels. It starts by filling the entire component, so
// anything drawn before it is lost.
void Graph::drawAxisLabels (juce::Graphics& g)
{
    ++counters.backgroundPainterCalls;
    const auto& theme = *frame.theme;
    const auto s = frame.uiScale;
    const auto bounds = getLocalBounds().toFloat();
    const auto plot = frame.plotRect;

    g.fillAll (theme.background);
    theme.drawPanel (g, bounds);

    // The inset of one pixel keeps the outermost ring as drawPanel left it, and the clamps stop a
    // component narrower than two pixels from giving a negative size.
    const auto inner =
        juce::Rectangle<float> (bounds.getX() + 1.0f, bounds.getY() + 1.0f, std::max (0.0f, bounds.getWidth() - 2.0f),
                                std::max (0.0f, bounds.getHeight() - 2.0f));
    g.setGradientFill (juce::ColourGradient (theme.panel.brighter (0.02f), 0.0f, bounds.getY(),
                                             theme.panel.darker (0.02f), 0.0f, bounds.getBottom(), false));
    g.fillRect (inner);

    if (frame.themeIndex >= 2 && frame.themeIndex <= 4)
    {
        juce::ColourGradient shade (theme.panel.darker (0.055f), 0.0f, plot.getY(), theme.panel.darker (0.085f), 0.0f,
                                    plot.getBottom(), false);
        shade.addColour (0.54, theme.panel.darker (0.035f));
        g.setGradientFill (shade);
        g.fillRect (plot);
    }

    g.setFont (theme.font (10.5f));

    // Truncating x puts the one-pixel line on a whole pixel, so 100.7 draws at 100 and is not
    // smeared over two columns.
    const auto verticalLine = [&] (double hz)
    { g.fillRect (juce::Rectangle<float> ((float) (int) frequencyToX (hz), plot.getY(), 1.0f, plot.getHeight())); };

    g.setColour (theme.outline.withAlpha (0.13f));
    for (const auto hz : minorLinesHz)
        verticalLine (hz);

    g.setColour (theme.outline.withAlpha (0.5f));
    g.drawRect (plot, 0.7f);

    for (const auto hz : majorLinesHz)
    {
        g.setColour (theme.outline.withAlpha (0.18f));
        verticalLine (hz);
        g.setColour (theme.text.withAlpha (0.8f));
        // The box is 42 wide and starts 21 to the left of the line, which centres the text under
        // it.
        g.drawText (frequencyLabel (hz), (int) frequencyToX (hz) - 21, (int) (plot.getBottom() + 24.0f * s), 42,
                    (int) (18.0f * s), juce::Justification::centred, true);
    }

    const auto range = (int) frame.eqRange;
    // A quarter of the range, so 12 gives rows at every 3 dB. The lower bound of 1 matters for
    // ranges under 4, where the step would truncate to 0 and the loop would never end.
    const auto step = std::max (1, (int) (frame.eqRange * 0.25f));
    const auto labelX = (int) std::lround (3.0f * s);
    // The label column ends 14 scaled pixels before the plot and keeps a width of at least 1. With
    // a scale of 1 and the plot at x 50 it runs from 3 to 36.
    const auto labelWidth = std::max ((int) std::floor (plot.getX() - 14.0f * s), labelX + 1) - labelX;
    const auto labelHeight = (int) std::lround (16.0f * s);
    for (int d = -range; d <= range; d += step)
    {
        // Screen y grows downwards, so positive levels are subtracted: with the centre at 200 and
        // 10 pixels per dB, +3 dB lies at 170.
        const auto y = frame.plotCentreY - (float) d * frame.pixelsPerDb;
        g.setColour (d == 0 ? theme.accent.withAlpha (0.72f) : theme.outline.withAlpha (0.24f));
        g.fillRect (juce::Rectangle<float> (plot.getX(), (float) (int) y, plot.getWidth(), 1.0f));

        auto labelY = (int) std::lround (y) - labelHeight / 2;
        labelY = std::min (labelY, getHeight() - labelHeight - 2);
        // Applied after the bottom limit, so in a very low component the top limit wins.
        labelY = std::max (labelY, (int) plot.getY() + 2);
        g.setColour (theme.text.withAlpha (d == 0 ? 0.92f : 0.78f));
        g.drawText (juce::String (d), labelX, labelY, labelWidth, labelHeight, juce::Justification::centredRight, true);
    }

    // The separators of the toolbar the editor lays over the graph, in the footer's look.
    if (toolbarSeparatorBottom > toolbarSeparatorTop)
    {
        g.setColour (theme.outline.withAlpha (0.42f));
        // A position of zero or less marks an unused slot.
        for (const auto x : toolbarSeparatorX)
            if (x > 0.0f)
                g.fillRect (juce::Rectangle<float> (std::floor (x), toolbarSeparatorTop, 1.0f,
                                                    toolbarSeparatorBottom - toolbarSeparatorTop));
    }
}

} // namespace vorelui
