/*
 * Prepares the process for plug-in windows on a bare X server, using Xlib functions looked up at
 * run time. One call installs the error handler, opens a private connection, creates the atoms on
 * it and leaves it open until exit. The connection pointer doubles as the mark that this is done,
 * and the handler feeds the counter that x11ErrorCount() reads.
 */
#include "X11DisplayPreparation.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <initializer_list>

namespace
{
// The fields of Xlib's XErrorEvent, in its layout.
struct XErrorEventView
{
    // The order and widths must match Xlib's, because the handler reads memory that Xlib has
    // filled in.
    int type;
    void* display;
    unsigned long resourceId;
    unsigned long serial;
    unsigned char errorCode;
    unsigned char requestCode;
    unsigned char minorCode;
};

// Atomic because Xlib calls the handler on whichever thread is talking to the display.
std::atomic<int> errors { 0 };
void* atomDisplay = nullptr;

int reportError (void*, XErrorEventView* event)
{
    ++errors;
    std::fprintf (stderr, "X error %d (request %d.%d)\n", (int) event->errorCode, (int) event->requestCode,
                  (int) event->minorCode);
    return 0;
}
} // namespace

bool prepareX11Display()
{
    // A repeated call succeeds without opening a second connection; after a failure the pointer is
    // still null, so the next call tries again.
    if (atomDisplay != nullptr)
        return true;
    if (std::getenv ("DISPLAY") == nullptr)
        return false;

    auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (x11 == nullptr)
        return false;

    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    using ErrorHandler = int (*) (void*, XErrorEventView*);
    using SetErrorHandler = ErrorHandler (*) (ErrorHandler);
    using CloseDisplay = int (*) (void*);

    auto* openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
    auto* internAtom = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));
    auto* setErrorHandler = reinterpret_cast<SetErrorHandler> (dlsym (x11, "XSetErrorHandler"));
    // Static so that the captureless exit handler below can reach it.
    static auto* closeDisplay = reinterpret_cast<CloseDisplay> (dlsym (x11, "XCloseDisplay"));
    if (openDisplay == nullptr || internAtom == nullptr || setErrorHandler == nullptr)
        return false;

    setErrorHandler (reportError);

    atomDisplay = openDisplay (nullptr);
    if (atomDisplay == nullptr)
        return false;

    // The final 0 is only_if_exists, so a missing atom is created and not just looked up.
    for (const auto* name :
         { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_PING",
           "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
           "_NET_FRAME_EXTENTS", "_NET_WORKAREA", "_MOTIF_WM_HINTS", "_NET_WM_ALLOWED_ACTIONS" })
        internAtom (atomDisplay, name, 0);

    // Closed at exit, before the leak checker looks.
    if (closeDisplay != nullptr)
        std::atexit ([] { closeDisplay (atomDisplay); });
    return true;
}

int x11ErrorCount()
{
    return errors.load();
}
