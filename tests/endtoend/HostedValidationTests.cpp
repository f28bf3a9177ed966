/*
 * Puts the hosted plug-in through random control changes, bus layout checks and oversized blocks.
 * The stress test takes one layout and rate at a time from a generated list, builds a steady input
 * and renders it at four block sizes through the same plug-in object, so a pass starts from what
 * the last one left except where it is reset. Scheduled pedal events, the rendering thread between
 * blocks and a second thread all move parameters meanwhile. SteadyPartials judges those renders,
 * while the block splitting test compares its output with the input exactly.
 */
#include "HostedCalmwickTest.h"
#include "RandomParameterMoves.h"
#include "RenderLoop.h"
#include "support/SteadyPartials.h"

namespace
{
struct Layout
{
    int inputs;
    int outputs;
};

struct StressCase
{
    Layout layout;
    double sampleRate;
};

// Gives names such as MonoToStereoAt44100. GoogleTest takes only letters, digits and underscores
// in a case name, so the rate is cut to a whole number to lose its decimal point.
std::string nameOf (const StressCase& c)
{
    const auto side = [] (int channels) { return std::string (channels == 1 ? "Mono" : "Stereo"); };
    return side (c.layout.inputs) + "To" + side (c.layout.outputs) + "At" + std::to_string ((int) c.sampleRate);
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StressCase.
void PrintTo (const StressCase& c, std::ostream* stream) { *stream << nameOf (c); }

// Random pedal presses and releases after the warm-up, each about 20 ms to 80 ms apart.
HoldSchedule randomPedal (double sampleRate, int numSamples, juce::Random& random)
{
    HoldSchedule schedule;
    auto value = 0;

    // The first event falls exactly at the end of the warm-up and is a press, since value starts
    // at 0. Nothing adds a closing release, so a render may end with the pedal down.
    for (auto seconds = SteadyPartials::warmUpSamples / sampleRate; seconds < numSamples / sampleRate;
         seconds += 0.02 + 0.06 * random.nextDouble())
    {
        value = value == 0 ? 127 : 0;
        schedule.addControlChange (seconds, 1, 64, value);
    }

    return schedule;
}

class HostedStressTest : public HostedCalmwickTest, public ::testing::WithParamInterface<StressCase>
{
protected:
    // The steady input through the plug-in in blocks of blockSize, with the pedal,
    // this thread and another one moving the hold, the mode, the levels and the times.
    juce::AudioBuffer<float> renderMovingEverything (const juce::AudioBuffer<float>& input, int blockSize, juce::Random& random)
    {
        const auto [layout, rate] = GetParam();
        juce::String error;
        EXPECT_TRUE (plugin->prepare (rate, layout.inputs, layout.outputs, blockSize, error)) << error;

        // A hold left on by the previous pass would capture the silence before the input.
        set ("hold", "off");
        set ("mode", "Momentary");

        RandomParameterMoves moves (*plugin);
        // Declared after moves, which its thread refers to, so it is destroyed first and joins
        // that thread while moves still exists.
        std::unique_ptr<RandomParameterMoves::OnAnotherThread> otherThread;
        RenderLoop loop (plugin->getInstance(), randomPedal (rate, input.getNumSamples(), random).getEvents (rate), nullptr);
        auto output = input;

        for (int start = 0; start < output.getNumSamples(); start += blockSize)
        {
            if (start >= SteadyPartials::warmUpSamples)
            {
                if (otherThread == nullptr)
                    otherThread = std::make_unique<RandomParameterMoves::OnAnotherThread> (moves, random.nextInt64());

                // One block in four, on average, also gets a move from this thread.
                if (random.nextInt (4) == 0)
                    moves.moveOne (random);
            }

            const auto count = juce::jmin (blockSize, output.getNumSamples() - start);
            // Refers to the memory of output without copying, so the loop renders in place.
            juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start, count);
            loop.process (block);
        }

        return output;
    }
};
} // namespace

