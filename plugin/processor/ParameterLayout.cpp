/*
 * Builds the plugin's parameter list: sixteen bands with identical controls, and the global,
 * clipper and saturation settings placed between them. createParameterLayout walks the groups in a
 * fixed sequence and hands each entry to addFloat, addBool or addChoice, which derive the
 * automation flag and version hint from the id alone. That sequence sets the parameter order the
 * host sees, and the ids are the keys under which PluginState.cpp stores values, so neither can
 * change without affecting saved sessions. The three public add functions open the same helpers to
 * other files.
 */
#include "ParameterLayout.h"

#include <cmath>
#include <limits>

// A choice is stored as its zero-based index, so Bell is 0 and High Cut is 4; reordering or
// inserting entries changes what saved values select. These arrays are dynamically initialised
// globals, so createParameterLayout must not be called from another file's static initialiser,
// where they may not be constructed yet.
const juce::StringArray filterTypeChoices { "Bell", "Low Shelf", "High Shelf", "Low Cut", "High Cut", "Notch" };
const juce::StringArray channelChoices { "Stereo", "Mid", "Side", "Left", "Right" };
const juce::StringArray componentChoices { "All", "Transient", "Sustain" };
const juce::StringArray characterChoices { "Warm Tape", "Warm Tube" };
const juce::Colour updateIndicatorColour { (juce::uint8) 30, (juce::uint8) 144, (juce::uint8) 255 };

namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

// Parameters the host may see and store but not automate, and the version hint they carry.
bool isAutomatable (const juce::String& id)
{
    // The underscore limits the suffix to band ids: band01_spectral matches, while global ids such
    // as spectrumPre do not.
    return ! (id == "kestrumQuality" || id == "kestrumPreEq" || id.endsWith ("_spectral"));
}

int versionHintFor (const juce::String& id)
{
    // kestrumQuality keeps hint 1 although it is not automatable, so this test cannot be merged
    // with the one above. JUCE uses the hint to order Audio Unit parameters, so changing it for an
    // existing id can break saved automation.
    return (id == "kestrumPreEq" || id.endsWith ("_spectral")) ? 2 : 1;
}

// Comparisons with NaN are false, so addFloat's centre check fails and the range stays linear.
constexpr float noCentre = std::numeric_limits<float>::quiet_NaN();

// The centre is the value at half travel, not the default. A centre on a limit or outside the
// range leaves it linear: threshold passes 0 for -90..0, and fall passes 0 for 3..60. For -24..24,
// 0 is already the midpoint and the skew comes out as 1.
void addFloat (Layout& layout, const juce::String& id, const juce::String& name, float minimum, float maximum,
               float defaultValue, float centre, const juce::String& label, float interval = 0.001f)
{
    juce::NormalisableRange<float> range (minimum, maximum, interval);
    // JUCE's skew-for-centre rule, applied only where the centre lies strictly inside the range.
    if (centre > minimum && maximum > centre)
        range.setSkewForCentre (centre);

    auto attributes = juce::AudioParameterFloatAttributes().withLabel (label).withAutomatable (isAutomatable (id));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, versionHintFor (id) }, name,
                                                             range, defaultValue, attributes));
}

void addBool (Layout& layout, const juce::String& id, const juce::String& name, bool defaultValue)
{
    auto attributes = juce::AudioParameterBoolAttributes().withAutomatable (isAutomatable (id));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, versionHintFor (id) }, name,
                                                            defaultValue, attributes));
}

void addChoice (Layout& layout, const juce::String& id, const juce::String& name, const juce::StringArray& choices,
                int defaultIndex)
{
    auto attributes = juce::AudioParameterChoiceAttributes().withAutomatable (isAutomatable (id));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, versionHintFor (id) }, name,
                                                              choices, defaultIndex, attributes));
}

// Display names count from 1 without padding, so band 0 gives "Band 1 Gain" while its id is
// band01_gain.
juce::String bandName (int band, const char* name)
{
    return "Band " + juce::String (band + 1) + " " + name;
}

