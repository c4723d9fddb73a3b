/*
 * Sets the graph up and tears it down, and does the work that falls between paints: finding
 * analyzer peaks and masking overlap in the display spectra, easing animated values and asking for
 * repaints. The methods that advance state report movement to their caller, which passes it on as
 * the flags of repaintMeters. Smaller areas gather in pendingRepaint, or in markerDirtyArea for
 * the harmonics marker, until their flush method issues them. A larger repaint that covers the
 * pending area empties it, so the same pixels are not requested twice.
 */
#include "Graph.h"

#include "ResponseEvaluation.h"
#include "processor/ParameterLayout.h"
#include "processor/VorelEQProcessor.h"
#include "ui/editor/Theme.h"

#include <algorithm>
#include <cmath>

namespace vorelui
{

namespace
{
constexpr std::int64_t mebibyte = 1024 * 1024;

// The masking view moves toward its target quickly and falls back slowly.
float stepMasking (float value, float target) noexcept
{
    // Each call covers a fixed share of the remaining distance, so the speed follows the call
    // rate. From 0 toward 1 it goes 0.23, 0.41; from 1 toward 0 it goes 0.91, 0.83.
    return value + (target - value) * (target > value ? 0.23f : 0.09f);
}
} // namespace

BandCurveCache::BandCurveCache()
{
    for (auto* layer : { &curveLayer, &rangeLayer, &saturationLayer })
        layer->byteBudget = mebibyte;
}

// Returns the cache to its unbuilt state. Images, paths, bounds, flags and keys go together, so
// that no leftover piece is taken for part of a newly built curve.
void BandCurveCache::reset()
{
    for (auto* layer : { &curveLayer, &rangeLayer, &saturationLayer, &labelLayer, &handleLayer })
        layer->invalidate();
    valid = false;
    regionValid = false;
    for (auto* path : { &curveStroke, &curveFill, &rangeArea, &grArea, &regionStroke, &regionFill })
        path->clear();
    staticY.clear();
    grAreaGain = noGain;
    curveBounds = {};
    rangeBounds = {};
    curveKey = rangeKey = saturationKey = labelKey = handleKey = 0;
}

Graph::Graph (VorelEQProcessor& p) : processor (p)
{
    resetResponseModel (responseModel);

    // The layers are plain members without a link to the graph, so each is given its owner here,
    // the per-band ones below included.
    for (auto& layer : layers)
        layer.owner = this;
    layers[6].byteBudget = 8 * mebibyte;
    layers[7].byteBudget = 8 * mebibyte;
    layers[0].opaque = true;

    for (auto& cache : bandCaches)
        for (auto* layer :
             { &cache.curveLayer, &cache.rangeLayer, &cache.saturationLayer, &cache.labelLayer, &cache.handleLayer })
            layer->owner = this;

    // The resting level updateAnimations eases toward. The array has no initial value of its own,
    // and starting at rest means a new graph does not animate its glows.
    std::fill (std::begin (saturationGlow), std::end (saturationGlow), 0.14f);

    // Tells JUCE that paint covers every pixel, so nothing behind the graph is drawn first.
    setOpaque (true);
    setMouseCursor (juce::MouseCursor::CrosshairCursor);
    setWantsKeyboardFocus (true);
}

Graph::~Graph()
{
    // Closing mid-drag must leave no gesture open at the host and no Ctrl+click solo behind.
    endGestures();
    dragBand = hoverBand = rangeDragBand = meterDrag = hoverMeter = -1;
    driveDrag = cutQDrag = justAdded = false;
    // Cleared before the card and the gain editor go, so that closing them cannot call back into
    // the editor. Both are destroyed here, while all the graph's other members still exist.
    onBandSelected = nullptr;
    card.reset();
    meterGainEditor.reset();
}

//==============================================================================
int Graph::displayRangeDb() const
{
    const auto stored = processor.editorUiState.eqRange.load();
    return (stored == 6 || stored == 24 || stored == 48) ? stored : 24;
}

double Graph::sampleRate() const
{
    // The peak search and the masking view divide by this rate, so zero, negative and non-finite
    // values must not get through.
    const auto rate = processor.sampleRate.load();
    return (std::isfinite (rate) && rate > 0.0) ? rate : 48000.0;
}

float Graph::effectiveTilt() const
{
    if (!analyzerTiltEnabled)
        return 0.0f;
    const auto t = analyzerTiltDbPerOct;
    // Tested before the rounding because std::clamp would let a NaN through.
    if (!std::isfinite (t))
        return 4.5f;
    // Rounds to the nearest step first, then limits: 4.0 becomes 4.5, 0.5 becomes 0 and 100
    // becomes 6.
    return std::clamp (std::round (t / 1.5f) * 1.5f, 0.0f, 6.0f);
}

bool Graph::parameterOn (int slot) const
{
    return processor.rawParameters.load (slot) > 0.5f;
}

//==============================================================================
void Graph::invalidateCaches()
{
    // The card stays open and loses only its cached image.
    if (card != nullptr)
        if (auto* cache = card->getCachedComponentImage())
            cache->releaseResources();
    // No repaint is requested here and the pending one is dropped, so a caller that needs the
    // graph redrawn must ask for it, as lookAndFeelChanged does.
    pendingRepaint = {};

    for (auto& layer : layers)
        layer.invalidate();

    totalResponsePathValid = gainReductionPathValid = traceKeyValid = false;
    lastDisplayKey = 0;
    displayChangeFrames = 0;

    for (auto& cache : bandCaches)
        cache.reset();
}

// Removing a band means switching its enabled parameter off. Both refusals come before the undo
// step opens, so a refused call leaves no empty step in the history.
bool Graph::removeSelectedBand()
{
    if (selectedBand < 0 || selectedBand >= numBands)
        return false;
    const auto snapshot = snapshotBandSettings (processor.rawParameters);
    if (!snapshot.bands[(size_t) selectedBand].enabled)
        return false;

    {
        // Closed after its write, so no later edit lands in this step.
        const NamedUndoStep step (processor, "Remove band");
        processor.setParameterValue (bandParameterId (selectedBand, "enabled"), 0.0f, true);
    }
    // The removed band may be the one being pressed, hovered or shown in the card, so all three
    // are dropped. The full repaint then makes the pending area redundant.
    endGestures();
    hoverBand = -1;
    card.reset();
    pendingRepaint = {};
    repaint();
    return true;
}

// Scans one spectrum, POST when it is shown and otherwise PRE, for local maxima that stand out
// from their surroundings. At most maxPeaks are kept, in no particular order of frequency or
// level.
void Graph::findAnalyzerPeaks()
{
    peakCount = 0;
    const bool post = parameterOn (RawParameterTable::spectrumPostSlot);
    if (processor.rawParameters.load (RawParameterTable::analyzerSlot) < 0.5f ||
        !(post || parameterOn (RawParameterTable::spectrumPreSlot)))
        return;

    const auto& source = spectrum.spectra[post ? 1 : 0];
    const int n = spectrum.fftSize;
    const double fs = sampleRate();
    const int half = n / 2;
    // The limits keep i - 1 and i + 1 inside the spectrum. At 48 kHz with N = 4096 the scan runs
    // from bin 2 up to, but not including, bin 1536.
    const int first = std::max (2, (int) (20.0 * n / fs));
    const int last = std::min (half - 1, (int) (18000.0 * n / fs));

    for (int i = first; i < last; ++i)
    {
        const auto h = source[(size_t) i];
        // Equal neighbours pass, so both bins of a flat top qualify and are merged further down.
        // Written as a negated test so that a NaN level is skipped.
        if (!(h >= -72.0f && h >= source[(size_t) i - 1] && h >= source[(size_t) i + 1]))
            continue;

        // The comparison distance grows with frequency: 6 bins at the low end, 20 at bin 200. A
        // peak at -40 dB needs both of those bins at -45 dB or lower.
        const int u = std::max (6, i / 10);
        const auto surround = std::max (source[(size_t) std::min (i + u, half)], source[(size_t) std::max (0, i - u)]);
        if (!(h >= surround + 5.0f))
            continue;

        // Fits a parabola through the three bins and takes its top as the frequency. Levels of
        // -43, -40 and -41 give a = -4 and delta = 0.25, toward the louder side. A nearly flat top
        // would divide by almost zero, so it keeps the bin centre.
        const auto a = source[(size_t) i - 1] - 2.0f * h + source[(size_t) i + 1];
        const auto delta = a < -1.0e-5f
                               ? std::clamp (0.5f * (source[(size_t) i - 1] - source[(size_t) i + 1]) / a, -0.5f, 0.5f)
                               : 0.0f;
        const auto frequency = (float) ((i + delta) * fs / n);

        bool absorbed = false;
        for (int k = 0; k < peakCount; ++k)
        {
            // 0.17 in natural log is a ratio of about 1.19, roughly a quarter octave: 1150 Hz
            // joins a peak at 1000 Hz, 1200 Hz does not. The louder of the two survives, and a
            // quieter one uses up no slot.
            if (std::abs (std::log (frequency / peaks[k].frequency)) < 0.17f)
            {
                if (h > peaks[k].levelDb)
                    peaks[k] = { frequency, h };
                absorbed = true;
                break;
            }
        }
        if (absorbed)
            continue;

        if (peakCount < maxPeaks)
        {
            peaks[peakCount++] = { frequency, h };
            continue;
        }

        // With the list full, a new peak must beat the quietest one to take its place.
        int lowest = 0;
        for (int k = 1; k < peakCount; ++k)
            if (peaks[k].levelDb < peaks[lowest].levelDb)
                lowest = k;
        if (h > peaks[lowest].levelDb)
            peaks[lowest] = { frequency, h };
    }

    // hoverPeak is an index into the list just rebuilt, so the old index may now mean another
    // peak.
    hoverPeak = hasMousePos ? analyzerPeakAt (lastMousePos) : -1;
}

// Compares the PRE and sidechain spectra in 64 bands and eases each band's amount toward its
// overlap. The band levels are all gathered first, because the targets depend on the overall
// maxima and on adjacent bands.
bool Graph::updateMaskingOverlap()
{
    bool moved = false;
    const auto settle = [this, &moved] (int j, float target)
    {
        const auto old = maskingAmount[j];
        maskingAmount[j] = stepMasking (old, target);
        // Smaller steps are still stored but not reported, so a value settling close to its target
        // stops causing repaints.
        moved = moved || std::abs (maskingAmount[j] - old) > 0.003f;
    };

    if (!(parameterOn (RawParameterTable::maskingSlot) && processor.sidechainActive.load()))
    {
        for (int j = 0; j < numMaskingBands; ++j)
        {
            const auto old = maskingAmount[j];
            // The same 9 % fall as stepMasking toward 0. Below about 0.033 a step is too small to
            // be reported.
            maskingAmount[j] = old - old * 0.09f;
            moved = moved || std::abs (maskingAmount[j] - old) > 0.003f;
        }
        return moved;
    }

    const auto rawThreshold = processor.rawParameters.load (RawParameterTable::maskThresholdSlot);
    const auto thr = std::isfinite (rawThreshold) ? std::clamp (rawThreshold, 0.0f, 1.0f) : 0.0f;
    // Maps 0..1 to -24..-6 dB relative to the loudest band, so a higher threshold marks less.
    const auto thrDb = 18.0f * thr - 24.0f;

    const int n = spectrum.fftSize;
    const double fs = sampleRate();
    const int half = n / 2;
    float pre[numMaskingBands], sc[numMaskingBands];
    float preMax = -120.0f, scMax = -120.0f;

    for (int j = 0; j < numMaskingBands; ++j)
    {
        // 64 equal ratios of about 1.105 from 30 Hz to 18 kHz.
        const auto lo = 30.0 * std::pow (600.0, j / 64.0);
        const auto hi = 30.0 * std::pow (600.0, (j + 1) / 64.0);
        // Rounding both edges up gives a bin on a border to one band only, since one band's end is
        // the next one's first.
        auto first = std::clamp ((int) std::ceil (lo * n / fs), 0, half);
        auto end = std::clamp ((int) std::ceil (hi * n / fs), 0, half);
        if (first >= end)
        {
            // Low bands can be narrower than a bin. At 48 kHz with N = 4096 the first spans bins
            // 2.56 to 2.83 and holds none, so it reads the bin nearest its geometric centre, bin
            // 3.
            first = std::clamp ((int) std::lround (n * std::sqrt (lo * hi) / fs), 0, half);
            end = first + 1;
        }

        float p = -120.0f, s = -120.0f;
        for (int b = first; b < end; ++b)
        {
            p = std::max (p, spectrum.spectra[0][(size_t) b]);
            s = std::max (s, spectrum.spectra[2][(size_t) b]);
        }
        pre[j] = p;
        sc[j] = s;
        preMax = std::max (preMax, p);
        scMax = std::max (scMax, s);
    }

    // With either signal this quiet, levels relative to its maximum would only compare noise, so
    // everything fades out.
    if (!(preMax > -78.0f && scMax > -78.0f))
    {
        for (int j = 0; j < numMaskingBands; ++j)
            settle (j, 0.0f);
        return moved;
    }

    for (int j = 0; j < numMaskingBands; ++j)
    {
        float target = 0.0f;
        const auto loud = [&] (int k) { return pre[k] > preMax - 24.0f && sc[k] > scMax - 24.0f; };
        // An adjacent band must also be strong in both signals, so a single isolated band is not
        // marked.
        const bool neighbour = (j > 0 && loud (j - 1)) || (j + 1 < numMaskingBands && loud (j + 1));
        if (pre[j] > -72.0f && sc[j] > -72.0f && std::abs (pre[j] - sc[j]) < 24.0f && neighbour)
        {
            // The weaker of the two, each measured against its own maximum, decides. With a
            // threshold of 0.5 (-15 dB), t = -10 dB gives a target of 0.5, and 10 dB above the
            // threshold gives the full amount.
            const auto t = std::min (sc[j] - scMax, pre[j] - preMax);
            target = t > thrDb ? std::clamp ((t - thrDb) / 10.0f, 0.0f, 1.0f) : 0.0f;
        }
        settle (j, target);
    }
    return moved;
}

bool Graph::updateAnimations()
{
    const auto now = nowMs();
    bool moved = false;

    if (markerBand >= 0)
    {
        auto* open = visibleCard();
        // The marker goes when its card is closed or shows another band, or when its time is up; a
        // drag holds off only the timeout.
        if (markerBand != cardBand || open == nullptr || (!markerDragging && now >= markerUntil))
        {
            // Taken before markerBand is cleared, since markerArea is empty once no marker is
            // shown. flushMarkerArea repaints it later.
            markerDirtyArea = markerDirtyArea.isEmpty() ? markerArea() : markerDirtyArea.getUnion (markerArea());
            markerBand = -1;
            markerDirty = true;
        }
    }

    const auto snapshot = snapshotBandSettings (processor.rawParameters);
    auto* open = visibleCard();
    const bool cardHovered = open != nullptr && open->isMouseOver (true);
    for (int i = 0; i < numBands; ++i)
    {
        const bool emphasised = i == dragBand || i == hoverBand || (i == cardBand && cardHovered);
        const auto target = (emphasised && isSaturationOnlyBell (snapshot.bands[(size_t) i])) ? 1.0f : 0.14f;
        auto& glow = saturationGlow[i];
        // Covers 13 % of the distance per call, then snaps to the target within 0.001. The snap
        // counts as movement too, so the final value gets painted and the animation ends.
        if (std::abs (glow - target) > 0.001f)
        {
            glow += 0.13f * (target - glow);
            moved = true;
        }
        else if (glow != target)
        {
            glow = target;
            moved = true;
        }
    }

    if (readoutUntil > 0.0)
    {
        // Also true on the call that ends the read-out, because one more paint is needed to remove
        // it.
        moved = true;
        if (now >= readoutUntil)
            readoutUntil = 0.0;
    }
    return moved;
}

void Graph::updateCardMeter (juce::Component* c)
{
    // The cast yields null for a null pointer as well as for any other component.
    auto* open = dynamic_cast<BandCard*> (c);
    if (open == nullptr || !open->isShowing())
        return;

    const int b = open->band;
    if (b < 0 || b >= numBands)
        return;
    const auto snapshot = snapshotBandSettings (processor.rawParameters);
    const auto& band = snapshot.bands[(size_t) b];
    const auto meter = processor.bandGainMeters[b].load();
    const auto gr = std::isfinite (meter) ? std::abs (meter) : 0.0f;

    int value = 0, segments = 0, mode = 0;
    // A saturation-only Bell shows its saturation level, unless it has at least 0.01 dB of gain
    // change to show.
    if (isSaturationOnlyBell (band) && gr < 0.01f)
    {
        const auto raw = processor.bandSaturationMeters[b].load();
        const auto level = std::isfinite (raw) ? std::clamp (raw, 0.0f, 1.0f) : 0.0f;
        value = (int) std::lround (100.0f * level);
        segments = (int) std::ceil (28.0f * level);
        mode = totalDrive (band) > 24.0 ? 3 : 1;
    }
    else
    {
        // Here value counts tenths of a dB and the bar is full at 12 dB: 3 dB gives 30 and 7 of 28
        // segments. Rounding up lights a segment for even a slight change.
        value = (int) std::lround (10.0f * gr);
        segments = (int) std::ceil (28.0f * std::min (1.0f, gr / 12.0f));
        mode = 0;
    }

    if (value == open->shownMeterValue && segments == open->shownMeterSegments && mode == open->shownMeterMode)
        return;

    // Has to be worked out before the shown values are overwritten.
    const bool modeChanged = mode != open->shownMeterMode;
    open->shownMeterValue = value;
    open->shownMeterSegments = segments;
    open->shownMeterMode = mode;

    const auto s = Theme::forComponent (*this).uiScale;
    const auto wc = (float) open->getWidth();
    const auto hc = (float) open->getHeight();
    const auto r = [] (float v) { return (int) std::lround (v); };
    if (modeChanged)
    {
        open->repaint (0, r (std::max (0.0f, hc - 30.0f * s)), open->getWidth(), r (30.0f * s));
        return;
    }
    // With the mode unchanged, only the bar along the bottom and the box at its right end need
    // repainting, not the whole 30-unit strip.
    open->repaint (r (8.0f * s), r (std::max (0.0f, hc - 15.0f * s)), r (wc - 16.0f * s), r (15.0f * s));
    open->repaint (r (wc - 62.0f * s), r (std::max (0.0f, hc - 22.0f * s)), r (58.0f * s), r (22.0f * s));
}

void Graph::repaintMeters (bool plotChanged, bool metersChanged, bool fullHeight)
{
    if (!plotChanged && !metersChanged)
        return;

    updateCardMeter (card.get());

    const auto plot = plotArea();
    const auto s = Theme::forComponent (*this).uiScale;
    // Where the plot's region ends and the meters' begins; the 12 pixels do not scale with the
    // interface.
    const int e = (int) (plot.getRight()) + 12;
    const int w = getWidth(), h = getHeight();

    const auto emptyPendingWithin = [this] (juce::Rectangle<int> region)
    {
        // Dropped only when wholly inside the region. A partly covered area stays pending for
        // flushDirtyArea.
        if (region.contains (pendingRepaint))
            pendingRepaint = {};
    };

    const auto repaintMeterRegion = [&]
    {
        auto t = (int) std::floor (plot.getY() - 12.0f * s) - 2;
        if (t < 1)
            t = 0;
        const juce::Rectangle<int> region (e, t, std::max (0, w - e), std::max (0, h - t));
        // The region reaches the right and bottom edges and the pending area is clipped to the
        // bounds, so checking its left and top is enough.
        if (pendingRepaint.getX() >= e && pendingRepaint.getY() >= t)
            pendingRepaint = {};
        repaint (region);
    };

    if (fullHeight)
    {
        if (plotChanged && metersChanged)
        {
            pendingRepaint = {};
            repaint();
            return;
        }
        if (plotChanged)
        {
            const juce::Rectangle<int> region (0, 0, std::max (0, e), h);
            emptyPendingWithin (region);
            repaint (region);
            return;
        }
        repaintMeterRegion();
        return;
    }

    if (plotChanged)
    {
        // The margins, one pixel above and four below, take in drawing that reaches slightly past
        // the plot.
        const auto top = std::max (0, (int) std::floor (plot.getY()) - 1);
        const auto bottom = std::min ((int) std::ceil (plot.getBottom()) + 4, h);
        const juce::Rectangle<int> region (0, top, std::max (0, e), std::max (0, bottom - top));
        emptyPendingWithin (region);
        repaint (region);
        if (!metersChanged)
            return;
    }
    repaintMeterRegion();
}

void Graph::addDirtyArea (const juce::Rectangle<int>& r)
{
    const auto clipped = r.getIntersection (getLocalBounds());
    if (clipped.getWidth() <= 0 || clipped.getHeight() <= 0)
        return;
    // An empty area is replaced, not united, so that its position plays no part. A union is the
    // bounding box, so two small distant areas also repaint what lies between them.
    pendingRepaint = (pendingRepaint.getWidth() <= 0 || pendingRepaint.getHeight() <= 0)
                         ? clipped
                         : pendingRepaint.getUnion (clipped);
}

void Graph::flushDirtyArea()
{
    if (pendingRepaint.getWidth() <= 0 || pendingRepaint.getHeight() <= 0)
        return;
    const auto area = pendingRepaint;
    pendingRepaint = {};
    repaint (area);
}

// Clears the marker's dirty state in either case; alreadyRepainted only skips the request when a
// larger repaint has been made.
void Graph::flushMarkerArea (bool alreadyRepainted)
{
    if (!markerDirty)
        return;
    if (!alreadyRepainted && !markerDirtyArea.isEmpty())
        repaint (markerDirtyArea);
    markerDirty = false;
    markerDirtyArea = {};
}

// A hidden card counts as none, so the calls below do nothing for it.
BandCard* Graph::visibleCard() const
{
    return card != nullptr && card->isVisible() ? card.get() : nullptr;
}

void Graph::commitCardHarmonics()
{
    if (auto* open = visibleCard())
        open->harmonicsDrawer.rangeControl.commitPendingValue();
}

void Graph::refreshOpenCard()
{
    if (auto* open = visibleCard())
    {
        open->refreshCard();
        open->repaint (0, open->getHeight() - 30, open->getWidth(), 30);
    }
}

void Graph::refreshCardHarmonics()
{
    if (auto* open = visibleCard())
        open->syncHarmonicsIndicators();
}

//==============================================================================
void Graph::resized()
{
    // The card and the gain editor were placed for the old size, so they are closed instead of
    // moved.
    card.reset();
    markerBand = -1;
    meterGainEditor.reset();
    invalidateCaches();
}

void Graph::lookAndFeelChanged()
{
    invalidateCaches();
    repaint();
}

void Graph::mouseExit (const juce::MouseEvent&)
{
    hoverBand = -1;
    hoverPeak = -1;
    hoverZone = 0;
    hoverMeter = -1;
    hoverMeterValue = -1;
    // Keeps findAnalyzerPeaks from choosing a hovered peak at the pointer's last position. A
    // running drag is left alone.
    hasMousePos = false;
    pendingRepaint = {};
    repaint();
}

} // namespace vorelui
