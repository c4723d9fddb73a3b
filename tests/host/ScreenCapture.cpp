// Reads a block of root-window pixels from the X server through JUCE's own X11 connection and
// returns it as a software image. The X calls run under one scoped lock, and a null image stands
// for an absent display, an empty area, a refused grab or a pixel size other than 32 bits.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "ScreenCapture.h"

#include <juce_gui_basics/juce_gui_basics.h>

juce::Image captureScreen (juce::Rectangle<int> area)
{
    auto* windowSystem = juce::XWindowSystem::getInstance();
    auto* display = windowSystem->getDisplay();
    auto& x11 = *juce::X11Symbols::getInstance();
    if (display == nullptr || area.isEmpty())
        return {};

    juce::XWindowSystemUtilities::ScopedXLock lock;
    // Waits until the server has handled requests already sent, so the grab includes them; False
    // leaves queued events in place.
    x11.xSync (display, False);
    auto* shot = x11.xGetImage (display, x11.xDefaultRootWindow (display), area.getX(), area.getY(),
                                (unsigned int) area.getWidth(), (unsigned int) area.getHeight(), AllPlanes, ZPixmap);
    if (shot == nullptr)
        return {};

    juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), false, juce::SoftwareImageType());
    if (shot->bits_per_pixel == 32)
    {
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
            {
                // Rows are bytes_per_line apart, which may include padding. A value of 0x00336699
                // gives red 0x33, green 0x66 and blue 0x99.
                const auto value = *reinterpret_cast<const juce::uint32*> (shot->data + y * shot->bytes_per_line + x * 4);
                pixels.setPixelColour (x, y, juce::Colour ((juce::uint8) (value >> 16), (juce::uint8) (value >> 8),
                                                           (juce::uint8) value));
            }
    }
    else
    {
        image = {};
    }
    x11.xDestroyImage (shot);
    return image;
}
