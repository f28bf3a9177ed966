#include "engine/AudioFreezeEngine.h"
#include "engine/RealFft.h"
#include "engine/SpectralKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <vector>

namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;

// Audio before the press: more than the N + N/4 samples a capture analyses at any rate.
constexpr int pressAt = 16384;

// Where the measured layer begins: past the high rates' capture job and the 1 ms attack.
constexpr double settleSeconds = 0.05;

double decibels (double energyRatio) { return 10.0 * std::log10 (energyRatio); }

// The maths with every bin rotating at its own estimate, as the held layer was made before the
// bins of a partial turned with it: no peak is taken for a partial.
SpectralKernels ownRotations()
{
    auto maths = SpectralKernels::forThisProcessor();
    maths.partialsOfPeak = [] (const SpectralKernels::PeakSums&, std::complex<double>*, double& unexplained)
    {
        unexplained = 1.0;
        return 0;
    };
    return maths;
}

// The input before the press, with n counted from the press (negative before it).
std::vector<float> inputBeforePress (const std::function<double (int n)>& signal)
{
    std::vector<float> input (pressAt);

    for (int i = 0; i < pressAt; ++i)
        input[(size_t) i] = (float) signal (i - pressAt);

    return input;
}

using Channels = std::vector<std::vector<float>>;

// Presses the hold after `inputs` (one vector a channel) on an engine of that many channels
// and returns `seconds` of each channel of the held layer alone, with silence coming in, from
// settleSeconds after the press.
Channels
    heldLayers (double rate, const Channels& inputs, double seconds, const SpectralKernels& maths = SpectralKernels::forThisProcessor())
{
    const int channels = (int) inputs.size();
    AudioFreezeEngine engine;
    engine.prepare (rate, channels, maths);

    constexpr int block = 512;
    juce::AudioBuffer<float> buffer (channels, block);
    AudioFreezeEngine::Settings settings;
    settings.dryAmount = 0.0f;
    settings.attackSeconds = 0.001f;

    for (size_t done = 0; done < inputs[0].size(); done += block)
    {
        const auto length = (int) std::min<size_t> (block, inputs[0].size() - done);

        for (int c = 0; c < channels; ++c)
            std::copy_n (inputs[(size_t) c].begin() + (std::ptrdiff_t) done, length, buffer.getWritePointer (c));

        engine.processRange (buffer, 0, length, channels, channels, settings);
    }

    settings.holdOn = true;
    const auto skipped = (std::int64_t) (settleSeconds * rate);
    const auto total = skipped + (std::int64_t) (seconds * rate);
    Channels held ((size_t) channels);

    for (auto& channel : held)
        channel.reserve ((size_t) (total - skipped));

    for (std::int64_t done = 0; done < total; done += block)
    {
        const auto length = (int) std::min<std::int64_t> (block, total - done);
        buffer.clear();
        engine.processRange (buffer, 0, length, channels, channels, settings);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
                if (done + i >= skipped)
                    held[(size_t) c].push_back (buffer.getSample (c, i));
    }

    return held;
}

// The same for one channel.
std::vector<float> heldLayer (double rate,
                              const std::vector<float>& input,
                              double seconds,
                              const SpectralKernels& maths = SpectralKernels::forThisProcessor())
{
    return heldLayers (rate, { input }, seconds, maths)[0];
}

double energyOf (const std::vector<float>& samples, size_t from, size_t count)
{
    double sum = 0.0;

    for (size_t i = from; i < from + count; ++i)
        sum += (double) samples[i] * samples[i];

    return sum / (double) count;
}

