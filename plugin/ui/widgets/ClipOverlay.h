#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class VorelEQProcessor;

namespace vorelui
{
class ClipStrip;
class Theme;

// The large view of the clipper's level history, "CLIP / LEVEL HISTORY": a panel the editor
// lays over the graph when the strip is expanded. The strip draws its gain-reduction row and
// its large history into it; the overlay adds the visible history time, a DELTA audition of
// what the clipper removes and Close, lets the user drag the ceiling line and zoom with the
// wheel. Made once per editor, shown and hidden. Message thread only.
class ClipOverlay : public juce::Component
{
public:
    ClipOverlay (VorelEQProcessor& processor, ClipStrip& strip, juce::Component& host, Theme& theme);
    // Detaches first, so no gesture stays open.
    ~ClipOverlay() override;

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    // Shows the overlay in front with the keyboard focus, DELTA off, the strip marked expanded.
    void openOverlay();
    // Ends a ceiling drag, turns DELTA off, hides and repaints the strip; harmless when hidden.
    void closeOverlay();
    // After the frame update pulled the history: mirrors DELTA and the scope time, and
    // repaints the row and the plot when repaintPlot (new history on a drawn frame).
    void syncOverlay (bool repaintPlot);
    // Ends a ceiling drag, clears the strip's expanded flag and the audition, drops the
    // callbacks and hides. Safe to call twice.
    void detachOverlay();

    // Areas in local pixels (not scaled): the gain-reduction row and the history plot.
    juce::Rectangle<float> rowArea() const noexcept;
    juce::Rectangle<float> plotArea() const noexcept;
    // y of the ceiling line on the plot, from the live "clipThreshold".
    float ceilingY() const noexcept;

    // The footer: the input peak's colour name for the theme and the mouse hints.
    static juce::String footerText (int themeIndex);

    VorelEQProcessor& processor;
    ClipStrip& strip;
    juce::Component& host; // the component the overlay covers (the editor's graph)
    Theme& editorTheme;    // its uiScale sizes the ceiling's grab distance
    juce::TextButton closeButton { "Close" };
    juce::TextButton deltaButton { "DELTA" };
    juce::ComboBox scopeTimeBox;
    int shownScopeSeconds = 0;
    bool ceilingDragging = false;
    float dragStartCeiling = -1.0f;
    float dragStartY = 0.0f;

private:
    float ceilingDb() const noexcept;
    bool nearCeiling (juce::Point<float> position) const noexcept;
    void scopeTimeChosen();
    void endCeilingDrag();
    void repaintPlot (bool withRow);

    JUCE_DECLARE_NON_COPYABLE (ClipOverlay)
};

} // namespace vorelui
