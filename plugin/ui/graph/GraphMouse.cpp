// Editing on the graph by mouse and wheel: hover bookkeeping, the four kinds of press (node,
// solo sweep, range handle, meter gain), double clicks, wheel steps, adding bands and opening
// the band card. Each press opens at most one named undo step and holds its change gestures
// until endGestures, so a drag is one undo step and one host automation gesture.

#include "Graph.h"

#include "processor/ParameterLayout.h"
#include "processor/VorelEQProcessor.h"
#include "ui/editor/Theme.h"

#include <algorithm>
#include <cmath>

namespace vorelui
{

namespace
{
// Turns mouse and wheel input into band and gain changes. mouseDown closes whatever the last press
// left open, picks one target and stores the starting values; mouseDrag computes each new value
// from those and the travel since the press; mouseUp ends the gestures and may open the card.
// Which drag is running is told by meterDrag, rangeDragBand and dragBand, with -1 for none, and
// endGestures clears them all. addBand leaves its undo step open in pressStep, so its caller
// decides whether a drag joins that step or it closes at once.
constexpr double readoutShowMs = 450.0;
// A drag of 35 pixels covers 24 dB, about 0.69 dB per pixel.
constexpr float meterDbPerPixel = 24.0f / 35.0f;
constexpr int clickSlopPixels = 3;

// Cut slopes from the gentlest: 6, 12, 18, 24, 36, 48, 72 dB/oct as combined slope indices, and
// the position of each index in that order.
constexpr int cutSlopeByPosition[7] = { 5, 0, 6, 1, 2, 3, 4 };
// Inverse of the table above, so both must change together. Index 6 (18 dB/oct) sits at position
// 2; one step up is position 3, which holds index 1 (24 dB/oct).
constexpr int cutSlopePosition[7] = { 1, 3, 4, 5, 6, 0, 2 };

// Types 3 and 4, which mouseDown gives to bands added in a negative or positive outer edge zone.
bool isCut (int type) noexcept
{
    return type == 3 || type == 4;
}

// Types 1 and 2, the ones added in the inner edge zones.
bool isShelf (int type) noexcept
{
    return type == 1 || type == 2;
}

// The nearest equal-tempered note, as a MIDI number 0..180 (A4 = 69 for unusable input).
int nearestNote (double hz) noexcept
{
    if (!(std::isfinite (hz) && hz > 0.0))
        return 69;
    // 1000 Hz gives 83.2 and so note 83. The limits are long because std::lround returns long and
    // std::clamp needs a single type.
    return (int) std::clamp (std::lround (12.0 * std::log2 (hz / 440.0) + 69.0), 0L, 180L);
}

juce::String meterParameterId (int side)
{
    return side == 0 ? "input" : "output";
}
} // namespace

// Single time source for the readout and marker deadlines; a clock set in clockMs replaces JUCE's
// counter, and both must count milliseconds.
double Graph::nowMs() const
{
    return clockMs != nullptr ? clockMs() : juce::Time::getMillisecondCounterHiRes();
}

// Begins a host gesture and remembers it for endGestures. An unknown parameter, or one too many,
// is skipped before anything begins, so each begin keeps its matching end. A KESTRUM band press
// holds four at once, which the array has to fit. During a drag, writes to parameters held here
// pass false as the last argument, while cutResonance, which is not held, is written with true.
void Graph::holdGesture (const juce::String& parameterId)
{
    auto* parameter = processor.parameters.getParameter (parameterId);
    if (parameter == nullptr || heldGestureCount >= (int) heldGestures.size())
        return;
    parameter->beginChangeGesture();
    heldGestures[(size_t) heldGestureCount++] = parameter;
}

// Stores the selection before the callback runs, so a listener that looks at the graph already
// finds the new band.
void Graph::selectBandFromGraph (int band)
{
    selectedBand = band;
    if (onBandSelected)
        onBandSelected (band);
}

// Ends a press in a fixed order: solo, held gestures from last to first, drag state, then the undo
// step. Both mouseDown and mouseUp call it, so a press that never got its release is closed by the
// next one.
void Graph::endGestures()
{
    // Covers just the solo begun by a Ctrl press; a solo switched on elsewhere outlives the drag.
    if (ctrlSolo)
    {
        processor.soloBand.exchange (-1);
        processor.sweepFrequency.exchange (0.0);
        processor.sweepWidth.exchange (0.0);
        ctrlSolo = false;
    }

    while (heldGestureCount > 0)
    {
        auto*& parameter = heldGestures[(size_t) --heldGestureCount];
        parameter->endChangeGesture();
        parameter = nullptr;
    }

    rangeDragBand = dragBand = meterDrag = -1;
    soloDrag = driveDrag = cutQDrag = false;

    // Flushes the press's last writes into its own step before the step closes.
    pressStep.reset();
}

//==============================================================================
void Graph::mouseMove (const juce::MouseEvent& event)
{
    const auto previous = lastMousePos;
    const bool hadPrevious = hasMousePos;
    const auto p = event.position;
    lastMousePos = p;
    hasMousePos = true;

    // A node takes precedence over a range handle, and peaks and edge zones count only where
    // neither is hit.
    auto band = nodeAt (p);
    if (band < 0)
        band = rangeHandleAt (p);
    int peak = -1, zone = 0;
    if (band < 0)
    {
        peak = analyzerPeakAt (p);
        zone = outerEdgeZoneAt (p);
        // Doubling keeps an inner zone's value apart from the outer zone on the same side, so one
        // field can hold both.
        if (zone == 0)
            zone = 2 * innerEdgeZoneAt (p);
    }
    const auto meter = meterStripAt (p);
    const auto valueLabel = meterValueAt (p);

    // A new hover target may change the look of several places, so the whole graph is repainted
    // and the small areas below are not needed. The value label is stored here too, or the next
    // move would see it as changed again.
    if (band != hoverBand || peak != hoverPeak || zone != hoverZone || meter != hoverMeter)
    {
        hoverBand = band;
        hoverPeak = peak;
        hoverZone = zone;
        hoverMeter = meter;
        hoverMeterValue = valueLabel;
        pendingRepaint = {};
        repaint();
        return;
    }

    // The meters light the title of the value label under the pointer.
    if (valueLabel != hoverMeterValue)
    {
        hoverMeterValue = valueLabel;
        const auto plot = plotArea();
        const auto s = Theme::forComponent (*this).uiScale;
        // Takes whichever left edge is further out. With the plot ending at 800 and scale 1 that
        // is 810, while at scale 1.5 the fixed margin wins with 812.
        const auto left = std::min ((int) plot.getRight() + 12, (int) std::floor (plot.getRight() + 22.0f * s - 11.0f) - 1);
        addDirtyArea ({ left, 0, getWidth() - left, getHeight() });
    }

    if (hadPrevious && previous.getDistanceFrom (p) <= 0.5f)
        return;

    // Over a node, handle, zone or meter no readout area is marked; only the note strip may need a
    // repaint.
    if (band >= 0 || zone != 0 || meter >= 0)
    {
        // The note strip names the semitone under the pointer.
        if (!hadPrevious || nearestNote (xToFrequency (previous.x)) != nearestNote (xToFrequency (p.x)))
        {
            const auto plot = plotArea();
            const auto s = Theme::forComponent (*this).uiScale;
            addDirtyArea (juce::Rectangle<float> (plot.getX() - 2.0f, plot.getBottom() - 2.0f, plot.getWidth() + 4.0f,
                                                  16.0f * s + 4.0f)
                              .getSmallestIntegerContainer());
        }
        return;
    }

    // Both the new and the old readout area are marked, so the old readout is erased as the new
    // one is drawn.
    addDirtyArea (readoutArea (p.x));
    if (hadPrevious)
        addDirtyArea (readoutArea (previous.x));
}

// Tries its targets in order and returns at the first that fits: value label, meter strip,
// analyzer peak, the right-button menu, Alt bypass, Ctrl solo, range handle, then edge zones and
// node drag. The order matters, since a later branch relies on the earlier ones having returned.
// Any press closes the open card first.
void Graph::mouseDown (const juce::MouseEvent& event)
{
    grabKeyboardFocus();
    endGestures();
    card.reset();
    justAdded = false;
    hoverBand = -1;

    const auto p = event.position;
    const bool left = event.mods.isLeftButtonDown();
    const auto repaintAll = [this]
    {
        pendingRepaint = {};
        repaint();
    };

    // Returns before the reset below, because editMeterGain has just stored a new editor that the
    // reset would delete.
    if (const auto side = meterValueAt (p); side >= 0 && left)
    {
        editMeterGain (side);
        return;
    }
    meterGainEditor.reset();

    // Only a first click starts a gain drag; the second press of a double click is left to
    // mouseDoubleClick, which resets the gain.
    if (const auto side = meterStripAt (p); side >= 0 && left && event.getNumberOfClicks() == 1)
    {
        meterDrag = hoverMeter = side;
        dragStartPos = p;
        const auto id = meterParameterId (side);
        meterDragStart = processor.parameters.getRawParameterValue (id)->load();
        pressStep = std::make_unique<NamedUndoStep> (processor, side == 0 ? "Input gain" : "Output gain");
        holdGesture (id);
        repaintAll();
        return;
    }

    auto node = nodeAt (p);
    if (node < 0)
    {
        if (const auto k = analyzerPeakAt (p); k >= 0 && left && event.getNumberOfClicks() == 1)
        {
            // The height passed here does not matter, as the gain is set to 0 right after. Gain
            // and Q are written while the step opened by addBand is still open, so one undo
            // removes the band with its settings. dragBand stays -1, so moving on does not drag
            // the new band.
            const auto added = addBand ({ frequencyToX (peaks[k].frequency), plotArea().getCentreY() }, 0);
            if (added < 0)
                return;
            processor.setParameterValue (bandParameterId (added, "gain"), 0.0f, true);
            processor.setParameterValue (bandParameterId (added, "q"), 2.0f, true);
            pressStep.reset();
            repaintAll();
            return;
        }
    }

    if (event.mods.isRightButtonDown())
    {
        if (node < 0)
            return;
        selectBandFromGraph (node);
        menu (node, event.getScreenPosition());
        return;
    }

    if (node >= 0 && left && event.mods.isAltDown())
    {
        // Read fresh so that the press toggles the current state. The inner block closes the undo
        // step right after the write, and no drag starts.
        const auto bypassed = snapshotBandSettings (processor.rawParameters).bands[(size_t) node].bypassed;
        {
            const NamedUndoStep step (processor, "Bypass band");
            processor.setParameterValue (bandParameterId (node, "bypassed"), bypassed ? 0.0f : 1.0f, true);
        }
        repaintAll();
        return;
    }

    if (node >= 0 && left && event.mods.isCtrlDown())
    {
        // Selecting another band ends any solo, so the selection comes before this solo starts.
        selectBandFromGraph (node);
        processor.soloBand.exchange (node);
        processor.sweepFrequency.exchange (0.0);
        processor.sweepWidth.exchange (0.0);
        const auto band = snapshotBandSettings (processor.rawParameters).bands[(size_t) node];
        dragBand = node;
        // A solo drag moves the sweep frequency, not the band, so it opens no undo step and holds
        // no gesture.
        soloDrag = true;
        ctrlSolo = true;
        dragStartPos = p;
        dragStartFrequency = band.frequency;
        dragStartGain = nodeDisplayGain (band);
        repaintAll();
        return;
    }

    if (!left)
        return;
    // The second press of a double click in an outer zone leaves the band to the double click.
    if (event.getNumberOfClicks() > 1 && outerEdgeZoneAt (p) != 0)
        return;

    if (const auto r = rangeHandleAt (p); r >= 0)
    {
        selectBandFromGraph (r);
        rangeDragBand = r;
        dragStartPos = p;
        // The drag adds its travel to this stored range, so the handle does not jump to the
        // pointer.
        rangeDragStart = snapshotBandSettings (processor.rawParameters).bands[(size_t) r].range;
        pressStep = std::make_unique<NamedUndoStep> (processor, "Dynamic range");
        holdGesture (bandParameterId (r, "range"));
        repaintAll();
        return;
    }

    // On empty ground a single press adds a band only in the edge zones: a cut in an outer one, a
    // shelf in an inner one. Elsewhere type stays -1 and the press ends.
    if (node < 0)
    {
        int type = -1;
        if (const auto outer = outerEdgeZoneAt (p); outer != 0)
            type = outer < 0 ? 3 : 4;
        else if (const auto inner = innerEdgeZoneAt (p); inner != 0)
            type = inner < 0 ? 1 : 2;
        if (type < 0)
            return;
        node = addBand (p, type);
        justAdded = node >= 0;
        if (node < 0)
            return;
    }

    selectBandFromGraph (node);
    // Read after a possible addBand, so the drag starts from the values actually stored, such as a
    // limited frequency.
    const auto band = snapshotBandSettings (processor.rawParameters).bands[(size_t) node];
    dragBand = node;
    dragStartPos = p;
    dragStartFrequency = band.frequency;
    dragStartGain = nodeDisplayGain (band);
    // Index 5 is the 6 dB/oct slope; a drag on such a cut changes its frequency alone.
    cutQDrag = isCut (band.type) && band.slopeIndex != 5;
    driveDrag = band.type == 0 && band.kestrum && band.only;
    // Fixed for the whole drag, so the same pointer height keeps meaning the same drive even if
    // the display scale changes meanwhile.
    driveScale = driveDrag ? driveDisplayScale() : 1.0;

    // The band is already soloed, so the drag sweeps the listening frequency and carries on from
    // the running sweep if there is one. ctrlSolo stays false, which leaves the solo on after
    // release.
    if (processor.soloBand.load() == node)
    {
        soloDrag = true;
        if (const auto sweep = processor.sweepFrequency.load(); sweep > 0.0)
            dragStartFrequency = sweep;
    }
    else
    {
        // A band just added still has its "Add band" step open in pressStep; a new step here would
        // split the add and its first drag into two undos.
        if (!justAdded)
            pressStep = std::make_unique<NamedUndoStep> (processor, driveDrag ? "Move KESTRUM band" : "Move band");
        holdGesture (bandParameterId (node, "frequency"));
        holdGesture (bandParameterId (node, driveDrag ? "kestrumDrive" : cutQDrag ? "q" : "gain"));
        if (driveDrag)
        {
            holdGesture (bandParameterId (node, "kestrumDriveExtra"));
            holdGesture (bandParameterId (node, "kestrumDriveBoost"));
        }
    }
    repaintAll();
}

void Graph::mouseDrag (const juce::MouseEvent& event)
{
    // Scales the whole travel since the press: 35 pixels on a meter give 24 dB, or 2.4 dB with
    // Shift.
    const double f = event.mods.isShiftDown() ? 0.1 : 1.0;
    const auto p = event.position;
    const auto plot = plotArea();
    const auto plotRegionRight = std::max (0, (int) plot.getRight() + 12);

    if (meterDrag >= 0)
    {
        const auto value = meterDragStart + (dragStartPos.y - p.y) * meterDbPerPixel * (float) f;
        processor.setParameterValue (meterParameterId (meterDrag), std::clamp (value, -24.0f, 24.0f), false);
        addDirtyArea ({ plotRegionRight, 0, getWidth() - plotRegionRight, getHeight() });
        return;
    }

    if (rangeDragBand >= 0)
    {
        // One plot height is worth twice displayRangeDb. With 12 dB and a height of 480, moving up
        // 48 pixels gives a travel of -2.4, which raises the range by 2.4 dB. A plot of no height
        // gives a travel that is not finite and counts as 0.
        const auto travel = 2.0 * displayRangeDb() * (p.y - dragStartPos.y) / plot.getHeight();
        const auto value = rangeDragStart - f * (std::isfinite (travel) ? travel : 0.0);
        processor.setParameterValue (bandParameterId (rangeDragBand, "range"), (float) std::clamp (value, -24.0, 24.0),
                                     false);
        addDirtyArea ({ 0, 0, plotRegionRight, getHeight() });
        return;
    }

    if (dragBand < 0)
        return;

    // Starts from the band's own position and adds the pointer's travel, so grabbing a node off
    // its centre does not move it.
    const auto x = (float) ((p.x - dragStartPos.x) * f) + frequencyToX (dragStartFrequency);
    if (soloDrag)
    {
        processor.sweepFrequency.exchange (xToFrequency (x));
        addDirtyArea ({ 0, 0, plotRegionRight, getHeight() });
        return;
    }

    // At 48 kHz the limit is 22800 Hz; from about 63.2 kHz upwards it stays at 30000. The sample
    // rate must keep it at 10 or more, since std::clamp needs ordered bounds.
    const auto top = std::min (0.475 * sampleRate(), 30000.0);
    auto frequency = std::clamp (xToFrequency (x), 10.0, top);
    // Snaps to the nearest note, so 1000 Hz becomes 987.8. The second clamp is needed because a
    // note can fall outside the limits: 10 Hz rounds to note 3, which is 9.72 Hz.
    if (event.mods.isAltDown())
        frequency = std::clamp (440.0 * std::pow (2.0, (nearestNote (frequency) - 69) / 12.0), 10.0, top);
    processor.setParameterValue (bandParameterId (dragBand, "frequency"), (float) frequency, false);

    const auto y = (float) ((p.y - dragStartPos.y) * f) + gainToY (dragStartGain);
    const auto band = snapshotBandSettings (processor.rawParameters).bands[(size_t) dragBand];

    if (isCut (band.type) && cutQDrag)
    {
        // A small dead zone keeps a click on a plain cut from switching its resonance on.
        if (band.cutResonance || std::abs (p.y - dragStartPos.y) > 0.5f)
        {
            // Height is read as a gain and turned into Q: 0 dB gives 1, 6 dB about 2. The limits
            // match -20 dB and about 26 dB.
            auto q = std::pow (10.0, yToGain (y) / 20.0);
            q = std::isfinite (q) ? std::clamp (q, 0.1, 20.0) : 0.1;
            processor.setParameterValue (bandParameterId (dragBand, "q"), (float) q, false);
            // Written once per drag, as the next snapshot already reads it as on.
            if (!band.cutResonance)
                processor.setParameterValue (bandParameterId (dragBand, "cutResonance"), 1.0f, true);
        }
    }
    else if (band.type == 0 && driveDrag)
    {
        if (isSaturationOnlyBell (band))
        {
            // Divides out the display scale from the press: 12 dB of height at a scale of 2 is a
            // drive of 6.
            auto drive = yToGain (y) / driveScale;
            drive = std::isfinite (drive) ? std::clamp (drive, 0.0, 36.0) : 0.0;
            processor.setBandDrive (dragBand, (float) drive, false);
        }
    }
    else if ((band.type == 0 && !isSaturationOnlyBell (band)) || isShelf (band.type))
    {
        // A press begun as a drive drag never held the gain gesture, so gain is left alone even if
        // the band stops being saturation-only on the way.
        if (!driveDrag)
            processor.setParameterValue (bandParameterId (dragBand, "gain"), (float) yToGain (y), false);
    }

    addDirtyArea ({ 0, 0, plotRegionRight, getHeight() });
}

void Graph::mouseUp (const juce::MouseEvent& event)
{
    // Copied first, because endGestures sets dragBand back to -1.
    const auto band = dragBand;
    // A press that moved no more than 3 pixels counts as a click and opens the card, except when
    // that press added the band.
    const bool openCard = band >= 0 && !justAdded && event.getDistanceFromDragStart() <= clickSlopPixels;
    endGestures();
    hoverMeter = meterStripAt (event.position);
    if (openCard)
        showCard (band, event.position);
    pendingRepaint = {};
    repaint();
}

void Graph::mouseDoubleClick (const juce::MouseEvent& event)
{
    const auto p = event.position;
    if (const auto side = meterStripAt (p); side >= 0 && !event.mods.isRightButtonDown())
    {
        {
            const NamedUndoStep step (processor, side == 0 ? "Reset input gain" : "Reset output gain");
            processor.setParameterValue (meterParameterId (side), 0.0f, true);
        }
        pendingRepaint = {};
        repaint();
        return;
    }

    // Leaves outer zones and existing nodes to the single press.
    if (!plotArea().contains (p) || outerEdgeZoneAt (p) != 0 || nodeAt (p) >= 0)
        return;

    const auto inner = innerEdgeZoneAt (p);
    const auto band = addBand (p, inner < 0 ? 1 : inner > 0 ? 2 : 0);
    if (band < 0)
        return;
    if (event.mods.isRightButtonDown())
    {
        // Written before the step closes, so one undo takes back the band and its dynamic switch
        // together. The callback then runs again because addBand reported the selection before the
        // switch was on.
        processor.setParameterValue (bandParameterId (band, "dynamic"), 1.0f, true);
        if (onBandSelected)
            onBandSelected (band);
    }
    pressStep.reset();

    showCard (band, p);
    pendingRepaint = {};
    repaint();
}

void Graph::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    const auto dy = (double) wheel.deltaY;
    const auto p = event.position;
    const auto snapshot = snapshotBandSettings (processor.rawParameters);

