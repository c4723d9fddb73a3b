// The host state restore fed whatever a damaged project file or a confused host may
// hand over: random bytes, and the corpus of valid states mutated, truncated and
// padded past the size limit. A restore either installs a complete, legal parameter
// set or changes nothing at all.

#include "FuzzSupport.h"

#include <algorithm>
#include <cstdint>

namespace
{
constexpr size_t maxStateBytes = 4194304;
constexpr uint8_t oversizedMarker = 0xfe;

// The version as an integer: the leading digits after white space and a sign, saturated (JUCE's
// own reading overflows a signed int on a long run of digits).
long long versionOf (const juce::var& stored)
{
    if (!stored.isString())
        return (long long) juce::jlimit (-1.0e12, 1.0e12, (double) stored);
    auto p = stored.toString().getCharPointer();
    while (p.isWhitespace())
        ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    long long n = 0;
    while (p.isDigit())
        n = std::min (n * 10 + (long long) (p.getAndAdvance() - '0'), 1000000000000LL);
    return negative ? -n : n;
}

// Whether a restore must accept the data, judged from outside the processor.
bool mustAccept (const void* data, size_t size)
{
    if (size < 1 || size > maxStateBytes)
        return false;

    // The text after copyXmlToBinary's header (magic and length) must hold no processing
    // instruction past the declaration (JUCE 7's parser would never return from one) and no
    // broken UTF-8 (it would read past the text's end).
    const auto* bytes = static_cast<const uint8_t*> (data);
    const auto word = [bytes] (size_t at)
    {
        return (uint32_t) bytes[at] | (uint32_t) bytes[at + 1] << 8 | (uint32_t) bytes[at + 2] << 16 |
               (uint32_t) bytes[at + 3] << 24;
    };
    if (size >= 8 && word (0) == 0x21324356)
    {
        const auto textLength = std::min ((size_t) word (4), size - 8);
        if (vesk_fuzz::holdsInnerProcessingInstruction (bytes + 8, textLength) ||
            vesk_fuzz::holdsBrokenUtf8 (bytes + 8, textLength))
            return false;
    }

    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, (int) size);
    if (xml == nullptr)
        return false;

    const auto root = juce::ValueTree::fromXml (*xml);
    if (!root.hasType ("VOREL_EQ_STATE"))
        return false;

    const auto version = versionOf (root.getProperty ("version", 0));
    if (version < 1 || version > 3)
        return false;

    return root.getChildWithName ("Current").getChild (0).hasType ("VOREL_PARAMETERS");
}

juce::MemoryBlock saveState (VorelEQProcessor& processor)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace vesk_fuzz;
    auto& p = processor();
    static const auto baseline = saveState (p);

    // An input that starts with the marker stands for an oversized state: the baseline
    // followed by the input and padding, one byte below, at or one byte above the limit.
    std::vector<uint8_t> oversized;
    if (size >= 2 && data[0] == oversizedMarker)
    {
        oversized.assign (static_cast<const uint8_t*> (baseline.getData()),
                          static_cast<const uint8_t*> (baseline.getData()) + baseline.getSize());
        oversized.insert (oversized.end(), data + 2, data + size);
        oversized.resize (maxStateBytes - 1 + data[1] % 3, ' ');
        data = oversized.data();
        size = oversized.size();
    }

    const auto valuesBefore = parameterValues (p);
    const auto alternateBefore = p.getAlternateState();
    const auto editorSerialBefore = p.editorStateSerial.load();
    const auto presetSerialBefore = p.presetSerial.load();
    const auto activeBBefore = p.activeB.load();
    const auto expected = mustAccept (data, size);

    p.setStateInformation (data, (int) size);

    if (p.stateLoadSequence.load() % 2 != 0)
        fail ("a restore left the load sequence odd");

    const auto accepted = p.editorStateSerial.load() != editorSerialBefore;
    if (accepted != expected)
        fail (accepted ? "a restore accepted data it must refuse" : "a restore refused a valid state");

    if (!accepted)
    {
        if (parameterValues (p) != valuesBefore)
            fail ("refused data changed the parameters");
        if (!p.getAlternateState().isEquivalentTo (alternateBefore))
            fail ("refused data changed the alternate slot");
        if (p.presetSerial.load() != presetSerialBefore || p.activeB.load() != activeBBefore)
            fail ("refused data changed the preset label or the active slot");
        return 0;
    }

    checkParametersLegal (p, "a restore");

    // What a restore installed saves and restores to itself.
    const auto installed = parameterValues (p);
    const auto resaved = saveState (p);
    p.setStateInformation (resaved.getData(), (int) resaved.getSize());
    if (parameterValues (p) != installed)
        fail ("a restored state does not restore to itself");

    // No baseline is restored between inputs: an accepted state replaces the parameters,
    // both slots, the labels and the view state, so each input's effect is its own.
    return 0;
}
