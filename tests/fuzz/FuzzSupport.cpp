/*
 * Gives the fuzz targets their shared processor, a snapshot of its parameters to compare before
 * and after an input, and a range check that aborts the run. The two byte scans work on the raw
 * text without parsing it, so a target can decide beforehand whether the parser may see it.
 */
#include "FuzzSupport.h"

#include <cmath>
#include <cstring>

namespace vesk_fuzz
{
VorelEQProcessor& processor()
{
    // Both live until the process ends: shutting JUCE down under libFuzzer's exit
    // handlers would tear down the processor's timers twice.
    static auto* const juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    static auto* const instance = new VorelEQProcessor();
    juce::ignoreUnused (juceInitialiser);
    return *instance;
}

std::vector<float> parameterValues (const VorelEQProcessor& processor)
{
    std::vector<float> values;
    for (auto* parameter : processor.getParameters())
        values.push_back (parameter->getValue());
    return values;
}

bool holdsInnerProcessingInstruction (const uint8_t* data, size_t size)
{
    bool tagSeen = false;
    // Written as i + 1 < size because size - 1 would wrap round on empty input.
    for (size_t i = 0; i + 1 < size; ++i)
    {
        if (data[i] != '<')
            continue;
        // The length test keeps the four compared bytes inside the data. The declaration itself
        // sets tagSeen, so a second "<?xml" counts as an inner instruction.
        const auto isDeclaration = !tagSeen && i + 5 <= size && std::memcmp (data + i + 1, "?xml", 4) == 0;
        if (data[i + 1] == '?' && !isDeclaration)
            return true;
        tagSeen = true;
    }
    return false;
}

bool holdsBrokenUtf8 (const uint8_t* data, size_t size)
{
    size_t expectedContinuations = 0;
    for (size_t i = 0; i < size && data[i] != 0; ++i)
    {
        const auto byte = data[i];
        const bool isContinuation = byte >= 0x80 && byte < 0xc0;
        if (expectedContinuations > 0)
        {
            if (!isContinuation)
                return true;
            --expectedContinuations;
        }
        else if (byte >= 0xf8 || isContinuation)
        {
            return true;
        }
        else if (byte >= 0xc0)
        {
            // The lead byte fixes how many continuation bytes must follow: 0xe2 asks for two.
            expectedContinuations = byte >= 0xf0 ? 3 : (byte >= 0xe0 ? 2 : 1);
        }
    }
    // Text that ends inside a character is broken too.
    return expectedContinuations > 0;
}

void checkParametersLegal (const VorelEQProcessor& processor, const char* after)
{
    for (auto* parameter : processor.getParameters())
    {
        const auto value = parameter->getValue();
        // NaN fails both range comparisons, so it needs the isfinite test.
        if (!std::isfinite (value) || value < 0.0f || value > 1.0f)
        {
            std::fprintf (stderr, "parameter %s is %g after %s\n", parameter->getName (64).toRawUTF8(), (double) value,
                          after);
            fail ("a parameter left its range");
        }
    }
}
} // namespace vesk_fuzz
