/*
 * Checks a Theme by its palette values and by what it paints: the drawing tests render into
 * off-screen images, then count pixels of a colour, measure the bounds of the ink or compare whole
 * images. The predicates built by near, and inked by default, decide which pixels count, so one
 * pair of scanning helpers serves all the drawing tests. The two parameterized fixtures set their
 * palette from the test parameter before the test body runs. Several drawing lambdas write uiScale
 * into the fixture's theme, so the scale of the latest call stays in force until the next one sets
 * it.
 */
#include "ui/editor/Theme.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using vorelui::Theme;

namespace
{
using PixelTest = std::function<bool (juce::Colour)>;

// Draws through JUCE's software renderer whatever the platform's native image type is. With the
// default transparent fill, alpha alone tells drawn from untouched pixels; callers that pass an
// opaque fill have to look for colours instead, since there every pixel already has full alpha.
juce::Image render (int w, int h, const std::function<void (juce::Graphics&)>& draw,
                    juce::Colour fill = juce::Colours::transparentBlack)
{
    juce::Image image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    image.clear (image.getBounds(), fill);
    juce::Graphics g (image);
    draw (g);
    return image;
}

// Takes the largest difference of any one channel, not a sum, and ignores alpha: (10, 20, 30)
// against (12, 15, 30) gives 5.
int channelDistance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs ((int) a.getRed() - (int) b.getRed()),
                       std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()));
}

// Builds a predicate that holds its colour and tolerance by value, so it can be stored and used
// after this call returns. The alpha limit leaves out faint edge pixels on a transparent image,
// whose colour may match although they are hardly visible. White with tolerance 4 accepts channels
// from 251 up.
PixelTest near (juce::Colour colour, int tolerance = 12)
{
    return [=] (juce::Colour p) { return p.getAlpha() > 200 && channelDistance (p, colour) <= tolerance; };
}

// Even the faintest antialiased pixel counts, so bounds measured with this can reach a pixel
// beyond the nominal shape. It only tells something on an image that started out transparent.
bool inked (juce::Colour p)
{
    return p.getAlpha() > 0;
}

// An empty region stands for the whole image, so a computed region that collapses to nothing is
// counted as everything, not as zero. Right and bottom edges are exclusive.
int count (const juce::Image& image, const PixelTest& test, juce::Rectangle<int> region = {})
{
    if (region.isEmpty())
        region = image.getBounds();
    int n = 0;
    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
            n += test (image.getPixelAt (x, y)) ? 1 : 0;
    return n;
}

// Grows a rectangle over every matching pixel; matches at x = 3 and x = 5 give x 3, width 3 and
// right edge 6. With no match the result is an empty rectangle at the origin, whose width and
// height are 0.
juce::Rectangle<int> inkBounds (const juce::Image& image, const PixelTest& test = inked)
{
    juce::Rectangle<int> bounds;
    bool any = false;
    for (int y = 0; y < image.getHeight(); ++y)
    {
        for (int x = 0; x < image.getWidth(); ++x)
        {
            if (!test (image.getPixelAt (x, y)))
                continue;
            const juce::Rectangle<int> pixel (x, y, 1, 1);
            bounds = any ? bounds.getUnion (pixel) : pixel;
            any = true;
        }
    }
    return bounds;
}

// Gives the strongest alpha anywhere: 0 means that nothing was drawn, and for text it reflects the
// most solid part of a glyph, which makes it a measure of fading that needs no known pixel
// position.
int maxAlpha (const juce::Image& image)
{
    int alpha = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            alpha = juce::jmax (alpha, (int) image.getPixelAt (x, y).getAlpha());
    return alpha;
}

// Exact comparison with no tolerance, so a single antialiased pixel that shifts is enough to make
// two renderings differ.
bool sameImages (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

// Puts the colours into one vector so that two palettes compare in a single expectation. A colour
// added to Theme must be added here too, or the comparison will not notice it.
std::vector<juce::Colour> paletteOf (const Theme& t)
{
    return { t.background, t.panel,  t.panelRaised, t.control,    t.outline, t.text,
             t.textDim,    t.accent, t.accentLight, t.accentText, t.warning };
}

// Indexed by the test parameter, so the order must follow the theme indices and there must be a
// name for each index below Theme::numThemes. GoogleTest allows only letters, digits and
// underscores in these names, hence no space in "LightGray".
const char* const themeCaseNames[] = { "White", "LightGray", "DarkGray", "Graphite", "Sunset" };

std::string themeCaseName (const ::testing::TestParamInfo<int>& info)
{
    return themeCaseNames[info.param];
}

// A control on a Theme, so findColour and the drawing see the Theme's colours.
template <typename ComponentType>
struct Themed
{
    // Held by reference, so the Theme must outlive this object; the tests declare it first or take
    // it from the fixture.
    Theme& theme;
    ComponentType component;

    template <typename... Args>
    explicit Themed (Theme& t, Args&&... args) : theme (t), component (std::forward<Args> (args)...)
    {
        component.setLookAndFeel (&theme);
    }
    // JUCE expects that no component still uses a LookAndFeel when that is destroyed. This body
    // runs before the component member is destroyed, so the link is cut while both still exist.
    ~Themed() { component.setLookAndFeel (nullptr); }
};
} // namespace

