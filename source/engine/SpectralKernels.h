#pragma once

#include <complex>
#include <cstdint>

// The per-bin maths of the freeze engine's analysis and resynthesis, in two
// builds: a portable one for any x86-64 processor, and one that handles several
// bins at once with AVX2 and glibc's vector maths library, used when the
// processor has AVX2. Both round every step alike, except that the vector
// sines, cosines, arc tangents and hypotenuses may differ in the last bits.
// Bin ranges are [first, end); arrays are indexed by bin.
struct SpectralKernels
{
    // Where the later analysis frame's results go, for one channel. The earlier frame
    // starts a hop of a quarter frame before it, so bin k's nominal rotation per hop is
    // k quarter turns.
    struct LaterFrame
    {
        const float* spectrum; // interleaved (real, imaginary) pairs, bin k at 2k
        const float* earlierBins; // the earlier frame's bins, as storeEarlierBins keeps them
        std::uint8_t* phaseValid; // in: usable in the earlier frame; out: usable in both
        float* magnitudes;
        std::complex<double>* advances;
        std::complex<double>* phasors;
        double framesAhead; // hops from the later frame's start to the first synthesised frame, samples over the hop
    };

    // Keeps each bin of the earlier frame (same layout as the spectrum), and whether it is usable:
    // finite and not silent.
    void (*storeEarlierBins) (const float* spectrum, int first, int end, float* bins, std::uint8_t* valid);

    // Magnitude, rotation per hop and starting phasor of each bin of the later frame.
    void (*storeLaterBins) (const LaterFrame& frame, int first, int end);

    // Peaks below this bin are the low partials whose lobes rotateLowPartialsTogether joins. Higher up,
    // the leak of a partial's mirror image below 0 Hz is too weak to part its bins within an hour.
    static constexpr int lowPartialBins = 32;

    // The main-lobe bins of each steady partial peaking below lowPartialBins take the rotation
    // of its peak bin, and the starting phasor that goes with it; a pass of storeLaterBins over
    // bins 1 .. lowPartialBins + 3 must come first. Both builds share one scalar version.
    //
    // The Hann window's main lobe spans four bins. A partial a few bins above 0 Hz shares
    // them with its mirror image below 0 Hz, which turns each by a slightly different amount
    // per hop; rotating at their own estimates, the bins drift apart and the partial beats
    // away within seconds. Its peak bin, nearest the partial, is the least disturbed.
    void (*rotateLowPartialsTogether) (const LaterFrame& frame);

    // Interleaved spectra of magnitude times phasor, the phasor turned back by 0 to
    // turnedSpectra - 1 rotations, one rotation (times its conjugate) at a time: spectra[back].
    void (*writeTurnedSpectra) (const float* magnitudes,
                                const std::complex<double>* phasors,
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

    static const SpectralKernels& portable();

    // The vector build when this processor has AVX2, else the portable one.
    static const SpectralKernels& forThisProcessor();
};
