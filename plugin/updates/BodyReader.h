#pragma once

#include <functional>
#include <optional>

#include <juce_core/juce_core.h>

namespace vorelupdates
{

// Largest answer accepted, in bytes.
constexpr size_t maxAnswerBytes = 8192;

// Reads an answer body of at most maxAnswerBytes from in until the stream ends. Gives nothing
// when the body is longer, when clockMs reaches deadlineMs first, when shouldStop turns true
// between reads, or when the stream knows its length and delivered fewer (or more) bytes.
// Reads go in small pieces so that the deadline and shouldStop are looked at often even on a
// stream whose read waits until it can fill the whole request. Any thread but the message thread.
std::optional<juce::MemoryBlock> readAnswerBody (juce::InputStream& in, double deadlineMs,
                                                 const std::function<double()>& clockMs,
                                                 const std::function<bool()>& shouldStop);

} // namespace vorelupdates
