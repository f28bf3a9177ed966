/*
 * Puts processBlock under the conditions of a live host. The first test counts heap use inside the
 * call while a second thread restores saved states and the script sends pedal, learn and other
 * messages. The second renders the same input and pedal events in long and in short blocks and
 * demands identical samples. Both use random input from a fixed seed, so the audio fed in is the
 * same on every run.
 */
#include "plugin/CalmwickAudioProcessor.h"
#include "support/AllocationGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>

namespace
{
// The MIDI of one audio block. Message i belongs at position i, so both lists need the same
// length.
struct Block
{
    std::vector<juce::MidiMessage> messages;
    std::vector<int> positions;
};

// Controller 64 is the default of holdMidiCc, so a new processor takes these messages as hold
// presses and releases.
juce::MidiMessage pedal (int channel, int value) { return juce::MidiMessage::controllerEvent (channel, 64, value); }

// Presses, releases, All Notes Off, learn traffic and other messages, block by block.
std::vector<Block> makeScript()
{
    // The positions cover the edges of a 512-sample block: 0 and 511 are its first and last
    // sample, and 700 lies past its end. The three messages at 3 share one sample, so a press and
    // its release arrive with no time between them.
    return {
        { { pedal (1, 127) }, { 100 } },
        { {}, {} },
        { { pedal (1, 0), pedal (2, 127) }, { 0, 511 } },
        { { juce::MidiMessage::controllerEvent (2, 123, 0) }, { 300 } },
        { { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), pedal (1, 127), pedal (1, 0) }, { 3, 3, 3 } },
        { { pedal (1, 127) }, { 700 } },
        { { juce::MidiMessage::controllerEvent (5, 7, 1) }, { 10 } }, // captured by learn below
        { { pedal (5, 127) }, { 40 } },
        { {}, {} },
    };
}
} // namespace

TEST (ProcessorRealtime, ProcessBlockNeverAllocates)
{
    for (double rate : { 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        CalmwickAudioProcessor processor;
        processor.prepareToPlay (rate, 512);

        juce::MemoryBlock state;
        // Taken before the thread starts, so each restore brings back the defaults.
        processor.getStateInformation (state);

        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);

        std::atomic<bool> stop { false };
        // The thread uses locals of this loop by reference and must be joined before they go.
        // Nothing between here and the join may leave the loop early, such as a failing ASSERT:
        // destroying a thread that is still joinable ends the process.
        std::thread messageThread (
            [&]
            {
                // Saved states arriving while audio runs.
                while (! stop.load())
                {
                    processor.setStateInformation (state.getData(), (int) state.getSize());
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
                }
            });

        std::uint64_t allocations = 0, deallocations = 0;
        juce::Random random (7);

        for (int round = 0; round < 20; ++round)
        {
            for (const auto& block : makeScript())
            {
                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < buffer.getNumSamples(); ++i)
                        buffer.setSample (channel, i, random.nextFloat() - 0.5f);
                // One sample that is not a number in every block, so the handling of such input
                // runs under the guard too.
                buffer.setSample (0, 17, std::numeric_limits<float>::quiet_NaN());

                midi.clear();
                for (size_t i = 0; i < block.messages.size(); ++i)
                    midi.addEvent (block.messages[i], block.positions[i]);

                // In rounds 1, 5, 9 and so on learn is armed again before every block, as a
                // captured controller would otherwise end the listening.
                if (round % 4 == 1)
                    processor.midiLearnState.store (CalmwickAudioProcessor::midiLearnListening);

                {
                    // The scope holds processBlock alone, so filling the buffers and applying a
                    // learned controller may allocate without being counted.
                    AllocationGuard guard;
                    processor.processBlock (buffer, midi);
                    allocations += guard.allocations();
                    deallocations += guard.deallocations();
                }

                processor.applyPendingMidiLearn();
                // Takes effect from the next block, unless the other thread restores the saved
                // mode first. The cycles of three and four rounds drift against each other, so
                // learn meets both modes.
                processor.parameters.getParameter ("mode")->setValueNotifyingHost (round % 3 == 2 ? 1.0f : 0.0f);
            }
        }

        stop.store (true);
        messageThread.join();

        EXPECT_EQ (allocations, 0u);
        EXPECT_EQ (deallocations, 0u);
    }
}

// The audio path keeps no per-block buffers, so a host that sends more samples than it
// announced in prepareToPlay hears the same as if it had sent them in prepared sizes.
TEST (ProcessorRealtime, ABlockLongerThanPreparedSoundsLikeItsParts)
{
    constexpr int preparedSize = 512;
    constexpr int longSize = 8 * preparedSize;

    juce::AudioBuffer<float> input (2, 4 * longSize);
    juce::Random random (3);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample (channel, i, 0.5f * (random.nextFloat() - 0.5f));

    // A pedal press inside the second long block and its release inside the fourth.
    const std::pair<int, int> pedalEvents[] = { { longSize + 1000, 127 }, { 3 * longSize + 3000, 0 } };

    for (double rate : { 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);

        const auto render = [&] (int blockSize)
        {
            // A new processor for each render, so nothing held in one can reach the other.
            CalmwickAudioProcessor processor;
            processor.prepareToPlay (rate, preparedSize);
            auto output = input;
            juce::MidiBuffer midi;

            for (int start = 0; start < output.getNumSamples(); start += blockSize)
            {
                midi.clear();
                // The same event falls at different offsets: the press at 5096 is sample 1000 of
                // its long block but sample 488 of the tenth short one.
                for (const auto& [position, value] : pedalEvents)
                    if (position >= start && position < start + blockSize)
                        midi.addEvent (pedal (1, value), position - start);

                // Refers to the memory of output without copying, so the result is written in
                // place. The total length must be a multiple of blockSize, or the last block would
                // reach past the end.
                juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, blockSize);
                processor.processBlock (block, midi);
            }

            return output;
        };

        auto whole = render (longSize);
        const auto parts = render (preparedSize);

        for (int channel = 0; channel < 2; ++channel)
        {
            SCOPED_TRACE ("channel " + std::to_string (channel));
            // The held layer sounds between press and release, so the comparison covers it.
            float heldLayerPeak = 0.0f;
            // Has to come before the subtraction below, which overwrites whole. With the dry level
            // at its default of 1, taking away the input leaves what the held layer adds.
            for (int i = pedalEvents[0].first; i < pedalEvents[1].first; ++i)
                heldLayerPeak = std::max (heldLayerPeak, std::abs (whole.getSample (channel, i) - input.getSample (channel, i)));
            EXPECT_GT (heldLayerPeak, 0.01f);

            juce::FloatVectorOperations::subtract (whole.getWritePointer (channel), parts.getReadPointer (channel), whole.getNumSamples());
            EXPECT_EQ (whole.getMagnitude (channel, 0, whole.getNumSamples()), 0.0f);
        }
    }
}