    if (const auto solo = processor.soloBand.load();
        solo >= 0 && solo < numBands && plotArea().contains (p) && std::abs (dy) > 0.001)
    {
        auto width = processor.sweepWidth.load();
        if (width <= 0.0)
        {
            // The sweep starts as wide as the soloed band: a Bell's or Notch's width from its Q.
            const auto& band = snapshot.bands[(size_t) solo];
            if (band.type == 0 || band.type == 5)
            {
                const auto q = std::isfinite (band.q) ? band.q : 0.1;
                // Converts Q to a bandwidth in octaves: Q 1 gives m = 0.5 and a width of about
                // 1.39. Above 20, m stays at its value for Q 20.
                const auto m = q > 20.0 ? 0.025 : 1.0 / (2.0 * std::max (0.1, q));
                width = 2.0 * std::asinh (m) / std::log (2.0);
            }
            else
            {
                width = 2.0;
            }
        }
        // Wheel up narrows, wheel down widens, by a constant ratio: a delta of 1 takes 2 octaves
        // to about 1.04. Only the sweep changes, so no undo step is opened.
        width *= std::exp (-0.65 * dy);
        processor.sweepWidth.exchange (std::isfinite (width) ? std::clamp (width, 0.15, 6.0) : 0.15);
        pendingRepaint = {};
        repaint();
        return;
    }

