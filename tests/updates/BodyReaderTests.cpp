#include <gtest/gtest.h>

#include "updates/UpdateTestSupport.h"

#include "updates/BodyReader.h"

namespace
{
using namespace vorelupdates;

// A memory stream that claims a length of its own, as an HTTP stream does from its
// Content-Length header.
class AnnouncedLengthStream : public juce::MemoryInputStream
{
public:
    AnnouncedLengthStream (const std::string& content, juce::int64 announcedLength)
        : juce::MemoryInputStream (content.data(), content.size(), true), announced (announcedLength)
    {
    }

    juce::int64 getTotalLength() override { return announced; }

private:
    juce::int64 announced;
};

// A clock that moves on by stepMs at every look, so a deadline arrives after a known number of
// looks without any real waiting.
struct SteppingClock
{
    double nowMs = 1000.0;
    double stepMs = 0.0;
    double operator()() { return nowMs += stepMs; }
};

struct BodyCase
{
    const char* name;
    size_t size;
    juce::int64 announcedLength; // -1: unknown, as with a chunked answer
    bool accepted;
};

class BodyReader : public ::testing::TestWithParam<BodyCase>
{
};

TEST_P (BodyReader, TakesWholeBodiesUpToTheLimit)
{
    const auto& c = GetParam();
    const std::string data (c.size, 'x');
    AnnouncedLengthStream in (data, c.announcedLength);
    SteppingClock clock;

    const auto body = readAnswerBody (in, 1.0e9, std::ref (clock), [] { return false; });
    ASSERT_EQ (body.has_value(), c.accepted);
    if (c.accepted)
    {
        ASSERT_EQ (body->getSize(), c.size);
        EXPECT_EQ (body->toString().toStdString(), data);
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, BodyReader,
                          ::testing::Values (BodyCase { "small", 120, 120, true }, BodyCase { "empty", 0, 0, true },
                                             BodyCase { "exactly8192", 8192, 8192, true },
                                             BodyCase { "8193", 8193, 8193, false },
                                             BodyCase { "muchLonger", 100000, 100000, false },
                                             BodyCase { "lengthUnknown", 300, -1, true },
                                             BodyCase { "lengthUnknownAndTooLong", 9000, -1, false },
                                             BodyCase { "shorterThanAnnounced", 50, 100, false },
                                             BodyCase { "longerThanAnnounced", 100, 50, false }),
                          updatetests::CaseName());

TEST (BodyReader, DeadlineEndsTheReadAndFailsIt)
{
    const std::string data (8000, 'x');

    // Each look at the clock advances 100 ms: the 5000 ms deadline comes after 50 reads, long
    // before the 125 that 8000 bytes take in 64-byte pieces.
    AnnouncedLengthStream slow (data, -1);
    SteppingClock clock { 1000.0, 100.0 };
    EXPECT_FALSE (readAnswerBody (slow, 1000.0 + 5000.0, std::ref (clock), [] { return false; }).has_value());
    EXPECT_LT (slow.getPosition(), static_cast<juce::int64> (data.size()));

    // A deadline already past fails even an empty body.
    AnnouncedLengthStream empty (std::string(), 0);
    SteppingClock late { 6000.0, 0.0 };
    EXPECT_FALSE (readAnswerBody (empty, 6000.0, std::ref (late), [] { return false; }).has_value());
}

TEST (BodyReader, StopRequestEndsTheReadBetweenPieces)
{
    const std::string data (4000, 'x');
    AnnouncedLengthStream in (data, -1);
    SteppingClock clock;
    int looks = 0;

    const auto body = readAnswerBody (in, 1.0e9, std::ref (clock), [&looks] { return ++looks > 3; });
    EXPECT_FALSE (body.has_value());
    EXPECT_EQ (in.getPosition(), 3 * 64);
}
} // namespace
