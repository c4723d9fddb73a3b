// Writes the fuzz targets' starting corpus: host states and preset files made by the
// plug-in itself, from a fresh instance, after edits, with slot B active and after a
// factory preset. Usage: VeskFuzzCorpus <folder>.

#include "processor/VorelEQProcessor.h"

#include <iostream>

namespace
{
void writeState (VorelEQProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    file.replaceWithData (state.getData(), state.getSize());
}

// A failed save is reported and the run goes on to the next file.
void writePreset (VorelEQProcessor& processor, const juce::File& file)
{
    if (!processor.savePresetFile (file))
        std::cerr << "could not write " << file.getFullPathName() << "\n";
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: VeskFuzzCorpus <folder>\n";
        return 2;
    }

    // Declared before the processor so that it is destroyed after it; the processor needs JUCE's
    // message manager for its whole life.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    // getChildFile takes an absolute path as it stands, so the argument may be relative or
    // absolute.
    const auto root = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    const auto states = root.getChildFile ("host-state");
    const auto presets = root.getChildFile ("preset-file");
    if (!states.createDirectory() || !presets.createDirectory())
    {
        std::cerr << "cannot create " << root.getFullPathName() << "\n";
        return 1;
    }

    auto processor = std::make_unique<VorelEQProcessor>();
    writeState (*processor, states.getChildFile ("fresh.state"));
    writePreset (*processor, presets.getChildFile ("fresh.voreleq"));

    // The fixed seed repeats the same edits on every run. The steps below build on one another:
    // later files carry what the earlier ones changed, so their order matters.
    juce::Random random (2024);
    const auto& parameters = processor->getParameters();
    // nextInt excludes its upper bound, which keeps the index valid. A parameter may be drawn more
    // than once, and its last value stays.
    for (int i = 0; i < 48; ++i)
        parameters[random.nextInt (parameters.size())]->setValueNotifyingHost (random.nextFloat());
    processor->setPresetName ("Edited", 0);
    writeState (*processor, states.getChildFile ("edited.state"));
    writePreset (*processor, presets.getChildFile ("edited.voreleq"));

    processor->swapAB();
    writeState (*processor, states.getChildFile ("slot-b.state"));

    // Loaded after the swap, so this state is taken with the other slot active.
    processor->loadFactoryPreset (12);
    writeState (*processor, states.getChildFile ("factory.state"));
    writePreset (*processor, presets.getChildFile ("factory.voreleq"));

    std::cout << "corpus written to " << root.getFullPathName() << "\n";
    return 0;
}
