#include "ClipStrip.h"

#include "processor/VorelEQProcessor.h"

namespace vorelui
{

ClipStrip::ClipStrip (VorelEQProcessor& p) : processor (p)
{
    setOpaque (true);
    addAndMakeVisible (clipButton);
    addAndMakeVisible (linkButton);
    linkButton.setComponentID ("trace");
    linkButton.setTooltip (
        "LINK: automatically compensate TRIM when adjusting DRIVE for constant-loudness clipping audition.");
    addAndMakeVisible (expandButton);
    expandButton.setComponentID ("clipExpand");
    expandButton.setTooltip ("Open a large live waveform above the EQ graph");
    expandButton.onClick = [this]
    {
        if (onExpand)
            onExpand();
    };
    enabledAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        processor.parameters, "clipEnabled", clipButton);
}

ClipStrip::~ClipStrip()
{
    detachStrip();
}

bool ClipStrip::pullHistory (bool, double)
{
    return false;
}

void ClipStrip::releaseCachedImages()
{
    for (auto* child : getChildren())
        if (auto* cache = child->getCachedComponentImage())
            cache->releaseResources();
}

void ClipStrip::detachStrip()
{
    enabledAttachment.reset();
    onExpand = nullptr;
    expandButton.onClick = nullptr;
    linkButton.onClick = nullptr;
    processor.clipCaptureEnabled.store (false);
}

void ClipStrip::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void ClipStrip::resized()
{
    auto row = getLocalBounds().reduced (10, 6).removeFromTop (28);
    clipButton.setBounds (row.removeFromLeft (92));
    linkButton.setBounds (row.removeFromLeft (52).withTrimmedLeft (6));
    expandButton.setBounds (getLocalBounds().reduced (10, 6).removeFromRight (48));
}

} // namespace vorelui
