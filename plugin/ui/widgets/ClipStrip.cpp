/*
 * Runs the compact clipper panel: its parameter controls, a small scrolling history that doubles
 * as a ceiling handle, and a gain-reduction readout. pullHistory() drives it: it drains the
 * processor's ring into the history, moves the display position, lets the readout fall and marks
 * plot and meter dirty separately, so that paint() can skip the one that was not invalidated.
 * Ceiling edits go through static functions that ClipOverlay uses too, so both views make the same
 * undo step. The flags ceilingDragging and linkActive pair each gesture's begin with its end, and
 * detachStrip() ends open gestures before it drops the parameter attachments.
 */
#include "ClipStrip.h"

#include "../editor/SoftwareComponentCache.h"
#include "../editor/Theme.h"
#include "../graph/ContentKey.h"
#include "processor/VorelEQProcessor.h"

#include <algorithm>
#include <cmath>

namespace vorelui
{

namespace
{
using Slot = RawParameterTable::GlobalSlot;

const juce::String ceilingId { "clipThreshold" };
const juce::String trimId { "clipOutput" };
const juce::String ceilingTransactionName { "Clip ceiling" };

constexpr float ceilingMinDb = -24.0f;
constexpr float ceilingMaxDb = 0.0f;
constexpr float ceilingDefaultDb = -1.0f;
constexpr float readoutFullScaleDb = 12.0f;
constexpr float barFallDbPerSecond = 12.0f;
constexpr float holdFallDbPerSecond = 8.0f;
constexpr float holdSeconds = 0.35f;
// Limits how far the readout falls in one update: after a stall of a second the bar still drops by
// 1.2 dB, not 12.
constexpr double largestReadoutStepSeconds = 0.1;

struct ControlSpec
{
    const char* title;
    const char* suffix;
    const char* parameterId;
    bool oneDecimal;
    const char* tooltip;
};

// Row i configures controls[i], so the order here must agree with driveIndex, softIndex and
// trimIndex, and the number of rows with the size of controls.
constexpr ControlSpec controlSpecs[] = {
    { "DRIVE", " dB", "clipDrive", true, nullptr },
    { "CEILING", " dB", "clipThreshold", true,
      "Drag over the waveform to set the ceiling. Blue ceiling lines appear while clipping is active." },
    { "SOFT", "", "clipSoftness", false, nullptr },
    { "TRIM", " dB", "clipOutput", true, nullptr },
    { "MIX", "", "clipMix", false,
      "0 = delayed dry EQ; 1 = full clipped signal. FIR oversampling may produce peaks above the ceiling after "
      "downsampling." },
};

// Plain equality would report a NaN as changed on each pull and keep the plot repainting.
bool sameValue (float a, float b) noexcept
{
    return a == b || (std::isnan (a) && std::isnan (b));
}

float finiteOrZero (float value) noexcept
{
    return std::isfinite (value) ? value : 0.0f;
}

// One record per millisecond, at least one sample; a rate that is no rate keeps the ring's 48.
uint32_t samplesPerRecordFor (float rate) noexcept
{
    // Written as a negation so that NaN, infinity, zero and negative rates all take the fallback.
    if (!(std::isfinite (rate) && rate > 0.0f))
        return 48;
    // 44100 Hz gives 44.1, rounded to 44 samples; 400 Hz would round to 0 and is raised to 1.
    // Clamping comes before the cast, since converting a double outside the integer's range is
    // undefined.
    return (uint32_t) std::clamp (std::round ((double) rate / 1000.0), 1.0, (double) (1u << 31));
}

// Steps of the readout's text, for comparing what would be shown: 3.14 and 3.06 both give 31. The
// clamp keeps the product within int, but a NaN would pass through it, so callers must hand in a
// number.
int roundedTenths (float value) noexcept
{
    return (int) std::round (std::clamp (value, -1.0e6f, 1.0e6f) * 10.0f);
}
} // namespace

ClipStrip::ClipStrip (VorelEQProcessor& p) : processor (p)
{
    // Being opaque, the strip must cover its whole bounds when it paints; paintBackground() does
    // so with fillAll().
    setOpaque (true);
    for (auto* layer : { &backgroundLayer, &plotUnderLayer, &plotOverLayer })
        layer->owner = this;
    backgroundLayer.opaque = true;

    // Ids start at 1, so "Soft clip" has id 2, which updateSoftEnablement() tests for. The items
    // must be in place before the attachments are made, because a ComboBoxAttachment picks the
    // item from the parameter's value and the number of items.
    modeBox.addItemList ({ "Hard clip", "Soft clip" }, 1);
    oversamplingBox.addItemList ({ "1x OS", "2x OS", "4x OS", "8x OS" }, 1);

    addAndMakeVisible (clipButton);
    addAndMakeVisible (modeBox);
    addAndMakeVisible (oversamplingBox);
    addAndMakeVisible (linkButton);
    linkButton.setComponentID ("trace");
    linkButton.setTooltip (
        "LINK: automatically compensate TRIM when adjusting DRIVE for constant-loudness clipping audition.");
    addAndMakeVisible (expandButton);
    expandButton.setComponentID ("clipExpand");
    expandButton.setTooltip ("Open a large live waveform above the EQ graph");
    expandButton.onClick = [this]
    {
        // Looked up at the click, so the owner can set or clear onExpand after construction.
        if (onExpand)
            onExpand();
    };

    auto& state = processor.parameters;
    enabledAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, "clipEnabled", clipButton);
    modeAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (state, "clipMode", modeBox);
    oversamplingAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (state, "clipOS", oversamplingBox);

