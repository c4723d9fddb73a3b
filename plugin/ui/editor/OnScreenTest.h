#pragma once

namespace vorelui
{

// Whether a native window is really on screen: it and every window above it up to the root
// are viewable, and the part of it that lies inside all of them is at least minimumRows
// physical pixel rows tall (and not empty). A window that no longer exists gives false.
// Message thread.
bool isNativeWindowOnScreen (void* nativeWindow, int minimumRows);

} // namespace vorelui