TEST_P (HostedStressTest, OutputStaysFiniteAndWithinTheLevelsAtEveryBlockSize)
{
    const auto [layout, rate] = GetParam();
    // The buffer must hold the wider side: mono to stereo needs two channels though its input has
    // one.
    const auto channels = juce::jmax (layout.inputs, layout.outputs);
    const auto input = SteadyPartials::create (rate, layout.inputs, channels, SteadyPartials::warmUpSamples + (int) (0.4 * rate));
    // Each layout and rate gets its own fixed seed, for example 44100 + 10 + 2 = 44112 for mono to
    // stereo. The moments at which the other thread moves still differ from run to run.
    juce::Random random (rate + 10 * layout.inputs + layout.outputs);

    for (const auto blockSize : { 1, 64, 250, 512 })
    {
        SCOPED_TRACE ("blocks of " + std::to_string (blockSize));
        const auto output = renderMovingEverything (input, blockSize, random);
        EXPECT_EQ (SteadyPartials::findFault (input, output, layout.inputs, layout.outputs, HostedPlugin::holdsAt (rate)), "");
    }
}

INSTANTIATE_TEST_SUITE_P (LayoutsAndRates,
                          HostedStressTest,
                          ::testing::ValuesIn (
                              []
                              {
                                  std::vector<StressCase> cases;

                                  for (const auto layout : { Layout { 1, 1 }, Layout { 1, 2 }, Layout { 2, 1 }, Layout { 2, 2 } })
                                      for (const auto rate : { 44100.0, 48000.0, 88200.0, 96000.0, 32000.0 })
                                          cases.push_back ({ layout, rate });

                                  return cases;
                              }()),
                          [] (const auto& testInfo) { return nameOf (testInfo.param); });

TEST_F (HostedCalmwickTest, AcceptsMonoOrStereoOnEachSideAndNothingElse)
{
    auto& instance = plugin->getInstance();
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    const struct
    {
        // The refused rows put the unsupported set on the input alone, on the output alone and on
        // both sides.
        juce::AudioChannelSet input, output;
        bool accepted;
    } cases[] = {
        { mono, mono, true },
        { mono, stereo, true },
        { stereo, mono, true },
        { stereo, stereo, true },
        { juce::AudioChannelSet::createLCR(), stereo, false },
        { stereo, juce::AudioChannelSet::quadraphonic(), false },
        { juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((c.input.getDescription() + " to " + c.output.getDescription()).toStdString());
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (instance.checkBusesLayoutSupported (layout), c.accepted);
    }
}

// VST3 forbids a host to send more than the prepared size, and the stock JUCE wrapper
// overruns on it, so the host loop splits a longer block: with the hold off and the dry
// level at unity each channel comes back as it went in.
TEST_F (HostedCalmwickTest, TheHostLoopSplitsABlockLongerThanPrepared)
{
    const auto rate = 48000.0;
    const auto input = SteadyPartials::create (rate, 2, 2, 8 * 2048);

    juce::String error;
    // Blocks of 2048 are four times the 512 prepared here, and the input is eight whole blocks.
    ASSERT_TRUE (plugin->prepare (rate, 2, 512, error)) << error;

    RenderLoop loop (plugin->getInstance(), {}, nullptr);
    auto output = input;

    for (int start = 0; start < output.getNumSamples(); start += 2048)
    {
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, 2048);
        loop.process (block);
    }

    for (int channel = 0; channel < 2; ++channel)
    {
        SCOPED_TRACE ("channel " + std::to_string (channel));
        juce::FloatVectorOperations::subtract (output.getWritePointer (channel), input.getReadPointer (channel), input.getNumSamples());
        // The bound is exactly zero, so even a rounding difference in one sample fails.
        EXPECT_EQ (output.getMagnitude (channel, 0, output.getNumSamples()), 0.0f);
    }
}
