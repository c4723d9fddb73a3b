/*
 * Supplies every colour, font and control shape of the editor through JUCE's look-and-feel hooks.
 * A theme index selects one row of constant colours, setTheme copies that row into the public
 * members, and applyColourIds hands the same colours on to stock JUCE widgets. The draw methods
 * then read those members, with uiScale and the light, dark or Sunset family tests, each time they
 * paint. Component IDs, and in one case the caption, choose between special icons and the general
 * control shapes, so these strings must match the ones set on the components. Changing a palette
 * member without going through setTheme leaves the JUCE colour IDs at their former values.
 */
#include "Theme.h"

namespace vorelui
{

namespace
{
// Values are 0xAARRGGBB. The rows below are filled by position, so a new field needs a value at
// the same place in each row, and setTheme has to copy it to a member.
struct Palette
{
    juce::uint32 background, panel, panelRaised, control, outline, text, textDim, accent, accentLight, accentText,
        warning;
};

// Indexed by theme: White, Light Gray, Dark Gray, Graphite, Sunset.
constexpr Palette palettes[Theme::numThemes] = {
    { 0xfff1f3f6, 0xfffafbfc, 0xfff4f6f9, 0xffffffff, 0xffadb9c9, 0xff11213e, 0xff54647b, 0xff0064ff, 0xff399ae8,
      0xff263b59, 0xffb91638 },
    { 0xffcbd2da, 0xffd6dce3, 0xffe2e7ed, 0xfff1f4f8, 0xff94a2b3, 0xff11213e, 0xff54647b, 0xff0064ff, 0xff399ae8,
      0xff263b59, 0xffb91638 },
    { 0xff25282d, 0xff2e3238, 0xff353a42, 0xff454b55, 0xff596371, 0xffe9eef8, 0xffaab5c6, 0xff1678ff, 0xff91bcff,
      0xffd5e2ff, 0xffff657b },
    { 0xff0e1013, 0xff15171c, 0xff1c2026, 0xff262b34, 0xff373f4b, 0xffedf2fa, 0xff9aa7ba, 0xff2582ff, 0xffa6caff,
      0xffdfebff, 0xffff526b },
    { 0xff151021, 0xff21172c, 0xff302139, 0xff40304c, 0xff594166, 0xfff6edf8, 0xffcfbdd8, 0xffff7ba3, 0xff56e3d0,
      0xfff1c8ff, 0xffffaa87 },
};

// Same order as the palettes table; both are indexed through paletteIndexFor, so a theme added to
// one needs its entry in the other and a wider range check there.
const char* const themeNames[Theme::numThemes] = { "White", "Light Gray", "Dark Gray", "Graphite", "Sunset" };

constexpr double driveZoneStartDb = 24.0; // the drive knob's base range ends here

// Factor multiplied into alpha by the draw methods. JUCE reports a component as disabled when a
// parent is disabled too, so a control in a disabled panel fades as well.
float enabledAlpha (const juce::Component& component) noexcept
{
    return component.isEnabled() ? 1.0f : 0.35f;
}

// Keeps both table lookups in bounds for arbitrary integers: 3 stays 3, while -1 or 7 becomes 1,
// the Light Gray row. The test relies on the enum running without gaps from white to sunset.
int paletteIndexFor (int index) noexcept
{
    return (index >= Theme::white && index <= Theme::sunset) ? index : Theme::lightGray;
}
} // namespace

Theme::Theme()
{
    // Without this the colour members would stay transparent black until somebody called setTheme.
    setTheme (lightGray);
}

Theme::~Theme() = default;

juce::String Theme::themeName (int index)
{
    return themeNames[paletteIndexFor (index)];
}

void Theme::setTheme (int index)
{
    // The raw index is stored, yet the family tests still agree with the fallback palette: 9
    // selects row 1, and since it is neither Sunset nor dark it counts as light. It must be set
    // before applyColourIds, which asks textOnAccent and so reads it.
    themeIndex = index;

    const auto& p = palettes[paletteIndexFor (index)];
    background = juce::Colour (p.background);
    panel = juce::Colour (p.panel);
    panelRaised = juce::Colour (p.panelRaised);
    control = juce::Colour (p.control);
    outline = juce::Colour (p.outline);
    text = juce::Colour (p.text);
    textDim = juce::Colour (p.textDim);
    accent = juce::Colour (p.accent);
    accentLight = juce::Colour (p.accentLight);
    accentText = juce::Colour (p.accentText);
    warning = juce::Colour (p.warning);

    // Has to come last, because it reads the members assigned above; run earlier it would publish
    // the previous theme's colours.
    applyColourIds();
}

juce::Colour Theme::textOnAccent() const noexcept
{
    // The Sunset accent is a light pink, so it takes a near-black text; the accents of the other
    // palettes are blues that carry white.
    return isSunset() ? juce::Colour (sunsetTextOnAccentArgb) : juce::Colours::white;
}

// Copies the current members into the look and feel's colour table, where JUCE's own widgets and
// the findColour calls below look them up. A colour set on a component itself still takes
// precedence over these entries.
void Theme::applyColourIds()
{
    const auto onAccent = textOnAccent();

    setColour (juce::ResizableWindow::backgroundColourId, background);
    setColour (juce::Label::textColourId, text);
    setColour (juce::Slider::textBoxTextColourId, text);
    setColour (juce::Slider::textBoxBackgroundColourId, panelRaised);
    setColour (juce::Slider::textBoxOutlineColourId, outline.withAlpha (0.7f));
    setColour (juce::Slider::textBoxHighlightColourId, accent.withAlpha (0.25f));
    setColour (juce::Slider::thumbColourId, accent);
    setColour (juce::Slider::trackColourId, accent);
    setColour (juce::Slider::backgroundColourId, outline);
    setColour (juce::TextButton::buttonColourId, panelRaised);
    setColour (juce::TextButton::buttonOnColourId, accent);
    setColour (juce::TextButton::textColourOffId, text);
    setColour (juce::TextButton::textColourOnId, onAccent);
    setColour (juce::ToggleButton::textColourId, text);
    setColour (juce::ToggleButton::tickColourId, accent);
    setColour (juce::ComboBox::backgroundColourId, panelRaised);
    setColour (juce::ComboBox::outlineColourId, outline);
    setColour (juce::ComboBox::textColourId, text);
    setColour (juce::PopupMenu::backgroundColourId, panel);
    setColour (juce::PopupMenu::textColourId, text);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, accent);
    setColour (juce::PopupMenu::highlightedTextColourId, onAccent);
    setColour (juce::PopupMenu::headerTextColourId, textDim);
    setColour (juce::TooltipWindow::backgroundColourId, control);
    setColour (juce::TooltipWindow::textColourId, text);
    setColour (juce::TooltipWindow::outlineColourId, outline);
    setColour (juce::AlertWindow::backgroundColourId, panel);
    setColour (juce::AlertWindow::textColourId, text);
    setColour (juce::AlertWindow::outlineColourId, outline);
    setColour (juce::TextEditor::backgroundColourId, panelRaised);
    setColour (juce::TextEditor::textColourId, text);
    setColour (juce::TextEditor::highlightColourId, accent.withAlpha (0.25f));
    setColour (juce::TextEditor::outlineColourId, outline);
    setColour (juce::TextEditor::focusedOutlineColourId, accent);
}

