// The band card's own widgets: the headphone and power buttons, the dynamics slider, the
// harmonics tab and the band menu's KESTRUM item.

#include "CardTestSupport.h"

#include "ui/widgets/KestrumMenuButton.h"

#include <limits>

using cardtest::near;
using cardtest::paintOnly;
using vorelui::HarmonicsTab;
using vorelui::HeadphoneButton;
using vorelui::KestrumDynamicsSlider;
using vorelui::KestrumPowerButton;
using vorelui::Theme;

namespace
{
// Source-over of a colour onto a colour, both with alpha: what a software image holds.
juce::Colour over (juce::Colour top, juce::Colour bottom)
{
    // b is what still shows of the bottom layer. An icon at 0.32 over a box at 0.72 gives 0.72 *
    // 0.68 = 0.4896, so the result has alpha 0.8096. The colour mix divides by that alpha, so at
    // least one of the two layers must have some opacity.
    const auto a = top.getFloatAlpha();
    const auto b = bottom.getFloatAlpha() * (1.0f - a);
    const auto alpha = a + b;
    const auto mix = [&] (float t, float u) { return (uint8_t) juce::roundToInt ((t * a + u * b) / alpha * 255.0f); };
    return juce::Colour (mix (top.getFloatRed(), bottom.getFloatRed()),
                         mix (top.getFloatGreen(), bottom.getFloatGreen()),
                         mix (top.getFloatBlue(), bottom.getFloatBlue()), alpha);
}

// Alpha is compared separately from the colour channels, so a right colour at the wrong opacity
// still fails. The default tolerance of 3 absorbs rounding to 8 bits.
bool sameColour (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return cardtest::channelDistance (a, b) <= tolerance &&
           std::abs ((int) a.getAlpha() - (int) b.getAlpha()) <= tolerance;
}

// Exact comparison with no tolerance. It walks the size of a only, so both images must have the
// same dimensions; the callers render one button at fixed bounds.
bool sameImages (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}
} // namespace

//==============================================================================
TEST (HeadphoneButtonDisplay, IconAlphaFollowsEnablementThenPressAndOutlineFollowsTheState)
{
    struct Case
    {
        const char* name;
        bool on, enabled, down;
        float iconAlpha;
    };
    // Enablement is tested first: onDisabled is also pressed, yet expects 0.32 and not the pressed
    // 0.78. The toggle state changes the colours but not the icon's alpha.
    const Case cases[] = {
        { "offIdle", false, true, false, 0.88f },      { "onIdle", true, true, false, 0.88f },
        { "offDown", false, true, true, 0.78f },       { "onDown", true, true, true, 0.78f },
        { "offDisabled", false, false, false, 0.32f }, { "onDisabled", true, false, true, 0.32f },
    };
    Theme theme;
    juce::Component parent; // carries the enablement
    parent.setLookAndFeel (&theme);
    HeadphoneButton button ("Band Delta");
    parent.addAndMakeVisible (button);
    button.setBounds (0, 0, 30, 23);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A JUCE component counts as enabled only if its parents are too, so disabling the parent
        // tests the button's effective state and not just its own flag.
        parent.setEnabled (c.enabled);
        button.setToggleState (c.on, juce::dontSendNotification);
        // The hover and press flags go straight into paintButton, so no mouse events are needed.
        const auto image = paintOnly (button, [&] (juce::Graphics& g) { button.paintButton (g, false, c.down); });

        // The left ear cup covers this pixel whole.
        const auto box = c.on ? theme.accent.withAlpha (0.17f) : theme.panel.withAlpha (0.72f);
        // On tints both box and icon with the accent; off uses panel and text. The expected pixel
        // is this icon colour composited onto the box colour.
        const auto icon = (c.on ? theme.accent : theme.text).withAlpha (c.iconAlpha);
        EXPECT_TRUE (sameColour (image.getPixelAt (9, 16), over (icon, box)))
            << image.getPixelAt (9, 16).toDisplayString (true) << " vs " << over (icon, box).toDisplayString (true);
    }

    // The last case left the parent disabled, and the hover comparisons below are about an enabled
    // button.
    parent.setEnabled (true);
    const auto render = [&] (bool on, bool highlighted)
    {
        button.setToggleState (on, juce::dontSendNotification);
        return paintOnly (button, [&] (juce::Graphics& g) { button.paintButton (g, highlighted, false); });
    };
    EXPECT_TRUE (sameImages (render (true, true), render (true, false))) << "on keeps its 0.72 outline";
    // Hover must change at least one pixel while the button is off; which pixel it is does not
    // matter here.
    EXPECT_FALSE (sameImages (render (false, true), render (false, false)));
    parent.setLookAndFeel (nullptr);
}

