// The editor's control caches: which children get one, release and refill, the bytes they
// hold after a release, a theme change and teardown, and whole-editor pictures with and
// without them at display scales 1, 1.5 and 2.

#include "EditorTestSupport.h"

#include "ui/editor/SoftwareComponentCache.h"

namespace
{
using vorelui::SoftwareComponentCache;

struct PictureDifference
{
    int worst = 0;           // largest channel difference of any pixel
    int pixelsOverThree = 0; // pixels differing by more than 3 levels in a channel
    int pixels = 0;
};

PictureDifference compare (const juce::Image& a, const juce::Image& b)
{
    PictureDifference result;
    if (a.getBounds() != b.getBounds())
        return { 256, 0, 0 };
    const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData pb (b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = pa.getPixelColour (x, y).getARGB(), q = pb.getPixelColour (x, y).getARGB();
            int difference = 0;
            for (int shift = 0; shift < 32; shift += 8)
                difference =
                    std::max (difference, std::abs ((int) ((p >> shift) & 0xff) - (int) ((q >> shift) & 0xff)));
            result.worst = std::max (result.worst, difference);
            result.pixelsOverThree += difference > 3 ? 1 : 0;
            ++result.pixels;
        }
    return result;
}

// Counts what the framework asks of a cache another part installed.
struct ForeignCache : juce::CachedComponentImage
{
    explicit ForeignCache (juce::Component& c) : owner (c) {}
    void paint (juce::Graphics& g) override { owner.paintEntireComponent (g, false); }
    bool invalidateAll() override { return true; }
    bool invalidate (const juce::Rectangle<int>&) override { return true; }
    void releaseResources() override { ++releases; }

    juce::Component& owner;
    int releases = 0;
};

class VorelEQEditorCachesDisplay : public EditorFixture
{
protected:
    bool managesItsOwnImages (juce::Component* child) const
    {
        auto& e = *editor;
        return child == &e.graph || child == &e.clipStrip || child == e.clipOverlay.get() ||
               child == &e.updateAvailable || child == &e.tooltipWindow;
    }

    std::vector<SoftwareComponentCache*> caches() const
    {
        std::vector<SoftwareComponentCache*> found;
        for (auto* child : editor->getChildren())
            if (auto* cache = dynamic_cast<SoftwareComponentCache*> (child->getCachedComponentImage()))
                found.push_back (cache);
        return found;
    }

    juce::Image snapshot (float scale) const
    {
        return editor->createComponentSnapshot (editor->getLocalBounds(), true, scale);
    }
};
} // namespace

TEST_F (VorelEQEditorCachesDisplay, SmallControlsGetACacheTheOthersNone)
{
    int cached = 0;
    for (auto* child : editor->getChildren())
    {
        SCOPED_TRACE (child->getComponentID() + " " + child->getName());
        const bool small =
            dynamic_cast<juce::Button*> (child) != nullptr || dynamic_cast<juce::ComboBox*> (child) != nullptr ||
            dynamic_cast<vorelui::NumberControl*> (child) != nullptr || dynamic_cast<juce::Label*> (child) != nullptr;
        const bool expected = small && !managesItsOwnImages (child);
        auto* cache = dynamic_cast<SoftwareComponentCache*> (child->getCachedComponentImage());
        EXPECT_EQ (cache != nullptr, expected);
        if (cache != nullptr)
        {
            EXPECT_EQ (&cache->owner, child);
            EXPECT_TRUE (cache->cacheOnAnyRenderer);
            ++cached;
        }
    }
    EXPECT_GT (cached, 80);
    EXPECT_EQ (editor->updateAvailable.getCachedComponentImage(), nullptr) << "a button, but it manages its own";
}

TEST_F (VorelEQEditorCachesDisplay, ChildWithAnotherCacheKeepsItAndIsStillReleased)
{
    auto* foreign = new ForeignCache (editor->presets);
    editor->presets.setCachedComponentImage (foreign);
    editor->attachSoftwareCaches();
    EXPECT_EQ (editor->presets.getCachedComponentImage(), foreign);

    editor->releaseSoftwareCaches();
    EXPECT_EQ (foreign->releases, 1);
}

