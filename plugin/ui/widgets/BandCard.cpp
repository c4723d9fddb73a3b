/*
 * Builds, lays out and paints the floating card that edits one EQ band, along with a small drawer
 * that sits beside it in the same parent. Parameters in the processor are the source of truth:
 * attachments and click handlers write them, then refreshCard reads them back and decides what is
 * visible, enabled and selected. Visibility sets the card's height, a new height runs resized, and
 * resized places the rows that are visible, so these steps must keep that order. The drawer is
 * repositioned whenever the card moves, resizes or changes parent. Painting draws live meter
 * values over a cached background.
 */
#include "BandCard.h"

#include "NamedUndoStep.h"
#include "dsp/saturation/SaturationBandRules.h"
#include "processor/VorelEQProcessor.h"
#include "ui/editor/SoftwareComponentCache.h"
#include "ui/editor/Theme.h"
#include "ui/graph/ContentKey.h"
#include "ui/graph/Graph.h"

#include <array>
#include <cmath>
#include <cstring>
#include <utility>

namespace vorelui
{

namespace
{
// Sizes here are in unscaled units; at a uiScale of 1.25 the card is 330 pixels wide.
constexpr float cardWidth = 264.0f;
constexpr float titleStrip = 32.0f; // a press this high (x uiScale) starts a title drag
constexpr int edgeMargin = 8;       // pixels the card and the drawer keep from their area's edges

// Rounds to the nearest pixel and is used for component bounds, where truncated serves the painted
// parts: 57 at scale 1.5 is 85.5, which gives 86 here and 85 there.
int scaled (float x, float s) noexcept
{
    return (int) std::lround (x * s);
}

int truncated (float x, float s) noexcept
{
    return (int) (x * s);
}

// [edgeMargin, max (edgeMargin, extent - size - edgeMargin)]
int clampInside (int value, int extent, int size) noexcept
{
    // The inner jmax keeps the upper limit from falling below the lower one. In a 600 pixel parent
    // a 264 pixel card may sit from 8 to 328; in a 250 pixel parent the upper limit would be -22,
    // so both limits become 8 and the card stays at 8.
    return juce::jlimit (edgeMargin, juce::jmax (edgeMargin, extent - size - edgeMargin), value);
}

// Shared strings, so that refreshCard can compare and assign these texts on each call without
// building new ones from literals.
const juce::String onlyText { "KESTRUM ONLY" };
const juce::String withEqText { "KESTRUM + EQ" };
const juce::String savedGainTooltip { "Saved EQ gain. Bypassed in KESTRUM ONLY; restored by KESTRUM + EQ." };
const juce::String bellGainTooltip { "Bell EQ gain." };
const juce::String cutShapeTooltip { "Actual Cut slope" };
const juce::String shelfShapeTooltip { "Shelf slope: 6 to 96 dB/oct" };
const juce::String detectorTooltip {
    "Dynamic EQ detector: internal band signal or the host's external sidechain bus."
};
const juce::String missingSidechainTooltip {
    "External sidechain selected, but the host sidechain bus is not currently connected."
};

// The power switch's tooltip for the band's character. Built once: the choice list it reads
// is made at module load in another file.
const juce::String& powerTooltip (const BandSettings& b)
{
    static const std::array<juce::String, 4> texts = []
    {
        const auto text = [] (const juce::String& character)
        {
            // The dash is written as UTF-8 bytes, and the literal is split after them because a
            // hex escape takes in as many hex digits as follow: joined up, the digits of "30"
            // would become part of the last byte's escape.
            return "Enable / bypass KESTRUM / " + character +
                   juce::String (juce::CharPointer_UTF8 (". DRIVE (0\xe2\x80\x93"
                                                         "30 dB) sets intensity; GRAMS sets parallel amount. "
                                                         "Routing and settings are remembered while off."));
        };
        return std::array<juce::String, 4> { text ("CLEAN / DENSE"), text ("BULK"), text (characterChoices[0]),
                                             text (characterChoices[1]) };
    }();
    // CLEAN / DENSE wins over BULK, and the mode counts only when both are off, the same
    // precedence refreshCard uses to light the buttons. The clamp keeps the index inside the four
    // texts: mode 1 gives index 3, and so does any larger mode.
    return texts[b.cleanDense ? 0 : (b.bulk ? 1 : (size_t) (2 + juce::jlimit (0, 1, b.mode)))];
}

const juce::StringArray& cutSlopeItems()
{
    // The order is tied to the two slope tables below, which must change with it.
    static const juce::StringArray items { "6 dB/oct",  "12 dB/oct", "18 dB/oct", "24 dB/oct",
                                           "36 dB/oct", "48 dB/oct", "72 dB/oct" };
    return items;
}

const juce::StringArray& shelfSlopeItems()
{
    // An item's index is the stored shelfSlope value itself, so reordering this list would change
    // what saved settings mean.
    static const juce::StringArray items { "Original",  "6 dB/oct",  "12 dB/oct", "24 dB/oct",
                                           "36 dB/oct", "48 dB/oct", "72 dB/oct", "96 dB/oct" };
    return items;
}

// The cut list runs 6, 12, 18, 24, 36, 48, 72 dB/oct; the combined slope index 0..6 stands for
// 12, 24, 36, 48, 72, 6, 18 dB/oct.
constexpr int combinedSlopeForCutItem[7] { 5, 0, 6, 1, 2, 3, 4 };
// The inverse of the table above plus one, because combo box IDs start at 1. Combined index 0 is
// 12 dB/oct, which is item 1 and so ID 2; combined index 5 is 6 dB/oct, which is item 0 and so ID
// 1.
constexpr int cutItemIdForCombinedSlope[7] { 2, 4, 5, 6, 7, 1, 3 };

// Writes only on a difference, so repeated refreshes leave an unchanged tooltip alone.
template <typename Control>
void setTooltipIfChanged (Control& control, const juce::String& tooltip)
{
    if (control.getTooltip() != tooltip)
        control.setTooltip (tooltip);
}

// Ends a mouse drag a JUCE slider holds, as its release would: its drag notification ends, so
// its attachment ends the host gesture. A disabled slider drops its drag at the next press, and
// the press also stops the drags that follow from moving it; the release then finds no drag.
void endSliderDrag (juce::Slider& slider)
{
    // JUCE reports -1 when no thumb is held; without a drag there is nothing to end, so no press
    // is sent.
    if (slider.getThumbBeingDragged() < 0)
        return;

    const auto now = juce::Time::getCurrentTime();
    // A made-up press with no position and no modifiers is enough, because a disabled slider
    // starts no new drag from it.
    const juce::MouseEvent press (juce::Desktop::getInstance().getMainMouseSource(), {}, {},
                                  juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                  juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                  juce::MouseInputSource::defaultTiltY, &slider, &slider, now, {}, now, 1, false);
    const bool wasEnabled = slider.isEnabled();
    // The slider is disabled just for the press, since an enabled one would begin another drag.
    // Remembering the earlier state keeps a slider that was already disabled from being switched
    // on here.
    if (wasEnabled)
        slider.setEnabled (false);
    slider.mouseDown (press);
    if (wasEnabled)
        slider.setEnabled (true);
}

bool sameBits (float a, float b) noexcept
{
    // Copying the bytes is the well-defined way to read a float's bits. Compared with ==, two
    // things turn round: a NaN equals an identical NaN, and 0.0f differs from -0.0f, which costs
    // no more than one extra repaint.
    uint32_t x, y;
    std::memcpy (&x, &a, sizeof (x));
    std::memcpy (&y, &b, sizeof (y));
    return x == y;
}

// A control about to be disabled first lets go of a drag, which it would otherwise keep open.
void setSliderControlEnabled (juce::Component& control, juce::Slider& slider, bool enabled)
{
    // The control and its slider are separate arguments because most callers pass a control that
    // wraps a slider; for a bare slider both are the same object.
    if (!enabled)
        endSliderDrag (slider);
    control.setEnabled (enabled);
}
} // namespace

// Sets up the widgets, adds them as children, binds them to parameters, installs the callbacks and
// refreshes, in that order. The processor, the graph and the theme are held by reference or
// pointer, so they must outlive the card.
BandCard::BandCard (VorelEQProcessor& p, int bandIndex, Graph& owner, const Theme& theme,
                    std::function<void (double, bool, bool)> onMarkerChange)
    : processor (p), band (bandIndex), graph (owner), harmonicsDrawer (p, bandIndex)
{
    // Precondition: the index goes straight into the processor's per-band state and into the
    // parameter IDs.
    jassert (band >= 0 && band < numBands);
    const auto s = theme.uiScale;

    dynamicsSlider.setName ("KESTRUM dynamics");
    dynamicsSlider.setTitle ("KESTRUM dynamics");
    dynamicsSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    dynamicsSlider.setRange (-100.0, 100.0);
    // Double-clicking, or a single click with Alt held, returns the slider to its neutral 0.
    dynamicsSlider.setDoubleClickReturnValue (true, 0.0, juce::ModifierKeys::altModifier);
    dynamicsSlider.setTextBoxStyle (juce::Slider::TextBoxRight, true, 44, 22);
    dynamicsSlider.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    dynamicsSlider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    dynamicsSlider.setWantsKeyboardFocus (true);
    dynamicsSlider.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    dynamicsSlider.setTooltip ("DYNAMICS: positive compresses and lifts sustain; negative expands. 0% is neutral. "
                               "Double-click to reset; arrow keys adjust by 1%, Shift by 10%.");

    // The drawer holds the one copy of this callback. The card also reaches the marker through it,
    // and the destructor cuts the link there.
    harmonicsDrawer.onMarkerChange = std::move (onMarkerChange);

    // JUCE takes a non-const pointer and does not own the theme. The call runs lookAndFeelChanged
    // at once, so the title colour set below replaces the one chosen there.
    setLookAndFeel (const_cast<Theme*> (&theme));
    setOpaque (false);
    // The component takes ownership of the cache object, so it is not deleted here.
    setCachedComponentImage (new SoftwareComponentCache (*this));

    // Bands count from 0 in code and from 1 on screen: band 0 reads "BAND 01".
    titleLabel.setText ("BAND " + juce::String (band + 1).paddedLeft ('0', 2), juce::dontSendNotification);
    titleLabel.setColour (juce::Label::textColourId, theme.accent);
    // Presses pass through the label to the card, whose mouseDown can then start a title drag.
    titleLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (titleLabel);
    titleLabel.setTooltip ("Drag the BAND title to move this editor around the graph.");
    setComponentID ("bandCard");
    titleLabel.setFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), 16.0f * s, juce::Font::bold));

    addAndMakeVisible (closeButton);
    closeButton.setComponentID ("closeBand");
    closeButton.setTooltip ("Close the band editor");
    // Closing hides the card and does not delete it; visibilityChanged then ends open drags and
    // takes the drawer away.
    closeButton.onClick = [this] { setVisible (false); };
    addAndMakeVisible (activeButton);
    activeButton.setComponentID ("bandActive");
    activeButton.setTooltip ("Enable / bypass this band without removing it");
    activeButton.onClick = [this] { toggleBypass(); };
    deltaButton.setTooltip ("Band Delta: listen to this band's change");
    addAndMakeVisible (deltaButton);
    deltaButton.onClick = [this] { toggleDelta(); };

    typeBox.addItemList (filterTypeChoices, 1);
    channelBox.addItemList (channelChoices, 1);
    componentBox.addItemList (componentChoices, 1);
    componentBox.setComponentID ("cardComponent");
    componentBox.setTooltip ("EQ target: All, Transient attack, or Sustain body and decay.");
    detectorBox.addItemList ({ "SC INT", "SC EXT" }, 1);
    detectorBox.setTooltip (detectorTooltip);
    dynamicToggle.setTooltip ("Enable dynamic processing for this EQ band.");

    // This button flips itself on a click and its attachment carries the new state to the
    // parameter. The character buttons get their lit state from refreshCard instead.
    saturationButton.setClickingTogglesState (true);
    saturationButton.setComponentID ("cardKestrum");
    driveControl.setComponentID ("cardKestrumDrive");
    mixControl.setComponentID ("cardKestrumMix");
    colorControl.setComponentID ("cardKestrumColor");
    colorControl.slider.setTooltip ("COLOR: harmonic balance for this KESTRUM band. Positive warms it; negative opens "
                                    "it up; 0 is neutral.");
    bodyControl.setComponentID ("cardKestrumBody");
    bodyControl.slider.setTooltip (
        "BODY: upward mass and density without flattening transients. 0% preserves the original character.");
    onlyButton.setClickingTogglesState (true);
    onlyButton.setComponentID ("cardKestrumOnly");
    onlyButton.setTooltip ("Switch between KESTRUM ONLY and KESTRUM + EQ. KESTRUM ONLY bypasses the saved EQ gain; "
                           "Frequency and Q select the processed range. Power is separate.");
    dynamicsSlider.setComponentID ("cardKestrumDynamics");
    dynamicsLabel.setText ("DYNAMICS", juce::dontSendNotification);
    dynamicsLabel.setInterceptsMouseClicks (false, false);
    gainControl.setComponentID ("cardGain");
    dynamicToggle.setComponentID ("cardDynamic");
    spectralButton.setComponentID ("cardSpectral");
    spectralButton.setTooltip ("Spectral dynamics processes individual frequencies inside this Bell. Select All. "
                               "With saturation enabled, use KESTRUM + EQ.");
    addAndMakeVisible (spectralButton);
    tapeButton.setComponentID ("cardKestrumTape");
    tapeButton.setTooltip ("Warm Tape: rounded saturation with magnetic memory, smooth density and controlled peaks.");
    tubeButton.setComponentID ("cardKestrumTube");
    tubeButton.setTooltip (
        "Warm Tube: smooth asymmetric saturation with a responsive tube character and controlled high-Drive peaks.");
    bulkButton.setComponentID ("cardKestrumBulk");
    bulkButton.setTooltip ("BULK: stronger saturation. DRIVE adds distortion; BODY controls fullness, DYNAMICS shapes "
                           "the envelope, and GRAMS blends the result. COLOR and HARMONICS shape the harmonic "
                           "balance.");
    cleanButton.setComponentID ("cardKestrumCleanDense");
    cleanButton.setTooltip ("CLEAN / Dense: saturation with its own pre/de-emphasis, ADAA and sag. DRIVE, COLOR and "
                            "BODY shape the character; GRAMS blends it. DYNAMICS and HARMONICS remain available.");
    driveControl.slider.setTooltip (
        "DRIVE (0-36 dB): saturation intensity in the selected frequency range, with level compensation.");
    mixControl.slider.setTooltip ("GRAMS: parallel amount of KESTRUM blended into the output. 0 grams is dry; 100 "
                                  "grams is the full amount.");
    attackControl.slider.setTooltip ("How quickly the dynamic EQ reacts after the detector crosses the threshold.");
    releaseControl.slider.setTooltip ("How quickly the dynamic EQ returns after the detector falls back.");
    thresholdControl.slider.setTooltip ("Detector threshold for this band.");
    rangeControl.slider.setTooltip ("Maximum dynamic gain change for this band.");

    // A mono input has no side and no right channel to place a band on.
    if (processor.monoInput.load())
    {
        // Item IDs start at 1, so 3 and 5 are choices 2 and 4 of the channel list. The mono flag
        // is read once, when the card is built.
        channelBox.setItemEnabled (3, false);
        channelBox.setItemEnabled (5, false);
    }

    // All of these start out visible and refreshCard hides those the band type does not use. The
    // harmonics drawer is left out on purpose: it becomes a child of the card's parent in
    // parentHierarchyChanged, so that it can lie outside the card's bounds.
    for (auto* child : std::initializer_list<juce::Component*> {
             &typeBox,          &channelBox,    &componentBox,   &dynamicToggle,    &detectorBox,
             &frequencyControl, &gainControl,   &qControl,       &shapeBox,         &thresholdControl,
             &rangeControl,     &attackControl, &releaseControl, &saturationButton, &tapeButton,
             &tubeButton,       &bulkButton,    &cleanButton,    &onlyButton,       &dynamicsSlider,
             &dynamicsLabel,    &driveControl,  &mixControl,     &colorControl,     &bodyControl })
        addAndMakeVisible (child);

    auto& state = processor.parameters;
    const auto id = [this] (const char* name) { return bandParameterId (band, name); };
    // The boxes must hold their items before this point, because an attachment selects the
    // parameter's current value by item index.
    typeAttachment = std::make_unique<ComboBoxAttachment> (state, id ("type"), typeBox);
    channelAttachment = std::make_unique<ComboBoxAttachment> (state, id ("channel"), channelBox);
    componentAttachment = std::make_unique<ComboBoxAttachment> (state, id ("component"), componentBox);
    dynamicAttachment = std::make_unique<ButtonAttachment> (state, id ("dynamic"), dynamicToggle);
    saturationAttachment = std::make_unique<ButtonAttachment> (state, id ("kestrum"), saturationButton);
    onlyAttachment = std::make_unique<ButtonAttachment> (state, id ("kestrumOnly"), onlyButton);
    dynamicsAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
        state, id ("kestrumDynamics"), dynamicsSlider);
    detectorAttachment = std::make_unique<ComboBoxAttachment> (state, id ("external"), detectorBox);

    const std::pair<NumberControl*, const char*> bindings[] = {
        { &frequencyControl, "frequency" }, { &gainControl, "gain" },          { &qControl, "q" },
        { &thresholdControl, "threshold" }, { &rangeControl, "range" },        { &attackControl, "attack" },
        { &releaseControl, "release" },     { &driveControl, "kestrumDrive" }, { &mixControl, "kestrumMix" },
        { &colorControl, "kestrumColor" },  { &bodyControl, "kestrumBody" }
    };
    for (const auto& [control, name] : bindings)
        control->bind (state, id (name));

    // Installed after the attachments, so that an update sent while those are being made cannot
    // run refreshCard on a card that is only partly bound.
    typeBox.onChange = [this] { refreshCard(); };
    dynamicToggle.onClick = [this] { refreshCard(); };
    saturationButton.onClick = [this] { refreshCard(); };
    onlyButton.onClick = [this] { refreshCard(); };
    // This box has no attachment: it shows the slopes of two different parameters, and chooseSlope
    // picks the one to write from the band's type.
    shapeBox.onChange = [this] { chooseSlope(); };
    spectralButton.onClick = [this] { toggleSpectral(); };
    // The arguments are bulk, mode and cleanDense. The mode matters only here and for the tube
    // button, where both flags are false.
    tapeButton.onClick = [this] { applyCharacter (false, 0, false); };
    tubeButton.onClick = [this] { applyCharacter (false, 1, false); };
    bulkButton.onClick = [this] { applyCharacter (true, 0, false); };
    cleanButton.onClick = [this] { applyCharacter (false, 0, true); };

    addAndMakeVisible (harmonicsTab);
    // The drawer is not a child of the card and would not inherit the card's look-and-feel, so it
    // gets the theme directly.
    harmonicsDrawer.setLookAndFeel (const_cast<Theme*> (&theme));
    harmonicsDrawer.onMoveRequested = [this] (juce::Point<int> topLeft)
    {
        // Once the flag is set, positionHarmonicsDrawer starts from the drawer's own position and
        // not from the card's. The requested position has to be set before that call, which reads
        // it back and limits it to the graph.
        drawerPlacedByUser = true;
        harmonicsDrawer.setTopLeftPosition (topLeft);
        positionHarmonicsDrawer();
    };
    harmonicsTab.onClick = [this] { toggleDrawer(); };
    harmonicsDrawer.onHarmonicsChanged = [this] { syncHarmonicsIndicators(); };

    // Comes last because it touches nearly every control. The card has no parent yet, so the
    // drawer stays hidden and placement is skipped, but the size is set and the first layout runs.
    refreshCard();
}

