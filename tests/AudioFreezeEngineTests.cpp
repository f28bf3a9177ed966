#include "engine/AudioFreezeEngine.h"
#include "support/AllocationGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

// Reads and adjusts the engine's private state where the output alone cannot show it.
struct AudioFreezeEngineProbe
{
    // A plain reference, so the engine must outlive the probe. Values are read live: two reads
    // with a run between them can differ.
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
    const std::vector<float>& snapshot (int channel) const { return engine.analysis.snapshot (channel); }
    AudioFreezeEngine::SpectralVoice& voice (int slot) { return engine.voices[(size_t) slot]; }
    void markCrossfadeShortened() { engine.crossfadeShortened = true; }

    // Starts the pending press's job and runs it step by step; returns the number of steps.
    int runCaptureJob()
    {
        // Steps the job directly instead of through processRange, so no samples pass and the count
        // does not depend on how steps are spread over time. If startCaptureJob leaves capturing
        // false, the loop is skipped and the result is 0.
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

// With the default dry level of 0 the output holds nothing but the frozen layers, so silence
// before a layer can be checked exactly. The default attack of 1 ms gets a layer to full level
// early in a test; tests of crossfades pass a longer one.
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

// The value depends on the absolute position n alone, so a test can evaluate it again to know what
// the input was, or would have been. The phase offset of 0.7 radians per channel makes the
// channels differ, which exposes an engine that swaps or mixes them.
Signal sine (double rate, double frequency, double amplitude = 0.5)
{
    return [=] (int channel, std::int64_t n)
    { return (float) (amplitude * std::sin (twoPi * frequency * (double) n / rate + 0.7 * channel)); };
}

// Feeds an engine a signal in host-sized blocks and records what it writes.
class EngineRig
{
public:
    // The prepared channel count is separate from the input count so that tests can make the two
    // disagree. The buffer has room for the larger of inputs and outputs, because the engine reads
    // and writes it in place, and has at least one channel even if both are 0.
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
        // A do-while, because a count of 0 must still make one call to deliver the hold change. A
        // count of 1000 gives ranges of 512 and 488 samples, both with the same settings, so just
        // the first of them can contain a press or release.
        do
        {
            const auto length = (int) juce::jmin<std::int64_t> (count, blockSize);

            // Fills the whole buffer, including channels past inputChannels. Those hold real
            // signal when the engine is called, so reading an input it was not given, or leaving
            // an output unwritten, shows up in the recording.
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < length; ++i)
                    buffer.setSample (c, i, signal (c, position + i));

            engine.processRange (buffer, 0, length, inputChannels, outputChannels, settings);

            for (int c = 0; c < outputChannels; ++c)
                for (int i = 0; i < length; ++i)
                    recorded[(size_t) c].push_back (buffer.getSample (c, i));

            // Counts from the rig's construction and is not cleared by resetting the engine, so it
            // stays the index of the next sample to be recorded.
            position += length;
            count -= length;
        } while (count > 0);
    }

    // Here n is an absolute position below position. There is no bounds check, so a test must have
    // run past the last sample it reads.
    float output (int channel, std::int64_t n) const { return recorded[(size_t) channel][(size_t) n]; }
    const std::vector<float>& recording (int channel) const { return recorded[(size_t) channel]; }

    // Declared before the probe, which binds to it during construction. The probe of a copied rig
    // would still refer to the original's engine.
    AudioFreezeEngine engine;
    AudioFreezeEngineProbe probe { engine };
    // May be replaced between runs. It receives absolute positions, so a new signal carries on at
    // the current position rather than at 0 unless it subtracts an offset itself.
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
    // The table of 65536 values is interleaved: channel 0 takes the even entries and channel 1 the
    // odd ones, so the two differ. At n = 32768 the index 65536 wraps to 0, which gives the
    // period. The shared pointer lets copies of the returned function use one table.
    auto values = std::make_shared<std::vector<float>> (1 << 16);
    juce::Random random (seed);

    for (auto& value : *values)
        value = random.nextFloat() - 0.5f;

    return [values] (int channel, std::int64_t n) { return (*values)[(size_t) ((n * 2 + channel) & 0xffff)]; };
}

// Expects a ratio of energies, hence the factor 10: -60 dB is an energy ratio of 1e-6, or an
// amplitude ratio of 0.001. A ratio of 0 gives minus infinity, which still passes a check for
// being below a limit.
double decibels (double ratio) { return 10.0 * std::log10 (ratio); }

// The level alone would miss a phase fault. An output that is the exact inverse of the signal has
// a level of 0 dB, but its error has twice the amplitude and so four times the energy, about +6
// dB.
struct Comparison
{
    double levelDb;
    double errorDb;
};

// Level of the output against the input signal's own values, and the error between them.
Comparison compareWithSignal (const EngineRig& rig, int channel, std::int64_t from, std::int64_t to)
{
    // Sums over from up to but not including to. The expected values come from the rig's current
    // signal, not from what was fed in, so a test may swap the signal first to compare with a tone
    // that had already stopped. The signal needs some energy in the range, since it is the
    // divisor.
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

// The squares are summed in double precision, where even the smallest float does not vanish, so a
// result of exactly 0.0 means that every sample in the range was zero.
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
    // The rate is what prepare receives; preparedRate is what the engine must then report, and the
    // two differ where it falls back to 44100.
    double rate;
    int fftSize;
    bool ready;
    double preparedRate;
};