    const auto node = nodeAt (p);
    if (node < 0)
        return;
    const auto& band = snapshot.bands[(size_t) node];
    // A delta of 0 would count as a step down, which is why both slope branches check its size
    // before using it.
    const auto step = dy > 0.0 ? 1 : -1;
    bool changed = false;

    if (isCut (band.type))
    {
        if (std::abs (dy) > 0.001)
        {
            const NamedUndoStep undoStep (processor, "Cut slope");
            // An index outside the table counts as the steepest slope. From 12 dB/oct (position 1)
            // one step up lands on 18, and the clamp stops at both ends without wrapping.
            const auto position = (band.slopeIndex >= 0 && band.slopeIndex <= 6) ? cutSlopePosition[band.slopeIndex] : 6;
            processor.setBandSlopeIndex (node, cutSlopeByPosition[std::clamp (position + step, 0, 6)], true);
            changed = true;
        }
    }
    else if (isShelf (band.type))
    {
        if (std::abs (dy) > 0.001)
        {
            const NamedUndoStep undoStep (processor, "Shelf slope");
            // "Original" steps as 12 dB/oct; the wheel never selects it.
            const auto choice = band.shelfSlope == 0 ? 2 : band.shelfSlope;
            processor.setParameterValue (bandParameterId (node, "shelfSlope"), (float) std::clamp (choice + step, 1, 7),
                                         true);
            changed = true;
        }
    }
    else if (band.type == 0 || band.type == 5)
    {
        const NamedUndoStep undoStep (processor, "Band Q");
        // Multiplies instead of adding, so a notch of the wheel feels alike at low and high Q: a
        // delta of 0.2 takes Q 1 to about 1.35, or to 1.03 with Shift.
        auto q = band.q * std::exp (dy * (event.mods.isShiftDown() ? 0.15 : 1.5));
        q = std::isfinite (q) ? std::clamp (q, 0.1, 20.0) : 0.1;
        processor.setParameterValue (bandParameterId (node, "q"), (float) q, true);
        changed = true;
    }

