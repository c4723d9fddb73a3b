// The harmonics range and its drawer: the logarithmic axis, the value texts, which handle a
// press takes and where the limits stop it, when a drag writes its parameter, the arrow keys,
// the drawer's layout and the card's range mark.

#include "CardTestSupport.h"

#include <limits>

using cardtest::CardFixture;
using vorelui::HarmonicsRange;
using vorelui::Theme;

namespace
{
// Both ids belong to band 0, the band that RangeFixture hands to its range and the drawer tests
// open.
const juce::String lowId = bandParameterId (0, "kestrumHarmonicsLow");
const juce::String highId = bandParameterId (0, "kestrumHarmonicsHigh");

// A range as wide as its drawer makes it (188 - 20 pixels, times the scale), on its own.
struct RangeFixture : ProcessorFixtureBase
{
    ScopedTestFolders folders;
    Theme theme;
    HarmonicsRange range { *processor, 0 };
    // One entry per marker callback: the frequency, whether it is the HIGH handle, and whether the
    // drag is still going on.
    std::vector<std::tuple<double, bool, bool>> markers;
    int changes = 0;
    juce::int64 clock = 1000000;

    // The base creates the processor before the range is built on it. The sample rate is set only
    // after the range exists, so the axis tests also need a rate changed after construction to
    // take effect.
    explicit RangeFixture (float scale = 1.0f, double sampleRate = 48000.0)
    {
        processor->sampleRate = sampleRate;
        theme.uiScale = scale;
        range.setLookAndFeel (&theme);
        range.setSize (juce::roundToInt (168.0f * scale), juce::roundToInt (70.0f * scale));
        range.onMarkerChange = [this] (double f, bool isHigh, bool dragging)
        { markers.emplace_back (f, isHigh, dragging); };
        range.onHarmonicsChanged = [this] { ++changes; };
    }

    ~RangeFixture() { range.setLookAndFeel (nullptr); }

    // Sets both limits and starts with an empty undo history. copyState() flushes the values into
    // the state tree first; otherwise they would arrive there later, inside the undo step a test
    // wants to look at.
    void setRange (float low, float high)
    {
        set (lowId, low);
        set (highId, high);
        processor->parameters.copyState();
        processor->undoManager.clearUndoHistory();
    }

    // Builds an event in the range's own coordinates, at the height of the track. Each call moves
    // the clock on by a second, so no two presses pass for a double-click. It needs the desktop's
    // main mouse source, which is why tests check haveDisplay() before calling it.
    juce::MouseEvent at (float x, bool down = true)
    {
        clock += 1000;
        const auto time = juce::Time (clock);
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { x, 26.0f * theme.uiScale },
                                 down ? juce::ModifierKeys::leftButtonModifier : juce::ModifierKeys(), 1.0f, 0.0f, 0.0f,
                                 0.0f, 0.0f, &range, &range, time, { x, 26.0f }, time, 1, false);
    }

    // Handle positions follow the live values, so a test that wants the place before a change must
    // read it before the change. At 48 kHz and scale 1, LOW at 0 Hz stands at 9 and HIGH at 10000
    // Hz at about 141.4.
    float lowX() const { return range.positionOf (range.liveValue (0), false); }
    float highX() const { return range.positionOf (range.liveValue (1), true); }
};

// Only returns the answer, because GTEST_SKIP leaves just the function it stands in: each test has
// to skip for itself.
bool haveDisplay()
{
    return displaytest::displayAvailable();
}
} // namespace

