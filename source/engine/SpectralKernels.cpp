#include "engine/SpectralKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>

// Four-lane double functions of glibc's vector maths library (libmvec), AVX2 builds. Declared
// with the target too: clang refuses AVX vector arguments to a function built without AVX.
extern "C"
{
    __attribute__ ((target ("avx2"))) __m256d _ZGVdN4v_sin (__m256d);
    __attribute__ ((target ("avx2"))) __m256d _ZGVdN4v_cos (__m256d);
    __attribute__ ((target ("avx2"))) __m256d _ZGVdN4vv_atan2 (__m256d, __m256d);
    __attribute__ ((target ("avx2"))) __m256d _ZGVdN4vv_hypot (__m256d, __m256d);
}

namespace
{
using Complex = std::complex<double>;

constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;

// Nominal rotations per hop, k quarter turns: bin k's cosine at k, its sine at k + 3 (mod 4).
constexpr double quarterTurns[] = { 1.0, 0.0, -1.0, 0.0, 1.0, 0.0, -1.0, 0.0 };

struct AnalysisBin
{
    double re = 0.0;
    double im = 0.0;
    bool valid = false;
};

AnalysisBin readBin (const float* spectrum, int k)
{
    AnalysisBin bin;
    bin.re = spectrum[2 * k];
    bin.im = spectrum[2 * k + 1];
    bin.valid = std::isfinite (bin.re) && std::isfinite (bin.im) && (bin.re != 0.0 || bin.im != 0.0);
    return bin;
}

// (a + ib)(c + id) for finite factors.
Complex multiply (double a, double b, double c, double d) { return { a * c - b * d, a * d + b * c }; }

//==============================================================================
// Portable build: one bin at a time with the C library's maths.

// Whole hops ahead, as when a job starts at its press, reach the starting phase by
// repeated rotation; anything else takes the drift angle. The bound keeps the rounding
// of repeated products far below that of the angle.
bool isWholeHops (double framesAhead) { return framesAhead >= 0.0 && framesAhead <= 64.0 && framesAhead == std::floor (framesAhead); }

// z to a whole power by repeated squaring.
// The first factor is taken as it is, which one times it would give anyway.
Complex raise (Complex z, int exponent)
{
    Complex result { 1.0, 0.0 };
    bool first = true;

    for (; exponent > 0; exponent >>= 1)
    {
        if ((exponent & 1) != 0)
        {
            result = first ? z : multiply (result.real(), result.imag(), z.real(), z.imag());
            first = false;
        }

        // The square after the highest bit would go unused.
        if (exponent > 1)
            z = multiply (z.real(), z.imag(), z.real(), z.imag());
    }

    return result;
}

// A rotation per hop, of any length, turned back by bin k's nominal k quarter turns (exact
// products): how far the bin's frequency lies from the bin's centre.
Complex driftOf (Complex rotation, int k)
{
    const double nominalRe = quarterTurns[k & 3];
    const double nominalIm = quarterTurns[(k + 3) & 3];
    return { rotation.real() * nominalRe + rotation.imag() * nominalIm, rotation.imag() * nominalRe - rotation.real() * nominalIm };
}

// The turn of bin k from the later frame to the first synthesised frame, framesAhead rotations
// ahead; drift is the rotation's driftOf.
Complex turnAhead (Complex advance, Complex drift, int k, double framesAhead)
{
    if (isWholeHops (framesAhead))
        return raise (advance, (int) framesAhead);

    // Wrapped into [-pi, pi). k x framesAhead is exact for a whole number of samples over
    // the hop, and so is its fraction of a turn; only the small angle left to rotate rounds.
    double angleOfDrift = std::atan2 (drift.imag(), drift.real());
    angleOfDrift = angleOfDrift >= pi ? angleOfDrift - twoPi : angleOfDrift;
    const double turns = k * framesAhead * 0.25;
    const double angle = (turns - std::nearbyint (turns)) * twoPi + framesAhead * angleOfDrift;
    return { std::cos (angle), std::sin (angle) };
}

// The rotation per hop is the phase difference between the frames, taken straight from
// later x conj(earlier) without an angle. The starting phasor turns the later bin's unit
// phasor by framesAhead rotations: the rotation to that power, or from the difference's
// departure from the nominal k quarter turns as an angle, times framesAhead.
void storeLaterBin (const SpectralKernels::LaterFrame& frame, int k)
{
    const auto later = readBin (frame.spectrum, k);
    const auto earlier = readBin (frame.earlierSpectrum, k);

    // Squares of float values are exact in double, so this root is the hypotenuse to within its last bit.
    const double length = std::sqrt (later.re * later.re + later.im * later.im);
    const auto magnitude = later.valid ? (float) length : 0.0f;
    frame.magnitudes[k] = std::isfinite (magnitude) ? magnitude : 0.0f;

    const bool both = earlier.valid && later.valid;

    const double nominalRe = quarterTurns[k & 3];
    const double nominalIm = quarterTurns[(k + 3) & 3];

    // Products of float values are exact in double.
    const double re = later.re * earlier.re + later.im * earlier.im;
    const double im = later.im * earlier.re - later.re * earlier.im;
    const double differenceLength = both ? std::sqrt (re * re + im * im) : 1.0;

    // One division serves both normalisations: 1 / (|later| |difference|), each length
    // within float's range squared, so the product neither overflows nor underflows.
    const double perBoth = 1.0 / (length * differenceLength);
    const double perLater = differenceLength * perBoth;
    const double perDifference = length * perBoth;

    Complex advance { nominalRe, nominalIm };
    Complex drift { 1.0, 0.0 };

    if (both)
    {
        advance = { re * perDifference, im * perDifference };
        drift = driftOf ({ re, im }, k);
    }

    frame.advances[k] = advance;
    const auto start = turnAhead (advance, drift, k, frame.framesAhead);
    const double unitRe = later.valid ? later.re * perLater : 1.0;
    const double unitIm = later.valid ? later.im * perLater : 0.0;
    frame.phasors[k] = multiply (unitRe, unitIm, start.real(), start.imag());
}

void storeLaterBinsPortable (const SpectralKernels::LaterFrame& frame, int first, int end)
{
    for (int k = first; k < end; ++k)
        storeLaterBin (frame, k);
}

// The share of a peak's energy its partials may leave unexplained. Noise leaves more than 6 %
// at a peak but in one case of a hundred; a partial 20 dB above the noise around it, about 1 %.
constexpr double fitTolerance = 0.03;

// How far a partial may swell or fade per half hop and still be taken for one: 6 dB either way.
// Partials beating against each other fade and swell fast near a beat's null; a root beyond
// this is no partial but the fit's answer to noise.
constexpr double quietestStep = 0.5;
constexpr double loudestStep = 2.0;

bool isSteady (Complex rotation)
{
    const double squaredLength = std::norm (rotation);
    return squaredLength >= quietestStep * quietestStep && squaredLength <= loudestStep * loudestStep;
}

// One partial: each frame is the one before it turned by one rotation, the least-squares fit
// over both steps. Two: the latest frame is a fixed combination of the two before it,
// later = sum x middle - product x earlier, whose characteristic roots are the partials'
// rotations (a two-term linear prediction over the frames, fitted by least squares).
int partialsOfPeakPortable (const SpectralKernels::PeakSums& sums, Complex* rotations, double& unexplained)
{
    unexplained = 1.0;
    const double before = sums.earlier + sums.middle;
    const double after = sums.middle + sums.later;

    if (! (before > 0.0 && after > 0.0))
        return 0;

    const Complex turned = sums.middleEarlier + sums.laterMiddle;

    // Most peaks are noise's, so both tests come before any division.
    if (std::norm (turned) > (1.0 - fitTolerance) * before * after)
    {
        unexplained = 0.0;
        rotations[0] = turned / before;
        return isSteady (rotations[0]) ? 1 : 0;
    }

    // The normal equations of the two-term fit; a singular pair means the earlier frames are one
    // spectrum turned, which leaves the two terms undetermined.
    const double determinant = sums.middle * sums.earlier - std::norm (sums.middleEarlier);

    if (! (determinant > 1.0e-9 * sums.middle * sums.earlier))
        return 0;

    // What the fit explains of the latest frame, times the determinant: its projection onto
    // the span of the two frames before it.
    const Complex towardsMiddle = sums.laterMiddle;
    const Complex towardsEarlier = -sums.laterEarlier;
    const double explained = sums.earlier * std::norm (towardsMiddle) + sums.middle * std::norm (towardsEarlier)
                             + 2.0 * (sums.middleEarlier * towardsMiddle * std::conj (towardsEarlier)).real();

    unexplained = std::clamp ((sums.later * determinant - explained) / (sums.later * determinant), 0.0, 1.0);

    if (! (unexplained < fitTolerance))
        return 0;

    const Complex sum = (sums.earlier * towardsMiddle + std::conj (sums.middleEarlier) * towardsEarlier) / determinant;
    const Complex product = (sums.middleEarlier * towardsMiddle + sums.middle * towardsEarlier) / determinant;

    // The larger root first, without cancellation; the other from the product of the two.
    auto root = std::sqrt (sum * sum - 4.0 * product);
    root = (std::conj (sum) * root).real() < 0.0 ? -root : root;
    const Complex larger = 0.5 * (sum + root);

    if (larger == 0.0)
        return 0;

    int count = 0;

    // Complex division by multiplication: larger is neither zero nor outside the steady range here.
    for (const auto rotation : { larger, product * std::conj (larger) / std::norm (larger) })
        if (isSteady (rotation))
            rotations[count++] = rotation;

    return count;
}

// The peak test's share of the latest frame a fit may leave unexplained: twice the fit's own, as
// single precision rounds its sums.
constexpr float screenTolerance = (float) (2.0 * fitTolerance);

// Below this the earlier frames are one spectrum turned, as far as single precision can tell;
// the fit decides.
constexpr float screenDegenerate = 1.0e-3f;

// The frames' energies and products of bin k, summed over the channels, in single precision:
// earlier, middle, later, then middle x conj (earlier), later x conj (middle) and
// later x conj (earlier), real and imaginary.
void storeBinProducts (const SpectralKernels::ThreeFrames& frames, int k, float* const* out)
{
    float values[SpectralKernels::peakScratchArrays] {};

    for (int c = 0; c < frames.channels; ++c)
    {
        const auto* const* f = frames.spectra[c];
        const float er = f[0][2 * k], ei = f[0][2 * k + 1];
        const float mr = f[1][2 * k], mi = f[1][2 * k + 1];
        const float lr = f[2][2 * k], li = f[2][2 * k + 1];
        const float channel[] = { er * er + ei * ei, mr * mr + mi * mi, lr * lr + li * li, mr * er + mi * ei, mi * er - mr * ei,
                                  lr * mr + li * mi, li * mr - lr * mi, lr * er + li * ei, li * er - lr * ei };

        for (int q = 0; q < SpectralKernels::peakScratchArrays; ++q)
            values[q] += channel[q];
    }

    for (int q = 0; q < SpectralKernels::peakScratchArrays; ++q)
        out[q][k] = values[q];
}

// Whether bin k's five-bin sums may fit one or two partials, by the fit's two tests, division free.
bool mayFitPartials (const float* const* products, int k)
{
    float sums[SpectralKernels::peakScratchArrays];

    for (int q = 0; q < SpectralKernels::peakScratchArrays; ++q)
    {
        const float* values = products[q];
        sums[q] = (((values[k - 2] + values[k - 1]) + values[k]) + values[k + 1]) + values[k + 2];
    }

    const float earlier = sums[0], middle = sums[1], later = sums[2];
    const float turnedRe = sums[3] + sums[5], turnedIm = sums[4] + sums[6];
    const bool one = turnedRe * turnedRe + turnedIm * turnedIm > (1.0f - screenTolerance) * ((earlier + middle) * (middle + later));

    const float determinant = middle * earlier - (sums[3] * sums[3] + sums[4] * sums[4]);
    const bool degenerate = determinant <= screenDegenerate * (middle * earlier);

    // later = sum x middle - product x earlier: towards the middle frame sums[5..6], the earlier -sums[7..8].
    const float aRe = sums[5], aIm = sums[6], bRe = -sums[7], bIm = -sums[8];
    const float crossRe = aRe * bRe + aIm * bIm, crossIm = aIm * bRe - aRe * bIm;
    const float explained =
        (earlier * (aRe * aRe + aIm * aIm) + middle * (bRe * bRe + bIm * bIm)) + 2.0f * (sums[3] * crossRe - sums[4] * crossIm);
    const bool two = later * determinant - explained < screenTolerance * (later * determinant);

    return later > 0.0f && (one || degenerate || two);
}

// DC and the Nyquist bin take no part in a peak's sums.
void silenceEdgeProducts (const SpectralKernels::ThreeFrames& frames, int first, int end, float* const* products)
{
    for (const int k : { 0, frames.numBins - 1 })
        if (k >= first - 2 && k < end + 2)
            for (int q = 0; q < SpectralKernels::peakScratchArrays; ++q)
                products[q][k] = 0.0f;
}

bool isPeakOf (const float* power, int k) { return power[k] > power[k - 1] && power[k] >= power[k + 1]; }

// The scratch space as one array per product, each shifted so that it is indexed by bin, for the
// bins first - 2 to end + 1.
void divideScratch (float* scratch, int first, int end, float** products)
{
    const int stride = end - first + 4;

    for (int q = 0; q < SpectralKernels::peakScratchArrays; ++q)
        products[q] = scratch + q * stride - (first - 2);
}

void markPartialPeaksPortable (const SpectralKernels::ThreeFrames& frames, int first, int end, float* scratch, std::uint8_t* marks)
{
    float* products[SpectralKernels::peakScratchArrays];
    divideScratch (scratch, first, end, products);

    for (int k = first - 2; k < end + 2; ++k)
        storeBinProducts (frames, k, products);

    silenceEdgeProducts (frames, first, end, products);

    for (int k = first; k < end; ++k)
        marks[k] = isPeakOf (products[2], k) && mayFitPartials (products, k) ? 1 : 0;
}

void storeBin (const float* magnitudes, Complex z, int k, float* spectrum)
{
    spectrum[2 * k] = (float) (magnitudes[k] * z.real());
    spectrum[2 * k + 1] = (float) (magnitudes[k] * z.imag());
}

// The pre-roll's spectra are turned in single precision: they feed a single-precision transform,
// whose own rounding is larger. Bin k's magnitude times its phasor, then that turned back by one
// rotation at a time, each product written out so both builds round it alike.
void writeTurnedSpectraAndAdvancePortable (const float* magnitudes,
                                           Complex* phasors,
                                           const Complex* advances,
                                           int first,
                                           int end,
                                           float* const* spectra)
{
    for (int k = first; k < end; ++k)
    {
        float re = magnitudes[k] * (float) phasors[k].real();
        float im = magnitudes[k] * (float) phasors[k].imag();
        const auto c = (float) advances[k].real();
        const auto d = (float) advances[k].imag();

        for (int back = 0; back < SpectralKernels::turnedSpectra; ++back)
        {
            // Times the conjugate: (a + ib)(c - id) = (ac + bd) + i(bc - ad).
            if (back > 0)
            {
                const float turnedRe = re * c + im * d;
                im = im * c - re * d;
                re = turnedRe;
            }

            spectra[back][2 * k] = re;
            spectra[back][2 * k + 1] = im;
        }

        phasors[k] *= advances[k];
    }
}

void advancePhasorsPortable (Complex* phasors, const Complex* advances, int first, int end, bool renormalise)
{
    for (int k = first; k < end; ++k)
    {
        auto z = phasors[k] * advances[k];

        // Keeps rounding drift from changing the held level over a long hold.
        if (renormalise)
            z /= std::hypot (z.real(), z.imag());

        phasors[k] = z;
    }
}

void writeSpectrumAndAdvancePortable (const float* magnitudes,
                                      Complex* phasors,
                                      const Complex* advances,
                                      int first,
                                      int end,
                                      bool renormalise,
                                      float* spectrum)
{
    for (int k = first; k < end; ++k)
        storeBin (magnitudes, phasors[k], k, spectrum);

    advancePhasorsPortable (phasors, advances, first, end, renormalise);
}

void overlapAddPortable (const float* frame, const float* window, double gain, int count, float* ring)
{
    const auto scale = (float) gain;

    for (int j = 0; j < count; ++j)
    {
        const auto sample = frame[j] * window[j] * scale;

        if (std::isfinite (sample))
            ring[j] += sample;
    }
}

void applyWindowPortable (const float* samples, const float* window, int count, float* out)
{
    for (int j = 0; j < count; ++j)
        out[j] = samples[j] * window[j];
}

//==============================================================================
// AVX2 build: four bins' doubles, or two complex numbers, per register. Outside the
// analysis, products and sums are the scalar ones lane by lane (no fused multiply-adds),
// so only libmvec's functions can round differently from the portable build there.
#define CALMWICK_AVX2 __attribute__ ((target ("avx2")))

// The analysis alone may fuse its products: its results are held to rounding error, not to the bit.
#define CALMWICK_ANALYSIS __attribute__ ((target ("avx2,fma")))

// Four complex numbers from k on, split into real and imaginary parts. The lanes come
// in the order k, k+2, k+1, k+3, which storeSplitComplex undoes.
CALMWICK_AVX2 void loadSplitComplex (const Complex* values, int k, __m256d& re, __m256d& im)
{
    const auto* parts = reinterpret_cast<const double*> (values + k);
    const auto low = _mm256_loadu_pd (parts);
    const auto high = _mm256_loadu_pd (parts + 4);
    re = _mm256_unpacklo_pd (low, high);
    im = _mm256_unpackhi_pd (low, high);
}

CALMWICK_AVX2 void storeSplitComplex (Complex* values, int k, __m256d re, __m256d im)
{
    auto* parts = reinterpret_cast<double*> (values + k);
    _mm256_storeu_pd (parts, _mm256_unpacklo_pd (re, im));
    _mm256_storeu_pd (parts + 4, _mm256_unpackhi_pd (re, im));
}

// Lanes whose real and imaginary parts are both NaN need the recovery rules of complex multiplication.
CALMWICK_AVX2 bool needsRecovery (__m256d re, __m256d im)
{
    return _mm256_movemask_pd (_mm256_and_pd (_mm256_cmp_pd (re, re, _CMP_UNORD_Q), _mm256_cmp_pd (im, im, _CMP_UNORD_Q))) != 0;
}

// Bins k .. k+3 of an interleaved float spectrum, as real and imaginary doubles in the lane
// order k, k+2, k+1, k+3 of loadSplitComplex, which saves the shuffle into bin order.
CALMWICK_AVX2 void loadSplitBins (const float* spectrum, int k, __m256d& re, __m256d& im)
{
    const auto pairs = _mm256_loadu_ps (spectrum + 2 * k);
    const auto low = _mm256_cvtps_pd (_mm256_castps256_ps128 (pairs));
    const auto high = _mm256_cvtps_pd (_mm256_extractf128_ps (pairs, 1));
    re = _mm256_unpacklo_pd (low, high);
    im = _mm256_unpackhi_pd (low, high);
}

// The nominal rotations of bins k .. k+3 in that lane order, for each k & 3: real parts, then
// imaginary ones (a bin's sine is the cosine of the bin three further on).
constexpr double splitQuarterTurns[2][4][4] = {
    { { 1.0, -1.0, 0.0, 0.0 }, { 0.0, 0.0, -1.0, 1.0 }, { -1.0, 1.0, 0.0, 0.0 }, { 0.0, 0.0, 1.0, -1.0 } },
    { { 0.0, 0.0, 1.0, -1.0 }, { 1.0, -1.0, 0.0, 0.0 }, { 0.0, 0.0, -1.0, 1.0 }, { -1.0, 1.0, 0.0, 0.0 } },
};

// x^(-1/2) for positive normal doubles: a first guess from the exponent's bits (within 3.5 %),
// then four Newton steps, each squaring the error, to within a few units in the last place.
CALMWICK_ANALYSIS __m256d inverseSquareRoot (__m256d x)
{
    const auto guess = _mm256_sub_epi64 (_mm256_set1_epi64x (0x5fe6eb50c7b537a9), _mm256_srli_epi64 (_mm256_castpd_si256 (x), 1));
    const auto half = _mm256_mul_pd (x, _mm256_set1_pd (0.5));
    auto y = _mm256_castsi256_pd (guess);

    for (int step = 0; step < 4; ++step)
        y = _mm256_mul_pd (y, _mm256_fnmadd_pd (half, _mm256_mul_pd (y, y), _mm256_set1_pd (1.5)));

    return y;
}

// (re + i im) x (otherRe + i otherIm), four lanes, fused.
CALMWICK_ANALYSIS void multiplySplit (__m256d& re, __m256d& im, __m256d otherRe, __m256d otherIm)
{
    const auto productRe = _mm256_fmsub_pd (re, otherRe, _mm256_mul_pd (im, otherIm));
    im = _mm256_fmadd_pd (re, otherIm, _mm256_mul_pd (im, otherRe));
    re = productRe;
}

// Four complex numbers to a whole power by the squarings and products of raise: the first
// factor is taken as it is (two squarings for the 4 of a press at 44.1 and 48 kHz).
CALMWICK_ANALYSIS void raiseSplit (__m256d re, __m256d im, int exponent, __m256d& resultRe, __m256d& resultIm)
{
    // The press's own case, without the loop's branches.
    if (exponent == 4)
    {
        multiplySplit (re, im, re, im);
        multiplySplit (re, im, re, im);
        resultRe = re;
        resultIm = im;
        return;
    }

    resultRe = _mm256_set1_pd (1.0);
    resultIm = _mm256_setzero_pd();
    bool first = true;

    for (; exponent > 0; exponent >>= 1)
    {
        if ((exponent & 1) != 0)
        {
            if (first)
            {
                resultRe = re;
                resultIm = im;
                first = false;
            }
            else
            {
                multiplySplit (resultRe, resultIm, re, im);
            }
        }

        // The square after the highest bit would go unused.
        if (exponent > 1)
            multiplySplit (re, im, re, im);
    }
}

// A bin is usable when its squared length is finite and not zero, which for float parts is
// exactly when both are finite and not both zero (their squares neither overflow nor underflow
// in double). Its difference with the earlier bin is then usable exactly when the earlier bin is.
CALMWICK_ANALYSIS __m256d usableMask (__m256d squaredLength)
{
    return _mm256_and_pd (_mm256_cmp_pd (squaredLength, _mm256_setzero_pd(), _CMP_GT_OQ),
                          _mm256_cmp_pd (squaredLength, _mm256_set1_pd (HUGE_VAL), _CMP_LT_OQ));
}

// The smallest double that rounds to an infinite float: half a unit above the largest float.
constexpr double floatOverflow = 0x1.ffffffp127;

// Four bins of the analysis between its passes, in the lane order of loadSplitBins.
struct SplitBins
{
    __m256d re, im; // the later bin
    __m256d differenceRe, differenceIm; // later x conj (earlier)
    __m256d squaredLength, squaredDifference; // the difference's 1 where the earlier bin is unusable
    __m256d usable, both; // masks: the later bin usable, and the earlier one too
    __m256d length, perLength, perDifference;
};

// A group's bins go through each pass before the next, so the long chains of the inverse square
// roots of many bins overlap instead of waiting on one another.
constexpr int groupQuads = 8;

CALMWICK_ANALYSIS void storeBinGroup (const SpectralKernels::LaterFrame& frame, int first, int quads, bool wholeHops)
{
    SplitBins bins[groupQuads];

    for (int q = 0; q < quads; ++q)
    {
        auto& b = bins[q];
        __m256d earlierRe, earlierIm;
        loadSplitBins (frame.spectrum, first + 4 * q, b.re, b.im);
        loadSplitBins (frame.earlierSpectrum, first + 4 * q, earlierRe, earlierIm);
        b.squaredLength = _mm256_fmadd_pd (b.re, b.re, _mm256_mul_pd (b.im, b.im));
        b.differenceRe = _mm256_fmadd_pd (b.re, earlierRe, _mm256_mul_pd (b.im, earlierIm));
        b.differenceIm = _mm256_fmsub_pd (b.im, earlierRe, _mm256_mul_pd (b.re, earlierIm));
        const auto squaredDifference = _mm256_fmadd_pd (b.differenceRe, b.differenceRe, _mm256_mul_pd (b.differenceIm, b.differenceIm));
        b.usable = usableMask (b.squaredLength);
        b.both = _mm256_and_pd (b.usable, usableMask (squaredDifference));
        b.squaredDifference = _mm256_blendv_pd (_mm256_set1_pd (1.0), squaredDifference, b.both);
    }

    // The length's square root is exact, and runs beside the rest; one refined estimate gives both
    // reciprocals: with r = 1 / (|later| |difference|), 1 / |difference| = |later| r and
    // 1 / |later| = |difference|^2 r / |difference|. Float parts keep the product of the squares
    // within double's normal range.
    for (int q = 0; q < quads; ++q)
    {
        auto& b = bins[q];
        b.length = _mm256_sqrt_pd (b.squaredLength);
        const auto perBoth = inverseSquareRoot (_mm256_mul_pd (b.squaredLength, b.squaredDifference));
        b.perDifference = _mm256_mul_pd (b.length, perBoth);
        b.perLength = _mm256_mul_pd (_mm256_mul_pd (b.squaredDifference, b.perDifference), perBoth);
    }

    const auto framesAhead = _mm256_set1_pd (frame.framesAhead);
    const auto one = _mm256_set1_pd (1.0);

    for (int q = 0; q < quads; ++q)
    {
        const auto& b = bins[q];
        const int k = first + 4 * q;

        const auto audible = _mm256_and_pd (b.usable, _mm256_cmp_pd (b.length, _mm256_set1_pd (floatOverflow), _CMP_LT_OQ));
        const auto magnitude = _mm256_cvtpd_ps (_mm256_and_pd (audible, b.length));
        _mm_storeu_ps (frame.magnitudes + k, _mm_permute_ps (magnitude, _MM_SHUFFLE (3, 1, 2, 0)));

        const auto nominalRe = _mm256_loadu_pd (splitQuarterTurns[0][k & 3]);
        const auto nominalIm = _mm256_loadu_pd (splitQuarterTurns[1][k & 3]);
        const auto advanceRe = _mm256_blendv_pd (nominalRe, _mm256_mul_pd (b.differenceRe, b.perDifference), b.both);
        const auto advanceIm = _mm256_blendv_pd (nominalIm, _mm256_mul_pd (b.differenceIm, b.perDifference), b.both);
        storeSplitComplex (frame.advances, k, advanceRe, advanceIm);

        __m256d cosine, sine;

        if (wholeHops)
        {
            raiseSplit (advanceRe, advanceIm, (int) frame.framesAhead, cosine, sine);
        }
        else
        {
            const auto driftY = _mm256_fmsub_pd (b.differenceIm, nominalRe, _mm256_mul_pd (b.differenceRe, nominalIm));
            const auto driftX = _mm256_fmadd_pd (b.differenceRe, nominalRe, _mm256_mul_pd (b.differenceIm, nominalIm));
            auto drift = _ZGVdN4vv_atan2 (_mm256_and_pd (b.both, driftY), _mm256_blendv_pd (one, driftX, b.both));
            const auto wrapped = _mm256_sub_pd (drift, _mm256_set1_pd (twoPi));
            drift = _mm256_blendv_pd (drift, wrapped, _mm256_cmp_pd (drift, _mm256_set1_pd (pi), _CMP_GE_OQ));

            const auto binNumbers = _mm256_cvtepi32_pd (_mm_add_epi32 (_mm_set1_epi32 (k), _mm_setr_epi32 (0, 2, 1, 3)));
            const auto turns = _mm256_mul_pd (_mm256_mul_pd (binNumbers, framesAhead), _mm256_set1_pd (0.25));
            const auto fraction = _mm256_sub_pd (turns, _mm256_round_pd (turns, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
            const auto angle = _mm256_add_pd (_mm256_mul_pd (fraction, _mm256_set1_pd (twoPi)), _mm256_mul_pd (framesAhead, drift));
            cosine = _ZGVdN4v_cos (angle);
            sine = _ZGVdN4v_sin (angle);
        }

        auto phasorRe = _mm256_blendv_pd (one, _mm256_mul_pd (b.re, b.perLength), b.usable);
        auto phasorIm = _mm256_and_pd (b.usable, _mm256_mul_pd (b.im, b.perLength));
        multiplySplit (phasorRe, phasorIm, cosine, sine);
        storeSplitComplex (frame.phasors, k, phasorRe, phasorIm);
    }
}

CALMWICK_ANALYSIS void storeLaterBinsAvx2 (const SpectralKernels::LaterFrame& frame, int first, int end)
{
    const bool wholeHops = isWholeHops (frame.framesAhead);
    int k = first;

    while (k + 4 <= end)
    {
        const int quads = std::min (groupQuads, (end - k) / 4);
        storeBinGroup (frame, k, quads, wholeHops);
        k += 4 * quads;
    }

    storeLaterBinsPortable (frame, k, end);
}

// Magnitudes k .. k+3 as doubles, in the lane order of loadSplitComplex.
CALMWICK_AVX2 __m256d loadSplitMagnitudes (const float* magnitudes, int k)
{
    return _mm256_cvtps_pd (_mm_permute_ps (_mm_loadu_ps (magnitudes + k), 0xd8));
}

// Bins k .. k+3 of the spectrum: magnitude times the split phasor, as interleaved floats.
CALMWICK_AVX2 void storeScaledBins (__m256d scale, int k, __m256d re, __m256d im, float* spectrum)
{
    const auto scaledRe = _mm256_cvtpd_ps (_mm256_mul_pd (scale, re));
    const auto scaledIm = _mm256_cvtpd_ps (_mm256_mul_pd (scale, im));
    const auto pairsLow = _mm_castps_pd (_mm_unpacklo_ps (scaledRe, scaledIm));
    const auto pairsHigh = _mm_castps_pd (_mm_unpackhi_ps (scaledRe, scaledIm));
    _mm_storeu_ps (spectrum + 2 * k, _mm_castpd_ps (_mm_unpacklo_pd (pairsLow, pairsHigh)));
    _mm_storeu_ps (spectrum + 2 * k + 4, _mm_castpd_ps (_mm_unpackhi_pd (pairsLow, pairsHigh)));
}

// Eight bins' parts, split in the lane order of loadSplitComplex, as floats in bin order.
CALMWICK_AVX2 __m256 floatsInBinOrder (__m256d low, __m256d high)
{
    const auto floats = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm256_cvtpd_ps (low)), _mm256_cvtpd_ps (high), 1);
    return _mm256_permute_ps (floats, _MM_SHUFFLE (3, 1, 2, 0));
}

// Bins k .. k+7 of a spectrum from their parts in bin order, as interleaved floats.
CALMWICK_AVX2 void storeBins8 (__m256 re, __m256 im, int k, float* spectrum)
{
    const auto low = _mm256_unpacklo_ps (re, im); // bins k, k+1 | k+4, k+5
    const auto high = _mm256_unpackhi_ps (re, im); // bins k+2, k+3 | k+6, k+7
    _mm256_storeu_ps (spectrum + 2 * k, _mm256_permute2f128_ps (low, high, 0x20));
    _mm256_storeu_ps (spectrum + 2 * k + 8, _mm256_permute2f128_ps (low, high, 0x31));
}

// Phasors k .. k+3 times their advances, from split parts. False when a product needs the
// recovery rules of complex multiplication.
CALMWICK_AVX2 bool advancedFour (__m256d a, __m256d b, __m256d c, __m256d d, __m256d& re, __m256d& im)
{
    // (a + ib)(c + id) = (ac - bd) + i(ad + bc).
    re = _mm256_sub_pd (_mm256_mul_pd (a, c), _mm256_mul_pd (b, d));
    im = _mm256_add_pd (_mm256_mul_pd (a, d), _mm256_mul_pd (b, c));
    return ! needsRecovery (re, im);
}

CALMWICK_AVX2 void writeTurnedSpectraAndAdvanceAvx2 (const float* magnitudes,
                                                     Complex* phasors,
                                                     const Complex* advances,
                                                     int first,
                                                     int end,
                                                     float* const* spectra)
{
    int k = first;

    for (; k + 8 <= end; k += 8)
    {
        __m256d zRe[2], zIm[2], aRe[2], aIm[2], nextRe[2], nextIm[2];

        for (int half = 0; half < 2; ++half)
        {
            loadSplitComplex (phasors, k + 4 * half, zRe[half], zIm[half]);
            loadSplitComplex (advances, k + 4 * half, aRe[half], aIm[half]);
        }

        if (! (advancedFour (zRe[0], zIm[0], aRe[0], aIm[0], nextRe[0], nextIm[0])
               && advancedFour (zRe[1], zIm[1], aRe[1], aIm[1], nextRe[1], nextIm[1])))
        {
            writeTurnedSpectraAndAdvancePortable (magnitudes, phasors, advances, k, k + 8, spectra);
            continue;
        }

        const auto magnitude = _mm256_loadu_ps (magnitudes + k);
        auto re = _mm256_mul_ps (magnitude, floatsInBinOrder (zRe[0], zRe[1]));
        auto im = _mm256_mul_ps (magnitude, floatsInBinOrder (zIm[0], zIm[1]));
        const auto c = floatsInBinOrder (aRe[0], aRe[1]);
        const auto d = floatsInBinOrder (aIm[0], aIm[1]);
        storeBins8 (re, im, k, spectra[0]);

        for (int back = 1; back < SpectralKernels::turnedSpectra; ++back)
        {
            const auto turnedRe = _mm256_add_ps (_mm256_mul_ps (re, c), _mm256_mul_ps (im, d));
            im = _mm256_sub_ps (_mm256_mul_ps (im, c), _mm256_mul_ps (re, d));
            re = turnedRe;
            storeBins8 (re, im, k, spectra[back]);
        }

        for (int half = 0; half < 2; ++half)
            storeSplitComplex (phasors, k + 4 * half, nextRe[half], nextIm[half]);
    }

    writeTurnedSpectraAndAdvancePortable (magnitudes, phasors, advances, k, end, spectra);
}

// Phasors k .. k+3 times their advances, renormalised on request. False when a product needs the
// recovery rules of complex multiplication, which the portable build then applies.
CALMWICK_AVX2 bool advanceFour (Complex* phasors, const Complex* advances, int k, __m256d a, __m256d b, bool renormalise)
{
    __m256d c, d, re, im;
    loadSplitComplex (advances, k, c, d);

    if (! advancedFour (a, b, c, d, re, im))
        return false;

    if (renormalise)
    {
        const auto length = _ZGVdN4vv_hypot (re, im);
        re = _mm256_div_pd (re, length);
        im = _mm256_div_pd (im, length);
    }

    storeSplitComplex (phasors, k, re, im);
    return true;
}

CALMWICK_AVX2 void advancePhasorsAvx2 (Complex* phasors, const Complex* advances, int first, int end, bool renormalise)
{
    int k = first;

    for (; k + 4 <= end; k += 4)
    {
        __m256d re, im;
        loadSplitComplex (phasors, k, re, im);

        if (! advanceFour (phasors, advances, k, re, im, renormalise))
            advancePhasorsPortable (phasors, advances, k, k + 4, renormalise);
    }

    advancePhasorsPortable (phasors, advances, k, end, renormalise);
}

CALMWICK_AVX2 void writeSpectrumAndAdvanceAvx2 (const float* magnitudes,
                                                Complex* phasors,
                                                const Complex* advances,
                                                int first,
                                                int end,
                                                bool renormalise,
                                                float* spectrum)
{
    int k = first;

    for (; k + 4 <= end; k += 4)
    {
        __m256d re, im;
        loadSplitComplex (phasors, k, re, im);
        storeScaledBins (loadSplitMagnitudes (magnitudes, k), k, re, im, spectrum);

        if (! advanceFour (phasors, advances, k, re, im, renormalise))
            advancePhasorsPortable (phasors, advances, k, k + 4, renormalise);
    }

    writeSpectrumAndAdvancePortable (magnitudes, phasors, advances, k, end, renormalise, spectrum);
}

CALMWICK_AVX2 void overlapAddAvx2 (const float* frame, const float* window, double gain, int count, float* ring)
{
    const auto scale = _mm256_set1_ps ((float) gain);
    const auto infinity = _mm256_set1_ps (HUGE_VALF);
    int j = 0;

    for (; j + 8 <= count; j += 8)
    {
        const auto samples = _mm256_mul_ps (_mm256_mul_ps (_mm256_loadu_ps (frame + j), _mm256_loadu_ps (window + j)), scale);
        const auto finite = _mm256_cmp_ps (_mm256_andnot_ps (_mm256_set1_ps (-0.0f), samples), infinity, _CMP_LT_OQ);
        const auto current = _mm256_loadu_ps (ring + j);
        _mm256_storeu_ps (ring + j, _mm256_blendv_ps (current, _mm256_add_ps (current, samples), finite));
    }

    overlapAddPortable (frame + j, window + j, gain, count - j, ring + j);
}

CALMWICK_AVX2 void applyWindowAvx2 (const float* samples, const float* window, int count, float* out)
{
    int j = 0;

    for (; j + 8 <= count; j += 8)
        _mm256_storeu_ps (out + j, _mm256_mul_ps (_mm256_loadu_ps (samples + j), _mm256_loadu_ps (window + j)));

    applyWindowPortable (samples + j, window + j, count - j, out + j);
}

// Bins k .. k+7 of an interleaved float spectrum, as real and imaginary parts.
CALMWICK_AVX2 void loadBins8 (const float* spectrum, int k, __m256& re, __m256& im)
{
    const auto low = _mm256_loadu_ps (spectrum + 2 * k); // bins k .. k+3
    const auto high = _mm256_loadu_ps (spectrum + 2 * k + 8); // bins k+4 .. k+7
    const auto evens = _mm256_shuffle_ps (low, high, _MM_SHUFFLE (2, 0, 2, 0));
    const auto odds = _mm256_shuffle_ps (low, high, _MM_SHUFFLE (3, 1, 3, 1));
    re = _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (evens), 0xd8));
    im = _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (odds), 0xd8));
}