BandCard::~BandCard()
{
    // The graph may be replacing this card: its marker is not this card's business any more.
    harmonicsDrawer.onMarkerChange = nullptr;
    harmonicsDrawer.onHarmonicsChanged = nullptr;
    // Runs while the attachments still exist, so that a drag in progress can close its host
    // gesture.
    endOpenGestures();

    // The theme is not owned here, and JUCE expects components to let go of a look-and-feel before
    // it is destroyed.
    harmonicsDrawer.setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
}

// Visits the bare dynamics slider and the slider inside each number control. A slider added to the
// card belongs in this list too, or hiding the card in mid-drag would leave its gesture open.
template <typename Function>
void BandCard::forEachSlider (Function&& function)
{
    function (dynamicsSlider);
    for (auto* control : { &frequencyControl, &gainControl, &qControl, &thresholdControl, &rangeControl, &attackControl,
                           &releaseControl, &driveControl, &mixControl, &colorControl, &bodyControl })
        function (control->slider);
}

void BandCard::endOpenGestures()
{
    forEachSlider ([] (juce::Slider& slider) { endSliderDrag (slider); });
    // The range control ends its drag through its own method and is not covered by the slider
    // loop.
    harmonicsDrawer.rangeControl.finishDrag();
}

// Returns this band's entry by value from a fresh snapshot. A caller that keeps the copy works
// with one set of values even if parameters change meanwhile, and must call again to see its own
// writes.
BandSettings BandCard::bandSettings() const noexcept
{
    SettingsSnapshot snapshot;
    snapshotBandSettings (processor.rawParameters, snapshot);
    return snapshot.bands[(size_t) band];
}

