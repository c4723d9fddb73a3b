// The clipper strip: draining the processor's clip-history ring (also when it wraps, loses
// records or holds values that are not finite), restarts, the gain-reduction read-out, SOFT's
// enablement, and, on a display, the ceiling drag, LINK and the gestures they leave behind.

#include "ClipTestSupport.h"

#include "support/AllocationCounter.h"
#include "ui/editor/EditorTestSupport.h"

#include <functional>
#include <limits>

using cliptest::gainOf;
using cliptest::push;
using vorelui::ClipStrip;

namespace
{
// Drives a ClipStrip in two ways: by writing the processor's ring and parameters by hand and
// calling pullHistory() where a display would, and by sending mouse events to a strip laid out in
// a window or editor. One pull takes the waiting records and the peak from the ring, follows the
// parameters, restarts the history when its source has changed, and moves the position and the
// read-out by dt. Enabling the clipper causes such a restart, so tests that expect records to be
// kept enable it and pull once before they push. The mouse tests then look at parameter values,
// gesture counts and the undo history.
constexpr double frame = 1.0 / 60.0;
const auto notANumber = std::numeric_limits<float>::quiet_NaN();
const auto infinite = std::numeric_limits<float>::infinity();

struct ClipStripTest : public ::testing::Test, public ProcessorFixtureBase
{
    // Looked up through processor on each call, so it follows a test that replaces the processor.
    ClipHistoryRing& ring() const { return processor->clipHistory; }

    void enableClip (bool on = true) const { set ("clipEnabled", on ? 1.0f : 0.0f); }

    // Pulls once to take what the ring holds, then once more to move the display position to
    // the newest record.
    void pullToNewest() const
    {
        strip->pullHistory (false, 0.0);
        strip->pullHistory (false, 10.0);
    }

    // Column values of the small form over a 400 x 80 plot.
    const vorelui::ClipHistoryDrawing& columns() const
    {
        // The columns are rebuilt on each call into the strip's own drawing, so the returned
        // reference is good until the next build or until the strip is replaced.
        strip->drawing.buildColumns (strip->history, strip->visibleRecordCount(), { 0.0f, 0.0f, 400.0f, 80.0f }, false);
        return strip->drawing;
    }

    // Silence lies on the middle of the 80 pixel plot. The rectangle in yOf must be the one
    // columns() draws into, or the expected heights would not match.
    static float centreY() { return 40.0f; }
    static float yOf (float level) { return vorelui::ClipHistoryDrawing::levelToY (level, { 0, 0, 400, 80 }); }

    // Initialised after the base class that holds the processor, and destroyed before it. A test
    // that replaces the processor has to reset the strip first.
    std::unique_ptr<ClipStrip> strip = std::make_unique<ClipStrip> (*processor);
};

class ClipStripDisplay : public cliptest::ClipDisplayFixture
{
protected:
    // fractionX is a share of the plot's width and offsetY is in pixels from its top. The result
    // is in window coordinates, which the mouse helpers expect.
    juce::Point<float> plotPoint (float fractionX, float offsetY) const
    {
        const auto& plot = window->strip.plotArea;
        return window->inWindow (window->strip, { plot.getX() + fractionX * plot.getWidth(), plot.getY() + offsetY });
    }

    juce::Point<float> sliderCentre (ClipStrip::ControlIndex index) const
    {
        auto& slider = window->strip.control (index).slider;
        return window->getLocalPoint (&slider, slider.getLocalBounds().getCentre().toFloat());
    }
};
} // namespace

//==============================================================================
TEST_F (ClipStripTest, CountersNearTheirWrapLoseAndRepeatNothing)
{
    enableClip();
    // 701 pushes bring the counter to 0, which happens in the third burst of 300. After all 1800
    // it stands at 1800 - 701 = 1099.
    const auto start = std::numeric_limits<uint32_t>::max() - 700u;
    // Equal counters mean an empty ring, so both have to be moved together.
    ring().writeIndex = start;
    ring().readIndex = start;
    strip->pullHistory (false, frame);

    uint64_t next = 1;
    for (int burst = 0; burst < 6; ++burst)
    {
        // Each record's level follows from its sequence, so a record read from the wrong slot
        // shows up in the level check below even if the count is right.
        for (int i = 0; i < 300; ++i, ++next)
            ring().push (cliptest::record (next, (float) next * 1.0e-4f, 0.0f));
        strip->pullHistory (false, frame);
    }

    EXPECT_LT (ring().writeIndex.load(), 2000u) << "the counters wrapped";
    EXPECT_EQ (ring().readIndex.load(), ring().writeIndex.load());
    EXPECT_EQ (strip->history.newestSequence, 1800u);
    for (uint64_t s = 1; s <= 1800; ++s)
    {
        const auto* r = strip->history.find (s);
        ASSERT_NE (r, nullptr) << s;
        ASSERT_EQ (r->inputMax, (float) s * 1.0e-4f) << s;
    }
}

