// The audio callback: one consistent settings snapshot per block, the editor's monitoring
// commands, click-free structural changes, then the block in segments of at most 512 samples
// through the engine, the aligned dry path, the clipper and the output stage, and at the end
// the meters and display feeds. Audio thread: no allocation, no lock, no waiting.

#include "VorelEQProcessor.h"

#include "CallbackKernels.h"

#include "dsp/SampleGuards.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr double pi = 3.141592653589793238;
constexpr int chunkFrames = 512; // the processor's ChunkArrays::frames, a whole segment

using sampleguards::clean;

// Rises from exactly 0 at position 0 to exactly 1 at position == length, with a flat slope at both
// ends. With length 100, position 25 gives about 0.146 and position 50 gives 0.5. The length must
// not be zero, because it is the divisor.
double raisedCosine (double position, double length) noexcept
{
    return 0.5 - 0.5 * std::cos (pi * position / length);
}

// The band must be switched on as well as suited to the spectral path. publishBlockEnd uses this
// to decide whether a band's meter and curve come from the spectral path or from the engine
// instance.
bool runsSpectrally (const BandSettings& band) noexcept
{
    return band.enabled && SpectralDynamics::canRunSpectrally (band);
}

// The solo band an instance is told: the processor's value (at most 15) when that band is on.
int32_t soloBandFor (int32_t requested, const SettingsSnapshot& settings) noexcept
{
    if (requested < 0)
        return -1;
    const auto band = std::min (requested, (int32_t) numBands - 1);
    return settings.bands[(size_t) band].enabled ? band : -1;
}

// A turned-back fade continues from the level the other direction had reached.
int32_t turnedBackPosition (int32_t position, int32_t length) noexcept
{
    // Mirroring the position keeps the gain continuous, because the fade-in curve is the fade-out
    // curve read backwards. With length 480, a fade-out at 120 has a gain of about 0.854, and the
    // fade-in resumes at 360, where the gain is also about 0.854. A negative position gives the
    // full length, which ends the new fade at once.
    return position < 0 ? length : std::max (0, length - position);
}
} // namespace

void VorelEQProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processBlockCommon (buffer, false);
}

void VorelEQProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // The host's bypassed callback takes the same route as the normal one, so the engine and the
    // delay lines keep running and the latency does not change. Only the mix target and the
    // matcher differ.
    processBlockCommon (buffer, true);
}

