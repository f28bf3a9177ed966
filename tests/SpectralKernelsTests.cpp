#include "engine/AudioFreezeEngine.h"
#include "engine/SpectralKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace
{
using Complex = std::complex<double>;

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr int fftSize = 4096;
// A real transform of 4096 samples has bins 0 to 2048, so 2049 complex values or 4098 floats,
// which is why spectra here hold fftSize + 2 floats. The tests work on bins 1 to 2047 and leave
// out the two end bins.
constexpr int numBins = fftSize / 2 + 1;

const SpectralKernels& portable = SpectralKernels::portable();
const SpectralKernels& vector = SpectralKernels::forThisProcessor();

// Both builds run the same maths; on a processor without AVX2 they are one and the same.
class SpectralKernelsTest : public testing::Test
{
protected:
    // A skip raised in SetUp keeps the test body from running at all, so on such a processor the
    // checks of the portable build against the reference maths are skipped too.
    void SetUp() override
    {
        if (&vector == &portable)
            GTEST_SKIP() << "this processor runs the portable kernels only";
    }
};

// Equal to the last bit, or NaN in both.
template <typename Value>
bool sameValue (Value a, Value b)
{
    // memcmp tells 0.0 from -0.0, which == would call equal. The second half accepts two NaNs
    // whose sign or payload bits differ.
    return std::memcmp (&a, &b, sizeof (a)) == 0 || (std::isnan (a) && std::isnan (b));
}

// Noise bins with every kind of awkward bin mixed in at fixed places: silent, signed
// zeros, non-finite, beyond float range.
std::vector<float> awkwardSpectrum (int seed)
{
    std::vector<float> spectrum (fftSize + 2);
    juce::Random random (seed);

    for (auto& value : spectrum)
        value = (random.nextFloat() - 0.5f) * 100.0f;

    const float specials[][2] = { { 0.0f, 0.0f },
                                  { -0.0f, 0.0f },
                                  { 0.0f, -0.0f },
                                  { 1.0f, 0.0f },
                                  { 0.0f, -1.0f },
                                  { -1.0f, 0.0f },
                                  { std::numeric_limits<float>::quiet_NaN(), 1.0f },
                                  { 1.0f, std::numeric_limits<float>::infinity() },
                                  { -std::numeric_limits<float>::infinity(), 0.0f },
                                  { 3.0e38f, 3.0e38f },
                                  { 1.0e-30f, -1.0e-30f } };

    for (size_t i = 0; i < std::size (specials); ++i)
    {
        // Gives bins 5, 42, 79 and so on up to 375 for the eleventh pair. Tests below name some of
        // these bins by number, so a change to the order, offset or stride must be carried over
        // there.
        const auto bin = (size_t) (5 + 37 * i);
        spectrum[2 * bin] = specials[i][0];
        spectrum[2 * bin + 1] = specials[i][1];
    }

    return spectrum;
}

struct LaterResults
{
    LaterResults() :
        magnitudes (numBins),
        advances (numBins),
        phasors (numBins)
    {
    }

    SpectralKernels::LaterFrame frame (const std::vector<float>& later, const std::vector<float>& earlier, double framesAhead)
    {
        return { later.data(), earlier.data(), magnitudes.data(), advances.data(), phasors.data(), framesAhead };
    }

    std::vector<float> magnitudes;
    std::vector<Complex> advances;
    std::vector<Complex> phasors;
};

// The full analysis of one channel, the earlier frame's bins from a spectrum of its own.
LaterResults analyse (const SpectralKernels& kernels, double framesAhead)
{
    const auto earlier = awkwardSpectrum (3);
    const auto later = awkwardSpectrum (4);
    LaterResults results;
    kernels.storeLaterBins (results.frame (later, earlier, framesAhead), 1, 1025);
    kernels.storeLaterBins (results.frame (later, earlier, framesAhead), 1025, numBins - 1);
    return results;
}

std::vector<Complex> unitPhasors (int seed)
{
    std::vector<Complex> values (numBins);
    juce::Random random (seed);

    // The angles stay within 3.14 either side of zero, just inside half a turn, and the length is
    // 1 up to rounding, so using a value as a rotation does not scale what it multiplies.
    for (auto& value : values)
        value = std::polar (1.0, (random.nextDouble() - 0.5) * 6.28);

    return values;
}

std::vector<float> randomMagnitudes (int seed)
{
    std::vector<float> magnitudes (numBins);
    juce::Random random (seed);

    for (auto& magnitude : magnitudes)
        magnitude = random.nextFloat() * 10.0f;

    return magnitudes;
}

// Magnitude times phasor, the phasor turned back `back` rotations by plain complex products.
std::vector<float> spectrumTurnedBack (const std::vector<float>& magnitudes,
                                       const std::vector<Complex>& phasors,
                                       const std::vector<Complex>& advances,
                                       int back)
{
    std::vector<float> spectrum (fftSize + 2);

    for (size_t k = 1; k < numBins - 1; ++k)
    {
        auto z = phasors[k];

        // Multiplying by the conjugate turns the phasor back by one hop. The products are taken
        // one after another because callers compare bits: for back = 2 the result is (z * conj a)
        // * conj a, and squaring the rotation first could round differently.
        for (int hop = 0; hop < back; ++hop)
            z *= std::conj (advances[k]);

        // The product is formed in double and rounded to float once, at the end. Rounding any
        // earlier would change the last bit that the tests compare.
        spectrum[2 * k] = (float) (magnitudes[k] * z.real());
        spectrum[2 * k + 1] = (float) (magnitudes[k] * z.imag());
    }

    return spectrum;
}

// Unit phasors with three bins whose products with a rotation take the recovery rules of
// complex multiplication: their naive parts would both be NaN.
std::vector<Complex> phasorsNeedingRecovery (int seed)
{
    auto phasors = unitPhasors (seed);
    // Counted from bin 1, where the kernels start, these are offsets 99, 202 and 305. They leave
    // 3, 2 and 1 when divided by four, so in groups of four each would sit in a different place.
    phasors[100] = { infinity, infinity };
    phasors[203] = { notANumber, 1.0 };
    phasors[306] = { infinity, 0.0 };
    return phasors;
}
} // namespace

