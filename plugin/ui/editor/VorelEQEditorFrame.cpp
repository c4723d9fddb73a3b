// The editor's frame loop, activity, caches and update badge.

#include "VorelEQEditor.h"

#include "SoftwareComponentCache.h"

#include "dsp/saturation/SaturationBandRules.h"
#include "processor/VorelEQProcessor.h"
#include "updates/Checker.h"

#include <cmath>

namespace
{
// The spectrum is pulled on this 35 Hz clock rather than once per drawn frame, so its cost does
// not follow the display rate.
constexpr double analyzerTickSeconds = 1.0 / 35.0;
constexpr double controlsRefreshSeconds = 0.2;
constexpr double updatePollMs = 1000.0;
// The on-screen test is repeated at most this often for display refreshes; fallback timer calls
// repeat it each time.
constexpr double activityRecheckMs = 250.0;
// At 60 Hz a refresh arrives about every 16.7 ms, so roughly five must be missed before the timer
// takes over.
constexpr double vblankSilenceMs = 90.0;
// A stall of two seconds therefore advances the clocks and animations by only 0.1 s; the meters
// fall about 2 dB in that step instead of dropping out of sight.
constexpr double maxFrameStepSeconds = 0.1;
constexpr float meterDecayDbPerSecond = 20.25f;
constexpr float meterFloorDb = -120.0f;
constexpr float meterVisibleDb = -100.0f;
constexpr float meterStepDb = 0.1f;
// Applied to the distance from the last accepted value, so slow drift still adds up to a repaint.
constexpr float bandMeterStepDb = 0.005f;

bool switchOn (const RawParameterTable& raw, int slot) noexcept
{
    return raw.load (slot) > 0.5f;
}

// Exact comparison of two filter descriptions. Sections beyond the count in use are ignored,
// because leftovers there do not affect the curve.
bool sameSectionSet (const ResponseSectionSet& a, const ResponseSectionSet& b) noexcept
{
    const auto& x = a.filter;
    const auto& y = b.filter;
    if (a.magnitudeOnly != b.magnitudeOnly || x.channel != y.channel || x.sectionCount != y.sectionCount ||
        x.firstOrderCoefficient != y.firstOrderCoefficient || x.firstOrderEnabled != y.firstOrderEnabled ||
        x.highPass != y.highPass || x.shelf != y.shelf || x.lowGain != y.lowGain || x.highGain != y.highGain)
        return false;

    // Both counts are equal by now, so one clamp serves both arrays; it keeps a count outside 0 to
    // maxSections from indexing past them.
    const auto used = juce::jlimit (0, FilterSectionSet::maxSections, x.sectionCount);
    for (int i = 0; i < used; ++i)
    {
        const auto& s = x.sections[i];
        const auto& t = y.sections[i];
        if (s.g != t.g || s.k != t.k || s.a1 != t.a1 || s.a2 != t.a2 || s.a3 != t.a3 || s.m0 != t.m0 || s.m1 != t.m1 ||
            s.m2 != t.m2)
            return false;
    }
    return true;
}

// Whether the model the graph shows already equals the drained one, as far as the response
// curve can tell; doubles compare exactly, so a NaN is always a change.
bool sameResponseModel (const ResponseModel& shown, const ResponseModel& next) noexcept
{
    // A shown model that is not valid counts as different even from another such model, so the
    // first model received is reported as a change.
    if (shown.valid == 0 || shown.valid != next.valid || shown.sampleRate != next.sampleRate ||
        shown.outputGain != next.outputGain || shown.mix != next.mix || shown.mono != next.mono)
        return false;

    for (int b = 0; b < numBands; ++b)
    {
        const auto& x = shown.bands[b];
        const auto& y = next.bands[b];
        if (x.amount != y.amount || x.blend != y.blend || x.blending != y.blending || x.component != y.component ||
            x.current.magnitudeOnly != y.current.magnitudeOnly)
            return false;
        // Both amounts are equal here, so a zero means neither band contributes and its
        // coefficients need no comparison.
        if (x.amount == 0.0)
            continue;
        if (!sameSectionSet (x.current, y.current))
            return false;
        // The second section set matters only during a blend; outside one, differences in it are
        // ignored.
        if (x.blending != 0 && !sameSectionSet (x.next, y.next))
            return false;
    }
    return true;
}

// updateFrame refreshes the controls when this returns false, so a field added to GlobalSettings
// needs a term here, or its change waits for the periodic refresh.
bool sameGlobals (const GlobalSettings& a, const GlobalSettings& b) noexcept
{
    return a.linearPhase == b.linearPhase && a.kestrumPreEq == b.kestrumPreEq && a.gainMatch == b.gainMatch &&
           a.eqAmount == b.eqAmount && a.bypass == b.bypass && a.inputGainDb == b.inputGainDb &&
           a.outputGainDb == b.outputGainDb;
}

// A meter's new shown value from the peak taken since the last frame.
float decayedMeter (float peak, float shownDb, float decayDb) noexcept
{
    // The lower bound keeps log10 away from zero: silence gives -180 dB, which the next line
    // raises to -120 dB. A NaN peak also ends there, because std::max keeps its first argument
    // when the comparison fails.
    const auto level = 20.0f * std::log10 (std::max (1.0e-9f, std::abs (peak)));
    // Rises are immediate and falls are linear. With -3 dB shown, a peak of 0.5 (about -6 dB) and
    // a step of 1/60 s (about 0.34 dB), the meter shows -3.34 dB.
    return std::max ({ level, shownDb - decayDb, meterFloorDb });
}

bool meterVisiblyMoved (float before, float after) noexcept
{
    // Testing both values lets the step that carries a meter below the visible range still be
    // painted, while movement wholly below it costs nothing.
    return (before > meterVisibleDb || after > meterVisibleDb) && std::abs (after - before) >= meterStepDb;
}

// Frames written while nobody read them are stale: the read position jumps to the write
// position. Only while the analyzer worker is stopped, so the ring has one reader at a time.
void emptyAnalyzerFifo (AnalyzerFifo& fifo) noexcept
{
    fifo.readIndex.store (fifo.writeIndex.load (std::memory_order_acquire), std::memory_order_release);
}
} // namespace

