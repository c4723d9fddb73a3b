// Editing on the graph through synthetic mouse, wheel and key events on a real processor: each
// gesture's parameters, its one undo step (read after the tree is flushed) and the change
// gestures the host sees, which must balance.

#include "GraphTestSupport.h"
#include "support/ParameterRecorder.h"
#include "ui/widgets/KestrumMenuButton.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>

using graphtest::BandSetup;
using graphtest::GraphFixture;

namespace
{
const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };
const juce::ModifierKeys rightButton { juce::ModifierKeys::rightButtonModifier };

// Adds further modifier flags to the left button, as a drag with a key held down needs both.
juce::ModifierKeys withLeft (int flags)
{
    return juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | flags);
}

// A graph of 1044 x 530 at scale 1 (plot 36, 44, 928 x 434) with gesture helpers and a recorder
// of what the host sees, started once the scene is set up.
struct EditingScene : GraphFixture
{
    // Null until startRecording; a gesture's setup runs without it.
    std::unique_ptr<ParameterRecorder> recorder;
    // Every parameter's value at the start of the recording, for the cases that must change
    // nothing.
    std::vector<float> valuesBefore;
    juce::Point<float> downAt;

    // Call it after the setup and before the gesture. The order inside matters: the flush moves
    // the setup's late values into the tree, clearing then drops the step they made, and only
    // after that are the values and the host's events taken down.
    void startRecording()
    {
        processor->parameters.copyState();
        processor->undoManager.clearUndoHistory();
        valuesBefore = allValues();
        recorder = std::make_unique<ParameterRecorder> (*processor);
    }

    // Builds an event in the graph's coordinates. It compares the position with downAt to tell a
    // drag from a click, so press must have set downAt first.
    juce::MouseEvent event (juce::Point<float> at, juce::ModifierKeys mods, int clicks = 1) const
    {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods, 0.0f, 0.0f, 0.0f, 0.0f,
                                 0.0f, graph.get(), graph.get(), juce::Time(), downAt, juce::Time(), clicks,
                                 at != downAt);
    }

    void press (juce::Point<float> at, juce::ModifierKeys mods = leftButton, int clicks = 1)
    {
        downAt = at;
        graph->mouseDown (event (at, mods, clicks));
    }
    void drag (juce::Point<float> at, juce::ModifierKeys mods = leftButton) { graph->mouseDrag (event (at, mods)); }
    void release (juce::Point<float> at, juce::ModifierKeys mods = leftButton) { graph->mouseUp (event (at, mods)); }
    void click (juce::Point<float> at, juce::ModifierKeys mods = leftButton)
    {
        press (at, mods);
        release (at, mods);
    }
    // As JUCE delivers it: two presses and releases, then the double click.
    void doubleClick (juce::Point<float> at, juce::ModifierKeys mods = leftButton)
    {
        click (at, mods);
        press (at, mods, 2);
        graph->mouseUp (event (at, mods, 2));
        graph->mouseDoubleClick (event (at, mods, 2));
    }
    // A positive dy is the wheel turned up. The other wheel fields stay zero.
    void wheel (juce::Point<float> at, float dy, juce::ModifierKeys mods = {})
    {
        juce::MouseWheelDetails details {};
        details.deltaY = dy;
        graph->mouseWheelMove (event (at, mods), details);
    }
    void move (juce::Point<float> at) { graph->mouseMove (event (at, {})); }

    BandSettings band (int b) const { return snapshotBandSettings (processor->rawParameters).bands[(size_t) b]; }
    juce::Point<float> nodeOf (int b) const { return graph->nodePosition (band (b)); }
    // Side 0 is the input fader and side 1 the output fader.
    juce::Point<float> faderOf (int side) const { return graph->meterFaderArea (side).getCentre(); }

    // The tree takes parameter values late, so it is flushed first; otherwise the last writes of a
    // gesture would be missing from the history. Gives an empty string when there is nothing to
    // undo.
    juce::String undoName() const
    {
        processor->parameters.copyState();
        return processor->undoManager.canUndo() ? processor->undoManager.getUndoDescription() : juce::String();
    }

    // Exactly one step: the named one, and nothing left to undo after it.
    bool oneStepNamed (const juce::String& name) const
    {
        // For an empty name this passes when there is no step at all; the undo below then does
        // nothing. Otherwise the undo really takes the gesture back, so all checks of the result
        // have to run before this one.
        if (undoName() != name)
            return false;
        processor->undoManager.undo();
        return !processor->undoManager.canUndo();
    }
};

void expectNear (float actual, double expected, double tolerance, const char* what)
{
    EXPECT_NEAR (actual, expected, tolerance) << what;
}

// One row of the gesture table. The test runs setup, starts recording, then runs gesture and
// check; setup and check may be null. The check may send further events, as the solo sweep case
// does, and these count toward the undo step as well.
struct GestureCase
{
    const char* name;
    std::function<void (EditingScene&)> setup;
    std::function<void (EditingScene&)> gesture;
    std::function<void (EditingScene&)> check;
    const char* undoName; // "" when the gesture must leave no step
    int card;             // band whose card is open afterwards, -1 none, -2 either
    // True when every parameter must keep the value it had before the gesture.
    bool unchanged = false;
};

