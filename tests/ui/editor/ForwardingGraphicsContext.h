/*
 * Hands state, clipping and drawing calls on to a private software renderer bound to the target
 * image, so the pixels are those that renderer makes by itself. The transform, the clip and the
 * saved states live in that renderer alone, so nothing here can drift from it. Only drawImage adds
 * something, a count that a test reads once the drawing is done.
 */
#pragma once

#include <juce_graphics/juce_graphics.h>

// A context that draws through JUCE's software renderer into an image without being one, so
// code that picks its path by renderer kind takes its other-renderer path while its pixels
// stay comparable. It counts the images drawn onto it.
class ForwardingGraphicsContext : public juce::LowLevelGraphicsContext
{
public:
    // An Image is a shared handle, so the inner renderer draws into the caller's own pixels.
    explicit ForwardingGraphicsContext (const juce::Image& target) : inner (target) {}

    // Answered here without asking the inner renderer: the target is made of pixels.
    bool isVectorDevice() const override { return false; }
    void setOrigin (juce::Point<int> o) override { inner.setOrigin (o); }
    void addTransform (const juce::AffineTransform& t) override { inner.addTransform (t); }
    // The transforms were passed on as well, so code that measures the scale here gets the same
    // answer as on the software renderer.
    float getPhysicalPixelScaleFactor() override { return inner.getPhysicalPixelScaleFactor(); }
    bool clipToRectangle (const juce::Rectangle<int>& r) override { return inner.clipToRectangle (r); }
    bool clipToRectangleList (const juce::RectangleList<int>& r) override { return inner.clipToRectangleList (r); }
    void excludeClipRectangle (const juce::Rectangle<int>& r) override { inner.excludeClipRectangle (r); }
    void clipToPath (const juce::Path& p, const juce::AffineTransform& t) override { inner.clipToPath (p, t); }
    void clipToImageAlpha (const juce::Image& i, const juce::AffineTransform& t) override
    {
        inner.clipToImageAlpha (i, t);
    }
    bool clipRegionIntersects (const juce::Rectangle<int>& r) override { return inner.clipRegionIntersects (r); }
    juce::Rectangle<int> getClipBounds() const override { return inner.getClipBounds(); }
    bool isClipEmpty() const override { return inner.isClipEmpty(); }
    void saveState() override { inner.saveState(); }
    void restoreState() override { inner.restoreState(); }
    // Layers nest inside the inner renderer, so each begin needs its end before the image is read.
    void beginTransparencyLayer (float opacity) override { inner.beginTransparencyLayer (opacity); }
    void endTransparencyLayer() override { inner.endTransparencyLayer(); }
    void setFill (const juce::FillType& f) override { inner.setFill (f); }
    void setOpacity (float o) override { inner.setOpacity (o); }
    void setInterpolationQuality (juce::Graphics::ResamplingQuality q) override { inner.setInterpolationQuality (q); }
    void fillRect (const juce::Rectangle<int>& r, bool replace) override { inner.fillRect (r, replace); }
    void fillRect (const juce::Rectangle<float>& r) override { inner.fillRect (r); }
    void fillRectList (const juce::RectangleList<float>& r) override { inner.fillRectList (r); }
    void fillPath (const juce::Path& p, const juce::AffineTransform& t) override { inner.fillPath (p, t); }
    void drawImage (const juce::Image& i, const juce::AffineTransform& t) override
    {
        // Counts calls, so an image that is clipped away entirely still counts.
        ++imagesDrawn;
        inner.drawImage (i, t);
    }
    void drawLine (const juce::Line<float>& l) override { inner.drawLine (l); }
    void setFont (const juce::Font& f) override { inner.setFont (f); }
    const juce::Font& getFont() override { return inner.getFont(); }
    void drawGlyph (int glyph, const juce::AffineTransform& t) override { inner.drawGlyph (glyph, t); }
    // The result tells JUCE whether the text was drawn. On false the caller lays it out itself, so
    // the inner answer must come back unchanged.
    bool drawTextLayout (const juce::AttributedString& s, const juce::Rectangle<float>& r) override
    {
        return inner.drawTextLayout (s, r);
    }

    // Starts at zero with each context and is not reset, so a count per picture needs a new
    // context.
    int imagesDrawn = 0;

private:
    // A member and not a base class: a dynamic_cast of this context to the software renderer must
    // fail.
    juce::LowLevelGraphicsSoftwareRenderer inner;
};
