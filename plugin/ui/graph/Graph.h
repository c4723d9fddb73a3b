#pragma once

#include "BandCurveCache.h"
#include "OverlayLayer.h"
#include "Spectrum.h"
#include "processor/EditorChannels.h"
#include "processor/SettingsSnapshot.h"
#include "ui/widgets/BandCard.h"
#include "ui/widgets/NamedUndoStep.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class VorelEQProcessor;

namespace vorelui
{
class Theme;

// One analyzer peak the graph marks.
struct AnalyzerPeak
{
    float frequency = 0.0f; // Hz
    float levelDb = -120.0f;
};

// The EQ display and editing surface the editor owns: the plot (10 Hz - 30 kHz across, plus and
// minus eqRange dB up and down), the band curves over the live analyzer, and the IN/OUT meter
// strips in the right margin. Everything slow to draw is kept in cached layers and per-band
// caches, rebuilt only when its content key changes. Message thread only.
//
// The code is split by concern: Graph.cpp (life cycle and the editor's per-frame calls),
// GraphCoordinates.cpp (axes and hit tests), GraphBandCurves.cpp (designs, curve Paths and
// their painters), GraphPaint.cpp (the paint order, analyzer and composite layers),
// GraphSummedCurve.cpp (saturation shapes, summed curves, sweep band), GraphNoteStrip.cpp
// (note strip, note names, harmonics marker), GraphReadouts.cpp (what follows the pointer),
// GraphBackground.cpp (grid and axis labels), GraphNodes.cpp (nodes, labels, range handles)
// and GraphMeters.cpp (the IN and OUT meter strips).
class Graph : public juce::Component
{
public:
    static constexpr int numLayers = 11;
    static constexpr int maxPeaks = 6;
    static constexpr int numMaskingBands = 64;
    static constexpr double autoDisplayRate = 3072000.0;
    static constexpr std::uint64_t keyBasis = 0x14650fb0739d0383ull; // every graph key starts here

    // Fixed pixel tolerances; they do not scale with uiScale.
    static constexpr float nodePickPixels = 19.0f;
    static constexpr float rangeHandlePickPixels = 9.0f;
    static constexpr float cutZonePixels = 32.0f;

    explicit Graph (VorelEQProcessor& processor);
    ~Graph() override;

    //==============================================================================
    // The editor's calls (its frame update, destructor, look-and-feel change and key handler).

    // Drops every cached image and curve; the next paint rebuilds them.
    void invalidateCaches();
    // Removes the selected band ("Remove band") when it is enabled; true when it did.
    bool removeSelectedBand();
    // Recomputes peaks, peakCount and hoverPeak from the display spectrum.
    void findAnalyzerPeaks();
    // These return true when something moved and must be repainted.
    bool updateMaskingOverlap();
    bool updateAnimations();
    // The meter bar of an open, showing BandCard; anything else is ignored.
    void updateCardMeter (juce::Component* openCard);
    // Repaints the plot region and/or the meter region (the whole graph with fullHeight and both).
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

    //==============================================================================
    // Coordinates, in local coordinates; every one recomputes the plot from the current bounds
    // and uiScale, and works for any size (a zero-size plot gives 10 Hz, -48 dB and no hits).
    juce::Rectangle<float> plotArea() const;
    float frequencyToX (double hz) const;
    double xToFrequency (float x) const;
    float gainToY (double dB) const;
    double yToGain (float y) const;
    double driveDisplayScale() const;
    double nodeDisplayGain (const BandSettings& band) const;
    juce::Point<float> nodePosition (const BandSettings& band) const;
    int activeBand() const;
    juce::Rectangle<float> meterStripArea (int side) const;
    juce::Rectangle<float> meterFaderArea (int side) const;
    float meterGainToY (float dB) const;
    juce::Rectangle<int> readoutArea (float x) const;
    juce::Point<float> rangeHandlePosition (int band) const;
    // The same from a snapshot the caller already took (the paint's own).
    juce::Point<float> rangeHandlePosition (int band, const SettingsSnapshot& snapshot) const;

