#include "ClapCalmwick.h"
#include "support/SignalMeasures.h"
#include "support/StereoSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

// Audio through the plug-in's process(), as a CLAP host's audio thread drives it: parameter
// changes and MIDI as events timed within the block.
namespace
{
using Signal = ClapCalmwick::Signal;

constexpr double sampleRate = 48000.0;
constexpr int maxFrames = 512;

int framesOf (double seconds) { return (int) std::lround (seconds * sampleRate); }

std::unique_ptr<ClapCalmwick> instantiate()
{
    std::string error;
    auto calmwick = ClapCalmwick::create (sampleRate, maxFrames, error);
    EXPECT_NE (calmwick, nullptr) << error;
    return calmwick;
}

// Runs the whole input in blocks of the sizes blockSize gives for each block's start frame;
// beforeBlock queues what a block should carry (start frame, length).
Signal render (
    ClapCalmwick& calmwick,
    const Signal& input,
    const std::function<int (int)>& blockSize,
    const std::function<void (int, int)>& beforeBlock = [] (int, int) {},
    bool inPlace = false)
{
    const auto length = (int) input[0].size();
    Signal output (2, std::vector<float> ((std::size_t) length, 0.0f));

    for (int start = 0; start < length;)
    {
        const auto frames = std::min (blockSize (start), length - start);
        beforeBlock (start, frames);
        EXPECT_EQ (calmwick.process (input, output, start, frames, inPlace), CLAP_PROCESS_CONTINUE) << "an endless tail";
        start += frames;
    }

    return output;
}

int fullBlocks (int) { return maxFrames; }

// Events at absolute frames, each queued in the block that holds it at its offset there.
struct TimedEvents
{
    std::vector<std::pair<int, bool>> pedal; // presses (true) and releases of the sustain controller
    std::vector<std::pair<int, double>> hold; // values of the hold parameter

    std::function<void (int, int)> queueInto (ClapCalmwick& calmwick) const
    {
        return [&calmwick, events = *this] (int start, int frames)
        {
            const auto inBlock = [&] (int frame) { return frame >= start && frame < start + frames; };

            for (const auto& [frame, down] : events.pedal)
                if (inBlock (frame))
                    calmwick.queueControlChange ((std::uint32_t) (frame - start), 1, 64, down ? 127 : 0);

            for (const auto& [frame, value] : events.hold)
                if (inBlock (frame))
                    calmwick.queueValue ((std::uint32_t) (frame - start), "hold", value);
        };
    }
};
} // namespace

TEST (ClapProcess, PassesTheInputThroughUnchangedInPlaceOrNot)
{
    for (const auto inPlace : { false, true })
    {
        SCOPED_TRACE (inPlace ? "in place" : "separate buffers");
        auto calmwick = instantiate();
        ASSERT_NE (calmwick, nullptr);
        const auto input = twoTones (sampleRate, 1.0, 1.0);

        const auto output = render (
            *calmwick,
            input,
            fullBlocks,
            [] (int, int) {},
            inPlace);

        EXPECT_LT (largestDifference (output, input, 0, (int) input[0].size()), 1.0e-6f);
    }
}

TEST (ClapProcess, HoldsASineAtItsLevelAndPitchAndFadesItOnRelease)
{
    auto calmwick = instantiate();
    ASSERT_NE (calmwick, nullptr);
    const auto input = twoTones (sampleRate, 1.0, 8.5);
    const auto pressAt = 48 * maxFrames + 200; // 0.52 s, inside the tone
    const auto releaseAt = 282 * maxFrames + 300; // 3.01 s, long after the tone stopped

    const auto output =
        render (*calmwick, input, fullBlocks, TimedEvents { {}, { { pressAt, 1.0 }, { releaseAt, 0.0 } } }.queueInto (*calmwick));

    expectTwoTonesHeldThenReleased (output, sampleRate, releaseAt);
}

