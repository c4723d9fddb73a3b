#pragma once

#include <juce_graphics/juce_graphics.h>

// What the X server shows in a rectangle of the root window (every window's pixels as the
// screen has them, plug-in windows of another process or module included), as an RGB image.
// Message thread of the host.
juce::Image captureScreen (juce::Rectangle<int> area);
