#include "Lv2Calmwick.h"
#include "support/SignalMeasures.h"
#include "support/StereoSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

// Audio through the plug-in's run(), as an LV2 host's audio thread drives it.
namespace
{
using Signal = StereoSignal;

constexpr double sampleRate = 48000.0;
constexpr int bound = 512;

int framesOf (double seconds) { return (int) std::lround (seconds * sampleRate); }

std::unique_ptr<Lv2Calmwick> instantiate()
{
    std::string error;
    auto calmwick = Lv2Calmwick::create (sampleRate, bound, error);
    EXPECT_NE (calmwick, nullptr) << error;
    return calmwick;
}

// Runs the whole input in blocks of the sizes blockSize gives for each block's start
// frame; beforeBlock queues what a block should carry (start frame, length).
Signal render (
    Lv2Calmwick& calmwick,
    const Signal& input,
    const std::function<int (int)>& blockSize,
    const std::function<void (int, int)>& beforeBlock = [] (int, int) {})
{
    const auto length = (int) input[0].size();
    Signal output (2, std::vector<float> ((std::size_t) length, 0.0f));

    for (int start = 0; start < length;)
    {
        const auto frames = std::min (blockSize (start), length - start);
        beforeBlock (start, frames);
        calmwick.run (input, output, start, frames);
        start += frames;
    }

    return output;
}

int fullBlocks (int) { return bound; }

// Pedal presses (true) and releases (false) on the sustain controller at their frames.
std::function<void (int, int)> pedal (Lv2Calmwick& calmwick, std::vector<std::pair<int, bool>> moves)
{
    return [&calmwick, moves] (int start, int frames)
    {
        for (const auto& [frame, down] : moves)
            if (frame >= start && frame < start + frames)
                calmwick.sendControlChange (frame - start, 1, 64, down ? 127 : 0);
    };
}
} // namespace

TEST (Lv2Process, PassesTheInputThroughUnchangedAtTheDefaults)
{
    auto calmwick = instantiate();
    ASSERT_NE (calmwick, nullptr);
    const auto input = twoTones (sampleRate, 1.0, 1.0);

    const auto output = render (*calmwick, input, fullBlocks);

    EXPECT_LT (largestDifference (output, input, 0, (int) input[0].size()), 1.0e-6f);
    EXPECT_EQ (calmwick->reportedLatency(), 0.0f);
}

TEST (Lv2Process, AppliesAParameterSentAsPatchSet)
{
    auto calmwick = instantiate();
    ASSERT_NE (calmwick, nullptr);
    const auto input = twoTones (sampleRate, 1.0, 1.0);
    const auto changeAt = 20 * bound;

    const auto output = render (*calmwick,
                                input,
                                fullBlocks,
                                [&] (int start, int)
                                {
                                    if (start == changeAt)
                                        calmwick->setParameter ("dryLevel", 0.5f);
                                });

    EXPECT_LT (largestDifference (output, input, 0, changeAt), 1.0e-6f) << "unchanged before the message";

    // Once the level has settled, the output is the input at half its level.
    auto halved = input;

    for (auto& channel : halved)
        for (auto& sample : channel)
            sample *= 0.5f;

    const auto settled = changeAt + framesOf (0.2);
    EXPECT_LT (largestDifference (output, halved, settled, (int) input[0].size() - settled), 1.0e-5f);
}

TEST (Lv2Process, HoldsASineAtItsLevelAndPitchAndFadesItOnRelease)
{
    auto calmwick = instantiate();
    ASSERT_NE (calmwick, nullptr);
    const auto input = twoTones (sampleRate, 1.0, 8.5);
    const auto pressAt = 48 * bound; // 0.51 s, inside the tone
    const auto releaseAt = 282 * bound; // 3.01 s, long after the tone stopped

    const auto output = render (*calmwick,
                                input,
                                fullBlocks,
                                [&] (int start, int)
                                {
                                    if (start == pressAt || start == releaseAt)
                                        calmwick->setParameter ("hold", start == pressAt ? 1.0f : 0.0f);
                                });

    expectTwoTonesHeldThenReleased (output, sampleRate, releaseAt);
}

// A sustain-pedal press in the middle of a block starts the held layer at its own frame.
TEST (Lv2Process, StartsTheHeldLayerAtThePedalsFrame)
{
    auto calmwick = instantiate();
    ASSERT_NE (calmwick, nullptr);
    const auto input = twoTones (sampleRate, 1.0, 1.0);
    const auto pressAt = 30 * bound + 100;

    calmwick->setParameter ("dryLevel", 0.0f);
    calmwick->setParameter ("attack", 0.001f);
    const auto output = render (*calmwick, input, fullBlocks, pedal (*calmwick, { { pressAt, true } }));

    for (const auto& channel : output)
    {
        EXPECT_LT (peakOf (channel.data() + pressAt - 2000, 2000), 1.0e-5f) << "nothing sounds before the press";
        EXPECT_GT (peakOf (channel.data() + pressAt, 16), 1.0e-4f) << "the held layer sounds from the press";
    }
}

// Hosts may run any number of frames up to the bound: the output is the same.
TEST (Lv2Process, GivesTheSameOutputForEveryBlockSizeUpToTheBound)
{
    auto full = instantiate();
    auto varied = instantiate();
    ASSERT_NE (full, nullptr);
    ASSERT_NE (varied, nullptr);
    const auto input = twoTones (sampleRate, 1.5, 3.0);
    const std::vector<std::pair<int, bool>> moves { { framesOf (0.6) + 37, true }, { framesOf (2.2) + 5, false } };

    // 1, 2, 3, ... up to the bound, then again from 1.
    int blockNumber = 0;
    const auto countingUp = [&] (int) { return blockNumber++ % bound + 1; };

    const auto reference = render (*full, input, fullBlocks, pedal (*full, moves));
    const auto output = render (*varied, input, countingUp, pedal (*varied, moves));

    EXPECT_GT (blockNumber, bound) << "every size from 1 to the bound was run";
    EXPECT_GT (rmsOf (reference[0].data() + framesOf (1.7), framesOf (0.4)), 0.1) << "a held layer sounded";
    EXPECT_LT (largestDifference (output, reference, 0, (int) input[0].size()), 1.0e-5f);
}

// The audio thread never allocates: not for parameter messages, a host's request for every value,
// MIDI, a hold or its release.
TEST (Lv2Process, RunsWithoutAllocating)
{
    auto calmwick = instantiate();
    ASSERT_NE (calmwick, nullptr);
    const auto input = twoTones (sampleRate, 1.0, 2.5);
    const auto blockOf64 = [] (int) { return 64; };
    const auto pedalMoves = pedal (*calmwick, { { framesOf (0.7) + 3, true }, { framesOf (1.5) + 9, false }, { framesOf (1.8), true } });

    render (*calmwick,
            input,
            blockOf64,
            [&] (int start, int frames)
            {
                if (start == framesOf (0.5))
                {
                    calmwick->setParameter ("effectLevel", 0.9f);
                    calmwick->setParameter ("attack", 0.01f);
                    calmwick->setParameter ("hold", 1.0f);
                }

                if (start == framesOf (1.0))
                    calmwick->setParameter ("hold", 0.0f);

                if (start == framesOf (1.2))
                {
                    calmwick->setParameter ("mode", 1.0f);
                    calmwick->sendPatchGet();
                }

                pedalMoves (start, frames);
            });

    EXPECT_EQ (calmwick->allocationsInRuns(), 0u);
}