TEST (HarmonicsRangeAxis, RunsFrom20HzToTheRatesTopUpTo96kHz)
{
    struct Case
    {
        const char* name;
        double rate, top;
    };
    // The top is 0.475 times the rate, capped at 96 kHz: 48000 gives 22800, 202105 gives
    // 95999.875, and 202106 would give 96000.35 and is held at 96000. The last two rates stand on
    // either side of the cap.
    const Case cases[] = {
        { "rate48k", 48000.0, 22800.0 },     { "rate44k1", 44100.0, 20947.5 },  { "rate202105", 202105.0, 95999.875 },
        { "rate202106", 202106.0, 96000.0 }, { "rate384k", 384000.0, 96000.0 },
    };
    for (const auto& c : cases)
    {
        for (auto s : cardtest::scales)
        {
            SCOPED_TRACE (juce::String (c.name) + " at " + juce::String (s));
            RangeFixture f (s, c.rate);
            const auto inset = 9.0f * s;
            // Taken from the real width, which was rounded to whole pixels, rather than from 168
            // times the scale.
            const auto right = (float) f.range.getWidth() - inset;
            EXPECT_DOUBLE_EQ (f.range.axisTopHz(), c.top);
            EXPECT_NEAR (f.range.frequencyAt (inset), 20.0, 1.0e-9);
            EXPECT_NEAR (f.range.frequencyAt (right), c.top, c.top * 1.0e-9);
            // On a logarithmic axis the middle in pixels is the geometric mean of the two ends,
            // not their average.
            EXPECT_NEAR (f.range.frequencyAt ((inset + right) * 0.5f), std::sqrt (20.0 * c.top), 0.05);

            // Zero, negative and NaN frequencies have no usable logarithm, so they must land on
            // the left end. Frequencies above the top stop at the right end.
            const double nan = std::numeric_limits<double>::quiet_NaN();
            EXPECT_FLOAT_EQ (f.range.positionOf (0.0, false), inset);
            EXPECT_FLOAT_EQ (f.range.positionOf (-5.0, false), inset);
            EXPECT_FLOAT_EQ (f.range.positionOf (nan, false), inset);
            EXPECT_FLOAT_EQ (f.range.positionOf (nan, true), inset);
            EXPECT_FLOAT_EQ (f.range.positionOf (96000.0, true), right);
            EXPECT_FLOAT_EQ (f.range.positionOf (1.0e12, false), right);
            EXPECT_NEAR (f.range.positionOf (f.range.frequencyAt (inset + 40.0f), false), inset + 40.0f, 1.0e-3);
        }
    }
    // The range is 168 wide, so its middle is 84, and the square root of 20 * 22800 is about
    // 675.3.
    EXPECT_NEAR (RangeFixture().range.frequencyAt (84.0f), 675.3, 0.05) << "the middle of the track at 48 kHz";
}

TEST (HarmonicsRangeAxis, ARangeNarrowerThanItsInsetsStaysFinite)
{
    RangeFixture f;
    // With 9 pixels of inset on each side, a width of 10 puts the right end at 1, left of the left
    // end at 9. A mapping that divides by the track length or takes its logarithm unguarded would
    // break here.
    f.range.setSize (10, 70);
    for (auto x : { -50.0f, 0.0f, 9.0f, 9.5f, 10.0f, 500.0f })
    {
        EXPECT_TRUE (std::isfinite (f.range.frequencyAt (x))) << x;
        EXPECT_TRUE (std::isfinite (f.range.handleValueAt (0, x))) << x;
        EXPECT_TRUE (std::isfinite (f.range.handleValueAt (1, x))) << x;
    }
}