// The frame loop reads time, in milliseconds, through this static pointer, so replacing it drives
// the pacing with another clock.
VorelEQEditor::FrameClock VorelEQEditor::frameClock = &juce::Time::getMillisecondCounterHiRes;

void VorelEQEditor::visibilityChanged()
{
    // Passing true tests the window at once instead of relying on the remembered result.
    updateRealtimeUiActivity (true);
}

void VorelEQEditor::parentHierarchyChanged()
{
    updateRealtimeUiActivity (true);
}

int VorelEQEditor::targetFrameRate()
{
    // The lowest display quality is checked first, so it holds at 20 fps even when this editor has
    // the focus.
    if (displayQualityLevel == 0)
        return 20;
    // With two or more active editors, only one that has the focus or the mouse keeps 60 fps; the
    // rest drop to 30. A slightly old count merely affects pacing, so a relaxed load is enough.
    if (activeEditorCount().load (std::memory_order_relaxed) < 2 || hasKeyboardFocus (true) ||
        isMouseOverOrDragging (true))
        return 60;
    return 30;
}

void VorelEQEditor::timerCallback()
{
    // 30 Hz while active: frames only when the display stopped sending refreshes for 90 ms.
    // 5 Hz while inactive: notices a return to the screen and follows restores.
    const auto now = frameClock();
    // A zero arrival time means no refresh has come since activation, and a clock that went
    // backwards is treated as silence too. The -1 tells updateFrame that there is no refresh time.
    if (!countedActive || lastVBlankArrivalMs <= 0.0 || now < lastVBlankArrivalMs ||
        now - lastVBlankArrivalMs >= vblankSilenceMs)
        updateFrame (false, -1.0);
}

