#pragma once

// Where a host's pointer finds things on the editor view sized to 1200 x 800 with fresh
// preferences, band 1 a Bell at 1 kHz and 0 dB, and nothing else enabled: the band's node and,
// once a click on the node has opened the band's card, the card's ON button. Coordinates are
// the view's own. GraphEditingDisplay.HostClickPointsFindTheNodeAndTheCardsOnButton checks
// them against the layout, so a layout change shows there first.
namespace editorclickpoints
{
constexpr int viewWidth = 1200, viewHeight = 800;
constexpr int nodeX = 654, nodeY = 343;
constexpr int onButtonX = 862, onButtonY = 359;
} // namespace editorclickpoints