TEST_F (ClipStripTest, LostRecordsAndJumpsLeaveSilenceNeverStaleLevels)
{
    struct Case
    {
        const char* name;
        // After a loud epoch 0 (sequences 1..3000 at 0 dBFS), the ring starts epoch 1 with these
        // quiet runs (first sequence, count).
        std::vector<std::pair<uint64_t, int>> runs;
        // Sequences whose columns must be silent, as (from, to].
        uint64_t silentFrom, silentTo;
    };

    const Case cases[] = {
        { "lostRecords", { { 1, 1500 }, { 2101, 900 } }, 1515, 2085 },
        { "jumpBeyond8192", { { 1, 1000 }, { 20001, 1000 } }, 18015, 19985 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        strip = std::make_unique<ClipStrip> (*processor);
        // The previous case left the ring in epoch 1, and a fresh strip would then treat the loud
        // records of epoch 0 as old.
        ring().epoch = 0;
        enableClip();
        strip->pullHistory (false, 0.0);
        for (int from = 1; from <= 3000; from += 1000)
        {
            push (ring(), (uint64_t) from, 1000, 1.0f, 1.0f);
            pullToNewest();
        }

        // The ring's epoch changes before the records of that epoch are pushed, so the pull
        // restarts the history and then accepts them.
        ring().epoch = 1;
        const auto quiet = gainOf (-40.0f);
        for (const auto& [first, count] : c.runs)
        {
            // Runs go in pieces of up to 1000, so 1500 becomes 1000 and 500, and the position
            // catches up after each piece.
            for (int done = 0; done < count; done += 1000)
            {
                push (ring(), first + (uint64_t) done, std::min (1000, count - done), quiet, quiet, 0.0f, 1);
                pullToNewest();
            }
        }

        const auto& drawn = columns();
        const auto loudY = yOf (1.0f);
        const auto quietY = yOf (quiet);
        // Records per column, as the small form has 200 columns across the visible time.
        const auto r = (int64_t) (strip->visibleRecordCount() / 200);
        // Columns start at whole multiples of r, not at the display position, so the left edge is
        // rounded down to such a multiple. With r = 15, index 1201 would cover records 18016 to
        // 18030.
        const auto firstIndex =
            (int64_t) std::floor ((strip->history.displayPosition - strip->visibleRecordCount()) / r);
        int silentColumns = 0;
        for (size_t j = 0; j < drawn.columnY1.size(); ++j)
        {
            // Y grows downwards, so a larger value is a quieter column.
            EXPECT_GT (drawn.columnY1[j], loudY + 1.0f) << "no column shows the old epoch's levels, column " << j;
            const auto lo = (uint64_t) ((firstIndex + (int64_t) j) * r);
            // Strict silence is asked just of columns that lie wholly in the range. The others may
            // be silent or show the quiet level, but nothing in between or louder.
            if (lo >= c.silentFrom && lo + (uint64_t) r <= c.silentTo)
            {
                EXPECT_EQ (drawn.columnY1[j], centreY()) << "column " << j;
                ++silentColumns;
            }
            else if (drawn.columnY1[j] != centreY())
            {
                EXPECT_NEAR (drawn.columnY1[j], quietY, 0.01f) << "column " << j;
            }
        }
        // Without this the loop could pass with no column ever tested for silence.
        EXPECT_GT (silentColumns, 10);
    }
}

TEST_F (ClipStripTest, BacklogBeyondOneRingIsTakenInTheFollowingFrames)
{
    enableClip();
    strip->pullHistory (false, 0.0);
    // Fills the ring once, so that every slot holds a known record before the write counter is
    // pushed ahead.
    push (ring(), 1, 4096, 0.5f, 0.5f);
    // A writer ahead of the reader by more than the ring holds, as a lossy ring can leave it.
    ring().writeIndex = ring().readIndex.load() + 6000u;

    strip->pullHistory (false, frame);
    // One pull takes at most 4096 records, which leaves 1904 for the next frame. Those 1904
    // positions wrap round to slots already read, holding sequences 1 to 1904.
    EXPECT_EQ (ring().writeIndex.load() - ring().readIndex.load(), 6000u - 4096u);
    strip->pullHistory (false, frame);
    EXPECT_EQ (ring().readIndex.load(), ring().writeIndex.load());
    EXPECT_EQ (strip->history.newestSequence, 4096u) << "slots read twice are dropped as repeats";
}

TEST_F (ClipStripTest, OddRecordsAndValuesCrashNothingAndDrawNothingNonFinite)
{
    enableClip();
    strip->pullHistory (false, 0.0);

    struct Odd
    {
        const char* name;
        // Either pushes a record or sets a value on the ring itself. It is given the sequence of
        // the ordinary record pushed just before it.
        std::function<void (ClipHistoryRing&, uint64_t)> write;
    };
    const Odd odds[] = {
        { "levelsNotFinite",
          [] (ClipHistoryRing& r, uint64_t s)
          {
              auto rec = cliptest::record (s, infinite, notANumber, notANumber);
              rec.inputMin = -infinite;
              r.push (rec);
          } },
        { "depthInfinite",
          [] (ClipHistoryRing& r, uint64_t s) { r.push (cliptest::record (s, 2.0f, 1.0f, infinite)); } },
        { "oldEpoch",
          [] (ClipHistoryRing& r, uint64_t s) { r.push (cliptest::record (s + 50, 1.0f, 1.0f, 3.0f, 0)); } },
        { "sequenceZero", [] (ClipHistoryRing& r, uint64_t) { r.push (cliptest::record (0, 1.0f, 1.0f)); } },
        { "noSamplesPerRecord",
          [] (ClipHistoryRing& r, uint64_t s)
          {
              auto rec = cliptest::record (s, 1.0f, 1.0f);
              rec.samplesPerRecord = 0;
              r.push (rec);
          } },
        { "rateNotANumber",
          [] (ClipHistoryRing& r, uint64_t s)
          {
              auto rec = cliptest::record (s, 1.0f, 1.0f);
              rec.sampleRate = notANumber;
              r.push (rec);
              r.sampleRate = notANumber;
          } },
        { "peakNotANumber", [] (ClipHistoryRing& r, uint64_t) { r.overDbMax = notANumber; } },
        { "peakInfinite", [] (ClipHistoryRing& r, uint64_t) { r.overDbMax = infinite; } },
    };

    // Large enough for the three areas drawn below, which reach 910 across and 452 down.
    juce::Image image (juce::Image::ARGB, 1000, 460, true);
    uint64_t sequence = 1;
    for (int round = 0; round < 3; ++round)
    {
        for (const auto& odd : odds)
        {
            SCOPED_TRACE (odd.name);
            // Each round has its own higher epoch, and the ordinary records below carry the same
            // one, so they are accepted. Epoch 0 is always behind it.
            ring().epoch = (uint64_t) round + 1;
            for (int i = 0; i < 20; ++i, ++sequence)
            {
                ring().push (cliptest::record (sequence, 0.5f, 0.4f, 1.0f, ring().epoch.load()));
                odd.write (ring(), sequence);
            }
            strip->pullHistory (true, frame);
            // A frame time can be unusable too. Added as it is to the position or the read-out,
            // NaN would stay there for all later frames.
            strip->pullHistory (true, notANumber);
            strip->pullHistory (true, infinite);

            EXPECT_TRUE (std::isfinite (strip->grDisplay));
            EXPECT_TRUE (std::isfinite (strip->grHold));
            EXPECT_TRUE (std::isfinite (strip->history.displayPosition));
            EXPECT_FALSE (ClipStrip::gainReductionText (strip->grHold).containsIgnoreCase ("notANumber"));

            juce::Graphics g (image);
            strip->drawHistory (g, { 10, 10, 400, 80 }, false);
            strip->drawHistory (g, { 10, 100, 900, 300 }, true);
            strip->drawGainReductionRow (g, { 10, 400, 900, 52 });
            // The drawing's arrays hold the result of the last build, here the large form from the
            // second drawHistory call.
            for (const auto* values : { &strip->drawing.columnEdges, &strip->drawing.columnY1, &strip->drawing.columnY2,
                                        &strip->drawing.columnY3, &strip->drawing.columnY4 })
                for (auto v : *values)
                    ASSERT_TRUE (std::isfinite (v));
            EXPECT_TRUE (std::isfinite (strip->drawing.grPath.getBounds().getY()));
            // rateNotANumber changes the ring's own rate, which pushing further records does not
            // put back. The next entry must not inherit it.
            ring().sampleRate = 48000.0f;
        }
    }
}

TEST_F (ClipStripTest, RestartsWhenTheClipperOrItsRingStartsAgain)
{
    // The steps share one strip and run in order, each starting from the state the previous one
    // left. That is why bypassOff follows bypass, and why nothingNew can expect no change.
    struct Step
    {
        const char* name;
        std::function<void (ClipStripTest&)> change;
        double dt;
        // The expected return value of pullHistory(). A changed scope time, zoom or ceiling makes
        // it true without restarting the history.
        bool changed;
        bool restarted;
    };

    const Step steps[] = {
        { "firstLook", [] (ClipStripTest&) {}, 0.0, true, true },
        { "nothingNew", [] (ClipStripTest&) {}, frame, false, false },
        { "clipperOn", [] (ClipStripTest& t) { t.enableClip(); }, 0.0, true, true },
        { "stillNothing", [] (ClipStripTest&) {}, frame, false, false },
        { "records", [] (ClipStripTest& t) { push (t.ring(), 1, 300, 0.5f, 0.5f); }, frame, true, false },
        { "standingStill", [] (ClipStripTest&) {}, 0.0, false, false },
        { "scopeTime", [] (ClipStripTest& t) { t.processor->editorUiState.scopeSeconds = 6; }, 0.0, true, false },
        { "zoom", [] (ClipStripTest& t) { t.processor->editorUiState.scopeZoom = 2.0f; }, 0.0, true, false },
        { "ceiling", [] (ClipStripTest& t) { t.set ("clipThreshold", -6.0f); }, 0.0, true, false },
        { "epoch", [] (ClipStripTest& t) { t.ring().epoch = 4; }, 0.0, true, true },
        { "rate", [] (ClipStripTest& t) { t.ring().sampleRate = 96000.0f; }, 0.0, true, true },
        { "bypass", [] (ClipStripTest& t) { t.set ("bypass", 1.0f); }, 0.0, true, true },
        { "bypassOff", [] (ClipStripTest& t) { t.set ("bypass", 0.0f); }, 0.0, true, true },
        { "solo", [] (ClipStripTest& t) { t.processor->soloBand = 2; }, 0.0, true, true },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        step.change (*this);
        if (step.restarted)
        {
            // Set to values other than zero beforehand, since a read-out that is already 0 would
            // pass whether or not the restart cleared it.
            strip->grHold = strip->grDisplay = 4.0f; // a read-out the restart must clear
            strip->grHoldTime = 1.0f;
        }
        const auto generation = strip->history.generation;

        EXPECT_EQ (strip->pullHistory (false, step.dt), step.changed);
        if (step.restarted)
        {
            EXPECT_GT (strip->history.generation, generation);
            EXPECT_EQ (strip->grHold, 0.0f);
            EXPECT_EQ (strip->grDisplay, 0.0f);
            EXPECT_EQ (strip->history.epoch, ring().epoch.load());
            EXPECT_EQ (strip->history.sampleRate, ring().sampleRate.load());
        }
    }
    // The rate step set just the ring's sample rate and no record has come since, so the restart
    // itself works out 96000 / 1000 = 96.
    EXPECT_EQ (strip->history.samplesPerRecord, 96u) << "one record per millisecond at 96 kHz";
}

TEST_F (ClipStripTest, NotLiveDrainsTheRingAndKeepsNothing)
{
    const std::pair<const char*, std::function<void (ClipStripTest&)>> causes[] = {
        { "clipperOff", [] (ClipStripTest& t) { t.enableClip (false); } },
        { "bypassed", [] (ClipStripTest& t) { t.set ("bypass", 1.0f); } },
        { "bandSoloed", [] (ClipStripTest& t) { t.processor->soloBand = 3; } },
    };

    for (const auto& [name, cause] : causes)
    {
        SCOPED_TRACE (name);
        // The strip was built on the old processor, so it has to go before that processor is
        // replaced.
        strip.reset();
        processor = std::make_unique<VorelEQProcessor>();
        strip = std::make_unique<ClipStrip> (*processor);
        // The clipper is switched on before each cause, so in the bypass and solo cases it is the
        // cause alone that stops the strip from being live.
        enableClip();
        cause (*this);
        // A full ring must be emptied in a single pull even though none of it is kept.
        push (ring(), 1, 4096, 2.0f, 1.0f, 6.0f);
        ring().raiseOverDbMax (6.0f);

        strip->pullHistory (true, frame);
        EXPECT_FALSE (strip->live);
        EXPECT_EQ (ring().readIndex.load(), ring().writeIndex.load());
        EXPECT_EQ (strip->history.newestSequence, 0u);
        EXPECT_EQ (strip->grHold, 0.0f);
        EXPECT_EQ (strip->grDisplay, 0.0f);
        EXPECT_EQ (ClipStrip::gainReductionText (strip->grHold), "GR 0.0 dB");
        // A peak left on the ring would otherwise appear in the read-out once the strip is live
        // again.
        EXPECT_EQ (ring().overDbMax.load(), 0.0f) << "the peak is taken while not live too";
    }
}

TEST_F (ClipStripTest, ReadoutHoldsItsPeakThenFalls)
{
    struct Step
    {
        float peak; // raised on the ring before the call; 0 for none
        double dt;
        // hold is the value shown as text and bar the level of the segments. Both take a new
        // highest peak at once, but they fall on their own terms.
        float hold, bar;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };

    // dt of 1/16 s keeps every sum exact: the hold lasts 0.35 s, then falls 8 dB a second; the
    // bar falls 12 dB a second.
    constexpr double t = 0.0625;
    // The bar loses 12 * 0.0625 = 0.75 per step. The hold lasts six steps after the peak, as five
    // make 0.3125 s and the sixth uses up the rest without any fall. The seventh then takes off 8
    // * 0.0625 = 0.5. A peak of 2.96 is near enough to 3 to start the wait again, though the value
    // stays 3, while 2.5 is not. A frame of 1 s counts as 0.1 s, so the bar goes from 6 to 4.8.
    const Case cases[] = {
        { "holdThenFall",
          { { 3, t, 3, 3 },
            { 0, t, 3, 2.25f },
            { 0, t, 3, 1.5f },
            { 0, t, 3, 0.75f },
            { 0, t, 3, 0 },
            { 0, t, 3, 0 },
            { 0, t, 3, 0 },
            { 0, t, 2.5f, 0 },
            { 0, t, 2, 0 } } },
        { "nearPeakRestartsTheHold",
          { { 3, t, 3, 3 },
            { 0, t, 3, 2.25f },
            { 0, t, 3, 1.5f },
            { 0, t, 3, 0.75f },
            { 2.96f, t, 3, 2.96f },
            { 0, t, 3, 2.21f },
            { 0, t, 3, 1.46f },
            { 0, t, 3, 0.71f },
            { 0, t, 3, 0 },
            { 0, t, 3, 0 },
            { 0, t, 3, 0 },
            { 0, t, 2.5f, 0 } } },
        { "lowerPeakOnlyFeedsTheBar",
          { { 3, t, 3, 3 },
            { 0, t, 3, 2.25f },
            { 2.5f, t, 3, 2.5f },
            { 0, t, 3, 1.75f },
            { 0, t, 3, 1 },
            { 0, t, 3, 0.25f },
            { 0, t, 3, 0 },
            { 0, t, 2.5f, 0 } } },
        { "tinyPeakStartsNoHold", { { 0.05f, t, 0, 0.05f }, { 0, t, 0, 0 } } },
        { "longFramesCountAsATenth", { { 6, t, 6, 6 }, { 0, 1.0, 6, 4.8f } } },
        { "peakNotANumberCountsAsZero", { { 3, t, 3, 3 }, { notANumber, t, 3, 2.25f } } },
        { "peakInfiniteCountsAsZero", { { infinite, t, 0, 0 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        strip = std::make_unique<ClipStrip> (*processor);
        enableClip();
        // This pull does the restart, which clears the read-out, so the first step starts from
        // zero with the clipper live.
        strip->pullHistory (false, 0.0);
        int index = 0;
        for (const auto& step : c.steps)
        {
            SCOPED_TRACE (index++);
            // Stored directly rather than raised, so NaN reaches the strip as it is. NaN compares
            // unequal to 0, so that step does write it. Steps with 0 rely on the previous pull
            // having taken the peak.
            if (step.peak != 0.0f)
                ring().overDbMax = step.peak;
            strip->pullHistory (false, step.dt);
            EXPECT_NEAR (strip->grHold, step.hold, 1.0e-5f);
            EXPECT_NEAR (strip->grDisplay, step.bar, 1.0e-5f);
        }
        EXPECT_EQ (ClipStrip::gainReductionText (strip->grHold), "GR " + juce::String (c.steps.back().hold, 1) + " dB");
    }
}

TEST_F (ClipStripTest, ReadoutTextAndBarSegments)
{
    EXPECT_EQ (ClipStrip::gainReductionText (7.0f), "GR 7.0 dB");
    EXPECT_EQ (ClipStrip::gainReductionText (0.04f), "GR 0.0 dB");
    // Twenty segments cover 12 dB, 0.6 dB each, and a part of one lights it whole: 7 / 0.6 = 11.67
    // gives 12, and 0.01 already gives 1. Values above 12 dB stay at 20; negative ones and NaN
    // light none.
    const std::pair<float, int> bars[] = { { 0.0f, 0 },   { 0.01f, 1 }, { 7.0f, 12 },     { 12.0f, 20 },
                                           { 30.0f, 20 }, { -3.0f, 0 }, { notANumber, 0 } };
    for (const auto& [db, lit] : bars)
        EXPECT_EQ (ClipStrip::litSegments (db), lit) << db;
}

TEST_F (ClipStripTest, SoftIsEnabledOnlyForSoftClipping)
{
    auto& soft = strip->control (ClipStrip::softIndex);
    strip->pullHistory (false, frame);
    EXPECT_FALSE (soft.isEnabled()) << "hard clipping is the default";

    set ("clipMode", 1.0f);
    // The box follows the parameter without a pull, while SOFT's enablement is checked after one.
    // Item ids start at 1 because JUCE uses 0 for no selection, so mode 1 is id 2.
    EXPECT_EQ (strip->modeBox.getSelectedId(), 2);
    strip->pullHistory (false, frame);
    EXPECT_TRUE (soft.isEnabled());

    // The synchronous notification passes the choice on to the parameter before the next pull
    // reads it.
    strip->modeBox.setSelectedId (1, juce::sendNotificationSync);
    strip->pullHistory (false, frame);
    EXPECT_FALSE (soft.isEnabled());
}

TEST_F (ClipStripTest, PullingAFullRingAllocatesNothing)
{
    enableClip();
    strip->setVisible (true);
    strip->setBounds (0, 0, 1000, 92);
    // The restart is done here, outside the counted part, so the rounds measure ordinary frames.
    strip->pullHistory (true, frame);

    for (int round = 0; round < 3; ++round)
    {
        push (ring(), strip->history.newestSequence + 1, 4096, 1.5f, 0.9f, 4.0f);
        ring().raiseOverDbMax (4.0f);
        // Counting starts after the push and the raised peak, so just the two pulls are measured:
        // one that takes 4096 records and one that finds the ring empty.
        AllocationCounter counter;
        strip->pullHistory (true, frame);
        strip->pullHistory (true, frame);
        EXPECT_EQ (counter.allocations(), 0u);
    }
    EXPECT_EQ (strip->history.newestSequence, 3u * 4096u);
}

//==============================================================================
TEST_F (ClipStripDisplay, CeilingDragFollowsThePlotScale)
{
    struct Case
    {
        const char* name;
        int stripHeight;
        float startDb;
        float upPixels; // negative: down; 0 with the divisor: half the plot height less 5
        bool shift;
        float expectedDb;
    };
    // At a strip height of 92 the plot is 43 high, so 16.5 pixels are 60 dB, and with shift they
    // are 6 dB: -12 becomes -6. A height of 140 gives a plot of 91 and a divisor of 40.5, so 4
    // pixels are 240 / 40.5 = 5.93 dB. The ceiling ends at 0 and -24 dB however far the drag goes.
    const Case cases[] = {
        // Half the plot height less 5 pixels is 60 dB.
        { "fullScaleUpIsLimited", 92, -6.0f, 0.0f, false, 0.0f },
        { "shiftIsTenTimesFiner", 92, -12.0f, 0.0f, true, -6.0f },
        { "downIsLimited", 92, -6.0f, -60.0f, false, -24.0f },
        { "tallerPlotTakesSmallerSteps", 140, -12.0f, 4.0f, false, -12.0f + 240.0f / 40.5f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        window->layOut (c.stripHeight);
        set ("clipThreshold", c.startDb);
        // Taken from the laid-out plot, so the drag length follows the strip's height and not a
        // fixed number of pixels.
        const auto divisor = strip().plotArea.getHeight() * 0.5f - 5.0f;
        const auto up = c.upPixels == 0.0f ? divisor : c.upPixels;
        const auto from = plotPoint (0.5f, strip().plotArea.getHeight() * 0.5f);
        const auto mods = c.shift ? juce::ModifierKeys (juce::ModifierKeys::shiftModifier) : juce::ModifierKeys();

        drag (from, from.translated (0.0f, -up), mods);
        EXPECT_NEAR (value ("clipThreshold"), c.expectedDb, 0.05f);
    }
}

// A plot 10 pixels tall or less would divide by zero or less: the drag stays finite, within
// the ceiling's range, and up still raises it.
TEST_F (ClipStripDisplay, CeilingDragOnAFlatPlotStaysFiniteAndUpright)
{
    // Half the height less 5 is 0 for a plot of 10 and -3 for one of 4. The first would divide by
    // zero, the second would turn the drag upside down.
    for (const auto plotHeight : { 10, 4 })
    {
        SCOPED_TRACE (plotHeight);
        window->layOut (plotHeight + 49);
        ASSERT_EQ (strip().plotArea.getHeight(), (float) plotHeight);

        for (const auto up : { 1.0f, 0.2f, 3.0f })
        {
            set ("clipThreshold", -20.0f);
            const auto from = plotPoint (0.5f, 1.0f);
            press (from);
            // Both moves belong to one press. The second ends below the starting point, so the
            // ceiling must pass back through -20 and not merely lose what it had gained.
            dragTo (from.translated (0.0f, -up));
            const auto raised = value ("clipThreshold");
            dragTo (from.translated (0.0f, up));
            const auto lowered = value ("clipThreshold");
            release (from.translated (0.0f, up));

            EXPECT_TRUE (std::isfinite (raised));
            EXPECT_GT (raised, -20.0f) << "dragging up raises the ceiling";
            EXPECT_LE (raised, 0.0f);
            EXPECT_LT (lowered, -20.0f);
            EXPECT_GE (lowered, -24.0f);
            const auto raw = processor->rawParameters.load (RawParameterTable::GlobalSlot::clipThresholdSlot);
            EXPECT_TRUE (std::isfinite (raw));
        }
    }
}

TEST_F (ClipStripDisplay, CeilingDragIsOneGestureAndOneUndoStep)
{
    // Created before the drag, so it sees the gesture from its beginning.
    cliptest::ParameterLog log (*processor, { "clipThreshold" });
    int expands = 0;
    strip().onExpand = [&expands] { ++expands; };
    const auto from = plotPoint (0.3f, 20.0f);

    drag (from, from.translated (0.0f, -8.0f));
    const auto dragged = value ("clipThreshold");
    EXPECT_GT (dragged, -1.0f);
    EXPECT_EQ (log.begun ("clipThreshold"), 1);
    EXPECT_EQ (log.ended ("clipThreshold"), 1);
    // Several writes inside one begin and end show that the drag reports its progress but still
    // makes a single undo step.
    EXPECT_GT (log.writes ("clipThreshold"), 1);
    EXPECT_EQ (processor->undoManager.getUndoDescription(), "Clip ceiling");
    EXPECT_TRUE (cliptest::undoStepClosed (*processor));
    EXPECT_EQ (expands, 0) << "a drag is no click";

    // The ceiling was at its initial -1 dB, and one undo has to bring it back there however many
    // values the drag wrote.
    processor->undoManager.undo();
    EXPECT_NEAR (value ("clipThreshold"), -1.0f, valueTolerance);
    EXPECT_FALSE (processor->undoManager.canUndo()) << "one step";

    // A click opens the large view; a press outside the plot starts nothing.
    press (from);
    // A movement of one pixel still counts as a click, so a slightly unsteady hand can open the
    // large view.
    release (from.translated (1.0f, 1.0f));
    EXPECT_EQ (expands, 1);
    const auto outside = window->inWindow (strip(), { strip().plotArea.getRight() + 2.0f, strip().plotArea.getY() });
    press (outside);
    release (outside);
    EXPECT_EQ (expands, 1);
    EXPECT_EQ (log.begun ("clipThreshold"), log.ended ("clipThreshold"));
}

TEST_F (ClipStripDisplay, DoubleClickSetsMinusOneInOneStep)
{
    set ("clipThreshold", -9.0f);
    // In JUCE, copyState() first writes pending parameter values into the state tree. Doing so
    // before the history is cleared keeps the -9 dB set above from turning up later as an undo
    // step of its own.
    processor->parameters.copyState();
    processor->undoManager.clearUndoHistory();
    const auto at = plotPoint (0.5f, 10.0f);

    // A double click arrives as a full click followed by a second press marked as double. The
    // first click must add no undo step, as canUndo() below has to be false after one undo.
    press (at);
    release (at);
    press (at, {}, true);
    release (at);

    EXPECT_NEAR (value ("clipThreshold"), -1.0f, valueTolerance);
    EXPECT_EQ (processor->undoManager.getUndoDescription(), "Clip ceiling");
    processor->undoManager.undo();
    EXPECT_NEAR (value ("clipThreshold"), -9.0f, valueTolerance);
    EXPECT_FALSE (processor->undoManager.canUndo());
}

TEST_F (ClipStripDisplay, LinkTakesTheAddedDriveFromTheTrim)
{
    struct Case
    {
        const char* name;
        bool link;
        float trimStart; // then the drive is raised from 0 by about 6 dB
    };
    const Case cases[] = {
        { "linked", true, 0.0f },
        { "stopsAtTheTrimFloor", true, -22.0f },
        { "unlinked", false, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        set ("clipDrive", 0.0f);
        set ("clipOutput", c.trimStart);
        // The pull brings the strip's drive baseline back to 0. Otherwise the drag would be
        // measured from the drive the previous case ended with, and the trim would move by the
        // wrong amount.
        strip().pullHistory (false, frame);
        strip().linkButton.setToggleState (c.link, juce::dontSendNotification);
        cliptest::ParameterLog log (*processor, { "clipOutput", "clipDrive" });

        // About +6 dB of drive.
        const auto from = sliderCentre (ClipStrip::driveIndex);
        drag (from, from.translated (0.0f, -25.0f));
        const auto drive = value ("clipDrive");
        // The drag's exact result depends on the knob's scale, so the drive has to land in a range
        // and the trim is worked out from the value it reached.
        ASSERT_GT (drive, 4.0f);
        ASSERT_LT (drive, 9.0f);

        // With a drive of 6 the linked trim goes from 0 to -6. From -22 it would reach -28 and
        // stops at -24.
        EXPECT_NEAR (value ("clipOutput"), c.link ? std::max (c.trimStart - drive, -24.0f) : c.trimStart, 0.01f);
        EXPECT_EQ (log.begun ("clipOutput"), c.link ? 1 : 0) << "one gesture for the whole drag";
        EXPECT_EQ (log.ended ("clipOutput"), log.begun ("clipOutput"));
        EXPECT_EQ (log.begun ("clipDrive"), 1);
        EXPECT_EQ (log.ended ("clipDrive"), 1);
    }
}

TEST_F (ClipStripDisplay, LinkLeavesTheTrimToEverythingButADrag)
{
    strip().linkButton.setToggleState (true, juce::dontSendNotification);
    set ("clipOutput", -3.0f);

    // From the host, from undo or a preset: the baseline follows without touching the trim.
    set ("clipDrive", 4.0f);
    strip().pullHistory (false, frame);
    EXPECT_NEAR (strip().lastDriveValue, 4.0f, valueTolerance);

    // A typed value and the wheel arrive as JUCE drags, but not from the knob's pointer.
    auto& drive = strip().control (ClipStrip::driveIndex).slider;
    // A JUCE slider's text box is a child Label. Setting its text with a synchronous notification
    // takes the same path as typing a value.
    for (auto* child : drive.getChildren())
        if (auto* box = dynamic_cast<juce::Label*> (child))
            box->setText ("10", juce::sendNotificationSync);
    EXPECT_NEAR (value ("clipDrive"), 10.0f, valueTolerance);
    wheel (sliderCentre (ClipStrip::driveIndex), 0.5f);
    EXPECT_GT (value ("clipDrive"), 10.0f);

    // Checked after all three kinds of change, so a trim moved by any of them would show here.
    EXPECT_NEAR (value ("clipOutput"), -3.0f, valueTolerance);
}

// Closing the editor in the middle of a drag leaves no gesture open and no undo step unclosed.
class ClipTeardownDisplay : public EditorFixture
{
};

TEST_F (ClipTeardownDisplay, EditorClosedMidDragBalancesEveryGesture)
{
    struct Case
    {
        const char* name;
        // Starts a drag (press and a first move) and returns the point to keep dragging to.
        std::function<juce::Point<float> (VorelEQEditor&)> start;
    };

    // Makes sure that the strip and the overlay have room for a plot and knobs, so that the points
    // computed below lie on them. Components that are already large enough keep their layout.
    const auto place = [] (VorelEQEditor& e)
    {
        if (e.clipStrip.getHeight() < 80)
            e.clipStrip.setBounds (0, e.getHeight() - 92, e.getWidth(), 92);
        if (e.clipOverlay->getHeight() < 200)
            e.clipOverlay->setBounds (24, 52, e.getWidth() - 48, 380);
    };

    // The three drags open different gestures: the ceiling from the strip, the ceiling from the
    // overlay, and a linked knob that moves the trim along with the drive.
    const Case cases[] = {
        { "stripCeiling",
          [place] (VorelEQEditor& e)
          {
              place (e);
              const auto& plot = e.clipStrip.plotArea;
              return e.getLocalPoint (&e.clipStrip, plot.getCentre());
          } },
        { "overlayCeiling",
          [place] (VorelEQEditor& e)
          {
              place (e);
              e.clipOverlay->openOverlay();
              return e.getLocalPoint (e.clipOverlay.get(), juce::Point<float> (e.clipOverlay->plotArea().getCentreX(),
                                                                               e.clipOverlay->ceilingY()));
          } },
        { "linkedDrive",
          [place] (VorelEQEditor& e)
          {
              place (e);
              e.clipStrip.linkButton.setToggleState (true, juce::dontSendNotification);
              auto& slider = e.clipStrip.control (vorelui::ClipStrip::driveIndex).slider;
              return e.getLocalPoint (&slider, slider.getLocalBounds().getCentre().toFloat());
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case destroys the editor, so the next one has to open its own on the same
        // processor.
        if (editor == nullptr)
            editor = openEditor (*processor);
        ASSERT_NE (editor, nullptr);
        cliptest::ParameterLog log (*processor, { "clipThreshold", "clipOutput", "clipDrive" });

        const auto at = c.start (*editor);
        pressAt (*editor, at);
        mouseAt (*editor, at.translated (0.0f, -6.0f), juce::ModifierKeys::leftButtonModifier);
        mouseAt (*editor, at.translated (0.0f, -12.0f), juce::ModifierKeys::leftButtonModifier);
        // Summed because each case moves other parameters. At least one open gesture is needed for
        // the closing below to prove anything.
        const auto begun = log.begun ("clipThreshold") + log.begun ("clipOutput") + log.begun ("clipDrive");
        EXPECT_GE (begun, 1) << "the drag is under way";

        // The button is still down here. The gestures have to be ended while the editor is being
        // destroyed, as no mouse-up will reach it.
        editor.reset();

        for (const auto* id : { "clipThreshold", "clipOutput", "clipDrive" })
            EXPECT_EQ (log.begun (id), log.ended (id)) << id;
        EXPECT_TRUE (cliptest::undoStepClosed (*processor));
        // Capture and delta listening serve an open editor, so neither may stay on in the
        // processor after it has closed.
        EXPECT_FALSE (processor->clipCaptureEnabled.load());
        EXPECT_FALSE (processor->clipDeltaListen.load());

        // The mouse comes up over nothing.
        auto probe = openEditor (*processor);
        releaseAt (*probe, { 1.0f, 1.0f });
        probe.reset();
        for (const auto* id : { "clipThreshold", "clipOutput", "clipDrive" })
            EXPECT_EQ (log.begun (id), log.ended (id)) << id << " after the release";
    }
}
