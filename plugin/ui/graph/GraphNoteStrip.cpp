// The piano-key strip under the plot (cached in its layer: it changes only with the rate, the
// size, the theme and the scale), the key of the note being pointed at or dragged, note names
// for the read-outs, and the marker line of the harmonics range the open band card edits.

#include "ContentKey.h"
#include "Graph.h"

#include "processor/VorelEQProcessor.h"
#include "ui/editor/Theme.h"

#include <algorithm>
#include <cmath>

namespace vorelui
{

namespace
{
// The theme index that gets its own, darker set of key colours.
constexpr int graphiteTheme = 3;
constexpr double markerBeyondLimitHz = 96000.0; // the highest harmonics frequency a card sets

// Equal temperament with note 69 at 440 Hz. Fractional notes are allowed and give the borders
// between keys: 69.5 is about 452.9 Hz.
double noteFrequency (double note) noexcept
{
    return 440.0 * std::exp2 ((note - 69.0) / 12.0);
}
} // namespace

bool Graph::isBlackKey (int note) noexcept
{
    // The second modulo brings negative notes into 0 to 11, since % keeps the sign in C++: -2
    // becomes 10, a black key.
    switch (((note % 12) + 12) % 12)
    {
        case 1:
        case 3:
        case 6:
        case 8:
        case 10:
            return true;
        default:
            return false;
    }
}

int Graph::noteNumber (double frequency) noexcept
{
    // Written as a negated comparison so that NaN also returns -1, together with zero and negative
    // frequencies.
    if (!(frequency > 0.0))
        return -1;
    if (!std::isfinite (frequency))
        return 69;
    // Rounds to the nearest note: 450 Hz gives 69.39 and so 69. The limits are longs because
    // std::lround returns a long and std::clamp wants a single type.
    return (int) std::clamp (std::lround (12.0 * std::log2 (frequency / 440.0) + 69.0), 0l, 180l);
}

juce::String Graph::noteName (double frequency, bool withCents)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    const bool usable = std::isfinite (frequency) && frequency > 0.0;
    // An unusable frequency is shown as note 69, which also keeps the -1 of noteNumber from
    // indexing the name table.
    const auto n = usable ? noteNumber (frequency) : 69;
    // Octaves are counted so that note 60 is C4: 69 / 12 - 1 gives 4 and 69 % 12 gives A, hence
    // A4.
    auto text = juce::String (names[n % 12]) + juce::String (n / 12 - 1);
    if (withCents && usable)
    {
        // The distance to the nearest note in hundredths of a semitone: 450 Hz is "A4 +39 ct" and
        // 430 Hz is "A4 -40 ct", where the minus comes from the number itself. Rounding keeps the
        // value within 50 either way unless noteNumber hit its limits of 0 or 180; the clamp
        // covers that case.
        const auto cents = std::lround (1200.0 * std::log2 (frequency / noteFrequency (n)));
        if (cents != 0)
            text << (cents >= 1 ? " +" : " ") << juce::String ((int) std::clamp (cents, -50l, 50l)) << " ct";
    }
    return text;
}

//==============================================================================
juce::Rectangle<float> Graph::noteStripArea() const
{
    // The highlight and the single keys use this rectangle, while the cached strip builds its own
    // from the frame values. The two must stay equal, or a highlighted key would not sit on the
    // key beneath it.
    const auto plot = plotArea();
    return { plot.getX(), plot.getBottom(), plot.getWidth(), 16.0f * Theme::forComponent (*this).uiScale };
}

void Graph::drawNoteStrip (juce::Graphics& g)
{
    const auto plot = frame.plotRect;
    const juce::Rectangle<float> strip (plot.getX(), plot.getBottom(), plot.getWidth(), 16.0f * frame.uiScale);
    if (strip.toNearestInt().isEmpty())
        return;
    const auto key = ContentKey (keyBasis)
                         .add (frame.realRate)
                         .add ((std::int32_t) getWidth())
                         .add ((std::int32_t) getHeight())
                         .add ((std::int32_t) frame.themeIndex)
                         .add (frame.uiScale)
                         .get();
    // The layer's area is rounded outwards because the plot's edges may fall between pixels.
    layers[3].draw (g, strip.getSmallestIntegerContainer(), key,
                    [this, strip] (juce::Graphics& target)
                    { paintNoteStrip (target, strip, firstStripNote, lastStripNote); });
}

