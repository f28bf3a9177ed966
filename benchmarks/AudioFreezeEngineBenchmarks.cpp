#include "engine/AudioFreezeEngine.h"
#include "engine/RealFft.h"
#include "engine/SpectralKernels.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <ctime>
#include <memory>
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

// What the engines hear: noise, where few peaks of the spectrum are partials, or a chord whose
// every peak is one (C, E and G with every harmonic up to 20 kHz falling as 1/h, about 370 partials).
enum class Input
{
    noise,
    chord
};

std::vector<float> chordSamples (double rate, std::int64_t length, int channel)
{
    std::vector<double> sum ((size_t) length, 0.0);

    for (const double fundamental : { 261.63, 329.63, 392.0 })
    {
        for (int h = 1; h * fundamental < 20000.0; ++h)
        {
            // One rotation a sample, renormalised now and then, instead of a sine a sample.
            const auto step = std::polar (1.0, juce::MathConstants<double>::twoPi * h * fundamental / rate);
            auto phasor = std::polar (0.05 / h, 0.7 * h + 1.1 * channel);

            for (auto& sample : sum)
            {
                sample += phasor.imag();
                phasor *= step;
            }
        }
    }

    return { sum.begin(), sum.end() };
}

// Feeds an engine of one or two channels in ranges of a host block and times only its
// processRange calls.
class EngineDriver
{
public:
    explicit EngineDriver (double rate,
                           const SpectralKernels& maths = SpectralKernels::forThisProcessor(),
                           int channelCount = 2,
                           Input input = Input::noise) :
        sampleRate (rate),
        channels (channelCount)
    {
        engine.prepare (rate, channels, maths);
        juce::Random random (1);

        for (int c = 0; c < channels; ++c)
        {
            auto& samples = sound[(size_t) c];

            if (input == Input::chord)
            {
                samples = chordSamples (rate, soundLength, c);
            }
            else
            {
                samples.resize (soundLength);
                std::generate (samples.begin(), samples.end(), [&random] { return random.nextFloat() - 0.5f; });
            }
        }
    }