Theme& Theme::forComponent (const juce::Component& component)
{
    // getLookAndFeel searches the component and then its parents, so a child without its own look
    // and feel finds the editor's Theme. The cast gives null when the result is some other look
    // and feel.
    if (auto* theme = dynamic_cast<Theme*> (&component.getLookAndFeel()))
        return *theme;

    // Built on the first call that needs it and then shared, so a change made through the returned
    // reference would show in every component that falls back to it.
    static Theme fallback;
    return fallback;
}

juce::Font Theme::font (float height, int styleFlags) const
{
    // The mask drops other bits, such as JUCE's underline flag of 4, and works because bold and
    // italic have the same values as in juce::Font. At uiScale 1.5 a height of 12 gives 18.
    return juce::Font (juce::Font::getDefaultSansSerifFontName(), height * uiScale, styleFlags & (bold | italic));
}

juce::Colour Theme::channelColour (int placement) const
{
    // After the clamp, placements 1 to 4 index four-entry tables as placement - 1; for example 9
    // becomes 4 and reads entry 3. Placement 0 returns before that subtraction.
    placement = juce::jlimit (0, 4, placement);
    if (placement == 0)
        return accent;

    if (isSunset())
    {
        // Not a static table like the two below, because one entry is the accentLight member and
        // follows the current palette.
        const juce::Colour sunsetColours[] = { juce::Colour (0xffaa8aff), accentLight, juce::Colour (0xfffbaa86),
                                               juce::Colour (0xffb4b5ff) };
        return sunsetColours[placement - 1];
    }

    static constexpr juce::uint32 light[] = { 0xff1536a6, 0xff008aa8, 0xff3f77ae, 0xff52687f };
    static constexpr juce::uint32 dark[] = { 0xff8499ff, 0xff2cbbef, 0xff5c91c7, 0xff8fa5be };
    return juce::Colour ((isDarkFamily() ? dark : light)[placement - 1]);
}

void Theme::drawPanel (juce::Graphics& g, juce::Rectangle<float> r) const
{
    // Both ends share the same x, which makes the gradient run straight down.
    g.setGradientFill (juce::ColourGradient (panel.brighter (0.025f), r.getX(), r.getY(), panel.darker (0.025f),
                                             r.getX(), r.getBottom(), false));
    g.fillRoundedRectangle (r, 4.0f);

    g.setColour (outline.withAlpha (0.8f));
    // The half-pixel inset puts the one-pixel stroke on whole pixels: for x 10 and width 100 the
    // line runs from 10.5 to 109.5 and covers 10 to 110. The jmax calls keep a tiny panel from
    // producing a negative size.
    g.drawRoundedRectangle (r.getX() + 0.5f, r.getY() + 0.5f, juce::jmax (0.0f, r.getWidth() - 1.0f),
                            juce::jmax (0.0f, r.getHeight() - 1.0f), 4.0f, 1.0f);

    g.setColour (control.withAlpha (0.7f));
    // Starts and ends 4 pixels in, the corner radius, so that the highlight stays on the straight
    // part of the top edge.
    g.drawLine (r.getX() + 4.0f, r.getY() + 1.0f, r.getRight() - 4.0f, r.getY() + 1.0f, 1.0f);
}

