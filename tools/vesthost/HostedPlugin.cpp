/*
 * Loads a VST3 bundle through JUCE's hosting and lets a caller inspect, set up, run and save one
 * instance. Most methods pass through to the JUCE instance; for the component's own latency and
 * its program list the code asks the VST3 interfaces directly, and the factory details are read
 * from the module itself without creating an instance. Audio goes through prepare, process and
 * release, with one flag recording whether a release is due, so preparing again, changing the
 * layout and destruction can each release first. Strings, class IDs and parameter IDs are
 * converted here between the VST3 and JUCE forms.
 */
#include "HostedPlugin.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <dlfcn.h>

namespace
{
// The factory's text fields have a fixed size and may be filled to the end with no terminating
// zero, so the length is bounded by the field.
juce::String fromChars (const char* text, size_t maximumLength)
{
    return juce::String::fromUTF8 (text, (int) strnlen (text, maximumLength));
}

// Sixteen bytes become 32 upper-case digits in memory order; the group size of 0 leaves out the
// spaces JUCE would put between bytes.
juce::String classIdAsHex (const Steinberg::TUID cid)
{
    return juce::String::toHexString (reinterpret_cast<const unsigned char*> (cid), (int) sizeof (Steinberg::TUID), 0)
        .toUpperCase();
}

// No length is passed, so the text must end in a zero; readProgramList zeroes its buffer before
// each call.
juce::String fromString128 (const Steinberg::Vst::String128 text)
{
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
}

// The hosted plug-in's VST3 component, or null for another format.
Steinberg::Vst::IComponent* vst3ComponentOf (juce::AudioPluginInstance& instance)
{
    // JUCE calls the visit method that fits the instance's format, so for other formats the
    // pointer stays null. No reference is taken on the component: the result is for use while the
    // instance lives and must not be released.
    struct ComponentFinder : public juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    };

    ComponentFinder finder;
    instance.getExtensions (finder);
    return finder.component;
}

// The latency the plug-in's audio processor itself reports, or -1 when it cannot be asked.
int reportedComponentLatency (juce::AudioPluginInstance& instance)
{
    auto* component = vst3ComponentOf (instance);
    Steinberg::Vst::IAudioProcessor* audioProcessor = nullptr;
    // The null test comes first because the query is made through the component. A successful
    // query adds a reference, which is given back once the latency is read. The -1 keeps failure
    // apart from a real latency of 0.
    if (component == nullptr ||
        component->queryInterface (Steinberg::Vst::IAudioProcessor_iid, reinterpret_cast<void**> (&audioProcessor)) !=
            Steinberg::kResultOk ||
        audioProcessor == nullptr)
        return -1;
    const auto latency = (int) audioProcessor->getLatencySamples();
    audioProcessor->release();
    return latency;
}

// The programs of the component's first program list. JUCE's host lists programs only
// through a program-change parameter, which a plug-in with a single program does not have.
juce::StringArray readProgramList (juce::AudioPluginInstance& instance)
{
    juce::StringArray names;
    auto* component = vst3ComponentOf (instance);
    if (component == nullptr)
        return names;

    Steinberg::Vst::IUnitInfo* units = nullptr;
    if (component->queryInterface (Steinberg::Vst::IUnitInfo_iid, reinterpret_cast<void**> (&units)) !=
            Steinberg::kResultOk ||
        units == nullptr)
        return names;

    Steinberg::Vst::ProgramListInfo list {};
    if (units->getProgramListCount() > 0 && units->getProgramListInfo (0, list) == Steinberg::kResultOk)
    {
        // A program whose name cannot be read is left out, so the names can be fewer than the
        // list's count and a position here need not be the program's index.
        for (Steinberg::int32 i = 0; i < list.programCount; ++i)
        {
            Steinberg::Vst::String128 name {};
            if (units->getProgramName (list.id, i, name) == Steinberg::kResultOk)
                names.add (fromString128 (name));
        }
    }

    units->release();
    return names;
}

// The Linux layout of a VST3 bundle: Foo.vst3 gives Foo.vst3/Contents/x86_64-linux/Foo.so. Whether
// the file exists shows when the module is opened.
juce::File moduleBinaryOf (const juce::File& bundle)
{
    return bundle.getChildFile ("Contents")
        .getChildFile ("x86_64-linux")
        .getChildFile (bundle.getFileNameWithoutExtension() + ".so");
}