TEST_F (SpectralKernelsTest, AnalysisAgreesWithThePortableBuild)
{
    // 4 hops ahead at 48 kHz; a fractional count, as when a press waits, at 96 kHz.
    for (const double framesAhead : { 4.0, 4.84375 })
    {
        SCOPED_TRACE (framesAhead);
        const auto expected = analyse (portable, framesAhead);
        const auto actual = analyse (vector, framesAhead);

        for (size_t k = 1; k < numBins - 1; ++k)
        {
            SCOPED_TRACE (k);
            ASSERT_NEAR (actual.magnitudes[k], expected.magnitudes[k], 1.0e-6 * expected.magnitudes[k]);
            ASSERT_NEAR (std::abs (actual.advances[k] - expected.advances[k]), 0.0, 1.0e-12);
            ASSERT_NEAR (std::abs (actual.phasors[k] - expected.phasors[k]), 0.0, 1.0e-12);
        }
    }
}

namespace
{
// Bin k's rotation per hop and starting phasor from their definition, in extended precision:
// advance = k quarter turns + wrap (later phase - earlier phase - k quarter turns), the start
// phase = later phase + advance x framesAhead. A departure of half a turn wraps to -pi.
std::pair<Complex, Complex>
    exactRotationAndStart (float earlierRe, float earlierIm, float laterRe, float laterIm, int k, double framesAhead)
{
    using Extended = long double;
    const Extended pi = 3.14159265358979323846264338327950288L;
    // A bin has a phase only when both parts are finite and at least one is not zero. Without the
    // zero test, atan2 would still return an angle for signed zeros, such as pi for a real part of
    // -0.0.
    const auto usable = [] (float re, float im) { return std::isfinite (re) && std::isfinite (im) && (re != 0.0f || im != 0.0f); };
    const bool laterUsable = usable (laterRe, laterIm);
    const Extended laterPhase = laterUsable ? std::atan2 ((Extended) laterIm, (Extended) laterRe) : 0.0L;
    // Kept unreduced: bin 5 gives 5 pi / 2, not pi / 2. The extra whole turns vanish from the
    // start phase when framesAhead is 4, but they change it when framesAhead is 4.84375.
    const Extended nominal = (Extended) k * pi / 2.0L;
    Extended advance = nominal;

    if (laterUsable && usable (earlierRe, earlierIm))
    {
        const Extended drift = laterPhase - std::atan2 ((Extended) earlierIm, (Extended) earlierRe) - nominal;
        // Brings the drift into the range from -pi up to pi. For bin 5 with earlier phase 0 and
        // later phase pi / 4, the drift is -9 pi / 4, the floor is -1, wrapped becomes -pi / 4 and
        // the advance 9 pi / 4.
        Extended wrapped = drift - 2.0L * pi * std::floor ((drift + pi) / (2.0L * pi));
        // Rounding can leave a departure of half a turn a hair below pi. Both signs give the same
        // rotation, but the start phases would differ by 2 pi times framesAhead, which is not a
        // whole number of turns at 4.84375.
        wrapped = wrapped > pi - 1.0e-9L ? wrapped - 2.0L * pi : wrapped;
        advance = nominal + wrapped;
    }

    const Extended start = laterPhase + advance * (Extended) framesAhead;
    return { { (double) std::cos (advance), (double) std::sin (advance) }, { (double) std::cos (start), (double) std::sin (start) } };
}
} // namespace

