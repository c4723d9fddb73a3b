/*
 * Copies a window's pixels into a JUCE image over a display connection that is opened and closed
 * within each call. Bad arguments, a missing library, function or display, or a null result from
 * XGetImage all give an invalid image.
 */
#include "X11Screenshot.h"

#include <dlfcn.h>

juce::Image grabX11Window (void* windowHandle, int width, int height)
{
    if (windowHandle == nullptr || width <= 0 || height <= 0)
        return {};

    static auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (x11 == nullptr)
        return {};

    using OpenDisplay = void* (*) (const char*);
    using CloseDisplay = int (*) (void*);
    using Sync = int (*) (void*, int);
    using GetImage = void* (*) (void*, unsigned long, int, int, unsigned int, unsigned int, unsigned long, int);
    using GetPixel = unsigned long (*) (void*, int, int);
    using DestroyImage = int (*) (void*);

    auto* openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
    auto* closeDisplay = reinterpret_cast<CloseDisplay> (dlsym (x11, "XCloseDisplay"));
    auto* sync = reinterpret_cast<Sync> (dlsym (x11, "XSync"));
    auto* getImage = reinterpret_cast<GetImage> (dlsym (x11, "XGetImage"));
    auto* getPixel = reinterpret_cast<GetPixel> (dlsym (x11, "XGetPixel"));
    auto* destroyImage = reinterpret_cast<DestroyImage> (dlsym (x11, "XDestroyImage"));
    if (openDisplay == nullptr || closeDisplay == nullptr || sync == nullptr || getImage == nullptr ||
        getPixel == nullptr || destroyImage == nullptr)
        return {};

    auto* display = openDisplay (nullptr);
    if (display == nullptr)
        return {};
    sync (display, 0);

    constexpr unsigned long allPlanes = ~0ul;
    constexpr int zPixmap = 2;
    // The handle holds the X window ID itself, so it is converted to an integer and not
    // dereferenced. The rectangle starts at the window's top-left corner.
    auto* xImage = getImage (display, (unsigned long) (juce::pointer_sized_uint) windowHandle, 0, 0,
                             (unsigned int) width, (unsigned int) height, allPlanes, zPixmap);
    juce::Image result;
    if (xImage != nullptr)
    {
        // A 24-bit TrueColor visual (Xvfb's and every desktop's) gives 0xRRGGBB pixels.
        result = juce::Image (juce::Image::RGB, width, height, false);
        // The mask keeps the low 24 bits and the OR makes the colour opaque, so a pixel of
        // 0x336699 becomes 0xff336699.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                result.setPixelAt (x, y,
                                   juce::Colour ((juce::uint32) (0xff000000u | (getPixel (xImage, x, y) & 0xffffffu))));
        // XGetImage allocates what it returns and the caller must free it; the pixels are already
        // copied, so result does not depend on it.
        destroyImage (xImage);
    }
    closeDisplay (display);
    return result;
}