// The band setups list type, frequency, gain, Q, channel, dynamic and range, in that order, and
// what is left out keeps its default. Type 0 is a Bell, 1 and 2 are shelves, 3 and 4 cuts and 5 a
// Notch. Node clicks that check the card's place are rounded to whole pixels first, so that
// cutting the pointer position to integers loses nothing.
const GestureCase gestureCases[] = {
    { "a click on a node opens its card 18 px right of and 4 px above the pointer",
      [] (EditingScene& s) { s.enableBand (2, { 0, 1000.0f, 12.0f }); },
      [] (EditingScene& s) { s.click (s.nodeOf (2).roundToInt().toFloat()); },
      [] (EditingScene& s)
      {
          const auto p = s.downAt.toInt();
          ASSERT_NE (s.graph->card, nullptr);
          EXPECT_EQ (s.graph->card->getPosition(), juce::Point<int> (p.x + 18, p.y - 4));
          EXPECT_EQ (s.graph->cardBand, 2);
          EXPECT_EQ (s.graph->selectedBand, 2);
      },
      "", 2 },
    { "near the right edge the card opens left of the pointer",
      [] (EditingScene& s) { s.enableBand (0, { 0, 20000.0f, 0.0f }); },
      [] (EditingScene& s) { s.click (s.nodeOf (0).roundToInt().toFloat()); },
      [] (EditingScene& s)
      {
          const auto p = s.downAt.toInt();
          ASSERT_NE (s.graph->card, nullptr);
          const auto& c = *s.graph->card;
          // To the right, the card and its 18 px gap would run past the 8 px margin, so it flips
          // to the other side with the same gap.
          EXPECT_EQ (c.getX(), p.x - c.getWidth() - 18);
          EXPECT_LE (c.getRight(), s.graph->getWidth() - 8);
      },
      "", 0 },
    { "low in the plot the card keeps 8 px from the bottom",
      [] (EditingScene& s) { s.enableBand (0, { 0, 200.0f, -22.0f }); },
      [] (EditingScene& s) { s.click (s.nodeOf (0).roundToInt().toFloat()); },
      [] (EditingScene& s)
      {
          ASSERT_NE (s.graph->card, nullptr);
          const auto& c = *s.graph->card;
          // The margin at the top wins if the card is too tall for both: a 400 px card in the 530
          // px graph goes to 530 - 400 - 8 = 122, while one above 514 px stays at 8.
          EXPECT_EQ (c.getY(), std::max (8, s.graph->getHeight() - c.getHeight() - 8));
          EXPECT_EQ (c.getX(), s.downAt.toInt().x + 18);
      },
      "", 0 },
    { "a press in the low outer zone adds a Low Cut and drags it as one step",
      nullptr,
      [] (EditingScene& s)
      {
          // The plot starts at x 36, so this lies inside it, 14 px from its left edge. The press
          // creates the band and the same press goes on to drag it, which is why creation and move
          // share one undo step.
          s.press ({ 50.0f, 300.0f });
          s.drag ({ 70.0f, 300.0f });
          s.release ({ 70.0f, 300.0f });
      },
      [] (EditingScene& s)
      {
          EXPECT_TRUE (s.band (0).enabled);
          EXPECT_EQ (s.band (0).type, 3);
          expectNear (s.bandValue (0, "frequency"), s.graph->xToFrequency (70.0f), 0.05, "frequency");
          // The drag must move the band it has just added and not add a second one.
          EXPECT_FALSE (s.band (1).enabled);
      },
      "Add band", -1 },
    { "with all sixteen bands enabled a zone press changes nothing",
      [] (EditingScene& s)
      {
          // Spreads the bands from 1200 Hz to 19200 Hz, 1200 Hz apart, which keeps every node away
          // from the pressed zone. The press therefore fails for want of a free band and not
          // because it hit a node.
          for (int b = 0; b < numBands; ++b)
              s.enableBand (b, { 0, 20.0f * (float) (b + 1) * 60.0f, 0.0f });
      },
      [] (EditingScene& s)
      {
          s.press ({ 50.0f, 300.0f });
          s.drag ({ 70.0f, 300.0f });
          s.release ({ 70.0f, 300.0f });
      },
      nullptr, "", -1, true },
    { "a click on an analyzer peak adds a Bell at 0 dB and Q 2 without drag or card",
      [] (EditingScene& s)
      {
          // The peak is written straight into the graph's list, so no audio has to be analysed.
          s.graph->peaks[0] = { 2000.0f, -30.0f };
          s.graph->peakCount = 1;
      },
      [] (EditingScene& s)
      {
          const auto x = s.graph->frequencyToX (2000.0);
          // Walks down from the top of the plot in 1 px steps to the first point that hits peak 0.
          // The press goes 1 px further, inside the hit area and not on its rim.
          auto y = s.graph->plotArea().getY();
          while (y < s.graph->plotArea().getBottom() && s.graph->analyzerPeakAt ({ x, y }) != 0)
              y += 1.0f;
          s.press ({ x, y + 1.0f });
          // Adding at a peak arms no drag, so the 40 px of travel that follow must leave the
          // frequency at 2000 Hz and the gain at 0 dB.
          EXPECT_EQ (s.graph->dragBand, -1);
          s.drag ({ x + 40.0f, y + 30.0f });
          s.release ({ x + 40.0f, y + 30.0f });
      },
      [] (EditingScene& s)
      {
          EXPECT_EQ (s.band (0).type, 0);
          expectNear (s.bandValue (0, "frequency"), 2000.0, 0.5, "frequency");
          expectNear (s.bandValue (0, "gain"), 0.0, 1.0e-3, "gain");
          expectNear (s.bandValue (0, "q"), 2.0, 1.0e-3, "q");
      },
      "Add band", -1 },
    { "with Shift a drag moves a tenth as far",
      [] (EditingScene& s) { s.enableBand (0, { 0, 1000.0f, 0.0f }); },
      [] (EditingScene& s)
      {
          const auto node = s.nodeOf (0);
          s.press (node);
          s.drag (node + juce::Point<float> (100.0f, -50.0f), withLeft (juce::ModifierKeys::shiftModifier));
          // Released without Shift: the release must not apply the full 100 px after all.
          s.release (node + juce::Point<float> (100.0f, -50.0f));
      },
      [] (EditingScene& s)
      {
          // The node has moved by now, so the start is taken from the press: 100 px across count
          // as 10, and 50 px up as 5.
          const auto node = s.downAt;
          expectNear (s.bandValue (0, "frequency"), s.graph->xToFrequency (node.x + 10.0f), 0.05, "frequency");
          expectNear (s.bandValue (0, "gain"), s.graph->yToGain (node.y - 5.0f), 1.0e-3, "gain");
      },
      "Move band", -1 },
    { "with Alt a drag toward 441 Hz sets exactly 440 Hz",
      [] (EditingScene& s) { s.enableBand (0, { 0, 300.0f, 0.0f }); },
      [] (EditingScene& s)
      {
          const auto node = s.nodeOf (0);
          s.press (node);
          // 440 Hz is the note A4 and 441 Hz lies about 4 cents above it, so the nearest note is
          // clear. The pointer stays level, which leaves the gain alone.
          const juce::Point<float> to (s.graph->frequencyToX (441.0), node.y);
          s.drag (to, withLeft (juce::ModifierKeys::altModifier));
          s.release (to);
      },
      [] (EditingScene& s) { expectNear (s.bandValue (0, "frequency"), 440.0, 0.01, "frequency"); },
      "Move band", -1 },
    { "a 24 dB/oct cut ignores the first half pixel, then Q follows and resonance switches on once",
      [] (EditingScene& s)
      {
          s.enableBand (0, { 3, 100.0f, 0.0f, 1.0f });
          // On cuts the slope is an index, and index 1 is 24 dB/oct.
          s.setBand (0, "slope", 1.0f);
      },
      [] (EditingScene& s)
      {
          const auto node = s.nodeOf (0);
          s.press (node);
          // 0.4 px is under the half pixel dead zone, so a drag meant to go sideways does not
          // touch Q or switch on the resonance.
          s.drag (node + juce::Point<float> (0.0f, 0.4f));
          expectNear (s.bandValue (0, "q"), 1.0, 1.0e-3, "q inside the dead zone");
          EXPECT_EQ (s.bandValue (0, "cutResonance"), 0.0f);
          s.drag (node + juce::Point<float> (0.0f, -20.0f));
          // The second move past the dead zone checks that the resonance switch, already on, does
          // not open another gesture.
          s.drag (node + juce::Point<float> (0.0f, -30.0f));
          s.release (node + juce::Point<float> (0.0f, -30.0f));
      },
      [] (EditingScene& s)
      {
          const auto gain = s.graph->yToGain (s.downAt.y - 30.0f);
          // The height on the gain axis is read as the resonance in dB: 0 dB is Q 1 and 6 dB up is
          // a Q of about 2.
          expectNear (s.bandValue (0, "q"), std::pow (10.0, gain / 20.0), 2.0e-3, "q");
          EXPECT_EQ (s.bandValue (0, "cutResonance"), 1.0f);
          EXPECT_EQ (s.recorder->begun (bandParameterId (0, "cutResonance")), 1);
      },
      "Move band", -1 },
    { "a 6 dB/oct cut moves only across",
      [] (EditingScene& s)
      {
          s.enableBand (0, { 3, 100.0f, 0.0f, 1.0f });
          // Index 5 is 6 dB/oct. A slope that shallow has no resonance, so the 40 px upward must
          // change neither Q nor the resonance switch.
          s.processor->setBandSlopeIndex (0, 5, false);
      },
      [] (EditingScene& s)
      {
          const auto node = s.nodeOf (0);
          s.press (node);
          s.drag (node + juce::Point<float> (50.0f, -40.0f));
          s.release (node + juce::Point<float> (50.0f, -40.0f));
      },
      [] (EditingScene& s)
      {
          expectNear (s.bandValue (0, "frequency"), s.graph->xToFrequency (s.downAt.x + 50.0f), 0.05, "frequency");
          expectNear (s.bandValue (0, "q"), 1.0, 1.0e-3, "q");
          EXPECT_EQ (s.bandValue (0, "cutResonance"), 0.0f);
      },
      "Move band", -1 },
    { "a Notch moves only across",
      [] (EditingScene& s) { s.enableBand (0, { 5, 1000.0f, 0.0f, 4.0f }); },
      [] (EditingScene& s)
      {
          const auto node = s.nodeOf (0);
          s.press (node);
          // The 60 px upward have nothing to set here: a Notch has no gain, and its Q must not
          // follow the way a cut's does.
          s.drag (node + juce::Point<float> (-30.0f, -60.0f));
          s.release (node + juce::Point<float> (-30.0f, -60.0f));
      },
      [] (EditingScene& s)
      {
          expectNear (s.bandValue (0, "gain"), 0.0, 1.0e-3, "gain");
          expectNear (s.bandValue (0, "q"), 4.0, 1.0e-3, "q");
      },
      "Move band", -1 },
    { "a saturation-only Bell's vertical drag sets the drive through three parameters",
      [] (EditingScene& s)
      {
          s.enableBand (0, { 0, 1000.0f, 0.0f });
          s.setBand (0, "kestrum", 1.0f);
          s.setBand (0, "kestrumOnly", 1.0f);
          s.setBand (0, "kestrumDrive", 12.0f);
      },
      [] (EditingScene& s)
      {
          const auto node = s.nodeOf (0);
          // Aims at 33 dB of drive. The node shows the drive on the gain axis, scaled down by
          // driveDisplayScale, so the same scale is needed to find the height.
          const juce::Point<float> to (node.x, s.graph->gainToY (33.0 * s.graph->driveDisplayScale()));
          s.press (node);
          s.drag (to);
          s.release (to);
      },
      [] (EditingScene& s)
      {
          // The drive fills three parameters in turn: 24 in the first, 6 in the second and the
          // remaining 3 in the third, 33 in all.
          expectNear (s.bandValue (0, "kestrumDrive"), 24.0, 1.0e-3, "drive");
          expectNear (s.bandValue (0, "kestrumDriveExtra"), 6.0, 1.0e-3, "extra");
          expectNear (s.bandValue (0, "kestrumDriveBoost"), 3.0, 0.02, "boost");
          expectNear (s.bandValue (0, "gain"), 0.0, 1.0e-3, "gain");
          // The drag writes three parameters, and each must open its own gesture, once for the
          // whole drag.
          for (const auto* name : { "kestrumDrive", "kestrumDriveExtra", "kestrumDriveBoost" })
              EXPECT_EQ (s.recorder->begun (bandParameterId (0, name)), 1) << name;
      },
      "Move KESTRUM band", -1 },
    { "35 px of input fader travel are 24 dB",
      nullptr,
      [] (EditingScene& s)
      {
          const auto fader = s.faderOf (0);
          s.press (fader);
          // Half of the 35 px travel gives half of the 24 dB, so 17.5 px up raise the gain from 0
          // to 12 dB.
          s.drag (fader - juce::Point<float> (0.0f, 17.5f));
          s.release (fader - juce::Point<float> (0.0f, 17.5f));
      },
      [] (EditingScene& s) { expectNear (s.value ("input"), 12.0, 1.0e-3, "input"); },
      "Input gain", -1 },
    { "with Shift 35 px of output fader travel are 2.4 dB",
      nullptr,
      [] (EditingScene& s)
      {
          const auto fader = s.faderOf (1);
          s.press (fader);
          s.drag (fader - juce::Point<float> (0.0f, 35.0f), withLeft (juce::ModifierKeys::shiftModifier));
          // The release comes without Shift and must keep the 2.4 dB instead of jumping to the
          // full 24.
          s.release (fader - juce::Point<float> (0.0f, 35.0f));
      },
      [] (EditingScene& s) { expectNear (s.value ("output"), 2.4, 1.0e-3, "output"); },
      "Output gain", -1 },
    { "a double click on the input fader resets it to 0 dB",
      [] (EditingScene& s) { s.set ("input", 5.0f); },
      [] (EditingScene& s) { s.doubleClick (s.faderOf (0)); },
      [] (EditingScene& s) { expectNear (s.value ("input"), 0.0, 1.0e-3, "input"); },
      "Reset input gain", -1 },
    { "the wheel over a Bell sets its Q",
      [] (EditingScene& s) { s.enableBand (0, { 0, 1000.0f, 3.0f, 1.0f }); },
      [] (EditingScene& s) { s.wheel (s.nodeOf (0), 0.2f); },
      [] (EditingScene& s)
      {
          // Q is scaled by exp (1.5 * delta): 0.2 gives exp (0.3), about 1.35. With Shift, in the
          // next case, -0.2 gives exp (-0.03), about 0.97.
          expectNear (s.bandValue (0, "q"), std::exp (0.3), 1.0e-3, "q");
          // The wheel leaves no button held, so the read-out is kept up by a time limit instead.
          EXPECT_GT (s.graph->readoutUntil, 0.0);
      },
      "Band Q", -1 },
    { "with Shift the wheel sets Q a tenth as fast",
      [] (EditingScene& s) { s.enableBand (0, { 5, 1000.0f, 0.0f, 1.0f }); },
      [] (EditingScene& s) { s.wheel (s.nodeOf (0), -0.2f, juce::ModifierKeys (juce::ModifierKeys::shiftModifier)); },
      [] (EditingScene& s) { expectNear (s.bandValue (0, "q"), std::exp (-0.03), 1.0e-3, "q"); },
      "Band Q", -1 },
    { "the wheel up over a shelf at Original gives 24 dB/oct",
      [] (EditingScene& s) { s.enableBand (0, { 1, 100.0f, 6.0f }); },
      [] (EditingScene& s) { s.wheel (s.nodeOf (0), 0.1f); },
      [] (EditingScene& s) { EXPECT_EQ (s.band (0).shelfSlope, 3); },
      "Shelf slope", -1 },
    { "the wheel down over a shelf at Original gives 6 dB/oct",
      [] (EditingScene& s) { s.enableBand (0, { 2, 8000.0f, 6.0f }); },
      [] (EditingScene& s) { s.wheel (s.nodeOf (0), -0.1f); },
      [] (EditingScene& s) { EXPECT_EQ (s.band (0).shelfSlope, 1); },
      "Shelf slope", -1 },
    { "the wheel up over a 12 dB/oct cut gives 18 dB/oct",
      [] (EditingScene& s) { s.enableBand (0, { 4, 8000.0f, 0.0f }); },
      [] (EditingScene& s) { s.wheel (s.nodeOf (0), 0.1f); },
      [] (EditingScene& s) { EXPECT_EQ (s.band (0).slopeIndex, 6); },
      "Cut slope", -1 },
    { "the wheel up over a 72 dB/oct cut stays at 72",
      [] (EditingScene& s)
      {
          s.enableBand (0, { 3, 100.0f, 0.0f });
          // Index 4 is 72 dB/oct, the steepest. The indices do not run by steepness, since 5 is 6
          // dB/oct and 6 is 18, so the wheel must step through the slopes by their steepness and
          // not just add one to the index.
          s.processor->setBandSlopeIndex (0, 4, false);
      },
      [] (EditingScene& s) { s.wheel (s.nodeOf (0), 0.1f); },
      [] (EditingScene& s) { EXPECT_EQ (s.band (0).slopeIndex, 4); },
      "", -1 },
    { "the wheel down over a 6 dB/oct cut stays at 6",
      [] (EditingScene& s)
      {
          s.enableBand (0, { 3, 100.0f, 0.0f });
          // 6 dB/oct is the shallowest slope. The wheel does not wrap round to the steepest, and
          // as nothing changes there is no undo step.
          s.processor->setBandSlopeIndex (0, 5, false);
      },
      [] (EditingScene& s) { s.wheel (s.nodeOf (0), -0.1f); },
      [] (EditingScene& s) { EXPECT_EQ (s.band (0).slopeIndex, 5); },
      "", -1 },
    { "the wheel over a solo sweep starts from the band's width, 1.39 octaves at Q 1",
      [] (EditingScene& s)
      {
          s.enableBand (0, { 0, 1000.0f, 3.0f, 1.0f });
          // With a solo on, the wheel sets the sweep's width wherever the pointer is; at this
          // point it is not over the node.
          s.processor->soloBand = 0;
      },
      [] (EditingScene& s) { s.wheel ({ 300.0f, 300.0f }, 0.01f); },
      [] (EditingScene& s)
      {
          // With no width set yet, the start is the bandwidth of Q 1, 2 * asinh (0.5) / ln 2 =
          // 1.3885 octaves. Wheel up narrows it by exp (-0.65 * delta), here to about 1.380.
          EXPECT_NEAR (s.processor->sweepWidth.load(), 1.3885 * std::exp (-0.0065), 1.0e-3);
          s.wheel ({ 300.0f, 300.0f }, -10.0f);
          // The width is held between 0.15 and 6 octaves: ten units down multiply it by exp (6.5),
          // about 665, and ten up divide it by as much, so both run into a limit.
          EXPECT_EQ (s.processor->sweepWidth.load(), 6.0);
          s.wheel ({ 300.0f, 300.0f }, 10.0f);
          EXPECT_EQ (s.processor->sweepWidth.load(), 0.15);
      },
      "", -1, true },
    { "a left double click in free space adds a Bell at the pointer's gain and opens its card",
      nullptr,
      [] (EditingScene& s) { s.doubleClick ({ 500.0f, 200.0f }); },
      [] (EditingScene& s)
      {
          EXPECT_EQ (s.band (0).type, 0);
          EXPECT_TRUE (s.band (0).enabled);
          EXPECT_FALSE (s.band (0).dynamic);
          // The band takes both its gain and its frequency from the pointer, unlike a band added
          // at an analyzer peak, which starts at 0 dB.
          expectNear (s.bandValue (0, "gain"), s.graph->yToGain (200.0f), 1.0e-3, "gain");
          expectNear (s.bandValue (0, "frequency"), s.graph->xToFrequency (500.0f), 0.05, "frequency");
      },
      "Add band", 0 },
    { "a right double click adds a dynamic Bell",
      nullptr,
      [] (EditingScene& s) { s.doubleClick ({ 500.0f, 300.0f }, rightButton); },
      [] (EditingScene& s)
      {
          EXPECT_EQ (s.band (0).type, 0);
          EXPECT_TRUE (s.band (0).dynamic);
      },
      "Add band", 0 },
    { "a double click on a node adds nothing",
      [] (EditingScene& s) { s.enableBand (0, { 0, 1000.0f, 0.0f }); },
      [] (EditingScene& s) { s.doubleClick (s.nodeOf (0)); },
      [] (EditingScene& s) { EXPECT_FALSE (s.band (1).enabled); },
      "", -2, true },
    { "a double click in the low outer zone adds only the first press's Low Cut",
      nullptr,
      [] (EditingScene& s) { s.doubleClick ({ 50.0f, 300.0f }); },
      [] (EditingScene& s)
      {
          EXPECT_EQ (s.band (0).type, 3);
          // The second press and the double click come after the Low Cut already exists, and
          // neither may add a Bell on top of it.
          EXPECT_FALSE (s.band (1).enabled);
      },
      "Add band", -1 },
    { "Alt+click on a node bypasses its band",
      [] (EditingScene& s) { s.enableBand (0, { 0, 1000.0f, 3.0f }); },
      [] (EditingScene& s) { s.click (s.nodeOf (0), withLeft (juce::ModifierKeys::altModifier)); },
      [] (EditingScene& s) { EXPECT_EQ (s.bandValue (0, "bypassed"), 1.0f); },
      "Bypass band", -1 },
    { "a range handle drag sets the dynamic range",
      [] (EditingScene& s) { s.enableBand (0, { 0, 1000.0f, 0.0f, 1.0f, 0, true, -6.0f }); },
      [] (EditingScene& s)
      {
          const auto handle = s.graph->rangeHandlePosition (0);
          s.press (handle);
          // Makes sure the press took the range handle and not the node, whose drag would change
          // the gain.
          EXPECT_EQ (s.graph->rangeDragBand, 0);
          // This is a twentieth of the plot's height of 434 px, or 21.7 px. It takes the range
          // from -6 to -8.4 dB, so the full height stands for 48 dB and downward means more
          // reduction.
          s.drag (handle + juce::Point<float> (0.0f, 434.0f / 20.0f));
          s.release (handle + juce::Point<float> (0.0f, 434.0f / 20.0f));
      },
      [] (EditingScene& s) { expectNear (s.bandValue (0, "range"), -8.4, 1.0e-3, "range"); },
      "Dynamic range", -1 },
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of GestureCase.
// Failure messages then show the case's name and not its raw bytes.
void PrintTo (const GestureCase& c, std::ostream* os)
{
    *os << c.name;
}

class GraphGesture : public ::testing::TestWithParam<GestureCase>
{
};

// Turns the sentence into a test name, which may hold only letters, digits and underscores: "35 px
// of input fader travel are 24 dB" becomes 35PxOfInputFaderTravelAre24DB. Two cases whose
// sentences differ only in punctuation, spacing or the case of a word's first letter would
// collide, and test names must be unique.
std::string caseName (const ::testing::TestParamInfo<GestureCase>& info)
{
    std::string name;
    bool upper = true;
    for (const auto* c = info.param.name; *c != 0; ++c)
    {
        // The cast matters because isalnum is undefined for a negative char other than EOF.
        if (std::isalnum ((unsigned char) *c))
        {
            name += upper ? (char) std::toupper ((unsigned char) *c) : *c;
            upper = false;
        }
        else
        {
            upper = true;
        }
    }
    return name;
}
} // namespace