TEST_F (SpectralKernelsTest, AnalysisMatchesItsDefinitionToRoundingError)
{
    // These seeds must stay the same as those in analyse, or the reference would be worked out
    // from other bins than the results.
    const auto earlier = awkwardSpectrum (3);
    const auto later = awkwardSpectrum (4);

    for (const auto* kernels : { &portable, &vector })
    {
        for (const double framesAhead : { 4.0, 4.84375 })
        {
            SCOPED_TRACE (framesAhead);
            const auto results = analyse (*kernels, framesAhead);

            for (int k = 1; k < numBins - 1; ++k)
            {
                SCOPED_TRACE (k);
                const auto i = (size_t) (2 * k);
                const auto [rotation, start] = exactRotationAndStart (earlier[i], earlier[i + 1], later[i], later[i + 1], k, framesAhead);
                ASSERT_LT (std::abs (results.advances[(size_t) k] - rotation), 1.0e-13);
                ASSERT_LT (std::abs (results.phasors[(size_t) k] - start), 1.0e-13);
            }
        }
    }
}

TEST_F (SpectralKernelsTest, SilentAndNonFiniteBinsAreHeldAtTheirNominalFrequency)
{
    const auto results = analyse (vector, 4.0);

    for (const size_t k : { 5u, 42u, 79u, 227u, 264u, 301u }) // silent, signed-zero and non-finite bins
    {
        SCOPED_TRACE (k);
        EXPECT_EQ (results.magnitudes[k], 0.0f);

        const auto nominal = std::polar (1.0, juce::MathConstants<double>::halfPi * (double) k);
        EXPECT_NEAR (std::abs (results.advances[k] - nominal), 0.0, 1.0e-12);

        // Phase 0 in the later frame, advanced by the nominal rotation for 4 hops.
        EXPECT_NEAR (std::abs (results.phasors[k] - std::pow (nominal, 4)), 0.0, 1.0e-12);
    }

    EXPECT_EQ (results.magnitudes[338], 0.0f) << "a magnitude beyond float range";
}

TEST_F (SpectralKernelsTest, RotationsRoundExactlyAsTheScalarProducts)
{
    const auto phasors = phasorsNeedingRecovery (5);
    const auto advances = unitPhasors (6);
    const auto magnitudes = randomMagnitudes (7);

    for (const bool renormalise : { false, true })
    {
        SCOPED_TRACE (renormalise);
        auto expected = phasors, actual = phasors, fused = phasors;
        // Built from the untouched phasors with no turn back, because writeSpectrumAndAdvance has
        // to write the spectrum as it stood before it advances them.
        const auto expectedSpectrum = spectrumTurnedBack (magnitudes, phasors, advances, 0);
        std::vector<float> fusedSpectrum (fftSize + 2);
        portable.advancePhasors (expected.data(), advances.data(), 1, numBins - 1, renormalise);
        vector.advancePhasors (actual.data(), advances.data(), 1, numBins - 1, renormalise);
        vector
            .writeSpectrumAndAdvance (magnitudes.data(), fused.data(), advances.data(), 1, numBins - 1, renormalise, fusedSpectrum.data());

        // Floats 2 to 4095 are the parts of bins 1 to 2047, the range given to the kernels.
        for (size_t i = 2; i < (size_t) fftSize; ++i)
            ASSERT_TRUE (sameValue (fusedSpectrum[i], expectedSpectrum[i])) << i;

        for (size_t k = 1; k < numBins - 1; ++k)
        {
            for (const auto& result : { actual[k], fused[k] })
            {
                // Rescaling to unit length may round differently in the two builds, so finite
                // phasors are allowed 1.0e-15, a few rounding steps near 1. A non-finite phasor
                // has no usable distance, as infinity minus infinity is NaN, so it goes to the
                // bitwise branch with everything that was not renormalised.
                if (renormalise && std::isfinite (std::abs (expected[k])))
                    ASSERT_LT (std::abs (result - expected[k]), 1.0e-15) << k;
                else
                    ASSERT_TRUE (sameValue (result.real(), expected[k].real()) && sameValue (result.imag(), expected[k].imag())) << k;
            }
        }
    }
}

