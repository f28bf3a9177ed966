#include "EditorSnapshot.h"

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    EditorSnapshot::prepareX11();
    // Hosting a plug-in needs the message manager of a running JUCE program.
    juce::ScopedJuceInitialiser_GUI juce;
    testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
