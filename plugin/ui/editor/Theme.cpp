#include "Theme.h"

namespace vorelui
{

namespace
{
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

const char* const themeNames[Theme::numThemes] = { "White", "Light Gray", "Dark Gray", "Graphite", "Sunset" };

int paletteIndexFor (int index) noexcept
{
    return (index >= Theme::white && index <= Theme::sunset) ? index : Theme::lightGray;
}
} // namespace

Theme::Theme()
{
    setTheme (lightGray);
}

Theme::~Theme() = default;

juce::String Theme::themeName (int index)
{
    return themeNames[paletteIndexFor (index)];
}

void Theme::setTheme (int index)
{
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

    applyColourIds();
}

juce::Colour Theme::textOnAccent() const noexcept
{
    return isSunset() ? juce::Colour (sunsetTextOnAccentArgb) : juce::Colours::white;
}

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
    if (auto* theme = dynamic_cast<Theme*> (&component.getLookAndFeel()))
        return *theme;

    static Theme fallback;
    return fallback;
}

juce::Font Theme::font (float height, int styleFlags) const
{
    return juce::Font (juce::Font::getDefaultSansSerifFontName(), height * uiScale, styleFlags & (bold | italic));
}

juce::Colour Theme::channelColour (int placement) const
{
    placement = juce::jlimit (0, 4, placement);
    if (placement == 0)
        return accent;

    if (isSunset())
    {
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
    g.setGradientFill (juce::ColourGradient (panel.brighter (0.025f), r.getX(), r.getY(), panel.darker (0.025f),
                                             r.getX(), r.getBottom(), false));
    g.fillRoundedRectangle (r, 4.0f);

    g.setColour (outline.withAlpha (0.8f));
    g.drawRoundedRectangle (r.getX() + 0.5f, r.getY() + 0.5f, juce::jmax (0.0f, r.getWidth() - 1.0f),
                            juce::jmax (0.0f, r.getHeight() - 1.0f), 4.0f, 1.0f);

    g.setColour (control.withAlpha (0.7f));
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
        g.setColour (colour.withAlpha (0.15f));
        g.fillEllipse (square.getX() - 3.0f, square.getY() - 3.0f, juce::jmax (0.0f, d + 6.0f),
                       juce::jmax (0.0f, d + 6.0f));
    }

    g.setColour (selected ? colour : control);
    g.fillEllipse (square);
    g.setColour (colour);
    g.drawEllipse (square, 1.4f);

    auto numberColour = colour;
    if (selected)
        numberColour =
            (isLightFamily() || colour.getPerceivedBrightness() <= 0.52f) ? juce::Colours::white : background;

    g.setColour (numberColour);
    g.setFont (font (11.0f, bold));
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

    g.drawLine (c.x - 2.0f, c.y - 2.0f, c.x, c.y - 4.0f, 1.0f);
    g.drawLine (c.x, c.y - 4.0f, c.x + 2.0f, c.y - 2.0f, 1.0f);
    g.drawLine (c.x - 2.0f, c.y + 2.0f, c.x, c.y + 4.0f, 1.0f);
    g.drawLine (c.x, c.y + 4.0f, c.x + 2.0f, c.y + 2.0f, 1.0f);
}

//==============================================================================
juce::Font Theme::getTextButtonFont (juce::TextButton&, int)
{
    return font (12.0f);
}

juce::Font Theme::getPopupMenuFont()
{
    return font (12.4f);
}

juce::Font Theme::getComboBoxFont (juce::ComboBox&)
{
    return font (12.0f);
}

juce::Font Theme::getLabelFont (juce::Label& label)
{
    return label.getFont();
}

void Theme::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                  bool highlighted, bool down)
{
    LookAndFeel_V4::drawButtonBackground (g, button, backgroundColour, highlighted, down);
}

void Theme::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down)
{
    LookAndFeel_V4::drawButtonText (g, button, highlighted, down);
}

void Theme::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    LookAndFeel_V4::drawToggleButton (g, button, highlighted, down);
}

void Theme::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    LookAndFeel_V4::drawPopupMenuBackground (g, width, height);
}

void Theme::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                               bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& itemText,
                               const juce::String& shortcutKeyText, const juce::Drawable* icon,
                               const juce::Colour* textColour)
{
    LookAndFeel_V4::drawPopupMenuItem (g, area, isSeparator, isActive, isHighlighted, isTicked, hasSubMenu, itemText,
                                       shortcutKeyText, icon, textColour);
}

void Theme::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                          int buttonW, int buttonH, juce::ComboBox& box)
{
    LookAndFeel_V4::drawComboBox (g, width, height, isButtonDown, buttonX, buttonY, buttonW, buttonH, box);
}

void Theme::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    LookAndFeel_V4::positionComboBoxText (box, label);
}

void Theme::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                              float minSliderPos, float maxSliderPos, const juce::Slider::SliderStyle style,
                              juce::Slider& slider)
{
    LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
}

void Theme::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float proportion,
                              float startAngle, float endAngle, juce::Slider& slider)
{
    LookAndFeel_V4::drawRotarySlider (g, x, y, width, height, proportion, startAngle, endAngle, slider);
}

juce::Label* Theme::createSliderTextBox (juce::Slider& slider)
{
    return LookAndFeel_V4::createSliderTextBox (slider);
}

} // namespace vorelui
