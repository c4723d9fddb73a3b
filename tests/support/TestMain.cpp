#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// JUCE's message manager must exist for processors, parameter states and hosted plug-ins.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
