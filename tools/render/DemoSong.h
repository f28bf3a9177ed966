#pragma once

#include "HoldSchedule.h"

#include <juce_audio_basics/juce_audio_basics.h>

// A few seconds of strummed chords made in code, so the tool can show what the
// plug-in does without any sample file: the hold is pressed while the first
// chord rings and kept across the next two chord changes.
class DemoSong
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr double tailSeconds = 1.0;

    static juce::AudioBuffer<float> synthesise();
    static HoldSchedule::Span getHoldSpan() noexcept { return { 0.5, 4.4 }; }
};
