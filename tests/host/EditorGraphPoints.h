#pragma once

// Where the graph's node badge and meter strips sit on the editor view sized to 1060 x 740 with
// fresh preferences, band 1 a Bell at 1 kHz and +6 dB (the selected band): its node's centre,
// the plot's gain scale, the rows of both meter strips and the columns of the margin that holds
// them. Coordinates are the view's own. GraphMetersDisplay.HostGraphPointsMatchTheLayout checks them against the
// layout, so a layout change shows there first.
namespace editorgraphpoints
{
constexpr int viewWidth = 1060, viewHeight = 740;
constexpr int nodeX = 578, nodeY = 266;
constexpr float zeroDbY = 320.25f, pixelsPerDb = 434.0f / 48.0f; // the plot's 0 dB line and scale
constexpr int meterTop = 91, meterBottom = 571;
constexpr int marginLeft = 976, marginRight = 1052;
} // namespace editorgraphpoints
