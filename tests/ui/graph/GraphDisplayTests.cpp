/*
 * Checks the graph inside a whole editor: where its plot lies, and how the band card's meter
 * follows the processor. The fixture puts a card into the graph's own card slot. The meter test
 * then writes the processor's band meters by hand, calls the graph's update itself and reads back
 * the value, segments and mode the card shows. An update reaches the card only while it is
 * showing.
 */
#include "../editor/EditorTestSupport.h"

#include "processor/ParameterLayout.h"
#include "ui/widgets/BandCard.h"

#include <cmath>

namespace
{
struct GraphInEditorDisplay : EditorFixture
{
    // Takes v in the parameter's own units; the host call wants 0 to 1, hence the conversion.
    void setBand (int band, const char* name, float v) const
    {
        auto* p = processor->parameters.getParameter (bandParameterId (band, name));
        p->setValueNotifyingHost (p->convertTo0to1 (v));
    }

    // Opens a card on the band as the graph opens one: a child of the editor, shown.
    vorelui::BandCard& openCard (int band)
    {
        auto& graph = editor->graph;
        graph.card = std::make_unique<vorelui::BandCard> (*processor, band, graph, vorelui::Theme::forComponent (graph),
                                                          nullptr);
        editor->addAndMakeVisible (*graph.card);
        graph.card->setBounds (100, 100, 300, 220);
        graph.cardBand = band;
        return *graph.card;
    }
};
} // namespace

TEST_F (GraphInEditorDisplay, DefaultEditorGivesTheGraphItsPlot)
{
    ASSERT_NE (editor, nullptr);
    editor->setSize (1060, 740);
    displaytest::runMessagesFor (20);
    const auto& graph = editor->graph;
    EXPECT_EQ (graph.getWidth(), 1044);
    EXPECT_EQ (graph.getHeight(), 530);
    // The plot ends at x 964 and y 478, which leaves 80 px on the right and 52 px below it.
    EXPECT_EQ (graph.plotArea(), juce::Rectangle<float> (36.0f, 44.0f, 928.0f, 434.0f));
}

TEST_F (GraphInEditorDisplay, CardMeterShowsGainReductionOrSaturationAndSkipsUnchangedValues)
{
    ASSERT_NE (editor, nullptr);
    setBand (2, "enabled", 1.0f);
    setBand (2, "dynamic", 1.0f);
    auto& card = openCard (2);
    ASSERT_TRUE (card.isShowing());
    auto& graph = editor->graph;

    struct Case
    {
        const char* name;
        float gainMeter, saturationMeter;
        bool saturationOnly;
        float drive;
        int value, segments, mode;
    };
    // Reduction shows in tenths of a dB on 28 segments that span 12 dB: 2 dB gives 20 and 2 / 12 *
    // 28 = 4.67, so 5 segments. Saturation shows in percent: 0.25 gives 25 and 7 segments. Mode 0
    // is gain, 1 saturation, 3 saturation with the drive above 24 dB.
    const Case cases[] = {
        { "6 dB of reduction", -6.0f, 0.0f, false, 12.0f, 60, 14, 0 },
        { "a boost reads as its size", 3.0f, 0.0f, false, 12.0f, 30, 7, 0 },
        { "more than the bar", -20.0f, 0.0f, false, 12.0f, 200, 28, 0 },
        { "saturation-only band at half", 0.0f, 0.5f, true, 12.0f, 50, 14, 1 },
        { "saturation-only band above 24 dB of drive", 0.0f, 0.25f, true, 30.0f, 25, 7, 3 },
        { "saturation-only band with reduction shows the reduction", -2.0f, 0.8f, true, 12.0f, 20, 5, 0 },
    };
    for (const auto& c : cases)
    {
        setBand (2, "kestrum", c.saturationOnly ? 1.0f : 0.0f);
        setBand (2, "kestrumOnly", c.saturationOnly ? 1.0f : 0.0f);
        processor->setBandDrive (2, c.drive, false);
        processor->bandGainMeters[2] = c.gainMeter;
        processor->bandSaturationMeters[2] = c.saturationMeter;
        graph.updateCardMeter (&card);
        EXPECT_EQ (card.shownMeterValue, c.value) << c.name;
        EXPECT_EQ (card.shownMeterSegments, c.segments) << c.name;
        EXPECT_EQ (card.shownMeterMode, c.mode) << c.name;
    }

    // Anything but a showing card is ignored.
    const auto shown = card.shownMeterValue;
    // This would read 90, so the 20 left by the last case proves that a call was ignored.
    processor->bandGainMeters[2] = -9.0f;
    graph.updateCardMeter (&graph);
    graph.updateCardMeter (nullptr);
    card.setVisible (false);
    graph.updateCardMeter (&card);
    EXPECT_EQ (card.shownMeterValue, shown);
    card.setVisible (true);
    graph.updateCardMeter (&card);
    EXPECT_EQ (card.shownMeterValue, 90);
}
