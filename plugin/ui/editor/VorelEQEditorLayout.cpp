// The editor's layout: the scale of the interface, the header, the graph with its toolbar,
// the clip strip, the analyzer options, the footer and the band inspector; and the three
// operations that change the layout mode or the inspector.

#include "VorelEQEditor.h"

#include "processor/EditorUiState.h"
#include "processor/VorelEQProcessor.h"

#include <cmath>
#include <tuple>
#include <utility>

namespace
{
constexpr int margin = 8; // around the editor, not scaled
constexpr int analyzerOptionsRowHeight = 44;
constexpr int detectorBoxHeight = 28;
constexpr int updateBadgeSize = 24;
// The design size of 1060 by 700 gives a scale of 1. The limits are reached near 890 by 588 and at
// 1802 by 1190; beyond them only the spacing and the stretching parts change.
constexpr float minUiScale = 0.84f, maxUiScale = 1.7f;

// A row filled from one end. Each take removes a slot of min(remaining, n) from that end; a
// control of nominal width w sits centred in its slot and overhangs a slot narrower than w.
struct RowCursor
{
    int edge;      // the next free x: a left edge when filling rightwards, a right edge leftwards
    int remaining; // never negative
    bool leftwards = false;

    // The result runs from left to right in either direction. With edge 100 and 30 remaining, take
    // (50) filling rightwards returns 100 to 130 and leaves the cursor at 130 with nothing
    // remaining.
    juce::Range<int> take (int n)
    {
        // A negative request becomes zero, so the cursor cannot move back over space already given
        // out.
        const auto length = juce::jlimit (0, remaining, n);
        remaining -= length;
        if (leftwards)
        {
            edge -= length;
            return { edge, edge + length };
        }
        edge += length;
        return { edge - length, edge };
    }

    // Gaps draw on the same remaining width, so they shrink to nothing once the row is full.
    void gap (int n) { take (n); }
};

// A control 30 wide in a slot of 20 starting at 100 is placed at 95, sticking out 5 on both sides.
int centredIn (juce::Range<int> slot, int width)
{
    return slot.getStart() + (slot.getLength() - width) / 2;
}

// Bounds for a control: an ID change alone would not lay the control out again.
void placeWithId (juce::Component& c, const juce::String& id, juce::Rectangle<int> bounds)
{
    // The ID is set before the bounds, so a layout triggered by setBounds already sees it; the
    // extra resized covers a new ID with unchanged bounds.
    const bool idChanged = c.getComponentID() != id;
    c.setComponentID (id);
    c.setBounds (bounds);
    if (idChanged)
        c.resized();
}

const char* const layoutLetters[] = { "S", "M", "L" };
const char* const layoutNames[] = { "Compact", "Standard", "Expanded" };
} // namespace

