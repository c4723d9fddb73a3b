// The editor's own surface at 1060 x 740: what paintHeader draws in each theme, and the
// cached layer that paint draws it through.

#include "EditorTestSupport.h"

namespace
{
// Sizes a cleared ARGB image to the editor's size times scale, rounded up so that a fractional
// scale still covers the last row and column: 1060 x 740 at scale 2 gives 2120 x 1480. With direct
// set it calls paintHeader itself; otherwise it goes through paint and the cached layer, so both
// routes can be compared pixel by pixel.
juce::Image paintEditor (VorelEQEditor& editor, float scale, bool direct)
{
    juce::Image image (juce::Image::ARGB, (int) std::ceil ((float) editor.getWidth() * scale),
                       (int) std::ceil ((float) editor.getHeight() * scale), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    // Without this transform the editor would be drawn at scale 1 and fill only the top left
    // quarter of a scale 2 image.
    g.addTransform (juce::AffineTransform::scale (scale));
    if (direct)
        editor.paintHeader (g);
    else
        editor.paint (g);
    return image;
}

// Images of different size give -1, which fails both a check for 0 and a check for more than 0,
// and keeps the loop from reading outside b.
int differingPixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return -1;
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            count += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return count;
}

juce::Colour at (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y);
}
} // namespace

class VorelEQEditorPaintDisplay : public EditorFixture
{
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be tested here
        // before the editor is touched.
        if (IsSkipped())
            return;
        editor->setTopLeftPosition (0, 0);
        editor->setSize (1060, 740);
        displaytest::runMessagesFor (20);
        // The tests below use fixed pixel positions, which hold only while the theme's own scale
        // is 1.
        ASSERT_EQ (editor->theme.uiScale, 1.0f);
    }
};

TEST_F (VorelEQEditorPaintDisplay, BackgroundAccentBarAndDividerInEveryTheme)
{
    for (int index = 0; index < vorelui::Theme::numThemes; ++index)
    {
        SCOPED_TRACE (vorelui::Theme::themeName (index));
        editor->setTheme (index, false);
        // This goes through paint, so a layer left from the previous theme would show up here as
        // the wrong background.
        const auto image = paintEditor (*editor, 1.0f, false);

        EXPECT_EQ (at (image, 2, 2), editor->theme.background);

        // Sunset has a bar colour of its own; the other themes share one blue.
        const auto bar = juce::Colour (index == vorelui::Theme::sunset ? 0xffff7ba3 : 0xff0064ff);
        for (int y = 16; y <= 45; ++y)
            ASSERT_EQ (at (image, 24, y), bar) << "accent bar at y " << y;
        // The four neighbours just outside close the bar in: with rows 16 to 45 above, it is one
        // column wide and 30 rows high.
        EXPECT_NE (at (image, 24, 15), bar);
        EXPECT_NE (at (image, 24, 46), bar);
        EXPECT_NE (at (image, 23, 30), bar);
        EXPECT_NE (at (image, 25, 30), bar);

        // The divider: one column at x 176, rows 21..40, on the header panel.
        EXPECT_NE (at (image, 176, 30), at (image, 178, 30));
        // x 178 stands for the bare panel. Columns 175 and 177 must match it, so the divider that
        // differs at 176 is one pixel wide.
        EXPECT_EQ (at (image, 175, 30), at (image, 178, 30));
        EXPECT_EQ (at (image, 177, 30), at (image, 178, 30));
    }
}

TEST_F (VorelEQEditorPaintDisplay, FooterSeparatorsOnlyInsideATallEnoughRow)
{
    const auto image = paintEditor (*editor, 1.0f, true);
    ASSERT_EQ (editor->footerSeparators, (std::array<int, 4> { 207, 372, 740, 955 }));
    for (const auto x : editor->footerSeparators)
    {
        SCOPED_TRACE (x);
        // Each pixel is compared with one two columns to the right in the same row, so a
        // background that changes from row to row cannot pass for a separator.
        for (int y = 705; y <= 722; ++y)
            ASSERT_NE (at (image, x, y), at (image, x + 2, y)) << "separator row " << y;
        EXPECT_EQ (at (image, x, 703), at (image, x + 2, 703));
        EXPECT_EQ (at (image, x, 724), at (image, x + 2, 724));
    }

    const auto row = editor->footerRow;
    const auto separators = editor->footerSeparators;
    // Overwrites the footer fields and paints directly, so the picture comes from the values just
    // passed and not from the layer. The fields stay changed until the end of the test puts them
    // back.
    const auto withSeparators = [&] (juce::Rectangle<int> footerRow, std::array<int, 4> xs)
    {
        editor->footerRow = footerRow;
        editor->footerSeparators = xs;
        return paintEditor (*editor, 1.0f, true);
    };
    const auto none = withSeparators (row, { -1, -1, -1, -1 });
    EXPECT_GT (differingPixels (none, image), 0);
    // Both pictures use the same shortened row, which leaves the separators as the only thing that
    // could differ.
    EXPECT_EQ (differingPixels (withSeparators (row.withHeight (16), separators),
                                withSeparators (row.withHeight (16), { -1, -1, -1, -1 })),
               0)
        << "a 16-pixel row has no separators";
    // A separator has to lie strictly between the row's left and right edge; x values on either
    // edge give the same picture as -1.
    EXPECT_EQ (differingPixels (withSeparators (row, { row.getX(), row.getRight(), -1, -1 }), none), 0)
        << "separators on the row's edges are not drawn";
    editor->footerRow = row;
    editor->footerSeparators = separators;
}