bool BandCard::drawerWanted (const BandSettings& b) const noexcept
{
    // The open flag is a stored wish, kept per band in the processor. Switching saturation off or
    // hiding the card hides the drawer but leaves the flag set, so the drawer comes back with the
    // card or the power switch. A parent is needed because the drawer lives in it.
    return isVisible() && getParentComponent() != nullptr && b.type == 0 && b.kestrum &&
           processor.editorUiState.harmonicsDrawer[(size_t) band].load();
}

//==============================================================================
void BandCard::refreshCard()
{
    // Brings the whole card in line with the parameters and can be called at any time on the
    // message thread. Settings are read once, so the decisions below agree with each other.
    // Visibility is settled before the size, because setSize runs resized, and resized lays out by
    // what is visible.
    const auto b = bandSettings();
    const bool active = b.enabled && !b.bypassed;
    const bool bell = b.type == 0;
    const bool notch = b.type == 5;
    // Type numbers as used here: 0 is the bell, 1 and 2 are shelves, 3 and 4 are cuts, 5 is the
    // notch.
    const bool cut = b.type == 3 || b.type == 4;
    const bool shelf = b.type == 1 || b.type == 2;
    const bool saturationShown = bell && b.kestrum;
    // Bells and shelves have a gain, but a bell in KESTRUM ONLY mode bypasses it. The test uses
    // saturationShown, so an "only" flag left set on a shelf, or on a bell with saturation off,
    // does not lock the gain.
    const bool gainEnabled = b.type >= 0 && b.type <= 2 && !(saturationShown && b.only);

    // Toggle states are set without notification throughout, since a notification would run the
    // click handlers and write parameters back.
    activeButton.setToggleState (active, juce::dontSendNotification);
    setTooltipIfChanged (saturationButton, powerTooltip (b));
    saturationButton.setVisible (bell);

    for (auto* button : { &tapeButton, &tubeButton, &bulkButton, &cleanButton })
        button->setVisible (saturationShown);
    // At most one character button lights. With both cleanDense and bulk set, only the clean
    // button does.
    const bool warmCharacter = !b.cleanDense && !b.bulk;
    tapeButton.setToggleState (warmCharacter && b.mode == 0, juce::dontSendNotification);
    tubeButton.setToggleState (warmCharacter && b.mode == 1, juce::dontSendNotification);
    bulkButton.setToggleState (!b.cleanDense && b.bulk, juce::dontSendNotification);
    cleanButton.setToggleState (b.cleanDense, juce::dontSendNotification);

    onlyButton.setVisible (bell);
    onlyButton.setButtonText (b.only ? onlyText : withEqText);

    dynamicsSlider.setVisible (saturationShown);
    // Visibility follows the saturation switch while enablement follows the band: a bypassed band
    // keeps these controls on screen, greyed out.
    setSliderControlEnabled (dynamicsSlider, dynamicsSlider, active);
    dynamicsLabel.setVisible (saturationShown);
    dynamicsLabel.setEnabled (active);
    for (auto* control : { &driveControl, &mixControl, &colorControl, &bodyControl })
    {
        control->setVisible (saturationShown);
        setSliderControlEnabled (*control, control->slider, active);
    }

    const bool drawerOpen = processor.editorUiState.harmonicsDrawer[(size_t) band].load();
    harmonicsTab.setVisible (saturationShown);
    harmonicsTab.setToggleState (drawerOpen, juce::dontSendNotification);

    // Taken before setVisible, so that the code below can tell a drawer that has just appeared
    // from one that was already open.
    const bool drawerWasVisible = harmonicsDrawer.isVisible();
    const bool drawerVisible = drawerWanted (b);
    harmonicsDrawer.setVisible (drawerVisible);
    // Raised only when it appears, so later refreshes do not disturb the stacking order; false
    // leaves keyboard focus where it is.
    if (drawerVisible && !drawerWasVisible)
        harmonicsDrawer.toFront (false);
    // A hidden drawer must not leave its marker on the graph. This runs on each refresh with the
    // drawer hidden, not just when it closes, and the callback may be empty.
    if (!drawerVisible && harmonicsDrawer.onMarkerChange != nullptr)
        harmonicsDrawer.onMarkerChange (-1.0, false, false);
    harmonicsDrawer.setEnabled (active);

    if (saturationShown)
        syncHarmonicsIndicators();

    const auto s = Theme::forComponent (*this).uiScale;
    const auto width = scaled (cardWidth, s);
    // The heights match the rows resized places. A bell adds the power row, 6 + 22 = 28, so 264
    // becomes 292. Saturation adds 28 for the characters, 28 for dynamics and 6 + 64 = 70 for the
    // knobs, so 292 becomes 418. A row added or resized there must be counted here too.
    const auto height = scaled (!bell ? 264.0f : (saturationShown ? 418.0f : 292.0f), s);
    bool cardChanged = false;
    // The three heights differ, so a change in which rows are shown also changes the size, and
    // that is what makes resized run again.
    if (getWidth() != width || getHeight() != height)
    {
        setSize (width, height);
        cardChanged = true;
    }

    if (auto* parent = getParentComponent())
    {
        // A card that has grown may stick out of its parent. At scale 1, a card at y 200 in a 500
        // pixel parent that grows to 418 moves up to 500 - 418 - 8 = 74.
        const juce::Point<int> place (clampInside (getX(), parent->getWidth(), getWidth()),
                                      clampInside (getY(), parent->getHeight(), getHeight()));
        if (place != getPosition())
        {
            setTopLeftPosition (place);
            cardChanged = true;
        }
    }

    // The gain and dynamics controls ignore bypass, so they can still be adjusted while the band
    // is off.
    setSliderControlEnabled (gainControl, gainControl.slider, gainEnabled);
    setTooltipIfChanged (gainControl.slider, saturationShown && b.only ? savedGainTooltip : bellGainTooltip);
    dynamicToggle.setEnabled (gainEnabled);

    // Spectral mode needs a bell whose target is All, and it is unavailable while KESTRUM ONLY is
    // in force.
    spectralButton.setEnabled (bell && b.component == 0 && !(b.kestrum && b.only));
    spectralButton.setToggleState (b.spectral, juce::dontSendNotification);

    detectorBox.setEnabled (gainEnabled);
    for (auto* control : { &thresholdControl, &rangeControl, &attackControl, &releaseControl })
        setSliderControlEnabled (*control, control->slider, gainEnabled);

    deltaButton.setEnabled (active);
    // A single index in the processor says which band is being listened to, so at most one band
    // matches.
    deltaButton.setToggleState (processor.listenBand.load() == band, juce::dontSendNotification);

    // Q and the slope box share one slot, and each type from 0 to 5 shows exactly one of them.
    qControl.setVisible (bell || notch);
    shapeBox.setVisible (shelf || cut);

    const int listKind = cut ? 1 : (shelf ? 2 : 0);
    // The list is rebuilt only when its kind changes, since clearing it also drops the selection.
    // The clear is silent so that chooseSlope does not run; the right item is selected again
    // below.
    if (listKind != shapeListKind)
    {
        shapeListKind = listKind;
        shapeBox.clear (juce::dontSendNotification);
        if (listKind != 0)
            shapeBox.addItemList (listKind == 1 ? cutSlopeItems() : shelfSlopeItems(), 1);
    }

    if (shapeBox.isVisible())
    {
        // A cut with combined index 5 selects ID 1, "6 dB/oct"; a shelf with value 3 selects ID 4,
        // "24 dB/oct". The clamps keep a value out of range from reading past the table or naming
        // an item that does not exist.
        const auto itemId =
            cut ? cutItemIdForCombinedSlope[juce::jlimit (0, 6, b.slopeIndex)] : juce::jlimit (0, 7, b.shelfSlope) + 1;
        if (shapeBox.getSelectedId() != itemId)
            shapeBox.setSelectedId (itemId, juce::dontSendNotification);
        setTooltipIfChanged (shapeBox, cut ? cutShapeTooltip : shelfShapeTooltip);
    }

    setTooltipIfChanged (detectorBox,
                         b.external && !processor.sidechainActive.load() ? missingSidechainTooltip : detectorTooltip);

    // The drawer's default place depends on the card's position and on where the tab sits, so it
    // is worked out after both are final.
    if ((cardChanged || drawerVisible != drawerWasVisible) && harmonicsDrawer.isVisible())
        positionHarmonicsDrawer();
}