    for (size_t i = 0; i < controls.size(); ++i)
    {
        const auto& spec = controlSpecs[i];
        auto& made = controls[i];
        made = std::make_unique<NumberControl> (spec.title, spec.suffix, true);
        made->compactLayout = false;
        made->bind (state, spec.parameterId);
        if (spec.oneDecimal)
            made->slider.textFromValueFunction = [] (double value) { return juce::String (value, 1); };
        if (spec.tooltip != nullptr)
            made->slider.setTooltip (spec.tooltip);
        addAndMakeVisible (*made);
        // Replacing textFromValueFunction does not change text that is already shown, so it is
        // refreshed here.
        made->slider.updateText();
        made->slider.setColour (juce::Slider::thumbColourId, Theme::forComponent (*this).accent);
    }

    auto& drive = control (driveIndex).slider;
    // Taken after binding and before the callbacks are installed, so LINK starts from the bound
    // value and does not see the initial setting as a change.
    lastDriveValue = (float) drive.getValue();
    drive.onDragStart = [this] { linkDragStarted(); };
    drive.onDragEnd = [this] { linkDragEnded(); };
    drive.onValueChange = [this] { linkDriveChanged(); };
    // Switching LINK takes the present DRIVE as the new reference, so earlier movement is not
    // charged to TRIM.
    linkButton.onClick = [this] { lastDriveValue = (float) control (driveIndex).slider.getValue(); };

    oversamplingBox.setTooltip ("1x / 2x / 4x / 8x FIR oversampling. Constant latency, compensated by the host.");
    updateSoftEnablement();

    // Each control keeps its own pixels, so a history frame never repaints the knobs.
    for (auto* child : getChildren())
        child->setCachedComponentImage (new SoftwareComponentCache (*child));
}

ClipStrip::~ClipStrip()
{
    detachStrip();
}

float ClipStrip::rawValue (int slot) const noexcept
{
    return processor.rawParameters.load (slot);
}

//==============================================================================
void ClipStrip::restartHistory (uint64_t ringEpoch, float ringRate) noexcept
{
    // A new epoch, rate or live state makes old records meaningless, so the history and the
    // readout start over together. Storing the rate and the epoch keeps the next pull from
    // restarting again for the same change.
    history.restart (ringEpoch, ringRate, samplesPerRecordFor (ringRate));
    grDisplay = grHold = grHoldTime = 0.0f;
    lastRingRate = ringRate;
    lastEpochSeen = ringEpoch;
}

void ClipStrip::takeRecord (const ClipHistoryRecord& record) noexcept
{
    // After a restart the ring can still hold records from before it; their lower epoch keeps them
    // out of the new history.
    if (record.epoch < lastEpochSeen)
        return;
    lastEpochSeen = record.epoch;
    history.take (record);
}

