#include "engine/RealFft.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <fftw3.h>

#include <mutex>

namespace
{
// FFTW's planner is not thread-safe, and plug-in instances may be prepared on different threads.
std::mutex& plannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Out of place, and never a buffered plan: those allocate a work buffer inside
// every execute. Estimated rather than measured, so that preparing stays quick.
constexpr unsigned planFlags = FFTW_ESTIMATE | FFTW_NO_BUFFERING;
} // namespace

RealFft::RealFft (int order) :
    size (1 << order)
{
    const std::lock_guard<std::mutex> lock (plannerMutex());

    const auto spectrumLength = (size_t) size + 2;
    forwardTime = fftwf_alloc_real ((size_t) size);
    forwardSpectrum = fftwf_alloc_real (spectrumLength);
    inverseSpectrum = fftwf_alloc_real (spectrumLength);
    inverseTime = fftwf_alloc_real ((size_t) size);

    forwardPlan = fftwf_plan_dft_r2c_1d (size, forwardTime, reinterpret_cast<fftwf_complex*> (forwardSpectrum), planFlags);
    inversePlan = fftwf_plan_dft_c2r_1d (size, reinterpret_cast<fftwf_complex*> (inverseSpectrum), inverseTime, planFlags);

    juce::FloatVectorOperations::clear (forwardTime, size);
    juce::FloatVectorOperations::clear (forwardSpectrum, (int) spectrumLength);
    juce::FloatVectorOperations::clear (inverseSpectrum, (int) spectrumLength);
    juce::FloatVectorOperations::clear (inverseTime, size);
}

RealFft::~RealFft()
{
    const std::lock_guard<std::mutex> lock (plannerMutex());

    fftwf_destroy_plan (forwardPlan);
    fftwf_destroy_plan (inversePlan);

    for (auto* array : { forwardTime, forwardSpectrum, inverseSpectrum, inverseTime })
        fftwf_free (array);
}

void RealFft::performForward() noexcept { fftwf_execute (forwardPlan); }

void RealFft::performInverse() noexcept { fftwf_execute (inversePlan); }
