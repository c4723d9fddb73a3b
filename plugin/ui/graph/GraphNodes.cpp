// The band nodes with their labels and the range handles of dynamic bands. One paint first lays
// them out (positions, rectangles and keys), then draws them: at rest every label and handle
// comes from the composite layer 7; while one band is in focus (dragged or the only one
// changing) the others come from layer 7 and that band is drawn live; while the view changes
// without a focus band each band uses its own label and handle layers once its key held for a
// paint.

#include "ContentKey.h"
#include "Graph.h"

#include "ui/editor/Theme.h"

#include <algorithm>
#include <cmath>

namespace vorelui
{

namespace
{
const juce::Colour saturationInk (0xff18283d); // outline and text of a saturation-only node

bool isSaturationOnlyBell (const BandSettings& b) noexcept
{
    return Graph::isSaturationOnlyBell (b);
}

// This looks at the type and kestrum alone, so code that must tell a saturation-only bell apart
// asks isSaturationOnlyBell as well.
bool isSaturatedBell (const BandSettings& b) noexcept
{
    return b.type == 0 && b.kestrum;
}

// Label text and label width both use this test, so the SP tag and the 22 units reserved for it
// come and go together.
bool showsSpectralTag (const BandSettings& b) noexcept
{
    return b.spectral && b.dynamic && b.type == 0 && b.component == 0 && !isSaturationOnlyBell (b);
}

// Expects an enabled band: layOutNodes has already skipped the disabled ones, and this tests only
// the bypass.
bool hasRangeHandle (const BandSettings& b) noexcept
{
    return !b.bypassed && b.dynamic && b.type >= 0 && b.type <= 2 && !isSaturationOnlyBell (b);
}

// Rounds every edge away from the middle, so partly covered edge pixels stay inside the rectangle:
// a span from 10.3 to 20.2 becomes 10 to 21.
juce::Rectangle<int> outwardFrom (float left, float top, float right, float bottom) noexcept
{
    return juce::Rectangle<int>::leftTopRightBottom ((int) std::floor (left), (int) std::floor (top),
                                                     (int) std::ceil (right), (int) std::ceil (bottom));
}
} // namespace

juce::String Graph::nodeLabelText (const BandSettings& band)
{
    static const char* const channelTags[] = { "ST", "M", "S", "L", "R" };
    // The clamp keeps an out-of-range channel inside the five tags. Channel 1 with component 1,
    // type 0 and kestrum set ends up as "M / T P".
    juce::String text (channelTags[std::clamp (band.channel, 0, 4)]);
    if (band.component == 1)
        text << " / T";
    else if (band.component == 2)
        text << " / SU";
    if (isSaturatedBell (band))
        text << " P";
    if (showsSpectralTag (band))
        text << " SP";
    return text;
}

// Measures no text: the width is a sum of fixed parts chosen by the same tests as in
// nodeLabelText, so a new tag there needs its width here. At scale 1 the widest box is 17 + 24 +
// 22 = 63, because the spectral tag requires component 0; the bottom edge lies 18 units above the
// node.
juce::Rectangle<float> Graph::nodeLabelBox (const BandSettings& band, juce::Point<float> c) const
{
    const auto s = Theme::forComponent (*this).uiScale;
    const auto width = ((isSaturatedBell (band) ? 17.0f : 0.0f) + (band.component == 0 ? 24.0f : 42.0f) +
                        (showsSpectralTag (band) ? 22.0f : 0.0f)) *
                       s;
    return { c.x - width / 2.0f, c.y - 34.0f * s, width, 16.0f * s };
}

//==============================================================================
void Graph::layOutNodes()
{
    auto& layout = nodeLayout;
    const auto& f = frame;
    const auto s = f.uiScale;
    const auto bounds = getLocalBounds();
    const auto labelZone = f.plotRect.expanded (1.0f);
    // Nodes stop at the top of the usable axis: 22800 Hz at a rate of 48000, 30000 Hz at 96000.
    // The outer max keeps the upper limit at 10 or more, because std::clamp needs its limits in
    // order.
    const auto topFrequency = std::max (10.0, std::min (0.475 * f.realRate, 30000.0));
    const auto displayDriveScale = driveDisplayScale();

    // The key for layer 7, the labels and handles drawn together. The focus band's index is part
    // of it because that band is left out of the layer, so a change of focus needs another picture
    // even when no band has changed.
    auto composite = ContentKey (keyBasis)
                         .add (f.realRate)
                         .add ((std::int32_t) getWidth())
                         .add ((std::int32_t) getHeight())
                         .add (f.eqRange)
                         .add (f.mono)
                         .add ((std::int32_t) selectedBand)
                         .add ((std::int32_t) f.activeBand)
                         .add ((std::int32_t) hoverBand)
                         .add ((std::int32_t) rangeDragBand)
                         .add ((std::int32_t) f.focusBand)
                         .add ((std::int32_t) f.themeIndex)
                         .add (s);
    layout.united = {};
    const auto unite = [&layout] (juce::Rectangle<int> r)
    { layout.united = layout.united.isEmpty() ? r : layout.united.getUnion (r); };

    for (int b = 0; b < numBands; ++b)
    {
        // Cleared before the enabled test, because the drawing methods decide by these rectangles
        // alone; a band switched off since the last paint would otherwise keep its old label and
        // handle.
        layout.labelRect[b] = {};
        layout.handleRect[b] = {};
        layout.labelKey[b] = layout.handleKey[b] = 0;

        const auto& band = f.snapshot.bands[(size_t) b];
        if (!band.enabled)
            continue;

        // A frequency that is not finite goes to the left end of the axis, since std::clamp would
        // pass a NaN on to the pixel position.
        const auto frequency = std::isfinite (band.frequency) ? std::clamp (band.frequency, 10.0, topFrequency) : 10.0;
        // A saturation-only bell sits at the height of its scaled drive instead of a gain, which
        // is why its label key below also takes in those two values.
        const auto nodeGain =
            isSaturationOnlyBell (band) ? displayDriveScale * totalDrive (band) : nodeDisplayGain (band);
        // Screen y grows downwards, so a positive gain is subtracted: with the centre at 200 and 5
        // pixels per dB, +6 dB lands at 170.
        const juce::Point<float> node (frequencyToX (frequency), f.plotCentreY - (float) nodeGain * f.pixelsPerDb);
        layout.node[b] = node;

        // The label and handle keys carry theme and scale too, so a band's own layers never
        // outlive a palette change that skipped invalidateCaches.
        const auto bandKey = bandCurveKey (b, band) ^ (b == hoverBand ? 1u : 0u);

        // A node outside the plot gets no label, though its band may still get a range handle
        // below. The zone is one pixel larger than the plot because contains() leaves out the
        // right and bottom edges, where a node may lie exactly.
        if (labelZone.contains (node))
        {
            // The half-width must cover the box from nodeLabelBox. At scale 1 a box with the P tag
            // is at most 63 wide, 31.5 each side, within 34; without it the widest is 24 + 22 =
            // 46, 23 each side, within 24. The 36 above leaves 2 units over the box top for its
            // outline.
            const auto hw = (isSaturatedBell (band) ? 34.0f : 24.0f) * s;
            layout.labelRect[b] =
                outwardFrom (node.x - hw, node.y - 36.0f * s, node.x + hw, node.y + 22.0f * s).getIntersection (bounds);
        }
        if (!layout.labelRect[b].isEmpty())
        {
            auto key = ContentKey (keyBasis).add (bandKey).add (isSaturatedBell (band));
            if (isSaturationOnlyBell (band))
                key.add (totalDrive (band)).add (displayDriveScale);
            layout.labelKey[b] = key.add ((std::int32_t) f.themeIndex).add (s).get();
            // The focus band stays out of both the area and the key, so its movement from paint to
            // paint leaves the composite of the other bands valid.
            if (b != f.focusBand)
            {
                unite (layout.labelRect[b]);
                composite.fold ((std::uint64_t) b).add (layout.labelKey[b]);
            }
        }

        if (hasRangeHandle (band))
        {
            const auto p = rangeHandlePosition (b, f.snapshot);
            const auto gy = f.plotCentreY - (float) band.gain * f.pixelsPerDb;
            layout.handle[b] = p;
            // The rectangle spans from the handle to the band's gain line, whichever is higher,
            // because paintRangeHandle draws a stem between the two.
            layout.handleRect[b] =
                outwardFrom (p.x - 16.0f, std::min (p.y, gy) - 17.0f, p.x + 16.0f, std::max (p.y, gy) + 17.0f)
                    .getIntersection (bounds);
            // Whether this band's range is being dragged changes how the handle is drawn, so it
            // belongs in the key; hovering is already mixed into bandKey.
            layout.handleKey[b] = ContentKey (keyBasis)
                                      .add (bandKey)
                                      .add (b == rangeDragBand)
                                      .add ((std::int32_t) f.themeIndex)
                                      .add (s)
                                      .get();
            if (b != f.focusBand)
            {
                if (!layout.handleRect[b].isEmpty())
                    unite (layout.handleRect[b]);
                // Handles fold in 32 + b where labels fold in b, so a label key and a handle key
                // of the same band enter the composite under different numbers: band 3 uses 3 and
                // 35.
                composite.fold ((std::uint64_t) (32 + b)).add (layout.handleKey[b]);
            }
        }
    }
    layout.compositeKey = composite.get();
}

// Must follow layOutNodes in the same paint, since it reads nothing but the stored layout for
// positions, areas and keys. The painters it calls also store each band's key in bandCaches, which
// is how a later paint knows whether a band has held still.
void Graph::drawNodeLabels (juce::Graphics& g)
{
    const auto& layout = nodeLayout;
    const auto focus = frame.focusBand;

    if (focus < 0 && frame.directDraw)
    {
        // Each band through its own layers, drawn live at the first paint after a change.
        for (int b = 0; b < numBands; ++b)
        {
            if (layout.labelRect[b].isEmpty())
                continue;
            auto& cache = bandCaches[(size_t) b];
            const auto key = layout.labelKey[b];
            const auto centre = layout.node[b];
            // A key that differs from the last one is drawn straight to the screen and remembered;
            // if the next paint brings the same key, the band goes through its layer. A band that
            // changes at every paint thus never fills a layer that would be stale at once.
            if (b == dragBand || b == rangeDragBand || key != cache.labelKey)
            {
                cache.labelKey = key;
                paintNodeLabel (b, centre, g);
            }
            else
            {
                cache.labelLayer.draw (g, layout.labelRect[b], key,
                                       [this, b, centre] (juce::Graphics& target)
                                       { paintNodeLabel (b, centre, target); });
            }
        }
        // Handles have a loop of their own so that they lie above all labels. The composite
        // painter keeps the same order, so overlapping bands look alike in both modes.
        for (int b = 0; b < numBands; ++b)
        {
            if (layout.handleRect[b].isEmpty())
                continue;
            auto& cache = bandCaches[(size_t) b];
            const auto key = layout.handleKey[b];
            const auto centre = layout.handle[b];
            if (b == dragBand || b == rangeDragBand || key != cache.handleKey)
            {
                cache.handleKey = key;
                paintRangeHandle (b, centre, g);
            }
            else
            {
                cache.handleLayer.draw (g, layout.handleRect[b], key,
                                        [this, b, centre] (juce::Graphics& target)
                                        { paintRangeHandle (b, centre, target); });
            }
        }
        return;
    }

    // With no label or handle in view there is no area to draw, so the layer's old content is
    // dropped.
    if (layout.united.isEmpty())
        layers[7].invalidate();
    else
        layers[7].draw (g, layout.united, layout.compositeKey,
                        [this, focus] (juce::Graphics& target) { paintLabelsAndHandlesExcept (target, focus); });

    // Drawn after the layer, so the focus band lies on top of the others. Its keys are stored too,
    // so once the focus ends it counts as changed only if it really differs.
    if (focus >= 0 && focus < numBands)
    {
        auto& cache = bandCaches[(size_t) focus];
        if (!layout.labelRect[focus].isEmpty())
        {
            cache.labelKey = layout.labelKey[focus];
            paintNodeLabel (focus, layout.node[focus], g);
        }
        if (!layout.handleRect[focus].isEmpty())
        {
            cache.handleKey = layout.handleKey[focus];
            paintRangeHandle (focus, layout.handle[focus], g);
        }
    }
}

// Paints into layer 7. A skipBand of -1 matches no band, so at rest everything is painted. Storing
// the keys here lets the per-band mode treat these bands as already seen when it takes over.
void Graph::paintLabelsAndHandlesExcept (juce::Graphics& g, int skipBand)
{
    const auto& layout = nodeLayout;
    for (int b = 0; b < numBands; ++b)
    {
        if (b == skipBand || layout.labelRect[b].isEmpty())
            continue;
        bandCaches[(size_t) b].labelKey = layout.labelKey[b];
        paintNodeLabel (b, layout.node[b], g);
    }
    for (int b = 0; b < numBands; ++b)
    {
        if (b == skipBand || layout.handleRect[b].isEmpty())
            continue;
        bandCaches[(size_t) b].handleKey = layout.handleKey[b];
        paintRangeHandle (b, layout.handle[b], g);
    }
}

//==============================================================================
void Graph::paintNodeLabel (int band, juce::Point<float> c, juce::Graphics& g)
{
    // Counts painter runs, whether they draw live or fill a layer.
    ++counters.labelPainterCalls;
    const auto& theme = *frame.theme;
    const auto& b = frame.snapshot.bands[(size_t) band];
    const auto s = frame.uiScale;
    const bool selected = band == selectedBand;
    // A bypassed band keeps its node, faded: every colour of badge and label at 0.35 of its alpha.
    const auto fade = b.bypassed ? 0.35f : 1.0f;
    const bool saturationOnly = isSaturationOnlyBell (b);

    juce::Colour nodeColour;
    if (saturationOnly)
    {
        const auto r = (selected ? 10.0f : 9.0f) * s;
        nodeColour = juce::Colours::white.withAlpha (fade);
        g.setColour (nodeColour);
        g.fillEllipse (c.x - r, c.y - r, 2.0f * r, 2.0f * r);
        g.setColour (saturationInk.withAlpha (fade));
        g.drawEllipse (c.x - r, c.y - r, 2.0f * r, 2.0f * r, 1.2f);
        g.setFont (theme.font (11.0f, Theme::bold));
        g.drawText (juce::String (band + 1),
                    juce::Rectangle<float> (c.x - r - 2.0f, c.y - r - 2.0f, 2.0f * r + 4.0f, 2.0f * r + 4.0f),
                    juce::Justification::centred, true);
    }
    else
    {
        // The fade goes into nodeColour itself, so the label box and its outline, which reuse this
        // colour, are faded without further steps.
        nodeColour = theme.channelColour (b.channel).withMultipliedAlpha (fade);
        theme.drawBandBadge (g, c, nodeColour, band + 1, selected, band == hoverBand);
    }

    const auto box = nodeLabelBox (b, c);
    g.setColour (nodeColour);
    g.fillRoundedRectangle (box, 3.0f);
    g.setColour (nodeColour.withMultipliedAlpha (selected ? 0.72f : 0.38f));
    g.drawRoundedRectangle (box, 3.5f, 0.8f);

    // White text is the default. It gives way to the dark ink on the white saturation-only label,
    // and to the background colour in themes 2 to 4 when the box is bright enough to swallow
    // white.
    juce::Colour textColour = juce::Colours::white;
    if (saturationOnly)
        textColour = saturationInk;
    else if (frame.themeIndex >= 2 && frame.themeIndex <= 4 && nodeColour.getPerceivedBrightness() > 0.52f)
        textColour = theme.background;
    g.setColour (textColour.withMultipliedAlpha (fade));
    g.setFont (theme.font (9.25f, Theme::bold));
    g.drawText (nodeLabelText (b), box, juce::Justification::centred, true);

    // While a band is dragged, the nodes it does not share a channel and component with step back.
    if (frame.activeBand >= 0 && (b.channel != frame.focusChannel || b.component != frame.focusComponent))
    {
        // The cover grows with the badge, so it still hides the whole node above scale 1.
        const auto r = 11.0f * std::max (1.0f, s);
        g.setColour (theme.background.withAlpha (0.75f));
        g.fillEllipse (c.x - r, c.y - r, 2.0f * r, 2.0f * r);
        g.fillRoundedRectangle (box, 3.5f);
    }
}

void Graph::paintRangeHandle (int band, juce::Point<float> h, juce::Graphics& g)
{
    ++counters.handlePainterCalls;
    const auto& theme = *frame.theme;
    const auto& b = frame.snapshot.bands[(size_t) band];
    const bool selected = band == selectedBand;
    const auto colour = theme.channelColour (b.channel);
    // The same gain line as in layOutNodes, whose rectangle has to contain the stem drawn from
    // here.
    const auto gy = frame.plotCentreY - (float) b.gain * frame.pixelsPerDb;

    // The stem runs from the band's gain, which may lie off the plot; it stays inside it.
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (frame.plotPixelRect);

    g.setColour (colour.withAlpha (selected ? 0.75f : 0.45f));
    g.drawLine (h.x, gy, h.x, h.y, 1.0f);
    g.drawLine (h.x - 4.0f, gy, h.x + 4.0f, gy, 0.8f);

    // Only a selected or hovered band gets the theme's full handle. The others get a faint 12 by
    // 16 outline centred on the same point, which keeps a crowded plot readable.
    if (selected || band == hoverBand)
    {
        theme.drawRangeHandle (g, h, colour, band == rangeDragBand || band == hoverBand);
    }
    else
    {
        g.setColour (colour.withAlpha (0.65f));
        g.drawRoundedRectangle (h.x - 6.0f, h.y - 8.0f, 12.0f, 16.0f, 3.0f, 0.9f);
    }
}

} // namespace vorelui
