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
    maths.partialsOfPeak = [] (const SpectralKernels::PeakSums&, std::complex<double>*) { return 0; };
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

// Presses the hold after `input` on a one-channel engine and returns `seconds` of the held layer
// alone, with silence coming in, from settleSeconds after the press.
std::vector<float> heldLayer (double rate,
                              const std::vector<float>& input,
                              double seconds,
                              const SpectralKernels& maths = SpectralKernels::forThisProcessor())
{
    AudioFreezeEngine engine;
    engine.prepare (rate, 1, maths);

    constexpr int block = 512;
    juce::AudioBuffer<float> buffer (1, block);
    AudioFreezeEngine::Settings settings;
    settings.dryAmount = 0.0f;
    settings.attackSeconds = 0.001f;

    for (size_t done = 0; done < input.size(); done += block)
    {
        const auto length = (int) std::min<size_t> (block, input.size() - done);
        std::copy (input.begin() + (std::ptrdiff_t) done, input.begin() + (std::ptrdiff_t) done + length, buffer.getWritePointer (0));
        engine.processRange (buffer, 0, length, 1, 1, settings);
    }

    settings.holdOn = true;
    const auto skipped = (std::int64_t) (settleSeconds * rate);
    const auto total = skipped + (std::int64_t) (seconds * rate);
    std::vector<float> held;
    held.reserve ((size_t) (total - skipped));

    for (std::int64_t done = 0; done < total; done += block)
    {
        const auto length = (int) std::min<std::int64_t> (block, total - done);
        buffer.clear();
        engine.processRange (buffer, 0, length, 1, 1, settings);

        for (int i = 0; i < length; ++i)
            if (done + i >= skipped)
                held.push_back (buffer.getSample (0, i));
    }

    return held;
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

// Noise has no partials: its bins keep rotating each at its own estimate, so its held spectrum
// is the one it always had. Summed over ten captures, the octaves from 125 Hz up stay within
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

// Tones whose main lobes lie above the low partials' bins hold exactly as each bin rotating
// at its own estimate holds them.
TEST (HeldPartials, NothingChangesAboveTheLowPartials)
{
    for (const double rate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        const auto chord = inputBeforePress (
            [=] (int n)
            {
                return 0.2 * std::sin (twoPi * 392.0 * n / rate) + 0.2 * std::sin (twoPi * 523.3 * n / rate + 1.0)
                       + 0.2 * std::sin (twoPi * 659.3 * n / rate + 2.0) + 0.1 * std::sin (twoPi * 5000.0 * n / rate);
            });

        EXPECT_EQ (heldLayer (rate, chord, 2.0), heldLayer (rate, chord, 2.0, ownRotations()));
    }
}