//==============================================================================
TEST (Theme, NewThemeIsLightGrayAtScaleOne)
{
    const Theme theme;
    EXPECT_EQ (theme.themeIndex, 1);
    EXPECT_EQ (theme.uiScale, 1.0f);
    EXPECT_EQ (theme.background, juce::Colour (0xffcbd2da));
    EXPECT_EQ (theme.accent, juce::Colour (0xff0064ff));
    EXPECT_EQ (theme.warning, juce::Colour (0xffb91638));
    EXPECT_EQ (Theme::themeName (theme.themeIndex), "Light Gray");
}

TEST (Theme, OutOfRangeIndexIsKeptAndDrawsAsLightGray)
{
    const Theme lightGray;
    // -1 and 5 are the nearest values outside the valid indices 0 to 4; 7 and 1000 lie further
    // out.
    for (const int index : { 7, -1, 5, 1000 })
    {
        Theme theme;
        theme.setTheme (index);
        // The stored index is neither clamped nor replaced; the fallback shows in the colours
        // alone. Whoever reads themeIndex therefore has to cope with values outside the range.
        EXPECT_EQ (theme.themeIndex, index);
        EXPECT_EQ (paletteOf (theme), paletteOf (lightGray)) << index;
        EXPECT_EQ (theme.warning, juce::Colour (0xffb91638)) << index;
        EXPECT_TRUE (theme.isLightFamily()) << index;
        EXPECT_EQ (theme.channelColour (1), juce::Colour (0xff1536a6)) << index;
        EXPECT_EQ (theme.textOnAccent(), juce::Colours::white) << index;
    }
}

// The five surface colours must differ and the other six must match, which together accounts for
// all the colours that paletteOf lists.
TEST (Theme, WhiteAndLightGrayDifferOnlyInTheirSurfaces)
{
    Theme white, lightGray;
    white.setTheme (0);
    lightGray.setTheme (1);

    EXPECT_NE (white.background, lightGray.background);
    EXPECT_NE (white.panel, lightGray.panel);
    EXPECT_NE (white.panelRaised, lightGray.panelRaised);
    EXPECT_NE (white.control, lightGray.control);
    EXPECT_NE (white.outline, lightGray.outline);

    EXPECT_EQ (white.text, lightGray.text);
    EXPECT_EQ (white.textDim, lightGray.textDim);
    EXPECT_EQ (white.accent, lightGray.accent);
    EXPECT_EQ (white.accentLight, lightGray.accentLight);
    EXPECT_EQ (white.accentText, lightGray.accentText);
    EXPECT_EQ (white.warning, lightGray.warning);
}

//==============================================================================
class ThemeInEachPalette : public ::testing::TestWithParam<int>
{
protected:
    // GoogleTest builds a new fixture for each test and parameter, so a scale or palette changed
    // in one test does not reach the next.
    ThemeInEachPalette() { theme.setTheme (GetParam()); }
    Theme theme;
};

