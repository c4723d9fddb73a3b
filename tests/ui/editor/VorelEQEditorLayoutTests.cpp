// The editor's layout on component bounds: the scale, the coordinates at 1060 x 740, every
// combination of inspector, full controls and analyzer options in each layout mode, the
// narrow toolbar, the clip toggle's two places, the card that keeps its drawer open, and sizes
// the limits forbid; then the layout modes and the inspector switch.

#include "EditorTestSupport.h"

#include <vector>

namespace
{
// The open parts a layout can have. A plain {} means nothing open but the clip strip showing,
// because clip defaults to true. A list of three values leaves clip at that default, and { false,
// false, false, false } is needed to hide the strip.
struct Flags
{
    bool inspector = false, full = false, options = false, clip = true;
};

// Puts the editor into a given state and lays it out. The state is written straight to the fields,
// past setLayout and setInspectorVisible, so none of their side effects run and a test can build
// combinations those calls would undo, such as Compact with the inspector open.
void layOut (VorelEQEditor& e, int width, int height, Flags flags, int mode = 1)
{
    e.layout = mode;
    e.inspectorVisible = flags.inspector;
    e.fullControls = flags.full;
    e.analyzerOptionsOpen = flags.options;
    e.clipVisible = flags.clip;
    e.setSize (width, height);
    // setSize calls resized only when the size differs from the current one, so a second layout at
    // the same size with other flags depends on this explicit call. When the size does change, the
    // layout runs twice, which the tests have to allow for.
    e.resized();
}

// Every component below the editor, at any depth.
void collectDescendants (juce::Component& parent, std::vector<juce::Component*>& out)
{
    for (auto* child : parent.getChildren())
    {
        out.push_back (child);
        collectDescendants (*child, out);
    }
}

class VorelEQEditorLayoutDisplay : public EditorFixture
{
protected:
    int R (int n) const { return juce::roundToInt ((float) n * editor->theme.uiScale); }
};
} // namespace

