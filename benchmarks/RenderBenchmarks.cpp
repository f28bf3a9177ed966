#include "DemoSong.h"
#include "EditorSnapshot.h"
#include "HostedPlugin.h"
#include "OfflineRenderer.h"
#include "RenderLoop.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <vector>

namespace
{
constexpr int hostBlock = 512;

// Thread CPU time: the hosted plug-in runs on the calling thread, and other work
// on the machine does not inflate the figures.
double threadSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
}

std::unique_ptr<HostedPlugin> loadCalmwick (benchmark::State& state)
{
    juce::String error;
    auto plugin = HostedPlugin::load (juce::File (CALMWICK_DEFAULT_PLUGIN), error);

    // SkipWithError marks the benchmark as failed but does not leave it, so callers must still
    // test for null and return before their timing loop.
    if (plugin == nullptr)
        state.SkipWithError (error.toRawUTF8());

    return plugin;
}

HoldSchedule demoSchedule()
{
    HoldSchedule schedule;
    schedule.addSpan (DemoSong::getHoldSpan());
    return schedule;
}

// audioSeconds is the length of one iteration, cpuSeconds the sum over them all: 30 s of audio
// rendered 4 times in 2 s of CPU time gives 30 * 4 / 2 = 60.
void addRealtimeCounter (benchmark::State& state, double audioSeconds, double cpuSeconds)
{
    state.counters["x realtime"] = audioSeconds * (double) state.iterations() / cpuSeconds;
}

// The demo's audio through the hosted plug-in, in memory: the cost of hosting and processing.
void hostedDemo (benchmark::State& state)
{
    auto plugin = loadCalmwick (state);

    if (plugin == nullptr)
        return;

    const auto song = DemoSong::synthesise();
    const auto schedule = demoSchedule();
    juce::AudioBuffer<float> audio;
    double total = 0.0;

    for (auto _ : state)
    {
        // The blocks below point into this buffer, so each iteration starts from a new copy of the
        // song, made before the clock starts.
        audio.makeCopyOf (song);
        const auto start = threadSeconds();
        juce::String error;
        plugin->prepare (DemoSong::sampleRate, 2, hostBlock, error);
        RenderLoop loop (plugin->getInstance(), schedule.getEvents (DemoSong::sampleRate), plugin->findParameter ("hold"));

        for (int offset = 0; offset < audio.getNumSamples(); offset += hostBlock)
        {
            // Refers to audio's own channels from offset on, without copying samples. The last
            // block is shorter when the length is not a multiple of 512.
            juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(),
                                            2,
                                            offset,
                                            juce::jmin (hostBlock, audio.getNumSamples() - offset));
            loop.process (block);
        }

        const auto seconds = threadSeconds() - start;
        state.SetIterationTime (seconds);
        total += seconds;
    }

    addRealtimeCounter (state, song.getNumSamples() / DemoSong::sampleRate, total);
}

// What the tool does once the plug-in is loaded: the demo into a WAV file with its picture.
void demoToFiles (benchmark::State& state)
{
    auto plugin = loadCalmwick (state);

    if (plugin == nullptr)
        return;

    const auto schedule = demoSchedule();
    const juce::TemporaryFile wav (".wav"), png (".png");
    OfflineRenderer::Job job;
    job.outputFile = wav.getFile();
    job.plotFile = png.getFile();
    job.tailSeconds = DemoSong::tailSeconds;
    job.blockSize = hostBlock;

    double total = 0.0, audioSeconds = 0.0;

    for (auto _ : state)
    {
        auto input = RenderInput::fromBuffer (DemoSong::synthesise(), DemoSong::sampleRate);
        const auto start = threadSeconds();
        juce::String error;
        const auto result = OfflineRenderer::render (*plugin, *input, schedule, job, error);
        const auto seconds = threadSeconds() - start;

        if (! result.has_value())
        {
            state.SkipWithError (error.toRawUTF8());
            return;
        }

        state.SetIterationTime (seconds);
        total += seconds;
        audioSeconds = result->audioSeconds;
    }

    addRealtimeCounter (state, audioSeconds, total);
}

// The 64-sample block that carries a press, stereo noise at 48 kHz, through the hosted VST3: the
// hold parameter off for a while (the layer fading out), then on. Medians and the worst over all
// presses, against the block's period.
void hostedPressBlock (benchmark::State& state)
{
    constexpr int blockSize = 64, blocksBetweenPresses = 40;
    constexpr double rate = 48000.0;
    auto plugin = loadCalmwick (state);

    if (plugin == nullptr)
        return;

    juce::String error;
    plugin->prepare (rate, 2, blockSize, error);
    auto& instance = plugin->getInstance();
    auto* hold = plugin->findParameter ("hold");
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (5);

    const auto process = [&]
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                block.setSample (c, i, random.nextFloat() - 0.5f);

        const auto start = threadSeconds();
        instance.processBlock (block, midi);
        return threadSeconds() - start;
    };

    std::vector<double> presses;

    for (auto _ : state)
    {
        hold->setValueNotifyingHost (0.0f);

        for (int i = 0; i < blocksBetweenPresses; ++i)
            process();

        hold->setValueNotifyingHost (1.0f);
        const double seconds = process();

        for (int i = 0; i < blocksBetweenPresses; ++i)
            process();

        state.SetIterationTime (seconds);
        presses.push_back (seconds);
    }

    std::sort (presses.begin(), presses.end());
    const double period = blockSize / rate;
    state.counters["median us"] = 1.0e6 * presses[presses.size() / 2];
    state.counters["median % of period"] = 100.0 * presses[presses.size() / 2] / period;
    state.counters["max us"] = 1.0e6 * presses.back();
}
} // namespace

BENCHMARK (hostedDemo)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (demoToFiles)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (hostedPressBlock)->UseManualTime()->Iterations (200);

int main (int argc, char** argv)
{
    EditorSnapshot::prepareX11();
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