TEST (KestrumPowerButtonDisplay, DisabledFadesBoxOutlineAndIconAndFocusLightsTheOutline)
{
    cardtest::CardFixture f;
    // Keyboard focus can only be given to a component that is showing, so this test needs a real
    // window and is skipped where none can be opened.
    if (!f.showWindow())
        GTEST_SKIP() << "no display";

    f.window.setLookAndFeel (&f.theme);
    KestrumPowerButton button ("KESTRUM power");
    f.window.addAndMakeVisible (button);
    button.setBounds (20, 20, 22, 22);
    button.setToggleState (true, juce::dontSendNotification);
    const auto render = [&] (bool highlighted, bool down)
    { return paintOnly (button, [&] (juce::Graphics& g) { button.paintButton (g, highlighted, down); }); };

    // Left of the ring, inside the box: the box fill alone.
    const juce::Point<int> boxPixel (4, 11);
    EXPECT_TRUE (sameColour (render (false, false).getPixelAt (boxPixel.x, boxPixel.y), f.theme.panel));
    EXPECT_TRUE (sameColour (render (true, false).getPixelAt (boxPixel.x, boxPixel.y), f.theme.panelRaised));
    EXPECT_TRUE (sameColour (render (false, true).getPixelAt (boxPixel.x, boxPixel.y), f.theme.control));

    button.setEnabled (false);
    const auto disabled = render (false, false);
    // A single layer at 0.35 has alpha of about 89. This pixel holds the box fill alone, so it
    // shows the fade without any overlap.
    EXPECT_NEAR (disabled.getPixelAt (boxPixel.x, boxPixel.y).getAlpha(), 0.35f * 255.0f, 2.0f);
    // Two faded layers over each other never pass 1 - 0.65^2 of full alpha.
    EXPECT_LE (cardtest::maxAlpha (disabled), juce::roundToInt ((1.0f - 0.65f * 0.65f) * 255.0f) + 2);
    // A disabled child cannot take keyboard focus, and the outline colours below are expected at
    // full strength.
    button.setEnabled (true);

    // The leftmost column at mid height lies on the straight part of the outline, away from the
    // corners.
    const juce::Point<int> outlinePixel (0, 11);
    EXPECT_TRUE (near (render (false, false).getPixelAt (outlinePixel.x, outlinePixel.y), f.theme.outline, 3));
    // The unfocused outline has been checked by now, so the same pixel going from outline to
    // accent can be put down to the focus change.
    button.setWantsKeyboardFocus (true);
    button.grabKeyboardFocus();
    ASSERT_TRUE (button.hasKeyboardFocus (true));
    EXPECT_TRUE (near (render (false, false).getPixelAt (outlinePixel.x, outlinePixel.y), f.theme.accent, 3));
    f.window.removeChildComponent (&button);
    f.window.setLookAndFeel (nullptr);
}

//==============================================================================
namespace
{
struct SliderFixture
{
    // Declared first so that it is destroyed last: the components refer to the theme without
    // owning it.
    Theme theme;
    juce::Component parent;
    KestrumDynamicsSlider slider;