// The squared amplitude of the sinusoid at `frequency` in count samples from `from`: a
// Hann-weighted transform at that one frequency, so partials a few hertz apart do not mix.
double partialEnergy (const std::vector<float>& samples, size_t from, size_t count, double frequency, double rate)
{
    const auto step = std::polar (1.0, -twoPi * frequency / rate);
    std::complex<double> turn { 1.0, 0.0 }, sum;

    for (size_t i = 0; i < count; ++i)
    {
        const double weight = 1.0 - std::cos (twoPi * (double) i / (double) count);
        sum += samples[from + i] * weight * turn;

        // Rounding in the repeated product stays far below the levels compared.
        turn *= step;
    }

    return std::norm (2.0 * sum / (double) count);
}
} // namespace

//==============================================================================
struct HeldToneCase
{
    double rate;
    double frequency;
    double phase; // of the sine at the press, radians
};

void PrintTo (const HeldToneCase& c, std::ostream* stream) { *stream << c.frequency << " Hz at " << c.rate << " Hz, phase " << c.phase; }

class HeldTone : public testing::TestWithParam<HeldToneCase>
{
};

// A held sine is one steady sinusoid: every second of a minute has the level of the first.
// From 30 Hz up that is the input's level too; lower down, part of the partial's main lobe falls
// on the bin next to DC, which is never resynthesised (-0.5 dB at 25 Hz at 48 kHz, by the
// Hann window's transform).
TEST_P (HeldTone, KeepsItsLevelForAMinute)
{
    const auto [rate, frequency, phase] = GetParam();
    const double amplitude = 0.5;
    const auto input = inputBeforePress ([=] (int n) { return amplitude * std::sin (twoPi * frequency * n / rate + phase); });
    const auto held = heldLayer (rate, input, 60.0);

    const auto second = (size_t) rate;
    const double first = energyOf (held, 0, second);

    if (frequency >= 30.0)
    {
        EXPECT_NEAR (decibels (first / (amplitude * amplitude / 2.0)), 0.0, 0.5);
    }

    for (size_t window = 1; window < 60; ++window)
        ASSERT_NEAR (decibels (energyOf (held, window * second, second) / first), 0.0, 0.2) << "second " << window;
}

namespace
{
std::vector<HeldToneCase> heldToneCases()
{
    // Dense where a partial's main lobe meets its mirror image below 0 Hz, a few further up.
    const double low[] = { 25.0, 29.0, 41.2, 53.0, 61.7, 82.4, 110.0, 146.8, 196.0, 261.6, 329.6 };
    const double high[] = { 1000.0, 5000.0, 20000.0 };
    const double phases[] = { 0.0, 2.1, 4.2 };
    std::vector<HeldToneCase> cases;

    for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0 })
    {
        for (const double frequency : low)
            for (const double phase : phases)
                cases.push_back ({ rate, frequency, phase });

        for (size_t i = 0; i < std::size (high); ++i)
            cases.push_back ({ rate, high[i], phases[i] });
    }

    return cases;
}
} // namespace

INSTANTIATE_TEST_SUITE_P (AudioFreezeEngine, HeldTone, testing::ValuesIn (heldToneCases()));