// Keeps the module open for as long as the factory is in use, in a balanced entry and exit.
class ModuleHandle
{
public:
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call, and RTLD_LOCAL keeps
    // the module's symbols out of the lookups of libraries loaded later.
    explicit ModuleHandle (const juce::File& binary)
        : handle (dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL))
    {
        if (handle == nullptr)
            return;

        using EntryFunction = bool (*) (void*);
        // A module without ModuleEntry, or whose entry returns false, leaves the flag false, and
        // isOpen then reports failure although the library is loaded.
        if (auto* entry = reinterpret_cast<EntryFunction> (dlsym (handle, "ModuleEntry")))
            entered = entry (handle);
    }

    ~ModuleHandle()
    {
        if (handle == nullptr)
            return;

        using ExitFunction = bool (*)();
        // The exit is called only after an entry that succeeded, and before dlclose, since its
        // code lives in the library.
        if (entered)
            if (auto* exit = reinterpret_cast<ExitFunction> (dlsym (handle, "ModuleExit")))
                exit();

        dlclose (handle);
    }

    bool isOpen() const noexcept { return handle != nullptr && entered; }

    // Check isOpen first: on Linux dlsym takes a null handle as a search of the global scope and
    // could find another library's symbol. The caller releases the factory it gets.
    Steinberg::IPluginFactory* getFactory() const
    {
        using FactoryFunction = Steinberg::IPluginFactory*(PLUGIN_API*) ();
        if (auto* function = reinterpret_cast<FactoryFunction> (dlsym (handle, "GetPluginFactory")))
            return function();
        return nullptr;
    }

private:
    void* handle = nullptr;
    bool entered = false;

    JUCE_DECLARE_NON_COPYABLE (ModuleHandle)
};
} // namespace

HostedPlugin::HostedPlugin (juce::PluginDescription desc, std::unique_ptr<juce::AudioPluginInstance> created)
    : description (std::move (desc)), instance (std::move (created))
{
}

HostedPlugin::~HostedPlugin()
{
    // Resources are released while the instance still exists; without a prepare before it this
    // does nothing.
    release();
    instance.reset();
}

// Returns null with the reason in error. On success error is left as it was, so a caller who
// reuses the string should not take old text for a new failure.
std::unique_ptr<HostedPlugin> HostedPlugin::load (const juce::File& bundle, double initialSampleRate,
                                                  int initialBlockSize, juce::String& error)
{
    if (!bundle.exists())
    {
        error = "no such bundle: " + bundle.getFullPathName();
        return {};
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());

    if (found.isEmpty())
    {
        error = "the bundle holds no VST3 plug-in class: " + bundle.getFullPathName();
        return {};
    }

    // A bundle with several plug-in classes yields the first one found. The description is copied
    // because the array owns its entries and deletes them on return.
    auto desc = *found.getFirst();
    juce::String creationError;
    auto created = format.createInstanceFromDescription (desc, initialSampleRate, initialBlockSize, creationError);

    if (created == nullptr)
    {
        error = "creating the instance failed: " + creationError;
        return {};
    }

    return std::unique_ptr<HostedPlugin> (new HostedPlugin (std::move (desc), std::move (created)));
}