void Theme::drawBandBadge (juce::Graphics& g, juce::Point<float> centre, juce::Colour colour, int number, bool selected,
                           bool hovered) const
{
    const auto r = (selected ? 10.0f : 9.0f) * uiScale;
    const auto d = 2.0f * r;
    const juce::Rectangle<float> square (centre.x - r, centre.y - r, d, d);

    if (selected || hovered)
    {
        // The halo reaches 3 pixels beyond the circle at any scale: a selected badge at scale 1 is
        // 20 pixels wide and its halo 26.
        g.setColour (colour.withAlpha (0.15f));
        g.fillEllipse (square.getX() - 3.0f, square.getY() - 3.0f, juce::jmax (0.0f, d + 6.0f),
                       juce::jmax (0.0f, d + 6.0f));
    }

    g.setColour (selected ? colour : control);
    g.fillEllipse (square);
    g.setColour (colour);
    g.drawEllipse (square, 1.4f);

    auto numberColour = colour;
    // An unselected number uses the band colour on the control fill. A selected one sits on the
    // band colour itself, so it turns white, except that in the Dark Gray, Graphite and Sunset
    // themes a band colour brighter than 0.52 gets the dark background colour for contrast.
    if (selected)
        numberColour =
            (isLightFamily() || colour.getPerceivedBrightness() <= 0.52f) ? juce::Colours::white : background;

    g.setColour (numberColour);
    g.setFont (font (11.0f, bold));
    // The text box is 2 pixels larger than the circle on each side, which gives two-digit numbers
    // more room before they are shortened with an ellipsis.
    g.drawText (juce::String (number),
                juce::Rectangle<float> (square.getX() - 2.0f, square.getY() - 2.0f, juce::jmax (0.0f, d + 4.0f),
                                        juce::jmax (0.0f, d + 4.0f)),
                juce::Justification::centred, true);
}

void Theme::drawRangeHandle (juce::Graphics& g, juce::Point<float> c, juce::Colour colour, bool active) const
{
    const juce::Rectangle<float> handle (c.x - 5.0f, c.y - 7.0f, 10.0f, 14.0f);
    g.setColour (panelRaised);
    g.fillRoundedRectangle (handle, 2.0f);

    g.setColour (colour.withAlpha (active ? 1.0f : 0.65f));
    g.drawRoundedRectangle (handle, 2.0f, 1.0f);

    // Two open chevrons around the centre, the upper with its tip at c.y - 4 and the lower at c.y
    // + 4, pointing away from each other.
    g.drawLine (c.x - 2.0f, c.y - 2.0f, c.x, c.y - 4.0f, 1.0f);
    g.drawLine (c.x, c.y - 4.0f, c.x + 2.0f, c.y - 2.0f, 1.0f);
    g.drawLine (c.x - 2.0f, c.y + 2.0f, c.x, c.y + 4.0f, 1.0f);
    g.drawLine (c.x, c.y + 4.0f, c.x + 2.0f, c.y + 2.0f, 1.0f);
}

//==============================================================================
juce::Font Theme::getTextButtonFont (juce::TextButton&, int)
{
    // Ignores the button height. drawButtonText below picks its own sizes, so changing this value
    // does not change the captions drawn there.
    return font (12.0f);
}

juce::Font Theme::getPopupMenuFont()
{
    // JUCE measures menu items with this font, so keep it equal to the 12.4 used in
    // drawPopupMenuItem, or the measured widths no longer match the drawn text.
    return font (12.4f);
}

juce::Font Theme::getComboBoxFont (juce::ComboBox&)
{
    return font (12.0f);
}

juce::Font Theme::getLabelFont (juce::Label& label)
{
    // Label fonts are taken as they are, without uiScale. Those made with font() are already
    // scaled: 11 at scale 1.5 is 16.5, and scaling again here would give 24.75.
    return label.getFont();
}

