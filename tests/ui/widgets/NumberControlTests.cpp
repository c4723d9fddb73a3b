/*
 * Exercises a knob control against a real processor's parameters, moving the slider, typing into
 * its value box or sending mouse events, then reading back parameter values, shown text, bounds
 * and undo steps. A recorder listens to the parameters and keeps value writes and gesture marks in
 * one ordered list, which is how the tests judge write order and gesture balance. Much of the code
 * concerns the drive knob, whose single 0 to 36 position is spread over three parameters. A
 * recorder has to be created after the set-up writes it should ignore, and the tests that press
 * the mouse skip when no display is present.
 */
#include "ui/widgets/NumberControl.h"

#include "processor/ProcessorTestSupport.h"
#include "ui/editor/Theme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

using vorelui::KestrumDriveAttachment;
using vorelui::NumberControl;
using vorelui::Theme;

namespace
{
const juce::String driveId = bandParameterId (0, "kestrumDrive");
// The extra and boost ids are the base id plus a suffix, so a control bound to the base id alone
// can be checked against all three parts.
const juce::String extraId = driveId + "Extra";
const juce::String boostId = driveId + "Boost";

// Records what reaches the host from the watched parameters: each value write (in the
// parameter's own units) and each gesture begin and end, in order.
struct ParameterRecorder : juce::AudioProcessorParameter::Listener
{
    struct Event
    {
        juce::String id;
        char kind; // 'v' value, 'b' gesture begin, 'e' gesture end
        float value;
    };

    // Keeps raw pointers and registers itself with each parameter, so the parameters must outlive
    // the recorder: the destructor goes through the same pointers to deregister.
    explicit ParameterRecorder (std::initializer_list<juce::RangedAudioParameter*> parameters) : watched (parameters)
    {
        for (auto* p : watched)
            p->addListener (this);
    }

    ~ParameterRecorder() override
    {
        for (auto* p : watched)
            p->removeListener (this);
    }

    // The listener callbacks pass just an index, so this maps it back to the parameter. The result
    // is null for an index that is not watched; the callbacks use the result directly because they
    // are called solely for parameters the constructor registered with.
    juce::RangedAudioParameter* byIndex (int index) const
    {
        for (auto* p : watched)
            if (p->getParameterIndex() == index)
                return p;
        return nullptr;
    }

    void parameterValueChanged (int index, float normalised) override
    {
        auto* p = byIndex (index);
        // The callback delivers a normalised 0 to 1 value; converting it here lets tests compare
        // against plain figures such as 24.0f.
        events.push_back ({ p->paramID, 'v', p->convertFrom0to1 (normalised) });
    }

    void parameterGestureChanged (int index, bool starting) override
    {
        // The value field has no meaning for a gesture event and is filled with zero; gestures()
        // does not read it.
        events.push_back ({ byIndex (index)->paramID, starting ? 'b' : 'e', 0.0f });
    }

    std::vector<std::pair<juce::String, float>> writes() const
    {
        std::vector<std::pair<juce::String, float>> result;
        for (const auto& e : events)
            if (e.kind == 'v')
                result.emplace_back (e.id, e.value);
        return result;
    }

    std::vector<juce::String> gestures() const
    {
        std::vector<juce::String> result;
        // Builds strings such as "b " plus the id, so an entire gesture sequence can be compared
        // as one vector. The cast is there because charToString takes a juce_wchar.
        for (const auto& e : events)
            if (e.kind != 'v')
                result.push_back (juce::String::charToString ((juce::juce_wchar) e.kind) + " " + e.id);
        return result;
    }

    // Counts begins minus ends for one id and ignores value writes: begin, begin, end gives 1.
    // Zero means the totals match, but an end that came before its begin would cancel out as well,
    // so order needs a separate check.
    int openGestures (const juce::String& id) const
    {
        int open = 0;
        for (const auto& e : events)
            if (e.id == id)
                open += e.kind == 'b' ? 1 : (e.kind == 'e' ? -1 : 0);
        return open;
    }

    std::vector<juce::RangedAudioParameter*> watched;
    std::vector<Event> events;
};

struct NumberControlTest : ::testing::Test, ProcessorFixtureBase
{
    juce::AudioProcessorValueTreeState& state() const { return processor->parameters; }