// Places the editor's parts from the outside in: the header, then the stack from the bottom edge,
// then the graph in what is left. The order matters, because the toolbar reads the graph area, the
// clip button reads the strip, and later toFront calls settle who lies on top. It also sets
// visibility, which is why the layout operations call it when the window size has not changed.
void VorelEQEditor::resized()
{
    const auto W = getWidth(), H = getHeight();

    // The scale of the whole interface; a change (or a scale that is no number) restyles the
    // whole tree.
    const auto s = juce::jlimit (minUiScale, maxUiScale, std::min ((float) W / 1060.0f, (float) H / 700.0f));
    // Each length is rounded on its own: at 0.84, R (46) is 39 and R (36) is 30. A sum of rounded
    // parts can differ by some pixels from the rounded sum, which the row cursors absorb.
    const auto R = [s] (int n) { return juce::roundToInt ((float) n * s); };
    if (!(s == theme.uiScale))
    {
        // The scale is stored before the look-and-feel change is sent, because the callbacks run
        // inside that call and may read it from the theme.
        theme.uiScale = s;
        sendLookAndFeelChange();
    }

    // The header layer is drawn again at the next paint.
    ++headerRevision;
    editorLayer.invalidate();

    // Controls the layout always places; several were added hidden until this first layout.
    for (auto* shown : std::initializer_list<juce::Component*> { &abA,
                                                                 &abB,
                                                                 &headerUndo,
                                                                 &headerRedo,
                                                                 &headerSettings,
                                                                 &themeSwitch,
                                                                 &globalBypass,
                                                                 &presets,
                                                                 &eqRange,
                                                                 &eqDelta,
                                                                 &gainMatch,
                                                                 &traceScToggle,
                                                                 &tracePostToggle,
                                                                 &tracePreToggle,
                                                                 &analyzerOptions,
                                                                 &linearPhase,
                                                                 &bandComponent,
                                                                 &satOrder,
                                                                 &kestrumQuality,
                                                                 &infoButton,
                                                                 &reportBug,
                                                                 &foldBand,
                                                                 &layoutSize,
                                                                 &displayQuality,
                                                                 &clipToggle,
                                                                 &eqAmountControl,
                                                                 &globalMixControl })
        shown->setVisible (true);
    for (auto& button : placementButtons)
        button.setVisible (true);

    // The inner area inside the unscaled margin.
    const int Wi = std::max (W - 2 * margin, 0), Hi = std::max (H - 2 * margin, 0);

    // Header: brand, preset browser, and the right group flush right.
    const int hH = std::min (Hi, R (46)), pad = R (10);
    const int xc = margin + pad, hw = std::max (Wi - 2 * pad, 0);
    const int buttonHeight = R (30), by = margin + (hH - buttonHeight) / 2;
    // The slot may be cut short, but the control keeps its full width and height, so a crowded row
    // overlaps instead of squeezing its buttons.
    const auto headerButton = [&] (RowCursor& row, int width, juce::Component& c)
    { c.setBounds (centredIn (row.take (width), width), by, width, buttonHeight); };

    const int bw = std::min (hw, R (264));
    brandArea = { xc, margin, bw, hH };

    // The group starts at its left edge and fills rightwards. At scale 1 the buttons need 364 and
    // their six gaps 30, so 394 of the 400 are used.
    const int gw = std::min (hw - bw, R (400));
    RowCursor right { xc + hw - gw, gw };
    bool firstInGroup = true;
    for (const auto& [width, button] :
         std::initializer_list<std::pair<int, juce::Component*>> { { 36, &abA },
                                                                   { 36, &abB },
                                                                   { 62, &headerUndo },
                                                                   { 62, &headerRedo },
                                                                   { 76, &headerSettings },
                                                                   { 34, &themeSwitch },
                                                                   { 58, &globalBypass } })
    {
        // exchange returns true for the first button only, so gaps fall between buttons and not
        // before the group.
        if (!std::exchange (firstInGroup, false))
            right.gap (R (5));
        headerButton (right, R (width), *button);
    }

    const int mw = std::max (hw - bw - gw - 2 * R (5), 0);
    // The browser takes what the two arrow buttons and their gaps leave, held between 80 and 260
    // scaled. At 1060 wide, mw is 350, so 274 would be free and the upper limit of 260 applies.
    const int pw = std::min (std::max (mw - 2 * (R (8) + R (30)), R (80)), R (260));
    RowCursor middle { xc + bw + R (5), mw };
    headerButton (middle, R (30), presetPrev);
    middle.gap (R (8));
    headerButton (middle, pw, presets);
    middle.gap (R (8));
    headerButton (middle, R (30), presetNext);

    // expandGraph stays hidden in this layout, although setLayout and setInspectorVisible still
    // keep its toggle state up to date.
    for (auto* hidden : { &abCopy, &loadPresetButton, &savePresetButton, &expandGraph })
        hidden->setVisible (false);
    presetPrev.setVisible (true);
    presetNext.setVisible (true);

    // The stack below the header, taken from the top and the bottom: footer panel, analyzer
    // options, clip strip, and the graph in what remains.
    int rem = Hi - hH, top = margin + hH;
    // Both helpers are limited by the space that remains, so the order of calls is the order of
    // priority: in a short window the footer panel gets its height first and the graph may end
    // with none.
    const auto offTop = [&] (int n)
    {
        const auto length = std::min (rem, n);
        top += length;
        rem -= length;
    };
    // At 1060 by 700 and with the full inspector, top is 59 and rem 633 before the footer takes
    // 216. rem becomes 417 and the panel starts at 476, ending at 692, just above the margin.
    const auto offBottom = [&] (int n)
    {
        const auto length = std::min (rem, n);
        rem -= length;
        return juce::Rectangle<int> (margin, top + rem, Wi, length);
    };

    offTop (R (5));
    // The full controls add a third row, which takes the inspector from 128 to 180 scaled; a
    // hidden inspector needs no height.
    const int iH = inspectorVisible ? (fullControls ? R (180) : R (128)) : 0;
    footerPanel = offBottom (R (36) + iH);

    // Cleared first, so a closed options row leaves an empty area instead of its last position.
    analyzerOptionsArea = {};
    if (analyzerOptionsOpen)
    {
        offBottom (R (4));
        analyzerOptionsArea = offBottom (analyzerOptionsRowHeight);
    }
    offBottom (R (4));

    clipStrip.setVisible (clipVisible);
    if (clipVisible)
    {
        clipStrip.setBounds (offBottom (R (98)));
        offBottom (R (5));
    }

    const juce::Rectangle<int> g (margin, top, Wi, rem);
    auto* card = graph.card.get();
    // While the card's harmonics drawer is open, its callback receives the graph area in place of
    // a direct setBounds. The toolbar below is placed from g in both cases.
    if (card != nullptr && card->isVisible() && card->harmonicsDrawer.isVisible() && card->applyGraphBounds)
        card->applyGraphBounds (g);
    else
        graph.setBounds (g);
    // The graph is about to be repainted whole, so the dirty area collected so far is of no
    // further use.
    graph.pendingRepaint = {};
    graph.toolbarCacheWord = 0;
    graph.repaint();

    footerRow = footerPanel.withHeight (R (36));

    // The graph's toolbar: a left part, and a right part that does not know it, so both may
    // overlap in a narrow window.
    const int tx = juce::roundToInt ((float) g.getX() + 36.0f * s);
    // Leaves 36 on the left and 80 on the right, both scaled. A graph 1044 wide at scale 1 gives a
    // toolbar 928 wide, from x 44 to 972.
    const int tw = juce::roundToInt (std::max (std::max ((float) g.getWidth() - 36.0f * s, 0.0f) - 80.0f * s, 0.0f));
    // ry centres the 28-high controls in the 30-high row of the trace toggles, one pixel lower at
    // scale 1.
    const int ty = g.getY() + R (12), ry = ty + (R (30) - R (28)) / 2;
    const auto toolbarControl = [&] (RowCursor& row, int width, juce::Component& c)
    { c.setBounds (centredIn (row.take (width), width), ry, width, R (28)); };
    const auto traceToggle = [&] (RowCursor& row, int width, juce::Component& c)
    { c.setBounds (centredIn (row.take (width), width), ty, width, R (30)); };

    RowCursor left { tx, tw };
    toolbarControl (left, R (42), eqRange);
    left.gap (R (4));
    toolbarControl (left, R (56), eqDelta);
    left.gap (R (5));
    // Read between the two gaps, so the separator line falls inside the space they make together.
    const int separator1 = left.edge;
    left.gap (R (7));
    toolbarControl (left, R (88), gainMatch);
    gainMatch.setButtonText ("GAIN MATCH");
    left.gap (R (4));
    // Kept before outputMatch is considered, since this is where it would start; at scale 1 that
    // is x 250.
    const int lx = left.edge;

    // Fills leftwards from the toolbar's right end, so resetAll is outermost and analyzerOptions
    // ends up innermost, at x 716 in the same example.
    RowCursor toolbarRight { tx + tw, tw, true };
    toolbarControl (toolbarRight, R (50), resetAll);
    resetAll.setVisible (true);
    toolbarRight.gap (R (6));
    const int separator2 = toolbarRight.edge;
    toolbarRight.gap (R (6));
    traceToggle (toolbarRight, R (36), traceScToggle);
    toolbarRight.gap (juce::roundToInt (2.0f * s));
    traceToggle (toolbarRight, R (46), tracePostToggle);
    toolbarRight.gap (juce::roundToInt (2.0f * s));
    traceToggle (toolbarRight, R (42), tracePreToggle);
    toolbarRight.gap (R (4));
    toolbarControl (toolbarRight, R (62), analyzerOptions);
    // Brought forward because the left part may run underneath it in a narrow window.
    analyzerOptions.toFront (false);

    const int placementWidth = numPlacements * R (30) + (numPlacements - 1) * R (3);
    // Needs analyzerOptions in place already. With lx 250 and its left edge at 716, the button
    // with its two 14-wide margins leaves at most 334 for the placement buttons; if they need
    // more, outputMatch is hidden.
    const bool outputMatchFits = lx + R (104) + 2 * R (14) + placementWidth <= analyzerOptions.getX();
    outputMatch.setVisible (outputMatchFits);
    if (outputMatchFits)
        toolbarControl (left, R (104), outputMatch);

    const int anchor = outputMatchFits ? outputMatch.getRight() : gainMatch.getRight();
    // Never smaller than the group, so the buttons cannot start left of the anchor; when space is
    // short they extend to the right.
    const int span = std::max (analyzerOptions.getX() - anchor, placementWidth);
    RowCursor placements { anchor + (span - placementWidth) / 2, placementWidth };
    for (size_t i = 0; i < placementButtons.size(); ++i)
    {
        if (i > 0)
            placements.gap (R (3));
        toolbarControl (placements, R (30), placementButtons[i]);
    }

    // The separators are stored relative to the graph, not the editor. At scale 1 the centre is
    // 27, so the lines run from 18 to 36.
    const auto separatorCentre = (float) (R (12) + R (30) / 2);
    graph.toolbarSeparatorX[0] = (float) (separator1 - g.getX());
    graph.toolbarSeparatorX[1] = (float) (separator2 - g.getX());
    graph.toolbarSeparatorTop = separatorCentre - 9.0f * s;
    graph.toolbarSeparatorBottom = separatorCentre + 9.0f * s;

    // Analyzer options row: its height is fixed, its controls scale.
    for (auto* option : std::initializer_list<juce::Component*> { &analyzerToggle, &maskingToggle, &maskControl,
                                                                  &analyzerTilt, &fallControl, &sidechainDetector })
        option->setVisible (analyzerOptionsOpen);
    if (analyzerOptionsOpen)
    {
        const auto a = analyzerOptionsArea;
        RowCursor options { a.getX() + 10, std::max (a.getWidth() - 20, 0) };
        bool firstOption = true;
        for (const auto& [width, height, control] :
             std::initializer_list<std::tuple<int, int, juce::Component*>> { { 62, 28, &analyzerToggle },
                                                                             { 100, 28, &maskingToggle },
                                                                             { 100, 40, &maskControl },
                                                                             { 112, 28, &analyzerTilt },
                                                                             { 140, 40, &fallControl },
                                                                             { 80, 28, &sidechainDetector } })
        {
            // The gap comes before each option except the first.
            if (!std::exchange (firstOption, false))
                options.gap (R (5));
            control->setBounds (centredIn (options.take (R (width)), R (width)),
                                a.getY() + (a.getHeight() - R (height)) / 2, R (width), R (height));
        }
    }
    for (auto* hidden :
         std::initializer_list<juce::Component*> { &inputGainControl, &outputGainControl, &responseViewBox })
        hidden->setVisible (false);

    // Footer row: the left group, the right group, amount and mix between them.
    const int fx = footerRow.getX(), fy = footerRow.getY(), fw = footerRow.getWidth(), fh = footerRow.getHeight();
    // Centres the controls within the row after a 3-pixel inset above and below; at scale 1 the
    // row is 36 high and they start 5 below its top.
    const int footerY = fy + (std::max (fh - 6, 0) - R (26)) / 2 + 3;
    RowCursor footer { fx + 8, std::max (fw - 16, 0) };
    const auto footerControl = [&] (int width, juce::Component& c)
    { c.setBounds (centredIn (footer.take (width), width), footerY, width, R (26)); };

    footerControl (R (100), linearPhase);
    footer.gap (R (4));
    footerControl (R (82), bandComponent);
    footer.gap (R (5));
    footerSeparators[0] = footer.edge;
    footer.gap (R (6));
    footerControl (R (64), satOrder);
    footer.gap (R (4));
    footerControl (R (86), kestrumQuality);
    footer.gap (R (5));
    footerSeparators[1] = footer.edge;
    footer.gap (R (6));
    // The left group's end, kept because the cursor is about to be turned round and amount and mix
    // are placed from here.
    const int fl = footer.edge;

    // The right group fills leftwards from the row's right end, sharing what remains.
    footer = { footer.edge + footer.remaining, footer.remaining, true };
    footerControl (R (26), infoButton);
    footer.gap (R (4));
    footerControl (R (54), reportBug);
    footer.gap (R (4));
    footer.gap (juce::roundToInt (s));
    // Separators are numbered from left to right, so the right group, filled backwards, sets index
    // 3 before index 2.
    footerSeparators[3] = footer.edge;
    foldBand.setButtonText (inspectorVisible ? "Hide band" : "Edit band");
    footer.gap (R (6));
    footerControl (R (72), foldBand);
    footer.gap (R (4));
    footerControl (R (54), layoutSize);
    footer.gap (R (4));
    footerControl (R (70), displayQuality);
    footer.gap (clipVisible ? R (5) : R (4));

    // With the strip shown, the button sits on the strip and its footer slot goes to amount and
    // mix. The strip has its bounds by now, and the toFront below keeps it from covering the
    // button.
    if (clipVisible)
    {
        clipToggle.setBounds (clipStrip.getX() + R (360), clipStrip.getY() + R (6), R (64), R (28));
    }
    else
    {
        footerControl (R (68), clipToggle);
        footer.gap (R (5));
    }
    footerSeparators[2] = footer.edge;
    clipToggle.setButtonText (clipVisible ? "Hide clip" : "Show clip");
    clipToggle.toFront (false);

    // At 1060 wide with the clip strip shown, 362 remain here; with it hidden, the button's slot
    // leaves 290.
    const int rest = footer.remaining;
    const int m = std::max (rest - std::min (rest, R (6)), 0);
    // The two controls have fixed parts of 108 and 70 and a gap of 10; k is the half of the
    // leftover that each may add.
    const int k = (m - (R (178) + R (10))) / 2;
    // The stretch is held between 20 and 70 scaled. With 290 remaining, m is 284 and q is 48; with
    // 362, m is 356, k is 84 and q stops at 70.
    const int q = k > R (70) ? R (70) : std::max (R (20), k);
    const int amountWidth = R (108) + q, mixWidth = q + R (70);
    // Space left beyond the largest widths is split evenly: m of 356 holds 178, 10 and 140, so the
    // pair starts 14 further right. When the pair is too wide, it starts at fl and overlaps the
    // right group.
    const int lead = std::max (((m - (R (10) + amountWidth)) - mixWidth) / 2, 0);
    const int amountX = fl + lead, amountY = fy + fh / 2 - R (28) / 2;
    placeWithId (eqAmountControl, "footerAmount", { amountX, amountY, amountWidth, R (28) });
    placeWithId (globalMixControl, "footerMix", { amountX + R (10) + amountWidth, amountY, mixWidth, R (28) });

    inspectorSummary.setVisible (false);
    // The badge's offset and size are in plain pixels, so it does not grow with the interface.
    updateAvailable.setBounds (g.getRight() - 65, g.getY() + 6, updateBadgeSize, updateBadgeSize);
    updateAvailable.toFront (false);
    // The null test is needed because a layout can run before the slot buttons exist.
    for (auto& slot : bandSlotButtons)
        if (slot != nullptr)
            slot->setVisible (false);

    // Band inspector inside the footer panel, below the footer row.
    for (auto* c : std::initializer_list<juce::Component*> {
             &bandBypassToggle, &bandTypeBox, &compactBand, &bandSlopeBox, &bandChannelBox, &bandDynamicToggle,
             &dynamicDirectionButton, &bandSoloToggle, &removeBandButton, &bandDetectorBox, &closeInspector })
        c->setVisible (inspectorVisible);
    // These are positions in inspectorControls, so reordering that array means changing both
    // lists.
    constexpr size_t secondRowControls[] = { 0, 1, 2, 3, 4, 6, 7 }; // FREQUENCY .. RELEASE without RATIO
    constexpr size_t thirdRowControls[] = { 5, 8 };                 // RATIO, KNEE
    // Before the constructor has made the inspector controls there is nothing more to place.
    if (inspectorControls.back() == nullptr || clipOverlay == nullptr)
        return;
    for (auto i : secondRowControls)
        inspectorControls[i]->setVisible (inspectorVisible);
    for (auto i : thirdRowControls)
        inspectorControls[i]->setVisible (inspectorVisible && fullControls);
    // Follows fullControls alone. Hiding the inspector, or choosing the compact layout, clears
    // both flags together.
    resetBandButton.setVisible (fullControls);

    const int ix = footerPanel.getX() + 6, iy = footerPanel.getY() + R (36) + 2;
    const int iw = std::max (footerPanel.getWidth() - 12, 0);
    // The inner maximum keeps the height from going negative when the panel was cut short. At
    // scale 1 the full inspector has 216 - 36 - 4 = 176.
    const int ih = std::max (footerPanel.getHeight() - R (36), 4) - 4;
    int rh = 0, ch = 0;

    if (inspectorVisible)
    {
        // At scale 1 the rows take 28, 94 and 50 of those 176. Each is limited by what the earlier
        // rows left, so the last ones shrink first.
        rh = std::min (ih, R (28));
        const int rowY = iy + (rh - R (28)) / 2;
        // The close button takes its slot from the right end first, so the other controls cannot
        // use it up.
        RowCursor row { ix + iw, iw, true };
        closeInspector.setBounds (centredIn (row.take (R (26)), R (26)), iy + (rh - R (26)) / 2, R (26), R (26));
        row.gap (R (5));
        // The cursor is rebuilt to fill rightwards, with only the width that the close button and
        // its gap left.
        row = { ix, row.remaining };
        for (const auto& [width, control] :
             std::initializer_list<std::pair<int, juce::Component*>> { { R (70), &bandBypassToggle },
                                                                       { R (110), &bandTypeBox },
                                                                       { R (84), &compactBand },
                                                                       { R (100), &bandSlopeBox },
                                                                       { R (98), &bandChannelBox },
                                                                       { R (76), &bandDynamicToggle },
                                                                       { R (62), &dynamicDirectionButton },
                                                                       { R (60), &bandSoloToggle },
                                                                       { R (64), &removeBandButton } })
        {
            control->setBounds (centredIn (row.take (width), width), rowY, width, R (28));
            row.gap (R (5));
        }
        // The detector box takes what the fixed controls leave. With iw 1032, 1001 remain after
        // the close button; the nine controls and their gaps use 769, so the box gets 232.
        bandDetectorBox.setBounds (row.edge, iy + (rh - detectorBoxHeight) / 2, row.remaining, detectorBoxHeight);

        ch = std::min (R (94), ih - rh);
        // Seven equal columns are computed in unscaled units, with 36 set aside for six gaps of 5
        // and some slack. An iw of 1032 at scale 1 gives (1032 - 36) / 7 = 142, and the row then
        // uses 1024.
        const int k7 = (juce::roundToInt ((float) iw / s) - 36) / 7;
        const int cw = juce::roundToInt ((float) k7 * s);
        const int secondY = iy + rh + (ch - R (92)) / 2;
        RowCursor second { ix, iw };
        for (size_t n = 0; n < std::size (secondRowControls); ++n)
        {
            if (n > 0)
                second.gap (R (5));
            inspectorControls[secondRowControls[n]]->setBounds (centredIn (second.take (cw), cw), secondY, cw, R (92));
        }
    }

    // The third row starts where the first two end; rh and ch stay zero when the inspector is
    // hidden.
    if (fullControls)
    {
        const int h3 = std::min (R (50), ih - rh - ch);
        const int rowTop = iy + rh + ch;
        RowCursor third { ix, iw };
        resetBandButton.setBounds (centredIn (third.take (R (86)), R (86)), rowTop + (h3 - R (28)) / 2, R (86), R (28));
        for (auto i : thirdRowControls)
        {
            third.gap (R (5));
            auto& control = *inspectorControls[i];
            // The style is changed only once per control. The explicit resized is needed because
            // setBounds does nothing when the bounds stay the same.
            if (control.slider.getSliderStyle() != juce::Slider::LinearHorizontal)
            {
                control.slider.setSliderStyle (juce::Slider::LinearHorizontal);
                control.resized();
            }
            control.setBounds (centredIn (third.take (R (180)), R (180)), rowTop + (h3 - R (48)) / 2, R (180), R (48));
        }
    }

    // Clip overlay over the graph.
    const int v = std::max (std::max (g.getHeight() - R (44), 0) - 2 * R (8), 0);
    // The overlay covers 82 percent of the graph below its toolbar, up to 380 scaled. A graph 413
    // high at scale 1 gives v = 353 and an overlay of 289.
    const int oh = std::max (std::min (R (380), (int) (0.82 * v)), 0);
    clipOverlay->setBounds (g.getX() + R (24), g.getY() + R (44) + R (8), std::max (g.getWidth() - 2 * R (24), 0), oh);
    // Done last, since the toolbar and footer steps brought other controls to the front after it.
    if (clipOverlay->isVisible())
        clipOverlay->toFront (false);

    // The view state, and the size as the user's choice for this layout mode.
    pushUiStateToProcessor (true);
    // Very small widths are not remembered as a choice. The early return above also keeps layouts
    // made during construction from being recorded.
    if (W >= 100)
        windowSizePreferences.recordSize (W, H, layout);
}