bool ClipStrip::pullHistory (bool drawFrame, double dtSeconds)
{
    auto& ring = processor.clipHistory;
    const auto dt = std::isfinite (dtSeconds) ? dtSeconds : 0.0;

    // The parameters are floats used as switches, hence the 0.5 thresholds. A negative soloBand
    // means that no band is soloed.
    const bool isLive =
        rawValue (Slot::clipEnabledSlot) > 0.5f && rawValue (Slot::bypassSlot) < 0.5f && processor.soloBand.load() < 0;
    const auto ringRate = ring.sampleRate.load (std::memory_order_relaxed);
    const auto ringEpoch = ring.epoch.load (std::memory_order_acquire);
    // Compared with the values of the previous pull, so live may only be updated further down.
    const bool restart =
        isLive != live || !sameValue (ringRate, lastRingRate) || std::isnan (ringRate) || ringEpoch != lastEpochSeen;

    const auto ceiling = rawValue (Slot::clipThresholdSlot);
    const auto scopeSeconds = processor.editorUiState.scopeSeconds.load();
    const auto scopeZoom = processor.editorUiState.scopeZoom.load();
    const bool viewChanged =
        !sameValue (ceiling, lastCeiling) || scopeSeconds != lastScopeSeconds || !sameValue (scopeZoom, lastScopeZoom);
    lastCeiling = ceiling;
    lastScopeSeconds = scopeSeconds;
    lastScopeZoom = scopeZoom;

    if (restart)
        restartHistory (ringEpoch, ringRate);

    // Records that arrive while draining are taken too, up to one ring's worth per call; a
    // larger backlog waits for the next frames.
    for (int drained = 0; drained < maxDrainPerPull;)
    {
        // The last batch is cut to what is left of the limit, so one call never takes more than
        // maxDrainPerPull records.
        const auto taken = ring.pop (drainBuffer.data(), std::min (drainBatch, maxDrainPerPull - drained));
        if (taken <= 0)
            break;
        drained += taken;
        // Records are popped even when not live and then dropped; left in the ring, they would
        // show up as stale history once the clipper is live again.
        if (isLive)
            for (int i = 0; i < taken; ++i)
                takeRecord (drainBuffer[(size_t) i]);
    }

    bool changed = viewChanged || restart;
    if (isLive && history.advanceDisplayPosition (dt, ring.blockSize.load (std::memory_order_relaxed)))
        changed = true;
    live = isLive;

    // updateReadout() has to be the left operand: after a restart the short circuit would
    // otherwise skip it, and the pending peak would wait for the next pull. The restart itself
    // counts because restartHistory() has already zeroed the values that updateReadout() compares
    // against.
    const bool meterChanged = updateReadout (dt, isLive) || restart;

    updateSoftEnablement();
    // Outside a drag the reference follows DRIVE, so changes from the host or from undo are not
    // mistaken for movement by the knob.
    if (!driveDragging && !linkAdjusting)
        lastDriveValue = (float) control (driveIndex).slider.getValue();

    // Flags add up over pulls that draw nothing, so a change between two drawn frames is not lost.
    plotDirty = plotDirty || changed;
    meterDirty = meterDirty || meterChanged;
    if (drawFrame)
    {
        if ((plotDirty || meterDirty) && isVisible() && !expanded)
        {
            if (plotDirty)
                repaint (plotArea.toNearestInt().expanded (1));
            if (meterDirty)
                repaint (meterArea.toNearestInt());
        }
        // Cleared even when the strip is hidden or expanded and nothing was repainted; closing the
        // overlay therefore repaints the whole strip.
        plotDirty = meterDirty = false;
    }

    return changed || meterChanged;
}

