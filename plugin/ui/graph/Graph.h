#pragma once

#include "Spectrum.h"
#include "processor/EditorChannels.h"
#include "ui/widgets/BandCard.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>

class VorelEQProcessor;

namespace vorelui
{

// The EQ display the editor owns. This build draws only its background: no curves, nodes,
// meters or editing yet; the fields and calls the editor relies on are all in place.
// Message thread.
class Graph : public juce::Component
{
public:
    explicit Graph (VorelEQProcessor& processor);
    ~Graph() override;

    // Drops every cached layer and curve; the next paint rebuilds them.
    void invalidateCaches();
    // Removes the selected band when it is enabled; true when it did.
    bool removeSelectedBand();
    void findAnalyzerPeaks();
    // These return true when something moved and must be repainted.
    bool updateMaskingOverlap();
    bool updateAnimations();
    void updateCardMeter (juce::Component* openCard);
    void repaintMeters (bool plotChanged, bool metersChanged, bool fullHeight);

    // Unites r, clipped to the local bounds, into pendingRepaint, which the editor's frame
    // update repaints once per frame (flushDirtyArea).
    void addDirtyArea (const juce::Rectangle<int>& r);
    void flushDirtyArea();
    void flushMarkerArea (bool alreadyRepainted);

    // On the open card, when it is a visible BandCard.
    void commitCardHarmonics();
    void refreshOpenCard();
    void refreshCardHarmonics();

    void paint (juce::Graphics& g) override;
    void resized() override;
    void lookAndFeelChanged() override;

    int selectedBand = 0;
    int responseView = -1;                      // -1 Auto, 0 Energy, 1 Mid, 2 Side, 3 Left, 4 Right
    float meterLevelDb[2] { -120.0f, -120.0f }; // IN, OUT
    bool meterOver[2] {};
    bool analyzerTiltEnabled = true;
    float analyzerTiltDbPerOct = 4.5f;
    vorel::Spectrum spectrum;
    ResponseModel responseModel;
    std::function<void (int)> onBandSelected;

    // Interaction state; -1 for none.
    int dragBand = -1, hoverBand = -1, rangeDragBand = -1, meterDrag = -1, hoverMeter = -1;
    bool justAdded = false, driveDrag = false, cutQDrag = false;

    juce::Rectangle<int> pendingRepaint;
    bool markerDirty = false;
    juce::Rectangle<int> markerDirtyArea;

    // The two separators of the toolbar the editor lays over the graph, in graph
    // coordinates; the editor's layout clears the cache word.
    uint32_t toolbarCacheWord = 0;
    float toolbarSeparatorX[2] {};
    float toolbarSeparatorTop = 0.0f, toolbarSeparatorBottom = 0.0f;

    std::unique_ptr<BandCard> card;

private:
    BandCard* visibleCard() const;

    VorelEQProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE (Graph)
};

} // namespace vorelui