void Theme::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool highlighted,
                                  bool down)
{
    const auto id = button.getComponentID();
    // JUCE calls this before drawButtonText. The band switch is drawn completely there, and the
    // analyzer button shows its caption without a box.
    if (id == "analyzerOptions" || id == "bandActive")
        return;

    const auto e = enabledAlpha (button);
    const auto bounds = button.getLocalBounds().toFloat();
    const juce::Rectangle<float> r (0.5f, 0.5f, juce::jmax (0.0f, bounds.getWidth() - 1.0f),
                                    juce::jmax (0.0f, bounds.getHeight() - 1.0f));

    const bool on = button.getToggleState();
    // Looked up on the button, so a single button can carry its own "on" colour; the other states
    // use the theme's members directly.
    const auto onColour = button.findColour (juce::TextButton::buttonOnColourId);
    // The toggled state wins over hovering, and pressing then darkens whichever colour was chosen.
    auto base = on ? onColour : (highlighted ? control : panelRaised);
    if (down)
        base = base.darker (0.08f);

    // A toggled Sunset button blends 55% of the way to the fixed end colour, giving a visible
    // two-colour gradient; all other cases only darken slightly. The alpha factor is applied after
    // the mixing so that both ends fade equally when disabled.
    const auto bottom = ((isSunset() && on) ? base.interpolatedWith (juce::Colour (sunsetGradientEndArgb), 0.55f)
                                            : base.darker (0.035f))
                            .withMultipliedAlpha (e);
    const auto top = base.brighter (0.025f).withMultipliedAlpha (e);

    g.setGradientFill (juce::ColourGradient::vertical (top, r.getY(), bottom, r.getBottom()));
    g.fillRoundedRectangle (r, 3.0f);

    g.setColour ((on ? onColour.darker (0.05f) : (highlighted ? accent : outline)).withMultipliedAlpha (e));
    g.drawRoundedRectangle (r, 3.0f, 0.9f);

    g.setColour (on ? juce::Colours::white.withAlpha (0.13f) : control.withAlpha (0.6f));
    g.drawLine (r.getX() + 3.0f, r.getY() + 1.0f, r.getRight() - 3.0f, r.getY() + 1.0f, 0.7f);
}

