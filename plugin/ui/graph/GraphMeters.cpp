// The IN and OUT meter strips in the graph's right margin. What changes only with the layout,
// the theme or the pointer (strip bodies, titles, scale, gain tracks) sits in layer 8; each
// strip's full level gradient sits in layer 9 or 10 and is shown through a clip of the level's
// height, so a moving level costs two clipped blits. The level glow, peak outline, over flag,
// gain handle and value text are drawn live at every paint.

#include "ContentKey.h"
#include "Graph.h"

#include "ui/editor/Theme.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorelui
{

namespace
{
// Draws both level meters and the gain handles on them, splitting the work by how often it
// changes. drawMeterStrips first draws the cached layer made by paintMeterStatics, then for each
// strip the glow, the clipped gradient made by paintMeterBar, the peak and over signs, the handle
// and the value text. A layer is tied to a content key, so whatever its painter reads that can
// change has to be part of that key. The painters take theme and scale from frame, which must be
// filled in before drawing starts.
constexpr float meterFloorDb = -60.0f;
constexpr float meterSpanDb = 72.0f;     // -60 dB at a strip's bottom to +12 dB at its top
constexpr float silentBelowDb = -100.0f; // at or below this a meter reads "-inf"
constexpr float peakOutlineAboveDb = -3.0f;
constexpr int silentTextValue = -10000;
constexpr int infiniteTextValue = std::numeric_limits<int>::max();
constexpr float largestShownDb = 999.9f;
} // namespace

// Maps a level to the filled share of a strip: -60 dB gives 0, -24 dB gives 0.5, 0 dB about 0.83,
// and 12 dB or more gives 1. NaN is caught first because std::clamp would pass it through into the
// geometry.
float Graph::meterFraction (float levelDb) noexcept
{
    if (std::isnan (levelDb))
        return 0.0f;
    return std::clamp ((levelDb - meterFloorDb) / meterSpanDb, 0.0f, 1.0f);
}

// Compares levels as whole tenths of a dB, so -12.34 becomes -123 and "-12.3", and the string is
// rebuilt only when the shown digits change. Real levels give values from -1000 to 9999, so
// neither sentinel can collide with one. Positive infinity is tested first, since the limit to
// largestShownDb would otherwise turn it into 999.9.
bool Graph::updateMeterText (float levelDb, int& cachedValue, juce::String& cachedText)
{
    int value = silentTextValue;
    if (std::isinf (levelDb) && levelDb > 0.0f)
        value = infiniteTextValue;
    else if (levelDb > silentBelowDb) // false for NaN: a level that is not a number is silence
        value = (int) std::lround (10.0f * std::min (levelDb, largestShownDb));

    if (value == cachedValue)
        return false;
    cachedValue = value;
    if (value == silentTextValue)
        cachedText = "-inf";
    else if (value == infiniteTextValue)
        cachedText = "+inf";
    else
        cachedText = juce::String ((double) value / 10.0, 1);
    return true;
}

void Graph::drawMeterStrips (juce::Graphics& g, const SettingsSnapshot& snapshot)
{
    const auto& theme = *frame.theme;
    const auto s = frame.uiScale;
    const int valueHover = hasMousePos ? meterValueAt (lastMousePos) : -1;

    const auto left = std::max ((int) std::floor (meterStripArea (0).getX() - 14.0f * s), 0);
    const juce::Rectangle<int> staticArea (left, 0, getWidth() - left, getHeight());
    // Holds the size, theme, scale and hover or drag state that paintMeterStatics depends on. The
    // gains and levels are left out on purpose: they are drawn live below, and adding them would
    // repaint the layer at each change.
    const auto staticKey = ContentKey (keyBasis)
                               .add ((std::int32_t) getWidth())
                               .add ((std::int32_t) getHeight())
                               .add ((std::int32_t) frame.themeIndex)
                               .add (s)
                               .add ((std::int32_t) valueHover)
                               .add ((std::int32_t) hoverMeter)
                               .add ((std::int32_t) meterDrag)
                               .get();
    layers[8].draw (g, staticArea, staticKey, [this] (juce::Graphics& target) { paintMeterStatics (target); });

    for (int k = 0; k < 2; ++k)
    {
        const auto strip = meterStripArea (k);
        const auto x = strip.getX(), y = strip.getY(), w = strip.getWidth(), h = strip.getHeight();
        const auto bottom = strip.getBottom();
        const auto level = meterLevelDb[k];
        const auto filled = meterFraction (level) * h;
        const bool active = hoverMeter == k || meterDrag == k;

        if (filled > 0.0f)
        {
            g.setColour (theme.accentLight.withAlpha (0.1f));
            g.fillRoundedRectangle ({ x - 3.0f, bottom - filled, w + 6.0f, filled }, 3.0f);

            // The image holds the whole gradient; the clip shows the level's part of it.
            const auto geometry =
                ContentKey (keyBasis).add ((std::int32_t) frame.themeIndex).add (s).add (y).add (w).add (h).get();
            // Undoes the clip at the end of this block; without it the peak outline, handle and
            // texts below would be cut to the filled part.
            juce::Graphics::ScopedSaveState state (g);
            // An empty clip returns false, and the blit is skipped. The level affects this clip
            // but not the layer's key, so a moving level reuses the same image.
            if (g.reduceClipRegion (
                    juce::Rectangle<float> (x, bottom - filled, w, filled).getSmallestIntegerContainer()))
                layers[(size_t) (9 + k)].draw (
                    g, strip.getSmallestIntegerContainer(), ContentKey (keyBasis).add (geometry).get(),
                    [this, strip] (juce::Graphics& target) { paintMeterBar (target, strip); });
        }

        if (level > peakOutlineAboveDb)
        {
            g.setColour (theme.accentLight.withAlpha (0.18f));
            g.drawRoundedRectangle ({ x - 2.0f, y - 2.0f, w + 4.0f, h + 4.0f }, 3.0f, 2.0f);
        }

        if (meterOver[k])
        {
            g.setColour (theme.accent);
            g.fillRect (juce::Rectangle<float> (x, y, w, 4.0f));
        }

        // Gain handle on the track at the strip's foot.
        const auto gain = (float) (k == 0 ? snapshot.globals.inputGainDb : snapshot.globals.outputGainDb);
        const auto gy = meterGainToY (gain);
        // Centres the 16 by 7 pixel handle on the strip's middle and on the gain's y.
        const auto hx = x + w / 2.0f - 8.0f, hy = gy - 3.5f;
        auto bodyAlpha = 0.15f, dotAlpha = 0.82f;
        if (active)
        {
            g.setColour (theme.accent.withAlpha (0.14f));
            g.fillRoundedRectangle ({ hx - 3.0f, hy - 2.0f, 22.0f, 11.0f }, 4.0f);
            bodyAlpha = 0.28f;
            dotAlpha = 1.0f;
        }
        const juce::Rectangle<float> handle (hx, hy, 16.0f, 7.0f);
        g.setColour (theme.accent.withAlpha (bodyAlpha));
        g.fillRoundedRectangle (handle, 3.0f);
        g.setColour (juce::Colours::black.withAlpha (0.95f));
        g.drawRoundedRectangle (handle, 3.0f, 1.1f);
        g.setColour (theme.accent.withAlpha (dotAlpha));
        g.fillEllipse (x + w / 2.0f - 1.6f, gy - 1.6f, 3.2f, 3.2f);

        // The value and text caches are kept per strip, so a change on one side does not rebuild
        // the other's string.
        if (updateMeterText (level, meterLabelValue[k], meterLabelText[k]))
            ++counters.meterTextBuilds;
        g.setFont (theme.font (10.4f, Theme::bold));
        g.setColour (theme.text.withAlpha (0.88f));
        // The casts put the text box on whole pixels even when the strip lies between them.
        g.drawText (meterLabelText[k],
                    juce::Rectangle<float> ((float) ((int) x - 12), (float) (int) (y + h + 4.0f), 34.0f, 18.0f),
                    juce::Justification::centred, true);

        if (active)
        {
            // Ends 81 pixels above the strip's foot, 10 above the top of the gain track, and
            // reaches mostly to the left of the strip.
            const juce::Rectangle<float> box (x - (k == 0 ? 52.0f : 50.0f), bottom - 99.0f, 54.0f, 18.0f);
            g.setColour (theme.panel.withAlpha (0.94f));
            g.fillRoundedRectangle (box, 4.0f);
            g.setColour (theme.accent.withAlpha (0.35f));
            g.drawRoundedRectangle (box, 4.0f, 0.75f);
            g.setColour (theme.text.withAlpha (0.92f));
            g.setFont (theme.font (9.4f, Theme::bold));
            g.drawText ((k == 0 ? "IN " : "OUT ") + juce::String (gain, 1) + " dB", box, juce::Justification::centred,
                        true);
        }
    }
}

void Graph::paintMeterStatics (juce::Graphics& g)
{
    ++counters.meterStaticPainterCalls;
    const auto& theme = *frame.theme;
    const auto s = frame.uiScale;
    // Must be worked out exactly as in drawMeterStrips, whose key carries this value; a different
    // rule here would leave the wrong title lit in the cached image.
    const int valueHover = hasMousePos ? meterValueAt (lastMousePos) : -1;

    for (int k = 0; k < 2; ++k)
    {
        const auto strip = meterStripArea (k);
        const auto x = strip.getX(), y = strip.getY(), w = strip.getWidth(), h = strip.getHeight();
        const bool active = hoverMeter == k || meterDrag == k;

        g.setFont (theme.font (9.6f, Theme::bold));
        g.setColour ((valueHover == k ? theme.text : theme.textDim).withAlpha (0.9f));
        g.drawText (k == 0 ? "IN" : "OUT", (int) (x - 10.0f * s), (int) (12.0f * s), (int) (30.0f * s),
                    (int) (17.0f * s), juce::Justification::centred, true);

        g.setColour (theme.panel);
        g.fillRoundedRectangle (strip, 2.0f);
        g.setColour (theme.outline.withAlpha (0.42f));
        g.drawRoundedRectangle (strip, 2.0f, 0.75f);

        if (k == 0)
        {
            g.setFont (theme.font (8.5f));
            g.setColour (theme.text.withAlpha (0.8f));
            // Labels run from 12 down to -54 and follow the same scale as meterFraction: 0 stands
            // a sixth of the way down, -24 halfway. The 7 is half the text box's height, which
            // centres each number on its level.
            for (int v = 12; v > -60; v -= 6)
                g.drawText (juce::String (v), (int) (x + w + 3.0f),
                            (int) (y + h * (1.0f - (float) (v + 60) / meterSpanDb) - 7.0f), (int) (20.0f * s), 14,
                            juce::Justification::centred, true);
        }

        const auto centreX = x + w / 2.0f;
        // The track is 66 pixels long whatever the strip's height or the scale, with its cross
        // mark 38 pixels above the foot.
        const auto trackTop = strip.getBottom() - 71.0f, trackBottom = strip.getBottom() - 5.0f;
        const auto trackMiddle = (trackTop + trackBottom) / 2.0f;
        g.setColour (theme.text.withAlpha (active ? 0.13f : 0.065f));
        g.drawLine (centreX, trackTop, centreX, trackBottom, 0.8f);
        g.setColour (theme.text.withAlpha (0.18f));
        g.drawLine (centreX - 4.0f, trackMiddle, centreX + 4.0f, trackMiddle, 0.8f);
    }
}

void Graph::paintMeterBar (juce::Graphics& g, juce::Rectangle<float> strip)
{
    ++counters.meterBarPainterCalls;
    const auto& theme = *frame.theme;
    const bool sunset = frame.themeIndex == Theme::sunset;
    const auto foot = sunset ? theme.accentLight : theme.accent;
    const auto head = sunset ? juce::Colour (0xffffaa87) : theme.accent.interpolatedWith (theme.accentLight, 0.4f);
    // Spans the full strip, not the filled part, so a given height has the same colour at any
    // level. Equal x values make the gradient vertical.
    g.setGradientFill (juce::ColourGradient (foot, 0.0f, strip.getBottom(), head, 0.0f, strip.getY(), false));
    g.fillRoundedRectangle (strip, 2.0f);
}

} // namespace vorelui
