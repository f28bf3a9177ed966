#pragma once

#include <complex>
#include <cstdint>

// The per-bin maths of the freeze engine's analysis and resynthesis, in two
// builds: a portable one for any x86-64 processor, and one that handles several
// bins at once with AVX2 and glibc's vector maths library, used when the
// processor has AVX2 and FMA. Both round every step of resynthesis alike (the
// vector hypotenuses aside); the vector analysis fuses its products and takes its
// square roots from refined reciprocal estimates, so its results, like its sines,
// cosines and arc tangents, may differ from the portable ones in the last bits.
// Bin ranges are [first, end); arrays are indexed by bin.
struct SpectralKernels
{
    // Where the later analysis frame's results go, for one channel. The earlier frame
    // starts a hop of a quarter frame before it, so bin k's nominal rotation per hop is
    // k quarter turns.
    struct LaterFrame
    {
        const float* spectrum; // interleaved (real, imaginary) pairs, bin k at 2k
        const float* earlierSpectrum; // the same layout
        float* magnitudes;
        std::complex<double>* advances;
        std::complex<double>* phasors;
        double framesAhead; // hops from the later frame's start to the first synthesised frame, samples over the hop
    };

    // Magnitude, rotation per hop and starting phasor of each bin of the later frame, each bin
    // on its own: a bin that is not finite, or silent, in either frame keeps its nominal rotation.
    void (*storeLaterBins) (const LaterFrame& frame, int first, int end);

    // Sums over the bins around a spectral peak, for the channels analysed together, of three
    // frames half a hop apart (earliest first) and of their products.
    struct PeakSums
    {
        double earlier = 0.0; // the sum of |earlier|^2
        double middle = 0.0;
        double later = 0.0;
        std::complex<double> middleEarlier; // the sum of middle x conj (earlier)
        std::complex<double> laterMiddle;
        std::complex<double> laterEarlier;
    };

    // The three frames' spectra of each channel, earliest first, half a hop apart. DC and the
    // Nyquist bin (bins 0 and numBins - 1) count as silent: they are never resynthesised.
    struct ThreeFrames
    {
        const float* spectra[2][3];
        int channels;
        int numBins;
    };

    // Marks the bins of [first, end) that are peaks of the channels' latest frames together and
    // whose five bins the three frames may fit as one or two steady partials: marks[k] 1 or 0.
    // A quick test in single precision, looser than the fit's, that lets through every peak the
    // fit can take and few others (noise: one peak in a hundred). It reads the spectra of bins
    // first - 2 to end + 1 (first >= 2, end <= numBins - 2), and uses `scratch`, peakScratchArrays
    // arrays of the frames' bins each.
    void (*markPartialPeaks) (const ThreeFrames& frames, int first, int end, float* scratch, std::uint8_t* marks);

    static constexpr int peakScratchArrays = 9;

    // The rotations per half hop of the one or two steady partials that explain a peak's bins in
    // all three frames; returns how many it wrote to `rotations`, none when noise or a change of
    // sound leaves too much unexplained. `unexplained` receives the share of the latest frame's
    // energy the two-partial fit leaves (1 when it has none). Both builds share one scalar version.
    int (*partialsOfPeak) (const PeakSums& sums, std::complex<double>* rotations, double& unexplained);

    // Interleaved spectra of magnitude times phasor, the phasor turned back by 0 to
    // turnedSpectra - 1 rotations, one rotation (times its conjugate) at a time: spectra[back].
    // Then each phasor is advanced by its rotation, as advancePhasors does without renormalising.
    void (*writeTurnedSpectraAndAdvance) (const float* magnitudes,
                                          std::complex<double>* phasors,
                                          const std::complex<double>* advances,
                                          int first,
                                          int end,
                                          float* const* spectra);

    static constexpr int turnedSpectra = 4;

    // Rotates each phasor by its advance, then scales it to magnitude 1 when renormalising.
    void (*advancePhasors) (std::complex<double>* phasors, const std::complex<double>* advances, int first, int end, bool renormalise);

    // The spectrum of magnitude times phasor, then advancePhasors, in one pass.
    void (*writeSpectrumAndAdvance) (const float* magnitudes,
                                     std::complex<double>* phasors,
                                     const std::complex<double>* advances,
                                     int first,
                                     int end,
                                     bool renormalise,
                                     float* spectrum);

    // Adds frame[j] x window[j] x float (gain), in float, to ring[j] for j < count, skipping non-finite terms.
    void (*overlapAdd) (const float* frame, const float* window, double gain, int count, float* ring);

    // out[j] = samples[j] x window[j], in float, for j < count: an analysis frame.
    void (*applyWindow) (const float* samples, const float* window, int count, float* out);

    // Whether framesAhead is a whole number of hops that repeated rotation reaches: the starting
    // phasors are then a rotation to that power, which `raise` computes as the analysis does.
    static bool isWholeHops (double framesAhead) noexcept;
    static std::complex<double> raise (std::complex<double> z, int exponent) noexcept;

    static const SpectralKernels& portable();

    // The vector build when this processor has AVX2 and FMA, else the portable one.
    static const SpectralKernels& forThisProcessor();
};
