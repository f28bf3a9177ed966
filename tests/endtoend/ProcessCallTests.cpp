#include "DirectVst3Host.h"
#include "support/AllocationGuard.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

// The built bundle's component driven through IAudioProcessor::process by a host of our own,
// as a DAW's audio thread calls it.
namespace
{
using Steinberg::Vst::ParamID;

constexpr double sampleRate = 48000.0;

int samplesOf (double seconds) { return (int) std::lround (seconds * sampleRate); }

std::unique_ptr<DirectVst3Host> loadPrepared (int maximumBlockSize)
{
    std::string error;
    auto host = DirectVst3Host::load (juce::File (CALMWICK_DEFAULT_PLUGIN), error);
    EXPECT_NE (host, nullptr) << error;

    if (host != nullptr && ! host->prepare (sampleRate, maximumBlockSize))
    {
        ADD_FAILURE() << "the component refused stereo at " << sampleRate << " Hz, " << maximumBlockSize << " samples";
        return nullptr;
    }

    return host;
}

ParamID pedalParameter (const DirectVst3Host& host)
{
    ParamID id = 0;
    EXPECT_TRUE (host.findMidiControllerParameter (64, id)) << "the sustain pedal maps to no parameter";
    return id;
}

// Two chords of partials, each followed by silence, so a held layer is all that sounds after them.
juce::AudioBuffer<float> makeBursts (int numSamples, std::initializer_list<std::pair<double, double>> bursts)
{
    juce::AudioBuffer<float> audio (2, numSamples);
    audio.clear();

    for (const auto& [start, end] : bursts)
        for (int sample = samplesOf (start); sample < juce::jmin (numSamples, samplesOf (end)); ++sample)
        {
            const auto time = sample / sampleRate;
            const auto value = 0.2 * std::sin (juce::MathConstants<double>::twoPi * 220.0 * time)
                               + 0.1 * std::sin (juce::MathConstants<double>::twoPi * 1330.0 * time);
            audio.setSample (0, sample, (float) value);
            audio.setSample (1, sample, (float) (0.8 * value));
        }

    return audio;
}

struct Point
{
    int sample;
    ParamID id;
    double value;
};

struct Run
{
    juce::AudioBuffer<float> output;
    std::uint64_t allocations = 0;
    std::uint64_t deallocations = 0;
    int failedCalls = 0;
};

// input through the host in blocks of blockSize, each point given at its offset in its block;
// counts only what happens inside process().
Run runInBlocks (DirectVst3Host& host, const juce::AudioBuffer<float>& input, int blockSize, const std::vector<Point>& points)
{
    Run run { input };
    DirectVst3Host::ParameterChanges changes;
    size_t nextPoint = 0;

    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        const auto count = juce::jmin (blockSize, input.getNumSamples() - start);
        changes.clear();

        for (; nextPoint < points.size() && points[nextPoint].sample < start + count; ++nextPoint)
            changes.add (points[nextPoint].id, points[nextPoint].sample - start, points[nextPoint].value);

        float* channels[] = { run.output.getWritePointer (0, start), run.output.getWritePointer (1, start) };

        AllocationGuard guard;
        const auto result = host.process (channels, count, changes);
        run.allocations += guard.allocations();
        run.deallocations += guard.deallocations();
        run.failedCalls += result == Steinberg::kResultOk ? 0 : 1;
    }

    return run;
}

float rmsBetween (const juce::AudioBuffer<float>& audio, double start, double end)
{
    return audio.getRMSLevel (0, samplesOf (start), samplesOf (end) - samplesOf (start));
}

bool allFinite (const juce::AudioBuffer<float>& audio)
{
    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        for (int sample = 0; sample < audio.getNumSamples(); ++sample)
            if (! std::isfinite (audio.getSample (channel, sample)))
                return false;

    return true;
}
} // namespace

