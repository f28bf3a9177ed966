#pragma once

#include "plugin/CalmwickAudioProcessor.h"

#include <vector>

// Runs a processor block by block over a steady sine with scripted parameters
// and MIDI. With the dry level at 0 the output is the held layer alone, so a
// non-zero sample means the layer is sounding.
class HoldRig
{
public:
    struct Event
    {
        int position;
        juce::MidiMessage message;
    };

    explicit HoldRig (double sampleRate = 48000.0, int maximumBlockSize = 512);

    void set (const char* parameterId, float value);
    bool run (const std::vector<Event>& events = {}, int numSamples = 512);
    bool runSilentBlocks (int count, int numSamples = 512);

    static Event cc (int position, int channel, int controller, int value);

    int firstSoundingSample (int from = 0) const;
    bool soundingAt (int sample) const;
    int samplesProcessed() const { return (int) output.size(); }

    CalmwickAudioProcessor processor;
    std::vector<float> output; // left channel of every processed sample
    std::vector<bool> engagedAfterBlock;

private:
    void fillInput (juce::AudioBuffer<float>& buffer);

    double sampleRate;
    double phase = 0.0;
};

// Index of the first sample at which two renders differ, or -1.
int firstDifference (const std::vector<float>& a, const std::vector<float>& b);