TEST_F (VorelEQEditorPaintDisplay, OptionsPanelOnlyWhenOpen)
{
    // The area covers y 300 to 343, so y 322 is inside it and y 360 is below it.
    editor->analyzerOptionsArea = { 300, 300, 400, 44 };
    editor->analyzerOptionsOpen = false;
    const auto closed = paintEditor (*editor, 1.0f, true);
    EXPECT_EQ (at (closed, 500, 322), editor->theme.background);

    editor->analyzerOptionsOpen = true;
    const auto open = paintEditor (*editor, 1.0f, true);
    EXPECT_NE (at (open, 500, 322), editor->theme.background);
    EXPECT_EQ (at (open, 500, 360), editor->theme.background);
    editor->analyzerOptionsOpen = false;
}

TEST_F (VorelEQEditorPaintDisplay, PlacementButtonChangesRebuildTheLayer)
{
    const auto paints = [this] { return editor->headerPaintCount; };
    // This paint brings the layer up to date, so the next one has nothing to rebuild.
    paintEditor (*editor, 1.0f, false);
    auto before = paints();
    paintEditor (*editor, 1.0f, false);
    EXPECT_EQ (paints(), before) << "an unchanged surface is blitted";

    auto& button = editor->placementButtons[2];
    struct Case
    {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        { "toggle", [&] { button.setToggleState (!button.getToggleState(), juce::dontSendNotification); } },
        { "on colour", [&] { button.setColour (juce::TextButton::buttonOnColourId, juce::Colours::orange); } },
        { "enablement", [&] { button.setEnabled (!button.isEnabled()); } },
        { "visibility", [&] { button.setVisible (!button.isVisible()); } },
        { "clip strip shown", [&] { editor->clipVisible = !editor->clipVisible; } },
    };
    // The cases run on one editor and each leaves its change in place. The count is taken after
    // the change, so exactly one rebuild must come from the first paint and none from the second.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.change();
        before = paints();
        paintEditor (*editor, 1.0f, false);
        EXPECT_EQ (paints(), before + 1);
        paintEditor (*editor, 1.0f, false);
        EXPECT_EQ (paints(), before + 1);
    }
}

TEST_F (VorelEQEditorPaintDisplay, LargeWindowAtScaleTwoIsPaintedDirectly)
{
    // At scale 2 this needs 3600 x 2400, about 8.6 million pixels, and no layer is kept. The 2120
    // x 1480 surface of the next test, about 3.1 million, still gets one.
    editor->setSize (1800, 1200);
    for (int i = 0; i < 3; ++i)
    {
        const auto before = editor->headerPaintCount;
        paintEditor (*editor, 2.0f, false);
        EXPECT_EQ (editor->headerPaintCount, before + 1);
        EXPECT_FALSE (editor->editorLayer.image.isValid());
        EXPECT_FALSE (editor->editorLayer.valid);
    }
}

TEST_F (VorelEQEditorPaintDisplay, LayerMatchesDirectPaintAtScalesOneAndTwo)
{
    for (const float scale : { 1.0f, 2.0f })
    {
        SCOPED_TRACE (scale);
        // Dropping the layer makes the first paint build it and the second reuse it, so both
        // routes are compared with the direct picture.
        editor->editorLayer.invalidate();
        const auto built = paintEditor (*editor, scale, false);
        const auto blitted = paintEditor (*editor, scale, false);
        // If no layer were kept, both pictures would be direct paints and the comparison would
        // prove nothing.
        ASSERT_TRUE (editor->editorLayer.valid);
        const auto direct = paintEditor (*editor, scale, true);
        EXPECT_EQ (differingPixels (built, direct), 0);
        EXPECT_EQ (differingPixels (blitted, direct), 0);
    }
}