// Lets the bar fall at 12 dB/s, while the number is held for 0.35 s and then falls at 8 dB/s. With
// a single 6 dB peak and updates of 0.1 s, the bar shows 4.8 dB after one step and 0 after five;
// the number stays at 6.0 for four steps while the hold time runs out and reads 5.2 after the
// fifth.
bool ClipStrip::updateReadout (double dtSeconds, bool isLive) noexcept
{
    const auto d = (float) std::clamp (dtSeconds, 0.0, largestReadoutStepSeconds);
    // A peak that is not a number would stick through every max() below.
    const auto peak = finiteOrZero (processor.clipHistory.overDbMax.exchange (0.0f));

    const auto shownBar = grDisplay;
    const auto shownTenths = roundedTenths (grHold);

    grDisplay = std::max (peak, std::max (grDisplay - barFallDbPerSecond * d, 0.0f));
    // A peak at most 0.05 dB below the held value renews the hold time without lowering the value,
    // so steady clipping keeps the number still.
    if (peak > 0.05f && peak >= grHold - 0.05f)
    {
        grHold = std::max (peak, grHold);
        grHoldTime = holdSeconds;
    }
    else if (grHoldTime > 0.0f)
    {
        grHoldTime = std::max (grHoldTime - d, 0.0f);
    }
    else
    {
        grHold = std::max (grHold - holdFallDbPerSecond * d, 0.0f);
    }

    // Runs after the exchange above, so a peak left over from the live phase is used up and cannot
    // light the bar later.
    if (!isLive)
        grDisplay = grHold = grHoldTime = 0.0f;

    return std::abs (grDisplay - shownBar) > 0.08f || roundedTenths (grHold) != shownTenths;
}

void ClipStrip::updateSoftEnablement()
{
    auto& soft = control (softIndex);
    const bool softMode = modeBox.getSelectedId() == 2;
    if (soft.isEnabled() != softMode)
        soft.setEnabled (softMode);
}

//==============================================================================
// LINK: while DRIVE is dragged with LINK on, every dB of drive added is taken from TRIM and
// every dB removed is given back, within TRIM's range, so the clipping can be judged at a
// constant loudness. Only drags on the knob count: typed values, the wheel and changes from the
// host, undo or presets leave TRIM alone.
void ClipStrip::linkDragStarted()
{
    auto& drive = control (driveIndex).slider;
    // Ends a link gesture that is still open, so that TRIM's begin and end calls stay balanced.
    endLinkGesture();
    driveDragging = true;
    lastDriveValue = (float) drive.getValue();
    // JUCE also reports drag starts for changes made without a thumb, such as wheel steps; the
    // thumb index is then -1 and LINK stays out.
    linkActive = linkButton.getToggleState() && drive.getThumbBeingDragged() >= 0;
    if (linkActive)
        if (auto* trim = processor.parameters.getParameter (trimId))
            trim->beginChangeGesture();
}

void ClipStrip::linkDriveChanged()
{
    const auto value = (float) control (driveIndex).slider.getValue();
    // linkAdjusting blocks re-entry while TRIM is being set, and the small tolerance ignores
    // changes that are only float noise.
    if (driveDragging && linkActive && !linkAdjusting && std::abs (value - lastDriveValue) > 0.0001f)
    {
        const juce::ScopedValueSetter<bool> adjusting (linkAdjusting, true);
        const auto& trimSlider = control (trimIndex).slider;
        // Takes off just the step since the last callback: DRIVE going from 3 to 5 dB moves a TRIM
        // of -1 dB to -3 dB.
        const auto trim = juce::jlimit ((float) trimSlider.getMinimum(), (float) trimSlider.getMaximum(),
                                        rawValue (Slot::clipOutputSlot) - (value - lastDriveValue));
        processor.setParameterValue (trimId, trim, false);
    }
    lastDriveValue = value;
}

void ClipStrip::linkDragEnded()
{
    endLinkGesture();
    driveDragging = false;
}

void ClipStrip::endLinkGesture()
{
    if (!linkActive)
        return;
    // Cleared before the gesture ends, so a nested call returns early and endChangeGesture() runs
    // once per begin.
    linkActive = false;
    if (auto* trim = processor.parameters.getParameter (trimId))
        trim->endChangeGesture();
}

//==============================================================================
void ClipStrip::beginCeilingEdit (VorelEQProcessor& p)
{
    // Called for its side effect: it writes pending parameter values into the state tree. Doing so
    // before the new transaction keeps earlier edits out of the "Clip ceiling" step.
    p.parameters.copyState();
    p.undoManager.beginNewTransaction (ceilingTransactionName);
    if (auto* parameter = p.parameters.getParameter (ceilingId))
        parameter->beginChangeGesture();
}

void ClipStrip::setDraggedCeiling (VorelEQProcessor& p, float ceilingDb)
{
    p.setParameterValue (ceilingId, juce::jlimit (ceilingMinDb, ceilingMaxDb, ceilingDb), false);
}

