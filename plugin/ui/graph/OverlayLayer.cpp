/*
 * Keeps one layer's drawing as an image in physical pixels and shows it again while the state it
 * was made for still holds. drawWith computes scale and sub-pixel phase, compares them with the
 * stored state and, on a miss, either paints directly or calls render, which repaints the image
 * and rescans its coverage. blit then draws from the stored fields alone, so image, coverage,
 * bounds, scale and phase must always describe the same render. Layers on a thread share one
 * rebuild counter, which beginPaint has to refill before they draw.
 */
#include "OverlayLayer.h"

#include "ContentKey.h"

#include <algorithm>
#include <cmath>

namespace
{
// Starts at zero, so on a thread where nothing has refilled it, a cache miss on a non-software
// renderer is painted directly.
thread_local int rebuildBudgetOfThread = 0;

bool isSoftwareRenderer (juce::Graphics& g)
{
    return dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&g.getInternalContext()) != nullptr;
}
} // namespace

OverlayLayer::~OverlayLayer()
{
    juce::RectangleList<int>().swapWith (coverage); // frees the storage, unlike clear()
    image = {};
}

void OverlayLayer::beginPaint() noexcept
{
    rebuildBudgetOfThread = 1;
}

int& OverlayLayer::rebuildBudget() noexcept
{
    return rebuildBudgetOfThread;
}

// Key, bounds, scale and phase keep their old values, which no longer count once valid is false.
// Clearing layoutKeyValid means a non-software renderer must see the same state at two further
// paints before an image is built again.
void OverlayLayer::invalidate()
{
    image = {};
    coverage.clear();
    coverageValid = false;
    valid = false;
    layoutKeyValid = false;
}

void OverlayLayer::drawWith (juce::Graphics& g, juce::Rectangle<int> area, std::uint64_t key, PainterRef painter)
{
    // A layer outside the clip leaves before touching the cache, the layout key or the budget.
    if (area.getWidth() <= 0 || area.getHeight() <= 0 || !g.clipRegionIntersects (area))
        return;

    auto& context = g.getInternalContext();
    // The lower limit keeps the later divisions by the scale finite.
    const auto s = std::max (0.01f, context.getPhysicalPixelScaleFactor());

    juce::Point<float> origin;
    if (owner != nullptr)
        if (auto* top = owner->getTopLevelComponent())
            origin = top->getLocalPoint (owner, juce::Point<int>()).toFloat();

    // Phase is the fraction of a physical pixel by which the layer misses the pixel grid. With s =
    // 1.5, area x = 10 and origin x = 5, px is 22.5 and the phase 0.5. floor keeps it from going
    // negative left of the origin: -0.25 gives 0.75.
    const auto px = s * ((float) area.getX() + origin.x);
    const auto py = s * ((float) area.getY() + origin.y);
    const juce::Point<float> ph { px - std::floor (px), py - std::floor (py) };

    // The phase adds to the size so that the shifted last column still fits: 100 units at 1.5 with
    // phase 0.5 need 151 pixels, not 150. render repeats this formula, so change both together.
    const auto widthPixels = (std::uint64_t) std::ceil ((float) area.getWidth() * s + ph.x);
    const auto heightPixels = (std::uint64_t) std::ceil ((float) area.getHeight() * s + ph.y);
    // Counts 4 bytes per pixel, in 64 bits so that large areas do not overflow. A zero or negative
    // budget turns caching off, since a non-empty area needs at least one pixel.
    if (widthPixels * heightPixels * 4u > (std::uint64_t) std::max<std::int64_t> (0, byteBudget))
    {
        invalidate(); // too large to cache: drawn directly while the area stays this large
        juce::Graphics::ScopedSaveState state (g);
        painter (g);
        return;
    }

    const auto sw = isSoftwareRenderer (g);

    // The floats are compared exactly: a slightly different phase needs different edge pixels, so
    // it counts as a miss.
    const bool hit = valid && key == contentKey && area == bounds && s == scale && ph == phase && sw == softwareImage;
    if (!hit)
    {
        if (!sw)
        {
            // Content that changes at every paint is cheaper drawn directly than rendered into an
            // image that is never reused: build only for a state already seen at the last paint.
            const auto newLayoutKey = vorelui::ContentKey()
                                          .add (key)
                                          .add ((std::int32_t) area.getX())
                                          .add ((std::int32_t) area.getY())
                                          .add ((std::int32_t) area.getWidth())
                                          .add ((std::int32_t) area.getHeight())
                                          .add (s)
                                          .add (ph.x)
                                          .add (ph.y)
                                          .get();
            const bool stable = layoutKeyValid && newLayoutKey == layoutKey;
            // Stored before the budget test, so a layer turned away only for lack of budget still
            // counts as stable at the next paint and can build then.
            layoutKey = newLayoutKey;
            layoutKeyValid = true;

            auto& budget = rebuildBudgetOfThread;
            if (!stable || budget <= 0)
            {
                juce::Graphics::ScopedSaveState state (g);
                painter (g);
                return;
            }
            --budget;
        }

        render (area, key, s, ph, sw, painter);
    }

    blit (g);
}

