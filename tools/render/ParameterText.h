#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

// Reads a value a user typed for a hosted parameter. A bare number is in real
// units: seconds, gain with 1.0 as 100%, a choice's index, 0 or 1 for a switch,
// the number itself for a numbered choice such as a controller. Text with a unit
// ("200 ms", "50%") goes through the parameter's own text conversion, and a
// choice can be named as the parameter shows it ("Latch", "Off").
class ParameterText
{
public:
    // The normalised value, or nothing with the reason in error.
    static std::optional<float>
        toNormalised (const juce::AudioProcessorParameter& parameter, const juce::String& text, juce::String& error);
};
