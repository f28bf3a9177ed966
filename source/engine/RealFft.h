#pragma once

#include <cstddef>
#include <vector>

struct fftwf_plan_s;

// A real-only FFT of one power-of-two size on single-precision FFTW plans.
// Construction makes the plans and their arrays (so it allocates and must stay
// off the audio thread); the transforms never allocate.
//
// The forward transform reads getSize() samples from forwardInput() and writes
// getSize() / 2 + 1 bins to forwardOutput() as interleaved (real, imaginary)
// pairs, unnormalised. The inverse transform reads the same layout from
// inverseInput(), which it overwrites, and writes getSize() samples to
// inverseOutput(), also unnormalised: times inverseScale(), a forward and an
// inverse transform return the input. Leaving the scale to the caller lets it
// fold the scale into gains of its own. Each direction has its own arrays, so a
// spectrum survives transforms in the other direction. Each direction can hold
// several spectra: forward ones are kept side by side for comparing, inverse ones
// written ahead of their transforms.
class RealFft
{
public:
    RealFft (int order, int numInverseSpectra = 1, int numForwardSpectra = 1);
    ~RealFft();

    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;

    int getSize() const noexcept { return size; }

    // 1 / getSize(), a power of two, so scaling by it is exact.
    float inverseScale() const noexcept { return 1.0f / (float) size; }

    float* forwardInput() noexcept { return forwardTime; }
    const float* forwardOutput (int spectrum = 0) const noexcept { return forwardSpectra[(std::size_t) spectrum]; }
    float* inverseInput (int spectrum = 0) noexcept { return inverseSpectra[(std::size_t) spectrum]; }
    const float* inverseOutput() const noexcept { return inverseTime; }

    void performForward (int spectrum = 0) noexcept;
    void performInverse (int spectrum = 0) noexcept;

private:
    int size;
    float* forwardTime = nullptr;
    std::vector<float*> forwardSpectra;
    std::vector<float*> inverseSpectra;
    float* inverseTime = nullptr;
    fftwf_plan_s* forwardPlan = nullptr;
    fftwf_plan_s* inversePlan = nullptr;
};
