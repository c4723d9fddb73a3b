/*
 * Turns the polled update status into a small round button that opens the download address. update
 * stores the address and sets the visibility by the URL rule; a click runs openDownload, which
 * applies the same rule before it calls the configured launcher. paintButton draws everything
 * relative to the centre of the bounds.
 */
#include "updates/Indicator.h"

#include "updates/UrlRules.h"

namespace vorelupdates
{

Indicator::Indicator() : Indicator (processConfig()) {}

Indicator::Indicator (Config configToUse) : juce::Button ("Update available"), config (std::move (configToUse))
{
    setComponentID ("updateAvailable");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    onClick = [this] { openDownload(); };
    setVisible (false);
}

Indicator::~Indicator() = default;

void Indicator::update (const UpdateStatus& status)
{
    // Any other state clears the address, so one left from an earlier status can't be opened.
    downloadUrl = status.state == UpdateState::updateAvailable ? status.downloadUrl : juce::String();
    // An empty address fails the prefix test, so clearing it also hides the badge.
    setVisible (isDownloadUrlValid (downloadUrl, config.downloadPrefix));
    setTooltip ("Update available: v" + status.latestVersion + ". Click to download.");
    setTitle ("Update available: " + status.latestVersion);
    repaint();
}

void Indicator::openDownload() const
{
    // Checked again here: the address reaches a shell, and nothing else may ever get there.
    if (isDownloadUrlValid (downloadUrl, config.downloadPrefix) && config.openInBrowser != nullptr)
        config.openInBrowser (downloadUrl);
}

void Indicator::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto centre = getLocalBounds().toFloat().getCentre();
    const auto disc = juce::Rectangle<float> (19.0f, 19.0f).withCentre (centre);

    g.setColour (juce::Colour (0xff0b1725));
    g.fillEllipse (disc);
    g.setColour (juce::Colour (0xff3878dc).withAlpha (shouldDrawButtonAsHighlighted ? 0.62f : 0.3f));
    g.drawEllipse (disc, 0.7f);

    // A circular arrow: three quarters of a circle ending at nine o'clock, with its head there.
    const juce::Colour glyph (0xff1e90ff);
    constexpr auto arcRadius = 6.45f;
    juce::Path arc;
    // JUCE measures arc angles clockwise from twelve o'clock: 0.65 rad starts just past one
    // o'clock and 1.5 pi ends at nine.
    arc.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, 0.65f, juce::MathConstants<float>::pi * 1.5f,
                       true);

    const auto stroke = [] (float width)
    { return juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded); };

    g.setColour (glyph.withAlpha (shouldDrawButtonAsHighlighted ? 0.2f : 0.075f));
    g.strokePath (arc, stroke (shouldDrawButtonAsHighlighted ? 5.0f : 3.7f));

    g.setColour (glyph.withAlpha (shouldDrawButtonAsDown ? 0.65f : 0.98f));
    g.strokePath (arc, stroke (1.8f));

    juce::Path head;
    // The tip lies 6.45 left of the centre, which is the arc's radius, so the head points up where
    // the arc ends.
    head.startNewSubPath (centre.x - 8.55f, centre.y + 2.15f);
    head.lineTo (centre.x - 6.45f, centre.y - 0.65f);
    head.lineTo (centre.x - 4.35f, centre.y + 2.15f);
    g.strokePath (head, stroke (1.65f));
}

} // namespace vorelupdates