    if (!changed)
        return;
    readoutFrequency = band.frequency;
    readoutUntil = nowMs() + readoutShowMs;
    pendingRepaint = {};
    repaint();
}

//==============================================================================
int Graph::addBand (juce::Point<float> where, int type)
{
    const auto snapshot = snapshotBandSettings (processor.rawParameters);
    int band = -1;
    for (int i = 0; i < numBands && band < 0; ++i)
        if (!snapshot.bands[(size_t) i].enabled)
            band = i;
    if (band < 0)
        return -1;

    // Assigning alone would build the new step before destroying the old one; resetting first
    // closes the old step before the next opens.
    pressStep.reset();
    pressStep = std::make_unique<NamedUndoStep> (processor, "Add band");
    processor.resetBand (band, false);

    const auto id = [band] (const char* name) { return bandParameterId (band, name); };
    // A new band takes over the selected band's channel, read from the snapshot made before the
    // reset.
    const auto channel =
        (selectedBand >= 0 && selectedBand < numBands) ? snapshot.bands[(size_t) selectedBand].channel : 0;
    processor.setParameterValue (id ("type"), (float) type, true);
    processor.setParameterValue (id ("channel"), (float) channel, true);
    if (isShelf (type))
        processor.setParameterValue (id ("shelfSlope"), 2.0f, true);

    auto frequency = xToFrequency (where.x);
    frequency = std::isfinite (frequency) ? frequency : 10.0;
    processor.setParameterValue (id ("frequency"), (float) std::clamp (frequency, 10.0, std::min (0.475 * sampleRate(), 30000.0)),
                                 true);
    // Bells and shelves take their gain from the pointer's height; the other types start at 0 dB.
    processor.setParameterValue (id ("gain"), (type <= 2) ? (float) yToGain (where.y) : 0.0f, true);
    // Comes last, so the band switches on only once its settings are written.
    processor.setParameterValue (id ("enabled"), 1.0f, true);

    selectBandFromGraph (band);
    return band;
}

