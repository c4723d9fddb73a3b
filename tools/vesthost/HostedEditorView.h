#pragma once

#include "HostedPlugin.h"

#include <atomic>
#include <memory>
#include <thread>

// The plug-in's editor view opened as a DAW opens it: JUCE's host asks the edit controller
// for its view and attaches it to a window of ours, which sits on the desktop at (0, 0) and
// follows the size the view asks for. Message thread only.
class HostedEditorView
{
public:
    explicit HostedEditorView (HostedPlugin& plugin);
    ~HostedEditorView();

    // False when the plug-in offers no view.
    bool open();
    void close();
    bool isOpen() const noexcept { return view != nullptr; }

    // The view's size as the host window holds it.
    juce::Rectangle<int> getBounds() const;
    juce::Point<int> getScreenPosition() const;

    // Resizes the host window as a user's drag on its frame does; JUCE's host passes the
    // size to the view only when the view says it can resize, after the view's own check
    // of its limits. Returns the size the view ended at.
    juce::Rectangle<int> requestSize (int width, int height);

    // The host window's native handle (an X window id), null while closed.
    void* nativeWindowHandle() const;

    // Whether the view takes sizes the host proposes: probes a slightly larger and, failing
    // that, a slightly smaller size and returns to the size it had.
    bool canResize();

private:
    juce::Rectangle<int> viewSize() const;

    HostedPlugin& plugin;
    std::unique_ptr<juce::Component> window;
    std::unique_ptr<juce::AudioProcessorEditor> view;
};

// Blocks of a sine (a quiet 997 Hz one unless told otherwise) or of white noise at the same
// peak through the plug-in on a thread of its own, paced to real time, as a DAW's audio thread
// runs while the window is open.
class BackgroundAudio
{
public:
    BackgroundAudio (HostedPlugin& plugin, double sampleRate, int blockSize, float amplitude = 0.25f,
                     double frequency = 997.0, bool noise = false);
    ~BackgroundAudio();

    void stop();
    int blocksProcessed() const noexcept { return blocks.load(); }
    bool allFinite() const noexcept { return finite.load(); }

private:
    void run (double sampleRate, int blockSize);

    HostedPlugin& plugin;
    const float amplitude;
    const double frequency;
    const bool noise;
    std::atomic<bool> stopRequested { false };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> finite { true };
    std::thread thread;
};
