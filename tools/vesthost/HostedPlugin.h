#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

// What the module's VST3 factory says about itself and its classes, read straight
// from the factory as a host's scanner reads it.
struct ModuleFactoryInfo
{
    struct ClassInfo
    {
        juce::String name, category, subCategories, vendor, version, sdkVersion, classId;
        int cardinality = 0;
        juce::uint32 classFlags = 0;
    };

    juce::String vendor, url, email;
    int flags = 0;
    std::vector<ClassInfo> classes;
};

// One VST3 bundle loaded the way a DAW loads it: scanned with juce::VST3PluginFormat,
// then instantiated from the scanned description. Message thread only, except
// process(), which may run on any one thread between prepare() and release().
class HostedPlugin
{
public:
    struct Identity
    {
        juce::String name, vendor, category, version, formatName;
        bool isInstrument = false;
        bool acceptsMidi = false, producesMidi = false, isMidiEffect = false;
        int numPrograms = 0;
        juce::StringArray programNames;
        int uniqueId = 0;
    };

    struct BusInfo
    {
        bool isInput = true;
        int index = 0;
        juce::String name;
        juce::AudioChannelSet layout;
        bool enabled = false;
        bool enabledByDefault = false;
        bool isMain = false;
    };

    struct ParameterInfo
    {
        int index = 0;
        juce::uint32 vstId = 0;
        juce::String name, label;
        float defaultValue = 0.0f;
        float value = 0.0f;
        juce::String valueText;
        int numSteps = 0;
        bool discrete = false;
        bool automatable = false;
        bool isBypass = false;
        juce::String defaultText;
        std::vector<std::pair<float, juce::String>> valueTexts; // normalised value, host display text
    };

    // Loads the bundle at path; returns null and sets error when scanning or creation fails.
    static std::unique_ptr<HostedPlugin> load (const juce::File& bundle, double initialSampleRate, int initialBlockSize,
                                               juce::String& error);

    // Reads the factory of the module in the bundle directly (vendor, classes, SDK version).
    static bool readFactoryInfo (const juce::File& bundle, ModuleFactoryInfo& info, juce::String& error);

    ~HostedPlugin();

    juce::AudioPluginInstance& getInstance() noexcept { return *instance; }
    const juce::PluginDescription& getDescription() const noexcept { return description; }

    Identity getIdentity() const;
    std::vector<BusInfo> getBuses() const;

    // A two-input, one-output layout: main in, sidechain (disabled when empty) and main out.
    static juce::AudioProcessor::BusesLayout makeLayout (const juce::AudioChannelSet& mainIn,
                                                         const juce::AudioChannelSet& sidechain,
                                                         const juce::AudioChannelSet& mainOut);

    // Whether the plug-in accepts the layout (asked through the VST3 bus arrangement calls).
    bool isLayoutAccepted (const juce::AudioProcessor::BusesLayout& layout) const;
    // Applies the layout as a host does before preparing; false when the plug-in refuses it.
    bool applyLayout (const juce::AudioProcessor::BusesLayout& layout);

    // Every parameter in host order, with the display texts at the given normalised points.
    std::vector<ParameterInfo> getParameters (const std::vector<float>& textPoints = { 0.0f, 0.25f, 0.5f, 0.75f,
                                                                                       1.0f }) const;
    juce::HostedAudioProcessorParameter* findParameter (juce::uint32 vstId) const;
    // The parameter a JUCE plug-in declared with this string ID (its VST3 ID is the ID's hash).
    juce::HostedAudioProcessorParameter* findParameter (const juce::String& stringId) const;
    // Sets a parameter from its display text, as a host's text entry does; false when unknown.
    bool setParameterFromText (const juce::String& stringId, const juce::String& text);

    // The VST3 parameter ID JUCE's VST3 client gives a parameter with this string ID.
    static juce::uint32 vst3IdForStringId (const juce::String& stringId);
    juce::AudioProcessorParameter* getBypassParameter() const;

    int getLatencySamples() const;
    // The plug-in reports a latency change through a restart request that JUCE's host side
    // takes on the message loop: runs the loop until the host's latency agrees with what the
    // plug-in's audio processor reports, within a generous bound, and returns the host's.
    // Message thread only.
    int waitForLatencyReport();
    double getTailSeconds() const;

    void prepare (double sampleRate, int blockSize);
    // Processes the buffer in place; its channels are the instance's total channel count.
    void process (juce::AudioBuffer<float>& buffer);
    void release();

    // Runs input (main-bus channels) through the plug-in in blocks of blockSize and returns the output.
    juce::AudioBuffer<float> processSignal (const juce::AudioBuffer<float>& input, double sampleRate, int blockSize);

    juce::MemoryBlock getState() const;
    void setState (const juce::MemoryBlock& state);

    // The plug-in's own state tree inside a host state block (JUCE's host wraps the
    // component's data in its own XML); an invalid tree when there is none.
    static juce::ValueTree componentStateTree (const juce::MemoryBlock& hostState);

private:
    HostedPlugin (juce::PluginDescription, std::unique_ptr<juce::AudioPluginInstance>);

    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::MidiBuffer midi;
    bool prepared = false;
};