bool HostedPlugin::readFactoryInfo (const juce::File& bundle, ModuleFactoryInfo& info, juce::String& error)
{
    const auto binary = moduleBinaryOf (bundle);
    // Declared before the factory pointers are obtained and destroyed on return, so both factory
    // references are released while the module's code is still loaded.
    ModuleHandle module (binary);

    if (!module.isOpen())
    {
        error = "cannot open the module " + binary.getFullPathName() + ": " + juce::String (dlerror());
        return false;
    }

    auto* factory = module.getFactory();
    if (factory == nullptr)
    {
        error = "the module has no GetPluginFactory";
        return false;
    }

    Steinberg::PFactoryInfo factoryInfo;
    factory->getFactoryInfo (&factoryInfo);
    info.vendor = fromChars (factoryInfo.vendor, sizeof (factoryInfo.vendor));
    info.url = fromChars (factoryInfo.url, sizeof (factoryInfo.url));
    info.email = fromChars (factoryInfo.email, sizeof (factoryInfo.email));
    info.flags = factoryInfo.flags;

    // The second factory interface is optional. Without it the classes are still listed, but their
    // subcategories, vendor, version, SDK version and flags keep their defaults.
    Steinberg::IPluginFactory2* factory2 = nullptr;
    if (factory->queryInterface (Steinberg::IPluginFactory2_iid, reinterpret_cast<void**> (&factory2)) !=
        Steinberg::kResultOk)
        factory2 = nullptr;

    // Drops the classes of an earlier read when the caller passes the same structure again.
    info.classes.clear();
    for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
    {
        ModuleFactoryInfo::ClassInfo classInfo;
        Steinberg::PClassInfo2 info2;

        // The fallback works per class: one that the newer call cannot describe is still asked for
        // through the older one.
        if (factory2 != nullptr && factory2->getClassInfo2 (i, &info2) == Steinberg::kResultOk)
        {
            classInfo.name = fromChars (info2.name, sizeof (info2.name));
            classInfo.category = fromChars (info2.category, sizeof (info2.category));
            classInfo.subCategories = fromChars (info2.subCategories, sizeof (info2.subCategories));
            classInfo.vendor = fromChars (info2.vendor, sizeof (info2.vendor));
            classInfo.version = fromChars (info2.version, sizeof (info2.version));
            classInfo.sdkVersion = fromChars (info2.sdkVersion, sizeof (info2.sdkVersion));
            classInfo.classId = classIdAsHex (info2.cid);
            classInfo.cardinality = info2.cardinality;
            classInfo.classFlags = info2.classFlags;
        }
        else
        {
            Steinberg::PClassInfo info1;
            // A class that neither call describes is skipped, so a position in the result can
            // differ from the factory's class index.
            if (factory->getClassInfo (i, &info1) != Steinberg::kResultOk)
                continue;
            classInfo.name = fromChars (info1.name, sizeof (info1.name));
            classInfo.category = fromChars (info1.category, sizeof (info1.category));
            classInfo.classId = classIdAsHex (info1.cid);
            classInfo.cardinality = info1.cardinality;
        }

        info.classes.push_back (classInfo);
    }

    if (factory2 != nullptr)
        factory2->release();
    factory->release();
    return true;
}

// Joins two sources: the description found when the bundle was scanned, and the live instance for
// MIDI and programs.
HostedPlugin::Identity HostedPlugin::getIdentity() const
{
    Identity identity;
    identity.name = description.name;
    identity.vendor = description.manufacturerName;
    identity.category = description.category;
    identity.version = description.version;
    identity.formatName = description.pluginFormatName;
    identity.isInstrument = description.isInstrument;
    identity.uniqueId = description.uniqueId;
    identity.acceptsMidi = instance->acceptsMidi();
    identity.producesMidi = instance->producesMidi();
    identity.isMidiEffect = instance->isMidiEffect();

    for (int i = 0; i < instance->getNumPrograms(); ++i)
        identity.programNames.add (instance->getProgramName (i));

    // When JUCE shows no programs, the names come from the component's first program list.
    if (identity.programNames.isEmpty())
        identity.programNames = readProgramList (*instance);

    // Counts the names gathered, not what the instance reports: if JUCE reports no programs and
    // the component lists one readable name, the result is 1.
    identity.numPrograms = identity.programNames.size();

    return identity;
}

std::vector<HostedPlugin::BusInfo> HostedPlugin::getBuses() const
{
    std::vector<BusInfo> buses;

    // Inputs come first, then outputs, and the index starts again at 0 for each direction. A main
    // input, a sidechain and a main output give input 0, input 1 and output 0.
    for (const auto isInput : { true, false })
    {
        for (int i = 0; i < instance->getBusCount (isInput); ++i)
        {
            auto* bus = instance->getBus (isInput, i);
            BusInfo info;
            info.isInput = isInput;
            info.index = i;
            info.name = bus->getName();
            // For a disabled bus this is the layout it had, or would have, when enabled, not an
            // empty set; the enabled field tells the two cases apart.
            info.layout = bus->getLastEnabledLayout();
            info.enabled = bus->isEnabled();
            info.enabledByDefault = bus->isEnabledByDefault();
            info.isMain = bus->isMain();
            buses.push_back (info);
        }
    }

    return buses;
}

// Position decides the role: input bus 0 is the main one and input bus 1 the sidechain. A disabled
// channel set turns the sidechain off while keeping its place, so the number of buses stays the
// same.
juce::AudioProcessor::BusesLayout HostedPlugin::makeLayout (const juce::AudioChannelSet& mainIn,
                                                            const juce::AudioChannelSet& sidechain,
                                                            const juce::AudioChannelSet& mainOut)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (mainIn);
    layout.inputBuses.add (sidechain);
    layout.outputBuses.add (mainOut);
    return layout;
}

// A question only; applyLayout is what changes the instance.
bool HostedPlugin::isLayoutAccepted (const juce::AudioProcessor::BusesLayout& layout) const
{
    return instance->checkBusesLayoutSupported (layout);
}

