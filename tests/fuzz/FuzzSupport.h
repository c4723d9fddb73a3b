#pragma once

#include "processor/VorelEQProcessor.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// libFuzzer's entry point, defined by each target.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

// Shared by the fuzz targets: one processor per process (building one costs far more
// than a run), and the checks that hold after every input.
namespace vesk_fuzz
{
// JUCE's message manager (the parameter state needs one) and the processor, built once.
VorelEQProcessor& processor();

// The normalised value of every parameter, in host order.
std::vector<float> parameterValues (const VorelEQProcessor& processor);

// Every parameter finite and inside 0..1; stops the run with a message otherwise.
void checkParametersLegal (const VorelEQProcessor& processor, const char* after);

// Whether the data holds "<?" anywhere but in an XML declaration before its first tag.
// JUCE 7.0.5's XML parser never returns from a processing instruction inside an
// element that text follows ("<a><?x?>b</a>"), so the readers must refuse such input
// before parsing it, and the fuzz targets' own checks must not parse it either.
bool holdsInnerProcessingInstruction (const uint8_t* data, size_t size);

// Whether the data, up to its size or a first zero byte, is not well-formed UTF-8 (a byte
// that cannot start a character, or a lead byte 0xc0..0xf7 without all its 1 to 3
// continuation bytes 0x80..0xbf). JUCE 7's parser steps past the end of such text, so the
// readers refuse it and the checks here must not parse it.
bool holdsBrokenUtf8 (const uint8_t* data, size_t size);

// Stops the run: libFuzzer records the input that led here.
[[noreturn]] inline void fail (const char* what)
{
    std::fprintf (stderr, "fuzz check failed: %s\n", what);
    std::abort();
}
} // namespace vesk_fuzz