    // The displayed half range of the gain axis: 6, 24 or 48 dB (any other stored value is 24).
    int displayRangeDb() const;
    // The processor's rate; 48000 when it is not a usable rate.
    double sampleRate() const;
    // The tilt the analyzer draws with: 0 when off, else 1.5 dB steps in 0..6 (4.5 when not finite).
    float effectiveTilt() const;

    // Hit tests.
    int nodeAt (juce::Point<float> p) const;
    int rangeHandleAt (juce::Point<float> p) const;
    int outerEdgeZoneAt (juce::Point<float> p) const;
    int innerEdgeZoneAt (juce::Point<float> p) const;
    int meterStripAt (juce::Point<float> p) const;
    int meterValueAt (juce::Point<float> p) const;
    int analyzerPeakAt (juce::Point<float> p) const;

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;
    void lookAndFeelChanged() override;
    void mouseExit (const juce::MouseEvent& event) override;

    //==============================================================================
    // Editing by mouse, wheel and keys (GraphMouse.cpp, GraphKeys.cpp). Every gesture is one
    // named undo step and holds the host's change gestures from its press to its release.
    void mouseMove (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    bool keyPressed (const juce::KeyPress& key) override;

    // Enables the first free band as type at where ("Add band", left open for the press that
    // asked); -1 when all sixteen bands are enabled, before any transaction opens.
    int addBand (juce::Point<float> where, int type);
    // Ends every running press: its held gestures, a Ctrl+click solo, and its undo step.
    void endGestures();
    // Opens the band's card beside where (local coordinates), replacing any open card.
    void showCard (int band, juce::Point<float> where);
    // The open card's harmonics edge while it is edited; a frequency below 0 hides the marker.
    void showHarmonicsMarker (double frequency, bool isHigh, bool dragging);
    bool isMarkerActive() const;
    // The area the harmonics marker covers at markerFrequency; empty while none is shown.
    juce::Rectangle<int> markerArea() const;

    // The band menu (GraphBandMenu.cpp): built afresh for each opening, shown asynchronously;
    // its result goes to handleMenuResult, which does nothing once the graph is gone.
    void menu (int band, juce::Point<int> screenPosition);
    juce::PopupMenu buildBandMenu (int band);
    static void handleMenuResult (juce::Component::SafePointer<Graph> graph, int band, int result);
    static std::unique_ptr<juce::Drawable> menuIcon (int kind, const Theme& theme);

    // The inline gain editor over the IN (0) or OUT (1) meter (GraphMeterGainEditor.cpp).
    void editMeterGain (int side);
    // A typed gain in dB: an optional sign, digits and at most one decimal point or comma with at
    // least one digit, "dB" and spaces ignored, in any locale; nothing for anything else.
    static std::optional<float> parseMeterGainText (const juce::String& text);
    // Applies a typed gain to "input" or "output" as one named step; false when it was refused.
    bool applyMeterGainText (const juce::String& parameterId, const juce::String& text);

    // The clock the read-out and marker run on, in milliseconds (clockMs when set).
    double nowMs() const;

    //==============================================================================
    // View and meter state the editor writes.
    int selectedBand = 0;
    int responseView = -1;                      // -1 Auto, 0 Energy, 1 Mid, 2 Side, 3 Left, 4 Right
    float meterLevelDb[2] { -120.0f, -120.0f }; // IN, OUT
    bool meterOver[2] {};
    bool analyzerTiltEnabled = true;
    float analyzerTiltDbPerOct = 4.5f;
    vorel::Spectrum spectrum;
    ResponseModel responseModel;
    std::function<void (int)> onBandSelected;

    VorelEQProcessor& processor;

    // Cached drawing: 0 background (opaque), 1 plot floor, 2 summed curve, 3 note strip,
    // 4 band-curve composite, 5 range-area composite, 6 saturation shapes, 7 node labels,
    // 8 meter statics, 9 and 10 the IN and OUT level bars.
    std::array<OverlayLayer, numLayers> layers;
    int meterLabelValue[2] { -100000, -100000 };
    juce::String meterLabelText[2];
    std::array<BandCurveCache, numBands> bandCaches;
    std::uint64_t lastDisplayKey = 0;
    int displayChangeFrames = 0;
    float saturationGlow[numBands];
    int cardBand = -1;
    juce::Path totalResponsePath, gainReductionPath;
    std::uint64_t gainReductionPathKey = 0;
    bool gainReductionPathValid = false;

    // One entry per plot column: frequency, e^-jw and e^-2jw at the display rate.
    std::vector<double> columnFrequencies;
    std::vector<std::complex<double>> columnZ1, columnZ2;
    struct ColumnTableGeometry
    {
        float x = 0.0f, y = 0.0f, w = 0.0f, h = 0.0f;
        double rate = 0.0;
    } columnTableGeometry;

    // Analyzer traces: 0 PRE, 1 POST, 2 SIDECHAIN.
    juce::Path traceStrokePaths[3], traceFillPaths[3];
    bool tracePathValid[3] {};
    std::uint64_t traceKey = 0;
    bool tracesCoincide = false, traceKeyValid = false;
    std::uint64_t totalResponsePathKey = 0;
    bool totalResponsePathValid = false;

    juce::Rectangle<int> pendingRepaint;

    // Interaction state; -1 for none.
    int dragBand = -1, hoverBand = -1, rangeDragBand = -1;
    int hoverZone = 0; // -1 low cut, +1 high cut, -2 low shelf, +2 high shelf, 0 none
    int meterDrag = -1, hoverMeter = -1;
    juce::Point<float> lastMousePos;
    bool hasMousePos = false;
    bool justAdded = false, soloDrag = false, driveDrag = false, cutQDrag = false;
    double driveScale = 1.0;
    bool ctrlSolo = false;

    AnalyzerPeak peaks[maxPeaks];
    int peakCount = 0;
    int hoverPeak = -1;
    float maskingAmount[numMaskingBands] {};

    double rangeDragStart = 0.0;
    float meterDragStart = 0.0f;
    double readoutFrequency = 1000.0;
    double readoutUntil = 0.0; // juce::Time::getMillisecondCounterHiRes; 0 = not shown

    // Harmonics marker of the open card.
    int markerBand = -1;
    double markerFrequency = 0.0, markerUntil = 0.0;
    bool markerIsHigh = false, markerDragging = false, markerDirty = false;
    juce::String markerText;
    juce::Rectangle<int> markerDirtyArea;

    juce::Point<float> dragStartPos;
    double dragStartFrequency = 1000.0;
    double dragStartGain = 0.0;

    // The two separators of the toolbar the editor lays over the graph, in graph
    // coordinates; the editor's layout clears the cache word.
    uint32_t toolbarCacheWord = 0;
    float toolbarSeparatorX[2] {};
    float toolbarSeparatorTop = 0.0f, toolbarSeparatorBottom = 0.0f;

    std::unique_ptr<BandCard> card;
    std::unique_ptr<juce::Label> meterGainEditor;

    // The clock of the read-out and marker expiry, in milliseconds; tests drive it by hand.
    std::function<double()> clockMs;

    // The meter value label under the pointer (0 IN, 1 OUT, -1 none): the meters light its title.
    int hoverMeterValue = -1;
    // The undo step of the running press, closed by endGestures.
    std::unique_ptr<NamedUndoStep> pressStep;
    // The change gestures the running press holds open, ended by endGestures.
    std::array<juce::RangedAudioParameter*, 4> heldGestures {};
    int heldGestureCount = 0;

    //==============================================================================
    // The values one paint computes first and every layer reads.
    struct PaintFrame
    {
        Theme* theme = nullptr;
        float uiScale = 1.0f;
        int themeIndex = 0;
        juce::Rectangle<float> plotRect;
        float eqRange = 24.0f;
        float plotCentreY = 0.0f;
        float pixelsPerDb = 0.0f;
        SettingsSnapshot snapshot;
        bool mono = false;
        int activeBand = -1;
        double realRate = 48000.0;
        double displayRate = autoDisplayRate;
        int lastColumn = 0;
        juce::Rectangle<int> plotPixelRect;
        std::array<BandSettings, numBands> displayBands;
        int listedBands[numBands] {};
        int listedCount = 0;
        float bandGainReduction[numBands] {};
        bool anyDynamicBand = false;
        int focusChannel = 0, focusComponent = 0;
        int summedBands[numBands] {};
        int summedCount = 0;
        std::uint64_t displayKey = 0;
        bool directDraw = false;
        std::uint64_t bandCurveKeys[numBands] {};
        int focusBand = -1;
        bool anyGainChange = false; // some dynamic band moves by more than 0.01 dB
    } frame;

    // Counts of the slow steps, for tests and benchmarks: designs made, Paths built, painter runs.
    struct WorkCounters
    {
        int designs = 0;           // at a band's own gain, or at gain + range
        int gainChangeDesigns = 0; // at gain + the current dynamic gain change
        int curvePathBuilds = 0;
        int rangePathBuilds = 0;
        int grAreaBuilds = 0;
        int tracePathBuilds = 0;
        int columnTableBuilds = 0;
        int curvePainterCalls = 0;
        int rangePainterCalls = 0;
        int plotPainterCalls = 0; // every paint that went on past the right-margin shortcut
        int backgroundPainterCalls = 0;
        int labelPainterCalls = 0;  // node badges with their labels
        int handlePainterCalls = 0; // range handles
        int meterStaticPainterCalls = 0;
        int meterBarPainterCalls = 0;
        int meterTextBuilds = 0;
        int summedPathBuilds = 0;
        int gainReductionPathBuilds = 0;
        int summedPainterCalls = 0;
        int saturationRegionBuilds = 0;
        int saturationPainterCalls = 0;
        int noteStripPainterCalls = 0;
        int bandDesigns[numBands] {};
    } counters;

    //==============================================================================
    // Band curves and their caches (GraphBandCurves.cpp); painters run inside paint.
    static std::uint64_t hashBandSettings (std::uint64_t hash, const BandSettings& band) noexcept;
    std::uint64_t bandCurveKey (int band, const BandSettings& settings) const;
    static BandSettings makeDisplayBand (const BandSettings& band, const GlobalSettings& globals, double rate);
    void updateBandDesigns();
    void buildCurvePaths (int band);
    void buildGrArea (int band, juce::Graphics& g);
    void buildRangeArea (int band);
    void drawSpectralGrLines (juce::Graphics& g);
    void paintBandCurve (int band, juce::Graphics& g);
    void paintRangeArea (int band, juce::Graphics& g);
    void paintSummedCurve (juce::Graphics& g, const juce::Path& summed);
    void paintFloorShade (juce::Graphics& g, juce::Rectangle<float> area);
    void drawCurveLayers (juce::Graphics& g, juce::Rectangle<int> clip);
    void drawCurveLayersExcept (juce::Graphics& g, juce::Rectangle<int> clip, int skipBand);
    void drawRangeLayers (juce::Graphics& g, juce::Rectangle<int> clip);
    void drawRangeLayersExcept (juce::Graphics& g, juce::Rectangle<int> clip, int skipBand);
    std::complex<double> cachedSetsResponse (bool gainChange, std::complex<double> z1, std::complex<double> z2) const;
    float responseDbAt (double frequency) const;

    // A band drawn at all: its display copy is enabled and the mono rule does not hide it.
    bool bandDrawn (int band) const;
    // A band with a range area: drawn, dynamic, a Bell or a shelf.
    bool bandHasRange (int band) const;

    // Background (GraphBackground.cpp).
    void drawAxisLabels (juce::Graphics& g);

    // The IN and OUT meter strips of the right margin (GraphMeters.cpp): the statics and the
    // level bars through layers 8 to 10, level, over flags, gain handles and texts live.
    void drawMeterStrips (juce::Graphics& g, const SettingsSnapshot& snapshot);
    void paintMeterStatics (juce::Graphics& g);
    void paintMeterBar (juce::Graphics& g, juce::Rectangle<float> strip);
    // The filled share of a strip: -60 dB empty, +12 dB full; a level that is not a number is
    // silence (empty), +inf full.
    static float meterFraction (float levelDb) noexcept;
    // A meter's value text, rebuilt only when the level's tenth of a dB changes: "-inf" at
    // -100 dB and below (and for a level that is not a number), else one decimal. True when
    // the text was rebuilt.
    static bool updateMeterText (float levelDb, int& cachedValue, juce::String& cachedText);

    // Nodes, their labels and the range handles (GraphNodes.cpp); band values from the
    // paint's snapshot.
    static juce::String nodeLabelText (const BandSettings& band);
    // The label box above a node centred at c, in the current uiScale.
    juce::Rectangle<float> nodeLabelBox (const BandSettings& band, juce::Point<float> c) const;
    void paintNodeLabel (int band, juce::Point<float> centre, juce::Graphics& g);
    void paintRangeHandle (int band, juce::Point<float> centre, juce::Graphics& g);

    // Where one paint puts each band's node, label and range handle, and their keys; empty
    // rectangles draw nothing.
    struct NodeLayout
    {
        juce::Point<float> node[numBands];
        juce::Rectangle<int> labelRect[numBands];
        std::uint64_t labelKey[numBands] {};
        juce::Point<float> handle[numBands];
        juce::Rectangle<int> handleRect[numBands];
        std::uint64_t handleKey[numBands] {};
        juce::Rectangle<int> united; // every label and handle but the focus band's
        std::uint64_t compositeKey = 0;
    } nodeLayout;

    // A Bell whose EQ is left out: it shows its saturation instead of a filter curve.
    static bool isSaturationOnlyBell (const BandSettings& band) noexcept;
    // clamp (drive, 0, 24) + clamp (driveExtra, 0, 6) + clamp (driveBoost, 0, 6), parts that are
    // not finite counting 0.
    static double totalDrive (const BandSettings& band) noexcept;

    // Saturation shapes, the summed response and gain-reduction Paths and the solo sweep band
    // (GraphSummedCurve.cpp); all run inside paint on this paint's frame.
    bool saturationShapeShown (int band) const;
    void drawSaturationLayer (juce::Graphics& g);
    void drawSaturationRegions (juce::Graphics& g);
    void paintSaturationRegion (juce::Graphics& g, int band);
    void buildSummedPaths();
    void drawSummedCurve (juce::Graphics& g);
    void drawSweepBand (juce::Graphics& g);
    // A summed level in dB as its Path is drawn: power floored at 1e-16 (-160 dB) and a
    // magnitude at 1e-9 (-180 dB); a value that is not a number takes the floor.
    static double summedPowerDb (double power) noexcept;
    static double summedMagnitudeDb (double magnitude) noexcept;

    // The band the solo sweep auditions, from the processor's solo band, sweep centre and width.
    struct SweepBand
    {
        double centreHz = 10.0;
        double widthOctaves = 2.0;
        float xLow = 0.0f, xHigh = 0.0f;
    };
    bool sweepBand (const SettingsSnapshot& snapshot, SweepBand& result) const;
    static juce::String sweepLabel (double widthOctaves);

    // The note strip under the plot, its highlighted note and the harmonics marker
    // (GraphNoteStrip.cpp). Notes are MIDI numbers (69 = A4 = 440 Hz); the strip shows 1..145.
    static constexpr int firstStripNote = 1, lastStripNote = 145;
    juce::Rectangle<float> noteStripArea() const;
    void drawNoteStrip (juce::Graphics& g);
    void paintNoteStrip (juce::Graphics& g, juce::Rectangle<float> strip, int firstNote, int lastNote);
    void paintNoteKey (juce::Graphics& g, int note, bool highlighted);
    // The note to highlight: that of the dragged band, else of the pointer; -1 for none.
    int highlightedNote (const SettingsSnapshot& snapshot) const;
    void drawNoteHighlight (juce::Graphics& g, int note);
    // The nearest note of a frequency, 0..180; 69 for an infinite one, -1 for none (not above 0).
    static int noteNumber (double frequency) noexcept;
    static bool isBlackKey (int note) noexcept;
    // "A4"; with cents "A4 +20 ct" or "A4 -7 ct" (none when on the note), held at 50 either way.
    static juce::String noteName (double frequency, bool withCents);
    void paintHarmonicsMarker (juce::Graphics& g);
    // The marker's label box for its line at x (local coordinates).
    juce::Rectangle<float> harmonicsMarkerBox (float x) const;
    // A marked frequency past the top of the drawn axis (its label then ends in ">").
    bool markerPastAxis (double frequency) const;

    // The pointer's and the edited band's read-outs (GraphReadouts.cpp).
    void drawWheelMarker (juce::Graphics& g);
    void drawZoneHint (juce::Graphics& g);
    void drawValueReadout (juce::Graphics& g);
    // x of the hint line of an add zone (-2 low shelf, -1 low cut, +1 high cut, +2 high shelf).
    float zoneHintX (int zone) const;
    static juce::String zoneHintText (int zone);
    // "980.0 Hz" below 1 kHz, "1.25 kHz" from there on.
    static juce::String frequencyText (double hz);
    // The two lines of a band's read-out box; rangeDrag while its range handle is dragged.
    struct ReadoutLines
    {
        juce::String first, second;
    };
    static ReadoutLines bandReadoutLines (const BandSettings& band, bool rangeDrag);
    // The band read-out's point of reference: its node, or its range handle while that is dragged.
    juce::Point<float> bandReadoutAnchor (int band, const BandSettings& settings, bool rangeDrag) const;
    juce::Rectangle<float> bandReadoutBox (juce::Point<float> anchor) const;
    // The free pointer's read-out at p: false when p lies outside the plot and the 13 px above
    // and below it.
    bool pointerReadout (juce::Point<float> p, juce::String& text, juce::Rectangle<float>& box) const;
    // The band the value read-out shows: the range-dragged, else the dragged, else the hovered band.
    int readoutBand() const;

private:
    friend struct GraphPainting;

    BandCard* visibleCard() const;
    void holdGesture (const juce::String& parameterId);
    void selectBandFromGraph (int band);
    bool parameterOn (int slot) const;

    // GraphPaint.cpp.
    void computeFrame();
    void updateColumnTables();
    void computeListsAndKey();
    void drawMaskingBars (juce::Graphics& g);
    void drawAnalyzerTraces (juce::Graphics& g);
    void drawPeakMarkers (juce::Graphics& g);
    void trackDisplayChanges();
    void drawBandCurves (juce::Graphics& g);
    void drawGainReductionAreas (juce::Graphics& g);
    void drawRangeAreas (juce::Graphics& g);

    // GraphNodes.cpp.
    void layOutNodes();
    void drawNodeLabels (juce::Graphics& g);
    void paintLabelsAndHandlesExcept (juce::Graphics& g, int skipBand);

    JUCE_DECLARE_NON_COPYABLE (Graph)
};

} // namespace vorelui
