// Puts a hosted plug-in's editor on the desktop and runs audio through the same plug-in on a
// second thread. The editor half belongs to the message thread: opening, resizing and closing each
// run the message loop for a while, so that callbacks queued by the step are dispatched before the
// result is read. Closing first drains the queue, then deletes the view, then the window. The
// audio half prepares the plug-in before its thread starts and releases it after the thread is
// joined. The define must precede the first JUCE header, as it makes JUCE declare its X11 classes
// there.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "HostedEditorView.h"

#include <chrono>
#include <cmath>
#include <memory>

#include <poll.h>

namespace
{
// The DAW's window: it takes the size of the view inside it.
class HostWindow : public juce::Component
{
public:
    HostWindow() { setOpaque (true); }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    // A view that resizes itself takes the window along: a child of 800 x 500 makes the window 800
    // x 500. The window does not lay out its child in turn, so the two cannot chase each other.
    void childBoundsChanged (juce::Component* child) override
    {
        if (child != nullptr)
            setSize (child->getWidth(), child->getHeight());
    }
};

void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

// A fixed wait, not a condition. Callers pay it per step: a canResize whose two probes are both
// refused takes three of them, about 450 ms.
constexpr int settleMilliseconds = 150;

// JUCE's X embedding answers a ConfigureNotify of the plug-in's window with an async call that
// holds a raw pointer to the embedding component; one still queued when the view was deleted
// read the freed component. So before deleting: let the view settle, then dispatch until a
// marker posted behind every queued call has run while no X event waits to queue another.
void runQueuedWindowCallbacks()
{
    pumpMessages (settleMilliseconds);

    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    auto& x11 = *juce::X11Symbols::getInstance();
    // The bound lets close finish even when the view keeps causing X events; after 100 rounds the
    // deletion goes ahead.
    for (int round = 0; round < 100; ++round)
    {
        // Shared with the callback, so the flag lives as long as either side holds it.
        auto reached = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([reached] { *reached = true; });
        while (!*reached)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        if (display == nullptr)
            return;

        // Held for the check alone: it ends with the round, so the next dispatch runs unlocked.
        juce::XWindowSystemUtilities::ScopedXLock lock;
        pollfd connection { x11.xConnectionNumber (display), POLLIN, 0 };
        // QueuedAlready counts events Xlib has read into its own queue; poll, with no wait, looks
        // for bytes still in the socket. Either one means another round.
        if (x11.xEventsQueued (display, QueuedAlready) == 0 && poll (&connection, 1, 0) == 0)
            return;
    }
}
} // namespace

HostedEditorView::HostedEditorView (HostedPlugin& hosted) : plugin (hosted) {}

HostedEditorView::~HostedEditorView()
{
    close();
}

bool HostedEditorView::open()
{
    if (view != nullptr)
        return true;

    view.reset (plugin.getInstance().createEditorIfNeeded());
    if (view == nullptr)
        return false;

    window = std::make_unique<HostWindow>();
    window->setBounds (0, 0, juce::jmax (1, view->getWidth()), juce::jmax (1, view->getHeight()));
    // Adding by reference leaves ownership with the view member, so close must detach the view
    // before deleting it.
    window->addAndMakeVisible (*view);
    view->setTopLeftPosition (0, 0);
    window->addToDesktop (0);
    window->setVisible (true);
    window->setTopLeftPosition (0, 0);
    pumpMessages (settleMilliseconds);
    return true;
}

void HostedEditorView::close()
{
    if (view == nullptr)
        return;

    runQueuedWindowCallbacks();
    window->removeChildComponent (view.get());
    view.reset();
    window.reset();
    pumpMessages (settleMilliseconds);
}

juce::Rectangle<int> HostedEditorView::viewSize() const
{
    // JUCE's host window holds the plug-in's X window in its one child, sized to what the
    // view accepted.
    if (view == nullptr)
        return {};
    if (auto* embedded = view->getChildComponent (0))
        return embedded->getLocalBounds();
    return view->getLocalBounds();
}

