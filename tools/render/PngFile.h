#pragma once

#include <juce_graphics/juce_graphics.h>

// Pictures written as PNG files that appear only once complete.
class PngFile
{
public:
    static bool write (const juce::Image& picture, const juce::File& file, juce::String& error);
};
