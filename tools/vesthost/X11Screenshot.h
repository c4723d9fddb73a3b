#pragma once

#include <juce_graphics/juce_graphics.h>

// The pixels of an area of an X window as the server shows them, children (a plug-in's own X
// window, or another process's) included: what a screenshot shows. A null handle reads the root
// window, that is the screen. Uses Xlib through dlopen, as JUCE does; an invalid image when there
// is no display, no such window or an unreadable visual.
juce::Image grabX11Window (void* windowHandle, juce::Rectangle<int> area);