void Theme::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // Each icon branch below returns by itself; an ID that matches none of them reaches the plain
    // caption at the end.
    const auto id = button.getComponentID();
    const auto s = uiScale;
    const bool on = button.getToggleState();
    const bool enabled = button.isEnabled();

    const auto bounds = button.getLocalBounds();
    // Kept in whole pixels because drawFittedText takes an integer rectangle; the icons use the
    // float copy to centre exactly.
    const juce::Rectangle<int> a (bounds.getX() + 4, bounds.getY() + 1, juce::jmax (0, bounds.getWidth() - 8),
                                  juce::jmax (0, bounds.getHeight() - 2));
    const auto area = a.toFloat();
    const auto cx = area.getCentreX();
    const auto cy = area.getCentreY();

    if (id == "closeBand")
    {
        g.setColour (text);
        g.drawLine (cx - 4.0f, cy - 4.0f, cx + 4.0f, cy + 4.0f, 1.3f);
        g.drawLine (cx - 4.0f, cy + 4.0f, cx + 4.0f, cy - 4.0f, 1.3f);
        return;
    }

    if (id == "themeSwitch")
    {
        const juce::Rectangle<float> circle (cx - 7.5f, cy - 7.5f, 15.0f, 15.0f);
        g.setColour (text);
        g.drawEllipse (circle, 1.3f);

        // Restores the clip region when the branch returns, so the half-circle clip does not
        // affect later drawing.
        juce::Graphics::ScopedSaveState state (g);
        // Clipping to the left 8 of 15 pixels makes the fill cover about half the disc: with cx
        // 20.5 the circle spans 13 to 28 and the clip 13 to 21.
        g.reduceClipRegion (juce::roundToInt (circle.getX()), juce::roundToInt (circle.getY()), 8, 15);
        g.fillEllipse (circle);
        return;
    }

    if (id == "bandActive")
    {
        const juce::Rectangle<float> track (cx - 15.0f * s, cy - 8.0f * s, 30.0f * s, 16.0f * s);
        g.setColour (on ? accent : outline);
        g.fillRoundedRectangle (track, 8.0f * s);

        g.setColour (juce::Colours::white);
        // The 12-unit knob keeps a margin of 2 at either end of the 30-unit track: off starts at
        // 2, on ends at 16 + 12 = 28.
        g.fillEllipse (track.getX() + (on ? 16.0f : 2.0f) * s, track.getY() + 2.0f * s, 12.0f * s, 12.0f * s);
        return;
    }

    if (id == "presetPrev" || id == "presetNext")
    {
        // The sign mirrors the chevron. For presetPrev the offset is negative, which puts the tip
        // left of centre and the open ends right of it.
        const auto o = (id == "presetPrev" ? -2.0f : 2.0f) * s;
        juce::Path chevron;
        chevron.startNewSubPath (cx - o, cy - 4.0f * s);
        chevron.lineTo (cx + o, cy);
        chevron.lineTo (cx - o, cy + 4.0f * s);

        g.setColour (text);
        g.strokePath (chevron,
                      juce::PathStrokeType (1.5f * s, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        return;
    }

    if (id == "clipExpand")
    {
        juce::Path arrow;
        arrow.startNewSubPath (cx - 4.0f * s, cy - 8.0f * s);
        arrow.lineTo (cx + 5.0f * s, cy - 17.0f * s);
        // A second sub-path draws the two sides of the arrow head, which meet at the end of the
        // diagonal shaft.
        arrow.startNewSubPath (cx, cy - 17.0f * s);
        arrow.lineTo (cx + 5.0f * s, cy - 17.0f * s);
        arrow.lineTo (cx + 5.0f * s, cy - 12.0f * s);

        g.setColour (text);
        g.strokePath (arrow, juce::PathStrokeType (1.4f * s));

        g.setColour (outline);
        // The rule separates the arrow above from the caption, which fills the space from cy down
        // to the bottom.
        g.drawHorizontalLine ((int) (cy - 2.0f * s), area.getX() + 2.0f, area.getRight() - 2.0f);

        g.setColour (text);
        g.setFont (font (10.0f));
        g.drawText ("Expand",
                    juce::Rectangle<float> (area.getX(), cy, area.getWidth(), juce::jmax (0.0f, area.getBottom() - cy)),
                    juce::Justification::centred, true);
        return;
    }

    if (id == "headerUndo" || id == "headerRedo" || id == "headerSettings")
    {
        const auto colour = text.withAlpha (enabled ? 1.0f : 0.4f);
        // The icon is centred 11 units from the left edge and the caption starts at 22, so the two
        // columns have to be moved together.
        const auto ix = area.getX() + 11.0f * s;
        const auto iy = cy;
        g.setColour (colour);

        if (id == "headerSettings")
        {
            juce::Path gear;
            for (int i = 0; i < 32; ++i)
            {
                const auto theta = juce::MathConstants<float>::twoPi * (float) i / 32.0f;
                // Four points make one tooth, so 32 points give 8 teeth. Points with phase 3 and
                // the following 0 lie on the outer radius, 1 and 2 on the inner: 3 and 4 are
                // outer, 5 and 6 inner. The last point, 31, and point 0 close up into a tooth as
                // well.
                const auto phase = i % 4;
                const auto radius = (phase == 0 || phase == 3 ? 7.0f : 5.4f) * s;
                const juce::Point<float> p (ix + radius * std::sin (theta), iy + radius * std::cos (theta));
                if (i == 0)
                    gear.startNewSubPath (p);
                else
                    gear.lineTo (p);
            }
            gear.closeSubPath();
            gear.addEllipse (ix - 2.5f * s, iy - 2.5f * s, 5.0f * s, 5.0f * s);
            // Even-odd filling turns the inner ellipse into a hole; with the non-zero rule the
            // result would depend on the direction in which the two outlines run.
            gear.setUsingNonZeroWinding (false);
            g.fillPath (gear);
        }
        else
        {
            const auto d = (id == "headerUndo" ? -1.0f : 1.0f) * s;
            juce::Path curve;
            curve.startNewSubPath (ix - 4.0f * d, iy + 5.0f * s);
            curve.cubicTo (ix + 7.0f * d, iy + 5.0f * s, ix + 7.0f * d, iy - 4.0f * s, ix - 5.0f * d, iy - 4.0f * s);
            curve.lineTo (ix - 2.0f * d, iy - 7.0f * s);
            curve.startNewSubPath (ix - 5.0f * d, iy - 4.0f * s);
            curve.lineTo (ix - 2.0f * d, iy - s);
            g.strokePath (curve, juce::PathStrokeType (1.4f * s));
        }

        const auto textLeft = area.getX() + 22.0f * s;
        g.setFont (font (11.0f));
        g.drawText (button.getButtonText(),
                    juce::Rectangle<float> (textLeft, area.getY(), juce::jmax (0.0f, area.getRight() - textLeft),
                                            area.getHeight()),
                    juce::Justification::centred, true);
        return;
    }

    const bool small = (id == "analyzerOptions");
    g.setFont (small ? font (10.0f) : font (11.5f, bold));

    juce::Colour colour;
    // In Sunset the fixed dark text is used for a toggled button even if the button has its own
    // textColourOnId; elsewhere such an override is respected.
    if (isSunset() && on)
        colour = juce::Colour (sunsetTextOnAccentArgb);
    else
        colour = button.findColour (on ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId);
    g.setColour (colour.withMultipliedAlpha (enabled ? 1.0f : 0.4f));
    // One line only: a long caption is squeezed first and then cut short.
    g.drawFittedText (button.getButtonText(), a, juce::Justification::centred, 1);
}

void Theme::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool)
{
    const auto e = enabledAlpha (button);
    const auto s = uiScale;
    const bool on = button.getToggleState();
    const auto bounds = button.getLocalBounds().toFloat();
    const juce::Rectangle<float> r (bounds.getX() + 2.0f, bounds.getY() + 2.0f,
                                    juce::jmax (0.0f, bounds.getWidth() - 4.0f),
                                    juce::jmax (0.0f, bounds.getHeight() - 4.0f));
    const auto id = button.getComponentID();

    // These two IDs are drawn as filled push buttons with a centred caption; any other toggle
    // becomes a sliding switch with its caption on the right.
    if (id == "trace" || id == "globalBypass")
    {
        g.setColour ((on ? accent : (highlighted ? control : panelRaised)).withMultipliedAlpha (e));
        g.fillRoundedRectangle (r, 3.0f);
        g.setColour ((on ? accent : outline).withMultipliedAlpha (e));
        g.drawRoundedRectangle (r, 3.0f, 0.8f);

        g.setColour ((on ? juce::Colours::white : text).withMultipliedAlpha (e));
        g.setFont (font (10.5f, bold));
        g.drawText (button.getButtonText(), r, juce::Justification::centred, true);
        return;
    }

    const juce::Rectangle<float> track (r.getX(), r.getCentreY() - 7.5f * s, 27.0f * s, 15.0f * s);
    g.setColour ((on ? accent : outline).withMultipliedAlpha (e));
    g.fillRoundedRectangle (track, 7.5f);

    g.setColour (juce::Colours::white.withMultipliedAlpha (e));
    // The 11-unit knob sits 2 units from either end of the 27-unit track, since 14 + 11 = 25, and
    // 2 units from its top and bottom.
    g.fillEllipse (track.getX() + (on ? 14.0f : 2.0f) * s, track.getY() + 2.0f * s, 11.0f * s, 11.0f * s);

    const auto label = button.getButtonText();
    // Chosen by the visible caption, not by the component ID, so renaming or translating that
    // button would lose the larger heading layout.
    const bool clip = (label == "CLIP");
    const auto textLeft = r.getX() + (clip ? 40.0f : 33.0f) * s;
    g.setColour (text.withMultipliedAlpha (e));
    g.setFont (font (clip ? 18.0f : 10.5f, bold));
    g.drawText (label,
                juce::Rectangle<float> (textLeft, r.getY(), juce::jmax (0.0f, r.getRight() - textLeft), r.getHeight()),
                juce::Justification::centredLeft, true);
}

