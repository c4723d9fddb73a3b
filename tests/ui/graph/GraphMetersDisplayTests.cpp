// The points the host's screen check of the node badge and meter bars reads, against the real
// editor's layout.

#include "host/EditorGraphPoints.h"
#include "ui/editor/EditorTestSupport.h"

namespace
{
class GraphMetersDisplay : public EditorFixture
{
};
} // namespace

// Pins the constants in editorgraphpoints to the live layout, so a layout change that moves the
// node, the dB scale or the meters fails here.
TEST_F (GraphMetersDisplay, HostGraphPointsMatchTheLayout)
{
    using namespace editorgraphpoints;
    ASSERT_NE (editor, nullptr);
    // The constants are absolute pixels in the editor, so they only hold at this size.
    editor->setSize (viewWidth, viewHeight);
    displaytest::runMessagesFor (20);
    for (const auto& [name, value] : { std::pair<const char*, float> { "type", 0.0f },
                                       { "frequency", 1000.0f },
                                       { "gain", 6.0f },
                                       { "enabled", 1.0f } })
    {
        // setValueNotifyingHost takes a normalised value, hence the conversion from real units.
        auto* p = processor->parameters.getParameter (bandParameterId (0, name));
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    auto& graph = editor->graph;
    ASSERT_EQ (graph.selectedBand, 0);
    const auto node = graph.nodePosition (snapshotBandSettings (processor->rawParameters).bands[0]);
    // Graph coordinates are mapped into the editor's space before comparing, because the constants
    // are measured from the editor's origin.
    EXPECT_EQ (editor->getLocalPoint (&graph, node).roundToInt(), juce::Point<int> (nodeX, nodeY));
    // Two gains fix both offset and slope: 0 dB must land on zeroDbY, and 8 dB must sit 8 *
    // pixelsPerDb above it, since y grows downwards.
    for (const auto dB : { 0.0, 8.0 })
        EXPECT_NEAR (editor->getLocalPoint (&graph, juce::Point<float> (0.0f, graph.gainToY (dB))).y,
                     zeroDbY - (float) dB * pixelsPerDb, 0.5f)
            << dB << " dB";

    for (int side = 0; side < 2; ++side)
    {
        const auto strip = editor->getLocalArea (&graph, graph.meterStripArea (side));
        EXPECT_EQ ((int) std::lround (strip.getY()), meterTop) << side;
        EXPECT_EQ ((int) std::lround (strip.getBottom()), meterBottom) << side;
        // Horizontally the strip need only stay within the margins, while its top and bottom must
        // match to the rounded pixel.
        EXPECT_GE (strip.getX(), (float) marginLeft) << side;
        EXPECT_LE (strip.getRight(), (float) marginRight) << side;
    }
}