//==============================================================================
// A bass note's partials lie closer together than a main lobe is wide (E1's are 3.5 bins apart),
// so bins between them carry two; each partial still holds steady.
TEST (HeldBassNote, EveryPartialOfAnE1KeepsItsLevelForAMinute)
{
    const double fundamental = 41.2034;
    constexpr int partials = 8;

    for (const double rate : { 44100.0, 96000.0 })
    {
        for (const double spread : { 0.0, 1.3 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, phase spread " << spread);

            // A sawtooth's falling amplitudes, with phases that differ from partial to partial.
            const auto input = inputBeforePress (
                [=] (int n)
                {
                    double sum = 0.0;

                    for (int h = 1; h <= partials; ++h)
                        sum += 0.4 / h * std::sin (twoPi * h * fundamental * n / rate + spread * h * h);

                    return sum;
                });
            const auto held = heldLayer (rate, input, 60.0);
            const auto second = (size_t) rate;

            for (int h = 1; h <= partials; ++h)
            {
                const double frequency = h * fundamental;
                const double first = partialEnergy (held, 0, second, frequency, rate);

                for (size_t window = 1; window < 60; ++window)
                    ASSERT_NEAR (decibels (partialEnergy (held, window * second, second, frequency, rate) / first), 0.0, 0.5)
                        << "partial " << h << ", second " << window;
            }
        }
    }
}

//==============================================================================
namespace
{
// Power per bin of a Hann-windowed transform of the first 2^16 samples.
std::vector<double> powerSpectrum (const std::vector<float>& samples)
{
    constexpr int order = 16;
    RealFft fft (order);
    const int size = fft.getSize();

    for (int i = 0; i < size; ++i)
        fft.forwardInput()[i] = samples[(size_t) i] * (float) (0.5 - 0.5 * std::cos (twoPi * i / size));

    fft.performForward();
    std::vector<double> power ((size_t) size / 2 + 1);

    for (size_t k = 0; k < power.size(); ++k)
        power[k] = std::norm (std::complex<double> (fft.forwardOutput()[2 * k], fft.forwardOutput()[2 * k + 1]));

    return power;
}

struct NoiseSpectrum
{
    // Octave bands from 125 Hz up to 16 kHz, and everything below 125 Hz first.
    std::vector<double> bands = std::vector<double> (8, 0.0);

    // Below 125 Hz: how many lines the power is spread over (its participation ratio), a
    // couple for a tone, one per analysis bin or so for noise.
    double lowLines = 0.0;
};

NoiseSpectrum measureNoise (const std::vector<float>& held, double rate)
{
    const auto power = powerSpectrum (held);
    const double binWidth = rate / (double) (2 * (power.size() - 1));
    NoiseSpectrum spectrum;
    double lowSum = 0.0, lowSquares = 0.0;

    for (size_t k = 1; k < power.size(); ++k)
    {
        const double frequency = (double) k * binWidth;

        if (frequency < 125.0)
        {
            spectrum.bands[0] += power[k];
            lowSum += power[k];
            lowSquares += power[k] * power[k];
        }
        else if (frequency < 16000.0)
        {
            spectrum.bands[(size_t) std::floor (std::log2 (frequency / 125.0)) + 1] += power[k];
        }
    }

    spectrum.lowLines = lowSum * lowSum / lowSquares;
    return spectrum;
}

// Uniform white noise, or the same through a filter that falls 3 dB per octave.
std::vector<float> noiseBeforePress (int seed, bool pink)
{
    juce::Random random (seed);
    double b[7] {};

    return inputBeforePress (
        [&] (int)
        {
            const double white = random.nextDouble() - 0.5;

            if (! pink)
                return white;

            b[0] = 0.99886 * b[0] + white * 0.0555179;
            b[1] = 0.99332 * b[1] + white * 0.0750759;
            b[2] = 0.96900 * b[2] + white * 0.1538520;
            b[3] = 0.86650 * b[3] + white * 0.3104856;
            b[4] = 0.55000 * b[4] + white * 0.5329522;
            b[5] = -0.7616 * b[5] - white * 0.0168980;
            const double sum = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + white * 0.5362;
            b[6] = white * 0.115926;
            return sum;
        });
}
} // namespace

// Noise has no partials: the three frames fit no steady partial at its peaks (but at one in a
// few hundred), so its bins keep rotating each at its own estimate and its held spectrum is
// the one it had when every bin did. Summed over ten captures, the octaves from 125 Hz up stay within
// 0.1 dB and the level below within 1 dB, spread over as many lines as before.
TEST (HeldNoise, KeepsItsSpectrumAndStaysNoise)
{
    const double rate = 48000.0;
    const auto before = ownRotations();

    for (const bool pink : { false, true })
    {
        SCOPED_TRACE (pink ? "pink" : "white");
        NoiseSpectrum now, then;

        for (int capture = 0; capture < 10; ++capture)
        {
            const auto input = noiseBeforePress (100 + capture, pink);
            const auto measuredNow = measureNoise (heldLayer (rate, input, 1.4), rate);
            const auto measuredThen = measureNoise (heldLayer (rate, input, 1.4, before), rate);

            for (size_t band = 0; band < now.bands.size(); ++band)
            {
                now.bands[band] += measuredNow.bands[band];
                then.bands[band] += measuredThen.bands[band];
            }

            now.lowLines += measuredNow.lowLines;
            then.lowLines += measuredThen.lowLines;
        }

        EXPECT_NEAR (decibels (now.bands[0] / then.bands[0]), 0.0, 1.0);

        for (size_t band = 1; band < now.bands.size(); ++band)
            EXPECT_NEAR (decibels (now.bands[band] / then.bands[band]), 0.0, 0.1) << "octave from " << 125 * (1 << (band - 1)) << " Hz";

        EXPECT_GT (now.lowLines, 0.75 * then.lowLines);
    }
}

//==============================================================================
namespace
{
constexpr double partialAmplitude = 0.1; // -20 dBFS a partial

double analysisFrameSize (double rate) { return rate > 80000.0 ? 8192.0 : 4096.0; }

// Sines summed, each with its own amplitude and phase at the press.
struct Sine
{
    double frequency;
    double amplitude = partialAmplitude;
    double phase = 0.0;
};

std::vector<float> sinesBeforePress (const std::vector<Sine>& sines, double rate)
{
    return inputBeforePress (
        [&] (int n)
        {
            double sum = 0.0;

            for (const auto& sine : sines)
                sum += sine.amplitude * std::sin (twoPi * sine.frequency * n / rate + sine.phase);

            return sum;
        });
}

// A held partial: the frequency it sounds at, found within 1.5 Hz of the input's in the first
// second, and its level each second at that frequency, in decibels against `amplitude`.
struct HeldPartial
{
    double frequency = 0.0;
    std::vector<double> levels;
};

HeldPartial measurePartial (const std::vector<float>& held, double rate, double frequency, double amplitude)
{
    const auto second = (size_t) rate;
    HeldPartial partial;
    double loudest = -1.0;

    for (double candidate = frequency - 1.5; candidate <= frequency + 1.5; candidate += 0.05)
    {
        const double energy = partialEnergy (held, 0, second, candidate, rate);

        if (energy > loudest)
        {
            loudest = energy;
            partial.frequency = candidate;
        }
    }

    for (size_t from = 0; from + second <= held.size(); from += second)
        partial.levels.push_back (decibels (partialEnergy (held, from, second, partial.frequency, rate) / (amplitude * amplitude)));

    return partial;
}

double cents (double held, double input) { return 1200.0 * std::log2 (held / input); }

// Level each second, in decibels.
std::vector<double> levelsEachSecond (const std::vector<float>& held, double rate)
{
    const auto second = (size_t) rate;
    std::vector<double> levels;

    for (size_t from = 0; from + second <= held.size(); from += second)
        levels.push_back (decibels (energyOf (held, from, second)));

    return levels;
}

// Every second within `tolerance` of the first.
void expectSteady (const std::vector<double>& levels, double tolerance)
{
    for (size_t window = 1; window < levels.size(); ++window)
        ASSERT_NEAR (levels[window], levels[0], tolerance) << "second " << window;
}

// The press at one instant or another: every sine's phase moved on by `samples`.
std::vector<Sine> pressedLater (std::vector<Sine> sines, double samples, double rate)
{
    for (auto& sine : sines)
        sine.phase += twoPi * sine.frequency * samples / rate;

    return sines;
}
} // namespace

//==============================================================================
struct ChordCase
{
    double rate;
    std::vector<double> bins; // partials, in analysis bins
    double pressDelay; // samples
};

void PrintTo (const ChordCase& c, std::ostream* stream)
{
    *stream << c.rate << " Hz, bins";

    for (const double bin : c.bins)
        *stream << ' ' << bin;

    *stream << ", press " << c.pressDelay;
}

class HeldChord : public testing::TestWithParam<ChordCase>
{
};

// Partials at least 2.5 analysis bins apart are each held as one steady sinusoid: at its own
// frequency within a few cents, at its input level within 1.5 dB, every second of a minute
// within 1 dB of the first, whatever the instant of the press. Bins between two partials
// carry both; each partial keeps its own share.
TEST_P (HeldChord, EveryPartialHoldsAtItsFrequencyAndLevel)
{
    const auto& c = GetParam();
    const double binWidth = c.rate / analysisFrameSize (c.rate);
    std::vector<Sine> sines;

    for (size_t i = 0; i < c.bins.size(); ++i)
        sines.push_back ({ c.bins[i] * binWidth, partialAmplitude, 1.3 * (double) i });

    sines = pressedLater (sines, c.pressDelay, c.rate);
    const auto held = heldLayer (c.rate, sinesBeforePress (sines, c.rate), 60.0);

    for (const auto& sine : sines)
    {
        SCOPED_TRACE (testing::Message() << sine.frequency << " Hz");
        const auto partial = measurePartial (held, c.rate, sine.frequency, sine.amplitude);

        EXPECT_NEAR (cents (partial.frequency, sine.frequency), 0.0, 3.0);
        EXPECT_NEAR (partial.levels[0], 0.0, 1.5);
        expectSteady (partial.levels, 1.0);
    }
}

namespace
{
std::vector<ChordCase> chordCases()
{
    // Pairs 2.5, 3.5 and 6 bins apart low, in the middle and high up; a triad 2.7 and 4.2 bins
    // apart; a C major triad where it lies at each rate.
    const std::vector<std::vector<double>> bins = {
        { 12.3, 14.8 },
        { 85.6, 89.1 },
        { 512.2, 518.2 },
        { 170.4, 173.1, 177.3 },
    };
    std::vector<ChordCase> cases;

    for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0 })
    {
        const double binWidth = rate / analysisFrameSize (rate);

        for (const double delay : { 0.0, 3391.0 })
        {
            for (const auto& chord : bins)
                cases.push_back ({ rate, chord, delay });

            cases.push_back ({ rate, { 261.63 / binWidth, 329.63 / binWidth, 392.0 / binWidth }, delay });
        }
    }

    return cases;
}
} // namespace