// Brings the processor's feed flags in line with what is on screen, then handles a change between
// active and inactive. Without reevaluate it reuses the last window test, but the flags are still
// recomputed, since the clip view, bypass or solo may have changed.
void VorelEQEditor::updateRealtimeUiActivity (bool reevaluate)
{
    bool onScreen = lastOnScreen;
    if (reevaluate)
    {
        onScreen = !closing && isWindowVisibleOnScreen();
        lastOnScreen = onScreen;
    }
    // closing is tested again here because lastOnScreen may still hold true from before the editor
    // began to close.
    const bool active = onScreen && !closing;

    // The open clip overlay stands in for the graph, so the graph's feed is switched off while it
    // shows.
    const bool graphShown = active && (clipOverlay == nullptr || !clipOverlay->isVisible());
    const bool responseFeed = graphShown && graph.responseView >= 0;
    const auto& raw = processor.rawParameters;
    // Clip capture needs the strip visible, the clipper enabled, bypass off and no soloed band; a
    // negative soloBand means none.
    const bool capture = active && clipVisible && switchOn (raw, RawParameterTable::clipEnabledSlot) &&
                         !switchOn (raw, RawParameterTable::bypassSlot) && processor.soloBand.load() < 0;

    // This runs on each update, so an unchanged flag is only read, which avoids repeated writes to
    // memory shared with other threads.
    const auto storeChanged = [] (std::atomic<bool>& flag, bool value)
    {
        if (flag.load (std::memory_order_relaxed) != value)
            flag.store (value);
    };
    storeChanged (processor.graphVisible, graphShown);
    storeChanged (processor.responseFeedEnabled, responseFeed);
    storeChanged (processor.clipCaptureEnabled, capture);

    // What follows runs only on a transition, which keeps the additions to and subtractions from
    // the shared editor count in pairs.
    if (active == countedActive)
        return;

    countedActive = active;
    processor.editorActive.store (active);

    if (active)
    {
        activeEditorCount().fetch_add (1);
        // Zero stands for no previous frame; updateFrame then assumes a step of 1/60 s rather than
        // counting the hidden time.
        lastFrameMs = 0.0;
        analyzerClock = analyzerTickSeconds; // the first frame is an analyzer tick
        controlsClock = 0.1;
        lastVBlankArrivalMs = 0.0;
        lastActivityCheckMs = 0.0;
        lastVBlankTime = -1.0;
        vblankPeriod = 0.0;
        frameAccumulator = 0.0;
        previousFrameFromVBlank = false;
        forceNextFrame = true;
        // Without a valid snapshot the first frame reports changed globals, which refreshes the
        // controls and the open card and requests a full graph repaint.
        lastSnapshotValid = false;
        // The worker has not run since the last reset, so the editor is the ring's only reader.
        emptyAnalyzerFifo (processor.analyzerFifo);
        plotRepaintPending = meterRepaintPending = layoutRepaintPending = clipRepaintPending = true;

        if (vblankAttachment == nullptr)
        {
            // Follows the display's refresh (JUCE's peer timer on Linux: the display rate, or
            // 100 Hz when none is reported); the pacing below keeps at most the frame-rate ceiling.
            // JUCE 7's attachment passes no timestamp, so the arrival time stands in for it.
            vblankAttachment = std::make_unique<juce::VBlankAttachment> (this,
                                                                         [this]
                                                                         {
                                                                             const auto arrival = frameClock();
                                                                             // Recorded before the frame runs, so the timer can
                                                                             // tell that the display is still sending refreshes.
                                                                             lastVBlankArrivalMs = arrival;
                                                                             updateFrame (true, arrival / 1000.0);
                                                                         });
        }
        startTimerHz (30);
    }
    else
    {
        vblankAttachment.reset();
        activeEditorCount().fetch_sub (1);

        // Solo, listen and delta are monitoring modes. They end with the visible editor, or the
        // user could be left hearing them with no button in view. The toggle is set without
        // notification because deltaListen is already stored.
        processor.soloBand.store (-1);
        processor.deltaListen.store (false);
        processor.listenBand.store (-1);
        eqDelta.setToggleState (false, juce::dontSendNotification);
        processor.clipDeltaListen.store (false);

        // Cached pictures are given up while hidden; the price is drawing them again on return.
        graph.invalidateCaches();
        editorLayer.invalidate();
        clipStrip.releaseCachedImages();
        releaseSoftwareCaches();

        graph.spectrum.reset();
        emptyAnalyzerFifo (processor.analyzerFifo);

        lastFrameMs = analyzerClock = lastVBlankArrivalMs = lastActivityCheckMs = 0.0;
        vblankPeriod = frameAccumulator = 0.0;
        lastVBlankTime = -1.0;
        previousFrameFromVBlank = false;
        forceNextFrame = true;
        plotRepaintPending = meterRepaintPending = layoutRepaintPending = clipRepaintPending = false;
        startTimerHz (5);
    }
}