void BandCard::syncHarmonicsIndicators()
{
    const auto low = harmonicsDrawer.rangeControl.lowValue->load();
    const auto high = harmonicsDrawer.rangeControl.highValue->load();
    // The range counts as active when the low end is above 0 or the high end is off its reset
    // value. The 0.01 tolerance absorbs float rounding in the stored value.
    const bool rangeActive = low > 0.0f || std::abs (high - (float) HarmonicsRange::highResetHz) > 0.01f;

    // Repaints happen only on a change, because this runs on each refresh with saturation shown as
    // well as on each edit in the drawer.
    if (harmonicsTab.rangeActive != rangeActive)
    {
        harmonicsTab.rangeActive = rangeActive;
        harmonicsTab.repaint();
    }

    // Compared by bit pattern: a value that stays NaN is not a change, one that becomes NaN is.
    auto& range = harmonicsDrawer.rangeControl;
    if (!sameBits (range.shownLow, low) || !sameBits (range.shownHigh, high))
    {
        range.shownLow = low;
        range.shownHigh = high;
        range.repaint();
    }
}

void BandCard::positionHarmonicsDrawer()
{
    // Sizes the drawer and places it in the parent's coordinates. Without a parent there is no
    // area to place it in; parentHierarchyChanged calls again once there is one.
    auto* parent = getParentComponent();
    if (parent == nullptr)
        return;

    const auto s = Theme::forComponent (*this).uiScale;
    const auto drawerWidth = scaled (188.0f, s);
    const auto drawerHeight = scaled (118.0f, s);
    harmonicsDrawer.setSize (drawerWidth, drawerHeight);

    // By default the drawer sits to the left of the card, level with the harmonics tab. At scale
    // 1, a card at x 400 puts it at 400 - 8 - 188 = 204, and the tab's y of 225 puts it 209 below
    // the card's top. The tab must therefore have its bounds already.
    const auto target = drawerPlacedByUser ? harmonicsDrawer.getPosition()
                                           : juce::Point<int> (getX() - scaled (8.0f, s) - drawerWidth,
                                                               getY() - scaled (16.0f, s) + harmonicsTab.getY());

    // The drawer stays inside the graph, clear of its top strip.
    const auto area = parent->getLocalArea (&graph, graph.getLocalBounds());
    const auto top = scaled (36.0f, s);
    const auto minX = area.getX() + edgeMargin;
    // Leaves edgeMargin free on both sides. For a graph 800 wide at x 0 and a 188 pixel drawer, x
    // runs from 8 to 604, so the right edge stops at 792. The jmax keeps the limits in order when
    // the graph is too narrow.
    const auto maxX = juce::jmax (minX, area.getX() + juce::jmax (area.getWidth() - 16, 0) + edgeMargin - drawerWidth);
    const auto minY = area.getY() + top + edgeMargin;
    // The same limit vertically, below the strip: at scale 1 and a height of 500, y runs from 44
    // to 374, and a 118 pixel drawer ends at 492.
    const auto maxY =
        juce::jmax (minY, area.getY() + top + juce::jmax (juce::jmax (area.getHeight() - 16, 0) - top, 0) + edgeMargin -
                              drawerHeight);
    // A drawer the user placed is limited too, and the limited position is where the next call
    // starts, so it does not move back when the graph grows again.
    harmonicsDrawer.setTopLeftPosition (juce::jlimit (minX, maxX, target.x), juce::jlimit (minY, maxY, target.y));
}

