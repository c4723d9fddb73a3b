// What one instance of the built bundle adds to a host's resident memory: the bundle is loaded
// once and kept (what the process sets up once), then several more instances are loaded through
// JUCE's VST3 hosting as a DAW loads them, prepared at the rate and run in linear phase for a while
// with sixteen bands in mixed channel placements and components and a moving gain. The growth of
// the resident set is divided among them and printed as JSON.
//
//   vesk-instance-memory <bundle.vst3> [--rate 48000] [--instances 4] [--blocks 100]

#include "HostedPlugin.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace
{
double residentMegabytes()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return (double) resident * (double) sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
}

juce::String bandId (int band, const char* name)
{
    return "band" + juce::String (band + 1).paddedLeft ('0', 2) + "_" + name;
}

bool setUp (HostedPlugin& plugin)
{
    const char* channels[] = { "Stereo", "Mid", "Side", "Left", "Right" };
    const char* components[] = { "All", "Transient", "Sustain" };
    bool known = plugin.setParameterFromText ("linearPhase", "On");
    for (int b = 0; b < 16; ++b)
    {
        known = plugin.setParameterFromText (bandId (b, "enabled"), "On") && known;
        known = plugin.setParameterFromText (bandId (b, "frequency"), juce::String (40.0 * std::pow (2.0, 0.6 * b))) &&
                known;
        known = plugin.setParameterFromText (bandId (b, "gain"), b % 2 == 0 ? "4" : "-4") && known;
        known = plugin.setParameterFromText (bandId (b, "channel"), channels[b % 5]) && known;
        known = plugin.setParameterFromText (bandId (b, "component"), components[b % 3]) && known;
    }
    return known;
}

int option (const juce::StringArray& args, const char* name, int fallback)
{
    const auto i = args.indexOf (name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1].getIntValue() : fallback;
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    if (args.isEmpty())
    {
        std::cerr << "usage: vesk-instance-memory <bundle.vst3> [--rate 48000] [--instances 4] [--blocks 100]\n";
        return 2;
    }

#if defined(__GLIBC__)
    // Large blocks come from and go back to the system, so freed memory is not reused unseen.
    mallopt (M_MMAP_THRESHOLD, 128 * 1024);
#endif
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (args[0]);
    const auto rate = (double) option (args, "--rate", 48000);
    const auto instances = juce::jmax (1, option (args, "--instances", 4));
    const auto blocks = option (args, "--blocks", 100);
    constexpr int blockSize = 512;

    juce::String error;
    auto load = [&]() -> std::unique_ptr<HostedPlugin>
    {
        auto plugin = HostedPlugin::load (bundle, rate, blockSize, error);
        if (plugin == nullptr || !setUp (*plugin))
            return nullptr;
        plugin->prepare (rate, blockSize);
        return plugin;
    };

    auto first = load();
    if (first == nullptr)
    {
        std::cerr << "vesk-instance-memory: " << (error.isEmpty() ? "unknown parameter" : error) << "\n";
        return 1;
    }
    juce::AudioBuffer<float> buffer (first->getInstance().getTotalNumInputChannels(), blockSize);
    juce::Random random (1);
    auto run = [&] (HostedPlugin& plugin, int block)
    {
        if (block % 8 == 0)
            plugin.setParameterFromText (bandId (0, "gain"), block % 16 == 0 ? "5" : "3");
        buffer.clear();
        for (int c = 0; c < juce::jmin (2, buffer.getNumChannels()); ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, random.nextFloat() - 0.5f);
        plugin.process (buffer);
    };
    for (int n = 0; n < blocks; ++n)
        run (*first, n);

#if defined(__GLIBC__)
    malloc_trim (0);
#endif
    const auto before = residentMegabytes();
    std::vector<std::unique_ptr<HostedPlugin>> plugins;
    for (int i = 0; i < instances; ++i)
        if (auto plugin = load())
            plugins.push_back (std::move (plugin));
    const auto prepared = residentMegabytes();
    for (int n = 0; n < blocks; ++n)
        for (auto& plugin : plugins)
            run (*plugin, n);
    const auto running = residentMegabytes();

    auto* out = new juce::DynamicObject();
    out->setProperty ("sampleRate", rate);
    out->setProperty ("instances", (int) plugins.size());
    out->setProperty ("latencySamples", first->getLatencySamples());
    out->setProperty ("preparedMBPerInstance", (prepared - before) / (double) plugins.size());
    out->setProperty ("runningMBPerInstance", (running - before) / (double) plugins.size());
    std::cout << juce::JSON::toString (juce::var (out), false, 4) << std::endl;

    for (auto& plugin : plugins)
        plugin->release();
    first->release();
    return plugins.size() == (size_t) instances ? 0 : 1;
}
