// The pixel cache of the editor's small controls: the same picture as direct painting on the
// software and on other renderers at every scale and sub-pixel phase, what each invalidation
// re-renders, when an image is rebuilt, kept or never made, and release.

#include "ForwardingGraphicsContext.h"
#include "support/AllocationCounter.h"
#include "ui/editor/SoftwareComponentCache.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

using vorelui::SoftwareComponentCache;

namespace
{
// A non-opaque control (anti-aliased edges over the backdrop), counting its paints and
// recording each paint's clip. Plainly it draws like a button: a solid rounded body with shapes
// inside it, so each pixel over the backdrop comes from one drawing operation. With
// translucentLayers its shapes overlap at partial alpha.
struct Probe : juce::Component
{
    // Tells a copy from a render: a paint served from a valid image leaves it unchanged.
    int paints = 0;
    bool translucentLayers = false;
    // Only the bounding box of each clip; a gap inside the clip has to be asked for through
    // onPaint.
    std::vector<juce::Rectangle<int>> clips;
    // Runs before the drawing, while the clip is still the one the caller set.
    std::function<void (juce::Graphics&)> onPaint;

    void paint (juce::Graphics& g) override
    {
        ++paints;
        clips.push_back (g.getClipBounds());
        if (onPaint)
            onPaint (g);
        const auto b = getLocalBounds().toFloat();
        const auto alpha = translucentLayers ? 0.45f : 1.0f;
        g.setColour (juce::Colour (0xff30a0ff).withAlpha (alpha));
        // The fractional insets and line ends put soft edges between pixels, so an image rendered
        // at the wrong sub-pixel phase gives other values.
        g.fillRoundedRectangle (b.reduced (1.3f), 4.5f);
        g.setColour (juce::Colour (0xffe04020).withAlpha (alpha));
        g.drawLine (6.2f, b.getBottom() - 5.7f, b.getRight() - 7.1f, 5.4f, 1.35f);
        g.setColour (juce::Colour (0xcc20ff60));
        g.fillEllipse (b.getWidth() * 0.31f, 4.6f, 11.3f, b.getHeight() - 9.2f);
    }
};

// An opaque backdrop with a probe as its only child.
struct Scene : juce::Component
{
    Probe probe;

    explicit Scene (juce::Rectangle<int> probeBounds)
    {
        setBounds (0, 0, 140, 60);
        probe.setBounds (probeBounds);
        addAndMakeVisible (probe);
        // The scene fills its whole area, so what lies under the probe's soft edges is always
        // known.
        setOpaque (true);
    }

    void paint (juce::Graphics& g) override
    {
        // The gradient varies across the scene, so a copy blended against or placed at the wrong
        // spot changes pixel values.
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff202830), 0.0f, 0.0f, juce::Colour (0xffd0c8a0),
                                                 140.0f, 60.0f, false));
        g.fillAll();
    }

    // Installs the cache on first use and returns the same one afterwards. The probe owns it:
    // setCachedComponentImage (nullptr) deletes it and leaves earlier references dangling.
    SoftwareComponentCache& cache()
    {
        if (auto* installed = dynamic_cast<SoftwareComponentCache*> (probe.getCachedComponentImage()))
            return *installed;
        auto* made = new SoftwareComponentCache (probe);
        probe.setCachedComponentImage (made);
        return *made;
    }
};

juce::Image softwareSnapshot (juce::Component& c, float scale)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, scale);
}

// The same drawing as createComponentSnapshot, through a context that is not the software
// renderer.
juce::Image otherRendererSnapshot (juce::Component& c, float scale, int* imagesDrawn = nullptr)
{
    // Rounds the size as createComponentSnapshot does, so that the two pictures can be compared
    // pixel by pixel.
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) c.getWidth() * scale),
                       juce::roundToInt ((float) c.getHeight() * scale), true, juce::SoftwareImageType());
    ForwardingGraphicsContext context (image);
    {
        juce::Graphics g (context);
        g.addTransform (juce::AffineTransform::scale (scale));
        // True ignores the alpha of the scene itself, as a snapshot does; the probe's own alpha
        // still applies.
        c.paintEntireComponent (g, true);
    }
    if (imagesDrawn != nullptr)
        *imagesDrawn = context.imagesDrawn;
    return image;
}