//==============================================================================
void BandCard::toggleBypass()
{
    // Flips only the bypassed parameter; enabled is left alone, so the band keeps its place and
    // its settings.
    const auto b = bandSettings();
    {
        // The braces end the step's lifetime before refreshCard runs, so it spans the parameter
        // write and nothing else.
        const NamedUndoStep step (processor, "Bypass band");
        processor.setParameterValue (bandParameterId (band, "bypassed"), b.bypassed ? 0.0f : 1.0f, true);
    }
    refreshCard();
}

void BandCard::toggleDelta()
{
    bool listening;
    // Listening is a single choice across bands: taking it here replaces another band's, and -1
    // means none.
    if (processor.listenBand.load() == band)
    {
        processor.listenBand.exchange (-1);
        listening = false;
    }
    else
    {
        processor.listenBand.exchange (band);
        // Listening to one band turns the other delta mode off. Switching the band off again does
        // not bring that mode back.
        processor.deltaListen.exchange (false);
        listening = true;
    }
    deltaButton.setToggleState (listening, juce::dontSendNotification);
    repaint();
}

void BandCard::chooseSlope()
{
    // The index is -1 when nothing is selected, and then nothing is written.
    const auto item = shapeBox.getSelectedItemIndex();
    if (item < 0)
        return;

    {
        const NamedUndoStep step (processor, "Filter shape");
        const auto b = bandSettings();
        // For a cut, the list position goes through the table: item 0, "6 dB/oct", becomes
        // combined index 5. A shelf stores the list position unchanged. The limits match the last
        // item of each list.
        if (b.type == 3 || b.type == 4)
            processor.setBandSlopeIndex (band, combinedSlopeForCutItem[juce::jmin (item, 6)], true);
        else if (b.type == 1 || b.type == 2)
            processor.setParameterValue (bandParameterId (band, "shelfSlope"), (float) juce::jmin (item, 7), true);
    }
    refreshCard();
}

