#include "engine/AudioFreezeEngine.h"
#include "support/AllocationGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

// Reads and adjusts the engine's private state where the output alone cannot show it.
struct AudioFreezeEngineProbe
{
    AudioFreezeEngine& engine;

    double sampleRate() const { return engine.sampleRate; }
    double synthesisGain() const { return engine.synthesisGain; }
    const std::vector<float>& window() const { return engine.window; }
    int currentVoice() const { return engine.currentVoice; }
    int fadingVoice() const { return engine.fadingVoice; }
    bool capturing() const { return engine.capturing; }
    bool capturePending() const { return engine.capturePending; }
    float envelope() const { return engine.envelope; }
    double crossfadeValue() const { return engine.crossfadeValue; }
    int crossfadeLength() const { return engine.crossfadeLength; }
    std::uint64_t sampleCounter() const { return engine.sampleCounter; }
    std::uint64_t lastCaptureStart() const { return engine.lastCaptureStart; }
    const std::vector<float>& snapshot (int channel) const { return engine.captureSnapshot[(size_t) channel]; }
    AudioFreezeEngine::SpectralVoice& voice (int slot) { return engine.voices[(size_t) slot]; }
    void markCrossfadeShortened() { engine.crossfadeShortened = true; }

    // Starts the pending press's job and runs it step by step; returns the number of steps.
    int runCaptureJob()
    {
        engine.startCaptureJob();
        int steps = 0;

        while (engine.capturing)
        {
            engine.captureUnit();
            ++steps;
        }

        return steps;
    }
};

namespace
{
using Settings = AudioFreezeEngine::Settings;
using Signal = std::function<float (int channel, std::int64_t position)>;

constexpr double twoPi = juce::MathConstants<double>::twoPi;

Settings hold (bool on, float dry = 0.0f, float attack = 0.001f, float release = 0.25f)
{
    Settings settings;
    settings.holdOn = on;
    settings.dryAmount = dry;
    settings.effectAmount = 1.0f;
    settings.attackSeconds = attack;
    settings.releaseSeconds = release;
    return settings;
}

Signal sine (double rate, double frequency, double amplitude = 0.5)
{
    return [=] (int channel, std::int64_t n)
    { return (float) (amplitude * std::sin (twoPi * frequency * (double) n / rate + 0.7 * channel)); };
}

// Feeds an engine a signal in host-sized blocks and records what it writes.
class EngineRig
{
public:
    explicit EngineRig (double rate, int preparedChannels = 2, int inputs = 2, int outputs = 2) :
        inputChannels (inputs),
        outputChannels (outputs),
        buffer (juce::jmax (inputs, outputs, 1), blockSize),
        recorded ((size_t) outputs)
    {
        engine.prepare (rate, preparedChannels);
    }

    // The first range of every call carries the settings' hold change, even when count is 0.
    void run (std::int64_t count, const Settings& settings)
    {
        do
        {
            const auto length = (int) juce::jmin<std::int64_t> (count, blockSize);

            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < length; ++i)
                    buffer.setSample (c, i, signal (c, position + i));

            engine.processRange (buffer, 0, length, inputChannels, outputChannels, settings);

            for (int c = 0; c < outputChannels; ++c)
                for (int i = 0; i < length; ++i)
                    recorded[(size_t) c].push_back (buffer.getSample (c, i));

            position += length;
            count -= length;
        } while (count > 0);
    }

    float output (int channel, std::int64_t n) const { return recorded[(size_t) channel][(size_t) n]; }
    const std::vector<float>& recording (int channel) const { return recorded[(size_t) channel]; }

    AudioFreezeEngine engine;
    AudioFreezeEngineProbe probe { engine };
    Signal signal = [] (int, std::int64_t) { return 0.0f; };
    std::int64_t position = 0;

private:
    static constexpr int blockSize = 512;
    int inputChannels;
    int outputChannels;
    juce::AudioBuffer<float> buffer;
    std::vector<std::vector<float>> recorded;
};

// Uniform noise that repeats every 32768 samples.
Signal noise (int seed)
{
    auto values = std::make_shared<std::vector<float>> (1 << 16);
    juce::Random random (seed);

    for (auto& value : *values)
        value = random.nextFloat() - 0.5f;

    return [values] (int channel, std::int64_t n) { return (*values)[(size_t) ((n * 2 + channel) & 0xffff)]; };
}

double decibels (double ratio) { return 10.0 * std::log10 (ratio); }

struct Comparison
{
    double levelDb;
    double errorDb;
};

