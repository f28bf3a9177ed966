#include "plugin/CalmwickAudioProcessor.h"
#include "support/AllocationGuard.h"
#include "support/ProcessMemory.h"
#include "support/SteadyPartials.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <tuple>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int maximumBlockSize = 1024;
constexpr int steadyBlockSize = 512;
// The steady input repeats with the 4096-sample frame the plug-in analyses at 48 kHz.
constexpr int inputPeriod = 4096;

// Ten minutes of audio unless CALMWICK_SOAK_SECONDS asks for another length (at least a minute).
double soakSeconds()
{
    const auto text = juce::SystemStats::getEnvironmentVariable ("CALMWICK_SOAK_SECONDS", {});
    return text.isEmpty() ? 600.0 : juce::jmax (60.0, text.getDoubleValue());
}

int samplesIn (double seconds) { return (int) std::lround (seconds * sampleRate); }

// The RMS of each channel over whole periods of the input.
using Levels = std::array<double, 2>;

// The processor in-process, as a host's audio thread runs it: every call inside an
// allocation guard and every output sample checked against the bound of SteadyPartials.
// In-process, the guard sees the processor's calls alone; the end-to-end suite counts the
// bundle's process() calls, VST3 wrapper included.
class SoakRig
{
public:
    SoakRig() :
        input (SteadyPartials::create (sampleRate, 2, 2, inputPeriod + maximumBlockSize)),
        block (2, maximumBlockSize)
    {
        processor.prepareToPlay (sampleRate, maximumBlockSize);
        midi.ensureSize (1024);

        for (const auto* id : { "effectLevel", "dryLevel", "attack", "release" })
            continuous.push_back (processor.parameters.getParameter (id));

        // No press may capture the silence before the input began.
        for (int done = 0; done < SteadyPartials::warmUpSamples; done += steadyBlockSize)
            process (steadyBlockSize);
    }

    // Blocks of random sizes with pedal presses and releases on two channels, now and
    // then All Notes Off, hold button presses, mode switches that toggle the latch, and
    // level and time moves. Short presses come often, so new layers keep being captured.
    void playRandomly (int numSamples)
    {
        for (int done = 0; done < numSamples;)
        {
            const auto size = juce::jmin (1 + random.nextInt (maximumBlockSize), numSamples - done);

            // Channel 1 presses often and briefly, channel 2 now and then for longer.
            for (const auto& [channel, pressChance, releaseChance] : { std::tuple { 1, 10, 5 }, std::tuple { 2, 400, 50 } })
            {
                auto& down = pedalDown[(size_t) channel - 1];

                if (random.nextInt (down ? releaseChance : pressChance) == 0)
                {
                    down = ! down;
                    midi.addEvent (juce::MidiMessage::controllerEvent (channel, 64, down ? 127 : 0), random.nextInt (size));
                }
            }

            if (random.nextInt (2000) == 0)
                letGoOfThePedals (random.nextInt (size));

            if (random.nextInt (isOn ("hold") ? 4 : 60) == 0)
                toggle ("hold");

            if (random.nextInt (200) == 0)
                toggle ("mode");

            if (random.nextInt (30) == 0)
                continuous[(size_t) random.nextInt ((int) continuous.size())]->setValueNotifyingHost (random.nextFloat());

            process (size);
            done += size;
        }
    }

    // Lets go of every hold, then holds the steady input for the rest of numSamples with
    // only the held layer audible; gives its level a second after the press and at the end.
    std::array<Levels, 2> holdSteadily (int numSamples)
    {
        letGoOfThePedals (0);
        set ("mode", 0.0f);
        set ("hold", 0.0f);
        set ("dryLevel", 0.0f);
        set ("effectLevel", 1.0f);
        set ("attack", 0.025f);
        set ("release", 0.35f);

        // Two seconds for the previous layer to fade, one for the new one to settle.
        const auto pressAt = samplesIn (2.0) / steadyBlockSize * steadyBlockSize;
        const auto window = 12 * inputPeriod;
        const std::array<juce::Range<int>, 2> windows { juce::Range<int>::withStartAndLength (pressAt + samplesIn (1.0), window),
                                                        juce::Range<int>::withStartAndLength (numSamples - window, window) };
        std::array<Levels, 2> squares {};

        for (int done = 0; done < numSamples; done += steadyBlockSize)
        {
            if (done == pressAt)
                set ("hold", 1.0f);

            const auto size = juce::jmin (steadyBlockSize, numSamples - done);
            process (size);

            for (size_t w = 0; w < windows.size(); ++w)
                for (int channel = 0; channel < 2; ++channel)
                    squares[w][(size_t) channel] += sumOfSquares (channel, done, size, windows[w]);
        }

        set ("hold", 0.0f);

        for (auto& levels : squares)
            for (auto& level : levels)
                level = std::sqrt (level / window);

        return squares;
    }

    Levels inputLevels() const { return { input.getRMSLevel (0, 0, inputPeriod), input.getRMSLevel (1, 0, inputPeriod) }; }