// mayFitPartials and isPeakOf for bins k .. k+7, in the same order of operations: a bit a bin.
CALMWICK_AVX2 int fittablePeaks8 (const float* const* products, int k)
{
    __m256 sums[SpectralKernels::peakScratchArrays];

    for (int q = 0; q < SpectralKernels::peakScratchArrays; ++q)
    {
        const float* values = products[q] + k;
        const auto firstTwo = _mm256_add_ps (_mm256_loadu_ps (values - 2), _mm256_loadu_ps (values - 1));
        const auto firstFour = _mm256_add_ps (_mm256_add_ps (firstTwo, _mm256_loadu_ps (values)), _mm256_loadu_ps (values + 1));
        sums[q] = _mm256_add_ps (firstFour, _mm256_loadu_ps (values + 2));
    }

    const auto earlier = sums[0], middle = sums[1], later = sums[2];
    const auto turnedRe = _mm256_add_ps (sums[3], sums[5]), turnedIm = _mm256_add_ps (sums[4], sums[6]);
    const auto turned = _mm256_add_ps (_mm256_mul_ps (turnedRe, turnedRe), _mm256_mul_ps (turnedIm, turnedIm));
    const auto energies = _mm256_mul_ps (_mm256_add_ps (earlier, middle), _mm256_add_ps (middle, later));
    const auto one = _mm256_cmp_ps (turned, _mm256_mul_ps (_mm256_set1_ps (1.0f - screenTolerance), energies), _CMP_GT_OQ);

    const auto product = _mm256_mul_ps (middle, earlier);
    const auto determinant = _mm256_sub_ps (product, _mm256_add_ps (_mm256_mul_ps (sums[3], sums[3]), _mm256_mul_ps (sums[4], sums[4])));
    const auto degenerate = _mm256_cmp_ps (determinant, _mm256_mul_ps (_mm256_set1_ps (screenDegenerate), product), _CMP_LE_OQ);

    const auto aRe = sums[5], aIm = sums[6];
    const auto sign = _mm256_set1_ps (-0.0f);
    const auto bRe = _mm256_xor_ps (sums[7], sign), bIm = _mm256_xor_ps (sums[8], sign);
    const auto crossRe = _mm256_add_ps (_mm256_mul_ps (aRe, bRe), _mm256_mul_ps (aIm, bIm));
    const auto crossIm = _mm256_sub_ps (_mm256_mul_ps (aIm, bRe), _mm256_mul_ps (aRe, bIm));
    const auto towards = _mm256_add_ps (_mm256_mul_ps (earlier, _mm256_add_ps (_mm256_mul_ps (aRe, aRe), _mm256_mul_ps (aIm, aIm))),
                                        _mm256_mul_ps (middle, _mm256_add_ps (_mm256_mul_ps (bRe, bRe), _mm256_mul_ps (bIm, bIm))));
    const auto cross =
        _mm256_mul_ps (_mm256_set1_ps (2.0f), _mm256_sub_ps (_mm256_mul_ps (sums[3], crossRe), _mm256_mul_ps (sums[4], crossIm)));
    const auto explained = _mm256_add_ps (towards, cross);
    const auto scaled = _mm256_mul_ps (later, determinant);
    const auto two =
        _mm256_cmp_ps (_mm256_sub_ps (scaled, explained), _mm256_mul_ps (_mm256_set1_ps (screenTolerance), scaled), _CMP_LT_OQ);

    const auto* power = products[2] + k;
    const auto here = _mm256_loadu_ps (power);
    const auto peak = _mm256_and_ps (_mm256_cmp_ps (here, _mm256_loadu_ps (power - 1), _CMP_GT_OQ),
                                     _mm256_cmp_ps (here, _mm256_loadu_ps (power + 1), _CMP_GE_OQ));
    const auto audible = _mm256_cmp_ps (later, _mm256_setzero_ps(), _CMP_GT_OQ);
    const auto fits = _mm256_or_ps (_mm256_or_ps (one, degenerate), two);
    return _mm256_movemask_ps (_mm256_and_ps (_mm256_and_ps (peak, audible), fits));
}

