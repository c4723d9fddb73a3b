/*
 * Paints small pictures through an OverlayLayer and checks when it calls the painter again, what
 * its image and flags hold afterwards, and that its blit looks like direct painting. A
 * CountingPainter draws the picture and counts its calls, so the count tells a render from a blit.
 * Paints go either to a software image, where the layer renders at the first paint, or to a
 * PostScript context, where it waits until a state has come twice. A paint starts with
 * OverlayLayer::beginPaint, which renews a rebuild allowance that the layers share, and then calls
 * draw on the layers.
 */
#include "ui/graph/OverlayLayer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Draws a sparse test picture (a thin diagonal stroke, a small translucent disc and a short
// bar) inside the area, and counts how often it is asked to.
struct CountingPainter
{
    juce::Rectangle<int> area;
    int calls = 0;

    // Works in the coordinates of the area itself, not from zero, so the same call fits a direct
    // target and the layer's own context. For the area { 10, 20, 300, 120 } the stroke runs from
    // (14, 26) to (301, 135).
    void operator() (juce::Graphics& g)
    {
        ++calls;
        const auto a = area.toFloat();
        g.setColour (juce::Colour (0xff2080ff));
        g.drawLine (a.getX() + 4.0f, a.getY() + 6.0f, a.getRight() - 9.0f, a.getBottom() - 5.0f, 1.3f);
        g.setColour (juce::Colour (0x99ff3040));
        // The fractional position and size give soft edges, so a picture shifted by part of a
        // pixel changes channel values that the comparison in EqualsDirectPaint can see.
        g.fillEllipse (a.getX() + 0.3f * a.getWidth(), a.getY() + 11.4f, 17.5f, 13.25f);
        g.setColour (juce::Colours::white);
        g.fillRect (a.getX() + 20.5f, a.getBottom() - 14.25f, 31.0f, 2.5f);
    }
};

juce::Image softwareTarget (int w, int h, juce::Colour fill = juce::Colours::transparentBlack)
{
    // The image type is named because the default one may be native to the platform, and its
    // context would then not be the software renderer the tests ask for.
    juce::Image image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    image.clear (image.getBounds(), fill);
    return image;
}

// A PostScript context stands in for every renderer that is not JUCE's software renderer.
struct PostScriptTarget
{
    // Members are constructed in the order declared: the renderer writes to the stream and the
    // Graphics refers to the renderer, so this order must stay.
    juce::MemoryOutputStream stream;
    juce::LowLevelGraphicsPostScriptRenderer context { stream, "layer", 800, 600 };
    juce::Graphics g { context };
};

void paintOnce (OverlayLayer& layer, juce::Graphics& g, CountingPainter& painter, std::uint64_t key)
{
    OverlayLayer::beginPaint();
    layer.draw (g, painter.area, key, painter);
}

// The target is new at every call, so whatever saves a painter call must be held in the layer. The
// scale reaches the layer through the transform of the Graphics.
void paintSoftware (OverlayLayer& layer, CountingPainter& painter, std::uint64_t key, float scale = 1.0f)
{
    auto target = softwareTarget (700, 500);
    juce::Graphics g (target);
    g.addTransform (juce::AffineTransform::scale (scale));
    paintOnce (layer, g, painter, key);
}

// Returns the largest difference over all pixels and four channels, not a sum: (48, 52, 58)
// against (49, 52, 56) gives 2. The loops run over the size of a, so b must have the same size.
int maxChannelDifference (const juce::Image& a, const juce::Image& b)
{
    int worst = 0;
    for (int y = 0; y < a.getHeight(); ++y)
    {
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            worst = juce::jmax (worst, std::abs ((int) p.getRed() - (int) q.getRed()),
                                std::abs ((int) p.getGreen() - (int) q.getGreen()));
            worst = juce::jmax (worst, std::abs ((int) p.getBlue() - (int) q.getBlue()),
                                std::abs ((int) p.getAlpha() - (int) q.getAlpha()));
        }
    }
    return worst;
}
} // namespace