void BandCard::toggleSpectral()
{
    processor.toggleSpectralDynamics (band);
    refreshCard();
    // The full repaint that follows covers whatever was pending, so the pending state is dropped.
    graph.pendingRepaint = {};
    graph.repaint();
}

void BandCard::toggleDrawer()
{
    // Only the stored flag changes here; refreshCard works out from it whether the drawer is
    // really shown.
    auto& open = processor.editorUiState.harmonicsDrawer[(size_t) band];
    open.exchange (!open.load());
    refreshCard();
}

void BandCard::applyCharacter (bool bulk, int mode, bool cleanDense)
{
    const auto b = bandSettings();
    // The character buttons are shown only for a bell with saturation on, and the same condition
    // guards the writes.
    if (b.type != 0 || !b.kestrum)
        return;

    {
        // One step covers all the writes, so a change of character is a single entry. The bulk
        // value is forced to 0 under cleanDense, which keeps the two flags from both being set.
        const NamedUndoStep step (processor, "Kestrum character");
        processor.setParameterValue (bandParameterId (band, "kestrumCleanDense"), cleanDense ? 1.0f : 0.0f, true);
        processor.setParameterValue (bandParameterId (band, "kestrumBulk"), bulk && !cleanDense ? 1.0f : 0.0f, true);
        // BULK and CLEAN keep the stored warm character for when the user goes back to it.
        if (!bulk && !cleanDense)
            processor.setParameterValue (bandParameterId (band, "kestrumMode"), (float) mode, true);
    }
    refreshCard();
}

//==============================================================================
BandCard::MeterReading BandCard::readMeter() const noexcept
{
    // Picks what the meter shows and turns it into a bar fraction and a number. A non-finite meter
    // value counts as 0, so it cannot spread into the drawing.
    const auto b = bandSettings();
    const auto finiteOrZero = [] (double x) { return std::isfinite (x) ? x : 0.0; };
    const auto reduction = finiteOrZero (std::abs ((double) processor.bandGainMeters[band].load()));

    MeterReading meter;
    // The saturation level appears only in KESTRUM ONLY mode with next to no gain change; from
    // 0.01 dB upwards, gain reduction takes the meter over.
    if (b.type == 0 && b.kestrum && b.only && reduction < 0.01)
    {
        const auto level = juce::jlimit (0.0, 1.0, finiteOrZero (processor.bandSaturationMeters[band].load()));
        const auto drive = saturationrules::totalDriveDb (b);
        // Mode 3 makes paint use the warning colour. It needs more than 24 dB of total drive;
        // exactly 24 still gives mode 1.
        meter.mode = drive > 24.0 ? 3 : 1;
        meter.fraction = (float) level;
        meter.shownValue = (int) std::round (level * 100.0);
    }
    else
    {
        meter.mode = 0;
        meter.reductionDb = reduction;
        // The bar is full at 12 dB, so 3 dB fills a quarter of it. The value below is in tenths of
        // a dB, 30 for 3 dB, and its cap keeps the result within an int.
        meter.fraction = (float) juce::jmin (1.0, reduction / 12.0);
        meter.shownValue = (int) std::lround (juce::jmin (reduction * 10.0, 1.0e9));
    }
    // Rounding up lights the first segment for any level above zero; at exactly zero none is lit.
    meter.litSegments = juce::jlimit (0, segmentCount, (int) std::ceil (meter.fraction * (float) segmentCount));
    return meter;
}

juce::String BandCard::meterNumberText (const MeterReading& meter)
{
    return meter.mode != 0 ? juce::String (meter.shownValue) + "%" : juce::String (meter.reductionDb, 1) + " dB";
}