// Runs for each display refresh and for fallback timer ticks. State is drained and compared on
// each active call, but painting happens only on calls chosen as drawn, so repaint flags collect
// in between. Changes are found by comparing with the previous call's values, which must be stored
// only after the last comparison that uses them.
void VorelEQEditor::updateFrame (bool fromVBlank, double vblankTime)
{
    if (closing)
        return;

    const auto now = frameClock();

    // Polled ahead of the activity check, so the update badge is kept current while the editor is
    // hidden too.
    if (now - lastUpdatePollMs >= updatePollMs)
    {
        lastUpdatePollMs = now;
        if (readUpdateStatus().changeCounter != lastUpdateChangeCount)
            refreshUpdateIndicator();
    }

    const bool reevaluate = !fromVBlank || now - lastActivityCheckMs >= activityRecheckMs;
    if (reevaluate)
        lastActivityCheckMs = now;
    updateRealtimeUiActivity (reevaluate);

    if (!countedActive)
    {
        // Hidden: only what a later return to the screen must not miss.
        if (processor.editorStateSerial.load() != appliedEditorStateSerial)
        {
            applySavedUiState();
            refreshControls();
        }
        // A serial comparison makes several preset changes between two calls cost one
        // synchronisation.
        if (processor.presetSerial.load() != appliedPresetSerial)
            syncPresetSelection();
        const auto mono = processor.monoInput.load();
        if (mono != shownMono)
        {
            shownMono = mono;
            refreshControls();
        }
        return;
    }

    // Frame timing.
    const auto dt = lastFrameMs > 0.0 ? std::max (0.0, (now - lastFrameMs) / 1000.0) : 1.0 / 60.0;
    lastFrameMs = now;
    const auto fps = targetFrameRate();
    // The raw step still goes to the clip history, while clocks, meters and smoothing use this
    // limited one.
    const auto dtc = std::min (maxFrameStepSeconds, dt);
    // When refreshes resume after timer frames, the first one draws at once instead of waiting for
    // the accumulator.
    const bool firstVBlank = fromVBlank && !previousFrameFromVBlank;
    const bool wasVBlank = previousFrameFromVBlank;
    previousFrameFromVBlank = fromVBlank;

    // Refresh calls replace this with the distance between two refresh times when both are known;
    // otherwise the elapsed clock time stands.
    double delta = dtc;
    if (fromVBlank)
    {
        if (std::isfinite (vblankTime) && vblankTime >= 0.0)
        {
            if (lastVBlankTime >= 0.0 && vblankTime > lastVBlankTime)
                delta = vblankTime - lastVBlankTime;
        }
        else
        {
            vblankTime = -1.0;
        }
        // Evaluated before lastVBlankTime is overwritten on the next line, since it needs the
        // previous refresh.
        const bool measured = vblankTime >= 0.0 && lastVBlankTime >= 0.0 && vblankTime > lastVBlankTime;
        lastVBlankTime = vblankTime;
        // Only steps between 2 and 50 ms count as a display period. The first is taken whole and
        // later ones are smoothed: 16.7 ms followed by a 20 ms step becomes about 17.2 ms.
        if (wasVBlank && measured && delta > 0.002 && delta < 0.05)
            vblankPeriod = vblankPeriod > 0.0 ? 0.85 * vblankPeriod + 0.15 * delta : delta;
    }
    else
    {
        // A timer frame breaks the run of refreshes, so the period has to be measured afresh.
        lastVBlankTime = -1.0;
        vblankPeriod = 0.0;
    }

    bool drawn = false;
    // A period of 12.5 ms or longer skips the accumulator, whose threshold could otherwise drop a
    // frame when a 60 Hz display jitters.
    if (forceNextFrame || firstVBlank || (fromVBlank && fps == 60 && vblankPeriod >= 0.0125))
    {
        // Up to 80 Hz at 60 fps every refresh draws.
        drawn = true;
        forceNextFrame = false;
        frameAccumulator = 0.0;
    }
    else
    {
        const auto interval = 1.0 / fps;
        // The tolerance accepts a refresh that arrives up to 1 ms early, which would otherwise
        // wait for the next one.
        const auto epsilon = fromVBlank ? 0.001 : 1.0e-9;
        // At 144 Hz and 60 fps each refresh adds 6.94 ms: the third reaches 20.8 ms and draws,
        // leaving 4.2 ms, so the next draw comes after two more. The pattern averages 60 fps.
        frameAccumulator += juce::jlimit (0.0, maxFrameStepSeconds, delta);
        if (frameAccumulator + epsilon >= interval)
        {
            // Whole intervals are removed and the rest is kept, so several overdue frames become
            // one. An early frame leaves a small negative rest that delays the next.
            frameAccumulator -= std::floor ((frameAccumulator + epsilon) / interval) * interval;
            drawn = true;
        }
    }

    if (drawn)
    {
        ++drawnFrameCount;
        // A dragged harmonics handle writes its parameter at most once per drawn frame.
        graph.commitCardHarmonics();
    }

    analyzerClock += dtc;
    controlsClock += dtc;
    const bool analyzerTick = analyzerClock >= analyzerTickSeconds;
    // Keeps the remainder so that the tick rate does not drift; several ticks due at once are
    // merged into one.
    if (analyzerTick)
        analyzerClock = std::fmod (analyzerClock, analyzerTickSeconds);

    // Clip history: pulled on every update, repainted on drawn frames.
    clipRepaintPending |= clipStrip.pullHistory (drawn, dt);
    // The strip is pulled first because its result decides whether the overlay repaints; the flag
    // stays set until a drawn frame has used it.
    if (clipOverlay != nullptr)
        clipOverlay->syncOverlay (clipRepaintPending && drawn);
    if (drawn)
        clipRepaintPending = false;

    if (processor.editorStateSerial.load() != appliedEditorStateSerial)
        applySavedUiState();
    if (processor.presetSerial.load() != appliedPresetSerial)
        syncPresetSelection();
    // A slow catch-all for control state that the comparisons below do not watch; a refresh caused
    // by them restarts this clock.
    if (controlsClock >= controlsRefreshSeconds)
    {
        refreshControls();
        controlsClock = 0.0;
    }

    // Response models: drained in every view so the ring never fills; compared only where the
    // exact transfer is shown.
    bool responseChanged = false;
    {
        const bool manualView = graph.responseView >= 0;
        ResponseModel& scratch = drainedResponseModel;
        while (processor.responseModelFifo.pop (scratch))
        {
            // Each model is compared with the one before it, so a change that reverts within one
            // drain still asks for a repaint. The newest model remains in the graph.
            if (manualView && !sameResponseModel (graph.responseModel, scratch))
                responseChanged = true;
            graph.responseModel = scratch;
        }
    }

    bool sampleRateChanged = false;
    const auto rate = processor.sampleRate.load();
    // Comes before the spectrum update below, which is given the new rate and must not meet frames
    // recorded at the old one.
    if (rate != lastSampleRate)
    {
        graph.spectrum.reset();
        // The worker is stopped: every frame of the old rate goes before the next hand-off.
        emptyAnalyzerFifo (processor.analyzerFifo);
        lastSampleRate = rate;
        sampleRateChanged = true;
    }

    // Analyzer.
    const auto& raw = processor.rawParameters;
    const bool overlayShown = clipOverlay != nullptr && clipOverlay->isVisible();
    const bool analyzerOn = switchOn (raw, RawParameterTable::analyzerSlot);
    const bool sidechainSpectrumOn = switchOn (raw, RawParameterTable::spectrumScSlot);
    const bool maskingOn = switchOn (raw, RawParameterTable::maskingSlot);
    const bool preOn = switchOn (raw, RawParameterTable::spectrumPreSlot);
    const bool postOn = switchOn (raw, RawParameterTable::spectrumPostSlot);
    const auto fall = raw.load (RawParameterTable::fallSlot);

    bool spectraNew = false;
    // Masking requests the sidechain and pre spectra even when their traces are switched off, and
    // the open clip overlay stops the analyzer and sidechain requests.
    if (analyzerTick)
        spectraNew = graph.spectrum.update (processor.analyzerFifo, rate, fall, analyzerOn && !overlayShown,
                                            processor.sidechainActive.load() && !overlayShown &&
                                                (sidechainSpectrumOn || maskingOn),
                                            preOn || maskingOn, postOn);
    bool curvesMoved = false, maskingMoved = false;
    if (!overlayShown)
    {
        // Switching a trace changes the peaks without new data. The shown values still belong to
        // the previous call here, because they are updated further down.
        if ((analyzerTick && spectraNew) || preOn != shownPreSpectrum || postOn != shownPostSpectrum ||
            analyzerOn != shownAnalyzer)
            graph.findAnalyzerPeaks();
        // Smoothing runs on each call, not just on ticks, so the curves glide between two spectra.
        if (analyzerOn)
            curvesMoved = graph.spectrum.smoothCurves (dtc);
        if (analyzerTick)
            maskingMoved = graph.updateMaskingOverlap();
    }

    // IN and OUT meters.
    const auto decay = (float) dtc * meterDecayDbPerSecond;
    const auto oldIn = inMeterDb, oldOut = outMeterDb;
    // The exchange reads and clears in one step, so a peak written by another thread in between is
    // not lost.
    inMeterDb = decayedMeter (processor.inputPeak.exchange (0.0f), oldIn, decay);
    outMeterDb = decayedMeter (processor.outputPeak.exchange (0.0f), oldOut, decay);
    const bool meterMoved = meterVisiblyMoved (oldIn, inMeterDb) || meterVisiblyMoved (oldOut, outMeterDb);
    graph.meterLevelDb[0] = inMeterDb;
    graph.meterLevelDb[1] = outMeterDb;
    // Unlike the peaks, the over flags are read without being cleared.
    const bool inOver = processor.inputOver.load(), outOver = processor.outputOver.load();
    const bool oversChanged = inOver != graph.meterOver[0] || outOver != graph.meterOver[1];
    graph.meterOver[0] = inOver;
    graph.meterOver[1] = outOver;

    // Settings, compared with what the last frame showed.
    auto& snapshot = frameSnapshot;
    snapshotBandSettings (raw, snapshot);
    const auto mono = processor.monoInput.load();
    const auto globalMix = raw.load (RawParameterTable::globalMixSlot);
    const bool globalsChanged = !lastSnapshotValid || !sameGlobals (snapshot.globals, lastSnapshot.globals) ||
                                mono != shownMono || globalMix != shownGlobalMix || analyzerOn != shownAnalyzer ||
                                sidechainSpectrumOn != shownSidechainSpectrum || maskingOn != shownMasking ||
                                preOn != shownPreSpectrum || postOn != shownPostSpectrum;

    bool cardStale = false;
    // The open card is checked against the parameters themselves, which also catches a button that
    // changed while its parameter did not.
    if (auto* card = graph.card.get(); card != nullptr && card->isVisible())
    {
        const auto& band = snapshot.bands[(size_t) juce::jlimit (0, numBands - 1, card->band)];
        // The character buttons follow a priority: cleanDense first, then bulk, and only without
        // both does mode choose between tape and tube.
        const bool plainCharacter = !band.cleanDense && !band.bulk;
        cardStale = card->driveControl.isVisible() != (band.type == 0 && band.kestrum) ||
                    card->onlyButton.getButtonText() != (band.only ? "KESTRUM ONLY" : "KESTRUM + EQ") ||
                    card->cleanButton.getToggleState() != band.cleanDense ||
                    card->bulkButton.getToggleState() != (!band.cleanDense && band.bulk) ||
                    card->tapeButton.getToggleState() != (plainCharacter && band.mode == 0) ||
                    card->tubeButton.getToggleState() != (plainCharacter && band.mode == 1);
    }

    bool curveChanged = false, saturationChanged = false, harmonicsChanged = false, bandMetersChanged = false;
    for (int b = 0; b < numBands; ++b)
    {
        const auto& band = snapshot.bands[(size_t) b];
        const auto& was = lastSnapshot.bands[(size_t) b];
        const bool sameFilter = band.sameFilter (was);
        curveChanged |= !sameFilter || band.spectral != was.spectral;
        // Drive and mix count here only for a type 0 band with only set and an unchanged filter; a
        // changed filter is already reported through curveChanged.
        saturationChanged |= band.kestrum != was.kestrum || band.mode != was.mode || band.bulk != was.bulk ||
                             band.cleanDense != was.cleanDense ||
                             (band.type == 0 && sameFilter && band.only &&
                              (saturationrules::totalDriveDb (band) != saturationrules::totalDriveDb (was) || band.mix != was.mix));
        harmonicsChanged |= band.harmonicsLow != was.harmonicsLow || band.harmonicsHigh != was.harmonicsHigh;

        const auto bandMeter = processor.bandGainMeters[b].load (std::memory_order_relaxed);
        // The reference moves only when the step is exceeded: a drift of 0.002 per call triggers
        // on the third call, at 0.006.
        if (std::abs (bandMeter - shownBandMeters[(size_t) b]) > bandMeterStepDb)
        {
            shownBandMeters[(size_t) b] = bandMeter;
            bandMetersChanged = true;
        }
    }

    lastSnapshot = snapshot;
    lastSnapshotValid = true;
    shownMono = mono;
    shownGlobalMix = globalMix;
    shownAnalyzer = analyzerOn;
    shownSidechainSpectrum = sidechainSpectrumOn;
    shownMasking = maskingOn;
    shownPreSpectrum = preOn;
    shownPostSpectrum = postOn;

    // A change of globals or curve needs the controls and the card refreshed; saturation or a
    // stale card needs the card alone.
    if (globalsChanged || curveChanged)
    {
        refreshControls();
        graph.refreshOpenCard();
        controlsClock = 0.0;
    }
    else if (saturationChanged || cardStale)
    {
        graph.refreshOpenCard();
    }
    if (harmonicsChanged)
        graph.refreshCardHarmonics();

    const bool animationsMoved = graph.updateAnimations();
    const auto curveSerial = processor.spectralCurveSerial.load();
    const bool serialChanged = curveSerial != seenSpectralCurveSerial;
    seenSpectralCurveSerial = curveSerial;

    // Flags are added to, never replaced, so a change seen on a call that does not draw is painted
    // by the next one that does.
    plotRepaintPending |= serialChanged || globalsChanged || curveChanged || saturationChanged || cardStale ||
                          responseChanged || curvesMoved || maskingMoved || bandMetersChanged || sampleRateChanged ||
                          animationsMoved;
    meterRepaintPending |= meterMoved || oversChanged;
    // Each cause listed here also sets the plot flag. Moving spectra, response models and band
    // meters are left out, since they repaint the plot without a new layout.
    layoutRepaintPending |=
        globalsChanged || curveChanged || saturationChanged || cardStale || animationsMoved || sampleRateChanged;

    if (!drawn)
        return;

    // Graph repaints are dropped while the overlay shows; the overlay received its own request
    // earlier in this call.
    if (overlayShown)
    {
        plotRepaintPending = meterRepaintPending = layoutRepaintPending = false;
        return;
    }

    // With nothing else pending, only the open card's meter is updated, which avoids a wider
    // repaint.
    if (!plotRepaintPending && !meterRepaintPending)
        graph.updateCardMeter (graph.card.get());
    else
        graph.repaintMeters (plotRepaintPending, meterRepaintPending, layoutRepaintPending);

    graph.flushDirtyArea();
    // Reads the plot flag, so it has to run before the flags are cleared below.
    graph.flushMarkerArea (plotRepaintPending);

    plotRepaintPending = meterRepaintPending = layoutRepaintPending = false;
}

