/*
 * Sets up, resets and tears down the processor, and reports its latency and tail to the host.
 * Settings flow from the parameter state through rawParameters into snapshots, which prepare the
 * engine instances and set the switcher's flags. prepareToPlay sizes the chain and raises prepared
 * near its end; reset reuses those sizes. Latency has two views: what the switcher's flags say is
 * running, and what the parameters ask for. parameterChanged and handleAsyncUpdate use the second
 * and do nothing unless prepared is set.
 */
#include "VorelEQProcessor.h"

#include "ui/editor/VorelEQEditor.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace
{
constexpr double maxTailSeconds = 15.0;

double clampSampleRate (double rate) noexcept
{
    return std::isfinite (rate) ? std::clamp (rate, 8000.0, 768000.0) : 48000.0;
}

// A ramp of the given duration in whole samples; shorter than two samples becomes one.
int32_t rampLength (double seconds, double fs) noexcept
{
    const auto samples = (int32_t) (seconds * fs);
    return samples < 2 ? 1 : samples;
}

// Designs into a local set, so a tail can be estimated for a gain the band does not have now and
// without touching a running filter.
double designedTailSeconds (const BandSettings& s, double gainDb, double fs) noexcept
{
    FilterSectionSet set;
    set.type = s.type;
    set.channel = s.channel;
    set.slopeIndex = s.slopeIndex;
    set.shelfShape = s.shelfShape;
    set.shelfSlope = s.shelfSlope;
    set.cutResonance = s.cutResonance;
    designBandFilter (set, s.frequency, gainDb, s.q, fs, s.shelfShape);
    return bandTailSeconds (set, fs);
}

// How long an effective band rings after its input stops; 0 for a band that does nothing.
double bandRingOutSeconds (const BandSettings& effective, double fs) noexcept
{
    const auto s = sanitizeBandSettings (effective, fs);
    if (!s.enabled)
        return 0.0;

    // Bell and shelves are flat at 0 dB; the cuts and the notch are designed whatever their gain
    // field holds.
    const auto gainCarrying = s.type <= 2;
    const auto dynamicWithRange = s.dynamic && s.range != 0.0;
    if (gainCarrying && s.gain == 0.0 && !dynamicWithRange)
        return 0.0;

    auto seconds = designedTailSeconds (s, s.gain, fs);
    if (gainCarrying && dynamicWithRange)
    {
        // Both ends of the dynamic movement are tried as well and the longest ring counts: gain 6
        // with range -6 is designed at 6, 0 and 12 dB.
        seconds = std::max (seconds, designedTailSeconds (s, s.gain - std::abs (s.range), fs));
        seconds = std::max (seconds, designedTailSeconds (s, s.gain + std::abs (s.range), fs));
    }
    return seconds;
}

} // namespace

VorelEQProcessor::BusesProperties VorelEQProcessor::makeBusesProperties()
{
    return BusesProperties()
        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
        .withInput ("Sidechain", juce::AudioChannelSet::stereo(), false);
}

VorelEQProcessor::VorelEQProcessor()
    : juce::AudioProcessor (makeBusesProperties()),
      parameters (*this, &undoManager, "VOREL_PARAMETERS", createParameterLayout())
{
    // Each instance gets its own renderer; reset() goes through active->linearPhase, so the
    // pointer has to be set before it.
    engine.switcher.active->linearPhase = &engine.renderers[0];
    engine.switcher.standby->linearPhase = &engine.renderers[1];
    // Bound before the latency listeners are added, because parameterChanged takes its snapshot
    // through this table.
    bindRawParameters (rawParameters, parameters);
    rawChanges.attach (parameters);
    updateLatencyListeners (true);
    alternateState = parameters.copyState();
    setLatencySamples (0);
}

VorelEQProcessor::~VorelEQProcessor()
{
    // Raised first so that a late parameterChanged or handleAsyncUpdate returns at once; the
    // listeners are then removed while the parameter state still exists.
    shuttingDown = true;
    cancelPendingUpdate();
    updateLatencyListeners (false);
    rawChanges.detach (parameters);
    prepared = false;
    editorActive = false;
    clipCaptureEnabled = false;
    sidechainActive = false;
    soloBand = -1;
    listenBand = -1;
    engine.spectralDynamics.release();
}

