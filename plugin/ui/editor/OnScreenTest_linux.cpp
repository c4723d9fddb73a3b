// The on-screen test on X11: the one file of the plug-in that sees Xlib's types.

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "OnScreenTest.h"
#include "VorelEQEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vorelui
{

#if JUCE_LINUX
namespace
{
int trappedErrorCode = 0;

extern "C" int trapXError (::Display*, XErrorEvent* event)
{
    trappedErrorCode = event->error_code;
    return 0;
}

// A host may destroy its window while the editor still looks at it: the requests' errors go to
// this handler instead of the process's, and the answer is false.
class ScopedErrorTrap
{
public:
    explicit ScopedErrorTrap (::Display* d) : display (d)
    {
        // Errors of earlier requests still belong to the old handler.
        juce::X11Symbols::getInstance()->xSync (display, False);
        trappedErrorCode = 0;
        previous = juce::X11Symbols::getInstance()->xSetErrorHandler (trapXError);
    }

    ~ScopedErrorTrap() { juce::X11Symbols::getInstance()->xSetErrorHandler (previous); }

    // Waits for the server's answers to everything asked so far; true when none was an error.
    bool clean()
    {
        juce::X11Symbols::getInstance()->xSync (display, False);
        return trappedErrorCode == 0;
    }

private:
    ::Display* display;
    XErrorHandler previous = nullptr;
};

bool originOnRoot (::Display* display, ::Window window, ::Window root, juce::Point<int>& origin)
{
    int x = 0, y = 0;
    ::Window child = 0;
    if (!juce::X11Symbols::getInstance()->xTranslateCoordinates (display, window, root, 0, 0, &x, &y, &child))
        return false;
    origin = { x, y };
    return true;
}
} // namespace

bool isNativeWindowOnScreen (void* nativeWindow, int minimumRows)
{
    if (nativeWindow == nullptr)
        return false;
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return false;

    auto* x11 = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    ScopedErrorTrap trap (display);

    auto window = (::Window) (juce::pointer_sized_uint) nativeWindow;
    XWindowAttributes attributes {};
    if (!x11->xGetWindowAttributes (display, window, &attributes) || !trap.clean() ||
        attributes.map_state != IsViewable)
        return false;

    const auto root = attributes.root;
    juce::Point<int> origin;
    if (!originOnRoot (display, window, root, origin) || !trap.clean())
        return false;
    auto visible = juce::Rectangle<int> (origin.x, origin.y, attributes.width, attributes.height);

    // Up the tree: each ancestor must be viewable and the window's part inside it is what remains.
    for (;;)
    {
        ::Window treeRoot = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        const auto queried = x11->xQueryTree (display, window, &treeRoot, &parent, &children, &count);
        if (children != nullptr)
            x11->xFree (children);
        if (!queried || !trap.clean())
            return false;
        if (parent == 0)
            break;

        XWindowAttributes parentAttributes {};
        if (!x11->xGetWindowAttributes (display, parent, &parentAttributes) || !trap.clean() ||
            parentAttributes.map_state != IsViewable)
            return false;

        juce::Point<int> parentOrigin;
        if (parent == root)
            parentOrigin = {};
        else if (!originOnRoot (display, parent, root, parentOrigin) || !trap.clean())
            return false;

        visible = visible.getIntersection (
            { parentOrigin.x, parentOrigin.y, parentAttributes.width, parentAttributes.height });
        if (visible.isEmpty())
            return false;
        if (parent == root)
            break;
        window = parent;
    }

    return visible.getWidth() > 0 && visible.getHeight() >= minimumRows;
}
#else
bool isNativeWindowOnScreen (void* nativeWindow, int)
{
    return nativeWindow != nullptr;
}
#endif

} // namespace vorelui

bool VorelEQEditor::isWindowVisibleOnScreen()
{
    auto* peer = getPeer();
    // In this JUCE isShowing also says the peer is not minimised.
    if (peer == nullptr || !isShowing())
        return false;
    auto* handle = peer->getNativeHandle();
    if (handle == nullptr)
        return false;

    // JUCE's display scale is 1.0 at 96 DPI; the window's rows are physical pixels.
    double scale = 1.0;
    if (auto* shown = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getScreenBounds()))
        scale = shown->scale;
    return vorelui::isNativeWindowOnScreen (handle, juce::roundToInt (32.0 * scale));
}
