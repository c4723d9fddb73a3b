#pragma once

// Windows in tests under a bare X server (Xvfb). Linking DisplayTestSupport.cpp into a test
// program prepares the display at static initialisation, before JUCE opens its own
// connection (prepareX11Display: the window manager's atoms and an X error handler).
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