// Level of the output against the input signal's own values, and the error between them.
Comparison compareWithSignal (const EngineRig& rig, int channel, std::int64_t from, std::int64_t to)
{
    double signalEnergy = 0.0, outputEnergy = 0.0, errorEnergy = 0.0;

    for (auto n = from; n < to; ++n)
    {
        const double expected = rig.signal (channel, n);
        const double actual = rig.output (channel, n);
        signalEnergy += expected * expected;
        outputEnergy += actual * actual;
        errorEnergy += (actual - expected) * (actual - expected);
    }

    return { decibels (outputEnergy / signalEnergy), decibels (errorEnergy / signalEnergy) };
}

double energy (const EngineRig& rig, int channel, std::int64_t from, std::int64_t to)
{
    double sum = 0.0;

    for (auto n = from; n < to; ++n)
        sum += (double) rig.output (channel, n) * rig.output (channel, n);

    return sum;
}

// Far enough into the stream for a whole capture's history, and on the 64-sample grid.
constexpr std::int64_t firstPress = 64 * 300;
} // namespace

//==============================================================================
struct RateCase
{
    double rate;
    int fftSize;
    bool ready;
    double preparedRate;
};

TEST (AudioFreezeEnginePrepare, SizesAndReadinessFollowTheRate)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto infinity = std::numeric_limits<double>::infinity();

    const RateCase cases[] = {
        { 44100.0, 4096, true, 44100.0 },    { 48000.0, 4096, true, 48000.0 },     { 88200.0, 8192, true, 88200.0 },
        { 96000.0, 8192, true, 96000.0 },    { 96000.005, 8192, true, 96000.005 }, { 96000.02, 4096, false, 96000.02 },
        { 192000.0, 4096, false, 192000.0 }, { 22050.0, 4096, false, 22050.0 },    { 0.0, 4096, true, 44100.0 },
        { -48000.0, 4096, true, 44100.0 },   { nan, 4096, true, 44100.0 },         { infinity, 4096, true, 44100.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        EngineRig rig (c.rate);

        EXPECT_EQ (rig.engine.getFftSize(), c.fftSize);
        EXPECT_EQ (rig.engine.getHopSize(), c.fftSize / 4);
        EXPECT_EQ (rig.engine.isReady(), c.ready);
        EXPECT_EQ (rig.probe.sampleRate(), c.preparedRate);
        EXPECT_NEAR (rig.probe.synthesisGain(), c.ready ? 1.0 / 1.5 : 0.0, 1.0e-6);

        // An engine that is not ready ignores presses and passes the dry signal untouched.
        rig.signal = sine (rig.probe.sampleRate(), 1000.0);
        rig.run (firstPress, hold (false, 1.0f));
        rig.run (4096, hold (true, 1.0f));

        if (! c.ready)
        {
            EXPECT_EQ (rig.probe.currentVoice(), -1);

            for (std::int64_t n = firstPress; n < rig.position; ++n)
                ASSERT_EQ (rig.output (0, n), rig.signal (0, n)) << n;
        }
    }
}

TEST (AudioFreezeEnginePrepare, WindowIsPeriodicHannThatOverlapsToOneAndAHalf)
{
    for (const double rate : { 48000.0, 96000.0 })
    {
        EngineRig rig (rate);
        const auto& window = rig.probe.window();
        const int size = rig.engine.getFftSize();
        const int hop = rig.engine.getHopSize();

        ASSERT_EQ ((int) window.size(), size);
        EXPECT_EQ (window[0], 0.0f);
        EXPECT_EQ (window[(size_t) size / 2], 1.0f);

        // A symmetric window (denominator N - 1) would miss this by about 1e-3.
        for (int i = 0; i < hop; ++i)
        {
            double sum = 0.0;

            for (int frame = 0; frame < 4; ++frame)
                sum += (double) window[(size_t) (i + frame * hop)] * window[(size_t) (i + frame * hop)];

            ASSERT_NEAR (sum, 1.5, 1.0e-6) << i;
        }
    }
}

//==============================================================================
struct ContinuationCase
{
    double rate;
    double frequency;
};

class HeldSine : public testing::TestWithParam<ContinuationCase>
{
};

