/*
 * Renders one block per run call and appends the left output and the hold state to growing logs,
 * so sample queries count from the rig's first block, not from the latest one. The sine's phase
 * carries over between blocks, which keeps the input free of jumps where blocks meet, whatever
 * their sizes.
 */
#include "HoldRig.h"

#include <cmath>

namespace
{
constexpr double toneFrequency = 440.0;
constexpr float toneAmplitude = 0.5f;
constexpr float soundingThreshold = 1.0e-6f;
} // namespace

HoldRig::HoldRig (double rate, int maximumBlockSize) :
    sampleRate (rate)
{
    processor.prepareToPlay (rate, maximumBlockSize);
    set ("dryLevel", 0.0f);
    set ("attack", 0.001f);
    set ("release", 0.005f);
}

void HoldRig::set (const char* parameterId, float value)
{
    // Takes the value in the parameter's own unit and converts it, because JUCE parameters are set
    // on a scale from 0 to 1. The id must name an existing parameter.
    auto* parameter = processor.parameters.getParameter (parameterId);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

HoldRig::Event HoldRig::cc (int position, int channel, int controller, int value)
{
    return { position, juce::MidiMessage::controllerEvent (channel, controller, value) };
}

void HoldRig::fillInput (juce::AudioBuffer<float>& buffer)
{
    const auto step = juce::MathConstants<double>::twoPi * toneFrequency / sampleRate;

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto sample = toneAmplitude * (float) std::sin (phase);
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            buffer.setSample (channel, i, sample);
        phase = std::fmod (phase + step, juce::MathConstants<double>::twoPi);
    }
}

bool HoldRig::run (const std::vector<Event>& events, int numSamples)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    fillInput (buffer);

    juce::MidiBuffer midi;
    for (const auto& event : events)
        midi.addEvent (event.message, event.position);

    processor.processBlock (buffer, midi);

    output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + numSamples);
    engagedAfterBlock.push_back (processor.holdEngaged.load());
    return engagedAfterBlock.back();
}

// Silent here means without MIDI: the sine input goes on. A count of 0 needs an earlier run, since
// the last entry of the log is returned.
bool HoldRig::runSilentBlocks (int count, int numSamples)
{
    for (int block = 0; block < count; ++block)
        run ({}, numSamples);
    return engagedAfterBlock.back();
}

int HoldRig::firstSoundingSample (int from) const
{
    for (int i = from; i < (int) output.size(); ++i)
        if (std::abs (output[(size_t) i]) > soundingThreshold)
            return i;
    return -1;
}

bool HoldRig::soundingAt (int sample) const { return std::abs (output[(size_t) sample]) > soundingThreshold; }

int firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    const auto length = std::min (a.size(), b.size());
    for (size_t i = 0; i < length; ++i)
        if (a[i] != b[i])
            return (int) i;
    // When one render is the beginning of the other, they differ at the first sample that only the
    // longer one has: lengths 512 and 1024 give 512.
    return a.size() == b.size() ? -1 : (int) length;
}