CALMWICK_AVX2 void markFittablePeaksAvx2 (const float* const* products, int first, int end, std::uint8_t* marks)
{
    int k = first;

    for (; k + 8 <= end; k += 8)
    {
        const int bits = fittablePeaks8 (products, k);

        for (int i = 0; i < 8; ++i)
            marks[k + i] = (std::uint8_t) ((bits >> i) & 1);
    }

    for (; k < end; ++k)
        marks[k] = isPeakOf (products[2], k) && mayFitPartials (products, k) ? 1 : 0;
}

// v + a x b + c x d, and v + a x b - c x d.
CALMWICK_ANALYSIS __m256 sum (__m256 a, __m256 b, __m256 c, __m256 d, __m256 v)
{
    return _mm256_fmadd_ps (a, b, _mm256_fmadd_ps (c, d, v));
}

CALMWICK_ANALYSIS __m256 difference (__m256 a, __m256 b, __m256 c, __m256 d, __m256 v)
{
    return _mm256_fmadd_ps (a, b, _mm256_fnmadd_ps (c, d, v));
}

// Adds bins k .. k+7 of one channel's frame energies and products to `values`, in the order of
// storeBinProducts, with fused multiply-adds.
CALMWICK_ANALYSIS void addBinProducts8 (const float* const* frames, int k, __m256* values)
{
    __m256 er, ei, mr, mi, lr, li;
    loadBins8 (frames[0], k, er, ei);
    loadBins8 (frames[1], k, mr, mi);
    loadBins8 (frames[2], k, lr, li);

    values[0] = sum (er, er, ei, ei, values[0]);
    values[1] = sum (mr, mr, mi, mi, values[1]);
    values[2] = sum (lr, lr, li, li, values[2]);
    values[3] = sum (mr, er, mi, ei, values[3]);
    values[4] = difference (mi, er, mr, ei, values[4]);
    values[5] = sum (lr, mr, li, mi, values[5]);
    values[6] = difference (li, mr, lr, mi, values[6]);
    values[7] = sum (lr, er, li, ei, values[7]);
    values[8] = difference (li, er, lr, ei, values[8]);
}