// The largest difference in any channel of any pixel. Pictures of different size give INT_MAX,
// which fails every tolerance.
int maxChannelDifference (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return INT_MAX;
    int worst = 0;
    const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData pb (b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            // Reading colours through BitmapData lets the two images have different pixel formats.
            const auto p = pa.getPixelColour (x, y).getARGB(), q = pb.getPixelColour (x, y).getARGB();
            // Shifts of 0, 8, 16 and 24 pick blue, green, red and alpha in turn.
            for (int shift = 0; shift < 32; shift += 8)
                worst = std::max (worst, std::abs ((int) ((p >> shift) & 0xff) - (int) ((q >> shift) & 0xff)));
        }
    return worst;
}

// Scale and position together set the sub-pixel phase. At 1.5 an origin of (13, 7) lands on (19.5,
// 10.5), half a pixel off, while (12, 8) lands on (18, 12) exactly.
struct PictureCase
{
    const char* name;
    float scale;
    juce::Rectangle<int> probeBounds;
    bool translucentLayers = false;
};

class SoftwareComponentCachePicture : public ::testing::TestWithParam<PictureCase>
{
};
} // namespace

TEST_P (SoftwareComponentCachePicture, EqualsDirectPaintingOnBothRenderers)
{
    const auto& c = GetParam();
    Scene scene (c.probeBounds);
    scene.probe.translucentLayers = c.translucentLayers;
    // Layers of partial alpha composed in the image first round differently by at most a level.
    const int tolerance = c.translucentLayers ? 1 : 0;
    // Taken before scene.cache() installs anything, so this is the reference painted without a
    // cache.
    const auto direct = softwareSnapshot (scene, c.scale);

    auto& cache = scene.cache();
    const auto first = softwareSnapshot (scene, c.scale);
    EXPECT_TRUE (cache.image.isValid());
    EXPECT_TRUE (cache.imageIsSoftware);
    EXPECT_EQ (cache.scale, c.scale);
    // Read after the fill, so the check below needs no fixed number of paints for the fill itself.
    const auto paintsAfterFirst = scene.probe.paints;
    const auto blitted = softwareSnapshot (scene, c.scale);
    EXPECT_EQ (scene.probe.paints, paintsAfterFirst) << "an unchanged control is only copied";

    EXPECT_LE (maxChannelDifference (direct, first), tolerance);
    EXPECT_LE (maxChannelDifference (direct, blitted), tolerance);

    // The image in hand was made for the software renderer, so the change of renderer has to
    // replace it.
    const auto other = otherRendererSnapshot (scene, c.scale);
    EXPECT_FALSE (cache.imageIsSoftware);
    EXPECT_LE (maxChannelDifference (direct, other), tolerance);
    const auto paintsAfterOther = scene.probe.paints;
    int imagesDrawn = 0;
    const auto otherBlitted = otherRendererSnapshot (scene, c.scale, &imagesDrawn);
    EXPECT_EQ (scene.probe.paints, paintsAfterOther);
    // The backdrop and the probe draw no images themselves, so the one counted is the cache's
    // copy.
    EXPECT_EQ (imagesDrawn, 1);
    EXPECT_LE (maxChannelDifference (direct, otherBlitted), tolerance);

    // Back on the software renderer the image is made again for it.
    softwareSnapshot (scene, c.scale);
    EXPECT_TRUE (cache.imageIsSoftware);
}