void Graph::paintNoteStrip (juce::Graphics& g, juce::Rectangle<float> strip, int firstNote, int lastNote)
{
    ++counters.noteStripPainterCalls;
    const auto& theme = Theme::forComponent (*this);
    const bool graphite = theme.themeIndex == graphiteTheme;
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (strip.toNearestInt());

    g.setColour (theme.background.withAlpha (0.88f));
    g.fillRect (strip);
    g.setColour (theme.outline.withAlpha (0.72f));
    g.fillRect (juce::Rectangle<float> (strip.getX(), strip.getY(), strip.getWidth(), 1.0f));

    const auto fill = juce::Colour (graphite ? 0xff9097a1 : 0xffc8cdd2).withAlpha (0.74f);
    const auto edge = juce::Colour (graphite ? 0xff3a4149 : 0xff626970).withAlpha (0.52f);
    // White keys first, black keys in a second pass, so that no white key or outline painted later
    // can cover a black one.
    for (int n = firstNote; n <= lastNote; ++n)
    {
        if (isBlackKey (n))
            continue;
        // A white key reaches half a semitone to either side of its note: note 69 covers about
        // 427.5 to 452.9 Hz.
        const auto xa = frequencyToX (noteFrequency (n - 0.5));
        const auto xb = frequencyToX (noteFrequency (n + 0.5));
        const auto key = juce::Rectangle<float>::leftTopRightBottom (xa, strip.getY() + 1.0f, xb, strip.getBottom())
                             .getIntersection (strip);
        // Keys beyond the ends of the strip are empty after the intersection. The negated form
        // drops NaN sizes as well.
        if (!(key.getWidth() > 0.0f && key.getHeight() > 0.0f))
            continue;
        g.setColour (fill);
        g.fillRect (key);
        g.setColour (edge);
        g.drawRect (key, 0.55f);
    }
    for (int n = firstNote; n <= lastNote; ++n)
        if (isBlackKey (n))
            paintNoteKey (g, n, false);
}

void Graph::paintNoteKey (juce::Graphics& g, int note, bool highlighted)
{
    const auto& theme = Theme::forComponent (*this);
    const bool graphite = theme.themeIndex == graphiteTheme;
    const auto strip = noteStripArea();
    // A black key takes 0.68 of its semitone's width, but at least 2 pixels so that it stays
    // visible on a narrow plot.
    const auto w = std::max (0.68f * (frequencyToX (noteFrequency (note + 0.5)) - frequencyToX (noteFrequency (note - 0.5))),
                             2.0f);
    const auto key = juce::Rectangle<float> (frequencyToX (noteFrequency (note)) - w / 2.0f, strip.getY() + 1.0f, w,
                                             0.67f * strip.getHeight())
                         .getIntersection (strip);
    if (!(key.getWidth() > 0.0f && key.getHeight() > 0.0f))
        return;

    if (highlighted)
    {
        g.setColour (theme.accent.darker (0.4f).withAlpha (0.99f));
        g.fillRoundedRectangle (key, 1.0f);
        g.setColour (theme.accent.withAlpha (0.96f));
        g.drawRoundedRectangle (key, 1.0f, 1.0f);
        return;
    }
    g.setColour (juce::Colour (graphite ? 0xff080a0d : 0xff0d1013).withAlpha (0.985f));
    g.fillRoundedRectangle (key, 1.0f);
    g.setColour (juce::Colour (graphite ? 0xff323841 : 0xff4b5158).withAlpha (0.62f));
    g.drawRoundedRectangle (key, 1.0f, 0.55f);
}

// A range drag comes before a node drag, and both come before the pointer. The dragged band's own
// frequency is used, so the lit key follows the band even where the pointer has left it.
int Graph::highlightedNote (const SettingsSnapshot& snapshot) const
{
    const auto band = rangeDragBand >= 0 ? rangeDragBand : dragBand;
    if (band >= 0 && band < numBands)
        return noteNumber (snapshot.bands[(size_t) band].frequency);
    // Reached with a band only when its index is out of range; then nothing is lit, not even the
    // key under the pointer.
    if (band >= 0 || !hasMousePos)
        return -1;
    // Only the pointer's x counts, so the key lights up at any height of the pointer.
    return noteNumber (xToFrequency (lastMousePos.x));
}

