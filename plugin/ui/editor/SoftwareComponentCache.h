#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

namespace vorelui
{

// Keeps one component's pixels (with its children) in an ARGB image aligned to the physical
// pixel grid, re-renders only the areas invalidated since the last paint and otherwise copies
// the image. Install it with juce::Component::setCachedComponentImage; the component owns it.
// With the software renderer the image is a software image and keeps the exact dirty list; with
// any other renderer it is a native image and the dirty list is merged into its bounding box.
// Message thread only.
class SoftwareComponentCache : public juce::CachedComponentImage
{
public:
    static constexpr std::int64_t maxImagePixels = 2097152;
    static constexpr float minScale = 0.01f;
    // Anti-aliased edges spill past the dirty rectangle a control reports.
    static constexpr int invalidationGrowth = 2;

    explicit SoftwareComponentCache (juce::Component& ownerToDraw) noexcept;

    void paint (juce::Graphics& g) override;
    // Both return true: the framework still repaints the area on screen.
    bool invalidateAll() override;
    bool invalidate (const juce::Rectangle<int>& area) override;
    void releaseResources() override;

    // Bytes held by the image (width x height x 4; 0 when released).
    std::int64_t imageBytes() const noexcept;

    juce::Component& owner;
    juce::Image image;
    juce::RectangleList<int> validArea; // owner coordinates whose pixels in image are current
    float scale = 0.0f;                 // physical pixels per logical pixel of image
    float originFractionX = 0.0f;       // sub-pixel part of the owner's physical origin
    float originFractionY = 0.0f;
    bool imageIsSoftware = true;
    // When false the cache works only while painting into the software renderer.
    bool cacheOnAnyRenderer = true;

    // Owner-local rectangles as the image pixels they touch, at scale s and origin fraction
    // (fx, fy); coordinates beyond the 32-bit range saturate.
    static juce::Rectangle<int> toImagePixels (juce::Rectangle<int> area, float s, float fx, float fy) noexcept;

private:
    void paintDirectly (juce::Graphics& g);
    void renderInvalidArea (const juce::Rectangle<int>& bounds);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SoftwareComponentCache)
};

} // namespace vorelui