// Attaching, releasing and counting caches all use this one test, so they agree on which children
// to leave alone. A null pointer is excluded as well.
bool VorelEQEditor::managesOwnImages (const juce::Component* child) const noexcept
{
    return child == nullptr || child == &graph || child == &clipStrip || child == clipOverlay.get() ||
           child == &updateAvailable || child == &tooltipWindow;
}

void VorelEQEditor::attachSoftwareCaches()
{
    for (auto* child : getChildren())
    {
        // A child that already has a cached image is skipped, so a repeated call reaches only
        // controls added since. The component owns the cache it is given.
        if (managesOwnImages (child) || child->getCachedComponentImage() != nullptr)
            continue;
        if (dynamic_cast<juce::Button*> (child) != nullptr || dynamic_cast<juce::ComboBox*> (child) != nullptr ||
            dynamic_cast<vorelui::NumberControl*> (child) != nullptr || dynamic_cast<juce::Label*> (child) != nullptr)
            child->setCachedComponentImage (new vorelui::SoftwareComponentCache (*child));
    }
}

// Frees the pictures but leaves the cache objects attached, so they need not be attached again
// before the next paint.
void VorelEQEditor::releaseSoftwareCaches()
{
    // In this JUCE a child's cached image is the only image the framework keeps for painting it.
    for (auto* child : getChildren())
        if (!managesOwnImages (child))
            if (auto* cache = child->getCachedComponentImage())
                cache->releaseResources();
}

// Counts direct children only, and only caches of this type; other cached images add nothing to
// the sum.
std::int64_t VorelEQEditor::softwareCacheBytes() const
{
    std::int64_t bytes = 0;
    for (auto* child : getChildren())
        if (!managesOwnImages (child))
            if (auto* cache = dynamic_cast<vorelui::SoftwareComponentCache*> (child->getCachedComponentImage()))
                bytes += cache->imageBytes();
    return bytes;
}
