// The preset reader fed random files and the corpus of valid presets mutated,
// truncated and padded past the size limit. A load either applies a complete, legal
// parameter set and names the preset after the file, or refuses with a message and
// changes nothing.

#include "FuzzSupport.h"

#include <cstdint>

namespace
{
constexpr size_t maxPresetBytes = 1048576;
constexpr uint8_t oversizedMarker = 0xfe;

// Whether a load must accept the file, judged from outside the processor.
bool mustAccept (const uint8_t* data, size_t size)
{
    if (size > maxPresetBytes)
        return false;

    // The text as the reader sees it must hold no processing instruction past the
    // declaration (JUCE 7's parser would never return from one) and no broken UTF-8 (it
    // would read past the text's end).
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
    const auto* textBytes = reinterpret_cast<const uint8_t*> (text.toRawUTF8());
    if (vesk_fuzz::holdsInnerProcessingInstruction (textBytes, text.getNumBytesAsUTF8()) ||
        vesk_fuzz::holdsBrokenUtf8 (textBytes, text.getNumBytesAsUTF8()))
        return false;

    const auto xml = juce::parseXML (text);
    if (xml == nullptr || !xml->hasTagName ("VOREL_PARAMETERS"))
        return false;

    const auto version = xml->getIntAttribute ("presetVersion", 0);
    return version >= 1 && version <= 2;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace vesk_fuzz;
    auto& p = processor();
    static const juce::TemporaryFile temporary (".voreleq");
    static const auto file = temporary.getFile();
    static const auto baseline = [&]
    {
        p.savePresetFile (file);
        juce::MemoryBlock contents;
        file.loadFileAsData (contents);
        return contents;
    }();

    // An input that starts with the marker stands for an oversized preset: the baseline
    // followed by the input and padding, one byte below, at or one byte above the limit.
    std::vector<uint8_t> oversized;
    if (size >= 2 && data[0] == oversizedMarker)
    {
        oversized.assign (static_cast<const uint8_t*> (baseline.getData()),
                          static_cast<const uint8_t*> (baseline.getData()) + baseline.getSize());
        oversized.insert (oversized.end(), data + 2, data + size);
        oversized.resize (maxPresetBytes - 1 + data[1] % 3, ' ');
        data = oversized.data();
        size = oversized.size();
    }

    if (!file.replaceWithData (data, size))
        fail ("the fuzz input could not be written");

    const auto valuesBefore = parameterValues (p);
    const auto presetSerialBefore = p.presetSerial.load();
    const auto labelBefore = p.getPresetName();
    const auto expected = mustAccept (data, size);

    const auto result = p.loadPresetFile (file);

    if (p.stateLoadSequence.load() % 2 != 0)
        fail ("a preset load left the load sequence odd");
    if ((bool) result != expected)
        fail (result ? "a preset load accepted a file it must refuse" : "a preset load refused a valid file");

    if (!result)
    {
        if (result.errorMessage.isEmpty())
            fail ("a refused preset gave no message");
        if (parameterValues (p) != valuesBefore)
            fail ("a refused preset changed the parameters");
        if (p.presetSerial.load() != presetSerialBefore || p.getPresetName() != labelBefore)
            fail ("a refused preset changed the label");
        return 0;
    }

    checkParametersLegal (p, "a preset load");
    if (p.getPresetName() != file.getFileNameWithoutExtension())
        fail ("a loaded preset is not named after its file");

    // A load replaces the whole parameter set, so nothing is restored between inputs;
    // only the undo history, which would grow with every load, is dropped.
    p.undoManager.clearUndoHistory();
    return 0;
}