TEST_P (HeldSine, KeepsItsLevelAndContinuesItsPhase)
{
    const auto [rate, frequency] = GetParam();
    EngineRig rig (rate);
    rig.signal = sine (rate, frequency);

    rig.run (firstPress, hold (false));
    rig.run ((std::int64_t) (0.35 * rate), hold (true));

    // 50 ms covers the 18 ms job at the high rates and 20 attack time constants.
    const auto from = firstPress + (std::int64_t) (0.05 * rate);
    const auto to = from + (std::int64_t) (0.25 * rate);

    for (int channel = 0; channel < 2; ++channel)
    {
        const auto comparison = compareWithSignal (rig, channel, from, to);
        EXPECT_NEAR (comparison.levelDb, 0.0, 0.1) << "channel " << channel;
        EXPECT_LT (comparison.errorDb, -60.0) << "channel " << channel;
    }
}

// Bin-centred tones (a whole number of cycles per frame) and tones between bins. At
// 96 kHz the first frame sounds 4.84 hops after the analysed one; a tone a quarter bin
// off centre is the hardest case there, since the sidelobe bins cannot carry their
// phase over a fraction of a hop.
INSTANTIATE_TEST_SUITE_P (AudioFreezeEngine,
                          HeldSine,
                          testing::Values (ContinuationCase { 44100.0, 200.0 },
                                           ContinuationCase { 44100.0, 1000.0 },
                                           ContinuationCase { 44100.0, 44100.0 / 4096.0 * 64.0 },
                                           ContinuationCase { 44100.0, 10000.0 },
                                           ContinuationCase { 48000.0, 200.0 },
                                           ContinuationCase { 48000.0, 48000.0 / 4096.0 * 85.0 },
                                           ContinuationCase { 48000.0, 48000.0 / 4096.0 * 85.5 },
                                           ContinuationCase { 48000.0, 3000.0 },
                                           ContinuationCase { 48000.0, 10000.0 },
                                           ContinuationCase { 96000.0, 200.0 },
                                           ContinuationCase { 96000.0, 96000.0 / 8192.0 * 85.0 },
                                           ContinuationCase { 96000.0, 96000.0 / 8192.0 * 85.25 },
                                           ContinuationCase { 96000.0, 1000.0 },
                                           ContinuationCase { 96000.0, 96000.0 / 8192.0 * 853.0 },
                                           ContinuationCase { 96000.0, 10000.0 }));

TEST (AudioFreezeEngineCapture, LongHoldKeepsItsLevel)
{
    const double rate = 48000.0;
    EngineRig rig (rate);
    rig.signal = sine (rate, 1000.0);

    rig.run (firstPress, hold (false));
    rig.run ((std::int64_t) (62.0 * rate), hold (true));

    const auto second = (std::int64_t) rate;
    const auto early = firstPress + second / 10;
    const auto late = rig.position - second;

    for (int channel = 0; channel < 2; ++channel)
    {
        const double drift = decibels (energy (rig, channel, late, late + second) / energy (rig, channel, early, early + second));
        EXPECT_NEAR (drift, 0.0, 0.01) << "channel " << channel;
        EXPECT_LT (compareWithSignal (rig, channel, late, late + second).errorDb, -60.0) << "channel " << channel;
    }
}

TEST (AudioFreezeEngineCapture, EveryThirtySecondFrameRenormalisesThePhasors)
{
    EngineRig rig (48000.0);
    rig.signal = sine (48000.0, 1000.0);
    rig.run (firstPress, hold (false));
    rig.run (1, hold (true));

    // The commit made the first phase advance; pretend the phasors have drifted since.
    auto& voice = rig.probe.voice (rig.probe.currentVoice());
    for (auto& phasors : voice.phasors)
        for (auto& phasor : phasors)
            phasor *= 2.0;

    const auto hop = rig.engine.getHopSize();
    rig.run (30 * hop, hold (true));
    EXPECT_NEAR (std::abs (voice.phasors[0][85]), 2.0, 1.0e-9);

    rig.run (hop, hold (true));
    for (const auto& phasors : voice.phasors)
        for (int k = 1; k < hop * 2; ++k)
            ASSERT_NEAR (std::abs (phasors[(size_t) k]), 1.0, 1.0e-12) << k;
}

struct JobCase
{
    double rate;
    int channels;
    int steps;
};

