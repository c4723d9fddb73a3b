#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class VorelEQProcessor;

namespace vorelui
{
class ClipStrip;
class Theme;

// The large clip-history view the editor lays over the graph; made once per editor and
// shown and hidden. This build shows an empty panel with Close and DELTA. Message thread.
class ClipOverlay : public juce::Component
{
public:
    ClipOverlay (VorelEQProcessor& processor, ClipStrip& strip, juce::Component& host, Theme& theme);
    ~ClipOverlay() override;

    void openOverlay();
    // Ends the DELTA audition and hides the overlay; harmless when already hidden.
    void closeOverlay();
    void syncOverlay (bool repaintPlot);
    // Clears the strip's expanded flag and the delta audition, drops the callbacks, hides.
    void detachOverlay();

    void paint (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;

    juce::TextButton closeButton { "Close" };
    juce::TextButton deltaButton { "DELTA" };

private:
    VorelEQProcessor& processor;
    ClipStrip& strip;
    juce::Component& host;
    [[maybe_unused]] Theme& editorTheme; // its scale sizes the hit distances still to come

    JUCE_DECLARE_NON_COPYABLE (ClipOverlay)
};

} // namespace vorelui
