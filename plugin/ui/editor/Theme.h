#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vorelui
{

// The plug-in's look and feel: one of five palettes, the JUCE colour IDs taken from it, the
// drawing shared by the graph, the band card, the clip strip and the header, and the control
// drawing chosen by component ID. Fonts and most geometry are a base size times uiScale.
// Message thread only.
class Theme : public juce::LookAndFeel_V4
{
public:
    // Theme indices as stored in the UI preferences.
    enum Index
    {
        white = 0,
        lightGray = 1,
        darkGray = 2,
        graphite = 3,
        sunset = 4
    };

    static constexpr int numThemes = 5;

    // Style flags of font().
    enum FontStyle
    {
        plain = 0,
        bold = 1,
        italic = 2
    };

    Theme();
    ~Theme() override;

    // Selects the palette (2 Dark Gray, 3 Graphite, 4 Sunset, 0 White, anything else Light Gray),
    // keeps the index as given and sets the JUCE colour IDs. Components are not notified: the
    // caller sends the look-and-feel change.
    void setTheme (int index);

    // The name shown to the user for a theme index ("White" .. "Sunset"); Light Gray's for others.
    static juce::String themeName (int index);

    // The Theme that draws the component: its look and feel when that is a Theme, else one
    // process-wide fallback Theme (Light Gray, scale 1), the same object on every call.
    static Theme& forComponent (const juce::Component& component);

    // Default sans-serif at height x uiScale; styleFlags: bit 0 bold, bit 1 italic.
    juce::Font font (float height, int styleFlags = plain) const;

    // Colour of a band by its channel placement (0 Stereo, 1 Mid, 2 Side, 3 Left, 4 Right),
    // clamped to 0..4.
    juce::Colour channelColour (int placement) const;

    // The standard panel: gradient fill, outline and top highlight, in fixed pixel sizes.
    void drawPanel (juce::Graphics& g, juce::Rectangle<float> area) const;

    // A numbered band circle of radius 9 (10 when selected) x uiScale, with a halo when
    // selected or hovered.
    void drawBandBadge (juce::Graphics& g, juce::Point<float> centre, juce::Colour colour, int number, bool selected,
                        bool hovered) const;

    // The 10 x 14 pixel range handle with its chevrons (not scaled).
    void drawRangeHandle (juce::Graphics& g, juce::Point<float> centre, juce::Colour colour, bool active) const;

    // Families: Sunset is 4, the dark family 2 and 3; every other index is light.
    bool isSunset() const noexcept { return themeIndex == sunset; }
    bool isDarkFamily() const noexcept { return themeIndex == darkGray || themeIndex == graphite; }
    bool isLightFamily() const noexcept { return !isSunset() && !isDarkFamily(); }

    // Text drawn on accent fills.
    juce::Colour textOnAccent() const noexcept;

    //==============================================================================
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                       int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    juce::Font getLabelFont (juce::Label&) override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, const juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;

    //==============================================================================
    // The palette, then the scale and the index last given to setTheme.
    juce::Colour background, panel, panelRaised, control, outline, text, textDim, accent, accentLight, accentText,
        warning;
    float uiScale = 1.0f; // set by the editor on every resize
    int themeIndex = lightGray;

    // Fixed colours outside the palette.
    static constexpr juce::uint32 sunsetTextOnAccentArgb = 0xff1c1025;
    static constexpr juce::uint32 headerAccentArgb = 0xff0064ff;
    static constexpr juce::uint32 sunsetGradientEndArgb = 0xffffaa87;

private:
    void applyColourIds();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Theme)
};

} // namespace vorelui
