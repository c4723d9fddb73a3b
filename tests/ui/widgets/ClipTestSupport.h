#pragma once

#include "processor/ProcessorTestSupport.h"
#include "support/DisplayTestSupport.h"
#include "support/ScopedTestFolders.h"
#include "ui/editor/Theme.h"
#include "ui/widgets/ClipOverlay.h"
#include "ui/widgets/ClipStrip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>

namespace cliptest
{
// Levels in dBFS as linear peaks.
inline float gainOf (float decibels)
{
    return std::pow (10.0f, decibels / 20.0f);
}

// A record of symmetric levels: before clipping within +-pre, after it within +-post.
inline ClipHistoryRecord record (uint64_t sequence, float pre, float post, float overDb = 0.0f, uint64_t epoch = 0)
{
    ClipHistoryRecord r;
    r.inputMin = -pre;
    r.inputMax = pre;
    r.outputMin = -post;
    r.outputMax = post;
    r.overDb = overDb;
    r.sequence = sequence;
    r.epoch = epoch;
    r.sampleRate = 48000.0f;
    r.samplesPerRecord = 48;
    return r;
}

// Pushes records first, first + 1, ... of one level into the ring, as the clipper writes them.
inline void push (ClipHistoryRing& ring, uint64_t first, int count, float pre, float post, float overDb = 0.0f,
                  uint64_t epoch = 0)
{
    for (int i = 0; i < count; ++i)
        ring.push (record (first + (uint64_t) i, pre, post, overDb, epoch));
}

// Whether the last undo step is closed: a later recorded change must start a step of its own
// rather than join it. The probe's change is undone again.
inline bool undoStepClosed (VorelEQProcessor& processor)
{
    const auto steps = processor.undoManager.getUndoDescriptions().size();
    auto* mix = processor.parameters.getParameter ("clipMix");
    mix->setValueNotifyingHost (mix->getValue() > 0.5f ? 0.25f : 0.75f);
    processor.parameters.copyState();
    const bool separate = processor.undoManager.getUndoDescriptions().size() == steps + 1;
    processor.undoManager.undo();
    return separate;
}

// Gesture begins and ends and value writes per parameter, as the host sees them.
class ParameterLog : private juce::AudioProcessorParameter::Listener
{
public:
    ParameterLog (VorelEQProcessor& processor, const juce::StringArray& ids)
    {
        for (const auto& id : ids)
            if (auto* parameter = processor.parameters.getParameter (id))
            {
                parameter->addListener (this);
                watched.push_back ({ parameter, id });
            }
    }

    ~ParameterLog() override
    {
        for (auto& w : watched)
            w.first->removeListener (this);
    }

    int begun (const juce::String& id) const { return count (begins, id); }
    int ended (const juce::String& id) const { return count (ends, id); }
    int writes (const juce::String& id) const { return count (values, id); }

private:
    static int count (const std::map<juce::String, int>& counts, const juce::String& id)
    {
        const auto found = counts.find (id);
        return found != counts.end() ? found->second : 0;
    }

    const juce::String* idOf (int index) const
    {
        for (auto& w : watched)
            if (w.first->getParameterIndex() == index)
                return &w.second;
        return nullptr;
    }

    void parameterValueChanged (int index, float) override
    {
        if (auto* id = idOf (index))
            ++values[*id];
    }

    void parameterGestureChanged (int index, bool starting) override
    {
        if (auto* id = idOf (index))
            ++(starting ? begins : ends)[*id];
    }

    std::vector<std::pair<juce::RangedAudioParameter*, juce::String>> watched;
    std::map<juce::String, int> begins, ends, values;
};

// Counts the host notifications of changed view settings (state that is not a parameter).
class HostDisplayCounter : private juce::AudioProcessorListener
{
public:
    explicit HostDisplayCounter (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostDisplayCounter() override { processor.removeListener (this); }

    int nonParameterChanges = 0;

private:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
            ++nonParameterChanges;
    }

    juce::AudioProcessor& processor;
};

// The strip and the overlay as the editor holds them: the strip under a stand-in for the
// graph, the overlay over it, all drawn by one Theme. Records the keys that reach it.
class ClipWindow : public juce::Component
{
public:
    static constexpr int width = 1000;
    static constexpr int graphHeight = 460;

    explicit ClipWindow (VorelEQProcessor& processor) : strip (processor), overlay (processor, strip, graph, theme)
    {
        setLookAndFeel (&theme);
        setWantsKeyboardFocus (true);
        addAndMakeVisible (graph);
        addAndMakeVisible (strip);
        addChildComponent (overlay);
        layOut (92);
    }

    ~ClipWindow() override { setLookAndFeel (nullptr); }