    // The recorder is returned as a temporary and so is built directly in the caller's variable.
    // That matters because the constructor registers its own address with the parameters, and a
    // copy at another address would not be the registered listener.
    ParameterRecorder recordDrive() const
    {
        return ParameterRecorder { &parameter (driveId), &parameter (extraId), &parameter (boostId) };
    }

    // A juce::Slider holds its value box as a child Label, so the box is found by type among the
    // children. Returns null if the slider has no such child.
    static juce::Label* valueBox (NumberControl& control)
    {
        for (auto* child : control.slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return label;
        return nullptr;
    }

    // Typing into the value box: JUCE reports it as a drag around one value change.
    static void type (NumberControl& control, const juce::String& text)
    {
        auto* box = valueBox (control);
        // A failed ASSERT leaves just this helper, not the calling test; it protects the
        // dereference below, and the caller's own expectations still run.
        ASSERT_NE (box, nullptr);
        // Synchronous notification makes the slider take in the text before setText returns, so
        // callers can check the parameters on the next line.
        box->setText (text, juce::sendNotificationSync);
    }
};

// Turns a braced list into the same vector type that writes() returns, so expected and recorded
// writes line up entry by entry.
std::vector<std::pair<juce::String, float>> writesOf (std::initializer_list<std::pair<juce::String, float>> w)
{
    return w;
}
} // namespace

//==============================================================================
TEST (KestrumDriveSplit, SpreadsTheKnobOverBaseExtraAndBoost)
{
    struct Case
    {
        const char* name;
        double knob, base, extra, boost;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    // The base fills up to 24, the extra takes the next 6 and the boost the last 6, so 33 becomes
    // 24 + 6 + 3. Finite values outside the range are clamped: 50 gives the same parts as 36, and
    // -3 gives zeros. Infinity is not treated as a very large knob value; like NaN it yields zero
    // for each part.
    for (const auto& c :
         { Case { "zero", 0, 0, 0, 0 }, Case { "twelve", 12, 12, 0, 0 }, Case { "exactly24", 24, 24, 0, 0 },
           Case { "thirty", 30, 24, 6, 0 }, Case { "thirtyThree", 33, 24, 6, 3 }, Case { "top", 36, 24, 6, 6 },
           Case { "beyondTop", 50, 24, 6, 6 }, Case { "negative", -3, 0, 0, 0 }, Case { "notANumber", nan, 0, 0, 0 },
           Case { "infinite", inf, 0, 0, 0 } })
    {
        const auto split = KestrumDriveAttachment::split (c.knob);
        EXPECT_EQ (split.base, c.base) << c.name;
        EXPECT_EQ (split.extra, c.extra) << c.name;
        EXPECT_EQ (split.boost, c.boost) << c.name;
    }
}

TEST_F (NumberControlTest, DriveKnobShowsTheSumAndNamesTheZoneAbove24)
{
    NumberControl control ("Drive", " dB", true);
    control.bind (state(), driveId);

    // A drive binding uses its own attachment in place of the plain slider attachment, so exactly
    // one of the two pointers is set.
    ASSERT_NE (control.driveAttachment, nullptr);
    EXPECT_EQ (control.sliderAttachment, nullptr);
    EXPECT_TRUE (control.isDriveControl);
    EXPECT_EQ (control.slider.getComponentID(), "kestrumDriveKnob");
    EXPECT_EQ (control.slider.getTitle(), "DRIVE");
    EXPECT_EQ (control.slider.getMaximum(), 36.0);
    EXPECT_EQ (control.slider.getDoubleClickReturnValue(), 12.0);
    EXPECT_NEAR (control.slider.getValue(), 12.0, valueTolerance);

    const auto& theme = Theme::forComponent (control);
    struct Case
    {
        double knob;
        float base, extra, boost;
        const char* title;
    };
    // The position 24 comes between two positions in the upper zone, so the title has to change
    // back as well as forth. It also pins the boundary: exactly 24 still reads DRIVE.
    for (const auto& c :
         { Case { 30, 24, 6, 0, "ROIDS" }, Case { 24, 24, 0, 0, "DRIVE" }, Case { 36, 24, 6, 6, "ROIDS" } })
    {
        control.slider.setValue (c.knob, juce::sendNotificationSync);
        EXPECT_NEAR (value (driveId), c.base, valueTolerance) << c.knob;
        EXPECT_NEAR (value (extraId), c.extra, valueTolerance) << c.knob;
        EXPECT_NEAR (value (boostId), c.boost, valueTolerance) << c.knob;
        EXPECT_EQ (control.titleLabel.getText(), c.title) << c.knob;

        // Colour and weight must follow the title: warning colour and bold in the upper zone,
        // normal text colour and regular weight otherwise.
        const bool roids = juce::String (c.title) == "ROIDS";
        EXPECT_EQ (control.titleLabel.findColour (juce::Label::textColourId), roids ? theme.warning : theme.text);
        EXPECT_EQ (control.titleLabel.getFont().isBold(), roids);
    }
}

TEST_F (NumberControlTest, DriveWritesFallingPartsBeforeTheBaseAndRisingPartsAfter)
{
    struct Case
    {
        const char* name;
        double from, to;
        std::vector<std::pair<juce::String, float>> writes;
    };

    // Falling parts are written from the top down and rising parts from the bottom up, so each
    // state in between is itself a valid split. From 36 to 10 the sum passes 30 and 24 before
    // reaching 10; from 10 to 33 it passes 24 and 30. From 27 to 33 the base is already 24 and
    // gets no write, while the extra goes from 3 to 6 and the boost from 0 to 3.
    const Case cases[] = {
        { "36to10", 36, 10, writesOf ({ { boostId, 0.0f }, { extraId, 0.0f }, { driveId, 10.0f } }) },
        { "10to33", 10, 33, writesOf ({ { driveId, 24.0f }, { extraId, 6.0f }, { boostId, 3.0f } }) },
        { "27to33", 27, 33, writesOf ({ { extraId, 6.0f }, { boostId, 3.0f } }) },
    };

    for (const auto& c : cases)
    {
        NumberControl control ("Drive", " dB", true);
        control.bind (state(), driveId);
        control.slider.setValue (c.from, juce::sendNotificationSync);

        // Created after the starting position is set, so just the second move is recorded. It is
        // also destroyed before the control, and so does not hear the control's teardown.
        const auto recorder = recordDrive();
        control.slider.setValue (c.to, juce::sendNotificationSync);

        const auto writes = recorder.writes();
        // Must be an ASSERT, since the loop below indexes the expected list by the recorded size.
        ASSERT_EQ (writes.size(), c.writes.size()) << c.name;
        for (size_t i = 0; i < writes.size(); ++i)
        {
            EXPECT_EQ (writes[i].first, c.writes[i].first) << c.name << " write " << i;
            EXPECT_NEAR (writes[i].second, c.writes[i].second, valueTolerance) << c.name << " write " << i;
        }

        // One edit: gestures open base, extra, boost and close in reverse.
        EXPECT_EQ (recorder.gestures(), (std::vector<juce::String> { "b " + driveId, "b " + extraId, "b " + boostId,
                                                                     "e " + boostId, "e " + extraId, "e " + driveId }))
            << c.name;
    }
}

TEST_F (NumberControlTest, HostAutomationOfOnePartMovesTheKnobWithoutWritingBack)
{
    NumberControl control ("Drive", " dB", true);
    control.bind (state(), driveId);
    // The base is filled first so that an extra of 4 gives a proper split, 24 + 4 = 28. Doing it
    // before the recorder exists keeps this write out of the count.
    set (driveId, 24.0f);

    const auto recorder = recordDrive();
    set (extraId, 4.0f);

    EXPECT_NEAR (control.slider.getValue(), 28.0, valueTolerance);
    EXPECT_EQ (control.titleLabel.getText(), "ROIDS");
    // If the knob's own update were sent back to the parameters, further writes or gestures would
    // show up here.
    ASSERT_EQ (recorder.writes().size(), 1u) << "only the host's own write";
    EXPECT_TRUE (recorder.gestures().empty());
}

TEST_F (NumberControlTest, TypedDriveIsOneNamedUndoStep)
{
    NumberControl control ("Drive", " dB", true);
    control.bind (state(), driveId);
    // Starts from an empty history, so the final canUndo check speaks for the typed edit alone.
    processor->undoManager.clearUndoHistory();

    // The sign and the unit are part of the typed text and must be accepted. 31.5 splits into 24 +
    // 6 + 1.5, so one entry changes all three parameters.
    type (control, "+31.5 dB");
    processor->parameters.copyState(); // the parameter state records into the open transaction when it flushes

    EXPECT_NEAR (value (driveId), 24.0f, valueTolerance);
    EXPECT_NEAR (value (extraId), 6.0f, valueTolerance);
    EXPECT_NEAR (value (boostId), 1.5f, valueTolerance);
    EXPECT_EQ (processor->undoManager.getUndoDescription(), "KESTRUM Drive");

    ASSERT_TRUE (processor->undoManager.undo());
    processor->parameters.copyState();
    EXPECT_NEAR (value (driveId), 12.0f, valueTolerance);
    EXPECT_NEAR (value (extraId), 0.0f, valueTolerance);
    EXPECT_NEAR (value (boostId), 0.0f, valueTolerance);
    EXPECT_FALSE (processor->undoManager.canUndo()) << "the whole edit was one step";
}

//==============================================================================
TEST_F (NumberControlTest, UnknownIdLeavesTheControlUnbound)
{
    NumberControl control ("Gain", " dB", true);
    // Starts from a working binding, so the loop shows that a failed bind drops the old parameter
    // instead of keeping it.
    control.bind (state(), bandParameterId (0, "gain"));
    ASSERT_TRUE (control.isBound());

    // The second id ends like a drive id but names no parameter, so the ending alone must not turn
    // the control into a drive knob.
    for (const auto* id : { "noSuchParameter", "band01_noSuch_kestrumDrive", "" })
    {
        control.bind (state(), id);
        EXPECT_FALSE (control.isBound()) << id;
        EXPECT_FALSE (control.isDriveControl) << id;
        EXPECT_EQ (control.sliderAttachment, nullptr) << id;
        EXPECT_EQ (control.driveAttachment, nullptr) << id;
    }

    // The slider no longer writes the parameter it was bound to.
    const auto before = value (bandParameterId (0, "gain"));
    control.slider.setValue (control.slider.getValue() + 1.0, juce::sendNotificationSync);
    EXPECT_EQ (value (bandParameterId (0, "gain")), before);
}

TEST_F (NumberControlTest, RebindingTheDriveKnobToAnotherKindRestoresItsTitleAndId)
{
    // The name passed here is what the title must return to, in capitals, once the drive binding
    // that replaced it with DRIVE is gone.
    NumberControl control ("Gain", " dB", true);
    control.bind (state(), driveId);
    control.bind (state(), bandParameterId (0, "gain"));

    EXPECT_FALSE (control.isDriveControl);
    EXPECT_EQ (control.driveAttachment, nullptr);
    EXPECT_NE (control.sliderAttachment, nullptr);
    EXPECT_EQ (control.titleLabel.getText(), "GAIN");
    // The component ID set by the drive binding has to be cleared too, and the range must move
    // from the drive's 36 to the gain's 48.
    EXPECT_TRUE (control.slider.getComponentID().isEmpty());
    EXPECT_EQ (control.slider.getMaximum(), 48.0);
}

//==============================================================================
struct FormatCase
{
    const char* name;
    const char* parameterId;
    // Handed to the control's constructor. It is empty in the percent and grams rows, whose
    // expected text still has a unit, so there the unit depends on the bound parameter.
    const char* suffix;
    float value;
    const char* shown;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name instead
// of the raw bytes of the struct, so it has to stay in the same namespace as FormatCase.
void PrintTo (const FormatCase& c, std::ostream* os)
{
    *os << c.name;
}

class NumberControlFormat : public NumberControlTest, public ::testing::WithParamInterface<FormatCase>
{
};

TEST_P (NumberControlFormat, ShowsTheValueByKind)
{
    const auto& c = GetParam();
    // The parameter is set before the control exists, so the text also depends on bind taking over
    // the current value.
    set (c.parameterId, c.value);

    NumberControl control ("Value", c.suffix, true);
    control.bind (state(), c.parameterId);
    EXPECT_EQ (control.slider.getTextFromValue (control.slider.getValue()), c.shown);
}

// Percent parameters hold 0 to 1 and are shown times 100 with one decimal, which is dropped at
// full: 0.5 gives "50.0 %", 1.0 gives "100 %", and 0.994 must stay "99.4 %" without rounding up.
// Grams are shown unscaled, with a decimal just when there is a fraction. The lambda turns each
// row's name into part of the test name, so names must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P (
    Kinds, NumberControlFormat,
    ::testing::Values (FormatCase { "percentHalf", "globalMix", "", 0.5f, "50.0 %" },
                       FormatCase { "percentFull", "clipMix", "", 1.0f, "100 %" },
                       FormatCase { "percentBelowRounding", "clipSoftness", "", 0.994f, "99.4 %" },
                       FormatCase { "gramsWhole", "band01_kestrumMix", "", 50.0f, "50 grams" },
                       FormatCase { "gramsFraction", "band01_kestrumMix", "", 12.5f, "12.5 grams" },
                       FormatCase { "frequencyOneDecimal", "band01_frequency", " Hz", 1000.0f, "1000.0 Hz" },
                       FormatCase { "gainTwoDecimals", "band01_gain", " dB", 2.5f, "2.50 dB" },
                       FormatCase { "driveTwoDecimals", "band01_kestrumDrive", " dB", 12.0f, "12.00 dB" }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST_F (NumberControlTest, TypedTextIsReadByKind)
{
    struct Case
    {
        const char* parameterId;
        const char* typed;
        float expected;
    };

    // Percent text is divided by 100 with or without its sign, so "75" and "75 %" both store 0.75.
    // Grams and decibels are stored as typed, so "33 grams" stores 33.
    for (const auto& c : { Case { "globalMix", "75", 0.75f }, Case { "globalMix", "75 %", 0.75f },
                           Case { "band01_kestrumMix", "33 grams", 33.0f }, Case { "band01_gain", "-3.5", -3.5f } })
    {
        // Each case gets the same dB suffix, which shows that reading the text depends on the
        // bound parameter and not on the suffix.
        NumberControl control ("Value", " dB", true);
        control.bind (state(), c.parameterId);
        type (control, c.typed);
        EXPECT_NEAR (value (c.parameterId), c.expected, valueTolerance) << c.parameterId << " " << c.typed;
    }
}

TEST_F (NumberControlTest, DoubleClickValueIsTheParametersDefault)
{
    NumberControl control ("Frequency", " Hz", true);
    control.bind (state(), bandParameterId (0, "frequency"));
    EXPECT_NEAR (control.slider.getDoubleClickReturnValue(), 1000.0, 0.01);
    EXPECT_EQ (control.slider.getNumDecimalPlacesToDisplay(), 1);
}

//==============================================================================
struct LayoutCase
{
    const char* name;
    // A footer ID selects the side-by-side layout whether or not the compact flag is set, while a
    // compact ID counts only together with the flag: compactIO without it is laid out like a
    // control with no special ID.
    const char* componentId;
    bool compact;
    // Scales some measures but not others. The footer value box grows from 42 by 22 to 63 by 33 at
    // 1.5, yet the compactGlobalMix box is 46 by 18 at both scales.
    float uiScale;
    juce::Rectangle<int> bounds;
    juce::Rectangle<int> title;
    juce::Rectangle<int> slider;
    juce::Slider::TextEntryBoxPosition boxPosition;
    int boxWidth, boxHeight;
};

void PrintTo (const LayoutCase& c, std::ostream* os)
{
    *os << c.name;
}

class NumberControlLayout : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P (NumberControlLayout, FollowsTheComponentIdAndCompactFlag)
{
    const auto& c = GetParam();
    Theme theme;
    theme.uiScale = c.uiScale;

    NumberControl control ("Mix", "%", true);
    control.setLookAndFeel (&theme);
    control.setComponentID (c.componentId);
    control.compactLayout = c.compact;
    // Setting the bounds triggers the layout, so the theme, component ID and compact flag must all
    // be in place before this call.
    control.setBounds (c.bounds);

    // For defaultScaled the title is 12 * 1.5 = 18 high and the slider gets the remaining 90 - 18
    // = 72. In a control too small for its parts the title takes what there is and the slider
    // shrinks to zero: at height 8 the title is 8 high and the slider 0.
    EXPECT_EQ (control.titleLabel.getBounds(), c.title);
    EXPECT_EQ (control.slider.getBounds(), c.slider);
    EXPECT_EQ (control.slider.getTextBoxPosition(), c.boxPosition);
    EXPECT_EQ (control.slider.getTextBoxWidth(), c.boxWidth);
    EXPECT_EQ (control.slider.getTextBoxHeight(), c.boxHeight);

    // The control refers to the theme without owning it, so it is detached before the local theme
    // goes out of scope.
    control.setLookAndFeel (nullptr);
}

// name, component ID, compact, uiScale, control bounds, title bounds, slider bounds, value box
// position, width and height.
// clang-format off
const LayoutCase layoutCases[] = {
    { "footerAmount",           "footerAmount",     false, 1.5f, { 0, 0, 300, 30 }, { 0, 0, 99, 30 },  { 99, 0, 201, 30 }, juce::Slider::TextBoxRight, 63, 33 },
    { "footerMix",              "footerMix",        true,  1.0f, { 0, 0, 200, 24 }, { 0, 0, 28, 24 },  { 28, 0, 172, 24 }, juce::Slider::TextBoxRight, 42, 22 },
    { "compactGlobalMix",       "compactGlobalMix", true,  1.5f, { 0, 0, 120, 40 }, { 0, 6, 28, 28 },  { 31, 0, 89, 40 },  juce::Slider::TextBoxRight, 46, 18 },
    { "compactGlobalMixNarrow", "compactGlobalMix", true,  1.0f, { 0, 0, 20, 40 },  { 0, 6, 20, 28 },  { 20, 0, 0, 40 },   juce::Slider::TextBoxRight, 46, 18 },
    { "compactIO",              "compactIO",        true,  1.0f, { 0, 0, 101, 50 }, { 51, 1, 50, 11 }, { 0, 8, 101, 42 },  juce::Slider::TextBoxRight, 50, 18 },
    { "compactOther",           "",                 true,  1.0f, { 0, 0, 100, 50 }, { 50, 9, 50, 14 }, { 0, 0, 100, 50 },  juce::Slider::TextBoxRight, 50, 20 },
    { "compactIdWithoutFlag",   "compactIO",        false, 1.0f, { 0, 0, 80, 90 },  { 0, 0, 80, 12 },  { 0, 12, 80, 78 },  juce::Slider::TextBoxBelow, 54, 18 },
    { "defaultScaled",          "",                 false, 1.5f, { 0, 0, 80, 90 },  { 0, 0, 80, 18 },  { 0, 18, 80, 72 },  juce::Slider::TextBoxBelow, 78, 27 },
    { "defaultNarrow",          "",                 false, 1.0f, { 0, 0, 30, 8 },   { 0, 0, 30, 8 },   { 0, 8, 30, 0 },    juce::Slider::TextBoxBelow, 40, 18 },
};
// clang-format on

INSTANTIATE_TEST_SUITE_P (Ids, NumberControlLayout, ::testing::ValuesIn (layoutCases),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
// A control held down by the mouse while its binding goes away: the host must see every gesture
// it was given closed again, and never a close it was not given.
namespace
{
// Builds a single-click, left-button event for passing straight to a component's mouse handlers,
// without going through the desktop's own event dispatch. The given position also serves as the
// press position, and the target is both the receiving and the originating component.
juce::MouseEvent mouseEventOn (juce::Component& target, juce::Point<float> position)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position,
                             juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure,
                             juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
                             juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &target,
                             &target, now, position, now, 1, false);
}

// Looks just at the environment variable that names the X11 display, so the mouse tests are
// skipped wherever it is not set.
bool haveDisplay()
{
    return std::getenv ("DISPLAY") != nullptr;
}
} // namespace

struct HeldCase
{
    const char* name;
    bool drive;
    enum Ending
    {
        destroyed,
        unbound,
        // The binding changes while the button is down, and the drag and release that follow reach
        // a slider attached to a different parameter.
        reboundThenReleased
    } ending;
};

void PrintTo (const HeldCase& c, std::ostream* os)
{
    *os << c.name;
}

class NumberControlGestureDisplay : public NumberControlTest, public ::testing::WithParamInterface<HeldCase>
{
};

TEST_P (NumberControlGestureDisplay, HeldControlLeavesNoGestureOpen)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no display";

    const auto& c = GetParam();
    const auto gainId = bandParameterId (0, "gain");
    const auto otherId = bandParameterId (1, "gain");
    // Declared before the control so that it outlives it and still hears the gestures closed by
    // the control's destructor. It watches both possible bindings and the rebind target, so a
    // stray event on any of them is caught.
    ParameterRecorder recorder { &parameter (driveId), &parameter (extraId), &parameter (boostId), &parameter (gainId),
                                 &parameter (otherId) };

    // Held by pointer so that the test can destroy the control in the middle of a press.
    auto control = std::make_unique<NumberControl> ("Value", " dB", true);
    // The slider needs a real size before its centre is taken for the mouse positions.
    control->setBounds (0, 0, 80, 90);
    control->bind (state(), c.drive ? driveId : gainId);

    auto& slider = control->slider;
    const auto centre = slider.getLocalBounds().getCentre().toFloat();
    slider.mouseDown (mouseEventOn (slider, centre));
    slider.mouseDrag (mouseEventOn (slider, centre.translated (0.0f, -30.0f)));
    // Without an opened gesture the balance checks below would pass on an empty list and prove
    // nothing.
    ASSERT_FALSE (recorder.gestures().empty()) << "the press opened a gesture";

    switch (c.ending)
    {
        case HeldCase::destroyed:
            // The slider reference dangles from here on; of the code that follows, only the
            // rebound branch uses it, and that branch does not run in this case.
            control.reset();
            break;
        case HeldCase::unbound:
            control->unbind();
            break;
        case HeldCase::reboundThenReleased:
            // The old parameter's gesture has to be closed although the button is still down,
            // because the later release arrives under the new binding. That release must not send
            // the new parameter an end without a begin.
            control->bind (state(), otherId);
            slider.mouseDrag (mouseEventOn (slider, centre.translated (0.0f, -40.0f)));
            slider.mouseUp (mouseEventOn (slider, centre.translated (0.0f, -40.0f)));
            break;
    }

    for (const auto& id : { driveId, extraId, boostId, gainId, otherId })
        EXPECT_EQ (recorder.openGestures (id), 0) << id;

    // The rebound case is left out because the later drag and release may add gestures of the new
    // parameter after these three.
    if (c.drive && c.ending != HeldCase::reboundThenReleased)
    {
        const auto gestures = recorder.gestures();
        // Guards the end() - 3 below, which needs at least three entries.
        ASSERT_GE (gestures.size(), 3u);
        EXPECT_EQ (std::vector<juce::String> (gestures.end() - 3, gestures.end()),
                   (std::vector<juce::String> { "e " + boostId, "e " + extraId, "e " + driveId }));
    }

    // Nothing closes twice: a gesture count never goes negative on the way.
    for (const auto& id : { driveId, extraId, boostId, gainId, otherId })
    {
        // The running count catches what the totals above cannot: an end followed by a begin sums
        // to zero but reaches -1 here.
        int open = 0;
        for (const auto& e : recorder.events)
        {
            if (e.id == id && e.kind != 'v')
            {
                open += (e.kind == 'b' ? 1 : -1);
                EXPECT_GE (open, 0) << id;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Endings, NumberControlGestureDisplay,
                          ::testing::Values (HeldCase { "sliderDestroyed", false, HeldCase::destroyed },
                                             HeldCase { "sliderUnbound", false, HeldCase::unbound },
                                             HeldCase { "sliderRebound", false, HeldCase::reboundThenReleased },
                                             HeldCase { "driveDestroyed", true, HeldCase::destroyed },
                                             HeldCase { "driveUnbound", true, HeldCase::unbound },
                                             HeldCase { "driveRebound", true, HeldCase::reboundThenReleased }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

struct NumberControlDriveDisplay : NumberControlTest
{
};

TEST_F (NumberControlDriveDisplay, DoubleClickIsOneNamedStepBackTo12)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no display";

    NumberControl control ("Drive", " dB", true);
    control.setBounds (0, 0, 80, 90);
    control.bind (state(), driveId);
    control.slider.setValue (33.0, juce::sendNotificationSync);
    // Flushes the set-up change into the history before it is cleared. The other way round, the
    // move to 33 could be recorded together with the double-click, and undo would go back past 33.
    processor->parameters.copyState();
    processor->undoManager.clearUndoHistory();

    const auto recorder = recordDrive();
    control.slider.mouseDoubleClick (mouseEventOn (control.slider, { 10.0f, 10.0f }));
    processor->parameters.copyState();

    EXPECT_NEAR (value (driveId), 12.0f, valueTolerance);
    EXPECT_NEAR (value (extraId), 0.0f, valueTolerance);
    EXPECT_NEAR (value (boostId), 0.0f, valueTolerance);
    EXPECT_EQ (processor->undoManager.getUndoDescription(), "KESTRUM Drive");
    // Three begins and three ends, one pair for each part, so the reset is a single edit to the
    // host as well.
    EXPECT_EQ (recorder.gestures().size(), 6u);

    ASSERT_TRUE (processor->undoManager.undo());
    processor->parameters.copyState();
    // Before the double-click 33 was split as 24 + 6 + 3, so a boost of 3 shows that undo brought
    // back the earlier position.
    EXPECT_NEAR (value (boostId), 3.0f, valueTolerance);
    EXPECT_FALSE (processor->undoManager.canUndo());
}
