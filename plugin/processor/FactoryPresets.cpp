/*
 * Holds the factory presets as a table of band and clipper settings and turns one of them, or an
 * empty-band workspace, into a parameter tree. Small builder functions fill BandSettings for the
 * table, which is built once on first use and then searched by id. For a tree, each ranged
 * parameter of the processor is first written at its default, and the preset's values are then
 * laid over that by parameter id. The order matters, because the overlay changes children that
 * already exist and adds none.
 */
#include "FactoryPresets.h"

#include "ParameterLayout.h"

#include <algorithm>
#include <initializer_list>

namespace
{
// writeBand stores these numbers unchanged as the band's "type" value, so they must match the
// order of that parameter's choices. Renumbering them would change the filter shape of the presets
// without an error.
enum FilterType
{
    bell = 0,
    lowShelf = 1,
    highShelf = 2,
    lowCut = 3
};

// Stored as the band's "channel" value, again by number. The band builders default to stereo, so
// only rows that work on Mid or Side name a channel.
enum Channel
{
    stereo = 0,
    mid = 1,
    side = 2
};

// Stored as "kestrumMode". It stands first in the braces that fill a Saturation, which is why the
// table rows begin with one of these names.
enum Character
{
    warmTape = 0,
    warmTube = 1
};

// 1 / sqrt(2) rounded to four places, the Q of a second-order Butterworth response, which is
// maximally flat and has no peak at the corner. The low cuts and the high shelves of the table use
// it.
constexpr double butterworthQ = 0.7071;

// The base of the other band builders. Fields not set here keep the defaults of BandSettings, and
// writeBand later writes most of those defaults to the tree as well, so a changed default in that
// struct changes the presets too.
BandSettings band (int type, double frequencyHz, double gainDb, double q, int channel = stereo)
{
    BandSettings b;
    b.enabled = true;
    b.type = type;
    b.frequency = frequencyHz;
    b.gain = gainDb;
    b.q = q;
    b.channel = channel;
    return b;
}

// Gain is fixed at 0. slopeIndex is the combined slope number that writeBand splits over three
// parameters; the default 0 is the gentlest entry, and Bass Mono passes 1 for the 24 dB/oct its
// description names.
BandSettings lowCutBand (double frequencyHz, int channel = stereo, int slopeIndex = 0)
{
    auto b = band (lowCut, frequencyHz, 0.0, butterworthQ, channel);
    b.slopeIndex = slopeIndex;
    return b;
}

// The static gain is 0, so the band's level change is described by threshold, range and ratio. All
// seven arguments are doubles, so a swapped pair compiles without complaint: the De-Esser row
// reads 6500 Hz, Q 2, threshold -24 dB, range -4 dB, ratio 3, attack 3 ms, release 80 ms.
BandSettings dynamicBell (double frequencyHz, double q, double thresholdDb, double rangeDb, double ratio,
                          double attackMs, double releaseMs)
{
    auto b = band (bell, frequencyHz, 0.0, q);
    b.dynamic = true;
    b.threshold = thresholdDb;
    b.range = rangeDb;
    b.ratio = ratio;
    b.attack = attackMs;
    b.release = releaseMs;
    return b;
}

// The table fills this struct by position, so the member order is part of its contract. {
// warmTube, 10.0, 0.35, -1.0, 0.4, 0.0, 80.0, 6000.0 } means drive 10 dB, mix 0.35, color -1 dB,
// body 0.4, dynamics 0 and harmonics from 80 to 6000 Hz. Mix, body and dynamics are fractions here
// and become percentages in writeBand.
struct Saturation
{
    int mode = warmTape;
    double driveDb = 12.0, mix = 0.5, colorDb = 0.0, body = 0.0, dynamics = 0.0;
    double harmonicsLowHz = 0.0, harmonicsHighHz = 96000.0;
};

// The bell itself has 0 dB gain; its frequency and Q place the saturation settings. Setting
// kestrum also makes writeBand store the harmonics range, which it skips for other bands.
BandSettings saturatedBell (double frequencyHz, double q, const Saturation& s, int channel = stereo)
{
    auto b = band (bell, frequencyHz, 0.0, q, channel);
    b.kestrum = true;
    b.mode = s.mode;
    b.drive = s.driveDb;
    b.mix = s.mix;
    b.color = s.colorDb;
    b.body = s.body;
    b.dynamics = s.dynamics;
    b.harmonicsLow = s.harmonicsLowHz;
    b.harmonicsHigh = s.harmonicsHighHz;
    return b;
}

// Takes the band by value and returns the changed copy, so the modifiers can wrap a saturatedBell
// call directly inside a table row.
BandSettings withBulk (BandSettings b)
{
    b.bulk = true;
    return b;
}

// Changes this one flag and leaves the band's drive, mix and body as they were, so a row with 0 dB
// drive keeps it.
BandSettings withCleanDense (BandSettings b)
{
    b.cleanDense = true;
    return b;
}

// 1 is the Transient component in the numbering that BandResponse gives for the editor; 0, which
// the other rows rely on, covers the whole signal.
BandSettings transientOnly (BandSettings b)
{
    b.component = 1;
    return b;
}

// hardClip and softClip fill this by position, so new members belong at the end or both functions
// must change. The mix is a fraction, and oversampling is the number of a choice, not a factor: 2
// goes with the 4x named in the Drum Peak Clip description.
struct Clipper
{
    bool enabled = false;
    double driveDb = 0.0, thresholdDb = -1.0, softness = 0.5, outputDb = 0.0, mix = 1.0;
    int mode = 0, oversampling = 2;
};

// Switches the clipper off but still carries values: writeClipper stores its threshold of -1,
// softness of 0.5 and the rest, so loading such a preset also resets the clipper controls.
const Clipper clipperOff {};

// Mode 0 at full mix. In the table the output is the negative of the drive, for example 4 dB in
// and -4 dB out, so that the added drive does not raise the level of material below the threshold.
Clipper hardClip (double driveDb, double thresholdDb, double softness, double outputDb)
{
    return { true, driveDb, thresholdDb, softness, outputDb, 1.0, 0, 2 };
}

// The same settings with mode 1; the argument order is that of hardClip, so a row can switch
// between the two by name alone.
Clipper softClip (double driveDb, double thresholdDb, double softness, double outputDb)
{
    return { true, driveDb, thresholdDb, softness, outputDb, 1.0, 1, 2 };
}

FactoryPresetDefinition preset (int id, const char* group, const char* name, const char* description,
                                std::initializer_list<BandSettings> bands, const Clipper& clip)
{
    FactoryPresetDefinition p;
    p.id = id;
    p.group = group;
    p.name = name;
    p.description = description;
    // The list must fit the definition's fixed band array, because std::copy does not check its
    // destination. The assertion tests this in debug builds; bands after the copied ones stay at
    // their defaults and are left out by bandCount.
    jassert (bands.size() <= p.bands.size());
    std::copy (bands.begin(), bands.end(), p.bands.begin());
    p.bandCount = (int32_t) bands.size();
    p.clipEnabled = clip.enabled;
    p.clipDrive = clip.driveDb;
    p.clipThreshold = clip.thresholdDb;
    p.clipSoftness = clip.softness;
    p.clipOutput = clip.outputDb;
    p.clipMix = clip.mix;
    p.clipMode = clip.mode;
    p.clipOS = clip.oversampling;
    return p;
}

// Rows are grouped for reading and are not in id order. Lookups go by id, so a row may move, but
// an id must stay unique and keep its meaning, since the menu numbers are computed from it. Ids 3
// to 6 are absent because workspaceName uses them. The number of rows has to agree with
// numFactoryPresets: too many do not compile, and too few leave default entries at the end.
std::array<FactoryPresetDefinition, numFactoryPresets> buildTable()
{
    return { {
        preset (0, "EQ", "Vocal Air",
                "Gentle 75 Hz rumble cut and air lift. Move the cut below the vocal's useful low register.",
                { lowCutBand (75.0), band (highShelf, 10000.0, 1.5, butterworthQ) }, clipperOff),
        preset (12, "EQ", "Kick Weight & Click",
                "Low weight, less boxiness and a small beater lift. Move 65 Hz to the kick's actual fundamental.",
                { lowCutBand (25.0), band (bell, 65.0, 1.5, 0.9), band (bell, 320.0, -2.0, 1.2),
                  band (bell, 3500.0, 1.0, 1.0) },
                clipperOff),
        preset (14, "EQ", "Snare Body & Snap",
                "Add body and crack; reduce boxiness. Tune the 190 Hz bell to the snare.",
                { lowCutBand (70.0), band (bell, 190.0, 1.5, 0.9), band (bell, 650.0, -1.5, 1.2),
                  band (bell, 3500.0, 1.5, 1.0) },
                clipperOff),
        preset (1, "EQ", "Bass Mono",
                "24 dB/oct Side high-pass at 120 Hz. Reduces low stereo difference; centred bass passes unchanged.",
                { lowCutBand (120.0, side, 1) }, clipperOff),
        preset (19, "EQ", "Acoustic Guitar Clean",
                "Gentle rumble and body-boom cleanup with a small pick lift. Lower the cut for exposed low notes.",
                { lowCutBand (65.0), band (bell, 220.0, -1.5, 1.1), band (bell, 3000.0, 1.0, 0.9) }, clipperOff),
        preset (27, "EQ", "Mid-Side Clarity",
                "Restrained Side-low cleanup, Mid low-mid cut and Side air. Check the balance in mono.",
                { lowCutBand (70.0, side), band (bell, 300.0, -0.8, 0.9, mid),
                  band (highShelf, 9500.0, 1.0, butterworthQ, side) },
                clipperOff),
        preset (2, "Dynamic EQ", "De-Esser",
                "Start at 6.5 kHz; move Frequency to the sibilance and set Threshold so only louder consonants "
                "trigger reduction.",
                { dynamicBell (6500.0, 2.0, -24.0, -4.0, 3.0, 3.0, 80.0) }, clipperOff),
        preset (18, "Dynamic EQ", "808 Sub Control",
                "Control boomy low notes around 55 Hz. Move Frequency to the bass register and adjust Threshold on "
                "the loudest notes.",
                { lowCutBand (20.0), dynamicBell (55.0, 1.0, -26.0, -3.0, 3.0, 25.0, 180.0) }, clipperOff),
        preset (29, "Dynamic EQ", "Low-Mid Control",
                "Reduce intermittent buildup near 300 Hz. Tune Frequency and Threshold; quiet material should pass "
                "with little reduction.",
                { dynamicBell (300.0, 1.0, -28.0, -3.0, 3.0, 20.0, 180.0) }, clipperOff),
        preset (30, "Dynamic EQ", "Harshness Control",
                "Control upper-mid bite and sharp highs only when needed. Adjust both Thresholds to the source level.",
                { dynamicBell (3500.0, 1.1, -28.0, -2.5, 3.0, 8.0, 120.0),
                  dynamicBell (8000.0, 1.4, -32.0, -2.0, 3.0, 3.0, 90.0) },
                clipperOff),
        preset (32, "KESTRUM", "Vocal Tube Body",
                "Lower-mid Tube warmth with Upward Mass BODY that thickens the voice without flattening transients.",
                { saturatedBell (350.0, 0.45, { warmTube, 10.0, 0.35, -1.0, 0.4, 0.0, 80.0, 6000.0 }) }, clipperOff),
        preset (33, "KESTRUM", "Vocal Tape Presence",
                "Focused TAPE HF Silk Glue articulation. Adjust GRAMS against bypass while the dry vocal stays full "
                "range.",
                { saturatedBell (2800.0, 0.6, { warmTape, 10.0, 0.3, 0.5, 0.2, 0.0, 800.0, 14000.0 }) }, clipperOff),
        preset (
            62, "KESTRUM", "Vocal Silk Tube",
            "TUBE HF airy 2nd-harmonic sheen and subtle stereo bloom for modern vocals without upper harshness.",
            { lowCutBand (75.0), saturatedBell (3200.0, 0.5, { warmTube, 11.0, 0.32, 0.5, 0.2, 0.0, 600.0, 18000.0 }) },
            clipperOff),
        preset (39, "KESTRUM", "Lead Tube Warmth",
                "Broad Tube character with Upward Mass BODY for lean leads and keys without losing pick/key attack.",
                { saturatedBell (700.0, 0.5, { warmTube, 12.0, 0.35, -1.0, 0.3, 0.0, 120.0, 6500.0 }) }, clipperOff),
        preset (42, "KESTRUM", "Bass Readable Notes",
                "Tube harmonics plus Upward Mass BODY and gentle DYNAMICS. Tune Frequency to the notes; adjust GRAMS "
                "in the mix.",
                { saturatedBell (180.0, 0.35, { warmTube, 16.0, 0.65, 0.0, 0.35, 0.1, 80.0, 4500.0 }) }, clipperOff),
        preset (43, "KESTRUM", "808 Audible Weight",
                "Sub warmth with Upward Mass BODY and upper harmonic definition for small-speaker translation.",
                { saturatedBell (65.0, 0.35, { warmTube, 18.0, 0.75, 0.0, 0.25, 0.0, 100.0, 3500.0 }) }, clipperOff),
        preset (
            63, "KESTRUM", "Kick Punch (Transient Tape)",
            "Transient-only Tape snap paired with sub weight. Keeps tail clean while adding punchy attack.",
            { band (bell, 60.0, 1.5, 0.9),
              transientOnly (saturatedBell (1600.0, 0.55, { warmTape, 12.0, 0.4, 0.5, 0.2, 0.0, 400.0, 10000.0 })) },
            clipperOff),
        preset (45, "KESTRUM", "Snare Full Crack",
                "Tube Upward Mass body plus a TAPE HF Silk Glue crack band. Balance the two GRAMS controls "
                "separately.",
                { saturatedBell (200.0, 0.7, { warmTube, 12.0, 0.35, -0.5, 0.35, 0.0, 100.0, 5000.0 }),
                  saturatedBell (3200.0, 1.0, { warmTape, 9.0, 0.18, 0.5, 0.15, 0.0, 1200.0, 14000.0 }) },
                clipperOff),
        preset (46, "KESTRUM", "Drum Bus Cohesion",
                "Broad parallel Tape density with Upward Mass BODY and mild DYNAMICS. Kick and snare transients stay "
                "crisp.",
                { saturatedBell (700.0, 0.25, { warmTape, 10.0, 0.3, -0.5, 0.3, 0.1, 80.0, 9000.0 }) }, clipperOff),
        preset (64, "KESTRUM", "Synth Wide Glow (Side Tube)",
                "Side-channel TUBE HF bloom for wide pads and synths while leaving the mono center untouched.",
                { saturatedBell (2800.0, 0.4, { warmTube, 12.0, 0.35, 0.6, 0.25, 0.0, 300.0, 18000.0 }, side) },
                clipperOff),
        preset (53, "KESTRUM", "Bass Bulk Grit",
                "Strong BULK distortion paired with Upward Mass BODY for weight and midrange growl. Blend with GRAMS.",
                { withBulk (saturatedBell (120.0, 0.25, { warmTube, 24.0, 0.65, 0.0, 0.3, 0.0, 90.0, 5000.0 })) },
                clipperOff),
        preset (
            54, "KESTRUM", "Clean Bus Density",
            "Parallel CLEAN density and Upward Mass BODY for groups and buses. Compare at matched level.",
            { withCleanDense (saturatedBell (700.0, 0.2, { warmTube, 8.0, 0.28, 0.0, 0.35, 0.08, 40.0, 16000.0 })) },
            clipperOff),
        preset (66, "KESTRUM", "Pure Upward Mass (Inflate)",
                "Standalone zero-Drive Upward Mass (Inflate) for loudness and fullness without flattening "
                "transients. Tune BODY and GRAMS.",
                { withCleanDense (saturatedBell (600.0, 0.2, { warmTape, 0.0, 1.0, 0.0, 0.8, 0.0, 0.0, 24000.0 })) },
                clipperOff),
        preset (67, "KESTRUM", "808 Upward Mass",
                "Dense 808 sub and low-mid Upward Mass with gentle Tape warmth while preserving the initial knock. "
                "Move Frequency to the root note.",
                { saturatedBell (65.0, 0.45, { warmTape, 8.0, 0.8, -1.0, 0.75, 0.0, 0.0, 4500.0 }) }, clipperOff),
        preset (68, "KESTRUM", "Vocal Air & Stereo Bloom",
                "TUBE HF airy 2nd-harmonic lift and stereo bloom for centered vocals with full 24 kHz harmonic "
                "headroom. Adjust GRAMS to taste.",
                { lowCutBand (80.0),
                  saturatedBell (4800.0, 0.55, { warmTube, 14.0, 0.32, 1.0, 0.25, 0.0, 1200.0, 24000.0 }) },
                clipperOff),
        preset (69, "KESTRUM", "High-End Silk Glue (Tape HF)",
                "Silky TAPE HF odd-harmonic glue that smooths brittle highs on cymbals, synths and vocals without "
                "losing air.",
                { saturatedBell (4200.0, 0.5, { warmTape, 12.0, 0.35, 0.0, 0.3, 0.0, 1200.0, 20000.0 }) }, clipperOff),
        preset (
            70, "KESTRUM", "Kick Mass & Snap",
            "Upward low-end kick weight that keeps the attack intact, paired with transient-only TAPE HF click. "
            "Tune 75 Hz to the kick.",
            { saturatedBell (75.0, 0.6, { warmTape, 6.0, 0.75, -0.5, 0.75, 0.0, 0.0, 6000.0 }),
              transientOnly (saturatedBell (2800.0, 0.8, { warmTape, 10.0, 0.25, 0.5, 0.2, 0.0, 1000.0, 14000.0 })) },
            clipperOff),
        preset (55, "CLIP", "Drum Peak Clip",
                "Hard clipping with compensated Drive. Adjust Drive for roughly 1-3 dB reduction on the strongest "
                "hits; 4x oversampling.",
                {}, hardClip (4.0, -2.0, 0.5, -4.0)),
        preset (56, "CLIP", "Bass Soft Clip",
                "Soft clipping for bass peaks or extra distortion. Drive and TRIM are initially balanced; increase "
                "Drive to taste.",
                {}, softClip (5.0, -3.0, 0.45, -5.0)),
        preset (57, "CLIP", "Mix Peak Trim",
                "Light hard-clip starting point. Adjust Drive for occasional peak reduction; this is not a true-peak "
                "limiter.",
                {}, hardClip (0.0, -1.0, 0.5, 0.0)),
        preset (58, "Workflow", "Drum Bus Finish",
                "Low-mid cleanup, parallel Tape/Upward Mass texture and compensated hard clipping. Set GRAMS first, "
                "then clip Drive.",
                { band (bell, 300.0, -0.8, 0.8),
                  saturatedBell (900.0, 0.35, { warmTape, 10.0, 0.25, -0.5, 0.25, 0.1, 80.0, 10000.0 }) },
                hardClip (3.0, -2.0, 0.5, -3.0)),
        preset (59, "Workflow", "Bass Into Mix",
                "Gentle rumble cut, parallel BULK harmonics + Upward Mass BODY and soft peak shaping. Balance GRAMS "
                "and clip Drive.",
                { lowCutBand (22.0),
                  withBulk (saturatedBell (120.0, 0.3, { warmTube, 20.0, 0.5, -0.5, 0.25, 0.0, 80.0, 5500.0 })) },
                softClip (2.0, -2.0, 0.35, -2.0)),
        preset (60, "Workflow", "Master Glue (Clean + Clip)",
                "Subtle Side sub cleanup, CLEAN mastering density + Upward Mass and compensated soft peak rounding.",
                { lowCutBand (30.0, side), withCleanDense (saturatedBell (
                                               700.0, 0.25, { warmTube, 6.0, 0.25, 0.0, 0.3, 0.05, 30.0, 16000.0 })) },
                softClip (1.5, -1.0, 0.45, -1.5)),
        preset (61, "Workflow", "Mix Bus Tape 3D",
                "Side sub cleanup, Tape bus cohesion and TUBE HF stereo bloom air for wide, mono-safe 3D depth.",
                { lowCutBand (90.0, side),
                  saturatedBell (600.0, 0.25, { warmTape, 8.0, 0.26, -0.3, 0.25, 0.08, 80.0, 9000.0 }),
                  saturatedBell (4200.0, 0.5, { warmTube, 10.0, 0.2, 0.5, 0.15, 0.0, 1200.0, 20000.0 }) },
                clipperOff),
        preset (65, "Workflow", "Drum Smash (ROIDS Parallel)",
                "Parallel BULK ROIDS grit + Upward Mass blended under dry punch, finished with compensated hard clip.",
                { []
                  {
                      // driveExtra has no builder of its own, so this row makes the band in a
                      // lambda that is called on the spot and sets the field on the local copy
                      // before returning it.
                      auto b = withBulk (
                          saturatedBell (450.0, 0.3, { warmTube, 24.0, 0.24, -0.4, 0.35, 0.12, 60.0, 8000.0 }));
                      b.driveExtra = 2.0;
                      return b;
                  }() },
                hardClip (3.0, -2.0, 0.5, -3.0)),
        preset (71, "Workflow", "Master Inflate + Clip",
                "Side sub cleanup, zero-Drive CLEAN Upward Mass, subtle TUBE HF air bloom and compensated soft peak "
                "rounding.",
                { lowCutBand (28.0, side),
                  withCleanDense (saturatedBell (600.0, 0.2, { warmTape, 0.0, 0.6, 0.0, 0.65, 0.0, 0.0, 24000.0 })),
                  saturatedBell (4800.0, 0.5, { warmTube, 9.0, 0.18, 0.5, 0.15, 0.0, 1500.0, 24000.0 }) },
                softClip (1.5, -1.0, 0.45, -1.5)),
        preset (72, "Workflow", "Vocal Chain (Body + Air)",
                "Low rumble cut, lower-mid Tube Upward Mass for vocal weight and TUBE HF airy stereo bloom on top.",
                { lowCutBand (80.0), saturatedBell (320.0, 0.5, { warmTube, 8.0, 0.45, -0.5, 0.55, 0.0, 0.0, 5000.0 }),
                  saturatedBell (5000.0, 0.55, { warmTube, 12.0, 0.28, 0.8, 0.2, 0.0, 1500.0, 24000.0 }) },
                clipperOff),
    } };
}

// Sets the "value" of the "PARAM" child with the given id; a missing child is left alone.
void setTreeValue (juce::ValueTree& tree, const juce::String& parameterId, double value)
{
    // Finds the first child whose "id" matches, scanning from the start for every value written.
    // This is why the tree must already hold a child for each parameter before a preset is laid
    // over it.
    auto child = tree.getChildWithProperty ("id", parameterId);
    if (child.isValid())
        child.setProperty ("value", value, nullptr);
}

// bandIndex counts from 0; bandParameterId turns it and the short name into the full parameter id,
// so the naming scheme stays in one place.
void setTreeBandValue (juce::ValueTree& tree, int bandIndex, const char* name, double value)
{
    setTreeValue (tree, bandParameterId (bandIndex, name), value);
}

// Tree values are stored as doubles throughout, so switches become exactly 1.0 or 0.0.
double flag (bool on)
{
    return on ? 1.0 : 0.0;
}

// Writes a band's whole setting, including the dynamics and saturation values of features that are
// off, so those take the BandSettings defaults and not the parameter defaults. The harmonics range
// is the exception. "enabled" is written as 1 whatever the struct holds, so the caller must pass
// used bands only.
void writeBand (juce::ValueTree& tree, int b, const BandSettings& s)
{
    // Keeps the index inside the seven slopes that the three parameters below can express; 9 would
    // be stored as 6.
    const auto slopeIndex = juce::jlimit (0, 6, (int) s.slopeIndex);
    setTreeBandValue (tree, b, "enabled", 1.0);
    setTreeBandValue (tree, b, "type", s.type);
    setTreeBandValue (tree, b, "frequency", s.frequency);
    setTreeBandValue (tree, b, "gain", s.gain);
    setTreeBandValue (tree, b, "q", s.q);
    setTreeBandValue (tree, b, "channel", s.channel);
    setTreeBandValue (tree, b, "component", s.component);
    // One index is spread over three parameters. 0 to 3 go straight into "slope" with the others
    // at 0. From 4 on "slope" stays at 3: index 4 sets "slope72" to 1, while 5 and 6 leave it at 0
    // and set "cutSlopeExtra" to 1 and 2. All three are written each time so that no two of the
    // extensions are on together.
    setTreeBandValue (tree, b, "slope", std::min (slopeIndex, 3));
    setTreeBandValue (tree, b, "slope72", flag (slopeIndex == 4));
    setTreeBandValue (tree, b, "cutSlopeExtra", slopeIndex >= 5 ? slopeIndex - 4 : 0);
    setTreeBandValue (tree, b, "shelfShape", s.shelfShape);
    setTreeBandValue (tree, b, "shelfSlope", s.shelfSlope);
    setTreeBandValue (tree, b, "cutResonance", flag (s.cutResonance));
    setTreeBandValue (tree, b, "dynamic", flag (s.dynamic));
    setTreeBandValue (tree, b, "external", flag (s.external));
    setTreeBandValue (tree, b, "threshold", s.threshold);
    setTreeBandValue (tree, b, "range", s.range);
    setTreeBandValue (tree, b, "ratio", s.ratio);
    setTreeBandValue (tree, b, "attack", s.attack);
    setTreeBandValue (tree, b, "release", s.release);
    setTreeBandValue (tree, b, "knee", s.knee);
    setTreeBandValue (tree, b, "kestrum", flag (s.kestrum));
    setTreeBandValue (tree, b, "kestrumOnly", flag (s.only));
    setTreeBandValue (tree, b, "kestrumDrive", s.drive);
    setTreeBandValue (tree, b, "kestrumDriveExtra", s.driveExtra);
    setTreeBandValue (tree, b, "kestrumDriveBoost", s.driveBoost);
    setTreeBandValue (tree, b, "kestrumMode", s.mode);
    // The band struct holds fractions and these parameters hold percentages: a mix of 0.35 is
    // stored as 35. Body and dynamics below follow the same rule.
    setTreeBandValue (tree, b, "kestrumMix", s.mix * 100.0);
    setTreeBandValue (tree, b, "kestrumBody", s.body * 100.0);
    setTreeBandValue (tree, b, "kestrumDynamics", s.dynamics * 100.0);
    setTreeBandValue (tree, b, "kestrumColor", s.color);
    setTreeBandValue (tree, b, "kestrumCleanDense", flag (s.cleanDense));
    setTreeBandValue (tree, b, "kestrumBulk", flag (s.bulk));

    // A band without saturation keeps the harmonics range the user would start from.
    if (s.kestrum)
    {
        setTreeBandValue (tree, b, "kestrumHarmonicsLow", s.harmonicsLow);
        setTreeBandValue (tree, b, "kestrumHarmonicsHigh", s.harmonicsHigh);
    }
}

// Runs for presets with the clipper off as well, which makes the result independent of the
// parameter defaults. Unlike the band mix, "clipMix" is stored as the fraction itself, so full mix
// is 1.0 and not 100.
void writeClipper (juce::ValueTree& tree, const FactoryPresetDefinition& p)
{
    setTreeValue (tree, "clipEnabled", flag (p.clipEnabled));
    setTreeValue (tree, "clipDrive", p.clipDrive);
    setTreeValue (tree, "clipThreshold", p.clipThreshold);
    setTreeValue (tree, "clipSoftness", p.clipSoftness);
    setTreeValue (tree, "clipOutput", p.clipOutput);
    setTreeValue (tree, "clipMix", p.clipMix);
    setTreeValue (tree, "clipMode", p.clipMode);
    setTreeValue (tree, "clipOS", p.clipOS);
}

// The vectors are function statics, so the returned reference stays valid after the call. An id
// without bands, such as 3, gets the empty vector, and the caller's loop then enables nothing.
const std::vector<double>& workspaceFrequencies (int id)
{
    static const std::vector<double> none;
    static const std::vector<double> four { 80.0, 400.0, 2000.0, 10000.0 };
    static const std::vector<double> eight { 40.0, 100.0, 250.0, 630.0, 1600.0, 4000.0, 10000.0, 18000.0 };
    static const std::vector<double> sixteen { 25.0,   40.0,   63.0,   100.0,  160.0,  250.0,   400.0,   630.0,
                                               1000.0, 1600.0, 2500.0, 4000.0, 6300.0, 10000.0, 15000.0, 20000.0 };
    switch (id)
    {
        case 4:
            return four;
        case 5:
            return eight;
        case 6:
            return sixteen;
        default:
            return none;
    }
}

// Both ends of the range are included.
bool isWorkspace (int id)
{
    return id >= firstWorkspaceId && id <= lastWorkspaceId;
}
} // namespace

// The table is built on the first call, and the language makes that initialisation thread-safe. It
// is constant and lives until the program ends, so pointers to its entries can be kept.
const std::array<FactoryPresetDefinition, numFactoryPresets>& factoryPresetTable()
{
    static const auto table = buildTable();
    return table;
}

// A linear search that returns a pointer into the static table, or nullptr for an unknown id. The
// parameter is unsigned, so callers holding a signed id test for negative values before casting;
// -1 would otherwise be looked up as 4294967295.
const FactoryPresetDefinition* factoryPresetDefinition (unsigned int id)
{
    for (const auto& p : factoryPresetTable())
        if ((unsigned int) p.id == id)
            return &p;
    return nullptr;
}

int factoryPresetMenuId (int id)
{
    // Workspaces have no table entry and must be handled before the lookup below, which would
    // report them as unknown. Ids 3 to 6 give menu ids 10 to 13.
    if (isWorkspace (id))
        return id + 7;
    if (id < 0 || factoryPresetDefinition ((unsigned int) id) == nullptr)
        return 0;
    // Ids 0 to 2 become 1 to 3. The next id in the table is 12, which becomes 25, and 72 becomes
    // 85, so these numbers stay clear of the workspaces' 10 to 13. The result 0 is kept for an
    // unknown preset.
    return id <= 2 ? id + 1 : id + 13;
}

juce::String workspaceName (int id)
{
    switch (id)
    {
        case 3:
            return "Clean";
        case 4:
            return "4 Band";
        case 5:
            return "8 Band";
        case 6:
            return "16 Band";
        default:
            return {};
    }
}

// Returns an invalid tree for an id that is neither a preset nor a workspace, so the caller has to
// check isValid before using it. The processor is only read for its parameter list and defaults;
// its current values do not enter the tree.
juce::ValueTree makeFactoryPresetTree (const juce::AudioProcessor& processor, int id)
{
    const auto* definition = id >= 0 ? factoryPresetDefinition ((unsigned int) id) : nullptr;
    if (definition == nullptr && !isWorkspace (id))
        return {};

    juce::ValueTree tree ("VOREL_PARAMETERS");
    for (auto* p : processor.getParameters())
    {
        // Parameters without a range have no plain-value conversion and are left out of the tree.
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
        {
            juce::ValueTree child ("PARAM");
            child.setProperty ("id", ranged->getParameterID(), nullptr);
            // getDefaultValue is normalised to 0 to 1, while the preset values written later are
            // in plain units such as Hz and dB. Converting here keeps one unit for the whole tree.
            child.setProperty ("value", (double) ranged->convertFrom0to1 (ranged->getDefaultValue()), nullptr);
            tree.appendChild (child, nullptr);
        }
    }

    // A workspace switches on flat bells at the listed frequencies, with type 0, 0 dB gain and Q
    // 1. Everything else, the clipper included, stays at its default, and the clean workspace is
    // the default tree unchanged.
    if (definition == nullptr)
    {
        const auto& frequencies = workspaceFrequencies (id);
        for (size_t b = 0; b < frequencies.size(); ++b)
        {
            setTreeBandValue (tree, (int) b, "enabled", 1.0);
            setTreeBandValue (tree, (int) b, "type", 0.0);
            setTreeBandValue (tree, (int) b, "frequency", frequencies[b]);
            setTreeBandValue (tree, (int) b, "gain", 0.0);
            setTreeBandValue (tree, (int) b, "q", 1.0);
        }
        return tree;
    }

    // The smaller of the two counts keeps the index inside the array. Bands past it are not
    // written and so keep the parameter defaults.
    for (int b = 0; b < std::min (definition->bandCount, (int32_t) definition->bands.size()); ++b)
        writeBand (tree, b, definition->bands[(size_t) b]);
    writeClipper (tree, *definition);
    return tree;
}