// Runs one row of the table on a scene of its own, so the rows cannot affect each other. Whatever
// the gesture, no drag may be left over and the host must have seen each write inside a begin and
// end pair.
TEST_P (GraphGesture, SetsItsParametersAsOneNamedStepWithBalancedGestures)
{
    const auto& c = GetParam();
    EditingScene s;
    if (c.setup)
        c.setup (s);
    s.startRecording();

    c.gesture (s);
    if (c.check)
        c.check (s);

    EXPECT_EQ (s.graph->dragBand, -1);
    EXPECT_EQ (s.graph->rangeDragBand, -1);
    EXPECT_EQ (s.graph->meterDrag, -1);
    EXPECT_TRUE (s.recorder->balanced());
    EXPECT_TRUE (s.recorder->writesInsideGestures());
    // A card value of -2 passes by both branches: the case does not care whether a card is open.
    if (c.card == -1)
    {
        EXPECT_EQ (s.graph->card, nullptr);
    }
    else if (c.card >= 0)
    {
        EXPECT_TRUE (s.graph->card != nullptr && s.graph->card->band == c.card);
    }
    if (c.unchanged)
    {
        EXPECT_EQ (s.allValues(), s.valuesBefore);
    }
    // Has to stay last, because it undoes the step and with it the values checked above.
    EXPECT_TRUE (s.oneStepNamed (c.undoName)) << "last step: \"" << s.undoName() << "\"";
}

