#pragma once

#include "HoldSchedule.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

// Runs a hosted plug-in over consecutive blocks and ends a processing call at
// every scheduled event, so that each one acts on its own sample. Without the
// cut, a VST3 host hands a mapped controller to the plug-in at the start of the
// call, and the plug-in reads its hold parameter once per call.
class RenderLoop
{
public:
    // holdParameter may be null when the schedule has no hold spans.
    RenderLoop (juce::AudioPluginInstance& plugin, std::vector<HoldSchedule::Event> events, juce::AudioProcessorParameter* holdParameter);

    // Processes the next block in place; blocks follow each other without gaps. A
    // block longer than the plug-in was prepared for goes in several calls.
    void process (juce::AudioBuffer<float>& block);

    juce::int64 getPosition() const noexcept { return position; }

private:
    void applyEventsDue (juce::MidiBuffer& midi);
    int samplesToNextEvent (int available) const noexcept;

    juce::AudioPluginInstance& plugin;
    std::vector<HoldSchedule::Event> events;
    juce::AudioProcessorParameter* holdParameter;
    size_t nextEvent = 0;
    juce::int64 position = 0;
    juce::MidiBuffer callMidi;
};