void ClipStrip::endCeilingEdit (VorelEQProcessor& p)
{
    if (auto* parameter = p.parameters.getParameter (ceilingId))
        parameter->endChangeGesture();
    closeUndoStep (p);
}

void ClipStrip::closeUndoStep (VorelEQProcessor& p)
{
    // Flushes the last edited values into the step that is ending; the new transaction then
    // separates whatever follows from it.
    p.parameters.copyState();
    p.undoManager.beginNewTransaction();
}

void ClipStrip::mouseDown (const juce::MouseEvent& e)
{
    if (!plotArea.contains (e.position))
        return;

    endCeilingDrag();
    const auto ceiling = rawValue (Slot::clipThresholdSlot);
    // A starting value that is not finite would spread to each ceiling computed during the drag.
    dragStartCeiling = std::isfinite (ceiling) ? ceiling : ceilingDefaultDb;
    dragStartY = e.position.y;

    beginCeilingEdit (processor);
    ceilingDragging = true;

    // The reset happens inside the gesture opened above, so a double click is a single undo step.
    if (e.getNumberOfClicks() == 2)
        processor.setParameterValue (ceilingId, ceilingDefaultDb, false);
}

void ClipStrip::mouseDrag (const juce::MouseEvent& e)
{
    if (!ceilingDragging)
        return;

    // One pixel is as many dB as on the plot's level scale (60 dB over half the height less
    // 5 pixels); a plot 10 pixels tall or less still drags at 60 dB per pixel, never inverted.
    const auto pixelsPer60Db = std::max (plotArea.getHeight() * 0.5f - 5.0f, 1.0f);
    const auto fine = e.mods.isShiftDown() ? 0.1f : 1.0f;
    const auto ceiling = dragStartCeiling + (dragStartY - e.position.y) * 60.0f / pixelsPer60Db * fine;
    setDraggedCeiling (processor, ceiling);
    repaint (plotArea.toNearestInt().expanded (1));
}

void ClipStrip::mouseUp (const juce::MouseEvent& e)
{
    // Worked out before endCeilingDrag() clears ceilingDragging. A single press released within 2
    // pixels counts as a click and opens the large view; the second release of a double click does
    // not.
    const bool click =
        ceilingDragging && e.position.getDistanceFrom (e.mouseDownPosition) <= 2.0f && e.getNumberOfClicks() == 1;
    endCeilingDrag();
    if (click && onExpand)
        onExpand();
}

void ClipStrip::endCeilingDrag()
{
    if (!ceilingDragging)
        return;
    ceilingDragging = false;
    endCeilingEdit (processor);
}

//==============================================================================
void ClipStrip::detachStrip()
{
    // Gestures are ended first, while the parameters are still bound. A second call finds the
    // flags cleared and the pointers empty, so it does no harm.
    endCeilingDrag();
    if (linkActive)
    {
        endLinkGesture();
        // endCeilingDrag() closes its undo step itself; a link gesture does not, so it is done
        // here.
        closeUndoStep (processor);
    }
    ceilingDragging = driveDragging = linkActive = false;

    onExpand = nullptr;
    expandButton.onClick = nullptr;
    linkButton.onClick = nullptr;
    if (auto& drive = controls[driveIndex])
    {
        drive->slider.onDragStart = nullptr;
        drive->slider.onDragEnd = nullptr;
        drive->slider.onValueChange = nullptr;
    }

    processor.clipCaptureEnabled.store (false);

    enabledAttachment.reset();
    modeAttachment.reset();
    oversamplingAttachment.reset();
    for (auto& made : controls)
        if (made != nullptr)
            made->unbind();
}

void ClipStrip::releaseCachedImages()
{
    // Both the strip's own layers and the children's images hold pixels in the old look; the
    // repaint that follows in lookAndFeelChanged() draws them again.
    for (auto* layer : { &backgroundLayer, &plotUnderLayer, &plotOverLayer })
        layer->invalidate();

    for (auto* child : getChildren())
        if (auto* cache = child->getCachedComponentImage())
            cache->releaseResources();
}

void ClipStrip::lookAndFeelChanged()
{
    releaseCachedImages();
    repaint();
}