    SliderFixture()
    {
        parent.setLookAndFeel (&theme);
        parent.addAndMakeVisible (slider);
        slider.setSliderStyle (juce::Slider::LinearHorizontal);
        slider.setRange (-100.0, 100.0, 1.0);
        slider.setBounds (0, 0, 240, 22);
        // Makes the slider run its look-and-feel callback now that it has its parent, style, range
        // and bounds.
        slider.sendLookAndFeelChange();
    }

    ~SliderFixture() { parent.setLookAndFeel (nullptr); }
};
} // namespace

TEST (KestrumDynamicsSlider, KeysStepTheValueOrGoToTheDefaultHandling)
{
    using juce::KeyPress;
    using juce::ModifierKeys;
    struct Case
    {
        const char* name;
        double start;
        KeyPress key;
        bool enabled;
        bool consumed;
        double value;
    };
    // Plain arrows step by 1 and Shift arrows by 10, clamped to the range: 95 + 10 stops at 100.
    // Home returns to 0. A key that cannot move the value, such as down at -100, is still
    // consumed. With Ctrl, Alt or a disabled slider the key is declined and the value stays put.
    const Case cases[] = {
        { "shiftRightStopsAtTheTop", 95, KeyPress (KeyPress::rightKey, ModifierKeys::shiftModifier, 0), true, true,
          100 },
        { "right", 0, KeyPress (KeyPress::rightKey), true, true, 1 },
        { "up", 0, KeyPress (KeyPress::upKey), true, true, 1 },
        { "left", 0, KeyPress (KeyPress::leftKey), true, true, -1 },
        { "downStopsAtTheBottom", -100, KeyPress (KeyPress::downKey), true, true, -100 },
        { "shiftLeft", 30, KeyPress (KeyPress::leftKey, ModifierKeys::shiftModifier, 0), true, true, 20 },
        { "home", 37, KeyPress (KeyPress::homeKey), true, true, 0 },
        { "ctrlLeftIsJuces", 10, KeyPress (KeyPress::leftKey, ModifierKeys::ctrlModifier, 0), true, false, 10 },
        { "altLeftIsJuces", 10, KeyPress (KeyPress::leftKey, ModifierKeys::altModifier, 0), true, false, 10 },
        { "otherKeyIsJuces", 10, KeyPress ('a'), true, false, 10 },
        { "disabled", 10, KeyPress (KeyPress::rightKey), false, false, 10 },
    };
    SliderFixture f;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        f.slider.setValue (c.start, juce::dontSendNotification);
        f.slider.setEnabled (c.enabled);
        int drags = 0;
        // Set again for each case because the lambda captures that case's own counter by
        // reference.
        f.slider.onDragStart = [&] { ++drags; };
        EXPECT_EQ (f.slider.keyPressed (c.key), c.consumed);
        EXPECT_EQ (f.slider.getValue(), c.value);
        // The count also holds at a range end: down at -100 changes nothing but still reports one
        // drag start. Declined keys must report none.
        EXPECT_EQ (drags, c.consumed ? 1 : 0) << "one drag notification per key: one gesture";
    }
}

TEST (KestrumDynamicsSlider, ValueTextSignsOnlyPositiveWholePercents)
{
    // The sign follows the rounded number, not the raw one: 0.4 rounds to 0 and gets no plus, -0.4
    // does not become "-0%", and 0.6 becomes "+1%". NaN must also give readable text, "0%".
    const std::pair<double, const char*> cases[] = {
        { 5.0, "+5%" },      { 0.0, "0%" },      { -5.0, "-5%" },
        { 0.4, "0%" },       { -0.4, "0%" },     { 0.6, "+1%" },
        { -100.0, "-100%" }, { 100.0, "+100%" }, { std::numeric_limits<double>::quiet_NaN(), "0%" },
    };
    KestrumDynamicsSlider slider;
    for (const auto& [value, text] : cases)
        EXPECT_EQ (slider.getTextFromValue (value), text) << value;
}