void Theme::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.fillAll (panel);
    g.setColour (outline);
    g.drawRect (0, 0, width, height, 1);
}

void Theme::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                               bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& itemText,
                               const juce::String& shortcutKeyText, const juce::Drawable* icon,
                               const juce::Colour* textColour)
{
    if (isSeparator)
    {
        g.setColour (outline.withAlpha (0.5f));
        g.drawHorizontalLine (area.getY() + area.getHeight() / 2, (float) area.getX() + 8.0f,
                              (float) area.getRight() - 8.0f);
        return;
    }

    const juce::Rectangle<int> r (area.getX() + 7, area.getY() + 1, juce::jmax (0, area.getWidth() - 14),
                                  juce::jmax (0, area.getHeight() - 2));

    juce::Colour colour;
    // A highlighted but inactive item gets no accent bar and keeps its dimmed text. On the bar a
    // custom text colour is ignored, because it may not be readable against the accent.
    if (isHighlighted && isActive)
    {
        g.setColour (accent);
        g.fillRect (area);
        colour = textOnAccent();
    }
    else
    {
        colour = textColour != nullptr ? *textColour : text;
    }
    colour = colour.withMultipliedAlpha (isActive ? 1.0f : 0.45f);

    const auto menuFont = font (12.4f);
    g.setFont (menuFont);

    // The row is cut up from the outside in, and the item text gets what remains. For an area 200
    // wide with submenu and shortcut: 186 after padding, 167 after the icon column, 157 after the
    // arrow, 78 for the shortcut and 79 for the text.
    auto rest = r;
    // Removed even when there is neither icon nor tick, so that all item texts start at the same
    // x.
    const auto iconColumn = rest.removeFromLeft (juce::jmin (r.getWidth(), 19));

    if (icon != nullptr)
    {
        // An icon takes the place of the tick, so a ticked item with an icon shows the icon alone.
        icon->drawWithin (g, iconColumn.toFloat(), juce::RectanglePlacement::centred, isActive ? 1.0f : 0.4f);
    }
    else if (isTicked)
    {
        const auto m = (float) (r.getY() + r.getHeight() / 2);
        const auto x = (float) area.getX();
        juce::Path tick;
        tick.startNewSubPath (x + 9.0f, m);
        tick.lineTo (x + 13.0f, m + 4.0f);
        tick.lineTo (x + 20.0f, m - 4.0f);
        g.setColour (colour);
        g.strokePath (tick, juce::PathStrokeType (1.4f));
    }

    g.setColour (colour);

    // Taken before the shortcut, which keeps the arrow at the far right.
    if (hasSubMenu)
        g.drawText (">", rest.removeFromRight (juce::jmin (rest.getWidth(), 10)), juce::Justification::centred, false);

    if (shortcutKeyText.isNotEmpty())
    {
        g.setFont (font (10.0f));
        // Limited to half of the remaining width, so a long shortcut cannot push out the item
        // text.
        g.drawText (shortcutKeyText, rest.removeFromRight (juce::jmin (rest.getWidth() / 2, 85)),
                    juce::Justification::centredRight, true);
        // The shortcut switched to a smaller font, so the menu font has to be restored before the
        // item text is drawn.
        g.setFont (menuFont);
    }

    g.drawFittedText (itemText, rest, juce::Justification::centredLeft, 1);
}

