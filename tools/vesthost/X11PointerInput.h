#pragma once

#include <juce_graphics/juce_graphics.h>

// Pointer input as a user gives it, through the X server's XTEST extension: presses, motion and
// releases reach whatever window lies under the pointer, the plug-in's embedded view included.
// It keeps its own connection to the display. Message thread.
class X11PointerInput
{
public:
    X11PointerInput();
    ~X11PointerInput();

    // False without a display or without the XTEST extension; every call then does nothing.
    bool isAvailable() const noexcept { return display != nullptr; }

    // Screen coordinates; button 1 is the left button.
    void moveTo (juce::Point<int> screenPosition);
    void press (int button = 1);
    void release (int button = 1);

private:
    void flush();

    void* display = nullptr;
    void* closeDisplay = nullptr;
    void* sync = nullptr;
    void* fakeMotion = nullptr;
    void* fakeButton = nullptr;

    JUCE_DECLARE_NON_COPYABLE (X11PointerInput)
};