TEST (ProcessCall, ModuleIsBuiltOnJuce9AndReportsTheSdkItWasBuiltWith)
{
    // The version text JUCE compiles into every program built on it, this test's own included.
    const auto binary = juce::File (CALMWICK_DEFAULT_PLUGIN).getChildFile ("Contents/x86_64-linux/Calmwick.so");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (binary.loadFileAsData (bytes));
    const auto version = juce::SystemStats::getJUCEVersion();
    EXPECT_TRUE (version.startsWith ("JUCE v9.")) << version;
    const auto* text = version.toRawUTF8();
    EXPECT_NE (std::search (bytes.begin(), bytes.end(), text, text + version.getNumBytesAsUTF8()), bytes.end()) << version;

    std::string error;
    const auto host = DirectVst3Host::load (juce::File (CALMWICK_DEFAULT_PLUGIN), error);
    ASSERT_NE (host, nullptr) << error;
    EXPECT_EQ (host->getSdkVersion(), "VST 3.8.0");

    // Hosts that scan without loading the module read the same from the bundle.
    const auto moduleInfo = juce::File (CALMWICK_DEFAULT_PLUGIN).getChildFile ("Contents/Resources/moduleinfo.json").loadFileAsString();
    EXPECT_TRUE (moduleInfo.contains ("\"SDKVersion\": \"VST 3.8.0\"")) << moduleInfo;
    EXPECT_TRUE (moduleInfo.contains ("\"CID\": \"ABCDEF019182FAEB4F727264436D776B\"")) << moduleInfo;
}

TEST (ProcessCall, AllocatesNothingAcrossPressesReleasesAndPedal)
{
    const auto host = loadPrepared (64);
    ASSERT_NE (host, nullptr);

    const auto hold = DirectVst3Host::idOf ("hold");
    const auto pedal = pedalParameter (*host);

    // Automation holds the first chord from 0.5 s to 1.5 s; the pedal the second from 4.0 s to 5.0 s.
    const auto input = makeBursts (samplesOf (5.5), { { 0.0, 0.6 }, { 3.5, 4.1 } });
    const std::vector<Point> points { { samplesOf (0.5) + 17, hold, 1.0 },
                                      { samplesOf (1.5) + 3, hold, 0.0 },
                                      { samplesOf (4.0) + 40, pedal, 1.0 },
                                      { samplesOf (5.0) + 9, pedal, 0.0 } };

    const auto run = runInBlocks (*host, input, 64, points);

    EXPECT_EQ (run.failedCalls, 0);
    EXPECT_EQ (run.allocations, 0u);
    EXPECT_EQ (run.deallocations, 0u);
    EXPECT_TRUE (allFinite (run.output));
    // The inputs are silent there: only a held layer sounds.
    EXPECT_GT (rmsBetween (run.output, 0.9, 1.4), 0.05f) << "automation held nothing";
    EXPECT_GT (rmsBetween (run.output, 4.4, 4.9), 0.05f) << "the pedal held nothing";
    // 1.8 s after the release, several times its 0.35 s default, the layer has faded away.
    EXPECT_LT (rmsBetween (run.output, 3.3, 3.4), 0.01f) << "the release let go of nothing";
}

TEST (ProcessCall, BlocksLongerThanPreparedMatchPreparedBlocks)
{
    const auto longBlocks = loadPrepared (256);
    const auto preparedBlocks = loadPrepared (256);
    ASSERT_NE (longBlocks, nullptr);
    ASSERT_NE (preparedBlocks, nullptr);

    const auto hold = DirectVst3Host::idOf ("hold");
    const auto pedal = pedalParameter (*longBlocks);
    ASSERT_EQ (pedal, pedalParameter (*preparedBlocks));

    // Each point falls inside a long block, past its first piece: 12000 is 736 samples into the
    // twelfth, for instance.
    const auto input = makeBursts (samplesOf (1.5), { { 0.0, 0.3 }, { 0.55, 0.8 } });
    const std::vector<Point> points { { 12000, hold, 1.0 }, { 20000, hold, 0.0 }, { 36700, pedal, 1.0 }, { 60001, pedal, 0.0 } };

    const auto inLongBlocks = runInBlocks (*longBlocks, input, 1024, points);
    const auto inPreparedBlocks = runInBlocks (*preparedBlocks, input, 256, points);

    EXPECT_EQ (inLongBlocks.failedCalls, 0);
    EXPECT_EQ (inLongBlocks.allocations, 0u);
    ASSERT_TRUE (allFinite (inLongBlocks.output));
    EXPECT_GT (rmsBetween (inLongBlocks.output, 0.32, 0.4), 0.05f) << "the press in a long block held nothing";
    EXPECT_GT (rmsBetween (inLongBlocks.output, 0.85, 1.0), 0.05f) << "the pedal in a long block held nothing";

    float largestDifference = 0.0f;

    for (int channel = 0; channel < 2; ++channel)
        for (int sample = 0; sample < input.getNumSamples(); ++sample)
            largestDifference = juce::jmax (
                largestDifference,
                std::abs (inLongBlocks.output.getSample (channel, sample) - inPreparedBlocks.output.getSample (channel, sample)));

    EXPECT_LE (largestDifference, 1.0e-5f);
}
