#include "Indicator.h"

namespace vorelupdates
{

Indicator::Indicator() : juce::Button ("Update available")
{
    setComponentID ("updateAvailable");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    onClick = [this]
    {
        if (Checker::isDownloadUrlValid (downloadUrl))
            juce::URL (downloadUrl).launchInDefaultBrowser();
    };
    setVisible (false);
}

void Indicator::update (const UpdateStatus& status)
{
    downloadUrl = status.state == UpdateState::updateAvailable ? status.downloadUrl : juce::String();
    setVisible (Checker::isDownloadUrlValid (downloadUrl));
    setTooltip ("Update available: v" + status.latestVersion + ". Click to download.");
    setTitle ("Update available: " + status.latestVersion);
    repaint();
}

void Indicator::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto& laf = getLookAndFeel();
    auto area = getLocalBounds().toFloat().reduced (1.0f);
    auto colour = laf.findColour (juce::TextButton::buttonOnColourId);
    if (highlighted || down)
        colour = colour.brighter (down ? 0.2f : 0.1f);
    g.setColour (colour);
    g.fillEllipse (area);
}

} // namespace vorelupdates
