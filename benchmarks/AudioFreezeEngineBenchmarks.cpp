#include "engine/AudioFreezeEngine.h"
#include "engine/RealFft.h"
#include "engine/SpectralKernels.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <ctime>
#include <numeric>
#include <vector>

namespace
{
using Settings = AudioFreezeEngine::Settings;

constexpr int hostBlock = 512;
constexpr std::int64_t iterationSamples = 8 * hostBlock;
constexpr float shortAttack = 0.01f;

Settings hold (bool on, float attack = shortAttack)
{
    Settings settings;
    settings.holdOn = on;
    settings.attackSeconds = attack;
    return settings;
}

// The second argument of most benchmarks picks the spectral maths: 0 the portable
// scalar build, 1 the fastest build for this processor.
const SpectralKernels& kernelsFor (std::int64_t vector)
{
    return vector != 0 ? SpectralKernels::forThisProcessor() : SpectralKernels::portable();
}

// Thread CPU time, so that other work on the machine does not inflate the figures.
double threadSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
}

// Feeds an engine stereo noise in ranges of a host block and times only its processRange calls.
class EngineDriver
{
public:
    explicit EngineDriver (double rate, const SpectralKernels& maths = SpectralKernels::forThisProcessor()) :
        sampleRate (rate)
    {
        engine.prepare (rate, 2, maths);
        juce::Random random (1);

        for (auto& channel : noise)
        {
            channel.resize (noiseLength);
            std::generate (channel.begin(), channel.end(), [&random] { return random.nextFloat() - 0.5f; });
        }
    }

    // Returns the seconds spent inside the engine.
    double run (std::int64_t count, const Settings& settings, int blockSize = hostBlock)
    {
        double seconds = 0.0;

        do
        {
            const auto length = (int) std::min<std::int64_t> (count, chunk);

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < length; ++i)
                    buffer.setSample (channel, i, noise[(size_t) channel][(size_t) ((position + i) & (noiseLength - 1))]);

            const double start = threadSeconds();
            int offset = 0;

            do
            {
                const int rangeLength = std::min (length - offset, blockSize);
                engine.processRange (buffer, offset, rangeLength, 2, 2, settings);
                offset += rangeLength;
            } while (offset < length);

            seconds += threadSeconds() - start;
            position += length;
            count -= length;
        } while (count > 0);

        return seconds;
    }

    // A fresh press at the current sample, carried by two empty ranges.
    void press (float attack = shortAttack)
    {
        run (0, hold (false, attack));
        run (0, hold (true, attack));
    }

    // High-rate capture steps run only on the 64-sample grid.
    void alignToStepGrid (float attack = shortAttack) { run ((64 - position % 64) % 64, hold (true, attack)); }

    // A layer captured and faded in.
    void holdLayer (float attack = shortAttack)
    {
        run ((std::int64_t) sampleRate, hold (false, attack));
        press (attack);
        run ((std::int64_t) (0.5 * sampleRate), hold (true, attack));
    }

    std::int64_t samplesUntilLayerStarts() const { return engine.getFftSize() == 8192 ? 1728 : 0; }

    const double sampleRate;
    std::int64_t position = 0;

private:
    static constexpr int chunk = 8 * hostBlock;
    static constexpr std::int64_t noiseLength = 1 << 16;
    AudioFreezeEngine engine;
    juce::AudioBuffer<float> buffer { 2, chunk };
    std::array<std::vector<float>, 2> noise;
};

// Steady-state cost of stereo processing, per sample and against real time.
void addRealtimeCounters (benchmark::State& state, double sampleRate, double seconds, std::int64_t samples)
{
    const double audioSeconds = (double) samples / sampleRate;
    state.counters["ns/sample"] = 1.0e9 * seconds / (double) samples;
    state.counters["x realtime"] = audioSeconds / seconds;
    state.counters["% core"] = 100.0 * seconds / audioSeconds;
}