// Plain new need not honour a 64-byte alignment, so both operators name it; memory from this one
// must go back through the matching aligned delete.
void* VorelEQProcessor::operator new (size_t size)
{
    return ::operator new (size, std::align_val_t { 64 });
}

void VorelEQProcessor::operator delete (void* pointer) noexcept
{
    ::operator delete (pointer, std::align_val_t { 64 });
}

const juce::String VorelEQProcessor::getName() const
{
    return "Kestrum VESK";
}

void VorelEQProcessor::prepareToPlay (double newSampleRate, int)
{
    const auto fs = clampSampleRate (newSampleRate);
    // Down until the end, so parameter changes during the rebuild report no latency from
    // half-prepared parts.
    prepared = false;
    shuttingDown = false;
    sampleRate.exchange (fs);

    const auto mono = getBusCount (true) > 0 && getChannelCountOfBus (true, 0) == 1;
    monoInput.exchange (mono);

    // The renderers come first: their FIR length enters the latency figures and delay sizes below.
    for (auto& renderer : engine.renderers)
        renderer.prepare (fs, mono);

    auto& switcher = engine.switcher;
    switcher.switchPending = false;
    switcher.crossfadeLength = rampLength (0.012, fs);

    const auto snapshot = snapshotBandSettings (rawParameters);
    switcher.active->prepare (fs, mono, snapshot);
    switcher.standby->prepare (fs, mono, snapshot);
    lastSettings = snapshot;
    settingsCurrent = false;

    clipSettings = readClipSettings (rawParameters);
    soloBand.exchange (-1);
    listenBand.exchange (-1);
    clipEngine.prepare (fs, readClipSettings (rawParameters));
    transportKnown = false;

    // Must precede the delay lines, since baseLatencySamples and totalLatencySamples read the
    // flags it sets.
    resetSwitcherFrom (lastSettings);
    switcher.orderFadeLength = rampLength (0.004, fs);

    engine.spectralDynamics.prepare (fs, mono);

    const auto firLength = engine.renderers[0].getFirLength();
    const auto fftSize = engine.spectralDynamics.getFftSize();
    engine.sidechainAlignDelay.prepare (firLength + linearPhaseExtraSamples, baseLatencySamples());
    engine.spectralPreDelay.prepareFixed (fftSize);
    engine.spectralListenDelay.prepareFixed (fftSize);
    engine.declickRemaining = 0;
    engine.declickLength = rampLength (0.01, fs);
    engine.declickHeld[0] = engine.declickHeld[1] = 0.0;
    // The first figure adds the FIR, alignment, clip and FFT lengths together; the second is the
    // delay in force for the current mode.
    dryLatencyDelay.prepare (firLength + EngineInstance::alignmentLatency + ClipEngine::latency + fftSize + 2048,
                             totalLatencySamples());
    monitorDelay.prepareFixed (ClipEngine::latency);

    outputMatcher.prepare (fs);

    globalMixRamp.reset ((int) std::floor (0.02 * fs));
    deltaMonitorRamp.reset ((int) std::floor (0.015 * fs));
    deltaMonitorRamp.setCurrentAndTargetValue (0.0f);
    const auto fresh = snapshotBandSettings (rawParameters);
    // Current and target are set together, so playback starts at the right mix without a ramp;
    // bypass starts at 0.
    globalMixRamp.setCurrentAndTargetValue (fresh.globals.bypass ? 0.0f : readGlobalMix (rawParameters));

    inputPeak.exchange (0.0f);
    outputPeak.exchange (0.0f);
    inputOver.exchange (false);
    outputOver.exchange (false);
    for (auto& meter : bandGainMeters)
        meter.exchange (0.0f);

    prepared = true;
    cancelPendingUpdate();
    setLatencySamples (totalLatencySamples());
}

// Only flags drop here; latency reports from parameter changes stop until prepareToPlay raises
// prepared again.
void VorelEQProcessor::releaseResources()
{
    prepared = false;
    sidechainActive = false;
}

