#pragma once

#include "HoldSchedule.h"
#include "HostedPlugin.h"
#include "RenderInput.h"

#include <functional>
#include <optional>

// Streams an input through a hosted plug-in into an audio file block by block,
// following a hold schedule, and can picture the input and the output. Files
// appear only when everything has gone well.
class OfflineRenderer
{
public:
    struct Job
    {
        juce::File outputFile; // .wav, .aif, .aiff or .flac
        juce::File plotFile; // a PNG, or none
        juce::String inputTitle, outputTitle;
        double tailSeconds = 0.0;
        int blockSize = 512;
        int holdController = -1; // the controller whose presses the picture marks
        std::function<void (double fraction)> onProgress;
    };

    struct Result
    {
        double audioSeconds = 0.0;
        // Streaming the audio through the plug-in into the file, and drawing the picture.
        double renderSeconds = 0.0;
        double pictureSeconds = 0.0;
    };

    static std::optional<Result>
        render (HostedPlugin& plugin, RenderInput& input, const HoldSchedule& schedule, const Job& job, juce::String& error);
};