void Theme::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const juce::Rectangle<float> r (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f);

    if (box.getComponentID() == "eqRange")
    {
        g.setColour (accent);
        g.fillRoundedRectangle (r, 3.0f);
        g.setColour (juce::Colours::white);
        g.setFont (font (12.0f, bold));
        g.drawText ("EQ", r, juce::Justification::centred, true);
        return;
    }

    g.setGradientFill (juce::ColourGradient::vertical (control, 0.5f, panelRaised, (float) height - 0.5f));
    g.fillRoundedRectangle (r, 3.0f);
    // Passing true also counts focus held by a child, such as the box's own text label.
    g.setColour (box.hasKeyboardFocus (true) ? accent : outline);
    g.drawRoundedRectangle (r, 3.0f, 0.9f);

    const auto ax = (float) width - 12.0f * uiScale;
    const auto m = (float) height / 2.0f;
    juce::Path arrow;
    arrow.startNewSubPath (ax - 3.0f, m - 2.0f);
    arrow.lineTo (ax, m + 1.0f);
    arrow.lineTo (ax + 3.0f, m - 2.0f);
    g.setColour (text.withAlpha (box.isEnabled() ? 1.0f : 0.4f));
    g.strokePath (arrow, juce::PathStrokeType (1.1f));
}

void Theme::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The base class places the label and gives it the font from getComboBoxFont, so it runs
    // before the special case.
    LookAndFeel_V4::positionComboBoxText (box, label);

    // The range box shows only its "EQ" block, never the chosen item's text.
    if (box.getComponentID() == "eqRange")
        label.setVisible (false);
}

// Draws a horizontal bar whatever the slider style is. sliderPos is an x coordinate in pixels, not
// a proportion, and the minimum and maximum positions are not used.
void Theme::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float, float,
                              const juce::Slider::SliderStyle, juce::Slider& slider)
{
    const auto s = uiScale;
    const auto m = (float) y + (float) height / 2.0f;
    const auto left = (float) x;

    g.setColour (outline.withAlpha (0.65f));
    g.fillRoundedRectangle (left, m - 2.0f * s, (float) width, 4.0f * s, 2.0f);

    // Skips the fill when it would have no width. The jmin stops it at the right end: for x 10 and
    // width 100, position 60 fills 50 pixels and 120 fills 100.
    if (sliderPos > left)
    {
        g.setColour (accent.withAlpha (slider.isEnabled() ? 1.0f : 0.3f));
        g.fillRoundedRectangle (left, m - 2.0f * s, juce::jmin (sliderPos, left + (float) width) - left, 4.0f * s,
                                2.0f);
    }

    const juce::Rectangle<float> thumb (sliderPos - 6.0f * s, m - 6.0f * s, 12.0f * s, 12.0f * s);
    g.setColour (control);
    g.fillEllipse (thumb);
    g.setColour (outline);
    g.drawEllipse (thumb, 0.9f);
}

