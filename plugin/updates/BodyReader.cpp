#include "updates/BodyReader.h"

namespace vorelupdates
{

namespace
{
// WebInputStream's read returns only once it holds every byte asked for (or the transfer
// ends), so a slow server could hold one large read long past the deadline.
constexpr int readPieceBytes = 64;
} // namespace

std::optional<juce::MemoryBlock> readAnswerBody (juce::InputStream& in, double deadlineMs,
                                                 const std::function<double()>& clockMs,
                                                 const std::function<bool()>& shouldStop)
{
    // One byte more than allowed, so that a body that is too long shows itself.
    juce::MemoryBlock buffer (maxAnswerBytes + 1, true);
    auto* bytes = static_cast<char*> (buffer.getData());
    size_t held = 0;

    for (;;)
    {
        if (held > maxAnswerBytes || clockMs() >= deadlineMs)
            break;

        if (shouldStop())
            return std::nullopt;

        const auto wanted = juce::jmin (readPieceBytes, static_cast<int> (maxAnswerBytes + 1 - held));
        const auto got = in.read (bytes + held, wanted);
        if (got <= 0)
            break;

        held += static_cast<size_t> (got);
    }

    if (held > maxAnswerBytes || clockMs() >= deadlineMs)
        return std::nullopt;

    const auto announced = in.getTotalLength();
    if (announced >= 0 && static_cast<juce::uint64> (announced) != held)
        return std::nullopt;

    buffer.setSize (held);
    return buffer;
}

} // namespace vorelupdates