INSTANTIATE_TEST_SUITE_P (GraphEditing, GraphGesture, ::testing::ValuesIn (gestureCases), caseName);

namespace
{
// Lets the tests below use the scene's helpers directly. Tests that loop over cases needing a
// fresh processor build an EditingScene of their own instead.
struct GraphEditing : EditingScene, ::testing::Test
{
};
} // namespace

TEST_F (GraphEditing, HoverMovesOnlyGrowThePendingArea)
{
    enableBand (0, { 0, 1000.0f, 0.0f });
    // Counts repaints of the whole graph and lists partial ones, which sets them apart from the
    // area the graph only notes as pending.
    auto& repaints = recordRepaints();
    const auto node = nodeOf (0);

    // Free plot space: the read-out boxes under the old and the new pointer.
    move ({ 300.0f, 300.0f });
    move ({ 310.0f, 300.0f });
    EXPECT_EQ (repaints.wholeRepaints, 0);
    EXPECT_TRUE (repaints.areas.empty());
    // The first move marks the box at 300 and the second marks both the box it leaves and the one
    // it enters; without the old one a stale read-out would stay on screen.
    EXPECT_EQ (graph->pendingRepaint, graph->readoutArea (300.0f).getUnion (graph->readoutArea (310.0f)));

    // Onto a node: a hover change repaints the whole graph once.
    move (node);
    EXPECT_EQ (repaints.wholeRepaints, 1);
    // The whole repaint covers what was pending, so nothing is left to draw a second time.
    EXPECT_TRUE (graph->pendingRepaint.isEmpty());
    EXPECT_EQ (graph->hoverBand, 0);

    // Over the node within one semitone: nothing; across a semitone: the note strip only.
    const auto x = node.x;
    // The width in pixels of one semitone upward, from 1000 Hz to about 1059.5 Hz.
    const auto semitone = graph->frequencyToX (1000.0 * std::pow (2.0, 1.0 / 12.0)) - x;
    move ({ x + 0.2f * semitone, node.y + 1.0f });
    EXPECT_TRUE (graph->pendingRepaint.isEmpty());
    move ({ x + 1.2f * semitone, node.y + 1.0f });
    const auto plot = graph->plotArea();
    // The strip is 2 px wider than the plot on either side and starts 2 px above its bottom edge:
    // x 34, y 476, 932 x 20 px.
    EXPECT_EQ (graph->pendingRepaint,
               juce::Rectangle<float> (plot.getX() - 2.0f, plot.getBottom() - 2.0f, plot.getWidth() + 4.0f, 20.0f)
                   .getSmallestIntegerContainer());
    EXPECT_EQ (repaints.wholeRepaints, 1);

    // Onto the IN value label from the margin: its title lights, dirtying the meter region only.
    graph->pendingRepaint = {};
    // Goes to x 1004 first, off the node and off the label. Leaving the node changes the hover as
    // well, so the count is taken and the pending area cleared only afterwards.
    move ({ plot.getRight() + 40.0f, 10.0f });
    const auto before = repaints.wholeRepaints;
    graph->pendingRepaint = {};
    move ({ plot.getRight() + 22.0f, 30.0f });
    // Index 0 is the input's label.
    EXPECT_EQ (graph->hoverMeterValue, 0);
    EXPECT_EQ (repaints.wholeRepaints, before);
    // Nothing is hovered there, so the read-out boxes come with it.
    const auto label = juce::Rectangle<float> (plot.getRight() + 11.0f, 21.0f, 30.0f, 25.0f).toNearestInt();
    EXPECT_TRUE (graph->pendingRepaint.contains (label));
    // The meter region runs from x 974 to the right edge at 1044, over the full height of 530 px.
    // The boxes at the old and the new pointer position are joined to it.
    EXPECT_EQ (graph->pendingRepaint,
               juce::Rectangle<int> ((int) plot.getRight() + 10, 0, 1044 - (int) plot.getRight() - 10, 530)
                   .getUnion (graph->readoutArea (plot.getRight() + 22.0f))
                   .getUnion (graph->readoutArea (plot.getRight() + 40.0f)));
    EXPECT_TRUE (repaints.areas.empty()) << "moves never repaint by themselves";
}

