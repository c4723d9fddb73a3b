// The strip's own history: where the display position is placed and how it runs, and which
// records it keeps.

#include "ClipTestSupport.h"

#include <limits>

using vorelui::ClipStripHistory;

namespace
{
// Feeds hand-made records to a ClipStripHistory and checks what it makes of them. take() keeps a
// record, drops it or restarts the history with it, find() answers by sequence, and
// advanceDisplayPosition() first places the position and then moves it by dt seconds. The two
// calls share newestSequence: it decides which later records count as new and how far the position
// may run. Order therefore matters within a test, and the placing cases are lists of steps that
// each build on the one before.
constexpr double frame = 1.0 / 60.0;

// Adds the next `count` records (epoch 0, 48 kHz, 48 samples per record) to the history.
void arrive (ClipStripHistory& history, int count)
{
    // newestSequence is read again on each pass, after take() has moved it, so the run has no
    // gaps. It also continues from wherever an earlier call stopped.
    for (int i = 0; i < count; ++i)
        history.take (cliptest::record (history.newestSequence + 1, 0.5f, 0.5f));
}

struct PlacingStep
{
    // Records that arrive before the position is advanced, so a step sees its own arrivals.
    int arriving;
    double dt;
    bool started;
    double position; // checked once started
};

struct PlacingCase
{
    const char* name;
    std::vector<PlacingStep> steps;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it, a
// failing case would be shown as raw bytes rather than by its name.
void PrintTo (const PlacingCase& c, std::ostream* os)
{
    *os << c.name;
}

class ClipStripPlacing : public ::testing::TestWithParam<PlacingCase>
{
};
} // namespace

// 48 kHz, 512-sample host blocks: a record is 48 samples, the lead a thirtieth of a second
// (33.3 records), a block 10.67 records, so the position trails the newest record by 44.
TEST_P (ClipStripPlacing, TrailsTheNewestRecordByABlockAndALead)
{
    ClipStripHistory history;
    int index = 0;
    for (const auto& step : GetParam().steps)
    {
        SCOPED_TRACE (index++);
        arrive (history, step.arriving);
        // Both values are read after the arrivals, so the checks below measure what the advance
        // alone did.
        const auto generation = history.generation;
        const auto positionBefore = history.displayPosition;
        const bool moved = history.advanceDisplayPosition (step.dt, 512);

        EXPECT_EQ (history.started, step.started);
        // The return value must agree with the position itself, and a move adds exactly one to
        // generation. A call that leaves the position where it was must leave generation alone
        // too.
        EXPECT_EQ (moved, history.displayPosition != positionBefore);
        EXPECT_EQ (history.generation, generation + (moved ? 1 : 0));
        if (step.started)
        {
            EXPECT_NEAR (history.displayPosition, step.position, 1.0e-9);
        }
        EXPECT_LE (history.displayPosition, (double) history.newestSequence) << "never past the newest record";
    }
}

// At 1000 records a second a frame moves the position 16.67 records, and the call that places it
// also moves it: the fourth step of elevenPerFrame already expects 16.67, not 0. In the quiet case
// 0.0125 s would give 12.5, so the 11 records that arrived are the limit. After the burst of 8000
// the newest is 8300, and the position is lifted from 16.67 to 108. The lambda turns each name
// into a test name suffix, so names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P (
    Cases, ClipStripPlacing,
    ::testing::Values (
        // Each arrival restarts the wait; at 44 records placing starts at 44 - 44 = 0.
        PlacingCase { "elevenPerFrame",
                      { { 11, frame, false, 0 },
                        { 11, frame, false, 0 },
                        { 11, frame, false, 0 },
                        { 11, frame, true, 1000.0 * frame },
                        { 11, frame, true, 2000.0 * frame } } },
        // 200 at once: lag = 33.3 + 200, so the position starts at 0 and then runs at real time.
        PlacingCase {
            "burstOf200",
            { { 200, 0.0, true, 0.0 }, { 0, frame, true, 1000.0 * frame }, { 0, frame, true, 2000.0 * frame } } },
        // 11 records, then none for 0.05 s: placing starts at 0 and stops at the newest record.
        PlacingCase { "quietForFiftyMilliseconds",
                      { { 11, 0.0125, false, 0 },
                        { 0, 0.0125, false, 0 },
                        { 0, 0.0125, false, 0 },
                        { 0, 0.0125, false, 0 },
                        { 0, 0.0125, true, 11.0 },
                        { 0, 0.0125, true, 11.0 } } },
        // Placed, then bursts of 11 per block: 16.7 records per frame, never beyond the newest.
        PlacingCase { "runsAtRealTime",
                      { { 300, 0.0, true, 0.0 },
                        { 11, frame, true, 1000.0 * frame },
                        { 0, 0.5, true, 311.0 },
                        { 0, frame, true, 311.0 } } },
        // The position never shows more than the 8192 records kept.
        PlacingCase { "keepsWithinTheLast8192", { { 300, 0.0, true, 0.0 }, { 8000, frame, true, 8300.0 - 8192.0 } } }),
    [] (const ::testing::TestParamInfo<PlacingCase>& c) { return std::string (c.param.name); });

