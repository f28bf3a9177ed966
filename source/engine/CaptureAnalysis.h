#pragma once

#include "engine/RealFft.h"
#include "engine/SpectralKernels.h"

#include <array>
#include <complex>
#include <cstdint>
#include <utility>
#include <vector>

// Analyses the audio before a press into the spectrum a held layer plays: three Hann-windowed
// frames of each channel, half a hop apart, the last ending at the press.
//
// Every bin first gets its own rotation per hop from the outer two frames (the phase
// vocoder's estimate). A bin carrying two partials, or the edge of one partial's lobe, gets
// an estimate between them, so its partials would beat against each other over seconds.
// So the steady partials themselves are found too: around each spectral peak, the three
// frames fit one partial turning by one rotation, or two partials whose rotations are the
// roots of a two-term linear prediction across the frames. Every bin within a partial's main
// lobe then turns with that partial, keeping its own magnitude and phase, so the lobe plays as
// one sinusoid at the partial's frequency. A bin in the lobes of two partials is split between
// them (two frames, two unknowns) and keeps the share of the nearer one. Partials closer than
// a few hertz are held as one. The channels of a stereo capture are fitted together, and
// share one list of partials, so a partial both carry turns alike in both and the image
// holds; where they carry different partials, each keeps its own. Noise fits neither model
// and keeps each bin's own rotation.
//
// All memory is sized in prepare(); the rest never allocates.
class CaptureAnalysis
{
public:
    static constexpr int framesPerChannel = 3;
    static constexpr int maxChannels = 2;

    // Where one channel's held spectrum goes.
    struct HeldBins
    {
        float* magnitudes;
        std::complex<double>* advances;
        std::complex<double>* phasors;
    };

    // Recorded samples of one channel in a ring: the snapshot's sample j is the ring's sample at
    // position first + j, for j in [recordedFrom, recordedTo), and silence elsewhere.
    struct History
    {
        const float* ring;
        int mask; // the ring's length, a power of two, less one
        std::int64_t first;
        std::int64_t recordedFrom;
        std::int64_t recordedTo;
    };

    // The transforms' forward spectra hold the frames: framesPerChannel per channel. `window` is
    // the analysis window, one transform long.
    void prepare (RealFft& transforms, const SpectralKernels& maths, const float* window);

    static int spectrumOf (int channel, int frame) noexcept { return channel * framesPerChannel + frame; }

    // Copies the N + N/4 samples a capture analyses, so the later steps never read the history.
    void takeSnapshot (int channel, const History& history) noexcept;
    const std::vector<float>& snapshot (int channel) const noexcept { return snapshots[(size_t) channel]; }

    // Starts a capture of `channels` channels whose first synthesised frame sounds
    // `framesAhead` hops after the latest frame starts.
    void begin (int channels, double framesAhead) noexcept;

    // Windows and transforms one frame of the snapshot: the frames lie half a hop apart, the
    // last is the N samples just before the press.
    void transformFrame (int channel, int frame) noexcept;

    // Finds the partials of the peaks in [first, end) and writes the held bins no later peak can
    // change, from where the last sweep stopped; the last sweep (end at the Nyquist bin) writes
    // all that remain. Returns the range of bins written.
    std::pair<int, int> sweep (int first, int end, const HeldBins* channels);

private:
    struct Partial
    {
        double frequency = 0.0; // in bins
        double low = 0.0; // the span of the partials merged into this one
        double high = 0.0;
        double strength = 0.0;
        unsigned channels = 0; // a bit for each channel that carries it
        std::complex<double> advance; // per hop
        std::complex<double> halfBack; // back by half a hop: the fitted rotation's, unless merged
        std::complex<double> start; // to the first synthesised frame
        bool merged = false;
        bool turnsKnown = false;
    };

    using Complex = std::complex<double>;

    Complex bin (int channel, int frame, int k) const noexcept;
    void markPeaks (int first, int end) noexcept;
    SpectralKernels::PeakSums channelSums (int channel, int first, int end) const noexcept;
    void findPartials (int peak);
    void addPartials (const Complex* rotations,
                      int count,
                      int peak,
                      int firstChannel,
                      int endChannel,
                      const SpectralKernels::PeakSums* sums,
                      int first,
                      int end);
    double shareOf (int channel, const Complex* rotations, int which, int first, int end) const noexcept;
    void insertPartial (double frequency, Complex rotation, double strength, unsigned members);

    // How a bin in a partial's lobe is held: with its nearest partial, and split from a second one
    // when the two turn differently enough.
    struct Split
    {
        const Partial* nearest = nullptr;
        const Partial* second = nullptr;
        bool splits = false;
        std::complex<double> perDifference; // 1 / (halfBack nearest - halfBack second)
    };

    void lockBins (int channel, int first, int end, const HeldBins& held);
    void splitBetween (Partial& nearest, Partial* second, Split& split) noexcept;
    void lockBin (int channel, int k, const Split& split, const HeldBins& held) const noexcept;
    void computeTurns (Partial& partial) const noexcept;

    RealFft* fft = nullptr;
    const SpectralKernels* kernels = nullptr;
    const float* window = nullptr;
    int fftSize = 0;
    int numBins = 0;
    int channels = 1;
    double framesAhead = 0.0;
    int settledBins = 1;

    std::array<std::vector<float>, maxChannels> snapshots;
    SpectralKernels::ThreeFrames frames {}; // the frames' forward spectra

    // The peaks worth fitting, and the quick test's work space.
    std::vector<std::uint8_t> peakMarks;
    std::vector<float> peakScratch;

    // One list for all channels, in order of frequency, so a partial two channels carry turns
    // alike in both.
    std::vector<Partial> partials;
    int partialCount = 0;
    std::array<int, maxChannels> lockCursor {};
};