double VorelEQProcessor::getTailLengthSeconds() const
{
    const auto snapshot = snapshotBandSettings (rawParameters);
    const auto fs = clampSampleRate (sampleRate.load (std::memory_order_acquire));

    double tail = 0.0;
    if (snapshot.globals.linearPhase)
    {
        // The renderers always run at the prepared rate.
        tail = (2.0 * engine.renderers[0].getFirLength() + 2048.0) / fs;
    }
    else
    {
        // Tails are added rather than the longest taken: 0.5 s and 0.25 s count as 0.75 s.
        for (int b = 0; b < numBands; ++b)
            tail += bandRingOutSeconds (EngineInstance::effectiveBandSettings (snapshot, b), fs);
    }

    // The added length stays near 0.085 s as the rate doubles: 4096 samples at 48000, 8192 at
    // 96000 and 16384 at 192000.
    if (SpectralDynamics::anyBandActive (snapshot))
        tail += (fs <= 48000.0 ? 4096.0 : (fs <= 96000.0 ? 8192.0 : 16384.0)) / fs;

    return std::isfinite (tail) ? std::clamp (tail, 0.0, maxTailSeconds) : 0.0;
}

void VorelEQProcessor::reset()
{
    // The host may call this on its processing thread (between blocks): nothing here allocates
    // or locks, and the latency report only goes straight to the host on the message thread.
    const auto fs = sampleRate.load (std::memory_order_acquire);
    const auto mono = monoInput.load (std::memory_order_acquire);
    const auto snapshot = snapshotBandSettings (rawParameters);
    auto& switcher = engine.switcher;
    switcher.active->prepare (fs, mono, snapshot);
    switcher.active->linearPhase->reset();

    // Drops a waiting switch, as only the active instance was prepared again.
    switcher.switchPending = false;
    resetSwitcherFrom (snapshot);

    engine.spectralDynamics.reset();
    if (engine.sidechainAlignDelay.isVariable())
        engine.sidechainAlignDelay.setDelay (baseLatencySamples());
    engine.sidechainAlignDelay.clear();
    engine.spectralPreDelay.clear();
    engine.spectralListenDelay.clear();
    if (dryLatencyDelay.isVariable())
        dryLatencyDelay.setDelay (totalLatencySamples());

    reportLatency (totalLatencySamples());

    engine.declickRemaining = 0;
    engine.declickHeld[0] = engine.declickHeld[1] = 0.0;

    clipEngine.reset();
    dryLatencyDelay.clear();
    monitorDelay.clear();

    clipDeltaListen = false;
    soloBand.exchange (-1);
    listenBand.exchange (-1);
    for (auto& meter : bandGainMeters)
        meter.exchange (0.0f);
}

void VorelEQProcessor::resetSwitcherFrom (const SettingsSnapshot& snapshot) noexcept
{
    auto& switcher = engine.switcher;
    switcher.linearPhaseActive = snapshot.globals.linearPhase;
    switcher.spectralActive = SpectralDynamics::anyBandActive (snapshot);
    switcher.appliedOrder = switcher.pendingOrder = snapshot.globals.kestrumPreEq;
    switcher.orderFadeState = EngineSwitcher::fadeIdle;
    switcher.orderFadePosition = 0;
    switcher.silentRemaining = 0;
}

// On the message thread the value goes out at once and replaces a queued update. Elsewhere only a
// difference queues one, and handleAsyncUpdate then works the figure out again from the parameters
// instead of using samples.
void VorelEQProcessor::reportLatency (int samples)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        cancelPendingUpdate();
        setLatencySamples (samples);
    }
    else if (samples != getLatencySamples())
    {
        triggerAsyncUpdate();
    }
}

juce::AudioProcessorParameter* VorelEQProcessor::getBypassParameter() const
{
    return parameters.getParameter ("bypass");
}

juce::AudioProcessorEditor* VorelEQProcessor::createEditor()
{
    return new VorelEQEditor (*this);
}