TEST (HarmonicsRange, ValueTextsByRange)
{
    struct Case
    {
        double hz;
        bool high;
        double rate;
        const char* text;
    };
    // Below 1 kHz the text is in Hz, from 1 kHz it has two decimals and from 10 kHz one. HIGH at
    // 96000 means no upper limit and shows half the sample rate with FULL: 24.0 kHz at 48000, 500
    // Hz at 1000. LOW at the same value is shown as a plain frequency.
    const Case cases[] = {
        { 0.0, false, 48000, "0 Hz" },          { 675.3, false, 48000, "675.3 Hz" },
        { 999.5, true, 48000, "999.5 Hz" },     { 1000.0, false, 48000, "1.00 kHz" },
        { 2500.0, true, 48000, "2.50 kHz" },    { 10000.0, true, 48000, "10.0 kHz" },
        { 12345.0, true, 48000, "12.3 kHz" },   { 96000.0, true, 48000, "24.0 kHz FULL" },
        { 96000.0, false, 48000, "96.0 kHz" },  { 96000.0, true, 8000, "4.00 kHz FULL" },
        { 96000.0, true, 1000, "500 Hz FULL" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (HarmonicsRange::valueText (c.hz, c.high, c.rate), c.text) << c.hz;
}

TEST (HarmonicsRange, LiveValuesThatAreNotFiniteReadAsTheirLowerEnds)
{
    RangeFixture f;
    // Written straight into the stored values, since setting the parameters would pass through
    // their ranges.
    f.range.lowValue->store (std::numeric_limits<float>::quiet_NaN());
    f.range.highValue->store (std::numeric_limits<float>::infinity());
    EXPECT_EQ (f.range.liveValue (0), 0.0);
    // Infinity falls to HIGH's lower end of 20 Hz too, not to the top of the axis.
    EXPECT_EQ (f.range.liveValue (1), 20.0);
    EXPECT_TRUE (std::isfinite (f.range.handleValueAt (0, 100.0f)));
    (void) f.range.createComponentSnapshot (f.range.getLocalBounds());
}

//==============================================================================
TEST (HarmonicsRangeDisplay, ADragWritesAtThePressOncePerCommitAndAtTheRelease)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no display";
    RangeFixture f;
    // LOW stands at 9 and HIGH at about 141.4, so the press at 60 is 51 pixels from LOW and 81
    // from HIGH. That is too far for a grab, and LOW jumps to the press.
    f.setRange (0.0f, 10000.0f);
    ParameterRecorder recorder { &f.parameter (lowId), &f.parameter (highId) };
    // The recorder watches both parameters, so a stray write of HIGH would raise this count as
    // well.
    const auto writesOfLow = [&] { return (int) recorder.writes().size(); };

    f.range.mouseDown (f.at (60.0f)); // nearer LOW (at 9) than HIGH
    EXPECT_EQ (f.range.activeHandle, 0);
    EXPECT_TRUE (f.range.dragging);
    EXPECT_EQ (writesOfLow(), 1);
    EXPECT_NEAR (f.value (lowId), f.range.frequencyAt (60.0f), 0.05);

    f.range.mouseDrag (f.at (80.0f));
    f.range.mouseDrag (f.at (90.0f));
    EXPECT_EQ (writesOfLow(), 1) << "drags only leave a pending value";
    // Two drags came in since the press, but one commit makes one write: only the latest position,
    // 90, counts.
    f.range.commitPendingValue();
    EXPECT_EQ (writesOfLow(), 2);
    f.range.commitPendingValue();
    EXPECT_EQ (writesOfLow(), 2) << "nothing pending";
    // The same position again leaves a pending value equal to the stored one, so this commit has
    // something to handle but nothing to write.
    f.range.mouseDrag (f.at (90.0f));
    f.range.commitPendingValue();
    EXPECT_EQ (writesOfLow(), 2) << "an unchanged value is not written";

    // The release comes at 110, yet LOW keeps the value from 90: a release does not take its own
    // position as a new value.
    f.range.mouseUp (f.at (110.0f, false));
    EXPECT_EQ (writesOfLow(), 2) << "the release commits what the last drag left";
    f.range.mouseDrag (f.at (120.0f));
    f.range.mouseUp (f.at (120.0f, false));
    EXPECT_EQ (writesOfLow(), 2) << "nothing after the release";

    // The whole drag is one gesture on LOW, however many writes it makes, and HIGH gets none.
    EXPECT_EQ (recorder.gestures(), (std::vector<juce::String> { "b " + lowId, "e " + lowId }));
    EXPECT_FALSE (f.range.dragging);
    ASSERT_FALSE (f.markers.empty());
    EXPECT_EQ (f.markers.back(), std::make_tuple (f.range.liveValue (0), false, false));
    EXPECT_TRUE (std::get<2> (f.markers.front())) << "commits during the drag say it is dragging";
    // One more than the two writes: the repeated commit at 90 reported without writing.
    EXPECT_EQ (f.changes, 3) << "every commit reports, written or not";

    // copyState() brings the drag into the undo history. One undo must take back both writes, and
    // nothing is left after it because setRange() cleared what came before.
    f.processor->parameters.copyState();
    EXPECT_EQ (f.processor->undoManager.getUndoDescription(), "Harmonics range");
    f.processor->undoManager.undo();
    EXPECT_EQ (f.value (lowId), 0.0f);
    EXPECT_FALSE (f.processor->undoManager.canUndo());
}

namespace
{
// One drag, with its positions given as functions because handle positions depend on the scale and
// the stored range. They are called on the fixture once the range has been set.
struct DragCase
{
    const char* name;
    float low, high;
    // Where the press lands and where the drag goes, from the handle positions.
    std::function<float (const RangeFixture&)> press;
    std::function<float (const RangeFixture&, float pressX)> release;
    int handle;
    // The stored values afterwards, given the press position.
    std::function<float (const RangeFixture&, float)> low2, high2;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of the raw bytes of the struct.
void PrintTo (const DragCase& c, std::ostream* os)
{
    *os << c.name;
}

float unchangedLow (const RangeFixture& f, float)
{
    return f.value (lowId);
}

float unchangedHigh (const RangeFixture& f, float)
{
    return f.value (highId);
}

// An expected value that is the same at each scale and for each press position.
std::function<float (const RangeFixture&, float)> stored (float hz)
{
    return [hz] (const RangeFixture&, float) { return hz; };
}

// The ends store special values rather than axis frequencies: HIGH at the right end becomes 96000,
// not 22800, and LOW at the left end becomes 0, not 20. In the last case the handles stand at
// about 43.3 and 126.7 at scale 1, so the press at 85 is equally far from both. LOW takes it and
// jumps to about 707 Hz.
const DragCase dragCases[] = {
    { "highToTheRightEndIsFull", 0, 10000, [] (const RangeFixture& f) { return f.highX(); },
      [] (const RangeFixture&, float) { return 5000.0f; }, 1, unchangedLow, stored (96000) },
    { "lowToTheLeftEndIsOff", 500, 10000, [] (const RangeFixture& f) { return f.lowX(); },
      [] (const RangeFixture&, float) { return -300.0f; }, 0, stored (0), unchangedHigh },
    { "lowStopsAtHigh", 100, 2000, [] (const RangeFixture& f) { return f.lowX(); },
      [] (const RangeFixture& f, float) { return f.highX() + 40.0f; }, 0, stored (2000), unchangedHigh },
    { "highStopsAtLow", 1000, 5000, [] (const RangeFixture& f) { return f.highX(); },
      [] (const RangeFixture&, float) { return -300.0f; }, 1, unchangedLow, stored (1000) },
    { "highStopsAt20Hz", 0, 5000, [] (const RangeFixture& f) { return f.highX(); },
      [] (const RangeFixture&, float) { return -300.0f; }, 1, unchangedLow, stored (20) },
    { "halfwayTakesLow", 100, 5000, [] (const RangeFixture& f) { return (f.lowX() + f.highX()) * 0.5f; },
      [] (const RangeFixture&, float pressX) { return pressX; }, 0,
      [] (const RangeFixture& f, float pressX) { return (float) f.range.frequencyAt (pressX); }, unchangedHigh },
};

class HarmonicsRangeDragDisplay : public ::testing::TestWithParam<std::tuple<DragCase, float>>
{
};
} // namespace

TEST_P (HarmonicsRangeDragDisplay, TakesTheNearerHandleWithinItsLimits)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no display";
    const auto& [c, s] = GetParam();
    RangeFixture f (s);
    f.setRange (c.low, c.high);
    // Read before the press, which may move the handle it is measured from.
    const auto pressX = c.press (f);

    f.range.mouseDown (f.at (pressX));
    EXPECT_EQ (f.range.activeHandle, c.handle);
    // For lowStopsAtHigh at scale 1, HIGH at 2000 Hz stands at about 107.1, so the drag ends at
    // 147.1. LOW must still stop at 2000.
    const auto releaseX = c.release (f, pressX);
    f.range.mouseDrag (f.at (releaseX));
    // No commitPendingValue() runs in this test, so the release itself has to write what the drag
    // left pending.
    f.range.mouseUp (f.at (releaseX, false));

    // Expected values are read after the drag: the other handle has not moved.
    EXPECT_NEAR (f.value (lowId), c.low2 (f, pressX), 0.05f);
    EXPECT_NEAR (f.value (highId), c.high2 (f, pressX), 0.05f);
    EXPECT_LE (f.value (lowId), f.value (highId));
    EXPECT_GE (f.value (highId), 20.0f);
}

INSTANTIATE_TEST_SUITE_P (Drags, HarmonicsRangeDragDisplay,
                          ::testing::Combine (::testing::ValuesIn (dragCases), ::testing::ValuesIn (cardtest::scales)),
                          [] (const auto& testCase)
                          {
                              // GoogleTest allows only letters, digits and underscores in these
                              // names, and each must be unique, hence case plus scale.
                              return std::string (std::get<0> (testCase.param).name) + "_" +
                                     cardtest::scaleName (std::get<1> (testCase.param)).toStdString();
                          });

TEST (HarmonicsRangeDisplay, APressNearAHandleGrabsItWithoutAJump)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no display";
    for (auto s : cardtest::scales)
    {
        SCOPED_TRACE (s);
        struct Case
        {
            float offset; // from the HIGH handle, times the scale
            bool jumps;
        };
        // The grab distance lies between 10 and 14 pixels times the scale. LOW stands at the left
        // end, so HIGH is the nearer handle even at 25 pixels to its left.
        for (const auto& c : { Case { 6.0f, false }, Case { 10.0f, false }, Case { -9.5f, false }, Case { 14.0f, true },
                               Case { -25.0f, true } })
        {
            RangeFixture f (s);
            f.setRange (0.0f, 5000.0f);
            const auto x = f.highX() + c.offset * s;
            f.range.mouseDown (f.at (x));
            ASSERT_EQ (f.range.activeHandle, 1) << c.offset;
            if (c.jumps)
            {
                EXPECT_NEAR (f.value (highId), f.range.frequencyAt (x), 0.05) << c.offset;
            }
            else
            {
                // Near 5000 Hz a pixel is worth about 235 Hz at scale 1, so half a hertz of
                // tolerance cannot hide a jump.
                EXPECT_NEAR (f.value (highId), 5000.0f, 0.5f) << c.offset;
                // The offset is handle minus press, so pressing 6 pixels to the right of the
                // handle stores -6.
                EXPECT_FLOAT_EQ (f.range.grabOffset, f.highX() - x);
            }
            f.range.mouseUp (f.at (x, false));
        }
    }
}