TEST_P (ThemeInEachPalette, ColourIdsComeFromThePalette)
{
    const auto& t = theme;
    // Text on the accent colour is dark in theme 4 and white in the others. It is written out here
    // so that the table does not take its expectation from the Theme itself.
    const auto onAccent = GetParam() == 4 ? juce::Colour (0xff1c1025) : juce::Colours::white;

    struct Entry
    {
        const char* name;
        int id;
        juce::Colour expected;
    };
    // The expectations are mostly palette fields rather than literals, so one table fits each
    // theme and catches an id wired to the wrong field. The withAlpha entries are translucent
    // versions of a palette colour and must match in alpha as well.
    const Entry entries[] = {
        { "windowBackground", juce::ResizableWindow::backgroundColourId, t.background },
        { "labelText", juce::Label::textColourId, t.text },
        { "sliderBoxText", juce::Slider::textBoxTextColourId, t.text },
        { "sliderBoxBackground", juce::Slider::textBoxBackgroundColourId, t.panelRaised },
        { "sliderBoxOutline", juce::Slider::textBoxOutlineColourId, t.outline.withAlpha (0.7f) },
        { "sliderBoxHighlight", juce::Slider::textBoxHighlightColourId, t.accent.withAlpha (0.25f) },
        { "sliderThumb", juce::Slider::thumbColourId, t.accent },
        { "sliderTrack", juce::Slider::trackColourId, t.accent },
        { "sliderBackground", juce::Slider::backgroundColourId, t.outline },
        { "buttonOff", juce::TextButton::buttonColourId, t.panelRaised },
        { "buttonOn", juce::TextButton::buttonOnColourId, t.accent },
        { "buttonTextOff", juce::TextButton::textColourOffId, t.text },
        { "buttonTextOn", juce::TextButton::textColourOnId, onAccent },
        { "toggleText", juce::ToggleButton::textColourId, t.text },
        { "toggleTick", juce::ToggleButton::tickColourId, t.accent },
        { "comboBackground", juce::ComboBox::backgroundColourId, t.panelRaised },
        { "comboOutline", juce::ComboBox::outlineColourId, t.outline },
        { "comboText", juce::ComboBox::textColourId, t.text },
        { "menuBackground", juce::PopupMenu::backgroundColourId, t.panel },
        { "menuText", juce::PopupMenu::textColourId, t.text },
        { "menuHighlight", juce::PopupMenu::highlightedBackgroundColourId, t.accent },
        { "menuHighlightText", juce::PopupMenu::highlightedTextColourId, onAccent },
        { "menuHeader", juce::PopupMenu::headerTextColourId, t.textDim },
        { "tooltipBackground", juce::TooltipWindow::backgroundColourId, t.control },
        { "tooltipText", juce::TooltipWindow::textColourId, t.text },
        { "tooltipOutline", juce::TooltipWindow::outlineColourId, t.outline },
        { "alertBackground", juce::AlertWindow::backgroundColourId, t.panel },
        { "alertText", juce::AlertWindow::textColourId, t.text },
        { "alertOutline", juce::AlertWindow::outlineColourId, t.outline },
        { "editorBackground", juce::TextEditor::backgroundColourId, t.panelRaised },
        { "editorText", juce::TextEditor::textColourId, t.text },
        { "editorHighlight", juce::TextEditor::highlightColourId, t.accent.withAlpha (0.25f) },
        { "editorOutline", juce::TextEditor::outlineColourId, t.outline },
        { "editorFocusedOutline", juce::TextEditor::focusedOutlineColourId, t.accent },
    };

    // The name goes into the failure message because a colour id is a bare number that would not
    // tell which entry failed.
    for (const auto& e : entries)
        EXPECT_EQ (theme.findColour (e.id), e.expected) << e.name;
}

TEST_P (ThemeInEachPalette, ChannelColoursClampThePlacement)
{
    // Placements below 0 act as 0, which is the accent itself, and those above 4 act as 4: -3
    // gives the accent and 9 gives the colour of 4.
    EXPECT_EQ (theme.channelColour (0), theme.accent);
    EXPECT_EQ (theme.channelColour (-3), theme.accent);
    EXPECT_EQ (theme.channelColour (9), theme.channelColour (4));
    EXPECT_NE (theme.channelColour (4), theme.accent);

    const auto index = GetParam();
    // Themes 0 and 1 share one colour for placement 1, themes 2 and 3 share another, and theme 4
    // has its own.
    const juce::Colour expectedMid =
        index == 4 ? juce::Colour (0xffaa8aff)
                   : (index == 2 || index == 3 ? juce::Colour (0xff8499ff) : juce::Colour (0xff1536a6));
    EXPECT_EQ (theme.channelColour (1), expectedMid);
    if (index == 4)
    {
        EXPECT_EQ (theme.channelColour (2), theme.accentLight);
    }
}

TEST_P (ThemeInEachPalette, PanelAndRangeHandleKeepTheirPixelSizesAtEveryScale)
{
    // Sets the scale before rendering, so each call stands alone. The panel and the handle are
    // kept apart in the image, and both must ignore the scale.
    const auto draw = [this] (float scale)
    {
        theme.uiScale = scale;
        return render (80, 60,
                       [this] (juce::Graphics& g)
                       {
                           theme.drawPanel (g, { 3.0f, 4.0f, 50.0f, 30.0f });
                           theme.drawRangeHandle (g, { 65.0f, 45.0f }, theme.accent, true);
                       });
    };

    const auto atOne = draw (1.0f);
    EXPECT_TRUE (sameImages (atOne, draw (2.0f)));
    EXPECT_TRUE (sameImages (atOne, draw (1.37f)));
    // The handle sets the far edges: 3 + 68 = 71 is 6 px right of its centre at 65, and 4 + 49 =
    // 53 is 8 px below its centre at 45. The union with the pixel at (3, 4) fixes the near corner,
    // so ink that starts slightly later still passes while ink that starts earlier fails.
    EXPECT_EQ (inkBounds (atOne).getUnion ({ 3, 4, 1, 1 }), juce::Rectangle<int> (3, 4, 68, 49));
}