TEST (AudioFreezeEnginePrepare, SizesAndReadinessFollowTheRate)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto infinity = std::numeric_limits<double>::infinity();

    // The table pins three outcomes. A supported rate gives a frame of 4096 or 8192; 96000.005
    // still counts as 96 kHz while 96000.02 does not. An unsupported but valid rate is kept, yet
    // leaves the engine not ready with a frame of 4096. Zero, negative and non-finite rates become
    // 44100 and do give a ready engine.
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
        // Frames overlap four deep and the squared windows add up to 1.5, so the gain is the
        // inverse of that, about 0.667. An engine that is not ready has a gain of 0.
        EXPECT_NEAR (rig.probe.synthesisGain(), c.ready ? 1.0 / 1.5 : 0.0, 1.0e-6);

        // An engine that is not ready ignores presses and passes the dry signal untouched.
        rig.signal = sine (rig.probe.sampleRate(), 1000.0);
        // The tone above is built from the prepared rate because sine divides by it: the requested
        // rate may be 0 or NaN and would turn the input into NaN, which compares unequal even to
        // itself.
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
    // One rate for each frame size, 4096 and 8192.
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
            // The window is squared because it applies once before the analysis and once after the
            // synthesis. For i = 0 the four values are 0, 0.5, 1 and 0.5, whose squares add to 0 +
            // 0.25 + 1 + 0.25 = 1.5. The same total at the other offsets is what keeps overlapped
            // frames at a constant level.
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

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of ContinuationCase. It makes a failing case name its tone and rate instead of showing raw
// bytes.
void PrintTo (const ContinuationCase& c, std::ostream* stream) { *stream << c.frequency << " Hz at " << c.rate << " Hz"; }

class HeldSine : public testing::TestWithParam<ContinuationCase>
{
};