// The lettered steps depend on their order: the snapshot is settled first, structural changes may
// then rebuild the active instance, and only after that are settings handed to it. The block-local
// snapshot is edited along the way, so later steps see the adjusted values and not the raw
// parameters.
void VorelEQProcessor::processBlockCommon (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept
{
    // Recursive filters and fading tails decay towards denormal numbers, which many processors
    // handle very slowly; they are flushed to zero for the length of this call.
    juce::ScopedNoDenormals noDenormals;

    // A. Entry.
    if (shuttingDown.load (std::memory_order_acquire) || !prepared.load (std::memory_order_acquire))
    {
        // Until the processor is prepared, and once it is shutting down, the output is silence in
        // all channels rather than whatever the host left in the buffer.
        buffer.clear();
        return;
    }

    // The main path works in place: the same channels hold the input and receive the result.
    // Everything that needs the input of a segment must therefore have read it before the output
    // stage writes that segment.
    auto mainBuffer = getBusBuffer (buffer, false, 0);
    const auto n = buffer.getNumSamples();
    const auto mainChannels = std::min (mainBuffer.getNumChannels(), 2);
    if (mainChannels == 0)
        return;
    const auto mono = mainChannels == 1;

    if (clipHistory.clipCaptureEnabled.load (std::memory_order_acquire))
    {
        clipHistory.blockSize.store ((uint32_t) n, std::memory_order_release);
        if (auto* hostPlayHead = getPlayHead())
        {
            if (const auto position = hostPlayHead->getPosition())
            {
                const auto playing = position->getIsPlaying();
                // Only a change from stopped to playing resets the clip meters. The first position
                // seen after capture is enabled merely records the state, so enabling capture in
                // the middle of playback does not count as a start.
                if (playing && transportKnown && !transportWasPlaying)
                    clipEngine.resetMeters();
                transportKnown = true;
                transportWasPlaying = playing;
            }
        }
    }
    else
    {
        // Forgetting the transport state makes the next enabled block start afresh, so a stale
        // "stopped" from before capture was turned off cannot pass for a new start.
        transportKnown = false;
    }

    // The bus count is checked first, because bus 1 exists only when the layout has a sidechain.
    // Without it an empty buffer stands in, which gives zero channels and an inactive sidechain
    // below.
    const auto sidechainBuffer = getBusCount (true) > 1 ? getBusBuffer (buffer, true, 1) : juce::AudioBuffer<float>();
    const auto sidechainChannels = std::min (sidechainBuffer.getNumChannels(), 2);
    EngineSampleContext context;
    context.sidechainActive = sidechainChannels > 0 && getChannelCountOfBus (true, 1) > 0;
    context.sidechainMono = sidechainChannels == 1;
    sidechainActive.store (context.sidechainActive, std::memory_order_release);

    // B. A snapshot that never mixes two parameter sets: during a whole-set load the block
    // runs on the last complete one. Read again only when a value changed since then.
    const auto serial = rawChanges.serial();
    // The serial was taken before the values are read. If a parameter changes during the read, the
    // stored serial is already out of date and the next block reads again, so no change is lost.
    if (!settingsCurrent || serial != settingsSerial)
    {
        // The sequence is odd while a whole-set load is writing. Reads of 4 before and 4 after
        // mean the set is complete; 5 means a load was in progress, and 4 followed by 6 means one
        // ran during the read. In the last two cases the fresh values are dropped, the block keeps
        // the previous set, and the next block tries again, so the audio thread never waits for
        // the loader.
        const auto s0 = stateLoadSequence.load (std::memory_order_acquire);
        SettingsSnapshot fresh;
        snapshotBandSettings (rawParameters, fresh);
        const auto freshClip = readClipSettings (rawParameters);
        const auto s1 = stateLoadSequence.load (std::memory_order_acquire);
        settingsCurrent = (s0 & 1) == 0 && s1 == s0;
        if (settingsCurrent)
        {
            lastSettings = fresh;
            clipSettings = freshClip;
            settingsSerial = serial;
        }
    }
    // These are copies because the steps below change them: bypass, the saturation order, dynamic
    // flags and the clipper's off switch. Editing lastSettings itself would carry those changes
    // into later blocks, which reuse it while the serial stays the same.
    auto snapshot = lastSettings;
    auto clip = clipSettings;

    // C. Commands and the output matcher.
    const auto blockBypassed = snapshot.globals.bypass || bypassed;
    // The bypass parameter is not part of this condition. It reaches the matcher later as
    // blockBypassed, while the host's own bypass and offline rendering switch the matcher off
    // here.
    outputMatcher.setOff (bypassed || isNonRealtime());
    outputMatcher.takeCommand();
    // Asked after the off state and the command are taken, so a command that arrived just now
    // already counts in this block. While the matcher is in use, the output stage must take its
    // frame-by-frame path.
    const auto matcherInUse = !outputMatcher.isIdle();
    const auto soloActive = soloBand.load (std::memory_order_acquire) >= 0;

    // D. Global mix; the engine instances never see the bypass switch.
    globalMixRamp.setTargetValue (blockBypassed ? 0.0f : readGlobalMix (rawParameters));
    // Bypass has already become a mix target of 0, which fades to the delayed dry signal. Hiding
    // the switch from the engine keeps its filters and delays filled, so leaving bypass is a fade
    // too and not a restart.
    snapshot.globals.bypass = false;

    // E. Structural changes.
    const auto wantedOrder = snapshot.globals.kestrumPreEq;
    // Has to come before the settings are applied: it can prepare the active instance again, and
    // it settles appliedOrder, which is written back into the snapshot below.
    applyStructuralChanges (snapshot, wantedOrder);
    auto& switcher = engine.switcher;

    // F. Monitors and the engine's settings.
    if (soloActive)
        clip.off = true;
    // The engine is told the order in force, not the one requested. In minimum phase the order may
    // change only once the output has faded to zero, and in linear phase only by moving to the
    // other instance.
    snapshot.globals.kestrumPreEq = switcher.appliedOrder;

    auto listen = listenBand.load (std::memory_order_acquire);
    if (listen >= 0)
    {
        // A listened band must exist, be enabled and not be bypassed; otherwise listening ends
        // here.
        const auto valid =
            listen < numBands && snapshot.bands[(size_t) listen].enabled && !snapshot.bands[(size_t) listen].bypassed;
        if (!valid)
        {
            // Clears the command only if it still holds the value just judged, so a different band
            // chosen by the editor in the meantime survives. A failed exchange overwrites listen
            // with the newer value, which is why listen is set to -1 afterwards; the newer choice
            // is taken up in the next block.
            listenBand.compare_exchange_strong (listen, -1, std::memory_order_acq_rel);
            listen = -1;
        }
    }
    else
    {
        listen = -1;
    }
    context.listenBand = listen;

    if (switcher.spectralActive)
    {
        // The spectral path must be configured before the loop below, while the snapshot still
        // carries the bands' dynamic flags. The loop then clears the flag for the bands the
        // spectral path can handle, so the engine instance receives them as static bands.
        engine.spectralDynamics.configure (snapshot, context.sidechainActive, context.sidechainMono, listen,
                                           soloActive);
        for (auto& band : snapshot.bands)
            if (SpectralDynamics::canRunSpectrally (band))
                band.dynamic = false;
    }

    auto& active = *switcher.active;
    active.setSettings (snapshot);
    active.listenBand = listen;
    active.soloBand = soloBandFor (soloBand.load (std::memory_order_acquire), snapshot);
    active.sweepFrequency = sweepFrequency.load (std::memory_order_acquire);
    active.sweepWidth = sweepWidth.load (std::memory_order_acquire);

    // Bypass and solo both take precedence over the delta monitor. Since the wish only sets a ramp
    // target, turning it on or off crossfades between the mix and the monitor in the output stage.
    const auto deltaWanted =
        (listen >= 0 || deltaListen.load (std::memory_order_acquire)) && !blockBypassed && !soloActive;
    deltaMonitorRamp.setTargetValue (deltaWanted ? 1.0f : 0.0f);

    // G. Instance switch for a saturation-order change in linear phase.
    if (switcher.linearPhaseActive && (wantedOrder != switcher.appliedOrder || switcher.switchPending))
        updateInstanceSwitch (snapshot);

    // H. Analyzer feed.
    using Slot = RawParameterTable;
    const auto on = [this] (int slot) { return rawParameters.load (slot) > 0.5f; };
    const auto editorWasActive = editorActive.load (std::memory_order_acquire);
    // Frames are pushed only if an open editor has something to draw from them. The sidechain and
    // masking displays count only with an active sidechain, because they would have no signal
    // otherwise.
    const auto analyzerFeed = editorWasActive && graphVisible.load (std::memory_order_acquire) &&
                              on (Slot::analyzerSlot) &&
                              (on (Slot::spectrumPreSlot) || on (Slot::spectrumPostSlot) ||
                               (context.sidechainActive && (on (Slot::spectrumScSlot) || on (Slot::maskingSlot))));
    if (analyzerFeed)
        analyzerFifo.hostBlockSize.store ((uint32_t) std::max (n, 1), std::memory_order_release);

    // I. Segments.
    float* const mainL = mainBuffer.getWritePointer (0);
    // A null right pointer marks mono from here on; the code below tests it before reading or
    // writing a second channel.
    float* const mainR = mono ? nullptr : mainBuffer.getWritePointer (1);
    const float* const scL = context.sidechainActive ? sidechainBuffer.getReadPointer (0) : nullptr;
    // A mono sidechain serves both sides: the right pointer is set to channel 0 as well.
    const float* const scR =
        context.sidechainActive ? sidechainBuffer.getReadPointer (context.sidechainMono ? 0 : 1) : nullptr;

    float* wetChannels[2] = { segmentWet[0], segmentWet[1] };
    float* clipDeltaChannels[2] = { segmentClipDelta[0], segmentClipDelta[1] };
    double inPeak = 0.0, outPeak = 0.0;

    for (int start = 0; start < n;)
    {
        // A segment is cut where the current fade phase ends, since the state changes only in step
        // 8. With a fade length of 480 and a position of 400, the segment is 80 samples long even
        // if 512 remain. The lower limit of 1 keeps the loop moving when a counter has already run
        // out.
        auto length = std::min (n - start, segmentSamples);
        if (switcher.orderFadeState == EngineSwitcher::fadeOut || switcher.orderFadeState == EngineSwitcher::fadeIn)
            length = std::min (length, std::max (1, switcher.orderFadeLength - switcher.orderFadePosition));
        else if (switcher.orderFadeState == EngineSwitcher::silentReset)
            length = std::min (length, std::max (1, switcher.silentRemaining));

        // Only the frame-by-frame paths read the fade gains.
        if (switcher.orderFadeState == EngineSwitcher::fadeIdle)
        {
            if (switcher.spectralActive || switcher.switchPending)
                std::fill (segmentFadeGain, segmentFadeGain + length, 1.0);
        }
        else
        {
            // The counters advance here for the whole segment, before audio is processed. Thanks
            // to the cut above they reach the end of a phase exactly at the segment's last frame,
            // which is what step 8 tests.
            for (int i = 0; i < length; ++i)
            {
                auto g = 1.0;
                switch (switcher.orderFadeState)
                {
                    case EngineSwitcher::fadeOut:
                        // Counting before computing makes the last frame of the fade exactly 0, so
                        // the instance can be reset right after it without a click.
                        ++switcher.orderFadePosition;
                        g = 1.0 - raisedCosine (switcher.orderFadePosition, switcher.orderFadeLength);
                        break;
                    case EngineSwitcher::silentReset:
                        --switcher.silentRemaining;
                        g = 0.0;
                        break;
                    case EngineSwitcher::fadeIn:
                        ++switcher.orderFadePosition;
                        g = raisedCosine (switcher.orderFadePosition, switcher.orderFadeLength);
                        break;
                    default:
                        break;
                }
                segmentFadeGain[i] = g;
            }
        }

        auto monitorSilent = false; // the segment's monitor is all +0 and not stored
        auto monitorFrom = 0;       // the segment's monitor frames before this one are not stored
        auto dryDelayed = false;    // the dry path has been through its delay already
        // True only when the ramp is both settled and at zero, that is, when no part of the
        // monitor is audible. A ramp that has just been given a new target is still smoothing and
        // so does not count as idle.
        const auto deltaIdle = !deltaMonitorRamp.isSmoothing() && deltaMonitorRamp.getCurrentValue() == 0.0f;
        const auto clipDeltaActive = clipDeltaListen.load (std::memory_order_acquire) && !blockBypassed && !soloActive;
        const auto monitorsOff = deltaIdle && !soloActive && !clipDeltaActive;

        const auto readInput = [&] (int index) {
            return StereoPair { clean ((double) mainL[index]), mainR != nullptr ? clean ((double) mainR[index]) : 0.0 };
        };
        const auto readSidechain = [&] (int index)
        {
            if (scL == nullptr)
                return StereoPair {};
            return StereoPair { clean ((double) scL[index]), clean ((double) scR[index]) };
        };

        // Step 5: everything a sample needs besides the engine.
        const auto storeSample = [&] (int i, const EngineFrame& f, const StereoPair& x, const StereoPair& analyzerPre,
                                      const StereoPair& analyzerPost, const StereoPair& sc)
        {
            // The output gain is kept apart from the wet signal because the clipper runs in
            // between: it sees the level before this gain, and step 7 multiplies it in afterwards.
            segmentWetGain[i] = f.wetGain;
            segmentWet[0][i] = (float) f.output.left;
            segmentWet[1][i] = (float) f.output.right;

            // Delayed in place once the segment is complete.
            segmentMonitor[0][i] = (float) f.monitor.left;
            segmentMonitor[1][i] = (float) f.monitor.right;
            segmentDry[0][i] = (float) x.left;
            segmentDry[1][i] = mono ? 0.0f : (float) x.right;

            if (analyzerFeed)
            {
                // In mono the right side of an instance's output is not a channel of its own, so
                // the analyzer is given the left one twice.
                const auto preR = mono ? analyzerPre.left : analyzerPre.right;
                const auto postR = mono ? analyzerPost.left : analyzerPost.right;
                analyzerFifo.push ((float) analyzerPre.left, (float) preR, (float) analyzerPost.left, (float) postR,
                                   (float) sc.left, (float) sc.right);
            }

            if (editorWasActive)
                inPeak = std::max ({ inPeak, std::abs (f.preEq.left), std::abs (f.preEq.right) });
        };

        if (switcher.spectralActive)
        {
            for (int i = 0; i < length; ++i)
            {
                const auto x = readInput (start + i);
                const auto sc = readSidechain (start + i);
                EngineFrame f;
                processEngineSample (context, f, x, sc, segmentFadeGain[i]);

                float scFrame[2] = { (float) sc.left, (float) sc.right };
                // The sidechain waits for the engine's base latency, so the spectral detector
                // compares it with wet samples of the same moment. The analyzer still receives the
                // undelayed sc.
                engine.sidechainAlignDelay.processFrame (2, scFrame);
                SpectralDynamics::Pair processed, difference, listened;
                engine.spectralDynamics.processSample (processed, difference, listened,
                                                       { f.output.left, f.output.right },
                                                       { (double) scFrame[0], (double) scFrame[1] });
                f.output = { processed.left, processed.right };

                float monitorFrame[2] = { (float) f.monitor.left, (float) f.monitor.right };
                // The engine's monitor is held back by the spectral path's delay before that
                // path's own contribution is added; the two belong to different moments otherwise.
                // While a band is listened to, only that band's share is added, not the difference
                // of all spectral bands.
                engine.spectralListenDelay.processFrame (2, monitorFrame);
                const auto& added = listen >= 0 ? listened : difference;
                f.monitor = { monitorFrame[0] + added.left, monitorFrame[1] + added.right };

                float preFrame[2] = { (float) f.preEq.left, (float) f.preEq.right };
                // Only the analyzer's pre-EQ signal is delayed here, to line up with the output
                // after the spectral path. The input peak is taken from f.preEq without this
                // delay.
                engine.spectralPreDelay.processFrame (2, preFrame);
                storeSample (i, f, x, { preFrame[0], preFrame[1] }, f.output, sc);
            }
        }
        else if (switcher.orderFadeState != EngineSwitcher::fadeIdle || switcher.switchPending)
        {
            for (int i = 0; i < length; ++i)
            {
                const auto x = readInput (start + i);
                const auto sc = readSidechain (start + i);
                EngineFrame f;
                processEngineSample (context, f, x, sc, segmentFadeGain[i]);
                storeSample (i, f, x, f.preEq, f.output, sc);
            }
        }
        else
        {
            // Segments never exceed 512 frames, so with equal sizes each segment fits the arrays
            // and the chunk loop below runs once per segment.
            static_assert (chunkFrames == ChunkArrays::frames);
            auto& inputs = chunk.inputs;
            auto& sidechains = chunk.sidechains;
            auto& outputs = chunk.outputs;
            auto& preEq = chunk.preEq;
            auto& engineOutputs = chunk.engineOutputs;
            auto& deltas = chunk.deltas;

            // Assumed silent until a chunk delivers deltas that are not; the first such chunk then
            // has to make up for whatever was not stored before it.
            monitorSilent = true;
            // The engine and the dry delay clean what they take in, so the input goes to both as
            // it came (the same values as cleaned first); the delay reads it straight from the host.
            const float* const dryInputs[] = { mainL + start, mainR != nullptr ? mainR + start : nullptr };
            float* const dryOutputs[] = { segmentDry[0], segmentDry[1] };
            // Must run before the output stage overwrites the host's channels. It writes the
            // delayed signal into segmentDry, and dryDelayed keeps the shared step further down
            // from delaying it a second time.
            dryLatencyDelay.processBlock (mainChannels, dryInputs, dryOutputs, length);
            if (mainR == nullptr)
                std::fill (segmentDry[1], segmentDry[1] + length, 0.0f);
            dryDelayed = true;

            // While no monitor is heard, only the frames the monitor delay keeps are needed.
            if (deltaIdle)
                monitorFrom = std::max (0, length - monitorDelay.keptFrames());

            for (int chunkStart = 0; chunkStart < length; chunkStart += chunkFrames)
            {
                const auto count = std::min (chunkFrames, length - chunkStart);
                const auto* const chunkL = mainL + start + chunkStart;
                if (mainR != nullptr)
                {
                    callbackkernels::toPairs (chunkL, mainR + start + chunkStart, inputs, count);
                }
                else
                {
                    for (int k = 0; k < count; ++k)
                        inputs[k] = { (double) chunkL[k], 0.0 };
                }
                if (context.sidechainActive)
                    for (int k = 0; k < count; ++k)
                        sidechains[k] = readSidechain (start + chunkStart + k);

                // The pre-EQ and engine outputs feed only the analyzer and the input meter.
                active.processBlock (inputs, context.sidechainActive ? sidechains : nullptr, count,
                                     context.sidechainActive, context.sidechainMono, true, outputs,
                                     analyzerFeed || editorWasActive ? preEq : nullptr,
                                     analyzerFeed ? engineOutputs : nullptr, deltas, segmentWetGain + chunkStart);

                // Step 5 for the whole chunk. Deltas that are all +0 are not stored: the segment's
                // monitor is then silence, which the monitor delay may already hold.
                callbackkernels::fromPairs (outputs, segmentWet[0] + chunkStart, segmentWet[1] + chunkStart, count);
                if (!active.deltasSilent)
                {
                    // Earlier silent chunks of this segment left their part of the arrays
                    // untouched, with samples of an earlier segment still in it, so that part is
                    // zeroed before the first audible chunk is stored.
                    if (monitorSilent)
                    {
                        std::fill (segmentMonitor[0], segmentMonitor[0] + chunkStart, 0.0f);
                        std::fill (segmentMonitor[1], segmentMonitor[1] + chunkStart, 0.0f);
                    }
                    monitorSilent = false;
                    // Frames before monitorFrom are not needed. If the delay kept 200 frames of a
                    // 512-frame segment, monitorFrom would be 312: a chunk starting at 0 skips 312
                    // frames and stores the remaining 200.
                    const auto skipped = std::clamp (monitorFrom - chunkStart, 0, count);
                    callbackkernels::fromPairs (deltas + skipped, segmentMonitor[0] + chunkStart + skipped,
                                                segmentMonitor[1] + chunkStart + skipped, count - skipped);
                }
                else if (!monitorSilent)
                {
                    // An earlier chunk of the segment was audible, so the arrays will be read as a
                    // whole and this silent stretch needs real zeros.
                    std::fill (segmentMonitor[0] + chunkStart, segmentMonitor[0] + chunkStart + count, 0.0f);
                    std::fill (segmentMonitor[1] + chunkStart, segmentMonitor[1] + chunkStart + count, 0.0f);
                }

                if (analyzerFeed)
                {
                    for (int k = 0; k < count; ++k)
                    {
                        const auto& pre = preEq[k];
                        const auto& post = engineOutputs[k];
                        const auto sc = context.sidechainActive ? sidechains[k] : StereoPair {};
                        analyzerFifo.push ((float) pre.left, (float) (mono ? pre.left : pre.right), (float) post.left,
                                           (float) (mono ? post.left : post.right), (float) sc.left, (float) sc.right);
                    }
                }

                if (editorWasActive)
                    for (int k = 0; k < count; ++k)
                        inPeak = std::max ({ inPeak, std::abs (preEq[k].left), std::abs (preEq[k].right) });
            }
        }

        // The monitor and dry signals wait for the wet path's latency, a segment at a time. A
        // silent monitor through a delay that holds only silence comes out silent: its array is
        // filled only if something reads it.
        float* const monitorChannels[] = { segmentMonitor[0], segmentMonitor[1] };
        float* const dryChannels[] = { segmentDry[0], segmentDry[1] };
        auto monitorUnwritten = false;
        if (monitorSilent)
        {
            // Silence entering a delay that holds only silence leaves nothing to compute. The
            // delay just advances, and monitorUnwritten records that the arrays still hold old
            // samples.
            if (monitorDelay.holdsSilence())
            {
                monitorDelay.passSilence (length);
                monitorUnwritten = true;
            }
            else
            {
                std::fill (segmentMonitor[0], segmentMonitor[0] + length, 0.0f);
                std::fill (segmentMonitor[1], segmentMonitor[1] + length, 0.0f);
                monitorDelay.processSilence (mainChannels, monitorChannels, length);
            }
        }
        else if (monitorFrom > 0)
        {
            // No monitor is heard here, so the delay only takes in the latest frames and produces
            // no output. Its contents stay up to date, and a monitor turned on later starts with
            // the right past signal.
            const float* const latest[] = { segmentMonitor[0], segmentMonitor[1] };
            monitorDelay.storeLatest (mainChannels, latest, length);
            monitorUnwritten = true;
        }
        else
        {
            monitorDelay.processBlock (mainChannels, monitorChannels, length);
        }
        if (!dryDelayed)
            dryLatencyDelay.processBlock (mainChannels, dryChannels, length);

        // 6. The clipper, in place.
        clipEngine.process (wetChannels, mainChannels, length, clip, clipDeltaActive ? clipDeltaChannels : nullptr);

        // 7. Output stage. At rest (mix settled, no monitor, de-click or matcher) it is the mix
        // alone, channel by channel in loops without branches.
        const auto outputAtRest = !clipDeltaActive && deltaIdle && engine.declickRemaining <= 0 && !matcherInUse &&
                                  !globalMixRamp.isSmoothing();
        // The loop below reads segmentMonitor whenever the delta ramp is not idle. Without this, a
        // monitor faded in over a silent delta would play samples left from an earlier segment.
        if (!outputAtRest && monitorUnwritten)
        {
            std::fill (segmentMonitor[0], segmentMonitor[0] + length, 0.0f);
            std::fill (segmentMonitor[1], segmentMonitor[1] + length, 0.0f);
        }
        if (outputAtRest)
        {
            // The mix is constant for the whole segment here, so the ramp is read without being
            // advanced.
            const auto m = (double) globalMixRamp.getCurrentValue();
            float* const outputs[] = { mainL + start, mainR != nullptr ? mainR + start : nullptr };
            for (int c = 0; c < 2; ++c)
            {
                const auto* const wet = segmentWet[c];
                const auto* const dry = segmentDry[c];
                // The meter's peak only while an editor shows it.
                if (outputs[c] != nullptr)
                {
                    callbackkernels::mixAtRest (wet, dry, segmentWetGain, m, outputs[c], length,
                                                editorWasActive ? &outPeak : nullptr);
                }

                // The pair a later de-click starts from, the right one also in mono.
                if (length > 0)
                {
                    // Repeats the mix for the last frame in double precision. With dry 0.2, wet
                    // 0.5, gain 2 and mix 0.5, the wet part is 1.0 and the held value is 0.2 + 0.5
                    // * 0.8 = 0.6. Both sides are updated on this path too, so a de-click
                    // beginning in the next block joins the last output without a step.
                    const auto d = (double) dry[length - 1];
                    engine.declickHeld[c] = d + m * (clean ((double) wet[length - 1] * segmentWetGain[length - 1]) - d);
                }
            }
        }
        else
        {
            for (int i = 0; i < length; ++i)
            {
                // Both ramps advance once per frame, outside the channel loop, so left and right
                // share the same values and the ramps run at their intended speed.
                const auto m = (double) globalMixRamp.getNextValue();
                const auto gw = segmentWetGain[i];
                const auto d = (double) deltaMonitorRamp.getNextValue();
                double y[2];

                for (int c = 0; c < 2; ++c)
                {
                    // The clipper's delta replaces the output completely: neither the global mix
                    // nor the output gain applies to it.
                    if (clipDeltaActive)
                    {
                        y[c] = segmentClipDelta[c][i];
                        continue;
                    }

                    const auto dry = (double) segmentDry[c][i];
                    const auto w = clean ((double) segmentWet[c][i] * gw);
                    // First the dry/wet mix, then a crossfade to the monitor. With a mixed value
                    // of 0.8, a monitor of 0.4 and d = 0.25, the result is 0.8 * 0.75 + 0.25 * 0.4
                    // = 0.7.
                    y[c] = dry + m * (w - dry);
                    if (!deltaIdle)
                        y[c] = y[c] * (1.0 - d) + d * clean ((double) segmentMonitor[c][i], 1.0);
                }

                if (engine.declickRemaining > 0)
                {
                    // The weight starts at 0 when declickRemaining equals declickLength, so the
                    // first frame is exactly the held output. With a length of 4 the weights are
                    // 0, 0.146, 0.5 and 0.854, after which the new signal runs alone. The held
                    // pair stays fixed during this time and follows the output again once the
                    // count is 0.
                    const auto a = 0.5 * std::cos (pi * engine.declickRemaining / engine.declickLength) + 0.5;
                    for (int c = 0; c < 2; ++c)
                        y[c] = a * y[c] + (1.0 - a) * engine.declickHeld[c];
                    --engine.declickRemaining;
                }
                else
                {
                    engine.declickHeld[0] = y[0];
                    engine.declickHeld[1] = y[1];
                }

                if (matcherInUse)
                {
                    // The matcher gets the delayed dry signal and the finished output of the same
                    // moment. It runs after declickHeld is stored, so the held pair is the level
                    // before matching, and a de-click is matched again on its way out.
                    const auto matched = outputMatcher.process ({ segmentDry[0][i], segmentDry[1][i] }, { y[0], y[1] },
                                                                blockBypassed, monitorsOff);
                    y[0] = matched.left;
                    y[1] = matched.right;
                }

                mainL[start + i] = (float) y[0];
                if (mainR != nullptr)
                    mainR[start + i] = (float) y[1];

                // Measured after the matcher, on what is written to the host. In mono the right
                // value is left out, since it reaches no channel.
                if (editorWasActive)
                    outPeak = std::max ({ outPeak, std::abs (y[0]), mono ? 0.0 : std::abs (y[1]) });
            }
        }

        // 8. Fade-state transitions at the segment's end.
        if (switcher.orderFadeState == EngineSwitcher::fadeOut &&
            switcher.orderFadePosition >= switcher.orderFadeLength)
        {
            // The output is at zero now, so the order can change without a click. The snapshot is
            // updated before resetState, which takes its settings from it. Silence then lasts for
            // the engine's alignment, 86 samples, before the fade-in begins, so the emptied delay
            // is not heard filling up.
            switcher.appliedOrder = switcher.pendingOrder;
            snapshot.globals.kestrumPreEq = switcher.appliedOrder;
            active.resetState (snapshot);
            switcher.silentRemaining = EngineInstance::alignmentLatency;
            switcher.orderFadeState = EngineSwitcher::silentReset;
            switcher.orderFadePosition = 0;
        }
        else if (switcher.orderFadeState == EngineSwitcher::silentReset && switcher.silentRemaining <= 0)
        {
            switcher.orderFadeState = EngineSwitcher::fadeIn;
            switcher.orderFadePosition = 0;
        }
        else if (switcher.orderFadeState == EngineSwitcher::fadeIn &&
                 switcher.orderFadePosition >= switcher.orderFadeLength)
        {
            switcher.orderFadeState = EngineSwitcher::fadeIdle;
            switcher.orderFadePosition = 0;
        }

        start += length;
    }

    // J. After the last segment.
    if (switcher.switchPending && switcher.crossfadePosition == switcher.crossfadeLength)
    {
        // The standby has already been heard alone since the crossfade ended; the swap makes it
        // the active instance for the next block. It was prepared with the opposite order, so
        // appliedOrder flips with it. Waiting until after the last segment keeps the references
        // taken earlier in the block valid in meaning.
        std::swap (switcher.active, switcher.standby);
        switcher.appliedOrder = !switcher.appliedOrder;
        switcher.switchPending = false;
    }

    publishBlockEnd (snapshot, mono, editorWasActive, inPeak, outPeak);
}

// Compares what the snapshot asks for with what the switcher is running. A phase-mode change
// rebuilds the active instance at once and relies on the de-click; a saturation-order change goes
// through a fade in minimum phase and through a second instance in linear phase.
void VorelEQProcessor::applyStructuralChanges (SettingsSnapshot& snapshot, bool wantedOrder) noexcept
{
    auto& switcher = engine.switcher;
    const auto wantSpectral = SpectralDynamics::anyBandActive (snapshot);

    const auto linearPhaseChanged = snapshot.globals.linearPhase != switcher.linearPhaseActive;
    if (linearPhaseChanged)
    {
        switcher.linearPhaseActive = snapshot.globals.linearPhase;
        // The instance is prepared from scratch below, so it can take the wanted order directly. A
        // fade or instance switch under way is abandoned, because it belonged to the previous
        // mode.
        switcher.appliedOrder = switcher.pendingOrder = wantedOrder;
        switcher.orderFadeState = EngineSwitcher::fadeIdle;
        switcher.orderFadePosition = 0;
        switcher.silentRemaining = 0;

        switcher.active->linearPhase->reset();
        switcher.switchPending = false;
        switcher.active->prepare (sampleRate.load (std::memory_order_acquire),
                                  monoInput.load (std::memory_order_acquire), snapshot);
    }

    if (linearPhaseChanged || wantSpectral != switcher.spectralActive)
    {
        // Set before the restart, which works out the new total latency from the engine's current
        // mode.
        switcher.spectralActive = wantSpectral;
        restartSpectralPath();
    }

    // A switch may be dropped only during warm-up, when the standby has not been heard yet; once
    // the crossfade has started it runs to its end. Besides a withdrawn request, turning on gain
    // matching ends a fast warm-up, which was chosen on the condition that matching is off. If the
    // order is still wanted, updateInstanceSwitch starts a new switch in the same block.
    if (switcher.linearPhaseActive)
    {
        // Starting and feeding a switch happens after the settings are in; here only a switch
        // that is no longer wanted is dropped while it still warms up.
        if (switcher.switchPending && switcher.warmupRemaining > 0 &&
            (wantedOrder == switcher.appliedOrder || (switcher.fastWarmup && snapshot.globals.gainMatch)))
            switcher.switchPending = false;
        return;
    }

    // The fade for minimum phase. It normally runs from idle through fade-out, silent reset and
    // fade-in back to idle; here only changes of the request are handled, while step 8 of the
    // block makes the regular transitions.
    switch (switcher.orderFadeState)
    {
        case EngineSwitcher::fadeIdle:
            if (wantedOrder != switcher.appliedOrder)
            {
                switcher.pendingOrder = wantedOrder;
                switcher.orderFadeState = EngineSwitcher::fadeOut;
                switcher.orderFadePosition = 0;
            }
            break;

        case EngineSwitcher::fadeOut:
            switcher.pendingOrder = wantedOrder;
            // The request was withdrawn before anything was reset, so the instance still runs the
            // right order and the level simply rises again from where it is.
            if (wantedOrder == switcher.appliedOrder)
            {
                switcher.orderFadeState = EngineSwitcher::fadeIn;
                switcher.orderFadePosition = turnedBackPosition (switcher.orderFadePosition, switcher.orderFadeLength);
            }
            break;

        case EngineSwitcher::silentReset:
            if (wantedOrder != switcher.appliedOrder)
            {
                // Nothing is audible in this state, so the other order is applied directly. The
                // silence starts over because the reset has emptied the alignment once more.
                switcher.appliedOrder = switcher.pendingOrder = wantedOrder;
                switcher.active->resetState (snapshot);
                switcher.silentRemaining = EngineInstance::alignmentLatency;
            }
            break;

        case EngineSwitcher::fadeIn:
            if (wantedOrder != switcher.appliedOrder)
            {
                switcher.pendingOrder = wantedOrder;
                switcher.orderFadeState = EngineSwitcher::fadeOut;
                switcher.orderFadePosition = turnedBackPosition (switcher.orderFadePosition, switcher.orderFadeLength);
            }
            break;

        default:
            break;
    }
}

// Called when the phase mode changes or the spectral path starts or stops. It drops old contents
// from the spectral path's delays, sets the sidechain and dry delays to the new latency, and lets
// a de-click cover the jump.
void VorelEQProcessor::restartSpectralPath() noexcept
{
    engine.spectralDynamics.reset();
    if (engine.sidechainAlignDelay.isVariable())
        engine.sidechainAlignDelay.setDelay (baseLatencySamples());
    engine.sidechainAlignDelay.clear();
    engine.spectralPreDelay.clear();
    engine.spectralListenDelay.clear();

    const auto total = totalLatencySamples();
    // The dry signal must arrive together with the wet one or the mix would comb-filter. In
    // minimum phase without the spectral path the total is 86 + 65 = 151 samples; a running
    // spectral path adds its FFT size.
    if (dryLatencyDelay.isVariable())
        dryLatencyDelay.setDelay (total);
    // The host is told on the message thread through the async update, not from the audio
    // callback, and only if the figure differs from the one it already has.
    if (total != getLatencySamples())
        triggerAsyncUpdate();

    engine.declickRemaining = engine.declickLength;
}

// Starts or maintains the switch to the second instance, which runs the opposite saturation order.
// The standby is warmed up silently beside the active instance, then processEngineSample
// crossfades to it, and the block's end swaps the two.
void VorelEQProcessor::updateInstanceSwitch (const SettingsSnapshot& snapshot) noexcept
{
    auto& switcher = engine.switcher;
    auto& active = *switcher.active;
    auto& standby = *switcher.standby;

    auto s2 = snapshot;
    s2.globals.kestrumPreEq = !switcher.appliedOrder;

    if (switcher.switchPending)
    {
        // A switch can last many blocks, so the standby follows every settings change; otherwise
        // the crossfade would lead to outdated settings.
        standby.setSettings (s2);
    }
    else
    {
        standby.linearPhase->reset();
        standby.prepare (sampleRate.load (std::memory_order_acquire), monoInput.load (std::memory_order_acquire), s2);
        // The standby takes over the level matching of the active instance, both gains and
        // measured powers, after prepare so that they are not overwritten. It therefore starts
        // from the level now heard and does not have to find it again.
        standby.levelGain = active.levelGain;
        standby.levelTarget = active.levelTarget;
        standby.inputPower = active.inputPower;
        standby.outputPower = active.outputPower;

        // The standby's renderer runs at the processor's rate: 2L + 2048 samples until its
        // kernels and delays are full, plus the engine's alignment.
        switcher.warmupRemaining = 2 * standby.linearPhase->getFirLength() + 2048 + EngineInstance::alignmentLatency;
        // The quick way is open only if the new order is the pre-EQ one, gain matching is off and
        // the copied level gain is exactly 1. The renderer is then told how many samples the
        // warm-up lasts.
        switcher.fastWarmup = s2.globals.kestrumPreEq && !s2.globals.gainMatch && standby.levelGain == 1.0;
        if (switcher.fastWarmup)
            standby.linearPhase->warmupSamples = switcher.warmupRemaining;
        switcher.crossfadePosition = 0;
        switcher.switchPending = true;
    }

    standby.listenBand = active.listenBand;
    standby.soloBand = soloBandFor (soloBand.load (std::memory_order_acquire), s2);
    standby.sweepFrequency = sweepFrequency.load (std::memory_order_acquire);
    standby.sweepWidth = sweepWidth.load (std::memory_order_acquire);
}

// Produces one engine frame. Without a switch only the active instance runs and the fade gain
// applies. During a switch the standby runs on every sample, and the output passes through three
// stages: active alone during warm-up, a crossfade, then standby alone until the block ends.
void VorelEQProcessor::processEngineSample (const EngineSampleContext& context, EngineFrame& out, StereoPair input,
                                            StereoPair sidechain, double fadeGain) noexcept
{
    auto& switcher = engine.switcher;

    const auto run = [&] (EngineInstance& instance, EngineFrame& frame)
    {
        // Each run works on its own copies, so two instances processing the same frame start from
        // the same input and sidechain.
        auto x = input;
        auto sc = sidechain;
        frame.output = instance.processSample (x, sc, context.sidechainActive, context.sidechainMono, true);
        frame.monitor = context.listenBand >= 0 ? instance.bandDelta : instance.eqDelta;
        frame.preEq = instance.preEqInput;
        frame.wetGain = instance.outputGain;
    };

    if (!switcher.switchPending)
    {
        run (*switcher.active, out);
        // Only the output and monitor are faded. The pre-EQ signal keeps its level, so the input
        // meter and the analyzer's pre curve do not dip during an order change.
        if (fadeGain != 1.0)
        {
            out.output = { out.output.left * fadeGain, out.output.right * fadeGain };
            out.monitor = { out.monitor.left * fadeGain, out.monitor.right * fadeGain };
        }
        return;
    }

    EngineFrame incoming;
    // Runs even while its result is discarded, since the warm-up consists of feeding it real
    // input.
    run (*switcher.standby, incoming);
    if (switcher.crossfadePosition == switcher.crossfadeLength)
    {
        out = incoming;
        return;
    }

    EngineFrame current;
    run (*switcher.active, current);
    if (switcher.warmupRemaining > 0)
    {
        --switcher.warmupRemaining;
        out = current;
        return;
    }

    ++switcher.crossfadePosition;
    // The weights add up to 1, so material that is equal in both instances keeps its level through
    // the crossfade. The position is counted first, so the last step reaches exactly 1 and the
    // change to the standby alone is seamless.
    const auto a = raisedCosine (switcher.crossfadePosition, switcher.crossfadeLength);
    const auto mix = [a] (const StereoPair& from, const StereoPair& to) {
        return StereoPair { (1.0 - a) * from.left + a * to.left, (1.0 - a) * from.right + a * to.right };
    };
    out.output = mix (current.output, incoming.output);
    out.monitor = mix (current.monitor, incoming.monitor);
    out.preEq = mix (current.preEq, incoming.preEq);
    out.wetGain = (1.0 - a) * current.wetGain + a * incoming.wetGain;
}

// Runs once per block, after a finished instance switch has been swapped in, and therefore reads
// the active instance from the switcher again. Peaks, response model and curve are published only
// for an open editor; the band meters are stored in each block.
void VorelEQProcessor::publishBlockEnd (const SettingsSnapshot& snapshot, bool mono, bool editorWasActive,
                                        double inPeak, double outPeak) noexcept
{
    auto& switcher = engine.switcher;
    const auto& active = *switcher.active;
    auto& spectral = engine.spectralDynamics;

    // Withdraws the published curve once. The test for a band that is still set keeps the serial
    // from rising in every block with nothing to show.
    const auto clearCurveBand = [this]
    {
        if (spectralCurveBand.load (std::memory_order_relaxed) >= 0)
        {
            spectralCurveBand.store (-1, std::memory_order_release);
            spectralCurveSerial.fetch_add (1, std::memory_order_acq_rel);
        }
    };

    if (editorWasActive)
    {
        // Raised and not overwritten, because several blocks may pass before the editor takes the
        // peak by exchanging it with 0; a plain store would lose an earlier, higher one.
        raiseAtomicMaximum (inputPeak, (float) inPeak);
        raiseAtomicMaximum (outputPeak, (float) outPeak);
        if (inPeak >= 1.0)
            inputOver.exchange (true);
        if (outPeak >= 1.0)
            outputOver.exchange (true);

        if (responseFeedEnabled.load (std::memory_order_acquire))
            pushResponseModel (responseModelFifo, active, mono, (double) globalMixRamp.getCurrentValue());

        const auto v = spectralViewBand.load (std::memory_order_acquire);
        if (v >= 0 && v < numBands && switcher.spectralActive && runsSpectrally (snapshot.bands[(size_t) v]))
        {
            const auto frame = spectral.getFrameCounter();
            // The curve is computed again only for a new spectral frame or a different band, so
            // short blocks within one frame do not repeat the work.
            if (v != spectralCurveBand.load (std::memory_order_relaxed) || frame != lastSpectralFrame)
            {
                float curve[SpectralDynamics::curvePoints];
                spectral.gainReductionCurve (v, curve);
                for (int p = 0; p < SpectralDynamics::curvePoints; ++p)
                    spectralCurve[p].store (curve[p], std::memory_order_relaxed);
                lastSpectralFrame = frame;
                // The points are stored relaxed; the release stores that follow publish them. The
                // band and serial must therefore come last, so that a reader that acquires the new
                // serial also sees the points written before it.
                spectralCurveBand.store (v, std::memory_order_release);
                spectralCurveSerial.fetch_add (1, std::memory_order_acq_rel);
            }
        }
        else
        {
            clearCurveBand();
        }
    }
    else
    {
        clearCurveBand();
    }

    for (int b = 0; b < numBands; ++b)
    {
        // The instance received these bands with dynamic switched off, so their gain change has to
        // be read from the spectral path instead.
        const auto spectralBand = switcher.spectralActive && runsSpectrally (snapshot.bands[(size_t) b]);
        const auto gain = spectralBand ? (double) spectral.getFrameMaxGain (b) : active.bandFilters[b].dynamicGainDb;
        bandGainMeters[b].store (std::isfinite (gain) ? (float) gain : 0.0f, std::memory_order_release);

        const auto& saturator = active.saturators[b];
        auto level = 0.0;
        const auto peak = saturator.getPeakLevel();
        if (saturator.isAwake() && peak > 1.0e-6)
        {
            // Maps -48 dB to 0 and -6 dB to 1. A peak of 0.1 is -20 dB and gives 28 / 42 = 0.667;
            // a peak of 1.0 gives 1.14 and is limited to 1. The test above keeps zero away from
            // the logarithm and leaves a sleeping saturator at 0.
            level = (20.0 * std::log10 (peak) + 48.0) / 42.0;
            level = std::isfinite (level) ? std::clamp (level, 0.0, 1.0) : 0.0;
        }
        bandSaturationMeters[b].store ((float) level, std::memory_order_release);
    }
}
