#pragma once

#include <juce_core/juce_core.h>

// The built render tool run with these arguments, as a user runs it.
struct RenderToolRun
{
    static RenderToolRun run (const juce::StringArray& arguments);
    // On an X server of its own, so that no other test's window can cover what it pictures.
    static RenderToolRun runOnOwnScreen (const juce::StringArray& arguments);
    // A copy of the tool, with the home folder given, as another user runs it elsewhere.
    static RenderToolRun runCopy (const juce::File& tool, const juce::File& home, const juce::StringArray& arguments);

    int exitCode = -1;
    juce::String output; // standard output and error
};