void Graph::showCard (int band, juce::Point<float> where)
{
    if (band < 0 || band >= numBands)
        return;

    // Drops the marker left by an earlier card, whose band number could match the new one.
    markerBand = -1;
    const auto& theme = Theme::forComponent (*this);
    const juce::Component::SafePointer<Graph> self (this);

    card = std::make_unique<BandCard> (processor, band, *this, theme,
                                       [self] (double frequency, bool isHigh, bool dragging)
                                       {
                                           if (self != nullptr)
                                               self->showHarmonicsMarker (frequency, isHigh, dragging);
                                       });

    // The graph's own resize deletes its card; while the card and its drawer are open the editor
    // resizes the graph through this instead.
    card->applyGraphBounds = [self] (juce::Rectangle<int> bounds)
    {
        if (self == nullptr)
            return;
        // Taking the card out leaves the resize nothing to delete; it is put back once the new
        // bounds are set.
        auto kept = std::move (self->card);
        self->setBounds (bounds);
        self->card = std::move (kept);
        if (auto* open = self->card.get(); open != nullptr && open->isShowing())
        {
            open->refreshCard();
            open->repaint (0, open->getHeight() - 30, open->getWidth(), 30);
        }
    };

    cardBand = band;

    auto* parent = getParentComponent();
    // The parent is preferred as host, so the card can reach beyond the graph; without one it sits
    // inside the graph and needs no conversion of the point.
    auto& host = parent != nullptr ? *parent : static_cast<juce::Component&> (*this);
    const auto p = parent != nullptr ? parent->getLocalPoint (this, where) : where;
    const auto s = theme.uiScale;
    const auto cw = card->getWidth(), ch = card->getHeight();
    const auto pw = host.getWidth(), ph = host.getHeight();
    const auto px = (int) p.x, py = (int) p.y;

    auto x = px + (int) (18.0f * s);
    // Moves the card to the pointer's left when it does not fit on the right. At scale 1, with a
    // host 1000 wide, a card 300 wide and the pointer at 800, x would be 818 and becomes 482. The
    // checks below keep an 8 pixel margin, with the left one winning in a narrow host.
    if (x + cw > pw - 8)
        x = px - cw - (int) (18.0f * s);
    if (x < 8)
        x = 8;
    else if (x > pw - cw - 8)
        x = pw - cw <= 16 ? 8 : pw - cw - 8;

    const auto lowest = parent == nullptr ? 8 : getY() + (int) (44.0f * s);
    auto y = std::max (py - (int) (4.0f * s), lowest);
    // Pulls the card up to leave 8 pixels below it, but not above lowest: a card too tall for the
    // host runs off the bottom and keeps its top in view.
    y = std::min (y, std::max (lowest, ph - ch - 8));

    card->setTopLeftPosition (x, y);
    host.addAndMakeVisible (*card);
    // Sent after the card has joined its host, since a JUCE component without a look-and-feel of
    // its own takes its parent's.
    card->sendLookAndFeelChange();
    card->toFront (false);

    // The card shows its drawer by itself when the band wants it; it only has to follow the card.
    if (card->harmonicsDrawer.isVisible())
    {
        card->positionHarmonicsDrawer();
        card->harmonicsDrawer.toFront (false);
    }
}

} // namespace vorelui