TEST_P (ThemeInEachPalette, BadgeGrowsWithScaleAndHaloMarksSelectedOrHovered)
{
    const auto colour = theme.channelColour (2);
    // Returns only the bounds of the ink, which are enough to see both the badge's size and its
    // halo. The centre lies far enough from the edges that the image does not cut off the largest
    // badge drawn here.
    const auto badge = [&] (float scale, bool selected, bool hovered)
    {
        theme.uiScale = scale;
        return inkBounds (render (100, 100,
                                  [&] (juce::Graphics& g) {
                                      theme.drawBandBadge (g, { 50.0f, 50.0f }, colour, 7, selected, hovered);
                                  }));
    };

    const auto plain = badge (1.0f, false, false);
    // The badge is 18 px across at scale 1 and 36 at scale 2, plus a small margin for its soft
    // edge. A plain badge may measure 19 to 21 and a hovered one 24 to 26, so the halo cannot pass
    // unnoticed.
    EXPECT_NEAR (plain.getWidth(), 18 + 2, 1);
    EXPECT_NEAR (badge (2.0f, false, false).getWidth(), 36 + 2, 1);
    EXPECT_NEAR (badge (1.0f, false, true).getWidth(), 18 + 6 + 1, 1) << "halo, 3 px beyond the badge";
    EXPECT_NEAR (badge (1.0f, true, false).getWidth(), 20 + 6 + 1, 1) << "selected: radius 10 and the halo";
}

// The end of Range is exclusive, so the indices run from 0 to numThemes - 1. A new theme is
// covered as soon as numThemes grows, but it needs its entry in themeCaseNames as well.
INSTANTIATE_TEST_SUITE_P (Themes, ThemeInEachPalette, ::testing::Range (0, Theme::numThemes), themeCaseName);

//==============================================================================
TEST (Theme, SelectedBadgeNumberContrastsWithTheBadgeColour)
{
    // The cases cross bright and deep badge colours with dark and light themes. The same bright
    // colour, 0xff8499ff, gets a background-coloured number in theme 2 but a white one in theme 1,
    // so the choice depends on the theme and not on the badge alone.
    struct Case
    {
        const char* name;
        int theme;
        juce::uint32 colour;
        bool numberInBackground;
    };

    for (const auto& c :
         { Case { "darkGrayBright", 2, 0xff8499ff, true }, Case { "darkGrayDeep", 2, 0xff1678ff, false },
           Case { "sunsetBright", 4, 0xffb4b5ff, true }, Case { "lightGrayBright", 1, 0xff8499ff, false },
           Case { "whiteDeep", 0, 0xff1678ff, false } })
    {
        Theme theme;
        theme.setTheme (c.theme);
        // The large scale gives the digits enough solid pixels to count. Even an unselected badge
        // would have a radius of 9 * 3 = 27 px, and the corners of the square sampled below are
        // about 20 px from the centre, so that square holds no halo or surroundings.
        theme.uiScale = 3.0f;
        const juce::Colour colour (c.colour);
        const auto image = render (100, 100,
                                   [&] (juce::Graphics& g) {
                                       theme.drawBandBadge (g, { 50.0f, 50.0f }, colour, 88, true, false);
                                   });

        // Inside the badge only its fill and its number's colour appear.
        const juce::Rectangle<int> inside (36, 36, 28, 28);
        const auto inBackground = count (image, near (theme.background, 6), inside);
        const auto inWhite = count (image, near (juce::Colours::white, 6), inside);
        // Both colours are counted, so the number has to appear in the expected one and must leave
        // no trace of the other.
        EXPECT_GT (c.numberInBackground ? inBackground : inWhite, 10) << c.name;
        EXPECT_EQ (c.numberInBackground ? inWhite : inBackground, 0) << c.name;
    }
}

TEST (Theme, ForComponentFindsTheThemeThatDrawsIt)
{
    Theme editorTheme;
    editorTheme.setTheme (3);
    // Declared after editorTheme, so the components are destroyed before the theme they draw with.
    // The child gets no LookAndFeel of its own and has to find the theme through its parent.
    juce::Component editor, child, stranger;
    editor.setLookAndFeel (&editorTheme);
    editor.addChildComponent (child);

    EXPECT_EQ (&Theme::forComponent (child), &editorTheme);
    EXPECT_EQ (&Theme::forComponent (editor), &editorTheme);

    // This component has neither a parent nor a LookAndFeel of its own, so no Theme can be found
    // for it and the shared default must be returned.
    auto& fallback = Theme::forComponent (stranger);
    EXPECT_NE (&fallback, &editorTheme);
    EXPECT_EQ (&Theme::forComponent (stranger), &fallback) << "one fallback for the process";
    // The fallback is one object for the whole process, so code that changed its theme or scale
    // would alter it for every later user, this test included.
    EXPECT_EQ (fallback.themeIndex, 1);
    EXPECT_EQ (fallback.uiScale, 1.0f);

    editor.setLookAndFeel (nullptr);
}