//==============================================================================
int ClipStrip::visibleRecordCount() const noexcept
{
    return ClipHistoryDrawing::visibleRecordCount (history, processor.editorUiState.scopeSeconds.load(),
                                                   processor.editorUiState.scopeZoom.load());
}

// The view holds references to the history and the theme, so it is made for one drawing call and
// must not be stored.
ClipHistoryDrawing::View ClipStrip::makeView() const noexcept
{
    return {
        history, visibleRecordCount(), live, grHold, rawValue (Slot::clipThresholdSlot), Theme::forComponent (*this)
    };
}

void ClipStrip::drawHistory (juce::Graphics& g, juce::Rectangle<float> area, bool large)
{
    // The strip and the overlay share one drawing object, whose column data is kept for one form
    // and area. As the strip does not repaint on history frames while expanded, the two do not
    // force each other to rebuild it on each frame.
    drawing.drawHistory (g, area, large, makeView(), plotUnderLayer, plotOverLayer);
}

void ClipStrip::drawGainReductionRow (juce::Graphics& g, juce::Rectangle<float> area)
{
    drawing.drawGainReductionRow (g, area, makeView());
}

juce::String ClipStrip::gainReductionText (float holdDb)
{
    return "GR " + juce::String (holdDb, 1) + " dB";
}

int ClipStrip::litSegments (float displayDb) noexcept
{
    const auto fraction = std::clamp (displayDb / readoutFullScaleDb, 0.0f, 1.0f);
    // Rounding up lights one segment for the slightest clipping; 12 dB and more light the whole
    // bar. NaN passes the clamp and is caught before the cast.
    return std::isnan (fraction) ? 0 : (int) std::ceil (fraction * (float) meterSegments);
}

void ClipStrip::paint (juce::Graphics& g)
{
    OverlayLayer::beginPaint();

    const auto bounds = getLocalBounds();
    if (!bounds.isEmpty() && g.clipRegionIntersects (bounds))
    {
        const auto& theme = Theme::forComponent (*this);
        // The cached background is drawn again only when this key changes, so each value that
        // paintBackground() depends on belongs in it.
        const auto key =
            ContentKey().add (theme.themeIndex).add (theme.uiScale).add (getWidth()).add (getHeight()).get();
        backgroundLayer.draw (g, bounds, key, [this] (juce::Graphics& lg) { paintBackground (lg); });
    }

    // A history frame invalidates just the plot or the meter, so the part outside the clip region
    // is skipped.
    if (g.clipRegionIntersects (plotArea.expanded (2.0f).getSmallestIntegerContainer()))
        drawHistory (g, plotArea, false);

    if (g.clipRegionIntersects (meterArea.expanded (2.0f).getSmallestIntegerContainer()))
        paintReadout (g);
}

void ClipStrip::paintBackground (juce::Graphics& g) const
{
    const auto& theme = Theme::forComponent (*this);
    g.fillAll (theme.background);
    theme.drawPanel (g, getLocalBounds().toFloat());
    g.setColour (theme.text.withAlpha (0.035f));
    g.drawHorizontalLine (0, 0.0f, (float) getWidth());
}

void ClipStrip::paintReadout (juce::Graphics& g)
{
    const auto& theme = Theme::forComponent (*this);
    const auto s = theme.uiScale;

    const auto tenths = roundedTenths (grHold);
    // The text is rebuilt only when its shown tenth changes, not on each paint.
    if (tenths != grLabelKey)
    {
        grLabelKey = tenths;
        grLabel = gainReductionText (grHold);
    }

    const auto centre = meterArea.getY() + std::max (meterArea.getHeight(), 0.0f) * 0.5f;
    const juce::Rectangle<float> textBox (meterArea.getX() + 10.0f * s, centre + 6.0f * s,
                                          std::max (meterArea.getWidth() - 20.0f * s, 0.0f), 16.0f * s);
    g.setColour (theme.accent);
    g.setFont (theme.font (9.5f, Theme::bold));
    g.drawText (grLabel, textBox, juce::Justification::centredLeft, true);

    // The bar starts 64 units into the meter and the text box 10, hence the 54: both end at the
    // same right edge. At a scale of 1 and a meter 160 wide, the bar covers 64 to 150.
    const auto barWidth = std::max (textBox.getWidth() - 54.0f * s, 0.0f);
    // One pixel of each segment's share is left as a gap; in a narrow meter nothing remains and
    // the bar is not drawn.
    const auto segmentWidth = std::max (barWidth / (float) meterSegments - 1.0f, 0.0f);
    const auto segmentHeight = std::max (7.0f * s, 0.0f);
    if (segmentWidth <= 0.0f || segmentHeight <= 0.0f)
        return;

    const auto lit = litSegments (grDisplay);
    for (int j = 0; j < meterSegments; ++j)
    {
        g.setColour (j < lit ? theme.accent : theme.outline.withAlpha (0.5f));
        g.fillRect (meterArea.getX() + 64.0f * s + (float) j * barWidth / (float) meterSegments, centre + 12.0f * s,
                    segmentWidth, segmentHeight);
    }
}