void BandCard::paint (juce::Graphics& g)
{
    const auto& theme = Theme::forComponent (*this);
    const auto s = theme.uiScale;
    const auto w = cardWidth * s;
    const auto h = (float) getHeight();

    const auto pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // Draws straight to the target when caching is off or the scale cannot size an image. The
    // negated comparison also catches NaN.
    if (!cacheBackground || !(pixelScale > 0.0f) || !std::isfinite (pixelScale))
    {
        paintBackground (g, theme, w, h);
    }
    else
    {
        // The key must cover whatever paintBackground's result depends on, including the height of
        // the divider above the dynamic row. An input left out would leave a stale image on screen
        // after it changed.
        const auto key = ContentKey()
                             .add (w)
                             .add (h)
                             .add (pixelScale)
                             .add (dynamicToggle.getY())
                             .add (s)
                             .add (theme.panel.getARGB())
                             .add (theme.panelRaised.getARGB())
                             .add (theme.outline.getARGB())
                             .add (theme.control.getARGB())
                             .get();
        // The validity test is needed besides the key: hiding the card drops the image but keeps
        // the key, so the key alone would still match.
        if (key != backgroundKey || !backgroundImage.isValid())
        {
            // The image is sized in physical pixels, rounded up so that a fractional edge is kept:
            // a width of 290.4 at scale 1 needs 291 pixels.
            const auto imageWidth = juce::jmax (1, (int) std::ceil (w * pixelScale));
            const auto imageHeight = juce::jmax (1, (int) std::ceil (h * pixelScale));
            backgroundImage = juce::Image (juce::Image::ARGB, imageWidth, imageHeight, true, juce::SoftwareImageType());
            juce::Graphics imageGraphics (backgroundImage);
            // With the scale in the transform, paintBackground uses the same logical coordinates
            // as when it draws directly; drawing the image at the inverse scale then undoes it.
            imageGraphics.addTransform (juce::AffineTransform::scale (pixelScale));
            paintBackground (imageGraphics, theme, w, h);
            backgroundKey = key;
        }
        g.drawImageTransformed (backgroundImage, juce::AffineTransform::scale (1.0f / pixelScale));
    }

    // Read on each paint and drawn over the background, so a moving meter never forces the image
    // to be redrawn.
    const auto meter = readMeter();
    const auto barColour = meter.mode == 3 ? theme.warning : theme.accent;
    const bool saturation = meter.mode != 0;

    g.setColour (theme.textDim);
    g.setFont (theme.font (8.5f, Theme::bold));
    g.drawText (saturation ? "SATURATION" : "GAIN REDUCTION",
                juce::Rectangle<float> ((float) truncated (10.0f, s), h - (float) truncated (28.0f, s),
                                        (float) truncated (98.0f, s), (float) truncated (12.0f, s)),
                juce::Justification::centredLeft, true);

    // Leaves 10 units on the left and 60 on the right for the number. At scale 1 the track runs
    // from x 10 to 204 and the number's box starts at 264 - 57 = 207.
    const auto trackWidth = w - 70.0f * s;
    g.setColour (theme.outline.withAlpha (0.5f));
    g.fillRect (10.0f * s, h - 12.0f * s, trackWidth, 6.0f * s);

    // Two lists, one fill each.
    litSegmentRects.clear();
    unlitSegmentRects.clear();
    const auto pitch = trackWidth / (float) segmentCount;
    // Each segment gives up one pixel of its pitch as a gap. If the pitch is a pixel or less the
    // width becomes 0, and the loop below is skipped.
    const juce::Rectangle<float> first (10.0f * s, h - 12.0f * s, juce::jmax (pitch - 1.0f, 0.0f), 6.0f * s);
    if (first.getWidth() > 0.0f && first.getHeight() > 0.0f)
        for (int i = 0; i < segmentCount; ++i)
            (i < meter.litSegments ? litSegmentRects : unlitSegmentRects)
                .add (first.translated ((float) i * pitch, 0.0f));

    if (!unlitSegmentRects.isEmpty())
    {
        g.setColour (theme.outline.withAlpha (0.4f));
        g.fillRectList (unlitSegmentRects);
    }
    if (!litSegmentRects.isEmpty())
    {
        g.setColour (barColour);
        g.fillRectList (litSegmentRects);
    }

    const auto number = meterNumberText (meter);
    g.setColour (barColour);
    g.setFont (theme.font (11.0f, Theme::bold));
    g.drawText (number,
                juce::Rectangle<float> ((float) (truncated (cardWidth, s) - truncated (57.0f, s)),
                                        h - (float) truncated (18.0f, s), (float) truncated (47.0f, s),
                                        (float) truncated (16.0f, s)),
                juce::Justification::centredRight, true);
}

void BandCard::paintBackground (juce::Graphics& g, const Theme& theme, float w, float h) const
{
    theme.drawPanel (g, { 0.0f, 0.0f, w, h });
    // The gradient is inset by one pixel, so the edge of the panel drawn beneath stays visible as
    // a border.
    g.setGradientFill (
        juce::ColourGradient::vertical (theme.panelRaised, 1.0f, theme.panel, juce::jmax (1.0f, h - 1.0f)));
    g.fillRoundedRectangle (1.0f, 1.0f, juce::jmax (w - 2.0f, 0.0f), juce::jmax (h - 2.0f, 0.0f), 3.0f);

    g.setColour (theme.outline.withAlpha (0.7f));
    g.drawHorizontalLine (dynamicToggle.getY() - truncated (4.0f, theme.uiScale), 10.0f, w - 10.0f);
}

