#pragma once

// A bare X server (Xvfb) knows none of the window manager's atoms until a client interns
// them, and JUCE 7's windows write WM_PROTOCOLS and others without checking that they exist;
// JUCE installs an X error handler only in JUCE applications, and Xlib's default ends the
// process at the first error. Called before JUCE opens its display (so at static
// initialisation), this interns the atoms on a connection that stays open (the server forgets
// atoms when its last client leaves) and installs a handler that reports X errors to stderr
// and carries on. Returns false when no display server answered. Uses Xlib through dlopen:
// the same library JUCE loads, so the handler and the atoms are the ones JUCE sees.
bool prepareX11Display();

// X protocol errors the handler has reported.
int x11ErrorCount();