    juce::String firstFault;
    int holdsEngaged = 0;
    std::uint64_t allocations = 0;
    std::uint64_t deallocations = 0;

private:
    void process (int numSamples)
    {
        const auto offset = (int) (position % inputPeriod);
        juce::AudioBuffer<float> dry (input.getArrayOfWritePointers(), 2, offset, numSamples);
        juce::AudioBuffer<float> output (block.getArrayOfWritePointers(), 2, 0, numSamples);

        for (int channel = 0; channel < 2; ++channel)
            output.copyFrom (channel, 0, dry, channel, 0, numSamples);

        {
            AllocationGuard guard;
            processor.processBlock (output, midi);
            allocations += guard.allocations();
            deallocations += guard.deallocations();
        }

        midi.clear();

        const auto engaged = processor.holdEngaged.load();
        holdsEngaged += engaged && ! wasEngaged ? 1 : 0;
        wasEngaged = engaged;

        if (firstFault.isEmpty())
            if (const auto fault = SteadyPartials::findFault (dry, output, 2, 2, true); fault.isNotEmpty())
                firstFault = fault + " of the block at " + juce::String ((double) position / sampleRate, 3) + " s";

        position += numSamples;
    }

    // The part of the block that falls into the window.
    double sumOfSquares (int channel, int blockStart, int numSamples, juce::Range<int> window) const
    {
        const auto overlap = window.getIntersectionWith ({ blockStart, blockStart + numSamples });
        double sum = 0.0;

        for (int i = overlap.getStart(); i < overlap.getEnd(); ++i)
            sum += juce::square ((double) block.getSample (channel, i - blockStart));

        return sum;
    }

    void set (const char* id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    bool isOn (const char* id) const { return processor.parameters.getParameter (id)->getValue() >= 0.5f; }

    void toggle (const char* id) { processor.parameters.getParameter (id)->setValueNotifyingHost (isOn (id) ? 0.0f : 1.0f); }

    // All Notes Off releases every pedal hold.
    void letGoOfThePedals (int sample)
    {
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 123, 0), sample);
        pedalDown = {};
    }

    CalmwickAudioProcessor processor;
    juce::AudioBuffer<float> input;
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
    std::vector<juce::RangedAudioParameter*> continuous;
    juce::Random random { 20240601 };
    juce::int64 position = 0;
    std::array<bool, 2> pedalDown {};
    bool wasEngaged = false;
};

double decibelsBetween (double level, double reference) { return juce::Decibels::gainToDecibels (level / reference); }
} // namespace

// Four rounds of random playing followed by a long steady hold. A steady partial on a
// bin is held at its own amplitude, so each hold sounds at the input's level from its
// start to its end and in every round alike: any drift of the phases, the fades or the
// levels over the run would show.
TEST (ProcessorSoak, StaysBoundedSteadyAndAllocationFreeForTenMinutes)
{
    const auto roundSamples = samplesIn (soakSeconds() / 4.0);
    const auto holdSamples = roundSamples * 2 / 5;

    SoakRig rig;
    const auto expected = rig.inputLevels();
    std::int64_t residentAfterWarmUp = 0;

    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        rig.playRandomly (roundSamples - holdSamples);
        const auto [start, end] = rig.holdSteadily (holdSamples);

        // The first round has used every buffer once.
        if (round == 0)
            residentAfterWarmUp = ProcessMemory::anonymousResidentBytes();

        for (size_t channel = 0; channel < 2; ++channel)
        {
            SCOPED_TRACE ("channel " + std::to_string (channel));
            const auto startVsInput = decibelsBetween (start[channel], expected[channel]);
            const auto endVsStart = decibelsBetween (end[channel], start[channel]);
            EXPECT_NEAR (startVsInput, 0.0, 0.01);
            EXPECT_NEAR (endVsStart, 0.0, 0.01);

            const auto name = "round" + std::to_string (round) + "Channel" + std::to_string (channel);
            RecordProperty (name + "StartVsInputDb", juce::String (startVsInput).toStdString());
            RecordProperty (name + "EndVsStartDb", juce::String (endVsStart).toStdString());
        }
    }

    const auto residentAtEnd = ProcessMemory::anonymousResidentBytes();
    RecordProperty ("residentAfterWarmUpBytes", std::to_string (residentAfterWarmUp));
    RecordProperty ("residentAtEndBytes", std::to_string (residentAtEnd));
    RecordProperty ("holdsEngaged", rig.holdsEngaged);

    // The random playing engages a new hold every second at the least.
    EXPECT_GT (rig.holdsEngaged, 0.6 * soakSeconds());

    EXPECT_EQ (rig.firstFault, "");
    EXPECT_EQ (rig.allocations, 0u);
    EXPECT_EQ (rig.deallocations, 0u);
    ASSERT_GT (residentAfterWarmUp, 0);
    // Less than the engine's own buffers: nothing is added or kept as the run goes on.
    EXPECT_LT (residentAtEnd - residentAfterWarmUp, 512 * 1024);
}