TEST_P (HeldSine, KeepsItsLevelAndContinuesItsPhase)
{
    const auto [rate, frequency] = GetParam();
    EngineRig rig (rate);
    rig.signal = sine (rate, frequency);

    // The dry level is 0 here, so the output is the frozen layer alone. The input keeps running
    // during the hold, but it serves as the reference: the layer must match what the tone does
    // after the press.
    rig.run (firstPress, hold (false));
    rig.run ((std::int64_t) (0.35 * rate), hold (true));

    // 50 ms covers the 18 ms job at the high rates and 20 attack time constants.
    const auto from = firstPress + (std::int64_t) (0.05 * rate);
    // At 48 kHz the hold lasts 16800 samples and the comparison covers 2400 to 14400 after the
    // press, so it ends well inside the recording.
    const auto to = from + (std::int64_t) (0.25 * rate);

    for (int channel = 0; channel < 2; ++channel)
    {
        const auto comparison = compareWithSignal (rig, channel, from, to);
        // The level limit catches a gain fault, the error limit a phase or frequency fault. An
        // error below -60 dB means the layer stays within about 0.001 radians of the input's
        // phase, if its level is right.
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
    // At 62 seconds this hold is long enough for tiny errors per frame to pile up, in magnitude or
    // in phase.
    rig.run ((std::int64_t) (62.0 * rate), hold (true));

    const auto second = (std::int64_t) rate;
    const auto early = firstPress + second / 10;
    const auto late = rig.position - second;

    for (int channel = 0; channel < 2; ++channel)
    {
        // A second of a 1000 Hz tone is a whole number of cycles, so its energy does not depend on
        // where the second starts. A difference between the two sums is therefore a real change of
        // level.
        const double drift = decibels (energy (rig, channel, late, late + second) / energy (rig, channel, early, early + second));
        EXPECT_NEAR (drift, 0.0, 0.01) << "channel " << channel;
        // A phase error of 0.001 radians already gives -60 dB. Over the minute or so since the
        // press, that allows a frequency error of less than 3e-6 Hz.
        EXPECT_LT (compareWithSignal (rig, channel, late, late + second).errorDb, -60.0) << "channel " << channel;
    }
}

TEST (AudioFreezeEngineCapture, EveryThirtySecondFrameRenormalisesThePhasors)
{
    EngineRig rig (48000.0);
    rig.signal = sine (48000.0, 1000.0);
    rig.run (firstPress, hold (false));
    // One sample is enough at 48 kHz, where the whole job runs within the sample of the press.
    // After this call the new layer is the current voice and its phasors can be changed.
    rig.run (1, hold (true));

    // The commit made the first phase advance; pretend the phasors have drifted since.
    auto& voice = rig.probe.voice (rig.probe.currentVoice());
    for (auto& phasors : voice.phasors)
        for (auto& phasor : phasors)
            phasor *= 2.0;

    const auto hop = rig.engine.getHopSize();
    // The commit counts as the first advance and these 30 hops add 30 more, which makes 31. Bin 85
    // lies next to the tone, since 1000 Hz divided by 48000 / 4096 is 85.33. Its doubled magnitude
    // must still be there: an advance turns a phasor without scaling it.
    rig.run (30 * hop, hold (true));
    EXPECT_NEAR (std::abs (voice.phasors[0][85]), 2.0, 1.0e-9);

    // This hop brings the 32nd advance, which pulls the magnitudes from 2 back to 1. Bins 1 to
    // 2047 are checked, leaving out DC at 0 and Nyquist at 2048.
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

// The number of steps is that of one channel times the channel count. A channel takes 10 steps
// with a frame of 4096 and 14 with 8192, so two channels at 96 kHz take 28. Since steps are spread
// over time at the high rates, this number also decides how late a layer starts there.
TEST (AudioFreezeEngineCapture, JobStepCountsFollowTheFrameSize)
{
    const JobCase cases[] = { { 44100.0, 1, 10 }, { 48000.0, 2, 20 }, { 88200.0, 1, 14 }, { 96000.0, 2, 28 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        EngineRig rig (c.rate, c.channels, c.channels);
        rig.signal = noise (1);
        rig.run (firstPress, hold (false));
        // With no samples to process, the call registers the press but does not start the job.
        // That leaves it for the probe to start and count.
        rig.run (0, hold (true));

        ASSERT_TRUE (rig.probe.capturePending());
        EXPECT_EQ (rig.probe.runCaptureJob(), c.steps);
    }
}

TEST (AudioFreezeEngineCapture, DcAndNyquistAreAbsentFromAHeldLayer)
{
    EngineRig rig (48000.0);
    // The input alternates between 0.75 and 0.25, which is a constant of 0.5 plus a component of
    // amplitude 0.25 at the Nyquist frequency. Both are strong, so a layer that kept either would
    // fail clearly.
    rig.signal = [] (int, std::int64_t n) { return 0.5f + ((n & 1) != 0 ? -0.25f : 0.25f); };
    rig.run (firstPress, hold (false));
    rig.run (9600, hold (true));

    const auto& voice = rig.probe.voice (rig.probe.currentVoice());
    for (const auto& magnitudes : voice.magnitudes)
    {
        // The first magnitude belongs to DC and the last to Nyquist. Both must be exactly 0, not
        // merely small.
        EXPECT_EQ (magnitudes.front(), 0.0f);
        EXPECT_EQ (magnitudes.back(), 0.0f);
    }

    double dc = 0.0, nyquist = 0.0;
    const std::int64_t from = firstPress + 4800, length = 4096;

    for (auto n = from; n < from + length; ++n)
    {
        // The plain sum measures the constant part of the output. Flipping the sign of the odd
        // samples turns a Nyquist component into a constant, so the second sum measures that one
        // in the same way.
        dc += rig.output (0, n);
        nyquist += (n & 1) != 0 ? -rig.output (0, n) : rig.output (0, n);
    }

    EXPECT_NEAR (dc / length, 0.0, 1.0e-5);
    EXPECT_NEAR (nyquist / length, 0.0, 1.0e-5);
}

TEST (AudioFreezeEngineCapture, BinsSilentInTheEarlierFrameKeepTheirNominalFrequency)
{
    EngineRig rig (48000.0);
    const auto hop = rig.engine.getHopSize();
    const auto burst = sine (48000.0, 1000.0);
    // The tone starts exactly one hop before the press. The later analysis frame thus ends in 1024
    // samples of tone, while the frame one hop earlier sees nothing but zeros and offers no phase
    // to measure a frequency from.
    rig.signal = [=] (int channel, std::int64_t n) { return n >= firstPress - hop ? burst (channel, n) : 0.0f; };
    rig.run (firstPress, hold (false));
    rig.run (1, hold (true));

    const auto& advances = rig.probe.voice (rig.probe.currentVoice()).advances[0];
    for (int k = 1; k < 2 * hop; ++k)
    {
        // A hop is a quarter of the frame, so the centre frequency of bin k turns by 2 * pi * k /
        // 4 per hop, a quarter turn times k. Bin 1 must advance by i, bin 2 by -1, and bin 4 is
        // back at 1.
        const auto nominal = std::polar (1.0, juce::MathConstants<double>::halfPi * k);
        ASSERT_NEAR (advances[(size_t) k].real(), nominal.real(), 1.0e-12) << k;
        ASSERT_NEAR (advances[(size_t) k].imag(), nominal.imag(), 1.0e-12) << k;
    }
}

TEST (AudioFreezeEngineCapture, HistoryBeforeResetIsAnalysedAsSilence)
{
    // One engine is filled with noise and then reset, the other is newly prepared. From there on
    // both get the same input and must behave the same.
    EngineRig previous (48000.0), fresh (48000.0);
    previous.signal = noise (2);
    previous.run (20000, hold (false));
    previous.engine.reset();

    // The rig's position stays at 20000 across the engine's reset, so the tone is shifted by that
    // much. Sample 20000 of the old rig then equals sample 0 of the new one.
    const std::int64_t offset = previous.position;
    const auto tone = sine (48000.0, 1000.0);
    previous.signal = [=] (int channel, std::int64_t n) { return tone (channel, n - offset); };
    fresh.signal = tone;

    for (auto* rig : { &previous, &fresh })
    {
        // A thousand samples are fewer than the frame of 4096, so the capture has to reach back
        // past the reset. Noise left over from before it would land in that older part.
        rig->run (1000, hold (false));
        rig->run (9600, hold (true));
    }

    const auto& snapshot = previous.probe.snapshot (0);
    // The newest 1000 entries hold the tone, and everything before them must be zero. The check on
    // the last entry shows that the snapshot was really filled and is not just blank.
    EXPECT_TRUE (std::all_of (snapshot.begin(), snapshot.end() - 1000, [] (float x) { return x == 0.0f; }));
    EXPECT_NE (snapshot.back(), 0.0f);

    // The outputs are compared with the same shift as the inputs, from the first sample after the
    // reset to the end of the held part.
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

    // Either side can make the capture mono: a single input into an engine prepared for two
    // channels, or an engine prepared for one channel that is given two inputs.
    for (const auto& c : { MonoCase { 2, 1 }, MonoCase { 1, 2 } })
    {
        SCOPED_TRACE (testing::Message() << "prepared " << c.preparedChannels << ", inputs " << c.inputs);
        EngineRig rig (48000.0, c.preparedChannels, c.inputs);
        // The second channel carries a different tone. Even with one input the rig puts it in the
        // buffer, so an engine that picked it up would give unequal sides.
        rig.signal = [=] (int channel, std::int64_t n) { return channel == 0 ? left (0, n) : right (0, n); };
        rig.run (firstPress, hold (false));
        rig.run (9600, hold (true));

        // Guards against an empty pass, since two silent sides would be equal as well.
        EXPECT_GT (energy (rig, 0, firstPress, rig.position), 1.0);
        for (auto n = firstPress; n < rig.position; ++n)
            ASSERT_EQ (rig.output (0, n), rig.output (1, n)) << n;
    }
}

//==============================================================================
struct StartCase
{
    double rate;
    int channels;
    std::int64_t press;
    std::int64_t layerStart;
};

TEST (AudioFreezeEngineTiming, LayerSoundsWhenItsJobEnds)
{
    // The first step runs at the start of the job, so a job of 28 steps has 27 gaps and ends 27 *
    // 64 = 1728 samples later; 14 steps end after 13 * 64 = 832. In the last case the press at
    // offset 10 waits for the next multiple of 64 before its 1728 samples begin.
    const StartCase cases[] = {
        { 48000.0, 2, firstPress + 37, firstPress + 37 }, // the whole job runs within the press sample
        { 44100.0, 1, firstPress + 5, firstPress + 5 },
        { 96000.0, 2, firstPress, firstPress + 1728 }, // 28 steps, 64 samples apart
        { 96000.0, 1, firstPress, firstPress + 832 }, // 14 steps
        { 88200.0, 2, firstPress + 10, firstPress + 64 + 1728 }, // the job waits for the 64-sample grid
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.channels << " channels, press at " << c.press);
        EngineRig rig (c.rate, c.channels, c.channels);
        rig.signal = sine (c.rate, 1000.0);
        rig.run (c.press, hold (false));
        // Runs 64 samples past the expected start, so that the first sounding sample is in the
        // recording.
        rig.run (c.layerStart + 64 - c.press, hold (true));

        // The dry level is 0, so any sound before the job's end would have to come from a layer
        // that started too early.
        for (std::int64_t n = 0; n < c.layerStart; ++n)
            ASSERT_TRUE (rig.output (0, n) == 0.0f && rig.output (1, n) == 0.0f) << n;

        // Adding both magnitudes accepts a zero crossing in one channel, as long as the other one
        // sounds.
        EXPECT_GT (std::abs (rig.output (0, c.layerStart)) + std::abs (rig.output (1, c.layerStart)), 0.0f);
    }
}

namespace
{
// Two layers, the second crossfading from the first over a one-second attack.
struct CrossfadeScene
{
    // An attack of one second at 48 kHz gives the 48000 samples of crossfadeLength, long enough
    // for a test to press again in the middle. The second press comes 2000 samples after the
    // first, more than a hop of 1024, so its job does not have to wait.
    static constexpr float attack = 1.0f;
    static constexpr std::int64_t secondPress = firstPress + 2000;
    static constexpr int crossfadeLength = 48000;

    CrossfadeScene()
    {
        rig.signal = sine (48000.0, 1000.0);
        rig.run (firstPress, hold (false, 0.0f, attack));
        rig.run (secondPress - firstPress, hold (true, 0.0f, attack));
        // Leaves hold off at the moment of the second press without letting time pass. The scene's
        // next call to run turns it on again and thereby is that press.
        rig.run (0, hold (false, 0.0f, attack));
    }

    // A press is a change from off to on, so hold goes off first. Both calls have length 0 and
    // fall on the same sample, which leaves no time for the sounding layers to fade.
    void press()
    {
        rig.run (0, hold (false, 0.0f, attack));
        rig.run (0, hold (true, 0.0f, attack));
    }
    void run (std::int64_t count) { rig.run (count, hold (true, 0.0f, attack)); }

    EngineRig rig { 48000.0 };
};
} // namespace

TEST (AudioFreezeEngineTiming, PressDuringACrossfadeShortensItAndWaits)
{
    CrossfadeScene scene;
    auto& probe = scene.rig.probe;
    // The first of these samples makes the second press and starts its layer, so the crossfade is
    // under way and far from its end.
    scene.run (3000);
    ASSERT_GE (probe.fadingVoice(), 0);
    ASSERT_EQ (probe.crossfadeLength(), CrossfadeScene::crossfadeLength);

    const auto thirdPress = scene.rig.position;
    const double weight = probe.crossfadeValue();
    scene.press();
    scene.run (1);

    // 10 ms, restarting from the weight it had reached.
    EXPECT_EQ (probe.crossfadeLength(), 480);
    EXPECT_NEAR (probe.crossfadeValue(), weight, 1.0e-4);
    EXPECT_GT (weight, 0.01);

    // Together with the sample run before, this makes 479 of the shortened fade's 480. The older
    // layer still sounds and the job still waits.
    scene.run (478);
    EXPECT_GE (probe.fadingVoice(), 0);
    EXPECT_TRUE (probe.capturePending());

    // Sample 480 ends the fade and frees the older voice. The job has not started yet; it can do
    // so at the next sample.
    scene.run (1);
    EXPECT_EQ (probe.fadingVoice(), -1);
    EXPECT_TRUE (probe.capturePending());

    scene.run (1);
    EXPECT_FALSE (probe.capturePending());
    // The job starts 480 samples after the press and, at 48 kHz, finishes within that sample, so a
    // new crossfade is already running.
    EXPECT_EQ (probe.lastCaptureStart(), (std::uint64_t) thirdPress + 480);
    EXPECT_GE (probe.fadingVoice(), 0);
}

TEST (AudioFreezeEngineTiming, PressPendingForMoreThanThreeHopsIsDropped)
{
    // The crossfade ends, and a waiting job may start, this many samples after the second press.
    const auto crossfadeEnd = CrossfadeScene::secondPress + CrossfadeScene::crossfadeLength;

    // The longest wait that is still accepted, 3072 samples or three hops, and the shortest that
    // is not, 3073.
    for (const auto wait : { 3 * 1024, 3 * 1024 + 1 })
    {
        SCOPED_TRACE (wait);
        CrossfadeScene scene;
        auto& probe = scene.rig.probe;
        // Stops exactly the chosen wait before the crossfade ends. For 3072 that is 48000 - 3072 =
        // 44928 samples after the second press.
        scene.run (crossfadeEnd - wait - CrossfadeScene::secondPress);

        // A crossfade that was already cut short is not cut again, so the press waits for it.
        probe.markCrossfadeShortened();
        const int layer = probe.currentVoice();
        scene.press();
        // Brings the position to the end of the crossfade. The press is still pending in both
        // cases, because its fate is decided at the next sample.
        scene.run (wait);
        EXPECT_TRUE (probe.capturePending());

        scene.run (1);
        EXPECT_FALSE (probe.capturePending());

        if (wait == 3 * 1024)
        {
            // The press was accepted: its job starts right where the crossfade ended, and the new
            // layer takes the other voice.
            EXPECT_EQ (probe.lastCaptureStart(), (std::uint64_t) crossfadeEnd);
            EXPECT_NE (probe.currentVoice(), layer);
        }
        else
        {
            // The press was dropped, so the last capture is still that of the second press and its
            // layer plays on.
            EXPECT_EQ (probe.lastCaptureStart(), (std::uint64_t) CrossfadeScene::secondPress);
            EXPECT_EQ (probe.currentVoice(), layer);
        }
    }
}

TEST (AudioFreezeEngineTiming, SecondPressWithinAHopWaitsAndAnalysesTheAudioBeforeIt)
{
    const double rate = 48000.0;
    const std::int64_t secondPress = firstPress + 300;
    // Bin-centred: a tone with energy in sidelobe bins would not keep its phase to
    // within 60 dB over the fraction of a hop the job waits.
    const auto tone = sine (rate, rate / 4096.0 * 85.0);

    EngineRig rig (rate);
    // The input falls silent at the second press. A frame taken when the job finally starts would
    // end in 724 samples of silence, so the layer can keep its full level just by analysing the
    // audio from before the press.
    rig.signal = [=] (int channel, std::int64_t n) { return n < secondPress ? tone (channel, n) : 0.0f; };
    rig.run (firstPress, hold (false));
    rig.run (100, hold (true));
    rig.run (200, hold (false));
    // The second press comes at offset 300, and this run ends at offset 1024. That is one hop
    // after the first job, and the job may start with the next sample.
    rig.run (1024 - 300, hold (true));
    EXPECT_TRUE (rig.probe.capturePending());

    rig.run (1, hold (true));
    EXPECT_FALSE (rig.probe.capturePending());
    EXPECT_EQ (rig.probe.lastCaptureStart(), (std::uint64_t) firstPress + 1024);
    EXPECT_GE (rig.probe.fadingVoice(), 0);

    // Long after the input fell silent, the new layer still carries the tone.
    rig.run ((std::int64_t) (0.3 * rate), hold (true));
    // No more audio is fed after this. The tone is put back to give compareWithSignal the values
    // the layer should have, as if the input had never stopped.
    rig.signal = tone;
    const auto from = firstPress + 1024 + (std::int64_t) (0.05 * rate);

    for (int channel = 0; channel < 2; ++channel)
    {
        const auto comparison = compareWithSignal (rig, channel, from, from + (std::int64_t) (0.2 * rate));
        EXPECT_NEAR (comparison.levelDb, 0.0, 0.1);
        EXPECT_LT (comparison.errorDb, -60.0);
    }
}

struct CancelCase
{
    double rate;
    std::int64_t secondPress;
    std::int64_t release;
};

TEST (AudioFreezeEngineTiming, ReleaseCancelsAPendingOrRunningJob)
{
    // The first case releases at offset 500, before the hop of 1024 is over, so the job has not
    // begun. The second presses 4096 samples after the first press, past both its job and the hop
    // of 2048, and releases after 512 of the job's 1728 samples.
    const CancelCase cases[] = {
        { 48000.0, firstPress + 20, firstPress + 500 }, // pending: less than a hop after the first job
        { 96000.0, firstPress + 4096, firstPress + 4096 + 512 }, // running: the job takes 1728 samples
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        EngineRig pressed (c.rate), untouched (c.rate);

        for (auto* rig : { &pressed, &untouched })
        {
            rig->signal = noise (3);
            rig->run (firstPress, hold (false));
        }

        pressed.run (c.secondPress - firstPress, hold (true));
        // Hold goes off and on again without a sample in between. The first layer's envelope has
        // no time to fall, so the two rigs can stay equal.
        pressed.run (0, hold (false));
        pressed.run (c.release - c.secondPress, hold (true));
        // Makes sure that there is a job to cancel when the release comes; without one the
        // comparison below would prove nothing.
        EXPECT_TRUE (pressed.probe.capturePending() || pressed.probe.capturing());

        pressed.run (0, hold (false));
        EXPECT_FALSE (pressed.probe.capturePending() || pressed.probe.capturing());
        untouched.run (c.release - firstPress, hold (true));

        // The first layer fades out exactly as if the second press had never happened.
        for (auto* rig : { &pressed, &untouched })
            rig->run ((std::int64_t) (0.5 * c.rate), hold (false));

        // Rules out two silent rigs, which would match too.
        EXPECT_GT (energy (pressed, 0, c.release, c.release + 4096), 1.0);

        for (int channel = 0; channel < 2; ++channel)
            EXPECT_EQ (pressed.recording (channel), untouched.recording (channel));
    }
}

TEST (AudioFreezeEngineTiming, ZeroLengthRangesCarryPressesAndReleases)
{
    const std::int64_t release = firstPress + 4000;
    EngineRig empty (48000.0), carried (48000.0), cancelled (48000.0);

    for (auto* rig : { &empty, &carried, &cancelled })
    {
        rig->signal = noise (5);
        rig->run (firstPress, hold (false));
    }

    // One rig changes hold in empty ranges, the next in ranges with samples. Equal recordings show
    // that a change takes effect at the first sample after it, however the range that brings it is
    // cut.
    empty.run (0, hold (true));
    empty.run (release - firstPress, hold (true));
    empty.run (0, hold (false));
    empty.run (20000, hold (false));

    carried.run (release - firstPress, hold (true));
    carried.run (20000, hold (false));

    // Pressed and released at the same sample: no layer.
    cancelled.run (0, hold (true));
    cancelled.run (0, hold (false));
    cancelled.run (release - firstPress + 20000, hold (false));

    EXPECT_GT (energy (empty, 0, firstPress, release), 1.0);
    EXPECT_EQ (empty.recording (0), carried.recording (0));
    EXPECT_EQ (empty.recording (1), carried.recording (1));
    // With the dry level at 0 and no layer, the whole recording must be zero, though the input was
    // noise.
    EXPECT_EQ (cancelled.probe.currentVoice(), -1);
    EXPECT_EQ (energy (cancelled, 0, 0, cancelled.position), 0.0);
}

TEST (AudioFreezeEngineTiming, ReleasedLayersStopWhenTheEnvelopeFallsBelowTheFloor)
{
    const float releaseSeconds = 0.01f;
    // Keeps the scene's attack but shortens the release to 10 ms, a time constant of 480 samples.
    const auto off = hold (false, 0.0f, CrossfadeScene::attack, releaseSeconds);
    CrossfadeScene scene;
    auto& rig = scene.rig;
    scene.run (1000);
    rig.run (0, off);

    // Both layers still sound: the crossfade has 47000 samples to go.
    const double start = rig.probe.envelope();
    const double coefficient = std::exp (-1.0 / (releaseSeconds * 48000.0));
    // The envelope is multiplied by the coefficient once per sample, so the first count that takes
    // it below 0.00001 follows from the logarithms. From an envelope of 1 that would be 11.513 *
    // 480 = 5526.2, rounded down and increased by one: 5527 samples.
    const auto belowFloor = (std::int64_t) std::floor (std::log (0.00001 / start) / std::log (coefficient)) + 1;

    // Stops two samples short and then runs three, ending one past the computed count. This leaves
    // room for the engine's float envelope to cross the floor a sample earlier or later than the
    // exact value.
    rig.run (belowFloor - 2, off);
    EXPECT_GT (rig.probe.envelope(), 0.0f);
    EXPECT_TRUE (rig.probe.voice (0).active && rig.probe.voice (1).active);

    rig.run (3, off);
    EXPECT_EQ (rig.probe.envelope(), 0.0f);
    EXPECT_EQ (rig.probe.currentVoice(), -1);
    // Below the floor both voices stop together, including the one that was fading, although the
    // crossfade itself was far from done.
    EXPECT_EQ (rig.probe.fadingVoice(), -1);
    EXPECT_FALSE (rig.probe.voice (0).active || rig.probe.voice (1).active);

    const auto stopped = rig.position;
    rig.run (4800, off);
    EXPECT_EQ (energy (rig, 0, stopped, rig.position) + energy (rig, 1, stopped, rig.position), 0.0);
}

//==============================================================================
TEST (AudioFreezeEngineBadInput, NonFiniteSamplesCountAsSilence)
{
    const float infinity = std::numeric_limits<float>::infinity();
    // One in the history that the capture analyses, one over the held layer.
    const std::int64_t marks[] = { firstPress - 2000, firstPress + 3000 };
    const auto tone = sine (48000.0, 1000.0);

    for (const float value : { std::numeric_limits<float>::quiet_NaN(), infinity, -infinity })
    {
        SCOPED_TRACE (value);
        EngineRig bad (48000.0), clean (48000.0);

        // Builds two inputs that differ at the two marked samples of channel 0 and nowhere else.
        // Everything is captured by value, so the function stays valid inside the rig.
        const auto marked = [=] (float replacement)
        {
            return [=] (int channel, std::int64_t n)
            { return channel == 0 && (n == marks[0] || n == marks[1]) ? replacement : tone (channel, n); };
        };

        bad.signal = marked (value);
        clean.signal = marked (0.0f);

        for (auto* rig : { &bad, &clean })
        {
            // The dry level is 1 so that a bad sample could also reach the output directly, not
            // just through the captured frame.
            rig->run (firstPress, hold (false, 1.0f));
            rig->run (9600, hold (true, 1.0f));
        }

        // NaN is unequal to itself, so a single one in the output fails the comparison. Channel 1
        // gets no bad samples and must not be affected by those in channel 0.
        EXPECT_EQ (bad.recording (0), clean.recording (0));
        EXPECT_EQ (bad.recording (1), clean.recording (1));
    }
}

TEST (AudioFreezeEngineBadInput, HugeSamplesAreLimitedSoTheOutputStaysFinite)
{
    // A sample near the largest float, at the highest levels, would overflow to infinity:
    // the engine reads anything beyond a million times full scale as that much.
    const float ceiling = 1.0e6f;
    const auto tone = sine (48000.0, 1000.0);
    // At 1.25, the highest level the engine accepts, the largest float would already overflow when
    // scaled.
    auto loud = hold (true, 1.25f);
    loud.effectAmount = 1.25f;

    for (const float sign : { 1.0f, -1.0f })
    {
        SCOPED_TRACE (sign);
        EngineRig huge (48000.0), limited (48000.0);

        // A spike every 700 samples puts five or six into each frame of 4096 and several into the
        // dry signal. One rig gets the largest float, the other the limit itself, and they must
        // not differ.
        const auto spiked = [=] (float spike)
        { return [=] (int channel, std::int64_t n) { return n % 700 == 0 ? sign * spike : tone (channel, n); }; };

        huge.signal = spiked (std::numeric_limits<float>::max());
        limited.signal = spiked (ceiling);

        for (auto* rig : { &huge, &limited })
        {
            rig->run (firstPress, hold (false, 1.25f));
            rig->run (9600, loud);
        }

        for (int c = 0; c < 2; ++c)
        {
            EXPECT_EQ (huge.recording (c), limited.recording (c));
            // Needed besides the comparison, because two equal infinities would pass that.
            EXPECT_TRUE (std::all_of (huge.recording (c).begin(), huge.recording (c).end(), [] (float x) { return std::isfinite (x); }));
        }
    }
}

struct LevelsCase
{
    // The first set is given to one engine and the second to another; equal output shows that the
    // engine treats them as the same.
    Settings odd;
    Settings equivalent;
};

TEST (AudioFreezeEngineBadInput, NonFiniteAndOutOfRangeSettingsFallBackOrClamp)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();

    // Leaves holdOn to the loop below, which switches it itself.
    const auto levels = [] (float dry, float effect, float attack, float release)
    {
        Settings settings;
        settings.dryAmount = dry;
        settings.effectAmount = effect;
        settings.attackSeconds = attack;
        settings.releaseSeconds = release;
        return settings;
    };

    // Finite values are clamped: levels to 0 up to 1.25, the attack to 0.001 up to 2 seconds, the
    // release to 0.001 up to 5. Values that are not finite take a fallback instead: 1 for the dry
    // level, 0 for the effect, 0.02 and 0.25 seconds for the times. An infinite dry level
    // therefore gives 1, not the upper limit of 1.25.
    const LevelsCase cases[] = {
        { levels (nan, 1.0f, 0.02f, 0.25f), levels (1.0f, 1.0f, 0.02f, 0.25f) },
        { levels (infinity, 1.0f, 0.02f, 0.25f), levels (1.0f, 1.0f, 0.02f, 0.25f) },
        { levels (3.0f, 1.0f, 0.02f, 0.25f), levels (1.25f, 1.0f, 0.02f, 0.25f) },
        { levels (-1.0f, 1.0f, 0.02f, 0.25f), levels (0.0f, 1.0f, 0.02f, 0.25f) },
        { levels (1.0f, nan, 0.02f, 0.25f), levels (1.0f, 0.0f, 0.02f, 0.25f) },
        { levels (1.0f, -infinity, 0.02f, 0.25f), levels (1.0f, 0.0f, 0.02f, 0.25f) },
        { levels (1.0f, 2.0f, 0.02f, 0.25f), levels (1.0f, 1.25f, 0.02f, 0.25f) },
        { levels (1.0f, 1.0f, 0.0f, 0.25f), levels (1.0f, 1.0f, 0.001f, 0.25f) },
        { levels (1.0f, 1.0f, nan, 0.25f), levels (1.0f, 1.0f, 0.02f, 0.25f) },
        { levels (1.0f, 1.0f, 9.0f, 0.25f), levels (1.0f, 1.0f, 2.0f, 0.25f) },
        { levels (1.0f, 1.0f, 0.02f, 10.0f), levels (1.0f, 1.0f, 0.02f, 5.0f) },
        { levels (1.0f, 1.0f, 0.02f, nan), levels (1.0f, 1.0f, 0.02f, 0.25f) },
        { levels (1.0f, 1.0f, 0.02f, -1.0f), levels (1.0f, 1.0f, 0.02f, 0.001f) },
    };

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        SCOPED_TRACE (i);
        EngineRig odd (48000.0), equivalent (48000.0);

        // The binding makes copies, so switching holdOn leaves the table unchanged.
        for (auto [rig, settings] : { std::pair { &odd, cases[i].odd }, std::pair { &equivalent, cases[i].equivalent } })
        {
            rig->signal = noise (6);
            settings.holdOn = false;
            rig->run (firstPress, settings);
            settings.holdOn = true;
            rig->run (9600, settings);
            settings.holdOn = false;
            // The half second after the hold is what lets the release time show in the output;
            // without it those cases would pass whatever the engine did with it.
            rig->run (24000, settings);
        }

        EXPECT_EQ (odd.recording (0), equivalent.recording (0));
        EXPECT_EQ (odd.recording (1), equivalent.recording (1));
    }
}