TEST (KestrumDynamicsSlider, ValueBoxScalesWithTheTheme)
{
    for (auto s : cardtest::scales)
    {
        SliderFixture f;
        f.theme.uiScale = s;
        // Writing uiScale is a plain assignment that notifies nobody, so the slider has to be told
        // before its box size can follow.
        f.slider.sendLookAndFeelChange();
        EXPECT_EQ (f.slider.getTextBoxPosition(), juce::Slider::TextBoxRight);
        EXPECT_FALSE (f.slider.isTextBoxEditable());
        // The box is 44 by 22 at scale 1; a scale of 1.5 would give 66 by 33.
        EXPECT_EQ (f.slider.getTextBoxWidth(), juce::roundToInt (44.0f * s));
        EXPECT_EQ (f.slider.getTextBoxHeight(), juce::roundToInt (22.0f * s));
    }
}

TEST (KestrumDynamicsSliderDisplay, FillRunsFromTheZeroTickToTheValue)
{
    SliderFixture f;
    const auto& theme = f.theme;
    auto& slider = f.slider;
    const auto cy = slider.getHeight() / 2;
    // Positions come from the slider itself, so the checks follow its track layout when the text
    // box takes a different share of the width.
    const auto x0 = juce::roundToInt (slider.getPositionOfValue (0.0));
    const auto xMin = juce::roundToInt (slider.getPositionOfValue (-100.0));
    const auto xMax = juce::roundToInt (slider.getPositionOfValue (100.0));

    // Counts accent-coloured pixels along the middle row from "from" up to but not including "to".
    // The alpha and distance limits leave out faint antialiased edges and pixels of other colours.
    const auto filledPixels = [&] (double value, int from, int to)
    {
        slider.setValue (value, juce::dontSendNotification);
        const auto image = paintOnly (slider, [&] (juce::Graphics& g) { slider.paint (g); });
        int n = 0;
        for (int x = from; x < to; ++x)
        {
            const auto p = image.getPixelAt (x, cy);
            n += (p.getAlpha() > 200 && cardtest::channelDistance (p, theme.accent) < 40) ? 1 : 0;
        }
        return n;
    };

    // Clear of the thumb (4 px) and the tick.
    EXPECT_EQ (filledPixels (0.0, xMin + 1, x0 - 4), 0);
    EXPECT_EQ (filledPixels (0.0, x0 + 4, xMax - 1), 0);
    // The fill may miss one pixel of the span. With xMin at 10 and x0 at 100 the span is 14 to 97,
    // 84 pixels, so at least 83 must be filled.
    EXPECT_GE (filledPixels (-100.0, xMin + 4, x0 - 2), x0 - 2 - (xMin + 4) - 1);
    EXPECT_EQ (filledPixels (-100.0, x0 + 2, xMax - 1), 0);
    // For a positive value it is enough that some fill appears between the tick and the thumb.
    EXPECT_GE (filledPixels (60.0, x0 + 2, juce::roundToInt (slider.getPositionOfValue (60.0)) - 4), 1);

    // At 0 the thumb sits on the zero tick.
    slider.setValue (0.0, juce::dontSendNotification);
    const auto image = paintOnly (slider, [&] (juce::Graphics& g) { slider.paint (g); });
    EXPECT_TRUE (near (image.getPixelAt (x0, cy), theme.text, 3)) << image.getPixelAt (x0, cy).toDisplayString (true);
}