INSTANTIATE_TEST_SUITE_P (AudioFreezeEngine, HeldChord, testing::ValuesIn (chordCases()));

//==============================================================================
struct CloseCase
{
    double rate;
    std::vector<double> frequencies;
    double pressDelay;
};

void PrintTo (const CloseCase& c, std::ostream* stream)
{
    *stream << c.rate << " Hz:";

    for (const double frequency : c.frequencies)
        *stream << ' ' << frequency;

    *stream << ", press " << c.pressDelay;
}

class HeldCluster : public testing::TestWithParam<CloseCase>
{
};

// Partials closer than the analysis separates (unisons, detuned voices, a semitone low down)
// are held steady: no second of a minute is more than 1 dB from the first, where the bins of
// each rotating at its own estimate would beat over seconds.
TEST_P (HeldCluster, HoldsWithoutBeating)
{
    const auto& c = GetParam();
    std::vector<Sine> sines;

    for (size_t i = 0; i < c.frequencies.size(); ++i)
        sines.push_back ({ c.frequencies[i], partialAmplitude, 2.1 * (double) i });

    const auto held = heldLayer (c.rate, sinesBeforePress (pressedLater (sines, c.pressDelay, c.rate), c.rate), 60.0);
    expectSteady (levelsEachSecond (held, c.rate), 1.0);
}