//==============================================================================
TEST (OverlayLayer, StartsEmptyWithTheDefaultBudget)
{
    const OverlayLayer layer;
    // 32 MiB, that is 32 x 1024 x 1024 bytes.
    EXPECT_EQ (layer.byteBudget, 33554432);
    EXPECT_EQ (layer.owner, nullptr);
    EXPECT_FALSE (layer.image.isValid());
    EXPECT_TRUE (layer.coverage.isEmpty());
    EXPECT_FALSE (layer.valid || layer.softwareImage || layer.coverageValid || layer.opaque || layer.layoutKeyValid);
}

TEST (OverlayLayer, SoftwareRendererBlitsWhileKeyAreaAndScaleHold)
{
    OverlayLayer layer;
    CountingPainter painter { { 10, 20, 300, 120 } };

    paintSoftware (layer, painter, 1);
    EXPECT_EQ (painter.calls, 1);
    EXPECT_TRUE (layer.valid && layer.softwareImage);
    EXPECT_EQ (layer.image.getWidth(), 300);

    paintSoftware (layer, painter, 1);
    EXPECT_EQ (painter.calls, 1) << "unchanged: a blit only";

    // Copying a juce::Image copies a handle to shared pixels, and == compares the handles.
    // Equality below therefore means the same pixel buffer, not merely equal contents.
    const auto imageBefore = layer.image;
    paintSoftware (layer, painter, 2);
    EXPECT_EQ (painter.calls, 2) << "new key";
    EXPECT_TRUE (layer.image == imageBefore) << "same size: cleared in place, not reallocated";

    painter.area = painter.area.withWidth (301);
    paintSoftware (layer, painter, 2);
    EXPECT_EQ (painter.calls, 3) << "new area";

    paintSoftware (layer, painter, 2, 2.0f);
    EXPECT_EQ (painter.calls, 4) << "new scale";
    EXPECT_EQ (layer.image.getWidth(), 602);
    EXPECT_EQ (layer.scale, 2.0f);
}

TEST (OverlayLayer, OtherRenderersBuildOnlyForAStateSeenTwice)
{
    OverlayLayer layer;
    CountingPainter painter { { 0, 0, 300, 100 } };
    PostScriptTarget target;

    for (std::uint64_t key = 1; key <= 4; ++key)
        paintOnce (layer, target.g, painter, key);
    EXPECT_EQ (painter.calls, 4) << "a key that changes at every paint is drawn directly";
    EXPECT_FALSE (layer.image.isValid());
    EXPECT_FALSE (layer.valid);

    paintOnce (layer, target.g, painter, 9);
    EXPECT_EQ (painter.calls, 5);
    EXPECT_FALSE (layer.valid) << "first paint of the new state: direct";

    // The painter runs once here, into the image; the target gets the blit. Painting directly as
    // well would make the count 7.
    paintOnce (layer, target.g, painter, 9);
    EXPECT_EQ (painter.calls, 6);
    EXPECT_TRUE (layer.valid) << "second paint: rendered and blitted";
    EXPECT_FALSE (layer.softwareImage);
    EXPECT_FALSE (layer.coverageValid);

    paintOnce (layer, target.g, painter, 9);
    EXPECT_EQ (painter.calls, 6) << "third paint: blit only";
}

TEST (OverlayLayer, OtherRenderersBuildOneImagePerPaint)
{
    OverlayLayer first, second;
    CountingPainter firstPainter { { 0, 0, 300, 100 } }, secondPainter { { 0, 120, 300, 100 } };
    PostScriptTarget target;

    // beginPaint runs once for both layers, so they compete for one rebuild, and the layer drawn
    // first gets it.
    const auto paintBoth = [&]
    {
        OverlayLayer::beginPaint();
        first.draw (target.g, firstPainter.area, 7, firstPainter);
        second.draw (target.g, secondPainter.area, 8, secondPainter);
    };

    paintBoth(); // both seen once
    paintBoth(); // both stable: only the first may build
    EXPECT_TRUE (first.valid);
    EXPECT_FALSE (second.valid);
    EXPECT_EQ (OverlayLayer::rebuildBudget(), 0);

    paintBoth();
    EXPECT_TRUE (second.valid) << "built at the next paint";
    // First: direct, render, blit. Second: direct, direct again because the rebuild was spent,
    // render.
    EXPECT_EQ (firstPainter.calls, 2);
    EXPECT_EQ (secondPainter.calls, 3);
}

