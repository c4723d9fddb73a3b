// What follows the pointer and the band being edited, drawn live on every paint (a few
// primitives and at most two text boxes): the wheel marker on the summed curve, the hint of an
// add zone, and the value read-out of the edited or hovered band or of the free pointer.

#include "Graph.h"

#include "processor/VorelEQProcessor.h"
#include "ui/editor/Theme.h"

#include <algorithm>
#include <cmath>

namespace vorelui
{

namespace
{
// The band box holds two text rows, 20 and 21 px high, starting 1 px below its top, which leaves 1
// px at the bottom of the 43.
constexpr float bandBoxWidth = 136.0f, bandBoxHeight = 43.0f;
constexpr float pointerBoxHeight = 19.0f;
// The wider box is for the text that also carries a dB value; above and below the plot that part
// is left out.
constexpr float pointerBoxWidthInPlot = 194.0f, pointerBoxWidthBelow = 154.0f;
constexpr float pointerMarginPixels = 13.0f; // the read-out also shows just above and below the plot

// Between the parts of a read-out: two spaces, a middle dot, two spaces.
const juce::String& separator()
{
    // Built once on first use and shared afterwards. The middle dot is two UTF-8 bytes, so the
    // literal has to go through fromUTF8.
    static const auto text = juce::String::fromUTF8 ("  \xc2\xb7  ");
    return text;
}

// Unlike std::clamp, this stays defined when hi is below lo: it then returns lo, so a box larger
// than the plot sticks to the left or top edge. A NaN also ends up at lo.
float clampInto (float v, float lo, float hi) noexcept
{
    return std::max (lo, std::min (v, hi));
}

int cutSlopeDbPerOctave (int slopeIndex) noexcept
{
    // The order is that of the stored index, not of steepness: 6 and 18 dB/oct sit at indices 5
    // and 6. An index outside the table reads as 12.
    static constexpr int slopes[] = { 12, 24, 36, 48, 72, 6, 18 };
    return (slopeIndex >= 0 && slopeIndex < 7) ? slopes[slopeIndex] : 12;
}
} // namespace

juce::String Graph::frequencyText (double hz)
{
    // For example, 440 gives "440.0 Hz" and 1234.5 gives "1.23 kHz".
    return hz >= 1000.0 ? juce::String (hz / 1000.0, 2) + " kHz" : juce::String (hz, 1) + " Hz";
}

juce::String Graph::zoneHintText (int zone)
{
    // The sign gives the side, negative for low and positive for high; a magnitude of 2 means a
    // shelf and 1 a cut. Zone 0 yields an empty text.
    switch (zone)
    {
        case -2:
            return "+ LOW SHELF";
        case 2:
            return "+ HIGH SHELF";
        case -1:
            return "+ LOW CUT";
        case 1:
            return "+ HIGH CUT";
        default:
            return {};
    }
}

float Graph::zoneHintX (int zone) const
{
    const auto plot = plotArea();
    if (zone == -2)
        return frequencyToX (20.0);
    // Half of the highest usable frequency: at 48 kHz that is 22800 / 2 = 11400 Hz, and from about
    // 63.2 kHz upwards the 30000 limit gives 15000 Hz.
    if (zone == 2)
        return frequencyToX (std::min (0.475 * sampleRate(), 30000.0) / 2.0);
    // Cut hints stand 7 px inside the plot edge. Zone 0 would land on the right side here, so
    // callers have to rule it out first, as drawZoneHint does.
    return zone < 0 ? plot.getX() + 7.0f : plot.getRight() - 7.0f;
}

Graph::ReadoutLines Graph::bandReadoutLines (const BandSettings& band, bool rangeDrag)
{
    ReadoutLines lines;
    lines.first = frequencyText (band.frequency) + separator() + noteName (band.frequency, false);
    // The order of these tests matters: a saturation-only Bell shows its drive even during a range
    // drag, and a range drag hides the gain, slope or Q that the type would otherwise show.
    if (isSaturationOnlyBell (band))
        lines.second = "DRIVE " + juce::String (totalDrive (band), 1) + " dB";
    else if (rangeDrag)
        lines.second = "Range " + juce::String (band.range, 1) + " dB";
    else if (band.type >= 0 && band.type <= 2)
        lines.second = juce::String (band.gain, 1) + " dB";
    else if (band.type == 3 || band.type == 4)
        lines.second = juce::String (cutSlopeDbPerOctave (band.slopeIndex)) + " dB/oct";
    else
        lines.second = "Q " + juce::String (band.q, 2);
    return lines;
}

juce::Point<float> Graph::bandReadoutAnchor (int band, const BandSettings& settings, bool rangeDrag) const
{
    // The box follows whatever is being dragged: the range handle during a range drag, otherwise
    // the band's node.
    if (rangeDrag)
        return rangeHandlePosition (band);
    return { frequencyToX (settings.frequency), gainToY (nodeDisplayGain (settings)) };
}

juce::Rectangle<float> Graph::bandReadoutBox (juce::Point<float> anchor) const
{
    // On the left side the offset of 154 is the box width of 136 plus an 18 px gap. With the
    // plot's right edge at 800 and the anchor at 650, 650 + 36 + 136 = 822 is too far, so the box
    // runs from 496 to 632.
    const auto plot = plotArea();
    // Beside the anchor, or to its left where it would pass the plot's right edge.
    const auto x = anchor.x + 36.0f + bandBoxWidth > plot.getRight() ? anchor.x - 154.0f : anchor.x + 36.0f;
    const auto y = clampInto (anchor.y + 18.0f, plot.getY(), plot.getBottom() - bandBoxHeight);
    return { x, y, bandBoxWidth, bandBoxHeight };
}

bool Graph::pointerReadout (juce::Point<float> p, juce::String& text, juce::Rectangle<float>& box) const
{
    const auto plot = plotArea();
    // Written as a negated range test so that NaN coordinates are rejected too. On false, text and
    // box are left untouched.
    if (!(p.x >= plot.getX() && p.x < plot.getRight() && p.y >= plot.getY() - pointerMarginPixels &&
          p.y < plot.getBottom() + pointerMarginPixels))
        return false;

    const auto f = xToFrequency (p.x);
    text = frequencyText (f) + separator() + noteName (f, true);
    auto width = pointerBoxWidthBelow;
    if (p.y >= plot.getY() && p.y < plot.getBottom())
    {
        text << separator() << juce::String (yToGain (p.y), 1) << " dB";
        width = pointerBoxWidthInPlot;
    }
    // The box follows the pointer horizontally but keeps a fixed height, its lower edge 4 px above
    // the plot's bottom.
    box = { clampInto (p.x - width / 2.0f, plot.getX(), plot.getRight() - width), plot.getBottom() - 23.0f, width,
            pointerBoxHeight };
    return true;
}

int Graph::readoutBand() const
{
    // A range drag wins over a node drag, and both win over hovering, so the read-out stays with
    // the dragged band while the pointer passes over others. A negative result means that no band
    // is concerned.
    const auto band = rangeDragBand >= 0 ? rangeDragBand : dragBand >= 0 ? dragBand : hoverBand;
    return band < numBands ? band : -1;
}

//==============================================================================
void Graph::drawWheelMarker (juce::Graphics& g)
{
    // The time is checked only while painting, so the marker goes with the first paint at or after
    // readoutUntil.
    if (!(nowMs() < readoutUntil))
        return;
    const auto plot = frame.plotRect;
    const auto x = frequencyToX (readoutFrequency);
    const auto y = gainToY (responseDbAt (readoutFrequency));
    // A point outside the plot hides the marker instead of pinning it to the edge, where it would
    // suggest a wrong level.
    if (!(x >= plot.getX() && x < plot.getRight() && y >= plot.getY() && y < plot.getBottom()))
        return;

    const auto& theme = *frame.theme;
    // Halo, ring and dot are painted from back to front; each offset is half the size, which keeps
    // them concentric on the curve.
    g.setColour (theme.accent.withAlpha (0.12f));
    g.fillEllipse (x - 9.0f, y - 9.0f, 18.0f, 18.0f);
    g.setColour (theme.accent.withAlpha (0.92f));
    g.drawEllipse (x - 5.2f, y - 5.2f, 10.4f, 10.4f, 1.25f);
    g.setColour (theme.text.withAlpha (0.96f));
    g.fillEllipse (x - 2.25f, y - 2.25f, 4.5f, 4.5f);
}

void Graph::drawZoneHint (juce::Graphics& g)
{
    if (hoverZone == 0)
        return;
    const auto plot = frame.plotRect;
    const auto x = zoneHintX (hoverZone);
    const auto& theme = *frame.theme;
    g.setColour (theme.accent.withAlpha (0.5f));
    g.drawLine (x, plot.getY(), x, plot.getBottom(), 1.0f);
    g.setFont (theme.font (11.0f));
    // The text lies on the inner side of the line: it starts 5 px to the right for low zones and
    // ends 4 px to the left for high ones.
    g.drawText (zoneHintText (hoverZone), hoverZone < 0 ? (int) (x + 5.0f) : (int) (x - 104.0f),
                (int) (plot.getBottom() - 25.0f), 100, 20, juce::Justification::centred, true);
}

void Graph::drawValueReadout (juce::Graphics& g)
{
    const auto& theme = *frame.theme;
    const auto band = readoutBand();
    if (band >= 0)
    {
        const auto& settings = frame.snapshot.bands[(size_t) band];
        // Range and node drags share this box, so the text and the anchor both depend on this one
        // flag and cannot disagree.
        const bool rangeDrag = band == rangeDragBand;
        const auto lines = bandReadoutLines (settings, rangeDrag);
        const auto box = bandReadoutBox (bandReadoutAnchor (band, settings, rangeDrag));
        const auto channel = theme.channelColour (settings.channel);

        // The shadow comes first, 2 px lower, so that the panel covers all but its lower rim.
        g.setColour (juce::Colour (0xff000000).withAlpha (0.24f));
        g.fillRoundedRectangle (box.translated (0.0f, 2.0f), 5.0f);
        g.setColour (theme.panel.withAlpha (0.94f));
        g.fillRoundedRectangle (box, 5.0f);
        g.setColour (theme.accent.withAlpha (0.35f));
        g.drawRoundedRectangle (box, 5.0f, 0.85f);
        g.setColour (channel.withAlpha (0.58f));
        g.drawLine (box.getX() + 6.0f, box.getY() + 0.6f, box.getX() + 130.0f, box.getY() + 0.6f, 0.75f);

        g.setColour (theme.text);
        g.setFont (theme.font (11.5f, Theme::bold));
        g.drawText (lines.first, juce::Rectangle<float> (box.getX() + 5.0f, box.getY() + 1.0f, 126.0f, 20.0f),
                    juce::Justification::centred, true);
        g.setColour (channel.interpolatedWith (theme.text, 0.68f));
        g.setFont (theme.font (11.0f));
        g.drawText (lines.second, juce::Rectangle<float> (box.getX() + 5.0f, box.getY() + 21.0f, 126.0f, 21.0f),
                    juce::Justification::centred, true);
        // The band's box replaces the pointer's, so the two are not shown together.
        return;
    }

    juce::String text;
    juce::Rectangle<float> box;
    // hasMousePos is tested first, so lastMousePos is not used without a pointer; text and box are
    // filled in only when pointerReadout succeeds.
    if (!hasMousePos || !pointerReadout (lastMousePos, text, box))
        return;
    g.setColour (juce::Colour (0xff000000).withAlpha (0.2f));
    g.fillRoundedRectangle (box.translated (0.0f, 1.5f), 4.5f);
    g.setColour (theme.panel.withAlpha (0.93f));
    g.fillRoundedRectangle (box, 4.5f);
    g.setColour (theme.accent.withAlpha (0.32f));
    g.drawRoundedRectangle (box, 4.5f, 0.75f);
    g.setColour (theme.text.withAlpha (0.9f));
    g.setFont (theme.font (10.5f, Theme::bold));
    g.drawText (text, juce::Rectangle<float> (box.getX() + 6.0f, box.getY() + 1.0f, std::max (0.0f, box.getWidth() - 12.0f), 17.0f),
                juce::Justification::centred, true);
}

} // namespace vorelui