    void layOut (int stripHeight)
    {
        setSize (width, graphHeight + stripHeight);
        graph.setBounds (0, 0, width, graphHeight);
        strip.setBounds (0, graphHeight, width, stripHeight);
        overlay.setBounds (24, 52, width - 48, 380);
    }

    void useTheme (int index, float uiScale = 1.0f)
    {
        theme.setTheme (index);
        theme.uiScale = uiScale;
        sendLookAndFeelChange();
        layOut (strip.getHeight());
    }

    bool keyPressed (const juce::KeyPress& key) override
    {
        keysPassedOn.add (key);
        return true;
    }

    // A point of a child in window (peer) coordinates.
    juce::Point<float> inWindow (const juce::Component& child, juce::Point<float> local) const
    {
        return getLocalPoint (&child, local);
    }

    vorelui::Theme theme;
    juce::Component graph;
    vorelui::ClipStrip strip;
    vorelui::ClipOverlay overlay;
    juce::Array<juce::KeyPress> keysPassedOn;
};

// A ClipWindow on the desktop, driven by mouse, wheel and key events as the window system
// delivers them. Every press gets its own time, a second apart, unless it is meant as a
// double-click.
class ClipDisplayFixture : public ::testing::Test, public ProcessorFixtureBase
{
protected:
    void SetUp() override
    {
        if (!displaytest::displayAvailable())
            GTEST_SKIP() << "no display";
        folders = std::make_unique<ScopedTestFolders>();
        window = std::make_unique<ClipWindow> (*processor);
        window->addToDesktop (0);
        window->setVisible (true);
        displaytest::runMessagesFor (20);
    }

    void TearDown() override
    {
        if (window != nullptr && buttonDown)
            release ({ 1.0f, 1.0f });
        juce::ModifierKeys::currentModifiers = {};
        window.reset();
        processor.reset();
        folders.reset();
    }

    vorelui::ClipStrip& strip() { return window->strip; }
    vorelui::ClipOverlay& overlay() { return window->overlay; }

    void event (juce::Point<float> position, juce::ModifierKeys mods)
    {
        auto* peer = window->getPeer();
        ASSERT_NE (peer, nullptr);
        // Keyboard modifiers reach mouse events through JUCE's current modifiers.
        juce::ModifierKeys::currentModifiers = mods;
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                clock);
    }

    void press (juce::Point<float> position, juce::ModifierKeys extra = {}, bool doubleClick = false)
    {
        clock += doubleClick ? 100 : 1000;
        buttonDown = true;
        event (position, extra.withFlags (juce::ModifierKeys::leftButtonModifier));
    }

    void dragTo (juce::Point<float> position, juce::ModifierKeys extra = {})
    {
        clock += 10;
        event (position, extra.withFlags (juce::ModifierKeys::leftButtonModifier));
    }

    void release (juce::Point<float> position, juce::ModifierKeys extra = {})
    {
        clock += 10;
        buttonDown = false;
        event (position, extra);
    }

    // Drags in steps of at most 4 pixels, as a hand moves.
    void drag (juce::Point<float> from, juce::Point<float> to, juce::ModifierKeys extra = {})
    {
        press (from, extra);
        const auto steps = std::max (1, (int) std::ceil (from.getDistanceFrom (to) / 4.0f));
        for (int i = 1; i <= steps; ++i)
            dragTo (from + (to - from) * ((float) i / (float) steps), extra);
        release (to, extra);
    }

    void wheel (juce::Point<float> position, float deltaY)
    {
        juce::MouseWheelDetails details {};
        details.deltaY = deltaY;
        clock += 1000;
        window->getPeer()->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, position, clock, details);
    }

    bool key (const juce::KeyPress& pressed) { return window->getPeer()->handleKeyPress (pressed); }

    void enableClip (bool on = true) { set ("clipEnabled", on ? 1.0f : 0.0f); }

    // Pushes records and pulls until the display position stands at the newest one.
    void fillHistory (int count, float pre, float post, float overDb = 0.0f)
    {
        auto& ring = processor->clipHistory;
        uint64_t next = strip().history.newestSequence + 1;
        while (count > 0)
        {
            const auto chunk = std::min (count, 2000);
            push (ring, next, chunk, pre, post, overDb, ring.epoch.load());
            next += (uint64_t) chunk;
            count -= chunk;
            strip().pullHistory (false, 0.0);
            strip().pullHistory (false, 10.0);
        }
    }

    juce::Image snapshot (juce::Component& c) { return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f); }

    std::unique_ptr<ScopedTestFolders> folders;
    std::unique_ptr<ClipWindow> window;
    juce::int64 clock = juce::Time::currentTimeMillis();
    bool buttonDown = false;
};
} // namespace cliptest