// Takes rows off the top of one rectangle, so the order of the calls is the order on screen.
// Hidden rows take no space, which is why refreshCard sets visibility before size.
void BandCard::resized()
{
    const auto s = Theme::forComponent (*this).uiScale;
    const auto r = [s] (float x) { return scaled (x, s); };
    const auto width = r (cardWidth);
    const auto height = getHeight();

    juce::Rectangle<int> inner (r (10.0f), r (6.0f), juce::jmax (width - 2 * r (10.0f), 0),
                                juce::jmax (height - 2 * r (6.0f), 0));
    const auto innerWidth = inner.getWidth();
    // Each call shortens inner by the gap and the row, so calling it has an effect even if the
    // result is ignored.
    const auto row = [&inner] (int gap, int rowHeight)
    {
        inner.removeFromTop (gap);
        return inner.removeFromTop (rowHeight);
    };
    const auto part = [] (int size) { return juce::jmax (size, 0); };

    // Controls of a row taken from one side, gap apart, each as wide as its slot (limited to what
    // remains; a negative width takes the rest). Returns what is left.
    struct Slot
    {
        juce::Component* component;
        int width;
    };
    const auto place = [&part] (juce::Rectangle<int> area, bool fromRight, int gap, std::initializer_list<Slot> slots)
    {
        bool first = true;
        for (const auto& slot : slots)
        {
            if (!first)
                (fromRight ? area.removeFromRight (gap) : area.removeFromLeft (gap));
            first = false;
            // The exchange hands over the whole remainder and leaves an empty area, so a slot that
            // takes the rest has to come last.
            if (slot.width < 0)
                slot.component->setBounds (std::exchange (area, {}));
            else
                slot.component->setBounds (fromRight ? area.removeFromRight (part (slot.width))
                                                     : area.removeFromLeft (part (slot.width)));
        }
        return area;
    };

    // Filled from the right, with the close button outermost. At scale 1 the inner width is 244,
    // the buttons and gaps take 105, and the title gets the remaining 139.
    const auto title =
        place (row (0, r (23.0f)), true, r (7.0f),
               { { &closeButton, r (27.0f) }, { &deltaButton, r (30.0f) }, { &activeButton, r (34.0f) } });
    titleLabel.setBounds (title);

    auto type = row (r (5.0f), r (20.0f));
    place (type.withTrimmedRight (r (8.0f)), false, r (8.0f), { { &typeBox, r (108.0f) }, { &channelBox, -1 } });

    // Three equal columns with two gaps: (244 - 12) / 3 gives 77 at scale 1, and the odd pixel
    // stays free on the right.
    const auto valueWidth = (innerWidth - r (12.0f)) / 3;
    place (row (r (7.0f), r (74.0f)), false, r (6.0f),
           { { &frequencyControl, valueWidth }, { &gainControl, valueWidth }, { &qControl, valueWidth } });
    const auto q = qControl.getBounds();
    const auto shapeHeight = part (r (28.0f));
    // Centred in the Q control's slot, which must be laid out first; the bounds are set whichever
    // of the two is visible.
    shapeBox.setBounds (q.getX(), q.getY() + q.getHeight() / 2 - shapeHeight / 2, q.getWidth(), shapeHeight);

    if (saturationButton.isVisible())
        place (row (r (6.0f), r (22.0f)), true, r (6.0f), { { &saturationButton, r (22.0f) }, { &onlyButton, -1 } });

    // One control stands for the group, because refreshCard shows and hides all the saturation
    // controls together.
    if (driveControl.isVisible())
    {
        // Reserves 50 and 44 units for the last two buttons plus three gaps. At scale 1, 244 - 106
        // leaves 138, so tape and tube get 69 each and the clean button takes the remaining 50.
        const auto characterWidth = (innerWidth - (r (50.0f) + r (44.0f) + 3 * r (4.0f))) / 2;
        place (row (r (6.0f), r (22.0f)), false, r (4.0f),
               { { &tapeButton, characterWidth },
                 { &tubeButton, characterWidth },
                 { &bulkButton, r (44.0f) },
                 { &cleanButton, -1 } });
        place (row (r (6.0f), r (22.0f)), false, 0, { { &dynamicsLabel, r (70.0f) }, { &dynamicsSlider, -1 } });

        auto saturationValues = row (r (6.0f), r (64.0f));
        harmonicsTab.setBounds (saturationValues.removeFromLeft (r (16.0f)));
        saturationValues.removeFromLeft (r (8.0f));
        // At scale 1 the tab and its gap leave 220, and (220 - 18) / 4 gives 50 per knob. The last
        // one takes the rest, 52, so the row ends flush.
        const auto knobWidth = (saturationValues.getWidth() - r (18.0f)) / 4;
        place (saturationValues, false, r (6.0f),
               { { &driveControl, knobWidth },
                 { &colorControl, knobWidth },
                 { &bodyControl, knobWidth },
                 { &mixControl, -1 } });
    }

    place (row (r (8.0f), r (20.0f)), false, r (5.0f),
           { { &dynamicToggle, r (96.0f) }, { &spectralButton, r (69.0f) }, { &detectorBox, -1 } });

    const auto dynamicWidth = (innerWidth - r (15.0f)) / 4;
    place (row (r (4.0f), r (64.0f)), false, r (5.0f),
           { { &thresholdControl, dynamicWidth },
             { &rangeControl, dynamicWidth },
             { &attackControl, dynamicWidth },
             { &releaseControl, dynamicWidth } });

    // Placed from the bottom right corner and not as a row: it shares the meter strip, between the
    // caption and the number and above the bar.
    componentBox.setBounds (width - r (113.0f), height - r (30.0f), r (48.0f), r (16.0f));
    dynamicToggle.setButtonText ("DYNAMIC EQ");
    // Needs the tab's new bounds, so it follows the layout.
    positionHarmonicsDrawer();
}

void BandCard::moved()
{
    // A drawer in its default place follows the card; one the user has placed stays put and is
    // only limited again.
    positionHarmonicsDrawer();
}

void BandCard::lookAndFeelChanged()
{
    // Fonts and colours set directly on a label do not follow a theme change, so they are applied
    // again here. The drawer needs its own repaint because it is not a child of the card.
    const auto& theme = Theme::forComponent (*this);
    titleLabel.setColour (juce::Label::textColourId, theme.text);
    dynamicsLabel.setFont (theme.font (9.0f, Theme::bold));
    dynamicsLabel.setColour (juce::Label::textColourId, theme.textDim);
    harmonicsDrawer.repaint();
    repaint();
}

//==============================================================================
void BandCard::visibilityChanged()
{
    if (!isVisible())
    {
        // A hidden card must not keep a host gesture open. Dropping the image frees its memory,
        // and the next paint rebuilds it.
        endOpenGestures();
        backgroundImage = {};
    }
    applyDrawerVisibility();
}

void BandCard::parentHierarchyChanged()
{
    auto* parent = getParentComponent();
    if (parent == nullptr)
    {
        // The drawer stays behind in the former parent, so it has to be hidden separately when the
        // card is taken out.
        harmonicsDrawer.setVisible (false);
        return;
    }

    // Also called when an ancestor changes; only a new parent moves the drawer.
    if (harmonicsDrawer.getParentComponent() != parent)
    {
        // Hidden while it changes parent and added without being shown, so it does not appear
        // until it has been positioned.
        harmonicsDrawer.setVisible (false);
        parent->addChildComponent (harmonicsDrawer);
    }
    positionHarmonicsDrawer();
    applyDrawerVisibility();
}

void BandCard::applyDrawerVisibility()
{
    // Updates the drawer alone, for changes of visibility or parent that leave the band's settings
    // as they were. It is placed before it is raised, so it comes up in the right spot above the
    // card.
    const bool shown = drawerWanted (bandSettings());
    harmonicsDrawer.setVisible (shown);
    if (shown)
    {
        positionHarmonicsDrawer();
        harmonicsDrawer.toFront (false);
    }
}

void BandCard::mouseDown (const juce::MouseEvent& e)
{
    // Only a left press in the top strip starts a drag: at a uiScale of 1.25 that is the top 40
    // pixels.
    titleDragging = e.mods.isLeftButtonDown() && e.position.y <= titleStrip * Theme::forComponent (*this).uiScale;
    if (!titleDragging)
        return;
    // Kept in screen coordinates, because the card moves under the pointer and positions relative
    // to it would shift with each step.
    dragStartScreen = e.getScreenPosition();
    dragStartPosition = getPosition();
    toFront (false);
}

void BandCard::mouseDrag (const juce::MouseEvent& e)
{
    auto* parent = getParentComponent();
    if (!titleDragging || parent == nullptr)
        return;
    // Measured from the start of the drag and not from the last step, so a card held at an edge
    // lines up with the pointer again when the pointer returns.
    const auto target = dragStartPosition + (e.getScreenPosition() - dragStartScreen);
    setTopLeftPosition (clampInside (target.x, parent->getWidth(), getWidth()),
                        clampInside (target.y, parent->getHeight(), getHeight()));
}

void BandCard::mouseUp (const juce::MouseEvent&)
{
    titleDragging = false;
}

} // namespace vorelui