void VorelEQEditor::updateLayoutSizeButton()
{
    // The clamp protects the two name tables, which have three entries each.
    const auto mode = (size_t) juce::jlimit (0, 2, layout);
    layoutSize.setButtonText (juce::String ("SIZE ") + layoutLetters[mode]);
    layoutSize.setTooltip (juce::String ("Window size: ") + layoutNames[mode] +
                           ". Click to cycle Compact / Standard / Expanded.");
}

// Switches to a layout mode and its default size. Mode 0 also closes the inspector, while the
// others leave it as it is.
void VorelEQEditor::setLayout (int mode)
{
    // Assigned before setSize, because the resized it triggers records the new size under the
    // current layout.
    layout = juce::jlimit (0, 2, mode);
    updateLayoutSizeButton();
    if (layout == 0)
    {
        fullControls = false;
        inspectorVisible = false;
        expandGraph.setToggleState (false, juce::dontSendNotification);
    }
    const auto size = defaultEditorSize (layout);
    setSize (size.width, size.height);
    // setSize lays out only when the size really changes; this call covers a mode whose default
    // equals the current size.
    resized();
    repaint();
}

void VorelEQEditor::cycleLayout()
{
    // Modes run 0, 1, 2 and back to 0.
    setLayout ((layout + 1) % 3);
}

// Opening shows the basic rows only, and fullControls is left as it is; closing clears it, so the
// next opening starts without the third row.
void VorelEQEditor::setInspectorVisible (bool shouldBeVisible)
{
    inspectorVisible = shouldBeVisible;
    if (!inspectorVisible)
    {
        fullControls = false;
        expandGraph.setToggleState (false, juce::dontSendNotification);
    }
    // The window keeps its size, so the layout has to be requested; the graph gives up or regains
    // the inspector's height.
    resized();
    repaint();
}