TEST (OverlayLayer, AreaBeyondTheBudgetIsAlwaysDrawnDirectly)
{
    OverlayLayer layer;
    CountingPainter painter { { 0, 0, 200, 100 } };

    // Gives the layer a valid image of 400 x 200 pixels first, so the checks at the end show that
    // the oversized area releases it, not that nothing was ever built.
    paintSoftware (layer, painter, 3, 2.0f);
    ASSERT_TRUE (layer.valid);

    // 2200 x 1200 at scale 2 needs 42 MB, more than the 32 MiB budget.
    painter.area = { 0, 0, 2200, 1200 };
    // In pixels this is 4400 x 2400 at 4 bytes, 42240000 bytes against 33554432. The state repeats
    // at each paint, yet no repetition may lead to an image.
    for (int i = 0; i < 3; ++i)
        paintSoftware (layer, painter, 3, 2.0f);

    EXPECT_EQ (painter.calls, 4);
    EXPECT_FALSE (layer.image.isValid());
    EXPECT_FALSE (layer.valid);
}

TEST (OverlayLayer, EmptyAreaOrAreaOutsideTheClipDrawsNothing)
{
    OverlayLayer layer;
    CountingPainter painter { { 0, 0, 300, 100 } };
    paintSoftware (layer, painter, 5);
    const auto image = layer.image;

    for (const auto area : { juce::Rectangle<int> (0, 0, 0, 50), juce::Rectangle<int> (0, 0, 50, 0),
                             juce::Rectangle<int> (900, 900, 40, 40) })
    {
        auto target = softwareTarget (700, 500);
        juce::Graphics g (target);
        OverlayLayer::beginPaint();
        // Key 6 differs from the stored 5, so a draw that got as far as taking over the new state
        // would leave a trace in contentKey or the image.
        layer.draw (g, area, 6, painter);
    }

    EXPECT_EQ (painter.calls, 1);
    EXPECT_TRUE (layer.valid);
    EXPECT_EQ (layer.contentKey, 5u);
    EXPECT_TRUE (layer.image == image);
}

TEST (OverlayLayer, InvalidateEmptiesTheLayer)
{
    OverlayLayer software, other;
    CountingPainter softwarePainter { { 0, 0, 300, 100 } }, otherPainter { { 0, 0, 300, 100 } };
    PostScriptTarget target;

    paintSoftware (software, softwarePainter, 1);
    for (int i = 0; i < 3; ++i)
        paintOnce (other, target.g, otherPainter, 1);
    ASSERT_TRUE (software.valid && other.valid);

    software.invalidate();
    other.invalidate();
    EXPECT_FALSE (software.image.isValid() || software.valid || software.coverageValid || software.layoutKeyValid);
    EXPECT_TRUE (software.coverage.isEmpty());

    paintSoftware (software, softwarePainter, 1);
    EXPECT_EQ (softwarePainter.calls, 2);
    EXPECT_TRUE (software.valid) << "the software renderer renders at once";

    // Key and area are those of the paints before, so a direct paint shows that invalidate also
    // forgot having seen this state.
    paintOnce (other, target.g, otherPainter, 1);
    EXPECT_EQ (otherPainter.calls, 3);
    EXPECT_FALSE (other.valid) << "other renderers draw directly first";
}

//==============================================================================
struct CoverageCase
{
    const char* name;
    int width, height;
    bool opaque;
    bool dense;
    bool expectCoverage;
};

// googletest finds this overload through the argument's type and prints the case name instead of
// the bytes of the struct.
void PrintTo (const CoverageCase& c, std::ostream* os)
{
    *os << c.name;
}

class OverlayLayerCoverage : public ::testing::TestWithParam<CoverageCase>
{
};

