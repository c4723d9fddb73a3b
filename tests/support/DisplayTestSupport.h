#pragma once

// Windows in tests under a bare X server (Xvfb). Linking DisplayTestSupport.cpp into a test
// program prepares the display at static initialisation, before JUCE opens its own
// connection: it interns the window manager's atoms, which a bare server lacks and JUCE 7
// writes without checking, and installs an X error handler, since JUCE installs one only
// in standalone applications and Xlib's default ends the process at the first error.
namespace displaytest
{
// A display server answered at start-up (DISPLAY set and a connection opened).
bool displayAvailable();

// X protocol errors reported since start; the handler logs them and carries on.
int xErrorCount();

// Dispatches the message thread's events and timers for the given time (the plug-in's
// JUCE runs without modal loops, so runDispatchLoopUntil is missing there).
void runMessagesFor (int milliseconds);
} // namespace displaytest
