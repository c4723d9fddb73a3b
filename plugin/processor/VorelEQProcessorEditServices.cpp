// The processor's edit services: every write the editor makes goes through these, in a
// fixed order, inside change gestures and, for whole edits, one named undo transaction.
// Message thread only.

#include "VorelEQProcessor.h"

#include <cmath>

namespace
{
// Turns edits of one band, of all parameters or of a stored parameter tree into host-notified
// parameter writes. The band setters split one figure over several parameters and hand each part
// to setParameterValue, which converts it to the host's 0 to 1 range. Whole edits share a pattern:
// flush pending changes, begin a named transaction, write, flush again, then begin an unnamed
// transaction so that later edits stay apart. Band edits with an index outside 0 to numBands - 1
// change nothing.
bool isBandIndex (int band) noexcept
{
    return band >= 0 && band < numBands;
}

// The default is already normalised, so it goes to the host without convertTo0to1.
void writeDefault (juce::RangedAudioParameter& parameter)
{
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (parameter.getDefaultValue());
    parameter.endChangeGesture();
}
} // namespace

void VorelEQProcessor::flushParameterTree()
{
    // The parameter state records value changes in the undo history only when it copies
    // them into its tree; flushing at the edges of a named transaction keeps neighbouring
    // gestures out of it and keeps it from being absorbed into the next one.
    parameters.copyState();
}

// These are plain members, not parameters, so undoing a reset or a load does not bring them back.
// -1 fails isBandIndex and so selects no band.
void VorelEQProcessor::clearMonitors() noexcept
{
    soloBand = -1;
    listenBand = -1;
    deltaListen = false;
    clipDeltaListen = false;
}

// Takes the value in the parameter's own units and ignores an unknown id. Pass withGesture as
// false when the caller already holds a gesture open on this parameter, as setBandDrive does, or
// the gestures would nest.
void VorelEQProcessor::setParameterValue (const juce::String& parameterId, float value, bool withGesture)
{
    auto* parameter = parameters.getParameter (parameterId);
    // A value that is not a number would reach the host as one; the conversion only clamps finite values.
    if (parameter == nullptr || !std::isfinite (value))
        return;

    if (withGesture)
        parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    if (withGesture)
        parameter->endChangeGesture();
}

// Spreads one total over three parameters that fill in turn: up to 24 in the base, the next 6 in
// the extra part, the last 6 in the boost. A total of 33 gives 24, 6 and 3; 12 gives 12, 0 and 0;
// anything above 36 stays at 36.
void VorelEQProcessor::setBandDrive (int band, float totalDriveDb, bool withGesture)
{
    if (!isBandIndex (band))
        return;

    const auto d = (double) totalDriveDb;
    // A NaN or infinite total becomes zero in all three parts before jlimit sees it.
    const auto finiteOrZero = [] (double x) { return std::isfinite (x) ? x : 0.0; };
    const auto base = finiteOrZero (d);
    const auto extra = finiteOrZero (d - 24.0);
    const auto boost = finiteOrZero (d - 30.0);

    const auto driveId = bandParameterId (band, "kestrumDrive");
    const auto extraId = bandParameterId (band, "kestrumDriveExtra");
    const auto boostId = bandParameterId (band, "kestrumDriveBoost");
    auto* driveParameter = parameters.getParameter (driveId);
    auto* extraParameter = parameters.getParameter (extraId);
    auto* boostParameter = parameters.getParameter (boostId);

    // All three gestures open before the first write and close after the last, so the host sees
    // the split as one overlapping move.
    if (withGesture)
        for (auto* p : { driveParameter, extraParameter, boostParameter })
            if (p != nullptr)
                p->beginChangeGesture();

    const auto boostPart = juce::jlimit (0.0, 6.0, boost);
    const auto extraPart = juce::jlimit (0.0, 6.0, extra);

    // Lowering clears the upper parts before the base moves; raising sets the base first.
    if (boostPart == 0.0)
        setParameterValue (boostId, 0.0f, false);
    if (extraPart == 0.0)
        setParameterValue (extraId, 0.0f, false);
    setParameterValue (driveId, (float) juce::jlimit (0.0, 24.0, base), false);
    if (extraPart > 0.0)
        setParameterValue (extraId, (float) extraPart, false);
    if (boostPart > 0.0)
        setParameterValue (boostId, (float) boostPart, false);

    if (withGesture)
        for (auto* p : { boostParameter, extraParameter, driveParameter })
            if (p != nullptr)
                p->endChangeGesture();
}

