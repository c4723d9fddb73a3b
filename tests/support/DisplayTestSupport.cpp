/*
 * Prepares the X11 display once during static initialisation, keeps the outcome for tests to
 * query, and pumps JUCE's message queue by hand.
 */
#include "DisplayTestSupport.h"

#include "X11DisplayPreparation.h"

#include <juce_events/juce_events.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace displaytest
{
namespace
{
const bool displayPrepared = prepareX11Display();
} // namespace

bool displayAvailable()
{
    return displayPrepared;
}

int xErrorCount()
{
    return x11ErrorCount();
}

void runMessagesFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    // Sleeps only when the queue is empty. The deadline is checked between messages, so a slow
    // handler can overrun it.
    while (juce::Time::getMillisecondCounterHiRes() < end)
        if (!juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}
} // namespace displaytest