TEST (ClipStripHistory, PlacesOnlyOnceRecordsAreThere)
{
    ClipStripHistory history;
    // A whole second is far longer than the 0.05 s of quiet that places a position in the cases
    // above, so it is the lack of records that holds it back here.
    EXPECT_FALSE (history.advanceDisplayPosition (1.0, 512));
    EXPECT_FALSE (history.started);
    EXPECT_EQ (history.generation, 1u);
}

TEST (ClipStripHistory, TakesRecordsOfItsEpochInOrder)
{
    struct Case
    {
        const char* name;
        // The one record offered after the ten; the fields below describe the history afterwards.
        ClipHistoryRecord record;
        // Expected after taking it into a history of epoch 2 holding sequences 1..10.
        uint64_t epoch, newest, base;
        float sampleRate;
        uint32_t samplesPerRecord;
        bool restarted;
    };

    // The defaults match the format the history is restarted with below, so a case differs from it
    // just in what it passes.
    const auto at = [] (uint64_t sequence, uint64_t epoch, float rate = 48000.0f, uint32_t samples = 48)
    {
        auto r = cliptest::record (sequence, 0.5f, 0.5f, 0.0f, epoch);
        r.sampleRate = rate;
        r.samplesPerRecord = samples;
        return r;
    };
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    // A restart sets the base one below the record that caused it, so sequence 7 gives base 6 and
    // is itself still found. Sequence 0 keeps base 0, as an unsigned 0 - 1 would wrap. In
    // otherRate, sequence 5 is older than 10 and still taken, because a change of format restarts
    // the history within the same epoch. Zero samples per record are stored as 1.
    const Case cases[] = {
        { "next", at (11, 2), 2, 11, 0, 48000.0f, 48, false },
        { "gapAhead", at (40, 2), 2, 40, 0, 48000.0f, 48, false },
        { "repeated", at (10, 2), 2, 10, 0, 48000.0f, 48, false },
        { "older", at (3, 2), 2, 10, 0, 48000.0f, 48, false },
        { "sequenceZero", at (0, 2), 2, 10, 0, 48000.0f, 48, false },
        { "olderEpoch", at (50, 1), 2, 10, 0, 48000.0f, 48, false },
        { "newerEpoch", at (7, 3), 3, 7, 6, 48000.0f, 48, true },
        { "newerEpochAtSequenceZero", at (0, 3), 3, 0, 0, 48000.0f, 48, true },
        { "otherRate", at (5, 2, 44100.0f, 44), 2, 5, 4, 44100.0f, 44, true },
        { "noSamplesPerRecord", at (5, 2, 48000.0f, 0), 2, 5, 4, 48000.0f, 1, true },
        { "rateNotANumber", at (5, 2, nan), 2, 5, 4, nan, 48, true },
        { "sequenceNoClipperReaches", at ((uint64_t) 1 << 60, 2), 2, 10, 0, 48000.0f, 48, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ClipStripHistory history;
        history.restart (2, 48000.0f, 48);
        for (uint64_t s = 1; s <= 10; ++s)
            history.take (at (s, 2));
        // Read after the restart and the ten records, so that just the record under test can
        // change it.
        const auto generation = history.generation;

        history.take (c.record);

        EXPECT_EQ (history.epoch, c.epoch);
        EXPECT_EQ (history.newestSequence, c.newest);
        EXPECT_EQ (history.baseSequence, c.base);
        // NaN is unequal to itself, so EXPECT_EQ would fail on the right result.
        if (std::isnan (c.sampleRate))
        {
            EXPECT_TRUE (std::isnan (history.sampleRate));
        }
        else
        {
            EXPECT_EQ (history.sampleRate, c.sampleRate);
        }
        EXPECT_EQ (history.samplesPerRecord, c.samplesPerRecord);
        EXPECT_EQ (history.generation, generation + (c.restarted ? 1 : 0));
        // Sequence 0 stands for no record and cannot be found, which leaves nothing to look up
        // after newerEpochAtSequenceZero.
        if (c.newest > 0)
        {
            EXPECT_NE (history.find (c.newest), nullptr);
        }
        // Sequence 3 was among the ten. It now lies at or below the base, or, when the new history
        // begins at 0, beyond the newest.
        if (c.restarted)
        {
            EXPECT_EQ (history.find (3), nullptr) << "records of the earlier history are gone";
        }
    }
}

TEST (ClipStripHistory, ReadsOnlyWhatItsSlotsStillHold)
{
    ClipStripHistory history;
    // 9000 records overwrite the first 808 slots, since 9000 - 8192 = 808. Sequence 809 is thus
    // the oldest one left.
    arrive (history, 9000);

    EXPECT_EQ (history.find (0), nullptr);
    EXPECT_EQ (history.find (808), nullptr) << "more than 8192 behind the newest";
    EXPECT_NE (history.find (809), nullptr);
    EXPECT_NE (history.find (9000), nullptr);
    EXPECT_EQ (history.find (9001), nullptr) << "not arrived yet, though its slot holds sequence 809";

    // A new epoch keeps the old slots, but they no longer count.
    history.take (cliptest::record (5000, 0.5f, 0.5f, 0.0f, 1));
    EXPECT_EQ (history.find (4999), nullptr) << "at or below the base of the new epoch";
    EXPECT_NE (history.find (5000), nullptr);
    // Skipping 5001 leaves its slot with the epoch 0 record of the same sequence, so comparing
    // sequences alone would bring back an old level. The epoch has to match as well.
    history.take (cliptest::record (5002, 0.5f, 0.5f, 0.0f, 1));
    EXPECT_EQ (history.find (5001), nullptr) << "a lost record stays missing; its slot holds the old epoch";
}

TEST (ClipStripHistory, KeepsOnlyFiniteLevels)
{
    const auto inf = std::numeric_limits<float>::infinity();
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    ClipStripHistory history;
    auto r = cliptest::record (1, 0.5f, 0.5f, nan);
    r.inputMin = -inf;
    r.inputMax = inf;
    r.outputMin = nan;
    r.outputMax = nan;
    history.take (r);
    auto deep = cliptest::record (2, 0.5f, 0.5f, inf);
    history.take (deep);

    const auto* first = history.find (1);
    ASSERT_NE (first, nullptr);
    for (auto v : { first->inputMin, first->inputMax, first->outputMin, first->outputMax, first->overDb })
        EXPECT_TRUE (std::isfinite (v)) << v;
    // Infinity is limited to a large finite value with its sign kept, whereas NaN becomes 0.
    EXPECT_LT (first->inputMin, -1000.0f) << "an infinite level stays the loudest";
    EXPECT_GT (first->inputMax, 1000.0f);
    EXPECT_EQ (first->outputMax, 0.0f) << "a level that is not a number is silence";
    EXPECT_EQ (first->overDb, 0.0f);
    EXPECT_TRUE (std::isfinite (history.find (2)->overDb));
    EXPECT_GT (history.find (2)->overDb, 24.0f);

    // Ordinary records are kept as they are; the rest as the cleaning says, field by field.
    struct Case
    {
        const char* name;
        float level, overDb, keptLevel, keptOverDb;
    };
    // Levels are limited at 1.0e6 in size, so 2.0e6 is kept as 1.0e6, and a depth of -0.5 is
    // raised to 0. Values as small as 1.0e-30 must come through unchanged.
    for (const auto& c :
         { Case { "ordinary", 0.7f, 3.0f, 0.7f, 3.0f }, Case { "negativeZero", -0.0f, 0.0f, -0.0f, 0.0f },
           Case { "atTheLimit", 1.0e6f, 1.0e6f, 1.0e6f, 1.0e6f }, Case { "beyondTheLimit", 2.0e6f, 0.5f, 1.0e6f, 0.5f },
           Case { "negativeDepth", 0.25f, -0.5f, 0.25f, 0.0f },
           Case { "tiny", 1.0e-30f, 1.0e-30f, 1.0e-30f, 1.0e-30f } })
    {
        SCOPED_TRACE (c.name);
        // The sequence must be newer than the last, or take() would drop the record as a repeat.
        const auto sequence = history.newestSequence + 1;
        auto odd = cliptest::record (sequence, 0.5f, 0.5f, c.overDb);
        // Just one end of each range is changed. inputMin keeps its -0.5, and the last check uses
        // it to show that cleaning one field leaves its neighbour alone.
        odd.inputMax = c.level;
        odd.outputMin = -c.level;
        history.take (odd);
        const auto* kept = history.find (sequence);
        ASSERT_NE (kept, nullptr);
        EXPECT_EQ (kept->inputMax, c.keptLevel);
        EXPECT_EQ (kept->outputMin, -c.keptLevel);
        EXPECT_EQ (kept->overDb, c.keptOverDb);
        EXPECT_EQ (kept->inputMin, -0.5f);
    }
}

TEST (ClipStripHistory, UnusableRatesRunTheTimeAxisAt48kHz)
{
    for (const auto rate :
         { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 0.0f, -44100.0f })
    {
        SCOPED_TRACE (rate);
        ClipStripHistory history;
        history.restart (1, rate, 48);
        auto r = cliptest::record (1, 0.5f, 0.5f, 0.0f, 1);
        r.sampleRate = rate;
        for (uint64_t s = 1; s <= 300; ++s)
        {
            r.sequence = s;
            history.take (r);
        }
        EXPECT_EQ (history.displayRate(), 48000.0);
        // Zero times an infinite rate is NaN, so a call with dt 0 tests the fallback just as much
        // as the frame that follows.
        history.advanceDisplayPosition (0.0, 512);
        history.advanceDisplayPosition (frame, 512);
        EXPECT_TRUE (std::isfinite (history.displayPosition));
        EXPECT_LE (history.displayPosition, (double) history.newestSequence);
    }
}