//==============================================================================
TEST (HarmonicsTabDisplay, DotMarksAnActiveRangeAndTheOutlineAnOpenDrawer)
{
    for (auto s : cardtest::scales)
    {
        SCOPED_TRACE (s);
        Theme theme;
        theme.uiScale = s;
        HarmonicsTab tab;
        tab.setLookAndFeel (&theme);
        tab.setBounds (0, 0, cardtest::r (16, s), cardtest::r (64, s));
        EXPECT_EQ (tab.getComponentID(), "cardHarmonics");
        EXPECT_EQ (tab.getName(), "< HARMONICS");

        const auto render = [&] (bool active, bool open)
        {
            tab.rangeActive = active;
            tab.setToggleState (open, juce::dontSendNotification);
            return paintOnly (tab, [&] (juce::Graphics& g) { tab.paintButton (g, false, false); });
        };
        // The dot is centred across the tab, 5 scaled pixels above its bottom edge: y = 59 for a
        // tab 64 high at scale 1.
        const juce::Point<int> dot (tab.getWidth() / 2, juce::roundToInt ((float) tab.getHeight() - 5.0f * s));
        EXPECT_TRUE (near (render (true, false).getPixelAt (dot.x, dot.y), theme.accent, 3));
        // The wide tolerance makes this check stricter: without an active range the pixel may not
        // even come close to the accent.
        EXPECT_FALSE (near (render (false, false).getPixelAt (dot.x, dot.y), theme.accent, 40));

        // The left edge at mid height is the outline.
        const auto edge = juce::Point<int> (0, tab.getHeight() / 2);
        // Makes sure something is painted at the edge, so that the colour comparison below is not
        // made on an empty pixel.
        EXPECT_GT (render (false, true).getPixelAt (edge.x, edge.y).getAlpha(), 0);
        // Opening the drawer only has to bring the edge closer to the accent than when closed, so
        // a blended outline passes too.
        EXPECT_LT (cardtest::channelDistance (render (false, true).getPixelAt (edge.x, edge.y), theme.accent),
                   cardtest::channelDistance (render (false, false).getPixelAt (edge.x, edge.y), theme.accent));
        tab.setLookAndFeel (nullptr);
    }
}

//==============================================================================
TEST (KestrumMenuButton, AsksForItsSizeByScaleAndLetsClicksThrough)
{
    // The width stays at 204 while the height is 22 times the scale, rounded, plus a fixed 8: at
    // 1.7 that is 37 + 8 = 45.
    const std::tuple<float, int, int> sizes[] = { { 1.0f, 204, 30 }, { 1.5f, 204, 41 }, { 1.7f, 204, 45 } };
    for (const auto& [s, width, height] : sizes)
    {
        Theme theme;
        theme.uiScale = s;
        // The second argument is the initial toggle state. The comparison makes the first size
        // start off and the other two on, so both states are covered.
        KestrumMenuButton item (theme, s > 1.2f);
        int w = 0, h = 0;
        item.getIdealSize (w, h);
        EXPECT_EQ (w, width) << s;
        EXPECT_EQ (h, height) << s;
        EXPECT_EQ (item.button.getToggleState(), s > 1.2f);
        EXPECT_EQ (item.getComponentID(), "kestrumBandMenu");
        EXPECT_EQ (item.getName(), "KESTRUM band saturation");
        EXPECT_EQ (item.button.getButtonText(), "KESTRUM");
        EXPECT_EQ (&item.button.getLookAndFeel(), &theme);

        // Both start as true, so a false afterwards can only have come from the call.
        bool intercepts = true, children = true;
        item.button.getInterceptsMouseClicks (intercepts, children);
        EXPECT_FALSE (intercepts);

        item.setSize (w, h);
        // The margins are 5 at the sides and 4 above and below, unscaled. At scale 1 the 204 by 30
        // item leaves a 194 by 22 button.
        EXPECT_EQ (item.button.getBounds(), juce::Rectangle<int> (5, 4, w - 10, h - 8));
        // An item smaller than its margins would give the button a size of -4 by -2; it must end
        // up empty instead.
        item.setSize (6, 6);
        EXPECT_EQ (item.button.getBounds(), juce::Rectangle<int> (5, 4, 0, 0));
    }
}
