#include "Graph.h"

#include "processor/VorelEQProcessor.h"

namespace vorelui
{

Graph::Graph (VorelEQProcessor& p) : processor (p)
{
    setOpaque (true);
    setMouseCursor (juce::MouseCursor::CrosshairCursor);
    setWantsKeyboardFocus (true);
}

Graph::~Graph()
{
    dragBand = hoverBand = rangeDragBand = meterDrag = hoverMeter = -1;
    driveDrag = cutQDrag = justAdded = false;
    onBandSelected = nullptr;
    card.reset();
}

void Graph::invalidateCaches()
{
    if (card != nullptr)
        if (auto* cache = card->getCachedComponentImage())
            cache->releaseResources();
    pendingRepaint = {};
}

bool Graph::removeSelectedBand()
{
    return false;
}

void Graph::findAnalyzerPeaks() {}

bool Graph::updateMaskingOverlap()
{
    return false;
}

bool Graph::updateAnimations()
{
    return false;
}

void Graph::updateCardMeter (juce::Component*) {}

void Graph::repaintMeters (bool plotChanged, bool metersChanged, bool)
{
    if (!plotChanged && !metersChanged)
        return;
    pendingRepaint = {};
    repaint();
}

void Graph::addDirtyArea (const juce::Rectangle<int>& r)
{
    const auto clipped = r.getIntersection (getLocalBounds());
    if (clipped.isEmpty())
        return;
    pendingRepaint = pendingRepaint.isEmpty() ? clipped : pendingRepaint.getUnion (clipped);
}

void Graph::flushDirtyArea()
{
    if (pendingRepaint.getWidth() <= 0 || pendingRepaint.getHeight() <= 0)
        return;
    const auto area = pendingRepaint;
    pendingRepaint = {};
    repaint (area);
}

void Graph::flushMarkerArea (bool alreadyRepainted)
{
    if (!markerDirty)
        return;
    if (!alreadyRepainted && !markerDirtyArea.isEmpty())
        repaint (markerDirtyArea);
    markerDirty = false;
    markerDirtyArea = {};
}

BandCard* Graph::visibleCard() const
{
    return card != nullptr && card->isVisible() ? card.get() : nullptr;
}

void Graph::commitCardHarmonics()
{
    if (auto* open = visibleCard())
        open->harmonicsDrawer.rangeControl.commitPendingValue();
}

void Graph::refreshOpenCard()
{
    if (auto* open = visibleCard())
    {
        open->refreshCard();
        open->repaint (0, open->getHeight() - 30, open->getWidth(), 30);
    }
}

void Graph::refreshCardHarmonics()
{
    if (auto* open = visibleCard())
        open->syncHarmonicsIndicators();
}

void Graph::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void Graph::resized()
{
    card.reset();
    invalidateCaches();
}

void Graph::lookAndFeelChanged()
{
    invalidateCaches();
    repaint();
}

} // namespace vorelui