// Each case name becomes part of the test's name, so it may hold only letters, digits and
// underscores and must be unique. At 1.25 the origin (13, 7) falls on (16.25, 8.75), a different
// phase in each direction.
INSTANTIATE_TEST_SUITE_P (ScalesAndPhases, SoftwareComponentCachePicture,
                          ::testing::Values (PictureCase { "scale1", 1.0f, { 13, 7, 61, 23 } },
                                             PictureCase { "scale1_25", 1.25f, { 13, 7, 61, 23 } },
                                             PictureCase { "scale1_5HalfPixelPhase", 1.5f, { 13, 7, 61, 23 } },
                                             PictureCase { "scale1_5WholePixels", 1.5f, { 12, 8, 60, 22 } },
                                             PictureCase { "scale2", 2.0f, { 13, 7, 61, 23 } },
                                             PictureCase { "scale3", 3.0f, { 13, 7, 61, 23 } },
                                             PictureCase { "scale1Translucent", 1.0f, { 13, 7, 61, 23 }, true },
                                             PictureCase { "scale1_5Translucent", 1.5f, { 13, 7, 61, 23 }, true }),
                          [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

TEST (SoftwareComponentCache, ImageIsAlignedToThePhysicalPixelGrid)
{
    Scene scene ({ 13, 7, 61, 23 });
    auto& cache = scene.cache();
    softwareSnapshot (scene, 1.5f);
    // 13 * 1.5 = 19.5 and 7 * 1.5 = 10.5. The image starts at the whole pixel before that, and the
    // fraction is kept as an offset inside it.
    EXPECT_FLOAT_EQ (cache.originFractionX, 0.5f);
    EXPECT_FLOAT_EQ (cache.originFractionY, 0.5f);
    EXPECT_EQ (cache.image.getWidth(), 92);  // ceil (61 * 1.5 + 0.5)
    EXPECT_EQ (cache.image.getHeight(), 35); // ceil (23 * 1.5 + 0.5)
    // Four bytes a pixel.
    EXPECT_EQ (cache.imageBytes(), 92 * 35 * 4);
    // The valid area is kept in the control's own units, not in image pixels.
    EXPECT_TRUE (cache.validArea.containsRectangle (scene.probe.getLocalBounds()));
}

namespace
{
struct MoveCase
{
    const char* name;
    float scale;
    bool rebuilds;
};

class SoftwareComponentCacheMove : public ::testing::TestWithParam<MoveCase>
{
};
} // namespace

// Moving from x = 12 to 13 takes the origin from 18 to 19.5 at scale 1.5, a new phase, so the
// image must be made again. At scale 2 it goes from 24 to 26, still on whole pixels, and the old
// image fits.
TEST_P (SoftwareComponentCacheMove, OnePixelMoveRebuildsOnlyWhenThePhaseChanges)
{
    const auto& c = GetParam();
    Scene scene ({ 12, 8, 60, 22 });
    auto& cache = scene.cache();
    softwareSnapshot (scene, c.scale);
    // The address of the pixel storage identifies the image: a rebuild gives another one, a kept
    // image the same.
    const auto* pixels = cache.image.getPixelData();
    const auto paints = scene.probe.paints;

    scene.probe.setTopLeftPosition (13, 8);
    const auto moved = softwareSnapshot (scene, c.scale);

    EXPECT_EQ (cache.image.getPixelData() != pixels, c.rebuilds);
    if (c.rebuilds)
    {
        EXPECT_GT (scene.probe.paints, paints);
    }
    cache.releaseResources();
    // Deletes the cache, so the last snapshot is direct painting at the new position. The cache
    // reference must not be used after this.
    scene.probe.setCachedComponentImage (nullptr);
    EXPECT_EQ (maxChannelDifference (moved, softwareSnapshot (scene, c.scale)), 0);
}

INSTANTIATE_TEST_SUITE_P (Scales, SoftwareComponentCacheMove,
                          ::testing::Values (MoveCase { "scale1_5NewPhase", 1.5f, true },
                                             MoveCase { "scale2SamePhase", 2.0f, false },
                                             MoveCase { "scale1SamePhase", 1.0f, false }),
                          [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

TEST (SoftwareComponentCache, ScaleOrSizeChangeRebuilds)
{
    // The even origin stays on whole pixels at both scales, so the widths below are just 60 * 2
    // and 50 * 2 with no extra column for a fraction.
    Scene scene ({ 12, 8, 60, 22 });
    auto& cache = scene.cache();
    softwareSnapshot (scene, 1.0f);
    auto paints = scene.probe.paints;

    softwareSnapshot (scene, 2.0f);
    EXPECT_EQ (cache.image.getWidth(), 120);
    EXPECT_GT (scene.probe.paints, paints);

    paints = scene.probe.paints;
    scene.probe.setSize (50, 22);
    softwareSnapshot (scene, 2.0f);
    EXPECT_EQ (cache.image.getWidth(), 100);
    EXPECT_GT (scene.probe.paints, paints);
}

namespace
{
// Holds the area handed to repaint and what the cache must drop for it: two pixels more on each
// side, cut to the 60 x 22 control.
struct RepaintCase
{
    const char* name;
    juce::Rectangle<int> repainted;
    juce::Rectangle<int> invalidated;
    bool spareColumn; // the render reaches one column further unless it ends at the right edge
};

class SoftwareComponentCacheRepaint : public ::testing::TestWithParam<RepaintCase>
{
};
} // namespace

// Soft edges reach past the area that changed, so the cache renders a margin with it. The pixel
// (10, 10) drops { 8, 8, 5, 5 }, and the render that follows covers { 8, 8, 6, 5 } with the spare
// column.
TEST_P (SoftwareComponentCacheRepaint, RerendersTheAreaGrownByTwoPixels)
{
    const auto& c = GetParam();
    Scene scene ({ 12, 8, 60, 22 });
    auto& cache = scene.cache();
    softwareSnapshot (scene, 1.0f);
    // Forgets the clip of the first fill, so that what is left comes from the repaint.
    scene.probe.clips.clear();

    scene.probe.repaint (c.repainted);
    juce::RectangleList<int> stillValid (scene.probe.getLocalBounds());
    stillValid.subtract (c.invalidated);
    // A hole in the middle does not change the bounds, so the next check is the one that proves
    // the area was dropped.
    EXPECT_EQ (cache.validArea.getBounds(), stillValid.getBounds());
    EXPECT_FALSE (cache.validArea.intersects (c.invalidated));
    const auto cached = softwareSnapshot (scene, 1.0f);

    ASSERT_EQ (scene.probe.clips.size(), 1u);
    // Trimming by -1 widens the rectangle by one column on the right.
    EXPECT_EQ (scene.probe.clips[0], c.invalidated.withTrimmedRight (c.spareColumn ? -1 : 0));
    scene.probe.setCachedComponentImage (nullptr);
    EXPECT_EQ (maxChannelDifference (cached, softwareSnapshot (scene, 1.0f)), 0) << "no seam is left";
}

// At the origin the grown { -2, -2, 5, 5 } is cut to { 0, 0, 3, 3 }. At the far corner { 57, 19,
// 5, 5 } is cut to 3 x 3 and ends at the right edge, which leaves no room for a spare column.
INSTANTIATE_TEST_SUITE_P (
    Areas, SoftwareComponentCacheRepaint,
    ::testing::Values (RepaintCase { "onePixelInside", { 10, 10, 1, 1 }, { 8, 8, 5, 5 }, true },
                       RepaintCase { "onePixelAtTheOrigin", { 0, 0, 1, 1 }, { 0, 0, 3, 3 }, true },
                       RepaintCase { "onePixelAtTheFarCorner", { 59, 21, 1, 1 }, { 57, 19, 3, 3 }, false },
                       RepaintCase { "bar", { 20, 5, 10, 2 }, { 18, 3, 14, 6 }, true }),
    [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

TEST (SoftwareComponentCache, InvalidateGrowsAndNeverGoesNegative)
{
    juce::Component owner;
    owner.setSize (60, 22);
    // Used directly and not installed in the owner, so nothing but the calls below touches its
    // valid area.
    SoftwareComponentCache cache (owner);

    struct Row
    {
        const char* name;
        juce::Rectangle<int> area;
        juce::Rectangle<int> removed; // empty: nothing removed
    };
    // Growth adds 2 to each side, so 4 to each length. A width of -3 becomes 1 and still removes a
    // column at x = 28, while -6 becomes -2 and removes nothing. In the last row, position plus
    // size would overflow an int.
    const Row rows[] = {
        { "plain", { 10, 10, 1, 1 }, { 8, 8, 5, 5 } },
        { "emptyStillGrows", { 10, 10, 0, 0 }, { 8, 8, 4, 4 } },
        { "negativeSizeShrinksToNothing", { 30, 10, -6, -6 }, {} },
        { "negativeWidthPartlyBack", { 30, 10, -3, 1 }, { 28, 8, 1, 5 } },
        { "farOutside", { INT_MAX - 1, INT_MIN + 1, 10, 10 }, {} },
    };
    for (const auto& row : rows)
    {
        cache.validArea = owner.getLocalBounds();
        // The result is true even when the area removes nothing.
        EXPECT_TRUE (cache.invalidate (row.area)) << row.name;
        juce::RectangleList<int> expected (owner.getLocalBounds());
        expected.subtract (row.removed);
        EXPECT_EQ (cache.validArea.getBounds(), expected.getBounds()) << row.name;
        EXPECT_EQ (cache.validArea.containsRectangle (owner.getLocalBounds()), row.removed.isEmpty()) << row.name;
        // The rectangles of a RectangleList do not overlap, so their areas add up to the area
        // covered.
        const auto areaOf = [] (const juce::RectangleList<int>& list)
        {
            int sum = 0;
            for (const auto& r : list)
                sum += r.getWidth() * r.getHeight();
            return sum;
        };
        // Together with the next check this pins the region: the right amount is left and none of
        // it lies in the removed part.
        EXPECT_EQ (areaOf (cache.validArea), areaOf (expected)) << row.name;
        EXPECT_FALSE (cache.validArea.intersects (row.removed)) << row.name;
    }

    EXPECT_TRUE (cache.invalidateAll());
    EXPECT_TRUE (cache.validArea.isEmpty());
}

// Image pixels are scale times position plus the fraction, with the left and top rounded down and
// the right and bottom rounded up. Results outside the int range stop at its ends, since
// converting them directly would be undefined.
TEST (SoftwareComponentCache, ImagePixelsSaturateBeyondTheIntRange)
{
    const auto huge = SoftwareComponentCache::toImagePixels ({ INT_MAX - 10, 0, 10, 4 }, 100.0f, 0.0f, 0.5f);
    EXPECT_EQ (huge.getRight(), INT_MAX);
    EXPECT_EQ (huge.getY(), 0);
    // 4 * 100 + 0.5 = 400.5, rounded up; the top, 0.5, goes down to 0.
    EXPECT_EQ (huge.getBottom(), 401);
    const auto negative = SoftwareComponentCache::toImagePixels ({ INT_MIN + 10, 0, 10, 4 }, 100.0f, 0.0f, 0.0f);
    EXPECT_EQ (negative.getX(), INT_MIN);
    // Left 3 * 1.5 + 0.5 = 5, top 4 * 1.5 + 0.25 = 6.25, right 8 * 1.5 + 0.5 = 12.5 and bottom 10
    // * 1.5 + 0.25 = 15.25 give 5, 6, 13 and 16.
    EXPECT_EQ (SoftwareComponentCache::toImagePixels ({ 3, 4, 5, 6 }, 1.5f, 0.5f, 0.25f),
               juce::Rectangle<int>::leftTopRightBottom (5, 6, 13, 16));
}

// Two small repaints far apart are rendered in one paint. The software renderer clips to the
// separate areas; other renderers get the single rectangle around them, gap included.
TEST (SoftwareComponentCache, OtherRenderersMergeTheDirtyListTheSoftwareRendererKeepsIt)
{
    for (const bool software : { true, false })
    {
        SCOPED_TRACE (software ? "software" : "other renderer");
        Scene scene ({ 12, 8, 60, 22 });
        scene.cache();
        const auto draw = [&]
        { return software ? softwareSnapshot (scene, 1.0f) : otherRendererSnapshot (scene, 1.0f); };
        draw();

        bool gapRepainted = false;
        // The pixel (30, 10) lies between the two grown areas, so it is in the clip only when they
        // were merged.
        scene.probe.onPaint = [&] (juce::Graphics& g) { gapRepainted = g.clipRegionIntersects ({ 30, 10, 1, 1 }); };
        scene.probe.clips.clear();
        scene.probe.repaint (4, 4, 1, 1);
        scene.probe.repaint (50, 15, 1, 1);
        const auto cached = draw();

        ASSERT_EQ (scene.probe.clips.size(), 1u);
        // The areas grow to { 2, 2, 5, 5 } and { 48, 13, 5, 5 }. Their common bounds end at 53,
        // and the spare column makes that 54.
        EXPECT_EQ (scene.probe.clips[0], juce::Rectangle<int>::leftTopRightBottom (2, 2, 54, 18));
        EXPECT_EQ (gapRepainted, !software);

        scene.probe.onPaint = nullptr;
        scene.probe.setCachedComponentImage (nullptr);
        EXPECT_EQ (maxChannelDifference (cached, softwareSnapshot (scene, 1.0f)), 0);
    }
}

TEST (SoftwareComponentCache, ZeroSizedControlPaintsNothingAndAllocatesNothing)
{
    for (const auto size : { juce::Point<int> (0, 20), juce::Point<int> (20, 0), juce::Point<int> (0, 0) })
    {
        Probe owner;
        owner.setSize (size.x, size.y);
        SoftwareComponentCache cache (owner);
        juce::Image target (juce::Image::ARGB, 8, 8, true, juce::SoftwareImageType());
        juce::Graphics g (target);
        // Created after the target and its graphics object, so that what those allocate is not
        // counted.
        AllocationCounter counter;
        cache.paint (g);
        EXPECT_EQ (counter.allocations(), 0u);
        EXPECT_EQ (owner.paints, 0);
        EXPECT_TRUE (cache.image.isNull());
    }
}

// The limit applies to physical pixels: 2048 * 1024 = 2,097,152 is still cached, one row more is
// not. At scale 2 a 1024 x 513 control needs 2048 x 1026 and is refused.
TEST (SoftwareComponentCache, ImagesAboveTwoMegapixelsAreNeverMade)
{
    struct Row
    {
        const char* name;
        int width, height;
        float scale;
        bool cached;
    };
    const Row rows[] = {
        { "2048x1024", 2048, 1024, 1.0f, true },
        { "2048x1025", 2048, 1025, 1.0f, false },
        { "1024x512AtScale2", 1024, 512, 2.0f, true },
        { "1024x513AtScale2", 1024, 513, 2.0f, false },
    };
    for (const auto& row : rows)
    {
        Probe owner;
        owner.setSize (row.width, row.height);
        SoftwareComponentCache cache (owner);
        cache.validArea = owner.getLocalBounds(); // a stale list must go with a refused image
        juce::Image target (juce::Image::ARGB, juce::roundToInt (row.width * row.scale),
                            juce::roundToInt (row.height * row.scale), true, juce::SoftwareImageType());
        // Two passes tell the cases apart: a cached control paints once and is then copied, a
        // refused one paints both times.
        for (int pass = 1; pass <= 2; ++pass)
        {
            juce::Graphics g (target);
            g.addTransform (juce::AffineTransform::scale (row.scale));
            cache.paint (g);
        }
        EXPECT_EQ (cache.image.isValid(), row.cached) << row.name;
        EXPECT_EQ (owner.paints, row.cached ? 1 : 2) << row.name;
        EXPECT_EQ (cache.validArea.isEmpty(), !row.cached) << row.name;
        // Drawn either way.
        EXPECT_NE (target.getPixelAt (40, 3 * target.getHeight() / 4).getAlpha(), 0) << row.name;
    }
}

// Releasing must empty the valid area along with the image, or the next paint would take the new
// blank image for finished.
TEST (SoftwareComponentCache, ReleaseEmptiesAndTheNextPaintRefillsOnce)
{
    Scene scene ({ 12, 8, 60, 22 });
    auto& cache = scene.cache();
    const auto first = softwareSnapshot (scene, 1.0f);
    cache.releaseResources();
    EXPECT_TRUE (cache.image.isNull());
    EXPECT_TRUE (cache.validArea.isEmpty());
    EXPECT_EQ (cache.imageBytes(), 0);

    const auto paints = scene.probe.paints;
    const auto refilled = softwareSnapshot (scene, 1.0f);
    softwareSnapshot (scene, 1.0f);
    // Two snapshots and one paint: the first refills the image, the second copies it.
    EXPECT_EQ (scene.probe.paints, paints + 1);
    EXPECT_EQ (maxChannelDifference (first, refilled), 0);
}

// The image holds the control at full strength and the alpha is applied as it is copied.
TEST (SoftwareComponentCache, OwnerAlphaAppliesToTheCopy)
{
    Scene scene ({ 12, 8, 60, 22 });
    scene.probe.setAlpha (0.5f);
    const auto direct = softwareSnapshot (scene, 1.0f);
    scene.cache();
    const auto cached = softwareSnapshot (scene, 1.0f);
    // A transparency layer and an image drawn at half opacity round alike to within a level.
    EXPECT_LE (maxChannelDifference (direct, cached), 1);
    scene.probe.setAlpha (1.0f);
    // Shows that the new alpha takes effect and that the tolerance of 1 above could not have
    // hidden a missing one.
    EXPECT_GT (maxChannelDifference (direct, softwareSnapshot (scene, 1.0f)), 20);
}

// With cacheOnAnyRenderer off, another renderer gets the control painted directly, and the image
// left from the software renderer is dropped.
TEST (SoftwareComponentCache, SoftwareOnlyCacheDrawsDirectlyOnOtherRenderers)
{
    Scene scene ({ 13, 7, 61, 23 });
    // Taken before the cache exists, at a half-pixel phase, as the reference for the direct
    // painting below.
    const auto direct = softwareSnapshot (scene, 1.5f);
    auto& cache = scene.cache();
    cache.cacheOnAnyRenderer = false;

    softwareSnapshot (scene, 1.5f);
    EXPECT_TRUE (cache.image.isValid());
    const auto paints = scene.probe.paints;
    // No tolerance is needed, since the probe is drawn by the same operations in both pictures.
    EXPECT_EQ (maxChannelDifference (direct, otherRendererSnapshot (scene, 1.5f)), 0);
    EXPECT_TRUE (cache.image.isNull());
    EXPECT_EQ (scene.probe.paints, paints + 1);
}
