#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Opens a hosted plug-in's editor on the X display and saves what the screen
// shows of it. The editor is a native window of the plug-in's own, out of reach
// of JUCE's component snapshots, so the pixels are read back from the screen.
class EditorSnapshot
{
public:
    // Call first thing in main, before JUCE or a plug-in touch X: Xlib must be
    // made thread-safe before its first use, and its default error handler
    // would end the process on a harmless error under a bare X server.
    static void prepareX11();

    static bool capture (juce::AudioPluginInstance& plugin, const juce::File& pngFile, juce::String& error);
};