TEST_F (GraphEditing, ADragsStepClosesAtItsRelease)
{
    // The parameter tree takes values late; a drag's last writes must not wait for the next
    // edit's step, here one that opens without flushing, as JUCE's attachments do.
    enableBand (0, { 0, 1000.0f, 0.0f });
    startRecording();
    const auto node = nodeOf (0);
    press (node);
    drag (node + juce::Point<float> (60.0f, -40.0f));
    release (node + juce::Point<float> (60.0f, -40.0f));
    const auto moved = bandValue (0, "frequency");

    // Deliberately no flush before this: if the release had left drag values waiting, they would
    // be written into this new step.
    processor->undoManager.beginNewTransaction();
    set ("output", 3.0f);
    processor->parameters.copyState();

    // Takes back the output change alone. Had the drag's values slipped into this step, the
    // frequency would fall back as well.
    ASSERT_TRUE (processor->undoManager.undo());
    EXPECT_NEAR (value ("output"), 0.0f, valueTolerance);
    EXPECT_NEAR (bandValue (0, "frequency"), moved, 0.01f) << "the drag is a step of its own";
    EXPECT_EQ (processor->undoManager.getUndoDescription(), "Move band");
    // The second undo takes back the whole drag, frequency and gain together.
    ASSERT_TRUE (processor->undoManager.undo());
    EXPECT_NEAR (bandValue (0, "frequency"), 1000.0f, 0.01f);
    EXPECT_NEAR (bandValue (0, "gain"), 0.0f, valueTolerance);
}