TEST_F (VorelEQEditorCachesDisplay, HoldNoBytesAfterReleaseThemeChangeAndTeardown)
{
    const auto filled = [this]
    {
        snapshot (1.0f);
        return editor->softwareCacheBytes();
    };
    ASSERT_GT (filled(), 0);
    std::int64_t sum = 0;
    for (auto* cache : caches())
        sum += (std::int64_t) cache->image.getWidth() * cache->image.getHeight() * 4;
    EXPECT_EQ (editor->softwareCacheBytes(), sum);

    editor->releaseSoftwareCaches();
    EXPECT_EQ (editor->softwareCacheBytes(), 0);
    for (auto* cache : caches())
        EXPECT_TRUE (cache->image.isNull());

    ASSERT_GT (filled(), 0);
    editor->setTheme (3, false);
    EXPECT_EQ (editor->softwareCacheBytes(), 0) << "a theme change drops the cached pixels";
    EXPECT_FALSE (editor->editorLayer.valid);

    // Teardown releases them before the members go: the editor hides itself at the end of its
    // destructor body, while every child is still there.
    ASSERT_GT (filled(), 0);
    struct HideWatcher : juce::ComponentListener
    {
        void componentVisibilityChanged (juce::Component& c) override
        {
            if (auto* e = dynamic_cast<VorelEQEditor*> (&c); e != nullptr && e->closing)
                bytesWhileClosing = e->softwareCacheBytes();
        }
        std::int64_t bytesWhileClosing = -1;
    } watcher;
    editor->addComponentListener (&watcher);
    editor.reset();
    EXPECT_EQ (watcher.bytesWhileClosing, 0);
}

TEST_F (VorelEQEditorCachesDisplay, ReleasedCachesRefillEachControlOnceOnTheNextPaint)
{
    snapshot (1.0f);
    editor->releaseSoftwareCaches();
    snapshot (1.0f);
    for (auto* cache : caches())
    {
        SCOPED_TRACE (cache->owner.getComponentID());
        if (cache->owner.isVisible() && !cache->owner.getBounds().isEmpty() &&
            editor->getLocalBounds().intersects (cache->owner.getBounds()))
        {
            EXPECT_TRUE (cache->image.isValid());
            EXPECT_TRUE (cache->validArea.containsRectangle (cache->owner.getLocalBounds()));
        }
    }

    // Painted again unchanged, each control is one copy of its image.
    std::vector<const juce::ImagePixelData*> pixels;
    for (auto* cache : caches())
        pixels.push_back (cache->image.getPixelData());
    snapshot (1.0f);
    const auto now = caches();
    for (size_t i = 0; i < now.size(); ++i)
        EXPECT_EQ (now[i]->image.getPixelData(), pixels[i]);
}

namespace
{
class VorelEQEditorCachesPictureDisplay : public VorelEQEditorCachesDisplay, public ::testing::WithParamInterface<float>
{
};
} // namespace

TEST_P (VorelEQEditorCachesPictureDisplay, WholeEditorEqualsItsPictureWithoutCaches)
{
    const auto scale = GetParam();
    // Inspector, full controls and analyzer options open, so that every kind of control shows.
    editor->inspectorVisible = editor->fullControls = editor->analyzerOptionsOpen = true;
    editor->setSize (1060, 740);
    editor->resized();

    const auto cachedFirst = snapshot (scale);
    const auto cachedAgain = snapshot (scale);
    editor->releaseSoftwareCaches();
    const auto afterRelease = snapshot (scale);

    for (auto* child : editor->getChildren())
        if (dynamic_cast<SoftwareComponentCache*> (child->getCachedComponentImage()) != nullptr)
            child->setCachedComponentImage (nullptr);
    const auto direct = snapshot (scale);

    EXPECT_EQ (compare (cachedFirst, cachedAgain).worst, 0) << "a copy of the image is the image";
    EXPECT_EQ (compare (cachedFirst, afterRelease).worst, 0) << "released caches refill to the same pixels";

    // Against direct painting the picture cannot be bit-exact in this JUCE: a control's
    // translucent layers are composed in its image before they meet the background (8-bit
    // premultiplied rounding, a level or three), and JUCE's float path rasteriser, working at
    // the image's small coordinates instead of the window's large ones, flattens a few curve
    // corners slightly differently. Anything misplaced, stale or mis-scaled differs far more.
    const auto difference = compare (cachedFirst, direct);
    EXPECT_LE (difference.worst, 40);
    EXPECT_LE (difference.pixelsOverThree, difference.pixels / 5000)
        << difference.pixelsOverThree << " of " << difference.pixels;
}

INSTANTIATE_TEST_SUITE_P (DisplayScales, VorelEQEditorCachesPictureDisplay, ::testing::Values (1.0f, 1.5f, 2.0f),
                          [] (const auto& caseInfo)
                          { return "scale" + juce::String (caseInfo.param).replace (".", "_").toStdString(); });