TEST (Theme, FontsScaleWithTheTheme)
{
    Theme theme;
    theme.uiScale = 1.5f;
    const auto font = theme.font (10.0f, Theme::bold);
    EXPECT_FLOAT_EQ (font.getHeight(), 15.0f);
    EXPECT_TRUE (font.isBold());
    EXPECT_FALSE (font.isItalic());
    EXPECT_EQ (font.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    EXPECT_TRUE (theme.font (10.0f, Theme::italic).isItalic());

    juce::TextButton button;
    juce::ComboBox box;
    // 18 is 12 * 1.5, and the menu font below comes to 12.4 * 1.5 = 18.6. The button and box have
    // no component id, so these are the sizes for ordinary controls.
    EXPECT_FLOAT_EQ (theme.getTextButtonFont (button, 20).getHeight(), 18.0f);
    EXPECT_FLOAT_EQ (theme.getComboBoxFont (box).getHeight(), 18.0f);
    EXPECT_FLOAT_EQ (theme.getPopupMenuFont().getHeight(), 12.4f * 1.5f);
}

//==============================================================================
// Control drawing, rendered from real controls in every theme.
class ThemeControlsDisplay : public ::testing::TestWithParam<int>
{
protected:
    ThemeControlsDisplay() { theme.setTheme (GetParam()); }

    // Calls the theme's method directly instead of painting the button, so the image holds the
    // background without any text. The colour argument is left at its transparent default, which
    // means that a visible fill can only come from the theme's own choice.
    juce::Image buttonBackground (juce::TextButton& button, bool highlighted = false)
    {
        return render (button.getWidth(), button.getHeight(),
                       [&] (juce::Graphics& g) { theme.drawButtonBackground (g, button, {}, highlighted, false); });
    }

    // The counterpart for text and icons: no background is painted, so any ink belongs to the
    // caption or the symbol.
    juce::Image buttonText (juce::TextButton& button)
    {
        return render (button.getWidth(), button.getHeight(),
                       [&] (juce::Graphics& g) { theme.drawButtonText (g, button, false, false); });
    }

    Theme theme;
};

TEST_P (ThemeControlsDisplay, DisabledTextButtonFadesBackgroundAndText)
{
    Themed<juce::TextButton> button (theme, "MATCH");
    button.component.setSize (90, 26);

    // Both enabled images have to be taken before setEnabled (false), because the helpers draw the
    // button in whatever state it is in.
    const auto background = buttonBackground (button.component);
    const auto text = buttonText (button.component);
    button.component.setEnabled (false);
    const auto fadedBackground = buttonBackground (button.component);
    const auto fadedText = buttonText (button.component);

    // Inside the outline the fill's alpha is the colour's times the enabled factor.
    const auto fill = background.getPixelAt (45, 4).getAlpha();
    // The fill must be opaque first, or the fading factor below would have no firm base: 0.35 *
    // 255 is 89.25, so alphas from 88 to 91 pass.
    EXPECT_EQ (fill, 255);
    EXPECT_NEAR (fadedBackground.getPixelAt (45, 4).getAlpha(), 0.35 * fill, 2);
    // Text has no pixel that is solid for certain, so the strongest alphas are compared. With a
    // peak of 255 the disabled text should reach about 102.
    EXPECT_NEAR (maxAlpha (fadedText), 0.4 * maxAlpha (text), 3);
}

TEST_P (ThemeControlsDisplay, AnalyzerOptionsAndSwitchButtonsDrawNoBackground)
{
    for (const auto* id : { "analyzerOptions", "bandActive" })
    {
        Themed<juce::TextButton> button (theme, "ANALYZER");
        button.component.setComponentID (id);
        button.component.setSize (90, 26);
        // Drawn as highlighted, so the hover look must leave the background empty too.
        EXPECT_EQ (maxAlpha (buttonBackground (button.component, true)), 0) << id;
    }

    // Its text is the smaller, plain font: narrower ink than a regular button's.
    Themed<juce::TextButton> options (theme, "ANALYZER"), regular (theme, "ANALYZER");
    options.component.setComponentID ("analyzerOptions");
    options.component.setSize (120, 26);
    regular.component.setSize (120, 26);
    // Caption and size are the same for both buttons, so only the font that the component id
    // selects can make the ink narrower.
    EXPECT_LT (inkBounds (buttonText (options.component)).getWidth(),
               0.9f * (float) inkBounds (buttonText (regular.component)).getWidth());
}

TEST_P (ThemeControlsDisplay, BandActiveIsOnlyASwitchWithTheKnobOnTheOnSide)
{
    for (const bool on : { false, true })
    {
        Themed<juce::TextButton> button (theme, "ON");
        button.component.setComponentID ("bandActive");
        button.component.setClickingTogglesState (true);
        button.component.setToggleState (on, juce::dontSendNotification);
        button.component.setSize (60, 30);

        // A snapshot runs the button's whole paint path, unlike the fixture's helpers, so a stray
        // outline or the "ON" caption would show up in the ink bounds.
        const auto image = button.component.createComponentSnapshot (button.component.getLocalBounds(), true, 1.0f);

        // The 30 x 16 track centred in the inset area, and nothing outside it (no text, no outline).
        const auto ink = inkBounds (image);
        // The track is centred in the 60 x 30 button: (60 - 30) / 2 = 15 and (30 - 16) / 2 = 7.
        EXPECT_EQ (ink, juce::Rectangle<int> (15, 7, 30, 16)) << on;
        EXPECT_GT (count (image, near (on ? theme.accent : theme.outline)), 100) << on;

        const auto knob = inkBounds (image, near (juce::Colours::white, 4));
        // x = 30 is the middle of the track. Comparing the two booleans checks both directions at
        // once: right of the middle when on, not right of it when off.
        EXPECT_EQ (knob.getCentreX() > 30, on) << "knob at the right when on";
    }
}

TEST_P (ThemeControlsDisplay, FixedIconsKeepTheirSizeAndScaledIconsGrow)
{
    const auto iconInk = [this] (const char* id, float scale)
    {
        // The button's size is the same for each call, so the scale is the only thing that can
        // change the ink. The caption is empty to keep ordinary text out of the measurement.
        theme.uiScale = scale;
        Themed<juce::TextButton> button (theme, "");
        button.component.setComponentID (id);
        button.component.setToggleState (true, juce::dontSendNotification);
        button.component.setSize (160, 140);
        return buttonText (button.component);
    };

    for (const auto* id : { "closeBand", "themeSwitch" })
        EXPECT_TRUE (sameImages (iconInk (id, 1.0f), iconInk (id, 2.0f))) << id;

    for (const auto* id : { "presetNext", "presetPrev", "headerSettings", "headerUndo", "headerRedo", "bandActive" })
    {
        const auto small = inkBounds (iconInk (id, 1.0f));
        const auto large = inkBounds (iconInk (id, 2.0f));
        // Doubling the scale should about double the height; 1.6 leaves room for rounding and soft
        // edges, so a 10 px icon has to exceed 16. An icon that is not drawn at all fails as well,
        // since 0 is not greater than 0.
        EXPECT_GT (large.getHeight(), 1.6f * (float) small.getHeight()) << id;
    }

    // The expand arrow grows; its rule and word below are measured apart from it.
    const auto arrowHeight = [&] (float scale)
    {
        const auto image = iconInk ("clipExpand", scale);
        // Keeps only the rows above the rule, whose distance from the centre grows with the scale:
        // the cut is at row 68 for scale 1 and at row 66 for scale 2. Without it the rule and the
        // word would add to the arrow's height.
        const auto ruleY = (int) (70.0f - 2.0f * scale); // the button's centre row is 70
        return inkBounds (image.getClippedImage ({ 0, 0, image.getWidth(), ruleY })).getHeight();
    };
    EXPECT_GT (arrowHeight (2.0f), 1.6f * (float) arrowHeight (1.0f));
}

TEST_P (ThemeControlsDisplay, ChipTogglesFillWithAccentWhenOn)
{
    for (const auto* id : { "trace", "globalBypass" })
    {
        for (const bool on : { false, true })
        {
            Themed<juce::ToggleButton> toggle (theme, "");
            toggle.component.setComponentID (id);
            toggle.component.setToggleState (on, juce::dontSendNotification);
            toggle.component.setSize (50, 22);
            const auto image = toggle.component.createComponentSnapshot (toggle.component.getLocalBounds(), true, 1.0f);
            // near returns a predicate, called here at once on a single pixel. The sample lies in
            // the upper part of the 22 px high chip, on its fill.
            EXPECT_TRUE (near (on ? theme.accent : theme.panelRaised, 3) (image.getPixelAt (25, 6))) << id << on;
        }
    }
}

TEST_P (ThemeControlsDisplay, SwitchToggleMovesItsKnob)
{
    for (const bool on : { false, true })
    {
        Themed<juce::ToggleButton> toggle (theme, "");
        toggle.component.setToggleState (on, juce::dontSendNotification);
        toggle.component.setSize (80, 25);
        const auto image = toggle.component.createComponentSnapshot (toggle.component.getLocalBounds(), true, 1.0f);

        // With no component id set, the toggle is drawn as a switch. Its track sits near the left
        // edge and is centred vertically: (25 - 15) / 2 = 5.
        const juce::Rectangle<int> track (2, 5, 27, 15);
        EXPECT_EQ (inkBounds (image), track) << on;
        const auto knob = inkBounds (image, near (juce::Colours::white, 4));
        EXPECT_EQ (knob.getCentreX() > track.getCentreX(), on);
    }
}

TEST_P (ThemeControlsDisplay, RangeBoxShowsEqOnAccentNeverItsItem)
{
    // Builds a new box for each selection, so the selected item is the only difference between the
    // images.
    const auto snapshot = [this] (int selectedId)
    {
        Themed<juce::ComboBox> box (theme);
        box.component.setComponentID ("eqRange");
        box.component.addItem ("EQ +/-6", 6);
        box.component.addItem ("EQ +/-24", 24);
        box.component.addItem ("EQ +/-48", 48);
        box.component.setSelectedId (selectedId, juce::dontSendNotification);
        box.component.setSize (70, 24);
        return box.component.createComponentSnapshot (box.component.getLocalBounds(), true, 1.0f);
    };

    const auto image = snapshot (24);
    // Identical images for all three selections show that the item's text does not reach the
    // drawing.
    EXPECT_TRUE (sameImages (image, snapshot (48)));
    EXPECT_TRUE (sameImages (image, snapshot (6)));
    // Accent must cover more than half of the box, that is over 840 of its 1680 pixels.
    EXPECT_GT (count (image, near (theme.accent, 3)), 70 * 24 / 2);
    // The wide tolerance also accepts soft glyph edges. The label is white in every theme, even in
    // theme 4, where button text on the accent is dark.
    EXPECT_GT (count (image, near (juce::Colours::white, 30)), 5) << "the EQ label";
}

TEST_P (ThemeControlsDisplay, DriveZoneAppearsOnlyAbove24dBOnTheDriveKnob)
{
    juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    // The range is linear, so 24 dB lies at 24 / 36, two thirds of the way along the arc.
    knob.setRange (0.0, 36.0, 0.001);
    const auto params = knob.getRotaryParameters();

    // The knob passes its component id to the theme, and that id alone separates the drive knob
    // from an ordinary one here. The opaque fill lets soft edges blend into the background, where
    // near rejects them unless they are close to the wanted colour.
    const auto draw = [&] (const char* id, double value)
    {
        knob.setComponentID (id);
        const auto p = (float) knob.valueToProportionOfLength (value);
        return render (
            140, 140,
            [&] (juce::Graphics& g)
            { theme.drawRotarySlider (g, 0, 0, 140, 140, p, params.startAngleRadians, params.endAngleRadians, knob); },
            theme.background);
    };

    const auto hot = near (theme.warning, 10);
    const auto accentArc = near (theme.accent, 10);

    const auto at12 = draw ("kestrumDriveKnob", 12.0);
    const auto at24 = draw ("kestrumDriveKnob", 24.0);
    const auto at30 = draw ("kestrumDriveKnob", 30.0);
    const auto at36 = draw ("kestrumDriveKnob", 36.0);

    EXPECT_EQ (count (at12, hot), 0);
    // The limit is exclusive: the zone needs a value above 24.
    EXPECT_EQ (count (at24, hot), 0) << "exactly 24 dB draws no zone";
    EXPECT_GT (count (at30, hot), 50);
    EXPECT_GT (count (at36, hot), 1.5 * count (at30, hot)) << "the hot arc lengthens and thickens with the heat";

    // The value arc follows the value up to 24 dB and stops there above it.
    const auto arc24 = count (at24, accentArc);
    // 12 dB covers half the arc length of 24 dB, so its pixel count must stay clearly below, with
    // 0.7 as the margin.
    EXPECT_LT (count (at12, accentArc), 0.7 * arc24);
    // Above 24 dB the accent arc should cover as much as it does at 24, and 5 percent allows for
    // the changed pixels where it meets the hot arc.
    EXPECT_NEAR (count (at30, accentArc), arc24, 0.05 * arc24);
    EXPECT_NEAR (count (at36, accentArc), arc24, 0.05 * arc24);

    // Any other knob runs its value arc to the end and never shows a zone.
    const auto plainTop = draw ("", 36.0);
    EXPECT_EQ (count (plainTop, hot), 0);
    // A full arc is 36 / 24 = 1.5 times as long as one that stops at 24 dB; 1.3 leaves a margin
    // for the end caps and soft edges.
    EXPECT_GT (count (plainTop, accentArc), 1.3 * arc24);
}

TEST_P (ThemeControlsDisplay, LinearSliderAtItsMinimumHasNoFill)
{
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    // The position is a pixel coordinate, not a value: the track runs from 10 to 210, so 110 is
    // its middle.
    const auto draw = [&] (float position)
    {
        return render (
            220, 30,
            [&] (juce::Graphics& g)
            { theme.drawLinearSlider (g, 10, 0, 200, 30, position, 10.0f, 210.0f, slider.getSliderStyle(), slider); },
            theme.background);
    };

    const auto accentFill = near (theme.accent, 10);
    const auto atMinimum = draw (10.0f);
    EXPECT_EQ (count (atMinimum, accentFill), 0);
    // The thumb must still be found at the minimum, which shows that the missing accent is not
    // just an empty drawing.
    EXPECT_GT (count (atMinimum, near (theme.control, 6)), 20) << "the thumb";

    const auto halfway = draw (110.0f);
    const auto fill = inkBounds (halfway, accentFill);
    // The fill starts at the left end of the track and may not pass the slider's position.
    EXPECT_NEAR (fill.getX(), 10, 1);
    EXPECT_LE (fill.getRight(), 110);
}

TEST_P (ThemeControlsDisplay, TickedMenuItemWithAnIconShowsTheIconNotTheCheckMark)
{
    const juce::Rectangle<int> area (0, 0, 200, 24);
    juce::DrawableRectangle icon;
    icon.setRectangle (juce::Parallelogram<float> (juce::Rectangle<float> (0.0f, 0.0f, 10.0f, 10.0f)));
    icon.setFill (juce::Colour (0xff00ff00));

    // Draws an active, ticked item without text or shortcut, so only the check mark or the icon
    // can leave marks on the panel colour.
    const auto item = [&] (const juce::Drawable* withIcon)
    {
        return render (
            200, 24,
            [&] (juce::Graphics& g)
            { theme.drawPopupMenuItem (g, area, false, true, false, true, false, "", "", withIcon, nullptr); },
            theme.panel);
    };

    const juce::Rectangle<int> tickArea (8, 0, 14, 24);
    // This first count proves that a check mark does land in tickArea; without it, the zero
    // expected there once an icon is given would say nothing.
    EXPECT_GT (count (item (nullptr), near (theme.text, 60), tickArea), 5) << "check mark";

    const auto withIcon = item (&icon);
    EXPECT_GT (count (withIcon, near (juce::Colour (0xff00ff00), 10)), 50);
    EXPECT_EQ (count (withIcon, near (theme.text, 60), tickArea), 0);
}

TEST_P (ThemeControlsDisplay, ShortcutColumnWidthDependsOnlyOnTheItemWidth)
{
    for (const int width : { 120, 400 })
    {
        const juce::Rectangle<int> area (0, 0, width, 24);
        const auto w = width - 14 - 19; // after the insets and the icon column
        // The shortcut column takes half of the remaining width but at most 85 px. For width 120,
        // w is 87 and the column starts at 26 + 87 - 43 = 70; for width 400, w is 367 and it
        // starts at 26 + 367 - 85 = 308.
        const auto columnLeft = 7 + 19 + w - juce::jmin (w / 2, 85);

        const auto item = [&] (const juce::String& text, const juce::String& shortcut)
        {
            return inkBounds (render (width, 24,
                                      [&] (juce::Graphics& g) {
                                          theme.drawPopupMenuItem (g, area, false, true, false, false, false, text,
                                                                   shortcut, nullptr, nullptr);
                                      }));
        };

        // With no item text, the ink belongs to the shortcut alone. A single letter and a text too
        // long for the column must both stay right of the same edge, with 1 px allowed for soft
        // edges.
        for (const auto* shortcut : { "K", "Ctrl+Shift+Alt+Something rather long" })
            EXPECT_GE (item ("", shortcut).getX(), columnLeft - 1) << width << " " << shortcut;

        // The blank shortcut leaves no ink of its own, so the right edge measured is that of the
        // item text, which has to stop where the column begins.
        EXPECT_LE (item ("A long item text that cannot fit in the space", " ").getRight(), columnLeft + 1) << width;
    }
}

// GoogleTest runs a parameterized suite only where it is instantiated, so this fixture needs its
// own line beside the one for ThemeInEachPalette.
INSTANTIATE_TEST_SUITE_P (Themes, ThemeControlsDisplay, ::testing::Range (0, Theme::numThemes), themeCaseName);