TEST_F (GraphEditing, PressesOutsideThePlotAndOffTheMetersChangeNothing)
{
    enableBand (0, { 0, 1000.0f, 0.0f });
    startRecording();

    // The plot covers x 36 to 964 and y 44 to 478. The points lie left of it, above it, below it,
    // and in the right margin at the top, clear of the meters' controls.
    const juce::Point<float> points[] = { { 5.0f, 5.0f }, { 5.0f, 520.0f }, { 500.0f, 20.0f }, { 500.0f, 515.0f },
                                          { 1040.0f, 12.0f } };
    for (const auto& p : points)
        for (const auto& mods : { leftButton, rightButton, withLeft (juce::ModifierKeys::ctrlModifier) })
        {
            // A click and a double click go to each point with each button, because adding a band,
            // the menu and the solo start from different ones.
            click (p, mods);
            doubleClick (p, mods);
        }

    EXPECT_EQ (allValues(), valuesBefore);
    // Stricter than comparing values: a gesture that was opened and closed without a change would
    // show up here as well.
    EXPECT_TRUE (recorder->events.empty());
    EXPECT_EQ (undoName(), "");
    EXPECT_EQ (graph->card, nullptr);
    EXPECT_EQ (processor->soloBand.load(), -1);
}

TEST_F (GraphEditing, DeleteAndBackspaceRemoveOnlyAnEnabledSelectedBand)
{
    struct KeyCase
    {
        const char* name;
        juce::KeyPress key;
        bool bandEnabled;
        // What keyPressed must return. False lets JUCE offer the key to other components, so
        // Escape and Ctrl+Z have to come back unused.
        bool consumed;
    };
    const KeyCase cases[] = {
        { "Delete", juce::KeyPress (juce::KeyPress::deleteKey), true, true },
        { "Backspace", juce::KeyPress (juce::KeyPress::backspaceKey), true, true },
        { "Delete on a disabled band", juce::KeyPress (juce::KeyPress::deleteKey), false, false },
        { "a letter", juce::KeyPress ('a'), true, false },
        { "Escape", juce::KeyPress (juce::KeyPress::escapeKey), true, false },
        { "Ctrl+Z", juce::KeyPress ('z', juce::ModifierKeys::ctrlModifier, 0), true, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Set anew for each case, since the Delete cases before it switch the band off.
        setBand (3, "enabled", c.bandEnabled ? 1.0f : 0.0f);
        graph->selectedBand = 3;
        startRecording();
        EXPECT_EQ (graph->keyPressed (c.key), c.consumed);
        // An unused key must leave the band as the case set it, on or off.
        EXPECT_EQ (bandValue (3, "enabled"), c.consumed ? 0.0f : (c.bandEnabled ? 1.0f : 0.0f));
        EXPECT_EQ (undoName(), c.consumed ? "Remove band" : "");
        EXPECT_TRUE (recorder->balanced());
    }
}

namespace
{
// A copy of the parts of a menu item the tests look at, which stays valid after the menu is gone.
struct MenuRow
{
    int id;
    juce::String text;
    bool enabled, ticked;
    bool custom;
};

// Collects the items of the menu and its submenus in one flat list. Separators and submenu titles
// are left out, as their ID is 0.
std::vector<MenuRow> menuRows (const juce::PopupMenu& menu)
{
    std::vector<MenuRow> rows;
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
    {
        const auto& item = it.getItem();
        if (item.itemID != 0)
            rows.push_back ({ item.itemID, item.text, item.isEnabled, item.isTicked, item.customComponent != nullptr });
    }
    return rows;
}

// Gives the first row with this ID, or nothing when the menu has no such item.
std::optional<MenuRow> row (const std::vector<MenuRow>& rows, int id)
{
    for (const auto& r : rows)
        if (r.id == id)
            return r;
    return std::nullopt;
}
} // namespace

TEST_F (GraphEditing, MenuShowsItsItemsEnablementAndTicksFromTheBand)
{
    // A Low Cut with its saturation switch on, on a mono input.
    enableBand (0, { 3, 100.0f, 0.0f });
    // The switch is on although a Low Cut cannot use it, so the entry has to show as ticked and
    // disabled at once.
    setBand (0, "kestrum", 1.0f);
    processor->monoInput = true;
    {
        juce::StringArray top;
        const auto menu = graph->buildBandMenu (0);
        // Without the recursive flag only the top level is visited, so each submenu counts as one
        // entry with its title.
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            top.add (it.getItem().isSeparator ? "-" : it.getItem().text);
        EXPECT_EQ (top.joinIntoString ("|"), "KESTRUM  (Bell only)|-|Filter|Channel|Process|-|Dynamic|Spectral dynamics|"
                                             "Bypass band|Solo / frequency sweep|Listen band Delta|-|Remove band");

        const auto rows = menuRows (menu);
        struct Expect
        {
            int id;
            bool enabled, ticked;
        };
        // The filter entries are 100 plus the type, so 103 is the Low Cut. Channels count from 200
        // and components from 500. On a mono input 202 and 204 are disabled, while 203 stays
        // available. The cut itself rules out dynamic (300) and spectral (305).
        for (const auto& e : { Expect { 304, false, true }, Expect { 103, true, true }, Expect { 100, true, false },
                               Expect { 202, false, false }, Expect { 204, false, false }, Expect { 203, true, false },
                               Expect { 200, true, true }, Expect { 500, true, true }, Expect { 300, false, false },
                               Expect { 305, false, false }, Expect { 301, true, false }, Expect { 302, true, false },
                               Expect { 303, true, false }, Expect { 400, true, false } })
        {
            SCOPED_TRACE (e.id);
            const auto r = row (rows, e.id);
            // Stops here if the item is missing, as the lines below read the row.
            ASSERT_TRUE (r.has_value());
            EXPECT_EQ (r->enabled, e.enabled);
            EXPECT_EQ (r->ticked, e.ticked);
        }
    }

    // A bypassed, soloed and listened Bell on a stereo input.
    processor->monoInput = false;
    // Channel 2 and dynamic on, which should tick 202 and 300 below.
    enableBand (1, { 0, 1000.0f, 3.0f, 1.0f, 2, true });
    setBand (1, "bypassed", 1.0f);
    processor->soloBand = 1;
    processor->listenBand = 1;
    {
        const auto rows = menuRows (graph->buildBandMenu (1));
        const auto saturation = row (rows, 304);
        ASSERT_TRUE (saturation.has_value());
        // The saturation entry is drawn by a component of its own on a Bell, yet it still has to
        // carry its text and its enabled state.
        EXPECT_TRUE (saturation->custom);
        EXPECT_TRUE (saturation->enabled);
        EXPECT_EQ (saturation->text, "KESTRUM band saturation");
        EXPECT_TRUE (row (rows, 202)->enabled && row (rows, 202)->ticked);
        EXPECT_TRUE (row (rows, 204)->enabled);
        EXPECT_TRUE (row (rows, 300)->enabled && row (rows, 300)->ticked);
        EXPECT_TRUE (row (rows, 305)->enabled);
        EXPECT_TRUE (row (rows, 301)->ticked);
        EXPECT_TRUE (row (rows, 302)->ticked);
        EXPECT_FALSE (row (rows, 303)->enabled) << "a bypassed band has no delta to listen to";
        // It stays ticked although it is disabled, so the menu still shows which band is being
        // listened to.
        EXPECT_TRUE (row (rows, 303)->ticked);
    }

    // A saturation-only Bell has no dynamic or spectral mode.
    setBand (1, "kestrum", 1.0f);
    const auto rows = menuRows (graph->buildBandMenu (1));
    EXPECT_FALSE (row (rows, 300)->enabled);
    // The band's dynamic parameter is still on from above; the tick follows what the band can do
    // and not the raw parameter.
    EXPECT_FALSE (row (rows, 300)->ticked);
    EXPECT_FALSE (row (rows, 305)->enabled);
}

// Feeds result IDs straight to the handler, as the popup would, so no menu has to open. Solo and
// listen are processor states and not parameters, which is why they must leave no undo step.
TEST_F (GraphEditing, MenuResultsSetTheBandAsOneStep)
{
    struct ResultCase
    {
        const char* name;
        int type;
        int result;
        std::function<void (EditingScene&)> check;
        const char* undoName;
        // True for the results that also open the band's card, placed as if the centre of the
        // graph had been clicked.
        bool cardAtCentre;
    };
    const ResultCase cases[] = {
        { "filter type", 0, 102, [] (EditingScene& s) { EXPECT_EQ (s.band (0).type, 2); }, "Band menu", false },
        { "channel", 0, 203, [] (EditingScene& s) { EXPECT_EQ (s.band (0).channel, 3); }, "Band menu", false },
        { "component", 0, 501, [] (EditingScene& s) { EXPECT_EQ (s.band (0).component, 1); }, "Band menu", false },
        { "dynamic", 0, 300, [] (EditingScene& s) { EXPECT_TRUE (s.band (0).dynamic); }, "Band menu", false },
        { "bypass", 0, 301, [] (EditingScene& s) { EXPECT_TRUE (s.band (0).bypassed); }, "Band menu", false },
        { "remove", 0, 400, [] (EditingScene& s) { EXPECT_FALSE (s.band (0).enabled); }, "Band menu", false },
        { "dismissed", 0, 0, nullptr, "", false },
        { "saturation on a Bell", 0, 304, [] (EditingScene& s) { EXPECT_TRUE (s.band (0).kestrum); }, "Band menu",
          true },
        { "saturation on a Low Cut", 3, 304, [] (EditingScene& s) { EXPECT_FALSE (s.band (0).kestrum); }, "", false },
        { "spectral dynamics", 0, 305,
          [] (EditingScene& s)
          {
              EXPECT_TRUE (s.band (0).spectral);
              // Spectral mode works on top of the dynamic one, so choosing it on a band without
              // dynamics has to switch on both, in one step.
              EXPECT_TRUE (s.band (0).dynamic);
          },
          "Spectral dynamics", true },
        { "solo on, with the sweep reset", 0, 302,
          [] (EditingScene& s)
          {
              EXPECT_EQ (s.processor->soloBand.load(), 0);
              // The scene starts with a sweep at 700 Hz and a width of 2; a new solo must drop
              // both and start from the band itself.
              EXPECT_EQ (s.processor->sweepFrequency.load(), 0.0);
              EXPECT_EQ (s.processor->sweepWidth.load(), 0.0);
              // The same result a second time switches the solo off again.
              vorelui::Graph::handleMenuResult (s.graph.get(), 0, 302);
              EXPECT_EQ (s.processor->soloBand.load(), -1);
          },
          "", false },
        { "listen, ending the whole-EQ delta", 0, 303,
          [] (EditingScene& s)
          {
              EXPECT_EQ (s.processor->listenBand.load(), 0);
              // Listening to one band and to the whole EQ's delta exclude each other, so the flag
              // set before the call has to be cleared.
              EXPECT_FALSE (s.processor->deltaListen.load());
              vorelui::Graph::handleMenuResult (s.graph.get(), 0, 303);
              EXPECT_EQ (s.processor->listenBand.load(), -1);
          },
          "", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EditingScene s;
        s.graph->setSize (1200, 1000); // room for the tallest card at the centre
        s.enableBand (0, { c.type, 1000.0f, 3.0f });
        // Values left over from an earlier solo and delta listen, so that the resets checked above
        // have something to clear.
        s.processor->sweepFrequency = 700.0;
        s.processor->sweepWidth = 2.0;
        s.processor->deltaListen = true;
        s.startRecording();

        vorelui::Graph::handleMenuResult (s.graph.get(), 0, c.result);
        if (c.check)
            c.check (s);
        EXPECT_TRUE (s.recorder->balanced());
        EXPECT_TRUE (s.recorder->writesInsideGestures());
        if (c.cardAtCentre)
        {
            ASSERT_NE (s.graph->card, nullptr);
            const auto centre = s.graph->getLocalBounds().getCentre();
            // In a graph of 1200 x 1000 the centre is at 600, 500, which puts the card at 618,
            // 496.
            EXPECT_EQ (s.graph->card->getPosition(), juce::Point<int> (centre.x + 18, centre.y - 4));
        }
        else
        {
            EXPECT_EQ (s.graph->card, nullptr);
        }
        // Result 0 is what JUCE reports for a popup closed without a choice.
        if (c.result == 0)
        {
            EXPECT_EQ (s.allValues(), s.valuesBefore);
        }
        // Undoes the step, so it comes after every other check of the case.
        EXPECT_TRUE (s.oneStepNamed (c.undoName)) << "last step: \"" << s.undoName() << "\"";
    }

    // The popup may answer after the editor closed.
    EditingScene s;
    s.enableBand (0, { 0, 1000.0f, 3.0f });
    s.startRecording();
    // Turns null when the graph is deleted, and the handler has to check for that before it
    // touches anything.
    const juce::Component::SafePointer<vorelui::Graph> gone (s.graph.get());
    s.graph->setLookAndFeel (nullptr);
    s.graph.reset();
    // Result 400 would remove the band, so a handler that still acted would show up in the values
    // below.
    vorelui::Graph::handleMenuResult (gone, 0, 400);
    EXPECT_EQ (s.allValues(), s.valuesBefore);
    EXPECT_TRUE (s.recorder->events.empty());
}

// Types texts into the input meter's gain field. Comma and point both work as the decimal
// separator, the dB suffix and outer spaces are optional, and values are held to 24 dB either way.
// Anything else, such as an exponent, nan or a second separator, is refused as a whole instead of
// being read up to the first odd character.
TEST_F (GraphEditing, TypedMeterGainIsReadStrictlyAsDecibels)
{
    struct TextCase
    {
        const char* text;
        std::optional<float> gain; // nothing: the gain stays as it was
    };
    const TextCase cases[] = {
        { "+3,5 dB", 3.5f }, { "40", 24.0f },   { "-40", -24.0f }, { " 2.25dB ", 2.25f }, { ",5", 0.5f },
        { "-7.", -7.0f },    { "", {} },        { "dB", {} },      { "abc", {} },         { "-", {} },
        { "+", {} },         { ".", {} },       { "+-", {} },      { "1.2.3", {} },       { "--3", {} },
        { "nan", {} },       { "inf", {} },     { "3-", {} },      { "1e3", {} },         { "4,5.0", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("\"") + c.text + "\"");
        // None of the accepted texts gives 5, so a refused text can be told from an accepted one
        // by the value alone.
        set ("input", 5.0f);
        startRecording();
        graph->editMeterGain (0);
        ASSERT_NE (graph->meterGainEditor, nullptr);
        EXPECT_EQ (graph->meterGainEditor->getComponentID(), "meterGainEditor");
        // The synchronous notification makes the field's handler run inside this call, so the
        // result can be read without running the message loop.
        graph->meterGainEditor->setText (c.text, juce::sendNotificationSync);

        EXPECT_NEAR (value ("input"), c.gain.value_or (5.0f), 1.0e-3);
        // A refused text must not leave an empty step in the history either.
        EXPECT_EQ (undoName(), c.gain.has_value() ? "Input gain" : "");
        EXPECT_TRUE (recorder->balanced());
    }
}

TEST_F (GraphEditing, TypedMeterGainReadsTheSameUnderADecimalCommaLocale)
{
    // A host may run with a numeric locale whose decimal separator is a comma, in which the C
    // library reads "1.5" as 1. Built here, so the test needs no installed locale.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("locales", "");
    ASSERT_TRUE (folder.createDirectory());
    const auto target = folder.getChildFile ("de_DE.UTF-8");
    const auto command = "localedef -i de_DE -f UTF-8 " + target.getFullPathName().quoted() + " >/dev/null 2>&1";
    // The status is ignored because localedef can report failure for mere warnings; whether the
    // folder exists decides instead.
    [[maybe_unused]] const auto status = std::system (command.toRawUTF8());
    if (!target.isDirectory())
    {
        folder.deleteRecursively();
        GTEST_SKIP() << "localedef could not build de_DE";
    }

    // Copied into a String because a later setlocale call may overwrite the buffer it returns.
    const juce::String previousLocale (std::setlocale (LC_NUMERIC, nullptr));
    // The C library looks in LOCPATH for compiled locales. It is needed only while the locale
    // loads, so it is removed right after.
    setenv ("LOCPATH", folder.getFullPathName().toRawUTF8(), 1);
    const bool localeSet = std::setlocale (LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    unsetenv ("LOCPATH");
    if (localeSet)
    {
        // Proves that the comma is really in force; otherwise the cases below would pass without
        // testing anything.
        ASSERT_STREQ (std::localeconv()->decimal_point, ",");
        struct TextCase
        {
            const char* text;
            std::optional<float> gain;
        };
        // With a plain C conversion "1.5" would come out as 1 here, and "-2.25" as -2. The comma
        // must work as well, but still only once per number.
        for (const auto& c : { TextCase { "1.5", 1.5f }, TextCase { "+3,5 dB", 3.5f }, TextCase { "-2.25", -2.25f },
                               TextCase { "40", 24.0f }, TextCase { "1,2,3", {} }, TextCase { "-", {} } })
        {
            SCOPED_TRACE (c.text);
            set ("input", 5.0f);
            startRecording();
            graph->editMeterGain (0);
            graph->meterGainEditor->setText (c.text, juce::sendNotificationSync);
            EXPECT_NEAR (value ("input"), c.gain.value_or (5.0f), 1.0e-3);
            EXPECT_EQ (undoName(), c.gain.has_value() ? "Input gain" : "");
        }
    }
    // The locale belongs to the whole process, so it is put back before the skip below can leave
    // the test; later tests would otherwise read numbers with a comma.
    std::setlocale (LC_NUMERIC, previousLocale.toRawUTF8());
    folder.deleteRecursively();
    if (!localeSet)
        GTEST_SKIP() << "the de_DE locale did not load";
}

TEST_F (GraphEditing, HarmonicsMarkerNamesTheEdgeAndExpiresOnItsClock)
{
    double now = 1000.0;
    // Replaces the graph's clock, so the test moves time by changing now and never has to wait.
    graph->clockMs = [&now] { return now; };
    enableBand (0, { 0, 1000.0f, 3.0f });
    // The marker belongs to the band of the open card, here band 0.
    graph->showCard (0, { 200.0f, 200.0f });
    ASSERT_NE (graph->card, nullptr);

    struct MarkerCase
    {
        double frequency;
        bool isHigh;
        const char* text;
    };
    // The text depends on the edge and the size: 0 at the low edge reads OFF and 96 kHz at the
    // high edge FULL. Below 10 kHz there are two decimals, so 2500 gives 2.50 kHz, and 12000 gives
    // 12.0 kHz with one. Values under 1 kHz stay in Hz.
    for (const auto& c : { MarkerCase { 96000.0, true, "HIGH  FULL" }, MarkerCase { 0.0, false, "LOW  OFF" },
                           MarkerCase { 2500.0, false, "LOW  2.50 kHz" }, MarkerCase { 12000.0, true, "HIGH  12.0 kHz" },
                           MarkerCase { 523.251, false, "LOW  523.251 Hz" } })
    {
        SCOPED_TRACE (c.text);
        // Clears what the previous case left dirty, so the flag checked below comes from this
        // call.
        graph->flushMarkerArea (true);
        graph->showHarmonicsMarker (c.frequency, c.isHigh, true);
        EXPECT_EQ (graph->markerText, c.text);
        EXPECT_TRUE (graph->markerDirty);
        EXPECT_TRUE (graph->isMarkerActive());
        EXPECT_TRUE (graph->markerDirtyArea.contains (graph->markerArea()));
    }

    // Released: it stays 450 ms on the clock, then the frame's animation step hides it.
    graph->showHarmonicsMarker (523.251, false, false);
    // 449 ms is just inside the limit; the 1 ms added further down reaches 450, which already
    // counts as expired.
    now += 449.0;
    EXPECT_TRUE (graph->isMarkerActive());
    graph->updateAnimations();
    // The marker goes away in two stages: isMarkerActive follows the clock, but markerBand is only
    // cleared by updateAnimations.
    EXPECT_EQ (graph->markerBand, 0);
    now += 1.0;
    EXPECT_FALSE (graph->isMarkerActive());
    graph->updateAnimations();
    EXPECT_EQ (graph->markerBand, -1);

    // The card's drawer closing sends a negative frequency.
    graph->showHarmonicsMarker (800.0, true, true);
    // Leaves the marker shown but nothing dirty, so the dirty area found below can only come from
    // hiding it.
    graph->flushMarkerArea (true);
    graph->showHarmonicsMarker (-1.0, true, false);
    EXPECT_EQ (graph->markerBand, -1);
    EXPECT_TRUE (graph->markerDirty);
    // Hiding has to mark the place where the marker was, or its picture would stay on the screen.
    EXPECT_FALSE (graph->markerDirtyArea.isEmpty());
}
