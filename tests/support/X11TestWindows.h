#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Plain X11 windows and requests for the editor's on-screen tests, made on JUCE's own display
// connection so that they are ordered with JUCE's requests. Each call waits for the server
// (XSync) before it returns. Message thread.
namespace x11test
{
using WindowId = unsigned long;

WindowId windowOf (const juce::Component& component); // its peer's window; 0 without one
WindowId rootWindow();
juce::Rectangle<int> rootBounds();

// A plain mapped window at the rectangle inside parent (the root when 0).
WindowId createWindow (juce::Rectangle<int> bounds, WindowId parent = 0);
void destroyWindow (WindowId window);
void mapWindow (WindowId window);
void unmapWindow (WindowId window);
void moveWindow (WindowId window, int x, int y);

// The process's X error handler, compared before and after a test to see it was put back.
void* currentErrorHandler();
WindowId parentOf (WindowId window);
} // namespace x11test