namespace
{
std::vector<CloseCase> closeCases()
{
    std::vector<CloseCase> cases;

    for (const double delay : { 0.0, 5000.0 })
    {
        for (const double rate : { 48000.0, 96000.0 })
            cases.push_back ({ rate, { 440.0, 441.5, 443.2 }, delay }); // three voices in unison

        // Two partials 0.1 to 2.2 bins apart at 44.1 kHz, and a semitone at the foot of the bass clef.
        for (const double apart : { 0.1, 0.5, 1.0, 1.5, 2.2 })
            cases.push_back ({ 44100.0, { 1000.0, 1000.0 + apart * 44100.0 / 4096.0 }, delay });

        cases.push_back ({ 48000.0, { 440.0, 452.0 }, delay });
        cases.push_back ({ 88200.0, { 98.0, 103.83 }, delay });
    }

    return cases;
}
} // namespace

INSTANTIATE_TEST_SUITE_P (AudioFreezeEngine, HeldCluster, testing::ValuesIn (closeCases()));

//==============================================================================
namespace
{
// A piano-like chord: per note, three strings a fraction of a hertz apart, partials stretched
// by the strings' stiffness and falling in level, each decaying the faster the higher it is.
std::vector<float> pianoChordBeforePress (const std::vector<double>& notes, double rate)
{
    juce::Random random (7);
    std::vector<Sine> strings;
    std::vector<double> decays;

    for (const double note : notes)
    {
        for (int h = 1; h <= 10; ++h)
        {
            const double partial = h * note * std::sqrt (1.0 + 0.0004 * h * h);

            for (const double detune : { -0.6, 0.0, 0.45 })
            {
                strings.push_back ({ partial + detune, 0.03 / h, twoPi * random.nextDouble() });
                decays.push_back (1.5 * std::sqrt ((double) h));
            }
        }
    }

    return inputBeforePress (
        [&] (int n)
        {
            double sum = 0.0;

            for (size_t i = 0; i < strings.size(); ++i)
                sum += strings[i].amplitude * std::exp (-decays[i] * n / rate)
                       * std::sin (twoPi * strings[i].frequency * n / rate + strings[i].phase);

            return sum;
        });
}
} // namespace

