#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

class VorelEQProcessor;

namespace vorelui
{

// The output clipper's strip under the graph. This build holds its switches (CLIP, LINK,
// Expand) and the calls the editor makes, not yet the history, the value controls or the
// drawing. Message thread.
class ClipStrip : public juce::Component
{
public:
    explicit ClipStrip (VorelEQProcessor& processor);
    ~ClipStrip() override;

    // Copies new clip-history records; true when the clip overlay owes a repaint.
    bool pullHistory (bool drawFrame, double dtSeconds);
    void releaseCachedImages();
    // Releases the attachments and callbacks and clears the processor's strip flags.
    void detachStrip();

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Set by the editor: opens the clip overlay.
    std::function<void()> onExpand;
    // Set and cleared by the clip overlay while it is open.
    bool expanded = false;

    VorelEQProcessor& processor;
    juce::ToggleButton clipButton { "CLIP" };
    juce::ToggleButton linkButton { "LINK" };
    juce::TextButton expandButton { "Expand" };

private:
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> enabledAttachment;

    JUCE_DECLARE_NON_COPYABLE (ClipStrip)
};

} // namespace vorelui