TEST (HarmonicsRange, ArrowKeysMoveTheActiveHandleAsOneStepEach)
{
    using juce::KeyPress;
    struct Case
    {
        const char* name;
        float low, high;
        int handle;
        KeyPress key;
        float pixels; // along the axis; 0 for no change
        bool consumed;
    };
    // Steps are pixels, so their size in Hz grows with the frequency: from 1000 Hz, 4 pixels left
    // gives about 829 Hz and 1 pixel about 954 Hz. From a full HIGH, 4 pixels left gives about
    // 18.9 kHz, counted from the end of the axis and not from 96000. A right key on a full HIGH is
    // consumed although it changes nothing.
    const Case cases[] = {
        { "leftMovesLowDown4", 1000, 10000, 0, KeyPress (KeyPress::leftKey), -4.0f, true },
        { "shiftLeftMovesLow1", 1000, 10000, 0, KeyPress (KeyPress::leftKey, juce::ModifierKeys::shiftModifier, 0),
          -1.0f, true },
        { "rightMovesLowUp4", 1000, 10000, 0, KeyPress (KeyPress::rightKey), 4.0f, true },
        { "rightOnAFullHighStays", 0, 96000, 1, KeyPress (KeyPress::rightKey), 0.0f, true },
        { "leftFromAFullHigh", 0, 96000, 1, KeyPress (KeyPress::leftKey), -4.0f, true },
        { "upIsNotOurs", 1000, 10000, 0, KeyPress (KeyPress::upKey), 0.0f, false },
        { "letterIsNotOurs", 1000, 10000, 0, KeyPress ('a'), 0.0f, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RangeFixture f;
        f.setRange (c.low, c.high);
        // Chosen directly, in place of the press that would normally pick the handle.
        f.range.activeHandle = c.handle;
        const auto id = c.handle == 0 ? lowId : highId;
        // Read before the key, because the position follows the stored value.
        const auto startX = c.handle == 0 ? f.lowX() : f.highX();
        ParameterRecorder recorder { &f.parameter (lowId), &f.parameter (highId) };

        EXPECT_EQ (f.range.keyPressed (c.key), c.consumed);
        if (c.pixels != 0.0f)
        {
            EXPECT_NEAR (f.value (id), f.range.handleValueAt (c.handle, startX + c.pixels), 0.05);
            EXPECT_EQ (recorder.gestures(), (std::vector<juce::String> { "b " + id, "e " + id }));
            EXPECT_EQ (recorder.writes().size(), 1u);
            f.processor->parameters.copyState();
            EXPECT_EQ (f.processor->undoManager.getUndoDescription(), "Harmonics range");
        }
        else
        {
            EXPECT_TRUE (recorder.writes().empty());
        }
    }
}

TEST (HarmonicsRange, ADisabledRangeIgnoresPressesAndKeys)
{
    RangeFixture f;
    f.setRange (100.0f, 10000.0f);
    juce::Component parent;
    parent.addAndMakeVisible (f.range);
    // Disabling the parent leaves the range's own flag on, so this covers the state it inherits.
    parent.setEnabled (false);
    ParameterRecorder recorder { &f.parameter (lowId), &f.parameter (highId) };

    // The key is still consumed, so it does not travel on to the parents.
    EXPECT_TRUE (f.range.keyPressed (juce::KeyPress (juce::KeyPress::leftKey)));
    if (haveDisplay())
        f.range.mouseDown (f.at (100.0f));
    EXPECT_FALSE (f.range.dragging);
    EXPECT_TRUE (recorder.events.empty());
    // The parent is destroyed before the fixture that owns the range, so the range is taken out
    // first.
    parent.removeChildComponent (&f.range);
}

//==============================================================================
namespace
{
struct HarmonicsDrawerDisplay : ::testing::Test, CardFixture
{
};
} // namespace

TEST_F (HarmonicsDrawerDisplay, LaysOutItsRangeAndResetButtonByScale)
{
    // Set once ahead of the loop: the drawer state and the band values have to hold for each card
    // opened at a new scale.
    processor->editorUiState.harmonicsDrawer[0] = true;
    setBandValues (0, { { "enabled", 1 }, { "kestrum", 1 } });
    for (auto s : cardtest::scales)
    {
        SCOPED_TRACE (s);
        auto& drawer = open (0, s).harmonicsDrawer;
        const auto w = (float) drawer.getWidth();
        EXPECT_EQ (drawer.getComponentID(), "harmonicsDrawer");
        EXPECT_EQ (drawer.resetButton.getComponentID(), "harmonicsReset");
        EXPECT_EQ (drawer.rangeControl.getComponentID(), "harmonicsRange");
        EXPECT_TRUE (drawer.rangeControl.getWantsKeyboardFocus());
        // Left edge and width add up to w - 10 * s, a margin of 10 scaled pixels on the right.
        // Each number is cut to an integer on its own, so a layout that rounds instead would
        // differ at fractional scales.
        EXPECT_EQ (drawer.resetButton.getBounds(), juce::Rectangle<int> ((int) (w - 52.0f * s), (int) (7.0f * s),
                                                                         (int) (42.0f * s), (int) (18.0f * s)));
        EXPECT_EQ (drawer.rangeControl.getBounds(), juce::Rectangle<int> ((int) (10.0f * s), (int) (35.0f * s),
                                                                          (int) (w - 20.0f * s), (int) (70.0f * s)));
    }
}

TEST_F (HarmonicsDrawerDisplay, ResetGivesTheDefaultsAndHidesTheMarker)
{
    if (!showWindow())
        GTEST_SKIP() << "no display";
    processor->editorUiState.harmonicsDrawer[0] = true;
    // Both limits start away from their defaults, so the tab is marked at first and the reset has
    // something to clear.
    setBandValues (
        0, { { "enabled", 1 }, { "kestrum", 1 }, { "kestrumHarmonicsLow", 300 }, { "kestrumHarmonicsHigh", 6000 } });
    auto& card = open (0);
    EXPECT_TRUE (card.harmonicsTab.rangeActive);

    click (card.harmonicsDrawer.resetButton);
    EXPECT_EQ (value (lowId), 0.0f);
    EXPECT_NEAR (value (highId), 10000.0f, 0.01f);
    ASSERT_FALSE (markers.empty());
    // A frequency of -1 is what tells the listener to hide the marker.
    EXPECT_EQ (markers.back(), std::make_tuple (-1.0, false, false));
    EXPECT_FALSE (card.harmonicsTab.rangeActive) << "the drawer's change reached the card";
}

TEST_F (HarmonicsDrawerDisplay, CardMarksARangeAwayFromItsResetValues)
{
    struct Case
    {
        const char* name;
        float low, high;
        bool active;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // HIGH may differ from 10000 by a small tolerance that lies between 0.005 and 0.5 Hz. A NaN
    // fails any comparison with a tolerance and so leaves the range unmarked.
    const Case cases[] = {
        { "reset", 0.0f, 10000.0f, false },
        { "lowRaised", 1.0f, 10000.0f, true },
        { "highWithinTolerance", 0.0f, 10000.005f, false },
        { "highMoved", 0.0f, 10000.5f, true },
        { "highFull", 0.0f, 96000.0f, true },
        { "notANumber", nan, nan, false },
    };
    processor->editorUiState.harmonicsDrawer[0] = true;
    setBandValues (0, { { "enabled", 1 }, { "kestrum", 1 } });
    auto& card = open (0);
    auto& range = card.harmonicsDrawer.rangeControl;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Storing directly gets NaN past the parameters but does not notify anyone, so the sync is
        // called by hand below.
        range.lowValue->store (c.low);
        range.highValue->store (c.high);
        card.syncHarmonicsIndicators();
        EXPECT_EQ (card.harmonicsTab.rangeActive, c.active);
        // Compared as text because NaN never equals itself, while its two texts do match.
        EXPECT_EQ (juce::String (range.shownLow), juce::String (c.low));
        EXPECT_EQ (juce::String (range.shownHigh), juce::String (c.high));
    }
}