void Graph::drawNoteHighlight (juce::Graphics& g, int note)
{
    // This also ends the work for notes outside the strip's range, before any clip is set.
    if (note < firstStripNote || note > lastStripNote)
        return;
    const auto strip = noteStripArea();
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (strip.toNearestInt());

    if (isBlackKey (note))
    {
        paintNoteKey (g, note, true);
        return;
    }

    const auto& theme = Theme::forComponent (*this);
    // The white key is cut at the strip's ends, so its outline still closes when the note lies
    // partly outside.
    const auto left = std::max (strip.getX(), frequencyToX (noteFrequency (note - 0.5)));
    const auto right = std::min (strip.getRight(), frequencyToX (noteFrequency (note + 0.5)));
    const juce::Rectangle<float> key (left, strip.getY() + 1.0f, right - left, strip.getHeight() - 1.0f);
    if (key.getWidth() > 0.0f && key.getHeight() > 0.0f)
    {
        const auto base = juce::Colour (theme.themeIndex == graphiteTheme ? 0xff9097a1 : 0xffc8cdd2);
        g.setColour (base.interpolatedWith (theme.accent, 0.2f).withAlpha (0.92f));
        g.fillRect (key);
        g.setColour (theme.accent.withAlpha (0.96f));
        g.drawRect (key, 1.0f);
    }
    // The black neighbours lie over the white key's edges.
    if (note > firstStripNote && isBlackKey (note - 1))
        paintNoteKey (g, note - 1, false);
    // Each neighbour is repainted unlit, and only if it belongs to the strip's own range.
    if (note < lastStripNote && isBlackKey (note + 1))
        paintNoteKey (g, note + 1, false);
}

//==============================================================================
juce::Rectangle<float> Graph::harmonicsMarkerBox (float x) const
{
    const auto s = Theme::forComponent (*this).uiScale;
    const auto plot = plotArea();
    const auto width = 126.0f * s;
    // 63 is half of the box's 126, so the box is centred on the marker until it nears a side.
    const auto wanted = x - 63.0f * s;
    auto left = std::max (wanted, plot.getX() + 3.0f * s);
    // At scale 1, with a plot from 0 to 800, a marker at x = 790 wants 727 but gets 671, so the
    // box ends 3 short of the edge. This test comes last, so the right margin wins where the plot
    // is too narrow for both.
    if (wanted > plot.getRight() - 3.0f * s - width)
        left = plot.getRight() - 3.0f * s - width;
    return { left, plot.getY() + 7.0f * s, width, 21.0f * s };
}

// True for a frequency above the end of the axis but below the highest value a card sets. At a
// rate of 48000 the axis ends at 22800 Hz: 25000 is past it, 20000 is not, and 96000 itself never
// counts.
bool Graph::markerPastAxis (double frequency) const
{
    return frequency < markerBeyondLimitHz && frequency > std::min (0.475 * sampleRate(), 30000.0);
}

void Graph::paintHarmonicsMarker (juce::Graphics& g)
{
    if (!isMarkerActive())
        return;
    const auto& theme = Theme::forComponent (*this);
    const auto s = theme.uiScale;
    const auto plot = plotArea();
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (plot.getSmallestIntegerContainer());

    const auto x = frequencyToX (markerFrequency);
    g.setColour (theme.text.withAlpha (0.5f));
    // A wider, half-transparent line in the text colour goes under the accent line, so the marker
    // stands out against curves of any colour.
    g.drawLine (x, plot.getY(), x, plot.getBottom(), 2.4f * s);
    g.setColour (theme.accent.withAlpha (0.96f));
    g.drawLine (x, plot.getY(), x, plot.getBottom(), s);

    const auto box = harmonicsMarkerBox (x);
    g.setColour (theme.panelRaised);
    g.fillRoundedRectangle (box, 3.0f * s);
    g.setColour (theme.accent.withAlpha (0.8f));
    g.drawRoundedRectangle (box, 3.0f * s, 0.8f * s);

    g.setColour (theme.text);
    g.setFont (theme.font (9.5f, Theme::bold));
    // The text is inset by 5 units on both sides, and the max keeps its width from going negative.
    g.drawText (markerText, juce::Rectangle<float> (box.getX() + 5.0f * s, box.getY(), std::max (box.getWidth() - 10.0f * s, 0.0f), box.getHeight()),
                juce::Justification::centred, true);

    // The arrow sits in the last 12 units of the box and tells the user that the real frequency
    // lies to the right of the visible axis.
    if (markerPastAxis (markerFrequency))
        g.drawText (">", juce::Rectangle<float> (box.getRight() - 12.0f * s, box.getY(), 10.0f * s, box.getHeight()),
                    juce::Justification::centred, true);
}

} // namespace vorelui
