#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The framework's message manager and fonts must exist before any processor or editor.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