// What one block took, as a percentage of the block's own duration.
double shareOfBlockPeriod (double seconds, int blockSize, double sampleRate) { return 100.0 * seconds * sampleRate / blockSize; }

//==============================================================================
// Times the engine over a stretch of unchanging settings.
void measureSteadyState (benchmark::State& state, EngineDriver& driver, const Settings& settings)
{
    double total = 0.0;

    for (auto _ : state)
    {
        const double seconds = driver.run (iterationSamples, settings);
        state.SetIterationTime (seconds);
        total += seconds;
    }

    addRealtimeCounters (state, driver.sampleRate, total, state.iterations() * iterationSamples);
}

void idle (benchmark::State& state)
{
    EngineDriver driver ((double) state.range (0));
    driver.run ((std::int64_t) driver.sampleRate, hold (false));
    measureSteadyState (state, driver, hold (false));
}

void heldLayer (benchmark::State& state)
{
    EngineDriver driver ((double) state.range (0), kernelsFor (state.range (1)));
    driver.holdLayer();
    measureSteadyState (state, driver, hold (true));
}

// Two voices throughout: each new capture crossfades over a two-second attack, and
// the next press comes only once the crossfade has ended.
void crossfade (benchmark::State& state)
{
    constexpr float attack = 2.0f;
    EngineDriver driver ((double) state.range (0), kernelsFor (state.range (1)));
    driver.holdLayer (attack);

    const auto crossfadeLength = (std::int64_t) std::ceil (attack * driver.sampleRate);
    std::int64_t remaining = 0;
    double total = 0.0;

    for (auto _ : state)
    {
        if (remaining < iterationSamples)
        {
            driver.run (remaining, hold (true, attack));
            driver.alignToStepGrid (attack);
            driver.press (attack);
            driver.run (driver.samplesUntilLayerStarts() + 1, hold (true, attack));
            remaining = crossfadeLength - 1;
        }

        const double seconds = driver.run (iterationSamples, hold (true, attack));
        state.SetIterationTime (seconds);
        total += seconds;
        remaining -= iterationSamples;
    }

    addRealtimeCounters (state, driver.sampleRate, total, state.iterations() * iterationSamples);
}

// At 48 kHz the block that carries a press runs the whole capture job within its first sample.
void captureBlock (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    EngineDriver driver (48000.0, kernelsFor (state.range (1)));
    driver.holdLayer();

    double total = 0.0;

    for (auto _ : state)
    {
        // Past one hop since the last job and past the 10 ms crossfade it started.
        driver.run (2048, hold (true));
        driver.press();
        const double seconds = driver.run (blockSize, hold (true), blockSize);
        state.SetIterationTime (seconds);
        total += seconds;
    }

    state.counters["% of block period"] = shareOfBlockPeriod (total / (double) state.iterations(), blockSize, driver.sampleRate);
}

// At 96 kHz a stereo job is paced as 28 steps, one per 64-sample block.
void captureSteps (benchmark::State& state)
{
    constexpr int steps = 28;
    constexpr int stepBlock = 64;
    EngineDriver driver (96000.0, kernelsFor (state.range (0)));
    driver.holdLayer();
    std::array<double, steps> stepSeconds {};

    for (auto _ : state)
    {
        // Past one hop since the last job and past the 10 ms crossfade it started.
        driver.run (4096, hold (true));
        driver.alignToStepGrid();
        driver.press();
        double seconds = 0.0;

        for (auto& stepTime : stepSeconds)
        {
            const double blockSeconds = driver.run (stepBlock, hold (true), stepBlock);
            stepTime += blockSeconds;
            seconds += blockSeconds;
        }

        state.SetIterationTime (seconds);
    }

    const auto iterations = (double) state.iterations();
    const double mean = std::accumulate (stepSeconds.begin(), stepSeconds.end(), 0.0) / (steps * iterations);
    const double slowest = *std::max_element (stepSeconds.begin(), stepSeconds.end()) / iterations;
    state.counters["mean step % of 64"] = shareOfBlockPeriod (mean, stepBlock, driver.sampleRate);
    state.counters["slowest step % of 64"] = shareOfBlockPeriod (slowest, stepBlock, driver.sampleRate);
}

