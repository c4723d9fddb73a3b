#include "VorelEQProcessor.h"

#include <new>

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
    bindRawParameters (rawParameters, parameters);
    updateLatencyListeners (true);
    alternateState = parameters.copyState();
    setLatencySamples (0);
}

VorelEQProcessor::~VorelEQProcessor()
{
    shuttingDown = true;
    cancelPendingUpdate();
    updateLatencyListeners (false);
    prepared = false;
}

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

void VorelEQProcessor::prepareToPlay (double, int)
{
    shuttingDown = false;
    prepared = true;
    cancelPendingUpdate();
    setLatencySamples (0);
}

void VorelEQProcessor::releaseResources()
{
    prepared = false;
}

void VorelEQProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processBlockCommon (buffer, false);
}

void VorelEQProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processBlockCommon (buffer, true);
}

void VorelEQProcessor::processBlockCommon (juce::AudioBuffer<float>& buffer, bool) noexcept
{
    juce::ScopedNoDenormals noDenormals;
    const auto outputs = getTotalNumOutputChannels();
    if (! prepared || shuttingDown)
    {
        buffer.clear();
        return;
    }
    // Until the engine runs, the main input passes through; channels beyond the main bus are silenced.
    for (int channel = outputs; channel < buffer.getNumChannels(); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());
}

double VorelEQProcessor::getTailLengthSeconds() const
{
    return 0.0;
}

void VorelEQProcessor::reset()
{
    cancelPendingUpdate();
    setLatencySamples (0);
}

juce::AudioProcessorParameter* VorelEQProcessor::getBypassParameter() const
{
    return parameters.getParameter ("bypass");
}

juce::AudioProcessorEditor* VorelEQProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

bool VorelEQProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.inputBuses.size() != 2 || layouts.outputBuses.size() != 1)
        return false;

    const auto mainIn = layouts.getMainInputChannelSet();
    if (mainIn != juce::AudioChannelSet::mono() && mainIn != juce::AudioChannelSet::stereo())
        return false;
    if (layouts.getMainOutputChannelSet() != mainIn)
        return false;

    const auto sidechain = layouts.getChannelSet (true, 1);
    return sidechain.isDisabled() || sidechain == juce::AudioChannelSet::mono()
           || sidechain == juce::AudioChannelSet::stereo();
}

void VorelEQProcessor::updateLatencyListeners (bool add)
{
    const auto apply = [this, add] (const juce::String& id) {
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

void VorelEQProcessor::parameterChanged (const juce::String&, float)
{
}

void VorelEQProcessor::handleAsyncUpdate()
{
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VorelEQProcessor();
}
