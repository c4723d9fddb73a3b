#include "BandCard.h"

#include "processor/VorelEQProcessor.h"
#include "ui/editor/Theme.h"

namespace vorelui
{

BandCard::BandCard (VorelEQProcessor& p, int bandIndex, Graph& owner, const Theme& theme,
                    std::function<void (double, bool, bool)> markerChange)
    : processor (p), band (bandIndex), graph (owner), onMarkerChange (std::move (markerChange))
{
    jassert (band >= 0 && band < numBands);
    setLookAndFeel (const_cast<Theme*> (&theme));

    closeButton.setComponentID ("closeBand");
    activeButton.setComponentID ("bandActive");
    activeButton.setClickingTogglesState (true);
    tapeButton.setComponentID ("cardKestrumTape");
    tubeButton.setComponentID ("cardKestrumTube");
    bulkButton.setComponentID ("cardKestrumBulk");
    cleanButton.setComponentID ("cardKestrumCleanDense");
    onlyButton.setComponentID ("cardKestrumOnly");
    driveControl.setComponentID ("cardKestrumDrive");
    driveControl.bind (processor.parameters, bandParameterId (band, "kestrumDrive"));

    for (auto* child :
         std::initializer_list<juce::Component*> { &closeButton, &activeButton, &tapeButton, &tubeButton, &bulkButton,
                                                   &cleanButton, &onlyButton, &driveControl })
        addAndMakeVisible (child);

    closeButton.onClick = [this] { setVisible (false); };
    refreshCard();
}

BandCard::~BandCard()
{
    setLookAndFeel (nullptr);
}

void BandCard::refreshCard()
{
    const auto settings = snapshotBandSettings (processor.rawParameters).bands[(size_t) band];
    const auto onlyText = settings.only ? "KESTRUM ONLY" : "KESTRUM + EQ";
    if (onlyButton.getButtonText() != onlyText)
        onlyButton.setButtonText (onlyText);

    const bool character = !settings.cleanDense && !settings.bulk;
    activeButton.setToggleState (settings.enabled, juce::dontSendNotification);
    cleanButton.setToggleState (settings.cleanDense, juce::dontSendNotification);
    bulkButton.setToggleState (!settings.cleanDense && settings.bulk, juce::dontSendNotification);
    tapeButton.setToggleState (character && settings.mode == 0, juce::dontSendNotification);
    tubeButton.setToggleState (character && settings.mode == 1, juce::dontSendNotification);
    driveControl.setVisible (settings.type == 0 && settings.kestrum);
}

void BandCard::syncHarmonicsIndicators() {}

void BandCard::positionHarmonicsDrawer() {}

void BandCard::applyCharacter (bool, int, bool) {}

} // namespace vorelui