// The floor under a press: the transforms a stereo capture at 48 kHz runs, three forward frames
// and four inverse pre-roll frames a channel, on a RealFft made as the engine makes its own.
void pressTransforms (benchmark::State& state)
{
    constexpr int order = 12, channels = 2, forwardFrames = 3, inverseFrames = 4;
    RealFft fft (order, 1 + channels * inverseFrames, channels * forwardFrames);
    juce::Random random (3);

    for (int i = 0; i < fft.getSize(); ++i)
        fft.forwardInput()[i] = random.nextFloat() - 0.5f;

    double total = 0.0;

    for (auto _ : state)
    {
        const double start = threadSeconds();

        for (int spectrum = 0; spectrum < channels * forwardFrames; ++spectrum)
            fft.performForward (spectrum);

        for (int spectrum = 1; spectrum <= channels * inverseFrames; ++spectrum)
        {
            std::copy_n (fft.forwardOutput ((spectrum - 1) % (channels * forwardFrames)), fft.getSize() + 2, fft.inverseInput (spectrum));
            fft.performInverse (spectrum);
        }

        const double seconds = threadSeconds() - start;
        state.SetIterationTime (seconds);
        total += seconds;
    }

    state.counters["% of 64 at 48k"] = shareOfBlockPeriod (total / (double) state.iterations(), 64, 48000.0);
}

// The analysis maths of one channel at N = 4096: both bin passes over every bin, per bin.
void binAnalysis (benchmark::State& state)
{
    constexpr int fftSize = 4096, numBins = fftSize / 2 + 1;
    const auto& maths = kernelsFor (state.range (0));
    std::vector<float> earlier (fftSize + 2), later (fftSize + 2), magnitudes (numBins);
    std::vector<std::complex<double>> advances (numBins), phasors (numBins);
    juce::Random random (2);

    for (auto* spectrum : { &earlier, &later })
        std::generate (spectrum->begin(), spectrum->end(), [&random] { return (random.nextFloat() - 0.5f) * 50.0f; });

    const SpectralKernels::LaterFrame frame { later.data(), earlier.data(), magnitudes.data(), advances.data(), phasors.data(), 4.0 };
    double total = 0.0;

    for (auto _ : state)
    {
        const double start = threadSeconds();
        maths.storeLaterBins (frame, 1, numBins - 1);
        const double seconds = threadSeconds() - start;
        state.SetIterationTime (seconds);
        total += seconds;
    }

    state.counters["ns/bin"] = 1.0e9 * total / ((double) state.iterations() * (numBins - 2));
}
} // namespace

BENCHMARK (idle)->Arg (48000)->Arg (96000)->UseManualTime();
BENCHMARK (heldLayer)->ArgsProduct ({ { 48000, 96000 }, { 0, 1 } })->ArgNames ({ "rate", "vector" })->UseManualTime();
BENCHMARK (crossfade)->ArgsProduct ({ { 48000, 96000 }, { 0, 1 } })->ArgNames ({ "rate", "vector" })->UseManualTime();
BENCHMARK (captureBlock)->ArgsProduct ({ { 64, 512 }, { 0, 1 } })->ArgNames ({ "block", "vector" })->UseManualTime();
BENCHMARK (captureSteps)->ArgsProduct ({ { 0, 1 } })->ArgNames ({ "vector" })->UseManualTime();
BENCHMARK (pressTransforms)->UseManualTime();
BENCHMARK (binAnalysis)->ArgsProduct ({ { 0, 1 } })->ArgNames ({ "vector" })->UseManualTime();

BENCHMARK_MAIN();
