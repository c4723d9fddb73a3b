#pragma once

#include <juce_graphics/juce_graphics.h>

// The pixels of an X window as the server shows them, children (a plug-in's own X window)
// included: what a screenshot of the window shows. Uses Xlib through dlopen, as JUCE does; an
// invalid image when there is no display, no such window or an unreadable visual.
juce::Image grabX11Window (void* windowHandle, int width, int height);