bool HostedPlugin::applyLayout (const juce::AudioProcessor::BusesLayout& layout)
{
    // The layout is changed on an unprepared instance, so the caller has to call prepare again
    // before processing, even when the layout is refused.
    release();
    // Success is confirmed by reading the layout back, so a plug-in that settles on something else
    // counts as a refusal.
    return instance->setBusesLayout (layout) && instance->getBusesLayout() == layout;
}

std::vector<HostedPlugin::ParameterInfo> HostedPlugin::getParameters (const std::vector<float>& textPoints) const
{
    std::vector<ParameterInfo> result;
    const auto* bypass = instance->getBypassParameter();
    const auto& parameters = instance->getParameters();

    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* parameter = parameters[i];
        ParameterInfo info;
        info.index = parameter->getParameterIndex();

        // The ID is the VST3 number written as text. Reading it as 64 bits before narrowing keeps
        // values above 2147483647, such as 4000000000, intact. Parameters of another type keep the
        // default ID.
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            info.vstId = (juce::uint32) hosted->getParameterID().getLargeIntValue();

        info.name = parameter->getName (1024);
        info.label = parameter->getLabel();
        info.defaultValue = parameter->getDefaultValue();
        info.value = parameter->getValue();
        info.valueText = parameter->getText (info.value, 1024);
        info.numSteps = parameter->getNumSteps();
        info.discrete = parameter->isDiscrete();
        info.automatable = parameter->isAutomatable();
        // Compared by address; with no bypass parameter the pointer is null and the field is false
        // for every entry.
        info.isBypass = parameter == bypass;
        info.defaultText = parameter->getText (info.defaultValue, 1024);

        // Asks for the text at each normalised value without moving the parameter.
        for (const auto point : textPoints)
            info.valueTexts.emplace_back (point, parameter->getText (point, 1024));

        result.push_back (std::move (info));
    }

    return result;
}