TEST_F (SpectralKernelsTest, TurnedSpectraAgreeAcrossBuildsWithinFloatRoundingAndAdvanceAsAdvancePhasors)
{
    const auto phasors = phasorsNeedingRecovery (9);
    const auto advances = unitPhasors (10);
    const auto magnitudes = randomMagnitudes (11);
    auto advanced = phasors;
    portable.advancePhasors (advanced.data(), advances.data(), 1, numBins - 1, false);

    std::vector<std::vector<float>> turned[2];
    const SpectralKernels* builds[] = { &portable, &vector };

    for (int build = 0; build < 2; ++build)
    {
        auto& spectra = turned[build];
        spectra.assign (SpectralKernels::turnedSpectra, std::vector<float> (fftSize + 2));
        float* outputs[SpectralKernels::turnedSpectra];

        for (size_t back = 0; back < spectra.size(); ++back)
            outputs[back] = spectra[back].data();

        // An odd range leaves a tail for the scalar remainder.
        auto written = phasors;
        builds[build]->writeTurnedSpectraAndAdvance (magnitudes.data(), written.data(), advances.data(), 1, numBins - 2, outputs);

        for (size_t k = 1; k < numBins - 2; ++k)
            ASSERT_TRUE (sameValue (written[k].real(), advanced[k].real()) && sameValue (written[k].imag(), advanced[k].imag())) << k;

        EXPECT_TRUE (sameValue (written[numBins - 2].real(), phasors[numBins - 2].real())) << "past the range";
    }

    for (int back = 0; back < SpectralKernels::turnedSpectra; ++back)
    {
        SCOPED_TRACE (back);
        const auto exact = spectrumTurnedBack (magnitudes, phasors, advances, back);

        for (size_t i = 2; i < (size_t) fftSize - 2; ++i)
        {
            const auto k = i / 2;
            ASSERT_TRUE (sameValue (turned[1][(size_t) back][i], turned[0][(size_t) back][i])) << i;

            // Single precision's rounding of the phasor, the rotation and each product.
            if (std::isfinite (exact[i]))
                ASSERT_NEAR (turned[0][(size_t) back][i], exact[i], 1.0e-6 * magnitudes[k]) << i;
            else
                ASSERT_FALSE (std::isfinite (turned[0][(size_t) back][i])) << i;
        }
    }
}

TEST_F (SpectralKernelsTest, OverlapAddSkipsNonFiniteTermsAndRoundsLikeTheScalarSum)
{
    std::vector<float> frame (fftSize), window (fftSize), expected (fftSize), actual (fftSize);
    juce::Random random (8);

    for (int i = 0; i < fftSize; ++i)
    {
        frame[(size_t) i] = random.nextFloat() - 0.5f;
        window[(size_t) i] = random.nextFloat();
        // Both outputs start from the same values because the kernel adds to what is already
        // there.
        expected[(size_t) i] = actual[(size_t) i] = random.nextFloat() - 0.5f;
    }

    // The three awkward samples sit side by side among ordinary ones, so their neighbours in the
    // same group must still be added as usual.
    frame[17] = std::numeric_limits<float>::quiet_NaN();
    frame[18] = std::numeric_limits<float>::infinity();
    frame[19] = 3.0e38f; // finite, but beyond float range once scaled

    // An odd length leaves a tail for the scalar remainder.
    portable.overlapAdd (frame.data(), window.data(), 4.0, fftSize - 3, expected.data());
    vector.overlapAdd (frame.data(), window.data(), 4.0, fftSize - 3, actual.data());

    // Runs over all 4096 samples although only 4093 were added, so a build that wrote past its
    // length would show up in the last three.
    for (size_t i = 0; i < (size_t) fftSize; ++i)
        ASSERT_TRUE (sameValue (actual[i], expected[i])) << i;
}

TEST_F (SpectralKernelsTest, EnginesWithEitherBuildSoundAlike)
{
    for (const double rate : { 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        // New engines for each rate, so nothing carries over from one to the next; the kernels
        // passed to prepare are the only difference between the pair.
        AudioFreezeEngine portableEngine, vectorEngine;
        portableEngine.prepare (rate, 2, portable);
        vectorEngine.prepare (rate, 2, vector);

        juce::AudioBuffer<float> expected (2, 512), actual (2, 512);
        juce::Random random (9);
        double largestDifference = 0.0;

        // Noise, a press, a second press that crossfades, and a long hold.
        for (int block = 0; block < 400; ++block)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    expected.setSample (c, i, random.nextFloat() - 0.5f);

            // Copied before either engine runs, since processRange puts its output into the buffer
            // it reads.
            actual.makeCopyOf (expected);

            AudioFreezeEngine::Settings settings;
            // The first press comes after 40 blocks, or 20480 samples of noise. Only block 120
            // lets go, so block 121 is the second press, and the hold then lasts to block 399.
            settings.holdOn = block >= 40 && block != 120;
            portableEngine.processRange (expected, 0, 512, 2, 2, settings);
            vectorEngine.processRange (actual, 0, 512, 2, 2, settings);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    largestDifference =
                        juce::jmax (largestDifference, (double) std::abs (actual.getSample (c, i) - expected.getSample (c, i)));
        }

        // One bound per rate over all blocks and both channels: 1.0e-6 is 120 dB below a full
        // scale of 1.
        EXPECT_LT (largestDifference, 1.0e-6);
    }
}
