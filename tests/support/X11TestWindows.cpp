// Works on raw X11 windows through the Xlib functions JUCE has loaded, over JUCE's own display
// connection. The public functions that send requests hold the X lock for their whole body,
// because the connection is shared. Those that change a window end in sync(), so a caller sees the
// result at once. The macro has to stand before the include, since it makes JUCE's header bring in
// the X types used below.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "X11TestWindows.h"

namespace x11test
{
namespace
{
::Display* display()
{
    return juce::XWindowSystem::getInstance()->getDisplay();
}

juce::X11Symbols& x11()
{
    return *juce::X11Symbols::getInstance();
}

// Flushes the requests and waits until the server has handled them. False keeps the queued events,
// so JUCE's message loop still gets them. Callers already hold the X lock.
void sync()
{
    x11().xSync (display(), False);
}
} // namespace

WindowId windowOf (const juce::Component& component)
{
    // A child component has no peer of its own, so this finds the one of its top-level ancestor.
    auto* peer = component.getPeer();
    return peer != nullptr ? (WindowId) (juce::pointer_sized_uint) peer->getNativeHandle() : 0;
}

WindowId rootWindow()
{
    juce::XWindowSystemUtilities::ScopedXLock lock;
    return x11().xDefaultRootWindow (display());
}

juce::Rectangle<int> rootBounds()
{
    juce::XWindowSystemUtilities::ScopedXLock lock;
    XWindowAttributes attributes {};
    x11().xGetWindowAttributes (display(), x11().xDefaultRootWindow (display()), &attributes);
    return { attributes.x, attributes.y, attributes.width, attributes.height };
}

WindowId createWindow (juce::Rectangle<int> bounds, WindowId parent)
{
    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* d = display();
    XSetWindowAttributes attributes {};
    // Keeps the window manager from moving or framing the window. The server reads this field only
    // because CWOverrideRedirect is in the mask below.
    attributes.override_redirect = True;
    const auto window =
        x11().xCreateWindow (d, parent != 0 ? parent : x11().xDefaultRootWindow (d), bounds.getX(), bounds.getY(),
                             (unsigned int) bounds.getWidth(), (unsigned int) bounds.getHeight(), 0, CopyFromParent,
                             InputOutput, nullptr, CWOverrideRedirect, &attributes);
    x11().xMapWindow (d, window);
    sync();
    return window;
}

void destroyWindow (WindowId window)
{
    juce::XWindowSystemUtilities::ScopedXLock lock;
    x11().xDestroyWindow (display(), window);
    sync();
}

void mapWindow (WindowId window)
{
    juce::XWindowSystemUtilities::ScopedXLock lock;
    x11().xMapWindow (display(), window);
    sync();
}

void unmapWindow (WindowId window)
{
    juce::XWindowSystemUtilities::ScopedXLock lock;
    x11().xUnmapWindow (display(), window);
    sync();
}

void moveWindow (WindowId window, int x, int y)
{
    juce::XWindowSystemUtilities::ScopedXLock lock;
    XWindowAttributes attributes {};
    x11().xGetWindowAttributes (display(), window, &attributes);
    // The size just read is passed back unchanged, so only the position differs.
    x11().xMoveResizeWindow (display(), window, x, y, (unsigned int) attributes.width,
                             (unsigned int) attributes.height);
    sync();
}

void* currentErrorHandler()
{
    juce::XWindowSystemUtilities::ScopedXLock lock;
    // Xlib has no getter for the handler: setting one returns the one before it, which the next
    // line puts straight back.
    auto previous = x11().xSetErrorHandler (nullptr);
    x11().xSetErrorHandler (previous);
    return reinterpret_cast<void*> (previous);
}
} // namespace x11test

namespace x11test
{
WindowId parentOf (WindowId window)
{
    juce::XWindowSystemUtilities::ScopedXLock lock;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    x11().xQueryTree (display(), window, &root, &parent, &children, &count);
    // Xlib allocates the list of children and leaves it null when there are none. The caller must
    // free it.
    if (children != nullptr)
        x11().xFree (children);
    return parent;
}
} // namespace x11test
