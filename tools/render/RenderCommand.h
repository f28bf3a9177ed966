#pragma once

#include "HoldSchedule.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

// The calmwick-render command: reads the command line, loads the plug-in,
// applies the settings and renders a file, or the built-in demo when no input
// is named. Problems are reported on stderr, with no output file left behind.
class RenderCommand
{
public:
    static constexpr int exitSuccess = 0;
    static constexpr int exitFailure = 1;
    static constexpr int exitUsage = 2;

    // arguments without the program name; returns the exit code.
    static int run (const juce::StringArray& arguments);

    static juce::String getHelpText();

private:
    bool parse (const juce::StringArray& arguments, juce::String& error);
    bool parseOption (const juce::String& name, const juce::String& value, juce::String& error);
    bool resolveOutputs (juce::String& error);
    int render();

    juce::File inputFile, outputFile, outputDirectory, pluginBundle;
    juce::File midiFile, stateFile, saveStateFile, plotFile, editorSnapshotFile;
    std::vector<std::pair<juce::String, juce::String>> settings;
    HoldSchedule schedule;
    int blockSize = 512;
    std::optional<double> tailSeconds;
    bool helpWanted = false;
};
