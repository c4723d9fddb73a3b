/*
 * Paints a component through an image that is kept between paints. Invalidation only removes
 * rectangles from the list of valid areas; the next paint re-renders what is missing from that
 * list and then draws the image at the component's place. A change of size, scale, sub-pixel
 * origin or renderer type replaces the image and empties the list. Where caching is not allowed or
 * the image would be too large, the image is released and the component paints straight to the
 * target.
 */
#include "SoftwareComponentCache.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace vorelui
{
namespace
{
// Converting a double outside the int range is undefined in C++, so both ends are clamped before
// the cast.
int saturateToInt (double value) noexcept
{
    constexpr auto lowest = (double) std::numeric_limits<int>::min();
    constexpr auto highest = (double) std::numeric_limits<int>::max();
    if (!(value > lowest)) // NaN lands here too
        return std::numeric_limits<int>::min();
    return value >= highest ? std::numeric_limits<int>::max() : (int) value;
}

// Writes the saved pixels back unblended, at the position they came from.
void restorePixels (juce::Image& target, juce::Point<int> position, const juce::Image& saved)
{
    const juce::Image::BitmapData from (saved, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData to (target, position.x, position.y, saved.getWidth(), saved.getHeight(),
                                juce::Image::BitmapData::readWrite);
    // Copied row by row because the two images may have different line strides. Both must have the
    // same pixel format, which holds for a copy cut from the target itself.
    for (int y = 0; y < saved.getHeight(); ++y)
        std::memcpy (to.getLinePointer (y), from.getLinePointer (y), (size_t) (saved.getWidth() * from.pixelStride));
}

// floor rather than truncation keeps negative positions consistent: -0.25 gives 0.75, the distance
// from the pixel boundary to the left.
float fractionOf (double value) noexcept
{
    return (float) (value - std::floor (value));
}
} // namespace

SoftwareComponentCache::SoftwareComponentCache (juce::Component& ownerToDraw) noexcept : owner (ownerToDraw) {}

bool SoftwareComponentCache::invalidateAll()
{
    // The image itself stays allocated, so the next paint can render into it again.
    validArea.clear();
    return true;
}

bool SoftwareComponentCache::invalidate (const juce::Rectangle<int>& area)
{
    // Kept well inside the int range so that the rectangle's own width cannot overflow.
    const auto limited = [] (std::int64_t v) { return (int) juce::jlimit<std::int64_t> (-(1 << 30), 1 << 30, v); };
    // Computed in 64 bits so that extreme coordinates cannot overflow. An area at x 10 with width
    // 20 grows to 8..32, two pixels on each side.
    const auto left = (std::int64_t) area.getX() - invalidationGrowth;
    const auto top = (std::int64_t) area.getY() - invalidationGrowth;
    const auto right = left + std::max<std::int64_t> (0, (std::int64_t) area.getWidth() + 2 * invalidationGrowth);
    const auto bottom = top + std::max<std::int64_t> (0, (std::int64_t) area.getHeight() + 2 * invalidationGrowth);
    validArea.subtract (
        juce::Rectangle<int>::leftTopRightBottom (limited (left), limited (top), limited (right), limited (bottom)));
    return true;
}

void SoftwareComponentCache::releaseResources()
{
    image = juce::Image();
    validArea.clear();
}

std::int64_t SoftwareComponentCache::imageBytes() const noexcept
{
    // The first factor is widened, so the whole product is computed in 64 bits.
    return image.isValid() ? (std::int64_t) image.getWidth() * image.getHeight() * 4 : 0;
}

// Rounds outward so that partly covered pixels are included. With s 1.5 and fx 0.25, x 3 and width
// 2 span 4.75 to 7.75 and give pixels 4 to 8, the right edge exclusive.
juce::Rectangle<int> SoftwareComponentCache::toImagePixels (juce::Rectangle<int> area, float s, float fx,
                                                            float fy) noexcept
{
    const double x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    const auto left = saturateToInt (std::floor (x * s + fx));
    const auto top = saturateToInt (std::floor (y * s + fy));
    const auto right = saturateToInt (std::ceil (x * s + fx + w * s));
    const auto bottom = saturateToInt (std::ceil (y * s + fy + h * s));
    return juce::Rectangle<int>::leftTopRightBottom (left, top, std::max (left, right), std::max (top, bottom));
}

void SoftwareComponentCache::paintDirectly (juce::Graphics& g)
{
    releaseResources();
    // With false the owner's own alpha is applied here, as no image is drawn afterwards to carry
    // it.
    owner.paintEntireComponent (g, false);
}

void SoftwareComponentCache::paint (juce::Graphics& g)
{
    const auto bounds = owner.getLocalBounds();
    if (bounds.getWidth() <= 0 || bounds.getHeight() <= 0)
        return;

    auto& context = g.getInternalContext();
    const bool software = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&context) != nullptr;
    if (!software && !cacheOnAnyRenderer)
    {
        paintDirectly (g);
        return;
    }

    // The lower bound keeps the divisions by s at the end of paint finite.
    const auto s = std::max (context.getPhysicalPixelScaleFactor(), minScale);
    juce::Point<float> origin;
    // A top-level owner keeps the origin at zero; any other is measured in its top-level
    // component, so that the image's pixels line up with physical ones.
    if (auto* topLevel = owner.getTopLevelComponent(); topLevel != &owner)
        origin = topLevel->getLocalPoint (&owner, juce::Point<float>());
    const auto fx = fractionOf ((double) origin.x * s);
    const auto fy = fractionOf ((double) origin.y * s);

    // The fraction shifts the content to the right, so it can need one more pixel: width 100 at
    // scale 1.25 with fx 0.5 gives 126 columns instead of 125. The sizes stay doubles until the
    // limit check has passed, which keeps the product and the int casts in range.
    const auto width = std::max (1.0, std::ceil ((double) bounds.getWidth() * s + fx));
    const auto height = std::max (1.0, std::ceil ((double) bounds.getHeight() * s + fy));
    if (width * height > (double) maxImagePixels)
    {
        paintDirectly (g);
        return;
    }
    const auto w = (int) width, h = (int) height;

    // Moving the owner by whole physical pixels leaves both fractions as they are, so the image is
    // reused; a sub-pixel shift changes the anti-aliasing and needs a new render.
    if (image.getWidth() != w || image.getHeight() != h || image.isNull() || s != scale || fx != originFractionX ||
        fy != originFractionY || software != imageIsSoftware)
    {
        if (software)
            image = juce::Image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
        else
            image = juce::Image (juce::Image::ARGB, w, h, true, juce::NativeImageType());
        // The new image is blank, so nothing in it may count as current.
        validArea.clear();
        scale = s;
        originFractionX = fx;
        originFractionY = fy;
        imageIsSoftware = software;
    }

    if (!validArea.containsRectangle (bounds))
        renderInvalidArea (bounds);

    juce::Graphics::ScopedSaveState saved (g);
    // The image is rendered without the owner's alpha, which is applied here once.
    g.setOpacity (owner.getAlpha());
    // With no fraction, image pixels fall on physical pixels one to one and smoothing could only
    // blur them.
    if (fx == 0.0f && fy == 0.0f)
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    // The exact inverse of the render transform: at s 1.5 and fx 0.25, x 3 was rendered at 4.75
    // and returns to (4.75 - 0.25) / 1.5 = 3.
    g.drawImageTransformed (image, juce::AffineTransform::scale (1.0f / s).translated (-fx / s, -fy / s), false);
}

// Brings the image up to date in a fixed order: collect the dirty pixels, save the spare column,
// clear and render under the clip, restore the column, then mark everything valid.
void SoftwareComponentCache::renderInvalidArea (const juce::Rectangle<int>& bounds)
{
    juce::RectangleList<int> invalid (bounds);
    for (const auto& r : validArea)
        invalid.subtract (r);

    juce::RectangleList<int> pixels;
    // Rounding outward can make neighbours overlap; RectangleList::add keeps the list free of
    // overlaps.
    for (const auto& r : invalid)
        pixels.add (toImagePixels (r, scale, originFractionX, originFractionY));

    if (!imageIsSoftware)
    {
        // Native images clear and clip best in one rectangle.
        if (pixels.getNumRectangles() > 1)
            pixels = juce::RectangleList<int> (pixels.getBounds());
        for (const auto& r : pixels)
            image.clear (r.getIntersection (image.getBounds()));
    }

    // JUCE's path rasteriser clamps edges that leave the clip at its right bound one sub-pixel
    // short, so the last column of a partial render would keep a faint seam in the image. One
    // column beyond the list takes that loss instead and gets its pixels back afterwards.
    const auto touched = pixels.getBounds().getIntersection (image.getBounds());
    juce::Rectangle<int> spareColumn;
    juce::Image spareColumnPixels;
    // When the dirty area reaches the image's right edge there is no further column to spare.
    if (!touched.isEmpty() && touched.getRight() < image.getWidth())
    {
        spareColumn = { touched.getRight(), touched.getY(), 1, touched.getHeight() };
        // A clipped image shares its pixels with the original, so without the copy the render
        // would overwrite what is being saved.
        spareColumnPixels = image.getClippedImage (spareColumn).createCopy();
        pixels.add (spareColumn);
    }

    {
        juce::Graphics imageGraphics (image);
        auto& context = imageGraphics.getInternalContext();
        // The list is in image pixels, so the clip has to be set before the scale is added.
        context.clipToRectangleList (pixels);
        if (imageIsSoftware)
        {
            context.setFill (juce::Colours::transparentBlack);
            // Passing true replaces pixels instead of blending, so transparent black erases the
            // old content, and the clip confines that to the dirty list.
            context.fillRect (image.getBounds(), true);
            // Puts back the default fill, so that the owner's painting does not start with a
            // transparent one.
            context.setFill (juce::Colours::black);
        }

        // One transform: the context applies an added transform before its current one.
        context.addTransform (juce::AffineTransform::scale (scale).translated (originFractionX, originFractionY));
        // With true the owner's alpha is left out, as paint applies it when drawing the image.
        owner.paintEntireComponent (imageGraphics, true);
    }

    if (spareColumnPixels.isValid())
        restorePixels (image, spareColumn.getPosition(), spareColumnPixels);

    // The list was rendered from everything missing in bounds, so the whole of bounds is now
    // current.
    validArea = bounds;
}

} // namespace vorelui