struct ArgumentsCase
{
    // The first row of fields is what one engine receives, the second what the engine should make
    // of it, which a twin receives directly.
    int start, count, inputs, outputs;
    int clampedStart, clampedCount, clampedInputs, clampedOutputs;
};

TEST (AudioFreezeEngineBadInput, OutOfRangeArgumentsAreClamped)
{
    // A negative start moves to 0 without shortening the count: -10 and 100 become 0 and 100. A
    // count that is too long is cut at the end of the buffer, 512 - 400 = 112, and a start past
    // the end becomes 512 with a count of 0. Channel counts are held between 0 and the buffer's 2.
    const ArgumentsCase cases[] = {
        { -10, 100, 2, 2, 0, 100, 2, 2 }, { 400, 1000, 2, 2, 400, 112, 2, 2 }, { 600, 10, 2, 2, 512, 0, 2, 2 },
        { 0, -5, 2, 2, 0, 0, 2, 2 },      { 0, 512, 5, 2, 0, 512, 2, 2 },      { 0, 512, -1, 2, 0, 512, 0, 2 },
        { 0, 512, 2, 7, 0, 512, 2, 2 },   { 0, 512, 2, -3, 0, 512, 2, 0 },
    };
    const auto input = noise (7);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.start << ", " << c.count << ", " << c.inputs << ", " << c.outputs);
        // Set up by hand, since EngineRig starts its ranges at 0 and passes the counts it was
        // built with.
        AudioFreezeEngine odd, clamped;
        AudioFreezeEngineProbe oddProbe { odd }, clampedProbe { clamped };
        juce::AudioBuffer<float> oddBuffer (2, 512), clampedBuffer (2, 512);
        std::int64_t position = 0;

        // Gives both buffers the same 512 samples and then moves on, so the engines stay in step
        // from block to block.
        const auto fill = [&]
        {
            for (auto* buffer : { &oddBuffer, &clampedBuffer })
                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < 512; ++i)
                        buffer->setSample (channel, i, input (channel, position + i));

            position += 512;
        };

        // A held layer is sounding when the odd call comes.
        for (auto* engine : { &odd, &clamped })
            engine->prepare (48000.0, 2);

        // Forty blocks are 20480 samples of history; the hold takes the last eight, 4096 samples.
        for (int block = 0; block < 48; ++block)
        {
            fill();
            odd.processRange (oddBuffer, 0, 512, 2, 2, hold (block >= 40, 1.0f));
            clamped.processRange (clampedBuffer, 0, 512, 2, 2, hold (block >= 40, 1.0f));
        }

        fill();
        odd.processRange (oddBuffer, c.start, c.count, c.inputs, c.outputs, hold (true, 1.0f));
        clamped.processRange (clampedBuffer, c.clampedStart, c.clampedCount, c.clampedInputs, c.clampedOutputs, hold (true, 1.0f));
        // Both engines must have counted the same number of samples, or their later captures would
        // start at different times even though this output agrees.
        EXPECT_EQ (oddProbe.sampleCounter(), clampedProbe.sampleCounter());

        // Compares the whole buffer, so a write before or after the clamped range is found as
        // well.
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (oddBuffer.getSample (channel, i), clampedBuffer.getSample (channel, i)) << channel << ", " << i;
    }
}

