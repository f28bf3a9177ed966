/*
 * Measures how many times faster than real time the hosted plug-in runs, once as bare in-memory
 * processing and once as a complete render to files. Each benchmark loads its own plug-in, builds
 * the demo's hold schedule before its loop and reports its own CPU seconds as the iteration time,
 * while the same seconds add up for the closing counter. A failed load skips the benchmark. JUCE
 * is initialised in main before the benchmarks run and outlives the plug-ins they create.
 */
#include "DemoSong.h"
#include "EditorSnapshot.h"
#include "HostedPlugin.h"
#include "OfflineRenderer.h"
#include "RenderLoop.h"

#include <benchmark/benchmark.h>

#include <ctime>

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
        // Overwritten, not summed, because addRealtimeCounter multiplies by the iteration count.
        audioSeconds = result->audioSeconds;
    }

    addRealtimeCounter (state, audioSeconds, total);
}
} // namespace

BENCHMARK (hostedDemo)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (demoToFiles)->UseManualTime()->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    EditorSnapshot::prepareX11();
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