CALMWICK_ANALYSIS void
    markPartialPeaksAvx2 (const SpectralKernels::ThreeFrames& frames, int first, int end, float* scratch, std::uint8_t* marks)
{
    float* products[SpectralKernels::peakScratchArrays];
    divideScratch (scratch, first, end, products);

    // The portable build's single-precision sums, eight bins at a time and fused, so they may
    // round differently: the test is looser than the fit by more than that.
    int k = first - 2;

    for (; k + 8 <= end + 2; k += 8)
    {
        __m256 values[SpectralKernels::peakScratchArrays];

        for (auto& value : values)
            value = _mm256_setzero_ps();

        for (int c = 0; c < frames.channels; ++c)
            addBinProducts8 (frames.spectra[c], k, values);

        for (int q = 0; q < SpectralKernels::peakScratchArrays; ++q)
            _mm256_storeu_ps (products[q] + k, values[q]);
    }

    for (; k < end + 2; ++k)
        storeBinProducts (frames, k, products);

    silenceEdgeProducts (frames, first, end, products);

    markFittablePeaksAvx2 (products, first, end, marks);
}

#undef CALMWICK_AVX2
#undef CALMWICK_ANALYSIS

bool hasAvx2AndFma()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}
} // namespace

bool SpectralKernels::isWholeHops (double framesAhead) noexcept { return ::isWholeHops (framesAhead); }

std::complex<double> SpectralKernels::raise (std::complex<double> z, int exponent) noexcept { return ::raise (z, exponent); }

const SpectralKernels& SpectralKernels::portable()
{
    static const SpectralKernels kernels { storeLaterBinsPortable, markPartialPeaksPortable,
                                           partialsOfPeakPortable, writeTurnedSpectraAndAdvancePortable,
                                           advancePhasorsPortable, writeSpectrumAndAdvancePortable,
                                           overlapAddPortable,     applyWindowPortable };
    return kernels;
}

const SpectralKernels& SpectralKernels::forThisProcessor()
{
    static const SpectralKernels avx2 { storeLaterBinsAvx2,     markPartialPeaksAvx2,
                                        partialsOfPeakPortable, writeTurnedSpectraAndAdvanceAvx2,
                                        advancePhasorsAvx2,     writeSpectrumAndAdvanceAvx2,
                                        overlapAddAvx2,         applyWindowAvx2 };
    static const bool useAvx2 = hasAvx2AndFma();
    return useAvx2 ? avx2 : portable();
}