//==============================================================================
void ClipStrip::resized()
{
    for (auto* layer : { &backgroundLayer, &plotUnderLayer, &plotOverLayer })
        layer->invalidate();

    const auto s = Theme::forComponent (*this).uiScale;
    const auto r = [s] (float v) { return juce::roundToInt (v * s); };

    auto inner = getLocalBounds();
    // Each trim is limited to what is left, so a tiny strip ends up empty rather than negative.
    inner = inner.withTrimmedLeft (std::min (r (10), inner.getWidth()));
    inner = inner.withTrimmedRight (std::min (r (10), inner.getWidth()));
    inner = inner.withTrimmedTop (std::min (r (6), inner.getHeight()));
    inner = inner.withTrimmedBottom (std::min (r (6), inner.getHeight()));

    meterArea = inner.removeFromRight (r (160)).toFloat();

    // Five rounded widths, not one rounded total, so the slots fill the block exactly: at a scale
    // of 1.1 that is 5 * 70 = 350, where rounding 320 * 1.1 would give 352.
    auto block = inner.removeFromRight (5 * r (64));
    const auto controlsTop = inner.getY() + r (13);
    for (auto& made : controls)
    {
        const auto slot = block.removeFromLeft (r (64));
        const auto width = std::max (slot.getWidth() - 6, 0);
        made->setBounds (slot.getX() + 3, controlsTop, width, std::max (inner.getBottom() - controlsTop, 0));
    }

    inner.removeFromRight (r (8));

    const auto rowHeight = std::min (r (28), inner.getHeight());
    auto row = inner.withHeight (rowHeight);
    clipButton.setBounds (row.removeFromLeft (r (92)));
    row.removeFromLeft (r (6));
    modeBox.setBounds (row.removeFromLeft (r (110)));
    row.removeFromLeft (r (6));
    oversamplingBox.setBounds (row.removeFromLeft (r (78)));
    row.removeFromLeft (r (6));
    linkButton.setBounds (row.removeFromLeft (r (46)));

    // The plot and the expand button share the space below the row. In a strip 100 pixels high at
    // a scale of 1, the row covers 6 to 34 and the lower part 39 to 94.
    const auto lowerTop = std::min (inner.getY() + rowHeight + r (5), inner.getBottom());
    const auto lowerHeight = inner.getBottom() - lowerTop;

    const auto expandColumn = inner.removeFromRight (r (48));
    const auto buttonWidth = r (48), buttonHeight = r (45);
    expandButton.setBounds (juce::Rectangle<int> (expandColumn.getX() + (expandColumn.getWidth() - buttonWidth) / 2,
                                                  lowerTop + (lowerHeight - buttonHeight) / 2, buttonWidth,
                                                  buttonHeight)
                                .reduced (1));

    inner.removeFromRight (r (8));
    inner.removeFromLeft (r (35));

    // Follows the trims above, so the plot lies left of the expand button. In a strip of 1000 by
    // 100 pixels at a scale of 1 it starts at (49, 41) and measures 393 by 51. The mouse handlers
    // and the repaints in pullHistory() use this same rectangle.
    plotArea = juce::Rectangle<int> (inner.getX() + 4, lowerTop + 2, std::max (inner.getWidth() - 8, 0),
                                     std::max (lowerHeight - 4, 0))
                   .toFloat();
}

} // namespace vorelui