TEST_P (OverlayLayerCoverage, LimitsTheBlitOnlyForLargeSparseImages)
{
    const auto& c = GetParam();
    OverlayLayer layer;
    // Set before draw because it decides the format of the image that draw creates: RGB when
    // opaque, otherwise ARGB.
    layer.opaque = c.opaque;
    const juce::Rectangle<int> area (0, 0, c.width, c.height);

    auto target = softwareTarget (700, 500);
    juce::Graphics g (target);
    OverlayLayer::beginPaint();
    layer.draw (g, area, 1,
                [&] (juce::Graphics& lg)
                {
                    lg.setColour (juce::Colours::orange);
                    if (c.dense)
                        lg.fillRect (area.withHeight (area.getHeight() * 4 / 5));
                    else
                        lg.fillRect (50, 30, 200, 2);
                });

    EXPECT_EQ (layer.coverageValid, c.expectCoverage);
    EXPECT_EQ (layer.coverage.isEmpty(), !c.expectCoverage);
    EXPECT_EQ (layer.image.getFormat(), c.opaque ? juce::Image::RGB : juce::Image::ARGB);
}

// The sizes sit on both sides of the limits: 256 x 64 still gets coverage, while 255 wide or 63
// high does not. The names become part of the test names, so they keep to letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P (Images, OverlayLayerCoverage,
                          ::testing::Values (CoverageCase { "sparse", 300, 100, false, false, true },
                                             CoverageCase { "narrow255", 255, 100, false, false, false },
                                             CoverageCase { "low63", 300, 63, false, false, false },
                                             CoverageCase { "smallest256x64", 256, 64, false, false, true },
                                             CoverageCase { "opaque", 300, 100, true, false, false },
                                             CoverageCase { "denseFourFifths", 300, 100, false, true, false }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (OverlayLayer, SparseCoverageIsTheBandsHoldingPixelsWidenedByTheMargin)
{
    struct Case
    {
        float scale;
        // At scale 1 the bar spans 50 to 250 across and its band 24 to 48 down; a margin of 2
        // gives x 48, y 22, width 204, height 28. At scale 2 the bar covers physical rows 60 to
        // 63, in the band 48 to 71, which is 24 to 36 in logical units; a margin of 1 gives 49,
        // 23, 202, 14.
        juce::Rectangle<int> expected;
    };

    // A bar over rows 30 and 31 lies in the band of rows 24..47; the margin is ceil (2 / scale).
    for (const auto& c : { Case { 1.0f, { 48, 22, 204, 28 } }, Case { 2.0f, { 49, 23, 202, 14 } } })
    {
        OverlayLayer layer;
        const juce::Rectangle<int> area (0, 0, 300, 100);
        auto target = softwareTarget (700, 500);
        juce::Graphics g (target);
        g.addTransform (juce::AffineTransform::scale (c.scale));
        OverlayLayer::beginPaint();
        layer.draw (g, area, 1,
                    [] (juce::Graphics& lg)
                    {
                        lg.setColour (juce::Colours::orange);
                        lg.fillRect (50, 30, 200, 2);
                    });

        ASSERT_TRUE (layer.coverageValid) << c.scale;
        EXPECT_EQ (layer.coverage.getBounds(), c.expected) << c.scale;
        EXPECT_EQ (layer.coverage.getNumRectangles(), 1) << c.scale;
    }
}

//==============================================================================
TEST (OverlayLayer, MoveByAFractionOfAPhysicalPixelRendersAgain)
{
    juce::Component top, owner;
    top.setBounds (0, 0, 500, 400);
    top.addChildComponent (owner);
    owner.setBounds (2, 2, 400, 300);

    OverlayLayer layer;
    layer.owner = &owner;
    CountingPainter painter { { 0, 0, 300, 100 } };
    const auto scale = 1.5f;

    const auto paint = [&]
    {
        auto target = softwareTarget (800, 700);
        juce::Graphics g (target);
        // Translates first and scales afterwards, so the owner's offset is scaled too: position 2
        // lands on physical pixel 3 and the phase starts at zero.
        g.addTransform (juce::AffineTransform::translation (owner.getPosition().toFloat()).scaled (scale));
        paintOnce (layer, g, painter, 1);
    };

    paint();
    paint();
    EXPECT_EQ (painter.calls, 1);
    EXPECT_EQ (layer.phase, juce::Point<float> (0.0f, 0.0f));

    owner.setTopLeftPosition (3, 2); // 4.5 physical pixels
    paint();
    EXPECT_EQ (painter.calls, 2);
    // 3 x 1.5 = 4.5 leaves 0.5 across; down, 2 x 1.5 = 3 leaves nothing. Key, area and scale were
    // the same, so the phase alone caused the new render.
    EXPECT_EQ (layer.phase, juce::Point<float> (0.5f, 0.0f));
}

//==============================================================================
struct BlitCase
{
    const char* name;
    float scale;
    juce::Point<int> ownerPosition;
    juce::Rectangle<int> area;
    // The fraction of a physical pixel at which the area's origin lands, from owner position plus
    // area position, times scale. For scale1_25Quarter that is (1 + 9) x 1.25 = 12.5 and (3 + 6) x
    // 1.25 = 11.25, hence { 0.5, 0.25 }.
    juce::Point<float> phase;
};

void PrintTo (const BlitCase& c, std::ostream* os)
{
    *os << c.name;
}

class OverlayLayerBlit : public ::testing::TestWithParam<BlitCase>
{
};

TEST_P (OverlayLayerBlit, EqualsDirectPaint)
{
    const auto& c = GetParam();
    juce::Component top, owner;
    top.setBounds (0, 0, 420, 320);
    top.addChildComponent (owner);
    owner.setBounds ({ c.ownerPosition, c.ownerPosition + juce::Point<int> (400, 300) });

    const auto targetWidth = (int) std::ceil (420.0f * c.scale);
    const auto targetHeight = (int) std::ceil (320.0f * c.scale);
    const auto ownerTransform = juce::AffineTransform::translation (c.ownerPosition.toFloat()).scaled (c.scale);
    const auto background = juce::Colour (0xff30343a);

    CountingPainter painter { c.area };
    auto direct = softwareTarget (targetWidth, targetHeight, background);
    {
        juce::Graphics g (direct);
        g.addTransform (ownerTransform);
        painter (g);
    }

    OverlayLayer layer;
    layer.owner = &owner;
    for (int paint = 0; paint < 2; ++paint) // the first paint renders and blits, the second only blits
    {
        auto viaLayer = softwareTarget (targetWidth, targetHeight, background);
        juce::Graphics g (viaLayer);
        g.addTransform (ownerTransform);
        paintOnce (layer, g, painter, 42);

        // The layer holds its picture in an image of its own before blending it onto the target,
        // which rounds once more than direct painting; one step per channel is allowed for that.
        EXPECT_LE (maxChannelDifference (viaLayer, direct), 1) << "paint " << paint;
    }
    EXPECT_EQ (layer.phase, c.phase);
    EXPECT_EQ (painter.calls, 2); // once direct, once into the layer
    EXPECT_TRUE (layer.coverageValid) << "the blit ran clipped to its coverage";
}

INSTANTIATE_TEST_SUITE_P (
    ScalesAndPositions, OverlayLayerBlit,
    ::testing::Values (BlitCase { "scale1", 1.0f, { 0, 0 }, { 10, 7, 300, 120 }, { 0.0f, 0.0f } },
                       BlitCase { "scale1Offset", 1.0f, { 3, 5 }, { 10, 7, 300, 120 }, { 0.0f, 0.0f } },
                       BlitCase { "scale1_5", 1.5f, { 0, 0 }, { 10, 8, 300, 120 }, { 0.0f, 0.0f } },
                       BlitCase { "scale1_5HalfPixel", 1.5f, { 3, 1 }, { 10, 8, 300, 120 }, { 0.5f, 0.5f } },
                       BlitCase { "scale2", 2.0f, { 0, 0 }, { 10, 7, 300, 120 }, { 0.0f, 0.0f } },
                       BlitCase { "scale2Offset", 2.0f, { 7, 1 }, { 5, 9, 300, 120 }, { 0.0f, 0.0f } },
                       BlitCase { "scale1_25Quarter", 1.25f, { 1, 3 }, { 9, 6, 300, 120 }, { 0.5f, 0.25f } }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });
