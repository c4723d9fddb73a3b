// vesthost: loads a VST3 bundle as a DAW does and prints what a host sees, as JSON.
//
//   vesthost info    <bundle>                identity, factory classes, buses, accepted layouts, latency, tail
//   vesthost params  <bundle>                every parameter in host order
//   vesthost process <bundle> [options]      runs a signal through the plug-in and measures the result
//       --signal impulse|sine|noise|silence  (default sine)    --rate <Hz> (48000)   --block <samples> (512)
//       --seconds <s> (1)   --mono   --input <file.wav>   --output <file.wav>
//   vesthost state   <bundle> [--save <file>] [--load <file>]   round-trips the plug-in state
//   vesthost editor  <bundle> [--size <W>x<H>] [--seconds <s>]   opens the plug-in's view at (0, 0)
//       while audio runs: its size and whether it can resize, the size after --size, and on
//       close the plug-in's "EditorUI" state; the window stays open for --seconds (1)
//       --signal sine|noise (sine)   --level <dBFS peak> (-12)   --rate <Hz> (48000): the audio
//       processed while the view is open   --screenshot <file.png>: the window just before it closes
//       --hold-drag <x>,<y>,<x2>,<y2>: presses the left button at (x, y) of the view, drags to
//       (x2, y2) and closes the view with the button still held; on close it prints the edits
//       (change gestures) the plug-in began and ended for each parameter
//
// Every command takes --set <parameterId>=<display text> (repeatable), applied after loading.

#include "GestureCounter.h"
#include "HostedEditorView.h"
#include "HostedPlugin.h"
#include "X11DisplayPreparation.h"
#include "X11PointerInput.h"
#include "X11Screenshot.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>

namespace
{
using Object = juce::DynamicObject;

// A juce::var holds the DynamicObject by reference count, so copies of the returned var share one
// object, and adding an entry to an array does not duplicate its properties.
juce::var makeObject()
{
    return juce::var (new Object());
}

// The var must hold a DynamicObject, as one from makeObject() does, because the pointer is used
// without a null check. Setting a key a second time replaces its value.
void set (juce::var& object, const juce::Identifier& key, const juce::var& value)
{
    object.getDynamicObject()->setProperty (key, value);
}

juce::String layoutName (const juce::AudioChannelSet& set)
{
    return set.isDisabled() ? juce::String ("disabled") : set.getDescription();
}

juce::var describeFactory (const ModuleFactoryInfo& info)
{
    auto factory = makeObject();
    set (factory, "vendor", info.vendor);
    set (factory, "url", info.url);
    set (factory, "email", info.email);
    set (factory, "flags", info.flags);

    juce::Array<juce::var> classes;
    for (const auto& c : info.classes)
    {
        auto entry = makeObject();
        set (entry, "name", c.name);
        set (entry, "category", c.category);
        set (entry, "subCategories", c.subCategories);
        set (entry, "vendor", c.vendor);
        set (entry, "version", c.version);
        set (entry, "sdkVersion", c.sdkVersion);
        set (entry, "classId", c.classId);
        set (entry, "cardinality", c.cardinality);
        // juce::var has no unsigned 32-bit constructor, so the flags are cast to pick one of its
        // integer types.
        set (entry, "classFlags", (int) c.classFlags);
        classes.add (entry);
    }
    set (factory, "classes", classes);
    return factory;
}

// Builds the whole answer of the info command. The plug-in answers for its identity, buses,
// layouts and timing, while the factory data is read separately from the bundle on disk.
juce::var describeInfo (HostedPlugin& plugin, const juce::File& bundle)
{
    auto root = makeObject();
    const auto identity = plugin.getIdentity();
    set (root, "name", identity.name);
    set (root, "vendor", identity.vendor);
    set (root, "category", identity.category);
    set (root, "version", identity.version);
    set (root, "format", identity.formatName);
    set (root, "isInstrument", identity.isInstrument);
    set (root, "acceptsMidi", identity.acceptsMidi);
    set (root, "producesMidi", identity.producesMidi);
    set (root, "isMidiEffect", identity.isMidiEffect);
    set (root, "numPrograms", identity.numPrograms);
    set (root, "programNames", juce::var (identity.programNames));

    ModuleFactoryInfo factory;
    // A factory that cannot be read does not fail the command: the reason goes under
    // "factoryError" in place of "factory", and the remaining fields are still filled in.
    juce::String error;
    if (HostedPlugin::readFactoryInfo (bundle, factory, error))
        set (root, "factory", describeFactory (factory));
    else
        set (root, "factoryError", error);

    juce::Array<juce::var> buses;
    for (const auto& bus : plugin.getBuses())
    {
        auto entry = makeObject();
        set (entry, "direction", bus.isInput ? "input" : "output");
        set (entry, "index", bus.index);
        set (entry, "name", bus.name);
        set (entry, "layout", layoutName (bus.layout));
        set (entry, "channels", bus.layout.size());
        set (entry, "enabled", bus.enabled);
        set (entry, "enabledByDefault", bus.enabledByDefault);
        set (entry, "main", bus.isMain);
        buses.add (entry);
    }
    set (root, "buses", buses);

    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto off = juce::AudioChannelSet::disabled();
    struct Candidate
    {
        juce::AudioChannelSet in, sidechain, out;
    };
    // Each row is main input, sidechain, main output. The rows cover matching widths without a
    // sidechain, the same with mono or stereo sidechains, and the two width changes, mono to
    // stereo and stereo to mono. Each is a query through isLayoutAccepted(), not a change made
    // with applyLayout().
    const Candidate candidates[] = { { stereo, off, stereo },  { mono, off, mono },    { stereo, stereo, stereo },
                                     { stereo, mono, stereo }, { mono, stereo, mono }, { mono, mono, mono },
                                     { mono, off, stereo },    { stereo, off, mono } };

    juce::Array<juce::var> layouts;
    for (const auto& c : candidates)
    {
        auto entry = makeObject();
        set (entry, "input", layoutName (c.in));
        set (entry, "sidechain", layoutName (c.sidechain));
        set (entry, "output", layoutName (c.out));
        set (entry, "accepted", plugin.isLayoutAccepted (HostedPlugin::makeLayout (c.in, c.sidechain, c.out)));
        layouts.add (entry);
    }
    set (root, "layouts", layouts);

    set (root, "numParameters", plugin.getInstance().getParameters().size());
    // The key is left out when the plug-in has no bypass parameter, so a reader must test for its
    // presence.
    if (auto* bypass = plugin.getBypassParameter())
        set (root, "bypassParameter", bypass->getName (1024));
    set (root, "latencySamples", plugin.getLatencySamples());
    set (root, "tailSeconds", plugin.getTailSeconds());
    return root;
}

juce::var describeParameters (const HostedPlugin& plugin)
{
    juce::Array<juce::var> list;
    for (const auto& p : plugin.getParameters())
    {
        auto entry = makeObject();
        set (entry, "index", p.index);
        // The ID is an unsigned 32-bit number. Widening it to 64 bits keeps values from 2147483648
        // upwards positive in the JSON, where an int would turn them negative.
        set (entry, "id", (juce::int64) p.vstId);
        set (entry, "name", p.name);
        set (entry, "label", p.label);
        set (entry, "default", p.defaultValue);
        set (entry, "defaultText", p.defaultText);
        set (entry, "value", p.value);
        set (entry, "valueText", p.valueText);
        set (entry, "steps", p.numSteps);
        set (entry, "discrete", p.discrete);
        set (entry, "automatable", p.automatable);
        set (entry, "bypass", p.isBypass);

        // The display texts are keyed by the normalised value with two decimals, so the default
        // points become "0.00", "0.25", "0.50", "0.75" and "1.00". Points that round to the same
        // two decimals would share a key, and the later text would replace the earlier one.
        auto texts = makeObject();
        for (const auto& [value, text] : p.valueTexts)
            set (texts, juce::String (value, 2), text);
        set (entry, "texts", texts);
        list.add (entry);
    }
    return list;
}

// Returns the argument that follows the first occurrence of name, so the first of several repeats
// wins. A name that is absent or stands last gives the fallback. The value may begin with a dash,
// which lets "--level -12" work.
juce::String optionValue (const juce::StringArray& args, const juce::String& name, const juce::String& fallback)
{
    const auto index = args.indexOf (name);
    return (index >= 0 && index + 1 < args.size()) ? args[index + 1] : fallback;
}

// Makes a test signal that is the same on each run. Sine and noise peak at about 0.5, which leaves
// 6 dB of headroom, while the impulse is a single full-scale sample in each channel. A kind that
// matches no branch leaves the cleared buffer, and that is how "silence" works.
juce::AudioBuffer<float> makeSignal (const juce::String& kind, int channels, int numSamples, double sampleRate)
{
    juce::AudioBuffer<float> signal (channels, numSamples);
    signal.clear();
    // The fixed seed makes the noise repeatable between runs. One generator serves all channels in
    // turn, so the channels get different noise.
    juce::Random random (1234);

    for (int channel = 0; channel < channels; ++channel)
    {
        auto* data = signal.getWritePointer (channel);
        for (int i = 0; i < numSamples; ++i)
        {
            // The sine rises by 10 Hz per channel, 997 Hz in the first and 1007 Hz in the second,
            // so swapped or mixed channels show up in the comparison with the input.
            if (kind == "impulse")
                data[i] = i == 0 ? 1.0f : 0.0f;
            else if (kind == "noise")
                data[i] = 0.5f * (random.nextFloat() * 2.0f - 1.0f);
            else if (kind == "sine")
                data[i] = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * (997.0 + 10.0 * channel) * i /
                                                   sampleRate);
        }
    }
    return signal;
}

// On success the buffer takes the file's channel count and length, and sampleRate is overwritten
// with the file's rate. When no reader can be made, both are left as they were.
bool readWav (const juce::File& file, juce::AudioBuffer<float>& buffer, double& sampleRate)
{
    juce::WavAudioFormat wav;
    // The stream is handed over to the format: the reader owns it on success, and the true
    // argument has it deleted when no reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return false;
    buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    sampleRate = reader->sampleRate;
    return true;
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    // An output stream on an existing file starts at its end, so the old file has to go first or
    // the new WAV data would be appended to it.
    file.deleteFile();
    juce::WavAudioFormat wav;
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    // The stream is still owned by the unique_ptr here, because a failed createWriterFor leaves
    // deleting it to the caller.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), 32, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns the stream now
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

// Settles the layout, obtains an input signal, runs it through the plug-in and compares output
// with input. Returns the exit code; on failure the reason is put in out under "error", which main
// prints like any other result.
int runProcess (HostedPlugin& plugin, const juce::StringArray& args, juce::var& out)
{
    // Not const, because readWav replaces it with the rate of the file, which then overrides
    // --rate for both the run and the written output.
    auto sampleRate = optionValue (args, "--rate", "48000").getDoubleValue();
    // Text that is not a number parses as 0, so the lower bound turns it, like zero or a negative
    // size, into blocks of one sample.
    const auto blockSize = juce::jmax (1, optionValue (args, "--block", "512").getIntValue());
    const auto seconds = optionValue (args, "--seconds", "1").getDoubleValue();
    const bool mono = args.contains ("--mono");
    const auto inputFile = optionValue (args, "--input", {});
    const auto outputFile = optionValue (args, "--output", {});

    const auto channelSet = mono ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    // The layout has to be agreed before the plug-in is prepared. Its width comes from --mono
    // alone, not from the channels of an input file.
    if (!plugin.applyLayout (HostedPlugin::makeLayout (channelSet, juce::AudioChannelSet::disabled(), channelSet)))
    {
        set (out, "error", "the plug-in refused the layout");
        return 1;
    }

    juce::AudioBuffer<float> input;
    if (inputFile.isNotEmpty())
    {
        if (!readWav (juce::File::getCurrentWorkingDirectory().getChildFile (inputFile), input, sampleRate))
        {
            set (out, "error", "cannot read " + inputFile);
            return 1;
        }
    }
    else
    {
        // At least one sample is made, even for zero seconds. Half a second at 48000 Hz gives
        // 24000 samples.
        input = makeSignal (optionValue (args, "--signal", "sine"), channelSet.size(),
                            juce::jmax (1, (int) (seconds * sampleRate)), sampleRate);
    }

    const auto output = plugin.processSignal (input, sampleRate, blockSize);
    const auto latency = plugin.getLatencySamples();

    // The sums and peaks run over all channels together. The loop follows the output's size and
    // reads the input at the same positions, so it relies on the output being no longer than the
    // input.
    double peakIn = 0.0, peakOut = 0.0, sumIn = 0.0, sumOut = 0.0, maxDifference = 0.0;
    bool finite = true;
    for (int channel = 0; channel < output.getNumChannels(); ++channel)
    {
        for (int i = 0; i < output.getNumSamples(); ++i)
        {
            const double y = output.getSample (channel, i);
            const double x = channel < input.getNumChannels() ? input.getSample (channel, i) : 0.0;
            // Undoes the reported delay: with a latency of 64, output sample 64 is compared with
            // input sample 0, and the 64 samples before it with silence. A plug-in that passes
            // audio unchanged and reports its latency correctly therefore gives a difference of 0.
            const double aligned =
                (channel < input.getNumChannels() && i >= latency) ? input.getSample (channel, i - latency) : 0.0;
            // Checked separately because std::max keeps its first argument when the second is NaN,
            // so a NaN would not show in peakOut or maxDifference.
            finite = finite && std::isfinite (y);
            peakIn = std::max (peakIn, std::abs (x));
            peakOut = std::max (peakOut, std::abs (y));
            sumIn += x * x;
            sumOut += y * y;
            maxDifference = std::max (maxDifference, std::abs (y - aligned));
        }
    }

    // Both RMS values divide by the output's sample count, with at least 1 to avoid dividing by
    // zero. One second of the default sine at 48000 Hz gives an rmsIn of about 0.354, which is 0.5
    // divided by the square root of 2.
    const auto count = juce::jmax (1, output.getNumChannels() * output.getNumSamples());
    set (out, "sampleRate", sampleRate);
    set (out, "blockSize", blockSize);
    set (out, "channels", output.getNumChannels());
    set (out, "samples", output.getNumSamples());
    set (out, "latencySamples", latency);
    set (out, "tailSeconds", plugin.getTailSeconds());
    set (out, "peakIn", peakIn);
    set (out, "peakOut", peakOut);
    set (out, "rmsIn", std::sqrt (sumIn / count));
    set (out, "rmsOut", std::sqrt (sumOut / count));
    set (out, "maxDifferenceToAlignedInput", maxDifference);
    set (out, "allFinite", finite);

    // The measurements are already in out, so a failed write adds "error" beside them instead of
    // losing them.
    if (outputFile.isNotEmpty() &&
        !writeWav (juce::File::getCurrentWorkingDirectory().getChildFile (outputFile), output, sampleRate))
    {
        set (out, "error", "cannot write " + outputFile);
        return 1;
    }
    return 0;
}

// Takes the state, gives it back and takes it again, then reports whether bytes and parameter
// values survived. A mismatch is a finding in the JSON and does not change the exit code;
// unreadable or unwritable files do.
int runState (HostedPlugin& plugin, const juce::StringArray& args, juce::var& out)
{
    const auto loadFile = optionValue (args, "--load", {});
    if (loadFile.isNotEmpty())
    {
        juce::MemoryBlock loaded;
        if (!juce::File::getCurrentWorkingDirectory().getChildFile (loadFile).loadFileAsData (loaded))
        {
            set (out, "error", "cannot read " + loadFile);
            return 1;
        }
        // main has applied the --set values by now, so the loaded state comes on top of them, and
        // the round trip below starts from the result.
        plugin.setState (loaded);
    }

    // Reads the live normalised values at each call, in the instance's parameter order, so two
    // results can be compared element by element.
    const auto values = [&plugin]
    {
        std::vector<float> result;
        for (auto* parameter : plugin.getInstance().getParameters())
            result.push_back (parameter->getValue());
        return result;
    };

    const auto before = values();
    const auto state = plugin.getState();
    plugin.setState (state);
    const auto again = plugin.getState();
    // An exact float comparison: a value that comes back with the slightest rounding counts as
    // changed.
    const auto parametersEqual = before == values();

    set (out, "stateBytes", (int) state.getSize());
    set (out, "restoredStateIdentical", state == again);
    set (out, "parametersUnchanged", parametersEqual);

    const auto saveFile = optionValue (args, "--save", {});
    // Writes the state taken before the round trip, not the second one, so the saved bytes are
    // those counted in "stateBytes".
    if (saveFile.isNotEmpty() && !juce::File::getCurrentWorkingDirectory().getChildFile (saveFile).replaceWithData (
                                     state.getData(), state.getSize()))
    {
        set (out, "error", "cannot write " + saveFile);
        return 1;
    }
    return 0;
}

juce::var describeSize (juce::Rectangle<int> size)
{
    auto entry = makeObject();
    set (entry, "width", size.getWidth());
    set (entry, "height", size.getHeight());
    return entry;
}

// Copies the tree's own properties and leaves out its child trees.
juce::var describeTree (const juce::ValueTree& tree)
{
    auto entry = makeObject();
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        set (entry, name, tree[name]);
    }
    return entry;
}

// Checks its options before anything is opened, then runs audio and view together, optionally
// drags with the mouse, and closes the view before collecting results. The order of the closing
// steps matters, since the plug-in's behaviour on close is part of what is measured.
int runEditor (HostedPlugin& plugin, const juce::StringArray& args, juce::var& out)
{
    const auto seconds = juce::jmax (0.0, optionValue (args, "--seconds", "1").getDoubleValue());
    const auto sizeText = optionValue (args, "--size", {});
    // The x is matched in either case, so "800X600" also gives 800 and 600. Without an x the whole
    // text is taken as the width and the height parses as 0, which the check below rejects.
    const auto requestedWidth = sizeText.upToFirstOccurrenceOf ("x", false, true).getIntValue();
    const auto requestedHeight = sizeText.fromFirstOccurrenceOf ("x", false, true).getIntValue();
    if (sizeText.isNotEmpty() && (requestedWidth <= 0 || requestedHeight <= 0))
    {
        set (out, "error", "--size takes <width>x<height>");
        return 1;
    }

    const auto signalName = optionValue (args, "--signal", "sine");
    if (signalName != "sine" && signalName != "noise")
    {
        set (out, "error", "--signal takes sine or noise");
        return 1;
    }
    const auto levelDb = (float) optionValue (args, "--level", "-12").getDoubleValue();
    // The level is limited to -120 to 0 dBFS, so the peak cannot exceed full scale. The default of
    // -12 gives a gain of about 0.251, and decibelsToGain returns exactly 0 from -100 dB down.
    const auto peak = juce::Decibels::decibelsToGain (juce::jlimit (-120.0f, 0.0f, levelDb));
    const auto rate = optionValue (args, "--rate", "48000").getDoubleValue();
    // Written as a negated range so that NaN, for which both comparisons are false, is rejected
    // too.
    if (!(rate >= 8000.0 && rate <= 768000.0))
    {
        set (out, "error", "--rate takes 8000 to 768000 Hz");
        return 1;
    }
    const auto screenshotFile = optionValue (args, "--screenshot", {});
    // Without the option the text is empty and gives no tokens, which means no drag; otherwise
    // there must be exactly four.
    const auto holdDrag = juce::StringArray::fromTokens (optionValue (args, "--hold-drag", {}), ",", {});
    if (!holdDrag.isEmpty() && holdDrag.size() != 4)
    {
        set (out, "error", "--hold-drag takes <x>,<y>,<x2>,<y2>");
        return 1;
    }
    // Created before the view opens, so it is in place before a user edit can start. Being
    // declared ahead of audio and view, it is also destroyed after them.
    const GestureCounter gestures (plugin.getInstance());

    BackgroundAudio audio (plugin, rate, 512, peak, 997.0, signalName == "noise");
    HostedEditorView view (plugin);
    if (!view.open())
    {
        set (out, "error", "the plug-in offers no editor view");
        return 1;
    }

    const auto position = view.getScreenPosition();
    set (out, "x", position.x);
    set (out, "y", position.y);
    set (out, "opened", describeSize (view.getBounds()));
    set (out, "canResize", view.canResize());
    // Reports the size that requestSize returns, which need not be the one asked for.
    if (sizeText.isNotEmpty())
        set (out, "resized", describeSize (view.requestSize (requestedWidth, requestedHeight)));

    X11PointerInput pointer;
    // Stays false when no pointer input is available. The command then carries on without the
    // drag, and the result says so.
    bool dragHeld = false;
    if (!holdDrag.isEmpty() && pointer.isAvailable())
    {
        // Read again because a resize may have moved the view. The drag points are relative to the
        // view, so this origin is added to turn them into screen positions.
        const auto origin = view.getScreenPosition();
        const juce::Point<int> from (holdDrag[0].getIntValue(), holdDrag[1].getIntValue());
        const juce::Point<int> to (holdDrag[2].getIntValue(), holdDrag[3].getIntValue());
        pointer.moveTo (origin + from);
        // Gives the message loop time to handle the move before the button goes down.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        pointer.press();
        // The press has reached the plug-in once it begins an edit; a slow machine may take a while.
        const auto anyBegun = [&gestures]
        {
            for (const auto& [index, counts] : gestures.all())
                if (counts.begun > 0)
                    return true;
            return false;
        };
        // Waits in steps of 10 ms of message loop, up to about 20 seconds, and stops as soon as
        // one parameter has begun an edit. If none does, the drag goes ahead anyway.
        for (int waited = 0; !anyBegun() && waited < 20000; waited += 10)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        // Moves in eight steps with the message loop running between them, so the plug-in sees a
        // drag and not one jump. Multiplying before dividing keeps integer precision: for a
        // distance of 5, the steps reach 0, 1, 1, 2, 3, 3, 4 and 5, whereas 5 / 8 first would stay
        // at 0.
        for (int step = 1; step <= 8; ++step)
        {
            pointer.moveTo (origin + from + (to - from) * step / 8);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        }
        dragHeld = true;
    }

    // Keeps the view open for the requested time with the message loop running, and with the
    // button still down if there was a drag.
    juce::MessageManager::getInstance()->runDispatchLoopUntil ((int) (seconds * 1000.0));
    if (screenshotFile.isNotEmpty())
    {
        const auto size = view.getBounds();
        const auto image = grabX11Window (view.nativeWindowHandle(), size.getWidth(), size.getHeight());
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (screenshotFile);
        bool written = false;
        if (image.isValid())
        {
            // The old file is removed because the stream would append to it. This happens once
            // there is a valid image, so a failed grab leaves an earlier screenshot in place.
            file.deleteFile();
            juce::FileOutputStream stream (file);
            written = stream.openedOk() && juce::PNGImageFormat().writeImageToStream (image, stream);
        }
        auto shot = makeObject();
        set (shot, "written", written);
        set (shot, "width", image.getWidth());
        set (shot, "height", image.getHeight());
        set (out, "screenshot", shot);
    }
    // The view closes while the button is down, so the plug-in has to end its edits without seeing
    // a release. The button is let go afterwards so that it does not stay pressed on the display,
    // and the audio stops last so that it runs through the close.
    view.close();
    if (dragHeld)
        pointer.release();
    audio.stop();

    if (!holdDrag.isEmpty())
    {
        set (out, "dragHeld", dragHeld);
        juce::Array<juce::var> list;
        int begun = 0;
        // Stays true when no gesture was recorded, so it means something only together with a
        // "gesturesBegun" above 0.
        bool allEnded = true;
        const auto& parameters = gestures.getParameters();
        for (const auto& [index, counts] : gestures.all())
        {
            auto entry = makeObject();
            set (entry, "name", juce::isPositiveAndBelow (index, parameters.size()) ? parameters[index]->getName (64)
                                                                                     : juce::String (index));
            set (entry, "begun", counts.begun);
            set (entry, "ended", counts.ended);
            list.add (entry);
            begun += counts.begun;
            // Compared per parameter, so a surplus on one cannot hide a shortage on another: 2
            // begun and 1 ended beside 1 begun and 2 ended gives false, although the totals agree.
            allEnded = allEnded && counts.begun == counts.ended;
        }
        set (out, "gestures", list);
        set (out, "gesturesBegun", begun);
        set (out, "allGesturesEnded", allEnded);
    }

    set (out, "audioBlocks", audio.blocksProcessed());
    set (out, "allFinite", audio.allFinite());
    // The state is taken after the view has closed, so it includes what the plug-in stores on
    // closing. Without such a child tree the key is written as null.
    const auto editorUi = HostedPlugin::componentStateTree (plugin.getState()).getChildWithName ("EditorUI");
    set (out, "EditorUI", editorUi.isValid() ? describeTree (editorUi) : juce::var());
    return 0;
}

// Goes to stderr so that stdout carries nothing but JSON, and returns 2 to tell a wrong call from
// a failed command, which returns 1.
int usage()
{
    std::cerr << "usage: vesthost info|params|process|state|editor <bundle.vst3> [options]\n";
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.size() < 2)
        return usage();

    const auto command = args[0];
    if (!juce::StringArray { "info", "params", "process", "state", "editor" }.contains (command))
        return usage();

    // Before JUCE, or the plug-in's own JUCE, opens its display connection.
    if (command == "editor")
        prepareX11Display();

    // Sets up JUCE's message manager, which loading and the editor need. Declared before the
    // plug-in pointer, it is also destroyed after it.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    // An absolute path passes through getChildFile unchanged; a relative one is resolved against
    // the working directory.
    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (args[1]);

    juce::String error;
    auto plugin = HostedPlugin::load (bundle, 48000.0, 512, error);
    if (plugin == nullptr)
    {
        std::cerr << "vesthost: " << error << "\n";
        return 1;
    }

    // Starts after the command and the bundle. The inner ++i consumes the assignment so it is not
    // looked at as an option, and the loop bound ensures that it exists.
    for (int i = 2; i + 1 < args.size(); ++i)
    {
        if (args[i] != "--set")
            continue;
        const auto assignment = args[++i];
        // Splits at the first equals sign, so the display text may contain more of them:
        // "mode=a=b" sets "mode" to "a=b".
        const auto id = assignment.upToFirstOccurrenceOf ("=", false, false);
        if (!plugin->setParameterFromText (id, assignment.fromFirstOccurrenceOf ("=", false, false)))
        {
            std::cerr << "vesthost: no parameter " << id << "\n";
            return 1;
        }
    }

    juce::var out;
    int result = 0;
    if (command == "info")
        out = describeInfo (*plugin, bundle);
    else if (command == "params")
        out = describeParameters (*plugin);
    else
    {
        out = makeObject();
        if (command == "process")
            result = runProcess (*plugin, args, out);
        else if (command == "state")
            result = runState (*plugin, args, out);
        else
            result = runEditor (*plugin, args, out);
    }

    // Printed for failed commands too, with their "error" entry, over several lines and with up to
    // 9 decimals. std::endl flushes it, so the result is out before the plug-in is destroyed.
    std::cout << juce::JSON::toString (out, false, 9) << std::endl;
    plugin.reset();
    return result;
}