TEST (AudioFreezeEngineCapture, JobStepCountsFollowTheFrameSize)
{
    const JobCase cases[] = { { 44100.0, 1, 10 }, { 48000.0, 2, 20 }, { 88200.0, 1, 14 }, { 96000.0, 2, 28 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        EngineRig rig (c.rate, c.channels, c.channels);
        rig.signal = noise (1);
        rig.run (firstPress, hold (false));
        rig.run (0, hold (true));

        ASSERT_TRUE (rig.probe.capturePending());
        EXPECT_EQ (rig.probe.runCaptureJob(), c.steps);
    }
}

TEST (AudioFreezeEngineCapture, DcAndNyquistBinsAreNotResynthesised)
{
    EngineRig rig (48000.0);
    rig.signal = [] (int, std::int64_t n) { return 0.5f + ((n & 1) != 0 ? -0.25f : 0.25f); };
    rig.run (firstPress, hold (false));
    rig.run (9600, hold (true));

    const auto& voice = rig.probe.voice (rig.probe.currentVoice());
    for (const auto& magnitudes : voice.magnitudes)
    {
        EXPECT_EQ (magnitudes.front(), 0.0f);
        EXPECT_EQ (magnitudes.back(), 0.0f);
    }

    // The Hann window spreads each into its neighbour bin (half of its magnitude), which
    // is resynthesised at its true frequency: a third of the DC and Nyquist level remains.
    double dc = 0.0, nyquist = 0.0;
    const std::int64_t from = firstPress + 4800, length = 4096;

    for (auto n = from; n < from + length; ++n)
    {
        dc += rig.output (0, n);
        nyquist += (n & 1) != 0 ? -rig.output (0, n) : rig.output (0, n);
    }

    EXPECT_NEAR (dc / length, 0.5 / 3.0, 1.0e-4);
    EXPECT_NEAR (nyquist / length, 0.25 / 3.0, 1.0e-4);
}

TEST (AudioFreezeEngineCapture, BinsSilentInTheEarlierFrameKeepTheirNominalFrequency)
{
    EngineRig rig (48000.0);
    const auto hop = rig.engine.getHopSize();
    const auto burst = sine (48000.0, 1000.0);
    rig.signal = [=] (int channel, std::int64_t n) { return n >= firstPress - hop ? burst (channel, n) : 0.0f; };
    rig.run (firstPress, hold (false));
    rig.run (1, hold (true));

    const auto& advances = rig.probe.voice (rig.probe.currentVoice()).advances[0];
    for (int k = 1; k < 2 * hop; ++k)
    {
        const auto nominal = std::polar (1.0, juce::MathConstants<double>::halfPi * k);
        ASSERT_NEAR (advances[(size_t) k].real(), nominal.real(), 1.0e-12) << k;
        ASSERT_NEAR (advances[(size_t) k].imag(), nominal.imag(), 1.0e-12) << k;
    }
}

TEST (AudioFreezeEngineCapture, HistoryBeforeResetIsAnalysedAsSilence)
{
    EngineRig previous (48000.0), fresh (48000.0);
    previous.signal = noise (2);
    previous.run (20000, hold (false));
    previous.engine.reset();

    const std::int64_t offset = previous.position;
    const auto tone = sine (48000.0, 1000.0);
    previous.signal = [=] (int channel, std::int64_t n) { return tone (channel, n - offset); };
    fresh.signal = tone;

    for (auto* rig : { &previous, &fresh })
    {
        rig->run (1000, hold (false));
        rig->run (0, hold (true));
        rig->probe.runCaptureJob();
        rig->run (9600, hold (true));
    }

    const auto& snapshot = previous.probe.snapshot (0);
    EXPECT_TRUE (std::all_of (snapshot.begin(), snapshot.end() - 1000, [] (float x) { return x == 0.0f; }));
    EXPECT_NE (snapshot.back(), 0.0f);

    for (std::int64_t n = 0; n < fresh.position; ++n)
        ASSERT_EQ (previous.output (0, n + offset), fresh.output (0, n)) << n;
}

struct MonoCase
{
    int preparedChannels;
    int inputs;
};

TEST (AudioFreezeEngineCapture, MonoCapturePlaysTheSameSampleOnBothSides)
{
    const auto left = sine (48000.0, 1000.0), right = sine (48000.0, 3000.0);

    for (const auto& c : { MonoCase { 2, 1 }, MonoCase { 1, 2 } })
    {
        SCOPED_TRACE (testing::Message() << "prepared " << c.preparedChannels << ", inputs " << c.inputs);
        EngineRig rig (48000.0, c.preparedChannels, c.inputs);
        rig.signal = [=] (int channel, std::int64_t n) { return channel == 0 ? left (0, n) : right (0, n); };
        rig.run (firstPress, hold (false));
        rig.run (9600, hold (true));

        EXPECT_GT (energy (rig, 0, firstPress, rig.position), 1.0);
        for (auto n = firstPress; n < rig.position; ++n)
            ASSERT_EQ (rig.output (0, n), rig.output (1, n)) << n;
    }
}