TEST (AudioFreezeEngineBadInput, OutputChannelsPastTheSecondAreSilenced)
{
    // The rig fills all four channels with noise, so the last two are silent in the recording just
    // if the engine clears them.
    EngineRig quad (48000.0, 2, 2, 4), stereo (48000.0);

    for (auto* rig : { &quad, &stereo })
    {
        rig->signal = noise (8);
        rig->run (firstPress, hold (false, 1.0f));
        rig->run (9600, hold (true, 1.0f));
    }

    EXPECT_EQ (quad.recording (0), stereo.recording (0));
    EXPECT_EQ (quad.recording (1), stereo.recording (1));
    EXPECT_EQ (energy (quad, 2, 0, quad.position) + energy (quad, 3, 0, quad.position), 0.0);
}

TEST (AudioFreezeEngineBadInput, OneOutputChannelMixesBothInputsAndBothLayerChannels)
{
    EngineRig mono (48000.0, 2, 2, 1), stereo (48000.0);

    for (auto* rig : { &mono, &stereo })
    {
        rig->signal = noise (9);
        rig->run (firstPress, hold (false, 1.0f));
        rig->run (9600, hold (true, 1.0f));
    }

    // The single output is the mean of what two outputs would give: 0.4 and 0.2 become 0.3. The
    // tolerance allows for rounding, because the mixing may happen in another order.
    for (std::int64_t n = 0; n < mono.position; ++n)
        ASSERT_NEAR (mono.output (0, n), 0.5f * (stereo.output (0, n) + stereo.output (1, n)), 1.0e-6f) << n;

    EXPECT_GT (energy (mono, 0, firstPress, mono.position), 1.0);
}

