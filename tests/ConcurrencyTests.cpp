/*
 * Runs the processor's audio callback on one thread while the test thread changes its state, and
 * fails if a non-finite sample comes out. The worker loops until an atomic flag is set and reports
 * bad output through a second flag. Meanwhile the test thread spends three seconds restoring
 * state, switching MIDI learn, calling the timer callback and moving parameters. Both random
 * generators have fixed seeds, but thread timing still varies between runs.
 */
#include "plugin/CalmwickAudioProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{
// The audio thread's side: random blocks with pedal and learn traffic.
void processUntilStopped (CalmwickAudioProcessor& processor, const std::atomic<bool>& stop, std::atomic<bool>& sawBadSample)
{
    juce::Random random (1);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    midi.ensureSize (1024);

    while (! stop.load())
    {
        // The size runs from 1 to 256: never above the block size given to prepareToPlay, and
        // never zero, which nextInt (numSamples) below could not take.
        const int numSamples = 1 + random.nextInt (256);
        // The last argument keeps the existing allocation, so shrinking and growing within 256
        // samples does not reallocate.
        buffer.setSize (2, numSamples, false, false, true);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (channel, i, random.nextFloat() * 2.0f - 1.0f);

        midi.clear();
        for (int event = random.nextInt (4); event > 0; --event)
            midi.addEvent (juce::MidiMessage::controllerEvent (1 + random.nextInt (16),
                                                               random.nextBool() ? 64 : random.nextInt (128),
                                                               random.nextInt (128)),
                           random.nextInt (numSamples));

        processor.processBlock (buffer, midi);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < numSamples; ++i)
                if (! std::isfinite (buffer.getSample (channel, i)))
                    sawBadSample.store (true);
    }
}
} // namespace

TEST (Concurrency, MessageThreadChangesEverythingWhileAudioRuns)
{
    CalmwickAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);

    // Captured before the worker starts, so each restore below returns to the same initial state.
    juce::MemoryBlock state;
    processor.getStateInformation (state);

    std::atomic<bool> stop { false }, sawBadSample { false };
    std::thread audio ([&] { processUntilStopped (processor, stop, sawBadSample); });

    juce::Random random (2);
    const auto& parameters = processor.getParameters();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (3);

    while (std::chrono::steady_clock::now() < end)
    {
        switch (random.nextInt (5))
        {
            case 0:
                processor.setStateInformation (state.getData(), (int) state.getSize());
                break;
            case 1:
                // Idle becomes listening; any other value, such as a capture in progress, becomes
                // idle.
                processor.midiLearnState.store (processor.midiLearnState.load() == CalmwickAudioProcessor::midiLearnIdle
                                                    ? CalmwickAudioProcessor::midiLearnListening
                                                    : CalmwickAudioProcessor::midiLearnIdle);
                break;
            case 2:
                processor.timerCallback();
                break;
            // Draws 3 and 4 both land here, so parameter changes take about two turns in five.
            default:
            {
                auto* parameter = parameters[random.nextInt (parameters.size())];
                parameter->beginChangeGesture();
                parameter->setValueNotifyingHost (random.nextFloat());
                parameter->endChangeGesture();
                break;
            }
        }

        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    // The flag must be set before join(), or the worker would never leave its loop.
    stop.store (true);
    audio.join();
    EXPECT_FALSE (sawBadSample.load());
}