// Ids added in one callback sit together band by band; ids added in separate calls form runs of
// sixteen. Moving an id from one call to another therefore changes the parameter order.
template <typename Fn>
void forEachBand (Fn&& fn)
{
    for (int b = 0; b < 16; ++b)
        fn (b);
}
} // namespace

juce::String bandParameterId (int bandIndex, const juce::String& name)
{
    // The suffix tests in isAutomatable, versionHintFor and migrationFallbackValue depend on this
    // underscore.
    return "band" + juce::String (bandIndex + 1).paddedLeft ('0', 2) + "_" + name;
}

// Takes no interval, so parameters added through here snap to addFloat's default step of 0.001.
void addFloatParameter (Layout& layout, const juce::String& id, const juce::String& name, float minimum,
                        float maximum, float defaultValue, float centre, const juce::String& label)
{
    addFloat (layout, id, name, minimum, maximum, defaultValue, centre, label);
}

void addBoolParameter (Layout& layout, const juce::String& id, const juce::String& name, bool defaultValue)
{
    addBool (layout, id, name, defaultValue);
}

void addChoiceParameter (Layout& layout, const juce::String& id, const juce::String& name,
                         const juce::StringArray& choices, int defaultIndex)
{
    addChoice (layout, id, name, choices, defaultIndex);
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    Layout layout;
    const auto id = [] (int b, const char* name) { return bandParameterId (b, name); };

    addFloat (layout, "input", "Input Gain", -24.0f, 24.0f, 0.0f, 0.0f, "dB");
    addFloat (layout, "output", "Output Gain", -24.0f, 24.0f, 0.0f, 0.0f, "dB");
    addBool (layout, "bypass", "Bypass", false);
    addBool (layout, "analyzer", "Analyzer", true);
    addBool (layout, "spectrumSC", "Sidechain Spectrum", false);
    addFloat (layout, "fall", "Spectrum Fall", 3.0f, 60.0f, 18.0f, 0.0f, "dB/s");

    // Fifteen ids per band follow the six globals, so band b starts at index 6 + 15 * b:
    // band01_enabled is 6, band02_enabled is 21, and clipEnabled follows the last band at 246. One
    // more id in this callback would shift the later indexes.
    forEachBand ([&] (int b) {
        addBool (layout, id (b, "enabled"), bandName (b, "Enabled"), false);
        addChoice (layout, id (b, "type"), bandName (b, "Type"), filterTypeChoices, 0);
        // 1000 Hz lies only (1000 - 10) / 29990, about 0.033, into the span. The resulting skew of
        // about 0.2 brings it to half travel and gives low frequencies more of the control.
        addFloat (layout, id (b, "frequency"), bandName (b, "Frequency"), 10.0f, 30000.0f, 1000.0f, 1000.0f, "Hz");
        addFloat (layout, id (b, "gain"), bandName (b, "Gain"), -48.0f, 48.0f, 0.0f, 0.0f, "dB");
        addFloat (layout, id (b, "q"), bandName (b, "Q"), 0.1f, 20.0f, 1.0f, 1.0f, {});
        // A fifth entry would move the normalised positions of the others: 24 dB/oct is 1/3 among
        // four choices but 1/4 among five, so recorded automation would select something else. The
        // 72 dB/oct setting is a separate switch, slope72.
        addChoice (layout, id (b, "slope"), bandName (b, "Slope"),
                   { "12 dB/oct", "24 dB/oct", "36 dB/oct", "48 dB/oct" }, 0);
        addChoice (layout, id (b, "channel"), bandName (b, "Channel"), channelChoices, 0);
        addBool (layout, id (b, "dynamic"), bandName (b, "Dynamic"), false);
        addFloat (layout, id (b, "threshold"), bandName (b, "Threshold"), -90.0f, 0.0f, -24.0f, 0.0f, "dBFS");
        addFloat (layout, id (b, "range"), bandName (b, "Range"), -24.0f, 24.0f, -6.0f, 0.0f, "dB");
        addFloat (layout, id (b, "ratio"), bandName (b, "Ratio"), 1.0f, 20.0f, 4.0f, 4.0f, ":1");
        addFloat (layout, id (b, "attack"), bandName (b, "Attack"), 0.1f, 200.0f, 10.0f, 10.0f, "ms");
        addFloat (layout, id (b, "release"), bandName (b, "Release"), 5.0f, 2000.0f, 150.0f, 150.0f, "ms");
        addFloat (layout, id (b, "knee"), bandName (b, "Knee"), 0.0f, 24.0f, 6.0f, 0.0f, "dB");
        addChoice (layout, id (b, "external"), bandName (b, "Detector"), { "Internal", "External" }, 0);
    });

    addBool (layout, "clipEnabled", "Clipper Enabled", false);
    // Here the 0 centre does bend the scale, because it lies inside an uneven range: 0 dB is 24/60
    // = 0.4 of the way up, and a skew of about 0.76 brings it to half travel.
    addFloat (layout, "clipDrive", "Clipper Drive", -24.0f, 36.0f, 0.0f, 0.0f, "dB");
    addFloat (layout, "clipThreshold", "Clipper Threshold", -24.0f, 0.0f, -1.0f, 0.0f, "dBFS");
    addFloat (layout, "clipSoftness", "Clipper Softness", 0.0f, 1.0f, 0.5f, 0.0f, {});
    // Skewed the other way: 0 dB is 24/36 of the way up, so the skew is about 1.71.
    addFloat (layout, "clipOutput", "Clipper Output", -24.0f, 12.0f, 0.0f, 0.0f, "dB");
    addFloat (layout, "clipMix", "Clipper Mix", 0.0f, 1.0f, 1.0f, 0.0f, {});
    addChoice (layout, "clipMode", "Clipper Mode", { "Hard", "Soft" }, 0);
    addChoice (layout, "clipOS", "Clipper Oversampling", { "1x", "2x", "4x", "8x" }, 2);

    forEachBand ([&] (int b) { addBool (layout, id (b, "slope72"), bandName (b, "72 dB/oct"), false); });
    addFloat (layout, "globalMix", "Global Mix", 0.0f, 1.0f, 1.0f, 0.0f, {});
    forEachBand ([&] (int b) { addBool (layout, id (b, "bypassed"), bandName (b, "Bypass"), false); });

    addFloat (layout, "eqAmount", "EQ Amount", 0.0f, 2.0f, 1.0f, 0.0f, {});
    addBool (layout, "gainMatch", "Gain Match", false);
    addBool (layout, "spectrumPre", "Spectrum PRE", true);
    addBool (layout, "spectrumPost", "Spectrum POST", true);
    addBool (layout, "masking", "Masking View", false);
    addFloat (layout, "maskThreshold", "Masking Threshold", 0.0f, 1.0f, 0.6f, 0.0f, {});

    forEachBand ([&] (int b) {
        addChoice (layout, id (b, "cutSlopeExtra"), bandName (b, "Cut Slope Extra"),
                   { "Legacy", "6 dB/oct", "18 dB/oct" }, 0);
        // The default is entry 1, so a stored tree without this id comes back as Normal, not as
        // the first entry.
        addChoice (layout, id (b, "shelfShape"), bandName (b, "Shelf Steepness"),
                   { "Gentle", "Normal", "Steep", "Very Steep" }, 1);
    });
    forEachBand ([&] (int b) {
        addChoice (layout, id (b, "shelfSlope"), bandName (b, "Shelf Slope"),
                   { "Original", "6 dB/oct", "12 dB/oct", "24 dB/oct", "36 dB/oct", "48 dB/oct", "72 dB/oct",
                     "96 dB/oct" },
                   0);
    });
    addBool (layout, "linearPhase", "Linear Phase", false);
    forEachBand ([&] (int b) { addChoice (layout, id (b, "component"), bandName (b, "Component"), componentChoices, 0); });
    forEachBand ([&] (int b) {
        addBool (layout, id (b, "kestrum"), bandName (b, "Kestrum Saturation"), false);
        addFloat (layout, id (b, "kestrumDrive"), bandName (b, "Kestrum Drive"), 0.0f, 24.0f, 12.0f, 0.0f, "dB");
        addFloat (layout, id (b, "kestrumMix"), bandName (b, "Kestrum Mix"), 0.0f, 100.0f, 50.0f, 0.0f, "%");
    });
    forEachBand ([&] (int b) {
        addChoice (layout, id (b, "kestrumMode"), bandName (b, "Kestrum Character"), characterChoices, 0);
    });
    // On by default, yet migrationFallbackValue returns 0 for this id, so a stored tree lacking it
    // loads with the switch off.
    forEachBand ([&] (int b) { addBool (layout, id (b, "kestrumOnly"), bandName (b, "Kestrum Only"), true); });
    forEachBand ([&] (int b) {
        addFloat (layout, id (b, "kestrumHarmonicsLow"), bandName (b, "Harmonics Low"), 0.0f, 96000.0f, 0.0f,
                  1000.0f, "Hz");
        // The 10000 Hz default is likewise replaced by 96000, the top of the range, when a stored
        // tree lacks the id.
        addFloat (layout, id (b, "kestrumHarmonicsHigh"), bandName (b, "Harmonics High"), 20.0f, 96000.0f,
                  10000.0f, 1000.0f, "Hz");
    });
    addChoice (layout, "kestrumQuality", "Kestrum Oversampling", { "ECO / 2x", "STANDARD / 4x", "HIGH / 8x" }, 1);

    forEachBand ([&] (int b) {
        addFloat (layout, id (b, "kestrumColor"), bandName (b, "Kestrum Color"), -9.0f, 9.0f, 0.0f, 0.0f, "dB");
    });
    forEachBand ([&] (int b) { addBool (layout, id (b, "cutResonance"), bandName (b, "Cut Resonance"), false); });
    forEachBand ([&] (int b) {
        addFloat (layout, id (b, "kestrumBody"), bandName (b, "Kestrum Body"), 0.0f, 100.0f, 0.0f, 0.0f, "%");
    });
    forEachBand ([&] (int b) { addBool (layout, id (b, "kestrumBulk"), bandName (b, "Kestrum Bulk"), false); });
    // The only float with a step of 1, so values snap to whole percents.
    forEachBand ([&] (int b) {
        addFloat (layout, id (b, "kestrumDynamics"), bandName (b, "Kestrum Dynamics"), -100.0f, 100.0f, 0.0f,
                  noCentre, "%", 1.0f);
    });
    forEachBand ([&] (int b) {
        addBool (layout, id (b, "kestrumCleanDense"), bandName (b, "Clean Dense Engine"), false);
    });
    // This and the boost below are separate ids, so kestrumDrive keeps its 0..24 scale. Widening
    // that range to 30 would move 12 dB from 0.5 to 0.4 and alter existing automation.
    forEachBand ([&] (int b) {
        addFloat (layout, id (b, "kestrumDriveExtra"), bandName (b, "Kestrum Drive Extension"), 0.0f, 6.0f, 0.0f,
                  0.0f, "dB");
    });
    forEachBand ([&] (int b) {
        addFloat (layout, id (b, "kestrumDriveBoost"), bandName (b, "Kestrum Drive Boost"), 0.0f, 6.0f, 0.0f,
                  0.0f, "dB");
    });
    forEachBand ([&] (int b) { addBool (layout, id (b, "spectral"), bandName (b, "Spectral"), false); });
    // Last in the list, at index 615.
    addBool (layout, "kestrumPreEq", "Kestrum Pre EQ", false);

    return layout;
}