bool VorelEQProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // The sidechain bus has to be present in the layout even when disabled, and its width need not
    // match the main bus, whose input and output must be equal.
    if (layouts.inputBuses.size() != 2 || layouts.outputBuses.size() != 1)
        return false;

    const auto mainIn = layouts.getMainInputChannelSet();
    if (mainIn != juce::AudioChannelSet::mono() && mainIn != juce::AudioChannelSet::stereo())
        return false;
    if (layouts.getMainOutputChannelSet() != mainIn)
        return false;

    const auto sidechain = layouts.getChannelSet (true, 1);
    return sidechain.isDisabled() || sidechain == juce::AudioChannelSet::mono() ||
           sidechain == juce::AudioChannelSet::stereo();
}

// Constructor and destructor walk the same 97 ids: linearPhase and six for each of 16 bands. A
// parameter that newly affects latencyForSettings belongs here too, or parameterChanged is not
// called for it.
void VorelEQProcessor::updateLatencyListeners (bool add)
{
    const auto apply = [this, add] (const juce::String& id)
    {
        if (add)
            parameters.addParameterListener (id, this);
        else
            parameters.removeParameterListener (id, this);
    };

    apply ("linearPhase");
    for (int b = 0; b < numBands; ++b)
        for (const auto* name : { "spectral", "enabled", "type", "component", "kestrum", "kestrumOnly" })
            apply (bandParameterId (b, name));
}

// Follows the mode the switcher is running, which need not yet be the one the parameters ask for;
// latencyForSettings answers for those.
int VorelEQProcessor::baseLatencySamples() const noexcept
{
    return engine.switcher.linearPhaseActive ? engine.renderers[0].getFirLength() + linearPhaseExtraSamples
                                             : EngineInstance::alignmentLatency;
}

int VorelEQProcessor::totalLatencySamples() const noexcept
{
    return baseLatencySamples() + ClipEngine::latency +
           (engine.switcher.spectralActive ? engine.spectralDynamics.getFftSize() : 0);
}

int VorelEQProcessor::latencyForSettings (const SettingsSnapshot& settings) const noexcept
{
    const auto base = settings.globals.linearPhase ? engine.renderers[0].getFirLength() + linearPhaseExtraSamples
                                                   : EngineInstance::alignmentLatency;
    return base + ClipEngine::latency +
           (SpectralDynamics::anyBandActive (settings) ? engine.spectralDynamics.getFftSize() : 0);
}

void VorelEQProcessor::parameterChanged (const juce::String&, float)
{
    if (shuttingDown || !prepared)
        return;

    // The arguments are ignored and all settings read again, as the latency depends on several
    // parameters together.
    const auto latency = latencyForSettings (snapshotBandSettings (rawParameters));
    if (latency == getLatencySamples())
        return;

    if (juce::MessageManager::existsAndIsCurrentThread())
        setLatencySamples (latency);
    else
        triggerAsyncUpdate();
}

void VorelEQProcessor::handleAsyncUpdate()
{
    if (shuttingDown || !prepared)
        return;

    // Read afresh: further changes may have come since the update was queued, and one run covers
    // them all.
    const auto latency = latencyForSettings (snapshotBandSettings (rawParameters));
    if (latency != getLatencySamples())
        setLatencySamples (latency);
}

ClipSettings VorelEQProcessor::readClipSettings (const RawParameterTable& raw) noexcept
{
    using T = RawParameterTable;
    // Eight plain floats, so the compiler cannot catch two in the wrong order.
    return ClipSettings::fromRawValues (raw.load (T::clipEnabledSlot), raw.load (T::clipDriveSlot),
                                        raw.load (T::clipThresholdSlot), raw.load (T::clipSoftnessSlot),
                                        raw.load (T::clipOutputSlot), raw.load (T::clipMixSlot),
                                        raw.load (T::clipModeSlot), raw.load (T::clipOsSlot));
}

float VorelEQProcessor::readGlobalMix (const RawParameterTable& raw) noexcept
{
    const auto mix = raw.load (RawParameterTable::globalMixSlot);
    // Already a fraction, unlike the bands' percent mix; a non-finite value means fully on.
    return std::isfinite (mix) ? std::clamp (mix, 0.0f, 1.0f) : 1.0f;
}
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // JUCE's plugin wrapper calls this entry point and owns the object; new here picks the 64-byte
    // operator above.
    return new VorelEQProcessor();
}