void OverlayLayer::render (juce::Rectangle<int> area, std::uint64_t key, float s, juce::Point<float> ph, bool sw,
                           PainterRef painter)
{
    const auto w = std::max (1, (int) std::ceil ((float) area.getWidth() * s + ph.x));
    const auto h = std::max (1, (int) std::ceil ((float) area.getHeight() * s + ph.y));

    // Reuses the allocation when size and renderer kind match. The old content must be cleared
    // first because the painter draws on top of whatever is there.
    if (image.isValid() && image.getWidth() == w && image.getHeight() == h && softwareImage == sw)
    {
        image.clear (image.getBounds());
    }
    else
    {
        const auto format = (sw && opaque) ? juce::Image::RGB : juce::Image::ARGB;
        image = sw ? juce::Image (format, w, h, true, juce::SoftwareImageType()) : juce::Image (format, w, h, true);
    }

    {
        // The inner block ends this context before scanCoverage opens the pixels. With area x =
        // 10, scale 1.5 and phase 0.5, owner x = 12 lands at image x = 3.5.
        juce::Graphics imageGraphics (image);
        // One transform: area origin to 0, then the physical scale, then the sub-pixel phase.
        imageGraphics.addTransform (juce::AffineTransform::translation ((float) -area.getX(), (float) -area.getY())
                                        .scaled (s)
                                        .translated (ph.x, ph.y));
        painter (imageGraphics);
    }

    if (sw)
    {
        scanCoverage (area, s, ph.x, ph.y);
    }
    else
    {
        coverage.clear();
        coverageValid = false;
    }

    // Stored before drawWith reaches blit, which places the image by these values.
    contentKey = key;
    bounds = area;
    scale = s;
    phase = ph;
    softwareImage = sw;
    valid = true;
}

void OverlayLayer::blit (juce::Graphics& g) const
{
    juce::Graphics::ScopedSaveState state (g);

    // An empty clip, including one from a fully transparent image, leaves nothing to draw.
    if (coverageValid && !g.reduceClipRegion (coverage))
        return;

    // Images are drawn with the context's current opacity, so an alpha left by the caller would
    // fade the layer.
    g.setOpacity (1.0f);
    if (phase.x == 0.0f && phase.y == 0.0f)
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);

    // Subtracting the phase cancels the shift render drew into the image, so its corner falls on a
    // whole physical pixel: 22.5 - 0.5 = 22 in the example above.
    g.drawImageTransformed (
        image,
        juce::AffineTransform::scale (1.0f / scale)
            .translated ((float) bounds.getX() - phase.x / scale, (float) bounds.getY() - phase.y / scale),
        false);
}

void OverlayLayer::scanCoverage (juce::Rectangle<int> area, float s, float phaseX, float phaseY)
{
    coverage.clear();
    coverageValid = false;

    if (opaque || !image.isValid() || image.getWidth() < minCoverageScanWidth ||
        image.getHeight() < minCoverageScanHeight)
        return;

    const auto width = image.getWidth();
    const auto height = image.getHeight();
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    const auto alphaAt = [&pixels] (int x, int y)
    { return reinterpret_cast<const juce::PixelARGB*> (pixels.getPixelPointer (x, y))->getAlpha(); };

    // Two physical pixels expressed in logical units and rounded up: 2 at scale 1, 1 at scale 2, 4
    // at scale 0.5.
    const auto margin = std::max (1, (int) std::ceil (2.0f / s));
    std::int64_t coveredPixels = 0;

    for (int bandTop = 0; bandTop < height; bandTop += coverageBandRows)
    {
        const auto bandBottom = std::min (height, bandTop + coverageBandRows);
        // left and right start crossed, which marks the band as empty. right is exclusive: a
        // single pixel in column 7 gives left 7 and right 8. Each row searches only outside the
        // extent found so far.
        int left = width, right = 0;

        for (int y = bandTop; y < bandBottom; ++y)
        {
            for (int x = 0; x < left; ++x)
            {
                if (alphaAt (x, y) != 0)
                {
                    left = x;
                    break;
                }
            }

            for (int x = width - 1; x >= std::max (right, left); --x)
            {
                if (alphaAt (x, y) != 0)
                {
                    right = x + 1;
                    break;
                }
            }
        }

        if (left >= right)
            continue;

        // Undoes the transform used in render, rounding outwards. With s = 1.5 and phase 0.5,
        // columns 8 to 20 become 5 to 13, and the margin of 2 widens that to 3 to 15.
        const auto x0 = (int) std::floor (((float) left - phaseX) / s);
        const auto y0 = (int) std::floor (((float) bandTop - phaseY) / s);
        const auto x1 = (int) std::ceil (((float) right - phaseX) / s);
        const auto y1 = (int) std::ceil (((float) bandBottom - phaseY) / s);
        coverage.add ({ area.getX() + x0 - margin, area.getY() + y0 - margin, std::max (0, x1 + 2 * margin - x0),
                        std::max (0, y1 + 2 * margin - y0) });
        coveredPixels += (std::int64_t) (right - left) * (bandBottom - bandTop);
    }

    // The count leaves out the margins. A fully transparent image counts zero and stays valid with
    // an empty list, so blit skips it.
    coverageValid = coveredPixels < ((std::int64_t) width * height * 3) / 4;
    if (!coverageValid)
        coverage.clear();
}