// Indices 0 to 3 fit in "slope" alone; higher ones hold it at 3 and use one of the other two.
// Index 4 writes 3, 1, 0 and index 6 writes 3, 0, 2. Out-of-range input is clamped, so 9 acts as 6
// and -1 as 0.
void VorelEQProcessor::setBandSlopeIndex (int band, int slopeIndex, bool withGesture)
{
    if (!isBandIndex (band))
        return;

    const auto c = juce::jlimit (0, 6, slopeIndex);
    setParameterValue (bandParameterId (band, "slope"), (float) std::min (c, 3), withGesture);
    setParameterValue (bandParameterId (band, "slope72"), slopeIndex == 4 ? 1.0f : 0.0f, withGesture);
    setParameterValue (bandParameterId (band, "cutSlopeExtra"), slopeIndex >= 5 ? (float) (c - 4) : 0.0f, withGesture);
}

void VorelEQProcessor::toggleSpectralDynamics (int band)
{
    if (!isBandIndex (band))
        return;

    // The switch is refused unless type and component are both 0, and also when kestrum and only
    // are both set. Returning here leaves the undo history untouched.
    const auto settings = snapshotBandSettings (rawParameters).bands[(size_t) band];
    if (settings.type != 0 || settings.component != 0 || (settings.kestrum && settings.only))
        return;

    flushParameterTree();
    undoManager.beginNewTransaction ("Spectral dynamics");
    // Switching on also turns "dynamic" on; switching off leaves "dynamic" as it is.
    const auto switchingOn = !settings.spectral;
    setParameterValue (bandParameterId (band, "spectral"), switchingOn ? 1.0f : 0.0f, true);
    if (switchingOn)
        setParameterValue (bandParameterId (band, "dynamic"), 1.0f, true);
    flushParameterTree();
    undoManager.beginNewTransaction();
}

// Pass openTransaction as false to make the reset part of a transaction the caller has already
// begun; the caller then does the flushing.
void VorelEQProcessor::resetBand (int band, bool openTransaction)
{
    jassert (isBandIndex (band));
    if (!isBandIndex (band))
        return;

    if (openTransaction)
    {
        flushParameterTree();
        undoManager.beginNewTransaction ("Reset band");
    }

    for (const auto* name : { "enabled", "type", "frequency", "gain", "q", "slope", "channel", "dynamic", "threshold",
                              "range", "ratio", "attack", "release", "knee", "external" })
        if (auto* parameter = parameters.getParameter (bandParameterId (band, name)))
            writeDefault (*parameter);

    // These get fixed values whatever default the parameter declares, unlike the names above.
    const std::pair<const char*, float> fixedValues[] = { { "spectral", 0.0f },      { "slope72", 0.0f },
                                                          { "cutSlopeExtra", 0.0f }, { "shelfShape", 1.0f },
                                                          { "shelfSlope", 0.0f },    { "bypassed", 0.0f },
                                                          { "component", 0.0f },     { "kestrum", 0.0f } };
    for (const auto& [name, value] : fixedValues)
        setParameterValue (bandParameterId (band, name), value, true);

    // Going through the split also clears the extra and boost parts: 12 lands wholly in the base.
    setBandDrive (band, 12.0f, true);

    const std::pair<const char*, float> saturationValues[] = {
        { "kestrumColor", 0.0f },        { "kestrumBody", 0.0f },
        { "kestrumDynamics", 0.0f },     { "kestrumMix", 50.0f },
        { "kestrumMode", 0.0f },         { "kestrumBulk", 0.0f },
        { "kestrumCleanDense", 0.0f },   { "kestrumOnly", 1.0f },
        { "kestrumHarmonicsLow", 0.0f }, { "kestrumHarmonicsHigh", 10000.0f },
        { "cutResonance", 0.0f }
    };
    for (const auto& [name, value] : saturationValues)
        setParameterValue (bandParameterId (band, name), value, true);

    if (openTransaction)
    {
        flushParameterTree();
        undoManager.beginNewTransaction();
    }
}

void VorelEQProcessor::resetAllParameters()
{
    flushParameterTree();
    undoManager.beginNewTransaction ("Reset EQ");

    for (auto* p : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            writeDefault (*ranged);

    clearMonitors();
    setPresetName ("Init", 0);

    flushParameterTree();
    undoManager.beginNewTransaction();
}

// Only opens the named transaction; writeParameterTree flushes and closes it.
void VorelEQProcessor::applyParameterTree (const juce::ValueTree& tree)
{
    flushParameterTree();
    undoManager.beginNewTransaction ("Load settings");
    writeParameterTree (tree);
}

void VorelEQProcessor::writeParameterTree (const juce::ValueTree& tree)
{
    const auto migrated = migrateParameterTree (tree);

    // Counted once before the first write and once after the monitors are cleared, so the number
    // differs before, during and after a load.
    ++stateLoadSequence;
    for (const auto& child : migrated)
    {
        // A child without a "value" property reads as 0, and one whose id matches no parameter is
        // skipped.
        const auto value = (float) child.getProperty ("value");
        if (auto* parameter = parameters.getParameter (child.getProperty ("id").toString()))
        {
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
            parameter->endChangeGesture();
        }
    }
    clearMonitors();
    ++stateLoadSequence;

    flushParameterTree();
    undoManager.beginNewTransaction();
}