    // Returns the seconds spent inside the engine.
    double run (std::int64_t count, const Settings& settings, int blockSize = hostBlock)
    {
        double seconds = 0.0;

        do
        {
            const auto length = (int) std::min<std::int64_t> (count, chunk);

            for (int channel = 0; channel < channels; ++channel)
                for (int i = 0; i < length; ++i)
                    buffer.setSample (channel, i, sound[(size_t) channel][(size_t) ((position + i) & (soundLength - 1))]);

            const double start = threadSeconds();
            int offset = 0;

            do
            {
                const int rangeLength = std::min (length - offset, blockSize);
                engine.processRange (buffer, offset, rangeLength, channels, channels, settings);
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

    // At the high rates a job runs one step every 64 samples: 14 a channel, the last one at the start.
    std::int64_t samplesUntilLayerStarts() const { return engine.getFftSize() == 8192 ? (14 * channels - 1) * 64 : 0; }

    int getFftSize() const { return engine.getFftSize(); }

    const double sampleRate;
    const int channels;
    std::int64_t position = 0;

private:
    static constexpr int chunk = 8 * hostBlock;
    static constexpr std::int64_t soundLength = 1 << 16;
    AudioFreezeEngine engine;
    juce::AudioBuffer<float> buffer { 2, chunk };
    std::array<std::vector<float>, 2> sound;
};

// The floor under a press: the transforms its job runs, three forward frames and four inverse
// pre-roll frames a channel, on a RealFft of the engine's size made as the engine makes its own.
class PressTransforms
{
public:
    PressTransforms (int fftSize, int channelCount) :
        fft (juce::roundToInt (std::log2 (fftSize)), 1 + 2 * prerollFrames, 2 * analysisFrames),
        channels (channelCount)
    {
        juce::Random random (3);

        for (int i = 0; i < fft.getSize(); ++i)
            fft.forwardInput()[i] = random.nextFloat() - 0.5f;
    }

    // Returns the seconds the transforms took.
    double run()
    {
        // The inverse transforms overwrite their spectra, so each gets a fresh one first, untimed.
        fft.performForward (0);

        for (int spectrum = 1; spectrum <= channels * prerollFrames; ++spectrum)
            std::copy_n (fft.forwardOutput (0), fft.getSize() + 2, fft.inverseInput (spectrum));

        const double start = threadSeconds();

        for (int spectrum = 0; spectrum < channels * analysisFrames; ++spectrum)
            fft.performForward (spectrum);

        for (int spectrum = 1; spectrum <= channels * prerollFrames; ++spectrum)
            fft.performInverse (spectrum);

        return threadSeconds() - start;
    }

private:
    static constexpr int analysisFrames = 3, prerollFrames = 4;
    RealFft fft;
    const int channels;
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

// The block that carries a press, and every block until its layer sounds: at 44.1 and 48 kHz the
// whole job runs in the press block's first sample; at 88.2 and 96 kHz it is paced over 14 steps
// a channel, one every 64 samples. The job's blocks are also given against the transforms the job
// runs, timed in the same iterations.
void captureBlock (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    const auto rate = (double) state.range (1);
    const auto channels = (int) state.range (2);
    EngineDriver driver (rate, kernelsFor (state.range (3)), channels, (Input) state.range (4));
    PressTransforms transforms (driver.getFftSize(), channels);
    driver.holdLayer();

    double pressBlocks = 0.0, jobBlocks = 0.0, floor = 0.0;

    for (auto _ : state)
    {
        // Past one hop since the last job and past the 10 ms crossfade it started.
        driver.run (4096, hold (true));
        driver.alignToStepGrid();
        driver.press();

        const double pressBlock = driver.run (blockSize, hold (true), blockSize);
        double job = pressBlock;

        for (std::int64_t done = blockSize; done <= driver.samplesUntilLayerStarts(); done += blockSize)
            job += driver.run (blockSize, hold (true), blockSize);

        state.SetIterationTime (pressBlock);
        pressBlocks += pressBlock;
        jobBlocks += job;
        floor += transforms.run();
    }

    const auto iterations = (double) state.iterations();
    state.counters["% of block period"] = shareOfBlockPeriod (pressBlocks / iterations, blockSize, rate);
    state.counters["job us"] = 1.0e6 * jobBlocks / iterations;
    state.counters["transforms us"] = 1.0e6 * floor / iterations;
    state.counters["x transforms"] = jobBlocks / floor;
}

// One sustain pedal pressing twenty stereo instances at 48 kHz in the same 64-sample block: the
// sum of their press blocks, as a share of the block's period.
void twentyPresses (benchmark::State& state)
{
    constexpr int instances = 20, blockSize = 64;
    std::vector<std::unique_ptr<EngineDriver>> drivers;

    for (int i = 0; i < instances; ++i)
    {
        drivers.push_back (std::make_unique<EngineDriver> (48000.0, SpectralKernels::forThisProcessor(), 2, (Input) state.range (0)));
        drivers.back()->holdLayer();
    }

    double total = 0.0;

    for (auto _ : state)
    {
        double block = 0.0;

        for (auto& driver : drivers)
            driver->run (2048, hold (true));

        for (auto& driver : drivers)
        {
            driver->press();
            block += driver->run (blockSize, hold (true), blockSize);
        }

        state.SetIterationTime (block);
        total += block;
    }

    state.counters["% of block period"] = shareOfBlockPeriod (total / (double) state.iterations(), blockSize, 48000.0);
}

// At 96 kHz a stereo job is paced as 28 steps, one per 64-sample block.
void captureSteps (benchmark::State& state)
{
    constexpr int steps = 28;
    constexpr int stepBlock = 64;
    EngineDriver driver (96000.0, kernelsFor (state.range (0)), 2, (Input) state.range (1));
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

// Where a stereo press's work beyond its transforms goes at N = 4096: each kernel over the spectra
// and frames of a press, timed on its own on noise, in microseconds per press.
void pressKernels (benchmark::State& state)
{
    constexpr int fftSize = 4096, numBins = fftSize / 2 + 1, hop = fftSize / 4, channels = 2;
    const auto& maths = kernelsFor (state.range (0));
    juce::Random random (4);
    const auto noise = [&random] (std::vector<float>& values)
    { std::generate (values.begin(), values.end(), [&random] { return (random.nextFloat() - 0.5f) * 50.0f; }); };

    std::vector<float> spectra[channels][3], turned[SpectralKernels::turnedSpectra], snapshot (fftSize + hop), window (fftSize);
    std::vector<float> magnitudes (numBins), frame (fftSize), ring (fftSize);
    std::vector<float> scratch ((size_t) SpectralKernels::peakScratchArrays * (numBins + 4));
    std::vector<std::uint8_t> marks (numBins);
    std::vector<std::complex<double>> advances (numBins), phasors (numBins);
    SpectralKernels::ThreeFrames frames {};
    frames.channels = channels;
    frames.numBins = numBins;

    for (int c = 0; c < channels; ++c)
    {
        for (int f = 0; f < 3; ++f)
        {
            spectra[c][f].resize (fftSize + 2);
            noise (spectra[c][f]);
            frames.spectra[c][f] = spectra[c][f].data();
        }
    }

    float* turnedSpectra[SpectralKernels::turnedSpectra];

    for (int back = 0; back < SpectralKernels::turnedSpectra; ++back)
    {
        turned[back].resize (fftSize + 2);
        turnedSpectra[back] = turned[back].data();
    }

    for (auto* values : { &snapshot, &frame, &window })
        noise (*values);

    enum Part
    {
        bins,
        peaks,
        preroll,
        overlap,
        windowing,
        parts
    };
    const char* names[parts] = { "bins us", "peak test us", "pre-roll spectra us", "overlap-add us", "windowing us" };
    double seconds[parts] {};

    for (auto _ : state)
    {
        const double begin = threadSeconds();
        double start = begin;
        const auto lap = [&start, &seconds] (Part part)
        {
            const double now = threadSeconds();
            seconds[part] += now - start;
            start = now;
        };

        for (int c = 0; c < channels; ++c)
            maths.storeLaterBins ({ spectra[c][2].data(), spectra[c][0].data(), magnitudes.data(), advances.data(), phasors.data(), 4.0 },
                                  1,
                                  numBins - 1);
        lap (bins);

        maths.markPartialPeaks (frames, 2, numBins - 2, scratch.data(), marks.data());
        lap (peaks);

        for (int c = 0; c < channels; ++c)
            maths.writeTurnedSpectraAndAdvance (magnitudes.data(), phasors.data(), advances.data(), 1, numBins - 1, turnedSpectra);
        lap (preroll);

        for (int c = 0; c < channels; ++c)
            for (int back = 0; back < SpectralKernels::turnedSpectra; ++back)
                maths.overlapAdd (frame.data() + back * hop, window.data() + back * hop, 0.5, fftSize - back * hop, ring.data());
        lap (overlap);

        for (int c = 0; c < channels; ++c)
            for (int f = 0; f < 3; ++f)
                maths.applyWindow (snapshot.data() + f * hop / 2, window.data(), fftSize, frame.data());
        lap (windowing);

        state.SetIterationTime (start - begin);
    }

    for (int part = 0; part < parts; ++part)
        state.counters[names[part]] = 1.0e6 * seconds[part] / (double) state.iterations();
}
} // namespace

BENCHMARK (idle)->Arg (48000)->Arg (96000)->UseManualTime();
BENCHMARK (heldLayer)->ArgsProduct ({ { 48000, 96000 }, { 0, 1 } })->ArgNames ({ "rate", "vector" })->UseManualTime();
BENCHMARK (crossfade)->ArgsProduct ({ { 48000, 96000 }, { 0, 1 } })->ArgNames ({ "rate", "vector" })->UseManualTime();
BENCHMARK (captureBlock)
    ->ArgsProduct ({ { 64, 512 }, { 48000, 96000 }, { 1, 2 }, { 1 }, { 0, 1 } })
    ->Args ({ 64, 48000, 2, 0, 0 })
    ->ArgNames ({ "block", "rate", "channels", "vector", "chord" })
    ->UseManualTime();
BENCHMARK (twentyPresses)->Arg (0)->Arg (1)->ArgName ("chord")->UseManualTime();
BENCHMARK (captureSteps)->ArgsProduct ({ { 0, 1 }, { 0, 1 } })->ArgNames ({ "vector", "chord" })->UseManualTime();
BENCHMARK (binAnalysis)->ArgsProduct ({ { 0, 1 } })->ArgNames ({ "vector" })->UseManualTime();
BENCHMARK (pressKernels)->ArgsProduct ({ { 0, 1 } })->ArgNames ({ "vector" })->UseManualTime();

BENCHMARK_MAIN();
