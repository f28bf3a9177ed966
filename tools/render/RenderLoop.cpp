#include "RenderLoop.h"

RenderLoop::RenderLoop (juce::AudioPluginInstance& pluginToRun,
                        std::vector<HoldSchedule::Event> eventsToApply,
                        juce::AudioProcessorParameter* holdParameterToDrive) :
    plugin (pluginToRun),
    events (std::move (eventsToApply)),
    holdParameter (holdParameterToDrive)
{
    callMidi.ensureSize (256);
}

void RenderLoop::process (juce::AudioBuffer<float>& block)
{
    int done = 0;

    while (done < block.getNumSamples())
    {
        callMidi.clear();
        applyEventsDue (callMidi);

        // VST3 forbids blocks longer than the prepared size, and the stock JUCE wrapper overruns on them.
        const auto count = juce::jmin (samplesToNextEvent (block.getNumSamples() - done), plugin.getBlockSize());
        juce::AudioBuffer<float> stretch (block.getArrayOfWritePointers(), block.getNumChannels(), done, count);
        plugin.processBlock (stretch, callMidi);

        done += count;
        position += count;
    }
}

void RenderLoop::applyEventsDue (juce::MidiBuffer& midi)
{
    for (; nextEvent < events.size() && events[nextEvent].samplePosition <= position; ++nextEvent)
    {
        const auto& event = events[nextEvent];

        if (! event.isHoldChange)
            midi.addEvent (event.message, 0);
        else if (holdParameter != nullptr)
            holdParameter->setValueNotifyingHost (event.holdOn ? 1.0f : 0.0f);
    }
}

int RenderLoop::samplesToNextEvent (int available) const noexcept
{
    if (nextEvent == events.size())
        return available;

    return (int) juce::jmin ((juce::int64) available, events[nextEvent].samplePosition - position);
}
