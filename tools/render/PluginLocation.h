#pragma once

#include <juce_core/juce_core.h>

// Where the render tool finds the Calmwick VST3 bundle when --plugin names none: beside the
// tool as installed (../lib/vst3 from its own folder), then where VST3 hosts look.
class PluginLocation
{
public:
    // The places looked in, in order, for a tool at `executable`.
    static juce::Array<juce::File> candidates (const juce::File& executable);

    // The first of them that holds the bundle, or an empty file and the reason in error.
    static juce::File find (const juce::File& executable, juce::String& error);
};