TEST_F (VorelEQEditorLayoutDisplay, ScaleFollowsTheWindowWithinItsLimits)
{
    struct Case
    {
        const char* name;
        int width, height;
        float scale;
    };
    // The expected scale is the width over 1060, held between 0.84 and 1.7. Expanded shows that
    // the width decides: 1320 / 1060 = 1.24528, while 900 / 740 would give 1.216. A width of 800
    // gives 0.755 and is raised to 0.84; 2000 gives 1.887 and is cut to 1.7.
    const Case cases[] = {
        { "Standard", 1060, 740, 1.0f },           { "Compact width-bound", 940, 640, 940.0f / 1060.0f },
        { "Expanded", 1320, 900, 1.24528f },       { "below the floor", 800, 500, 0.84f },
        { "above the ceiling", 2000, 1400, 1.7f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto revision = editor->headerRevision;
        layOut (*editor, c.width, c.height, {});
        EXPECT_NEAR (editor->theme.uiScale, c.scale, 1.0e-5f);
        // Greater rather than exactly one more, since layOut can run the layout twice. A new
        // layout has to move the header revision on and drop the cached editor layer, or painting
        // could reuse an image made for the old size.
        EXPECT_GT (editor->headerRevision, revision);
        EXPECT_FALSE (editor->editorLayer.valid);
    }
}

TEST_F (VorelEQEditorLayoutDisplay, StandardWindowCoordinates)
{
    // At this size the scale is 1, so the numbers below are the unscaled design measures. From the
    // top they add up to the window height: 8 margin + 46 header + 5 gap + 530 graph + 5 gap + 98
    // clip strip + 4 gap + 36 footer + 8 margin = 740.
    layOut (*editor, 1060, 740, {});

    struct Row
    {
        const char* name;
        juce::Rectangle<int> actual, expected;
    };
    const auto& e = *editor;
    const Row rows[] = {
        { "graph", e.graph.getBounds(), { 8, 59, 1044, 530 } },
        { "clip strip", e.clipStrip.getBounds(), { 8, 594, 1044, 98 } },
        { "footer panel", e.footerPanel, { 8, 696, 1044, 36 } },
        { "footer row", e.footerRow, { 8, 696, 1044, 36 } },
        { "eqRange", e.eqRange.getBounds(), { 44, 72, 42, 28 } },
        { "gainMatch", e.gainMatch.getBounds(), { 158, 72, 88, 28 } },
        { "resetAll", e.resetAll.getBounds(), { 922, 72, 50, 28 } },
        { "analyzerOptions", e.analyzerOptions.getBounds(), { 716, 72, 62, 28 } },
        { "outputMatch", e.outputMatch.getBounds(), { 250, 72, 104, 28 } },
        { "eqAmountControl", e.eqAmountControl.getBounds(), { 392, 700, 178, 28 } },
        { "globalMixControl", e.globalMixControl.getBounds(), { 580, 700, 140, 28 } },
        { "brand area", e.brandArea, { 18, 8, 264, 46 } },
        { "update badge", e.updateAvailable.getBounds(), { 987, 65, 24, 24 } },
    };
    for (const auto& row : rows)
        EXPECT_EQ (row.actual, row.expected) << row.name;

    EXPECT_EQ (e.linearPhase.getX(), 16);
    EXPECT_EQ (e.infoButton.getX(), 1018);
    // The placement buttons stand at a fixed pitch of 33 pixels, starting at 454, well to the
    // right of outputMatch, which ends at 250 + 104 = 354.
    for (int i = 0; i < VorelEQEditor::numPlacements; ++i)
        EXPECT_EQ (e.placementButtons[(size_t) i].getX(), 454 + 33 * i) << i;

    EXPECT_TRUE (e.outputMatch.isVisible());
    EXPECT_TRUE (e.resetAll.isVisible());
    EXPECT_EQ (e.gainMatch.getButtonText(), "GAIN MATCH");
    EXPECT_EQ (e.eqAmountControl.getComponentID(), "footerAmount");
    EXPECT_EQ (e.globalMixControl.getComponentID(), "footerMix");
    EXPECT_TRUE (e.analyzerOptionsArea.isEmpty());
    EXPECT_EQ (e.clipToggle.getBounds(), juce::Rectangle<int> (368, 600, 64, 28)) << "inside the clip strip";

    // The separators the graph draws in the toolbar, in graph coordinates.
    EXPECT_FLOAT_EQ (e.graph.toolbarSeparatorX[0], 151.0f - 8.0f);
    // Editor coordinates become graph coordinates by subtracting the graph's left edge, 8.
    // Vertically the separators centre on 27, the middle of the toolbar buttons: 72 + 14 = 86 in
    // the editor, less the graph's top at 59.
    EXPECT_FLOAT_EQ (e.graph.toolbarSeparatorX[1], 916.0f - 8.0f);
    EXPECT_FLOAT_EQ (e.graph.toolbarSeparatorTop, 27.0f - 9.0f);
    EXPECT_FLOAT_EQ (e.graph.toolbarSeparatorBottom, 27.0f + 9.0f);
    EXPECT_EQ (e.graph.toolbarCacheWord, 0u);
    EXPECT_TRUE (e.graph.pendingRepaint.isEmpty());
    EXPECT_EQ (e.footerSeparators, (std::array<int, 4> { 207, 372, 740, 955 }));
}

namespace
{
// A layout mode with the window size that belongs to it. The mode number is the value stored in
// the editor's layout field, 0 to 2 from small to large.
struct ModeCase
{
    const char* name;
    int mode, width, height;
};
constexpr ModeCase modeCases[] = { { "Compact", 0, 940, 640 },
                                   { "Standard", 1, 1060, 740 },
                                   { "Expanded", 2, 1320, 900 } };

struct CombinationCase
{
    // Becomes part of the generated test name, so it has to be unique and hold letters and digits
    // only. That is why the flag words are joined without separators.
    std::string name;
    ModeCase mode;
    Flags flags;
};

// Builds 3 modes x 8 flag sets = 24 cases.
std::vector<CombinationCase> allCombinations()
{
    std::vector<CombinationCase> cases;
    for (const auto& mode : modeCases)
        for (int bits = 0; bits < 8; ++bits)
        {
            // One bit for each flag: bits = 5 is binary 101, which opens the inspector and the
            // options and, for Standard, gives the name "StandardInspectorOptions". Full controls
            // without the inspector is among the sets on purpose, as the two fields are
            // independent here. The clip strip stays shown throughout.
            const Flags flags { (bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0 };
            cases.push_back ({ std::string (mode.name) + (flags.inspector ? "Inspector" : "") +
                                   (flags.full ? "Full" : "") + (flags.options ? "Options" : ""),
                               mode, flags });
        }
    return cases;
}

class VorelEQEditorLayoutCombinationDisplay : public EditorFixture,
                                              public ::testing::WithParamInterface<CombinationCase>
{
};
} // namespace

TEST_P (VorelEQEditorLayoutCombinationDisplay, StackAndVisibilityFollowTheFlags)
{
    const auto& c = GetParam();
    const auto& f = c.flags;
    auto& e = *editor;
    layOut (e, c.mode.width, c.mode.height, f, c.mode.mode);
    // Valid only after layOut, as it reads the scale that layout has just set. Measures are
    // rounded one by one, not as sums: at Expanded R (46) + R (5) is 57 + 6 = 63, but R (51) would
    // be 64. The expectations below must therefore add rounded parts in the same way.
    const auto R = [&e] (int n) { return juce::roundToInt ((float) n * e.theme.uiScale); };
    const int H = c.mode.height;

    // The stack from the top: header, graph, clip strip, analyzer options, footer panel.
    EXPECT_EQ (e.footerPanel.getBottom(), H - 8);
    // The inspector adds 128 to the 36 of the footer row, or 180 with full controls, so at scale 1
    // the panel is 36, 164 or 216 high. Full controls with the inspector closed add no height.
    EXPECT_EQ (e.footerPanel.getHeight(), R (36) + (f.inspector ? (f.full ? R (180) : R (128)) : 0));
    EXPECT_EQ (e.graph.getY(), 8 + R (46) + R (5));
    EXPECT_EQ (e.clipStrip.getHeight(), R (98));
    EXPECT_EQ (e.graph.getBottom() + R (5), e.clipStrip.getY());
    // The options row is pushed in between the clip strip and the footer with a gap of R (4) on
    // either side. When it is closed, its area is empty and one of those gaps goes with it.
    if (f.options)
    {
        EXPECT_EQ (e.analyzerOptionsArea.getHeight(), 44) << "fixed at every scale";
        EXPECT_EQ (e.analyzerOptionsArea.getBottom() + R (4), e.footerPanel.getY());
        EXPECT_EQ (e.clipStrip.getBottom() + R (4), e.analyzerOptionsArea.getY());
    }
    else
    {
        EXPECT_TRUE (e.analyzerOptionsArea.isEmpty());
        EXPECT_EQ (e.clipStrip.getBottom() + R (4), e.footerPanel.getY());
    }

    // Analyzer options row.
    for (auto* option :
         std::initializer_list<juce::Component*> { &e.analyzerToggle, &e.maskingToggle, &e.maskControl, &e.analyzerTilt,
                                                   &e.fallControl, &e.sidechainDetector })
    {
        EXPECT_EQ (option->isVisible(), f.options);
        if (f.options)
        {
            // Centred by truncating division: an odd height leaves the extra pixel below.
            EXPECT_LE (std::abs (option->getBounds().getCentreY() - e.analyzerOptionsArea.getCentreY()), 1);
        }
    }
    if (f.options)
    {
        // The y is taken from the component itself, because the vertical place is already covered
        // by the centring check above. This comparison pins the left inset, 8 + 10 and unscaled,
        // and the scaled size.
        EXPECT_EQ (e.analyzerToggle.getBounds(),
                   juce::Rectangle<int> (8 + 10, e.analyzerToggle.getY(), R (62), R (28)));
        EXPECT_EQ (e.fallControl.getHeight(), R (40));
        EXPECT_EQ (e.sidechainDetector.getX() - e.fallControl.getRight(), R (5));
    }

    // Band inspector.
    const std::initializer_list<juce::Component*> inspectorRow {
        &e.bandBypassToggle,       &e.bandTypeBox,    &e.compactBand,
        &e.bandSlopeBox,           &e.bandChannelBox, &e.bandDynamicToggle,
        &e.dynamicDirectionButton, &e.bandSoloToggle, &e.removeBandButton,
        &e.bandDetectorBox,        &e.closeInspector
    };
    for (auto* control : inspectorRow)
        EXPECT_EQ (control->isVisible(), f.inspector);
    // Controls 5 and 8 are left out here because they need full controls as well as the inspector;
    // the next loop covers them.
    for (size_t i : { 0u, 1u, 2u, 3u, 4u, 6u, 7u })
        EXPECT_EQ (e.inspectorControls[i]->isVisible(), f.inspector) << i;
    for (size_t i : { 5u, 8u })
        EXPECT_EQ (e.inspectorControls[i]->isVisible(), f.inspector && f.full) << i;
    // Follows the full controls flag alone, so it is set even in the combinations where the
    // inspector is closed.
    EXPECT_EQ (e.resetBandButton.isVisible(), f.full);
    EXPECT_EQ (e.foldBand.getButtonText(), f.inspector ? "Hide band" : "Edit band");

    if (f.inspector)
    {
        // The inspector starts below the scaled footer row plus 2 unscaled pixels. In Standard
        // with the inspector and without full controls, the panel's top is 732 - 164 = 568, so the
        // row starts at 568 + 36 + 2 = 606.
        const int rowTop = e.footerPanel.getY() + R (36) + 2;
        EXPECT_EQ (e.bandDetectorBox.getHeight(), 28) << "fixed at every scale";
        // The detector box takes whatever width is left between the remove and close buttons, so
        // its two edges are checked against its neighbours and not against a fixed width.
        EXPECT_EQ (e.bandDetectorBox.getX(), e.removeBandButton.getRight() + R (5));
        EXPECT_EQ (e.bandDetectorBox.getRight() + R (5), e.closeInspector.getX());
        EXPECT_EQ (e.closeInspector.getRight(), e.footerPanel.getRight() - 6);
        EXPECT_EQ (e.bandBypassToggle.getBounds(), juce::Rectangle<int> (14, rowTop, R (70), R (28)));
        EXPECT_EQ (e.inspectorControls[0]->getX(), 14);
        EXPECT_EQ (e.inspectorControls[0]->getHeight(), R (92));
        EXPECT_EQ (e.inspectorControls[1]->getX(), e.inspectorControls[0]->getRight() + R (5));
        EXPECT_GE (e.inspectorControls[0]->getY(), rowTop + R (28));
        EXPECT_LE (e.inspectorControls[7]->getRight(), e.footerPanel.getRight() - 6);
    }
    // The sizes and horizontal places of the full controls hold whether or not the inspector is
    // open, since layout gives these controls bounds even while they are hidden.
    if (f.full)
    {
        for (size_t i : { 5u, 8u })
        {
            EXPECT_EQ (e.inspectorControls[i]->slider.getSliderStyle(), juce::Slider::LinearHorizontal) << i;
            EXPECT_EQ (e.inspectorControls[i]->getBounds().getWidth(), R (180)) << i;
            EXPECT_EQ (e.inspectorControls[i]->getBounds().getHeight(), R (48)) << i;
        }
        EXPECT_EQ (e.resetBandButton.getX(), 14);
        EXPECT_EQ (e.inspectorControls[5]->getX(), e.resetBandButton.getRight() + R (5));
        // Vertical places are compared only with the inspector open, as otherwise the panel is
        // just the footer row and has no room for them. R (1) is 1 in all three modes, so an
        // overlap of one pixel from rounding is accepted.
        if (f.inspector)
        {
            EXPECT_GE (e.resetBandButton.getY(), e.inspectorControls[0]->getBottom() - R (1));
            EXPECT_LE (e.inspectorControls[8]->getBottom(), e.footerPanel.getBottom());
        }
    }

    // The footer row and the header keep their places.
    EXPECT_EQ (e.infoButton.getRight(), e.footerRow.getRight() - 8);
    EXPECT_EQ (e.linearPhase.getX(), 16);
    EXPECT_EQ (e.globalBypass.getRight() <= 8 + (c.mode.width - 16) - R (10), true);
    EXPECT_EQ (e.footerRow.getHeight(), R (36));

    std::vector<juce::Component*> all;
    collectDescendants (e, all);
    for (auto* child : all)
    {
        // Zero is allowed, as a component that has no place in this combination may be empty.
        EXPECT_GE (child->getWidth(), 0);
        EXPECT_GE (child->getHeight(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P (ModesAndFlags, VorelEQEditorLayoutCombinationDisplay, ::testing::ValuesIn (allCombinations()),
                          [] (const auto& caseInfo) { return caseInfo.param.name; });

TEST_F (VorelEQEditorLayoutDisplay, NarrowToolbarHidesOutputMatchAndCentresThePlacements)
{
    auto& e = *editor;
    // 700 / 1060 is 0.66, so the scale rests on its floor of 0.84. There the full design width
    // would need about 890 pixels, more than the window has, and the toolbar gives up outputMatch
    // to make room.
    layOut (e, 700, 600, {});
    ASSERT_FLOAT_EQ (e.theme.uiScale, 0.84f);
    EXPECT_FALSE (e.outputMatch.isVisible());

    // These are references to the buttons, not copies of their bounds, so the same names give the
    // new positions after the second layout below.
    const auto& first = e.placementButtons.front();
    const auto& last = e.placementButtons.back();
    const int leftGap = first.getX() - e.gainMatch.getRight();
    const int rightGap = e.analyzerOptions.getX() - last.getRight();
    EXPECT_GT (leftGap, 0);
    // Halving an odd amount of free space in whole pixels leaves the two gaps one apart.
    EXPECT_LE (std::abs (leftGap - rightGap), 1) << leftGap << " vs " << rightGap;

    // Wide enough again: shown, and the placements follow it.
    layOut (e, 1060, 740, {});
    EXPECT_TRUE (e.outputMatch.isVisible());
    EXPECT_GT (first.getX(), e.outputMatch.getRight());
}

TEST_F (VorelEQEditorLayoutDisplay, HidingTheClipStripMovesItsToggleIntoTheFooter)
{
    auto& e = *editor;
    layOut (e, 1060, 740, {});
    EXPECT_EQ (e.clipToggle.getButtonText(), "Hide clip");
    EXPECT_TRUE (e.clipStrip.getBounds().contains (e.clipToggle.getBounds()));

    // Same size as before, so here it is the explicit resized call in layOut that applies the
    // hidden strip.
    layOut (e, 1060, 740, { false, false, false, false });
    EXPECT_FALSE (e.clipStrip.isVisible());
    EXPECT_TRUE (e.clipToggle.isVisible());
    EXPECT_EQ (e.clipToggle.getButtonText(), "Show clip");
    // The toggle sits to the left of displayQuality with a gap of 4. Its 26 pixels are centred in
    // the 36 of the footer row: 696 + 5 = 701.
    EXPECT_EQ (e.clipToggle.getBounds(), juce::Rectangle<int> (e.displayQuality.getX() - 4 - 68, 701, 68, 26));
    EXPECT_EQ (e.footerSeparators[2], e.clipToggle.getX() - 5);
    // Only the gap of 4 above the footer remains. The graph gains the strip and its other gap: 530
    // + 98 + 5 = 633 pixels.
    EXPECT_EQ (e.graph.getBottom() + 4, e.footerPanel.getY()) << "the graph takes the strip's place";
    // A higher child index lies further to the front, so the toggle is drawn over displayQuality
    // and gets the mouse first.
    EXPECT_EQ (e.getIndexOfChildComponent (&e.clipToggle) > e.getIndexOfChildComponent (&e.displayQuality), true);
}

TEST_F (VorelEQEditorLayoutDisplay, CardShowingItsDrawerResizesTheGraphThroughItsCallback)
{
    struct Case
    {
        const char* name;
        bool cardVisible, drawerVisible, callbackSet;
    };
    // One case meets all three conditions and each of the others breaks exactly one, so a
    // condition dropped from the layout makes one named case fail.
    const Case cases[] = {
        { "card and drawer showing", true, true, true },
        { "drawer closed", true, false, true },
        { "card hidden", false, true, true },
        { "no callback", true, true, false },
    };
    auto& e = *editor;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Lays out once without a card, so every pass starts from the same graph bounds, 530 high.
        layOut (e, 1060, 740, {});
        e.graph.card = std::make_unique<vorelui::BandCard> (e.processor, 0, e.graph, e.theme, nullptr);
        auto* card = e.graph.card.get();
        // addChildComponent does not make the child visible, so the visibility comes from the case
        // alone. The drawer becomes a child of the editor beside the card, not inside it.
        e.addChildComponent (*card);
        card->setVisible (c.cardVisible);
        e.addChildComponent (card->harmonicsDrawer);
        card->harmonicsDrawer.setVisible (c.drawerVisible);
        std::vector<juce::Rectangle<int>> handed;
        // The callback only records. It holds a reference to handed, so the card has to be gone
        // before that vector is, which the reset at the end of the pass ensures.
        if (c.callbackSet)
            card->applyGraphBounds = [&handed] (juce::Rectangle<int> r) { handed.push_back (r); };

        const auto before = e.graph.getBounds();
        // The height has to change for setSize to start a layout by itself. The width stays at
        // 1060 and keeps the scale at 1, so the extra pixel goes to the graph: 531 instead of 530.
        layOut (e, 1060, 741, {}); // one pixel taller, still at scale 1
        const bool throughCard = c.cardVisible && c.drawerVisible && c.callbackSet;
        if (throughCard)
        {
            // Once per layout: the resize runs one and layOut another.
            ASSERT_FALSE (handed.empty());
            for (const auto& r : handed)
                EXPECT_EQ (r, juce::Rectangle<int> (8, 59, 1044, 531));
            EXPECT_EQ (e.graph.getBounds(), before) << "the callback, not the layout, moves the graph";
            e.graph.card.reset();
        }
        else
        {
            EXPECT_TRUE (handed.empty());
            EXPECT_EQ (e.graph.getBounds(), juce::Rectangle<int> (8, 59, 1044, 531));
        }
        e.graph.card.reset();
    }
}

TEST_F (VorelEQEditorLayoutDisplay, ForbiddenSizesNeverGiveNegativeSizes)
{
    struct Case
    {
        const char* name;
        int width, height;
        Flags flags;
    };
    const Flags everything { true, true, true, true };
    const Case cases[] = {
        { "900 x 600 with everything open", 900, 600, everything },
        { "300 x 200 with everything open", 300, 200, everything },
        { "300 x 200 plain", 300, 200, {} },
        { "1 x 1 with everything open", 1, 1, everything },
        { "very wide", 1800, 100, everything },
        { "very tall", 100, 1200, everything },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        layOut (*editor, c.width, c.height, c.flags);
        // setSize takes the size as given without applying the window's limits, which is what lets
        // these cases reach the layout at all.
        EXPECT_EQ (editor->getWidth(), c.width) << "laid out at the size given";
        EXPECT_TRUE (std::isfinite (editor->theme.uiScale));

        std::vector<juce::Component*> all;
        collectDescendants (*editor, all);
        for (auto* child : all)
        {
            SCOPED_TRACE (child->getName() + " " + child->getComponentID());
            EXPECT_GE (child->getWidth(), 0);
            EXPECT_GE (child->getHeight(), 0);
        }
        // The footer, brand and options areas are plain rectangles, which the walk over the
        // components does not reach, so they are checked on their own.
        for (const auto& area : { editor->footerPanel, editor->footerRow, editor->brandArea,
                                  editor->analyzerOptionsArea, editor->graph.getBounds() })
        {
            EXPECT_GE (area.getWidth(), 0);
            EXPECT_GE (area.getHeight(), 0);
        }
        // A snapshot paints every child at this size.
        const auto image = editor->createComponentSnapshot (
            editor->getLocalBounds().withSize (std::max (1, c.width), std::max (1, c.height)));
        EXPECT_TRUE (image.isValid());
    }
}

TEST_F (VorelEQEditorLayoutDisplay, LayoutModesSetTheSizeAndCompactClosesTheInspector)
{
    auto& e = *editor;
    struct Step
    {
        const char* name;
        int width, height;
        const char* text;
        const char* modeName;
    };
    const Step steps[] = {
        { "Standard", 1060, 740, "SIZE M", "Standard" },
        { "Expanded", 1320, 900, "SIZE L", "Expanded" },
        { "Compact", 940, 640, "SIZE S", "Compact" },
        { "Standard again", 1060, 740, "SIZE M", "Standard" },
    };
    // Starts from Compact so that the first cycle gives Standard. The steps depend on their order:
    // the inspector opened in the Expanded step is what the Compact step expects to find closed.
    e.setLayout (0);
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        e.cycleLayout();
        EXPECT_EQ (e.getWidth(), step.width);
        EXPECT_EQ (e.getHeight(), step.height);
        EXPECT_EQ (e.layoutSize.getButtonText(), step.text);
        EXPECT_EQ (e.layoutSize.getTooltip(),
                   juce::String ("Window size: ") + step.modeName + ". Click to cycle Compact / Standard / Expanded.");
        if (juce::String (step.name) == "Expanded")
        {
            // Open the inspector with full controls before entering Compact.
            e.setInspectorVisible (true);
            e.fullControls = true;
            // Sets the button without running its handler, so the button and the fullControls
            // field are put in step by hand. Entering Compact then has to clear both.
            e.expandGraph.setToggleState (true, juce::dontSendNotification);
        }
        if (juce::String (step.name) == "Compact")
        {
            EXPECT_FALSE (e.inspectorVisible);
            EXPECT_FALSE (e.fullControls);
            EXPECT_FALSE (e.expandGraph.getToggleState());
            EXPECT_FALSE (e.bandTypeBox.isVisible());
        }
    }

    // Out-of-range modes clamp.
    e.setLayout (7);
    EXPECT_EQ (e.layout, 2);
    e.setLayout (-1);
    EXPECT_EQ (e.layout, 0);
}

TEST_F (VorelEQEditorLayoutDisplay, HidingTheInspectorEndsFullControls)
{
    auto& e = *editor;
    // layOut writes the fields only, so the expandGraph button has to be switched on separately to
    // match.
    layOut (e, 1060, 740, { true, true, false, true });
    e.expandGraph.setToggleState (true, juce::dontSendNotification);
    ASSERT_TRUE (e.inspectorControls[5]->isVisible());

    e.setInspectorVisible (false);
    EXPECT_FALSE (e.fullControls);
    EXPECT_FALSE (e.expandGraph.getToggleState());
    EXPECT_FALSE (e.inspectorControls[5]->isVisible());
    EXPECT_FALSE (e.resetBandButton.isVisible());
    EXPECT_EQ (e.footerPanel.getHeight(), 36);

    // Opening the inspector again does not bring the full controls back: the panel grows by 128,
    // not by 180.
    e.setInspectorVisible (true);
    EXPECT_TRUE (e.bandTypeBox.isVisible());
    EXPECT_FALSE (e.fullControls);
    EXPECT_EQ (e.footerPanel.getHeight(), 36 + 128);
}

TEST_F (VorelEQEditorLayoutDisplay, ClipOverlayCoversTheGraphBelowItsToolbar)
{
    auto& e = *editor;
    layOut (e, 1060, 740, {});
    // v = 530 - 44 - 16 = 470; 0.82 v = 385.4, capped at 380.
    EXPECT_EQ (e.clipOverlay->getBounds(), juce::Rectangle<int> (32, 59 + 52, 1044 - 48, 380));
    layOut (e, 1060, 740, { true, true, true, true });
    // With everything open at scale 1, the footer is 216 high and the options row takes 44 + 4,
    // which leaves a graph of 302. So v = 302 - 44 - 16 = 242, and 0.82 x 242 = 198.44 is cut to
    // 198, below the cap of 380.
    const int v = std::max (e.graph.getHeight() - 44, 0) - 16;
    EXPECT_EQ (e.clipOverlay->getHeight(), std::min (380, (int) (0.82 * v)));
}
