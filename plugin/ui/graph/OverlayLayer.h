#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

// A cached, pixel-aligned image of one drawing layer of a component. The owner names the
// layer's area, a content key that changes whenever the content would, and a painter; while
// key, area, physical scale and sub-pixel phase hold, a paint only blits the image, clipped to
// the bands its pixels cover. On renderers other than the software renderer an image is built
// only for a state already seen at the previous paint, and at most one per paint pass, so
// content that keeps changing is drawn directly. Message thread only; owned by value.
class OverlayLayer
{
public:
    static constexpr std::int64_t defaultByteBudget = 33554432; // 32 MiB
    static constexpr int coverageBandRows = 24;
    static constexpr int minCoverageScanWidth = 256;
    static constexpr int minCoverageScanHeight = 64;

    OverlayLayer() = default;
    ~OverlayLayer();

    // Resets the calling thread's rebuild budget to one layer image: the first call of every
    // paint routine that draws through layers.
    static void beginPaint() noexcept;

    // The rebuild budget left in the current paint pass for renderers other than the software
    // renderer (one counter per thread).
    static int& rebuildBudget() noexcept;

    // Draws the layer's content for the area (owner coordinates, the coordinates of g), from
    // the cache or directly, calling the painter (a callable taking juce::Graphics&) at most once.
    template <typename Painter>
    void draw (juce::Graphics& g, juce::Rectangle<int> area, std::uint64_t key, Painter&& painter)
    {
        using PainterType = std::remove_reference_t<Painter>;
        void* address = const_cast<void*> (static_cast<const void*> (std::addressof (painter)));
        drawWith (g, area, key, PainterRef { address, [] (void* p, juce::Graphics& target) {
                                                (*static_cast<PainterType*> (p)) (target);
                                            } });
    }

    // Rebuilds coverage from the image: bands of 24 rows, each covering from its leftmost to its
    // rightmost non-transparent column, widened by about 2 logical pixels; kept only when it
    // covers less than three quarters of the image. Opaque layers and images narrower than 256
    // or lower than 64 pixels are blitted whole.
    void scanCoverage (juce::Rectangle<int> area, float scaleFactor, float phaseX, float phaseY);

    // Releases the image and returns the layer to empty.
    void invalidate();

    std::int64_t byteBudget = defaultByteBudget;
    juce::Component* owner = nullptr; // fixes the pixel phase; null: the area alone does
    juce::Point<float> phase;
    juce::Image image;
    juce::RectangleList<int> coverage;
    juce::Rectangle<int> bounds;
    std::uint64_t contentKey = 0;
    std::uint64_t layoutKey = 0;
    bool layoutKeyValid = false;
    float scale = 0.0f;
    bool valid = false;
    bool softwareImage = false;
    bool coverageValid = false;
    bool opaque = false;

private:
    struct PainterRef
    {
        void* painter;
        void (*call) (void*, juce::Graphics&);
        void operator() (juce::Graphics& g) const { call (painter, g); }
    };

    void drawWith (juce::Graphics& g, juce::Rectangle<int> area, std::uint64_t key, PainterRef painter);
    void render (juce::Rectangle<int> area, std::uint64_t key, float scaleFactor, juce::Point<float> newPhase,
                 bool software, PainterRef painter);
    void blit (juce::Graphics& g) const;

    JUCE_DECLARE_NON_COPYABLE (OverlayLayer)
};
