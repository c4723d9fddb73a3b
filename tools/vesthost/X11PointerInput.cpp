/*
 * Loads Xlib and XTest at run time, so this code needs neither at link time, and sends synthetic
 * pointer events over a display connection of its own. The constructor looks up the entry points
 * and opens the connection. A non-null display then means that all of them were found and the
 * extension answered, so moveTo, press and release test display alone before casting the stored
 * pointers back to call them.
 */
#include "X11PointerInput.h"

#include <dlfcn.h>

namespace
{
using OpenDisplay = void* (*) (const char*);
using CloseDisplay = int (*) (void*);
using Sync = int (*) (void*, int);
using QueryExtension = int (*) (void*, int*, int*, int*, int*);
using FakeMotion = int (*) (void*, int, int, int, unsigned long);
using FakeButton = int (*) (void*, unsigned int, int, unsigned long);

void* library (const char* name)
{
    return dlopen (name, RTLD_NOW | RTLD_LOCAL);
}
} // namespace

X11PointerInput::X11PointerInput()
{
    // Function-local statics load each library once per process, and the handles are never closed,
    // so the looked-up pointers stay valid for every instance.
    static auto* x11 = library ("libX11.so.6");
    static auto* xtst = library ("libXtst.so.6");
    if (x11 == nullptr || xtst == nullptr)
        return;

    auto* open = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
    auto* query = reinterpret_cast<QueryExtension> (dlsym (xtst, "XTestQueryExtension"));
    closeDisplay = dlsym (x11, "XCloseDisplay");
    sync = dlsym (x11, "XSync");
    fakeMotion = dlsym (xtst, "XTestFakeMotionEvent");
    fakeButton = dlsym (xtst, "XTestFakeButtonEvent");
    if (open == nullptr || query == nullptr || closeDisplay == nullptr || sync == nullptr || fakeMotion == nullptr ||
        fakeButton == nullptr)
        return;

    display = open (nullptr);
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // A zero result means the server lacks the extension. Nulling display after closing it keeps
    // the destructor from closing it again.
    if (display != nullptr && query (display, &eventBase, &errorBase, &major, &minor) == 0)
    {
        reinterpret_cast<CloseDisplay> (closeDisplay) (display);
        display = nullptr;
    }
}

X11PointerInput::~X11PointerInput()
{
    if (display != nullptr)
        reinterpret_cast<CloseDisplay> (closeDisplay) (display);
}

void X11PointerInput::flush()
{
    // XSync sends the buffered request and waits until the server has processed it; 0 keeps queued
    // events.
    reinterpret_cast<Sync> (sync) (display, 0);
}

void X11PointerInput::moveTo (juce::Point<int> screenPosition)
{
    if (display == nullptr)
        return;
    // Screen -1: the screen the pointer is on.
    reinterpret_cast<FakeMotion> (fakeMotion) (display, -1, screenPosition.x, screenPosition.y, 0);
    flush();
}

void X11PointerInput::press (int button)
{
    if (display == nullptr)
        return;
    reinterpret_cast<FakeButton> (fakeButton) (display, (unsigned int) button, 1, 0);
    flush();
}

void X11PointerInput::release (int button)
{
    if (display == nullptr)
        return;
    reinterpret_cast<FakeButton> (fakeButton) (display, (unsigned int) button, 0, 0);
    flush();
}