void Theme::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float p, float a0, float a1,
                              juce::Slider& slider)
{
    const auto s = uiScale;
    const auto e = enabledAlpha (slider);
    const auto cx = (float) x + (float) width / 2.0f;
    const auto cy = (float) y + (float) height / 2.0f;
    // Leaves 2 pixels on each side and one more for the ring: 60 x 50 gives 46 / 2 - 1 = 22. The
    // lower limit of 2 keeps a knob without any size from getting a negative radius.
    const auto R = juce::jmax (
        juce::jmin ((float) juce::jmax (0, width - 4), (float) juce::jmax (0, height - 4)) / 2.0f - 1.0f, 2.0f);

    // The drive knob marks the range above 24 dB; for any other knob the zone never starts.
    auto t = 1.0f;
    // The slider converts the threshold with its own range and skew, so the zone starts exactly
    // where the knob reads that value.
    if (slider.getComponentID() == "kestrumDriveKnob")
        t = (float) slider.valueToProportionOfLength (driveZoneStartDb);
    // How far the knob is into the zone, from 0 to 1. On a linear 0 to 48 range t would be 0.5,
    // and p = 0.75 gives z = 0.5. The t < 1 test prevents a division by zero.
    const auto z = (p > t && t < 1.0f) ? juce::jlimit (0.0f, 1.0f, (p - t) / (1.0f - t)) : 0.0f;
    // Smoothstep curve, flat at both ends, so the warning tint grows without a visible jump: z
    // 0.25 gives about 0.16, 0.5 gives 0.5.
    const auto heat = z * z * (3.0f - 2.0f * z);
    const bool inZone = p > t;

    g.setColour (juce::Colours::black.withAlpha ((isLightFamily() ? 0.17f : 0.3f) * e));
    g.fillEllipse (cx - R + s, cy - R + 2.0f * s, 2.0f * R, 2.0f * R);

    const auto r2 = R - 2.0f * s;
    juce::Colour bodyTop, bodyBottom;
    // Body colours are fixed per family and not part of the palette. The last branch serves both
    // Dark Gray and Sunset.
    if (isLightFamily())
    {
        bodyTop = juce::Colour (0xfffafcfe);
        bodyBottom = juce::Colour (0xffb4bfc9);
    }
    else if (themeIndex == graphite)
    {
        bodyTop = juce::Colour (0xff606a78);
        bodyBottom = juce::Colour (0xff2a313a);
    }
    else
    {
        bodyTop = juce::Colour (0xff84909f);
        bodyBottom = juce::Colour (0xff414a56);
    }
    // The warning tint is a hint only, at most 10% at the top and 18% at the bottom. Alpha is set
    // after blending, so the disabled fade applies to the final colour.
    bodyTop = bodyTop.interpolatedWith (warning, 0.1f * heat).withAlpha (e);
    bodyBottom = bodyBottom.interpolatedWith (warning.darker (0.4f), 0.18f * heat).withAlpha (e);
    g.setGradientFill (
        juce::ColourGradient (bodyTop, cx - 0.55f * r2, cy - r2, bodyBottom, cx + 0.7f * r2, cy + r2, false));
    g.fillEllipse (cx - r2, cy - r2, 2.0f * r2, 2.0f * r2);

    const auto rimAlpha = isLightFamily() ? 0.55f : (themeIndex == graphite ? 0.1f : 0.15f);
    g.setColour (juce::Colours::white.withAlpha (rimAlpha * e));
    g.drawEllipse (cx - r2 + s, cy - r2 + s, 2.0f * (r2 - s), 2.0f * (r2 - s), 0.7f * s);

    g.setColour ((themeIndex == graphite ? outline.brighter (0.2f) : textDim).withAlpha (0.85f * e));
    g.drawEllipse (cx - R, cy - R, 2.0f * R, 2.0f * R, 3.0f * s);

    // v is the pointer's angle and u the angle where the zone starts; with t = 1 the latter equals
    // a1, the end of the travel.
    const auto v = a0 + p * (a1 - a0);
    const auto u = a0 + t * (a1 - a0);
    const auto roundedStroke = [] (float thickness)
    { return juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded); };
    // Angles run clockwise from the top, as they do for getPointOnCircumference, which is why the
    // ticks and the pointer line up with these arcs.
    const auto arc = [&] (float from, float to)
    {
        juce::Path path;
        path.addCentredArc (cx, cy, R, R, 0.0f, from, to, true);
        return path;
    };

    g.setColour (accent.withAlpha (e));
    // Ends at the threshold once the knob is in the zone; the warning arc below continues from
    // there to the pointer.
    g.strokePath (arc (a0, inZone ? u : v), roundedStroke (3.3f * s));

    if (inZone)
    {
        g.setColour (warning.withAlpha (0.2f * e));
        g.strokePath (arc (u, a1), juce::PathStrokeType (3.3f * s));

        for (int i = 0; i < 4; ++i)
        {
            // Ticks at the start, the thirds and the end of the zone: from 1.0 to 2.5 radians they
            // fall at 1.0, 1.5, 2.0 and 2.5. The first uses the text colour to mark the threshold.
            const auto theta = u + (float) i * (a1 - u) / 3.0f;
            const auto inner = juce::Point<float> (cx, cy).getPointOnCircumference (R - 4.0f * s, theta);
            const auto outer = juce::Point<float> (cx, cy).getPointOnCircumference (R + s, theta);
            g.setColour (i == 0 ? text.withAlpha (0.75f * e) : warning.withAlpha (0.45f * e));
            g.drawLine ({ inner, outer }, 0.8f * s);
        }

        const auto hot = arc (u, v);
        g.setColour (warning.withAlpha (0.12f * heat * e));
        // The wide, faint glow goes first so that the solid arc lies on top of it. Its alpha
        // follows heat, so it starts from nothing at the threshold.
        g.strokePath (hot, roundedStroke ((7.0f + heat) * s));
        g.setColour (warning.withAlpha (e));
        g.strokePath (hot, roundedStroke ((3.3f + 0.6f * heat) * s));
    }

    const juce::Point<float> centre (cx, cy);
    g.setColour (text.withAlpha (e));
    g.drawLine ({ centre.getPointOnCircumference (0.5f * R, v), centre.getPointOnCircumference (0.79f * R, v) },
                2.0f * s);
}

juce::Label* Theme::createSliderTextBox (juce::Slider& slider)
{
    auto* box = LookAndFeel_V4::createSliderTextBox (slider);
    // The size is fixed with the uiScale of this moment; a later scale change does not by itself
    // resize the text.
    box->setFont (font (11.0f));
    box->setJustificationType (juce::Justification::centred);
    // Prevents JUCE from squeezing the digits horizontally when the value is wider than the box.
    box->setMinimumHorizontalScale (1.0f);
    box->setBorderSize ({ 0, 2, 0, 2 });
    return box;
}

} // namespace vorelui