TEST (AudioFreezeEngineBadInput, UnpreparedEngineOnlyPassesTheDrySignal)
{
    // Built without EngineRig, whose constructor prepares its engine.
    AudioFreezeEngine engine;
    juce::AudioBuffer<float> buffer (2, 512);
    const auto input = noise (11);

    for (int block = 0; block < 4; ++block)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (channel, i, input (channel, block * 512 + i));

        // Hold goes on with the second block, so the engine sees a real press and must ignore it.
        engine.processRange (buffer, 0, 512, 2, 2, hold (block > 0, 1.0f));

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (buffer.getSample (channel, i), input (channel, block * 512 + i));
    }
}

//==============================================================================
namespace
{
struct Step
{
    // May be 0, which makes one empty call that just changes the hold. In such a step nanInput has
    // no effect.
    int samples;
    Settings settings;
    bool nanInput = false;
};
} // namespace

TEST (AudioFreezeEngineRealtime, ProcessRangeNeverAllocates)
{
    const auto on = hold (true, 1.0f, 0.05f, 0.05f), off = hold (false, 1.0f, 0.05f, 0.05f);
    auto odd = on;
    odd.dryAmount = std::numeric_limits<float>::quiet_NaN();
    odd.attackSeconds = std::numeric_limits<float>::infinity();

    // Built before the guard exists, because the vector allocates. The order matters, as a step
    // relies on the state left by those before it: the 1000 samples after the second press, for
    // example, end inside its 50 ms crossfade, 2400 samples at 48 kHz.
    const std::vector<Step> steps {
        { 20480, off }, // history
        { 6144, on }, // first capture
        { 0, off },         { 1000, on }, // second capture, crossfade
        { 0, off },         { 0, on }, // press during the crossfade, which waits
        { 2048, on, true }, // its capture, with a NaN sample in every block
        { 0, off },         { 0, on },    { 300, on }, // a press within a hop of the last job...
        { 0, off }, // ...released before its job
        { 512, odd, true }, // non-finite settings
        { 24000, off }, // release until both layers stop
        { 6144, on }, // a capture from the released state
    };

    // Covers both ways a job runs, within one sample at 48 kHz and spread over many at 96 kHz.
    for (const double rate : { 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        AudioFreezeEngine engine;
        AudioFreezeEngineProbe probe { engine };
        engine.prepare (rate, 2);
        juce::AudioBuffer<float> buffer (2, 512);
        const auto input = noise (10);
        std::int64_t position = 0;

        // Comes after the engine, the buffer and the noise table, whose setup allocates. From here
        // until the counts are read, the loop must not allocate either, or the engine would get
        // the blame.
        AllocationGuard guard;

        for (const auto& step : steps)
        {
            int remaining = step.samples;

            // Runs at least once, like EngineRig's loop, so that steps of length 0 reach the
            // engine.
            do
            {
                const int length = juce::jmin (remaining, 512);

                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < length; ++i)
                        buffer.setSample (channel, i, input (channel, position + i));

                if (step.nanInput && length > 0)
                    buffer.setSample (0, 0, std::numeric_limits<float>::quiet_NaN());

                engine.processRange (buffer, 0, length, 2, 2, step.settings);
                position += length;
                remaining -= length;
            } while (remaining > 0);
        }

        // Read before the assertions, which may allocate.
        const auto allocations = guard.allocations();
        const auto deallocations = guard.deallocations();

        EXPECT_EQ (allocations, 0u);
        EXPECT_EQ (deallocations, 0u);
        // An engine that ignored the presses would not allocate either. A current voice at the end
        // shows that captures took place.
        EXPECT_GE (probe.currentVoice(), 0);
    }
}