// A held piano chord keeps its level and every note's fundamental, where each string and each
// pair of near partials of two notes beat against each other before.
TEST (HeldPianoChord, KeepsItsLevelAndItsNotes)
{
    const std::vector<double> notes { 261.63, 329.63, 392.0 };

    for (const double rate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        const auto held = heldLayer (rate, pianoChordBeforePress (notes, rate), 60.0);
        expectSteady (levelsEachSecond (held, rate), 1.0);

        for (const double note : notes)
        {
            SCOPED_TRACE (note);
            const auto partial = measurePartial (held, rate, note * std::sqrt (1.0004), 0.09);
            EXPECT_NEAR (cents (partial.frequency, note), 0.0, 5.0);
            expectSteady (partial.levels, 1.0);
        }
    }
}

//==============================================================================
namespace
{
double correlation (const std::vector<float>& left, const std::vector<float>& right, size_t from, size_t count)
{
    double both = 0.0, leftEnergy = 0.0, rightEnergy = 0.0;

    for (size_t i = from; i < from + count; ++i)
    {
        both += (double) left[i] * right[i];
        leftEnergy += (double) left[i] * left[i];
        rightEnergy += (double) right[i] * right[i];
    }

    return both / std::sqrt (leftEnergy * rightEnergy);
}

std::vector<float> delayed (const std::vector<float>& samples, int delay, float gain)
{
    std::vector<float> result (samples.size(), 0.0f);

    for (size_t i = (size_t) delay; i < samples.size(); ++i)
        result[i] = gain * samples[i - (size_t) delay];

    return result;
}

// A decaying tail of noise convolved with the sound: one room's reflections.
std::vector<float> tailOf (const std::vector<float>& sound, int seed, double rate)
{
    juce::Random random (seed);
    std::vector<double> response ((size_t) (0.2 * rate));

    for (size_t i = 0; i < response.size(); ++i)
        response[i] = 0.02 * (random.nextDouble() - 0.5) * std::exp (-(double) i / (0.05 * rate));

    std::vector<float> tail (sound.size(), 0.0f);

    for (size_t i = 0; i < sound.size(); ++i)
    {
        double sum = 0.0;

        for (size_t j = 0; j < response.size() && j <= i; j += 1)
            sum += response[j] * sound[i - j];

        tail[i] = (float) sum;
    }

    return tail;
}

std::vector<float> sum (std::vector<float> a, const std::vector<float>& b, float gain = 1.0f)
{
    for (size_t i = 0; i < a.size(); ++i)
        a[i] += gain * b[i];

    return a;
}
} // namespace