juce::Rectangle<int> HostedEditorView::getBounds() const
{
    return viewSize();
}

void* HostedEditorView::nativeWindowHandle() const
{
    return window != nullptr ? window->getWindowHandle() : nullptr;
}

juce::Point<int> HostedEditorView::getScreenPosition() const
{
    // A closed view gives (0, 0), which is also where an open one is placed; isOpen tells them
    // apart.
    return view != nullptr ? view->getScreenPosition() : juce::Point<int>();
}

juce::Rectangle<int> HostedEditorView::requestSize (int width, int height)
{
    if (view == nullptr)
        return {};
    view->setSize (width, height);
    pumpMessages (settleMilliseconds);
    return viewSize();
}

bool HostedEditorView::canResize()
{
    if (view == nullptr)
        return false;

    // From 800 x 500 this tries 816 x 516, then 784 x 484. Any change counts, even to a size other
    // than the proposed one, since the view may apply limits of its own.
    const auto original = viewSize();
    bool resizable = false;
    for (const auto step : { 16, -16 })
    {
        const auto probed = requestSize (original.getWidth() + step, original.getHeight() + step);
        if (probed != original)
        {
            resizable = true;
            break;
        }
    }
    requestSize (original.getWidth(), original.getHeight());
    return resizable;
}

BackgroundAudio::BackgroundAudio (HostedPlugin& hosted, double sampleRate, int blockSize, float level, double hz,
                                  bool whiteNoise)
    : plugin (hosted), amplitude (level), frequency (hz), noise (whiteNoise)
{
    // Prepared on the caller's thread, so the audio thread's first block meets a plug-in that is
    // ready.
    plugin.prepare (sampleRate, blockSize);
    thread = std::thread ([this, sampleRate, blockSize] { run (sampleRate, blockSize); });
}

BackgroundAudio::~BackgroundAudio()
{
    stop();
}

void BackgroundAudio::stop()
{
    // Makes a second stop, such as the destructor's after an explicit one, do nothing.
    if (!thread.joinable())
        return;
    stopRequested = true;
    // The join must come before the release, or resources could go while a block is being
    // processed.
    thread.join();
    plugin.release();
}

void BackgroundAudio::run (double sampleRate, int blockSize)
{
    auto& instance = plugin.getInstance();
    // Processing is in place, so the block needs room for the larger side: four inputs and two
    // outputs need four channels.
    const auto channels = juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    const auto inputs = instance.getMainBusNumInputChannels();
    juce::AudioBuffer<float> block (channels, blockSize);
    const auto blockDuration = std::chrono::duration<double> (blockSize / sampleRate);
    auto next = std::chrono::steady_clock::now();
    double phase = 0.0;
    // Radians per sample: 997 Hz at 48000 Hz gives about 0.1305.
    const double step = juce::MathConstants<double>::twoPi * frequency / sampleRate;
    juce::Random random (97);

    while (!stopRequested.load())
    {
        block.clear();
        // The phase moves once per sample, so input channels share one sine, while noise is drawn
        // anew for each channel. Inputs beyond the main bus stay silent.
        for (int i = 0; i < blockSize; ++i, phase += step)
            for (int channel = 0; channel < inputs; ++channel)
                block.setSample (channel, i,
                                 amplitude * (noise ? random.nextFloat() * 2.0f - 1.0f : (float) std::sin (phase)));

        plugin.process (block);
        for (int channel = 0; channel < block.getNumChannels(); ++channel)
            for (int i = 0; i < blockSize; ++i)
                if (!std::isfinite (block.getSample (channel, i)))
                    finite = false;
        ++blocks;

        // Counting from the last deadline, not from now, keeps late wake-ups from adding up; 512
        // samples at 48000 Hz are about 10.7 ms.
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockDuration);
        std::this_thread::sleep_until (next);
    }
}