// A press in the middle of a block, by the pedal or by the host's hold parameter, starts the held
// layer at its own sample: with the dry signal off and the quickest attack, silence before it.
TEST (ClapProcess, StartsTheHeldLayerAtTheSampleOfThePress)
{
    const auto pressAt = 30 * maxFrames + 100;

    for (const auto byPedal : { true, false })
    {
        SCOPED_TRACE (byPedal ? "pedal" : "hold parameter");
        auto calmwick = instantiate();
        ASSERT_NE (calmwick, nullptr);
        const auto input = twoTones (sampleRate, 1.0, 1.0);
        calmwick->queueValue (0, "dryLevel", 0.0);
        calmwick->queueValue (0, "attack", 0.0);

        TimedEvents events;

        if (byPedal)
            events.pedal.push_back ({ pressAt, true });
        else
            events.hold.push_back ({ pressAt, 1.0 });

        const auto output = render (*calmwick, input, fullBlocks, events.queueInto (*calmwick));

        for (const auto& channel : output)
        {
            EXPECT_LT (peakOf (channel.data() + pressAt - 2000, 2000), 1.0e-5f) << "nothing sounds before the press";
            EXPECT_GT (peakOf (channel.data() + pressAt, 16), 1.0e-4f) << "the held layer sounds from the press";
        }
    }
}

// Hosts may process any number of frames up to the maximum, and events anywhere in a block:
// the output is the same as in whole blocks.
TEST (ClapProcess, GivesTheSameOutputForEveryBlockSizeUpToTheMaximum)
{
    auto whole = instantiate();
    auto varied = instantiate();
    ASSERT_NE (whole, nullptr);
    ASSERT_NE (varied, nullptr);
    const auto input = twoTones (sampleRate, 1.5, 3.0);
    const TimedEvents events { { { framesOf (0.6) + 37, true }, { framesOf (2.2) + 5, false } },
                               { { framesOf (1.2) + 11, 1.0 }, { framesOf (1.9) + 301, 0.0 } } };

    // 1, 2, 3, ... up to the maximum, then again from 1.
    int blockNumber = 0;
    const auto countingUp = [&] (int) { return blockNumber++ % maxFrames + 1; };

    const auto reference = render (*whole, input, fullBlocks, events.queueInto (*whole));
    const auto output = render (*varied, input, countingUp, events.queueInto (*varied), true);

    EXPECT_GT (blockNumber, maxFrames) << "every size from 1 to the maximum was processed";
    EXPECT_GT (rmsOf (reference[0].data() + framesOf (1.7), framesOf (0.4)), 0.1) << "a held layer sounded";
    EXPECT_LT (largestDifference (output, reference, 0, (int) input[0].size()), 1.0e-5f);
}

// The audio thread never allocates: not for parameter events, MIDI, a hold or its release.
TEST (ClapProcess, ProcessesWithoutAllocating)
{
    auto calmwick = instantiate();
    ASSERT_NE (calmwick, nullptr);
    const auto input = twoTones (sampleRate, 1.0, 2.5);
    const auto blockOf64 = [] (int) { return 64; };
    const auto moves = TimedEvents {
        { { framesOf (0.7) + 3, true }, { framesOf (1.5) + 9, false }, { framesOf (1.8), true } },
        { { framesOf (0.5) + 17, 1.0 }, { framesOf (1.0) + 40, 0.0 } }
    }.queueInto (*calmwick);

    render (*calmwick,
            input,
            blockOf64,
            [&] (int start, int frames)
            {
                if (start == framesOf (0.5))
                {
                    calmwick->queueValue (5, "effectLevel", 0.7);
                    calmwick->queueValue (9, "attack", 0.3);
                }

                if (start == framesOf (1.2))
                    calmwick->queueValue (1, "mode", 1.0);

                moves (start, frames);
            });

    EXPECT_EQ (calmwick->allocationsInProcess(), 0u);
}