// A linear search over the live parameters, null when none matches. The instance owns the result,
// so it must not be kept beyond it.
juce::HostedAudioProcessorParameter* HostedPlugin::findParameter (juce::uint32 vstId) const
{
    for (auto* parameter : instance->getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            if ((juce::uint32) hosted->getParameterID().getLargeIntValue() == vstId)
                return hosted;

    return nullptr;
}

// Finds a parameter by its JUCE string ID, which works for plug-ins whose VST3 IDs are JUCE's
// hashes of those strings.
juce::HostedAudioProcessorParameter* HostedPlugin::findParameter (const juce::String& stringId) const
{
    return findParameter (vst3IdForStringId (stringId));
}

bool HostedPlugin::setParameterFromText (const juce::String& stringId, const juce::String& text)
{
    auto* parameter = findParameter (stringId);
    if (parameter == nullptr)
        return false;

    // The parameter itself turns the text into a normalised value. The true returned afterwards
    // means that the parameter was found, not that the text made sense to it.
    parameter->setValue (parameter->getValueForText (text));
    return true;
}

// A hash of -1 becomes 2147483647, while one that is not negative, such as 97 for "a", keeps its
// value.
juce::uint32 HostedPlugin::vst3IdForStringId (const juce::String& stringId)
{
    // juce::String::hashCode with the top bit cleared, as the client does for hosts that
    // reject negative IDs.
    return (juce::uint32) stringId.hashCode() & 0x7fffffffu;
}

juce::AudioProcessorParameter* HostedPlugin::getBypassParameter() const
{
    return instance->getBypassParameter();
}

// The latency as JUCE's host last took it in, which can trail the component's own until messages
// have been dispatched; see waitForLatencyReport.
int HostedPlugin::getLatencySamples() const
{
    return instance->getLatencySamples();
}

double HostedPlugin::getTailSeconds() const
{
    return instance->getTailLengthSeconds();
}

void HostedPlugin::prepare (double sampleRate, int blockSize)
{
    // Pairs an earlier prepare with its release, so callers may prepare again at another rate or
    // block size without releasing first.
    release();
    instance->setRateAndBufferSizeDetails (sampleRate, blockSize);
    instance->prepareToPlay (sampleRate, blockSize);
    // Reserves the event storage up front; clearing the buffer in process keeps it.
    midi.ensureSize (1024);
    prepared = true;

    // The latency from the preparation arrives as a DAW's loop would deliver it.
    waitForLatencyReport();
}

// Runs the message loop until the host's latency equals the component's. This is possible on the
// message thread alone; on another thread the current value is returned at once.
int HostedPlugin::waitForLatencyReport()
{
    // A loaded machine (or a sanitizer build) can take far longer than a DAW's loop to deliver
    // the report, so the bound is generous; the wait ends as soon as the two agree.
    if (auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        messageManager != nullptr && messageManager->isThisTheMessageThread())
    {
        constexpr int sliceMilliseconds = 5;
        constexpr int boundMilliseconds = 20000;
        messageManager->runDispatchLoopUntil (sliceMilliseconds);
        // Asked after the first slice, and once: a change the component makes later is not waited
        // for. A result of -1 skips the loop.
        const auto expected = reportedComponentLatency (*instance);
        // Starts at 5 because one slice has already run, so at most 3999 more follow, 20 seconds
        // in all. Running out of time is not reported; the value the host then holds is returned.
        for (int waited = sliceMilliseconds;
             expected >= 0 && instance->getLatencySamples() != expected && waited < boundMilliseconds;
             waited += sliceMilliseconds)
            messageManager->runDispatchLoopUntil (sliceMilliseconds);
    }
    return instance->getLatencySamples();
}

// Works in place: the buffer carries the inputs in and the outputs back. It should hold no more
// samples than the block size given to prepare.
void HostedPlugin::process (juce::AudioBuffer<float>& buffer)
{
    jassert (prepared);
    // Removes events the plug-in may have written during the last block, which would otherwise be
    // fed back to it as input.
    midi.clear();
    instance->processBlock (buffer, midi);
}

// Harmless when repeated: the flag lets one releaseResources through per prepare, whichever of the
// callers comes first.
void HostedPlugin::release()
{
    if (prepared)
        instance->releaseResources();
    prepared = false;
}

// Runs a whole signal in blocks and ends released, whatever the state before. The output has the
// input's length and is not shifted by the latency: with 100 samples of latency it begins 100
// samples late and lacks as much at the end.
juce::AudioBuffer<float> HostedPlugin::processSignal (const juce::AudioBuffer<float>& input, double sampleRate,
                                                      int blockSize)
{
    prepare (sampleRate, blockSize);

    const auto totalChannels = juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    const auto mainOutputs = instance->getMainBusNumOutputChannels();
    const auto mainInputs = instance->getMainBusNumInputChannels();
    const auto numSamples = input.getNumSamples();

    juce::AudioBuffer<float> output (mainOutputs, numSamples);
    juce::AudioBuffer<float> block (totalChannels, blockSize);

    for (int start = 0; start < numSamples; start += blockSize)
    {
        // The last block may be short: 1000 samples in blocks of 512 run as 512 and 488.
        const auto length = juce::jmin (blockSize, numSamples - start);
        // The final true shrinks the buffer within its present memory, so the short block needs no
        // new allocation.
        block.setSize (totalChannels, length, false, false, true);
        // Needed for each block, since the buffer still holds the last output. It also leaves
        // silent what the copy below does not fill: the sidechain, or the second channel when a
        // mono signal meets a stereo input.
        block.clear();

        for (int channel = 0; channel < juce::jmin (mainInputs, input.getNumChannels()); ++channel)
            block.copyFrom (channel, 0, input, channel, start, length);

        process (block);

        for (int channel = 0; channel < mainOutputs; ++channel)
            output.copyFrom (channel, start, block, channel, 0, length);
    }

    release();
    return output;
}

juce::MemoryBlock HostedPlugin::getState() const
{
    juce::MemoryBlock state;
    instance->getStateInformation (state);
    return state;
}

// Takes the host's form of the state, as getState returns it, not the plug-in's bare data.
void HostedPlugin::setState (const juce::MemoryBlock& state)
{
    instance->setStateInformation (state.getData(), (int) state.getSize());
}

// Unwraps two layers: JUCE's host stores XML in binary form, whose IComponent element holds the
// component's state as text, and that state is itself read as binary XML. An empty tree means that
// one of the layers was not there or could not be read.
juce::ValueTree HostedPlugin::componentStateTree (const juce::MemoryBlock& hostState)
{
    const auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    if (head == nullptr || head->getChildByName ("IComponent") == nullptr)
        return {};
    juce::MemoryBlock data;
    // This is the MemoryBlock class's own encoding, with the size written in front, so a standard
    // base64 decoder would not read it.
    data.fromBase64Encoding (head->getChildByName ("IComponent")->getAllSubText());
    const auto xml = juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());
    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
}