// Where both channels carry the same partials, the held channels keep the relation they had:
// their correlation stays within 0.05 of the first second's for a minute, and the partials of
// their mono sum stay steady. Fitted apart, each channel's partials turned at rates a hair
// apart and the image turned over.
TEST (HeldStereo, KeepsItsImage)
{
    const double rate = 48000.0;
    const double fundamental = 65.41;
    std::vector<Sine> organ;

    for (int h = 1; h <= 8; ++h)
        organ.push_back ({ h * fundamental, 0.1 / h, 0.7 * h * h });

    const auto dry = sinesBeforePress (organ, rate);
    const auto room = tailOf (dry, 1, rate);

    const std::vector<std::pair<const char*, Channels>> cases = {
        { "delayed and quieter on the right", { dry, delayed (dry, 12, 0.8f) } },
        { "in a room, each side with reflections of its own",
          { sum (sum (dry, room), tailOf (dry, 2, rate), 0.5f), sum (sum (delayed (dry, 10, 0.9f), room), tailOf (dry, 3, rate), 0.5f) } },
    };

    for (const auto& [name, input] : cases)
    {
        SCOPED_TRACE (name);
        const auto held = heldLayers (rate, input, 60.0);
        const auto second = (size_t) rate;
        const double first = correlation (held[0], held[1], 0, second);

        for (size_t window = 1; window < 60; ++window)
            ASSERT_NEAR (correlation (held[0], held[1], window * second, second), first, 0.05) << "second " << window;

        const auto mono = sum (held[0], held[1]);

        for (int h = 1; h <= 3; ++h)
        {
            SCOPED_TRACE (testing::Message() << "mono partial " << h);
            expectSteady (measurePartial (mono, rate, h * fundamental, 0.1 / h).levels, 1.0);
        }
    }
}

// Where the channels carry different partials, each channel holds its own at its own frequency.
// (Partials a few hertz apart, in one channel or across two, are held as one.)
TEST (HeldStereo, ChannelsWithDifferentPartialsKeepTheirOwn)
{
    const double rate = 48000.0;
    const std::vector<std::pair<std::vector<Sine>, std::vector<Sine>>> cases = {
        { { { 1000.0 } }, { { 1010.0 } } },
        { { { 500.0 }, { 545.0, partialAmplitude, 1.0 } }, { { 700.0 }, { 731.0, partialAmplitude, 2.0 } } },
    };

    for (const auto& [left, right] : cases)
    {
        const auto held = heldLayers (rate, { sinesBeforePress (left, rate), sinesBeforePress (right, rate) }, 30.0);

        for (const auto& [channel, sines] : { std::pair { 0, &left }, std::pair { 1, &right } })
        {
            for (const auto& sine : *sines)
            {
                SCOPED_TRACE (testing::Message() << "channel " << channel << ", " << sine.frequency << " Hz");
                const auto partial = measurePartial (held[(size_t) channel], rate, sine.frequency, sine.amplitude);
                EXPECT_NEAR (cents (partial.frequency, sine.frequency), 0.0, 3.0);
                EXPECT_NEAR (partial.levels[0], 0.0, 1.5);
                expectSteady (partial.levels, 1.0);
            }
        }
    }
}
