#include "engine/RealFft.h"

#include <fftw3.h>

#include <algorithm>
#include <initializer_list>
#include <mutex>
#include <utility>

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

// Plans for the freeze engine's transforms (4096 and 8192 points, both directions, out of
// place on arrays from fftwf_alloc_real), measured once with FFTW_EXHAUSTIVE | FFTW_NO_BUFFERING
// on the machine CI runs on (x86-64 with AVX-512) and exported with fftwf_export_wisdom_to_string.
// An estimated plan takes a measured one from this wisdom instead of guessing: the inverse
// transforms run about a third faster, the 4096-point forward one about a quarter.
// FFTW refuses wisdom from another version and replans when a stored plan needs
// instructions this processor lacks, so the plans only ever get better than estimated.
constexpr const char* measuredPlans = R"((fftw-3.3.10 fftwf_wisdom #x9e7d4dee #xdb14fed1 #x34bf76a4 #xeb6e8fdf
  (fftwf_codelet_hc2cbdftv_2_sse2 0 #x440 #x440 #x0 #x35391f4d #x4848fdd9 #x0d135c52 #x15138e60)
  (fftwf_dft_vrank_geq1_register 0 #x1440 #x1440 #x0 #x2095759b #x2b63b278 #x5a7f4e7b #x54c13aff)
  (fftwf_codelet_n2bv_64_avx 0 #x440 #x440 #x0 #x6c447a57 #x88d0c094 #x74220cbd #xa4af46b7)
  (fftwf_codelet_t2fv_32_avx 0 #x1440 #x1440 #x0 #xa5af12be #x8ea95383 #xcd10c847 #xe6812dfa)
  (fftwf_codelet_r2cf_2 2 #x1440 #x1440 #x0 #xfe444ab2 #x3f245c61 #x5e91f2fc #xe780a02d)
  (fftwf_codelet_hc2cbdftv_2_sse2 0 #x440 #x440 #x0 #x99129601 #x565cc48e #x0e3e5326 #xd444a242)
  (fftwf_dft_vrank_geq1_register 0 #x440 #x440 #x0 #x0407e4a7 #x81a74c61 #x27c52c98 #x52e9974a)
  (fftwf_codelet_r2cf_8 2 #x1440 #x1440 #x0 #x94f68dbb #x1bbc0153 #x02a16839 #xfa3b1dd9)
  (fftwf_codelet_t2fv_16_avx 0 #x1440 #x1440 #x0 #x571f4086 #xb9b8b33f #x5fd6f2e5 #x282073ee)
  (fftwf_codelet_n2bv_16_avx 0 #x440 #x440 #x0 #x8bfbda89 #xcae73a66 #x458c3c22 #xb92fffc1)
  (fftwf_codelet_n2fv_64_avx 0 #x1440 #x1440 #x0 #x8cf8761b #xda8d5641 #x18f53716 #xb0d94285)
  (fftwf_codelet_hc2cfdftv_2_sse2 0 #x1440 #x1440 #x0 #x42ead677 #x86451fba #xaefc212f #xfe3ad2af)
  (fftwf_codelet_r2cfII_8 2 #x1440 #x1440 #x0 #x6c61c6d7 #xc790457f #x11eab5b6 #x7b048671)
  (fftwf_codelet_t2bv_8_avx 0 #x440 #x440 #x0 #x97db9bd1 #xe5fdad1f #x24182483 #x5792d59a)
  (fftwf_codelet_r2cb_2 2 #x440 #x440 #x0 #x6d932e30 #x4b13e8d1 #xfe57afa4 #x5ea0499f)
  (fftwf_codelet_hc2cfdftv_8_sse2 0 #x1440 #x1440 #x0 #x75cb0b70 #xca641787 #xed23b032 #x151f7e6f)
  (fftwf_codelet_n2fv_64_avx 0 #x1440 #x1440 #x0 #xb8f48902 #x3e3cffd5 #x0902e318 #xff82254a)
  (fftwf_codelet_r2cfII_2 2 #x1440 #x1440 #x0 #x762c26e8 #xabff79e3 #x3a063506 #x18c57a3c)
  (fftwf_codelet_t2bv_32_avx 0 #x440 #x440 #x0 #x889f271b #xfc322bc3 #x77dab9f2 #x358ba725)
  (fftwf_codelet_t2bv_32_avx 0 #x440 #x440 #x0 #xb9da9e1a #xb5ad84a3 #xd98a6c23 #x906c1255)
  (fftwf_codelet_r2cbIII_2 2 #x440 #x440 #x0 #xbdfe9d12 #x6da3cfd0 #x6e059b2a #x90742d5a)
  (fftwf_codelet_r2cb_2 2 #x440 #x440 #x0 #xf6dad419 #xb3f2ed7c #x4d3ef187 #x7a0d85d4)
  (fftwf_codelet_r2cbIII_2 2 #x440 #x440 #x0 #x53014ae3 #x5bebcd21 #xb7222d08 #xcb21e60a)
))";

void importMeasuredPlans() { [[maybe_unused]] static const bool imported = fftwf_import_wisdom_from_string (measuredPlans) != 0; }
} // namespace

RealFft::RealFft (int order, int numInverseSpectra, int numForwardSpectra) :
    size (1 << order)
{
    const std::lock_guard<std::mutex> lock (plannerMutex());
    importMeasuredPlans();

    const auto spectrumLength = (size_t) size + 2;
    forwardTime = fftwf_alloc_real ((size_t) size);
    inverseTime = fftwf_alloc_real ((size_t) size);

    // Arrays from fftwf_alloc_real are all aligned alike, so one plan serves every spectrum.
    for (auto [spectra, count] : { std::pair { &forwardSpectra, numForwardSpectra }, std::pair { &inverseSpectra, numInverseSpectra } })
    {
        for (int i = 0; i < std::max (1, count); ++i)
        {
            spectra->push_back (fftwf_alloc_real (spectrumLength));
            std::fill_n (spectra->back(), spectrumLength, 0.0f);
        }
    }

    forwardPlan = fftwf_plan_dft_r2c_1d (size, forwardTime, reinterpret_cast<fftwf_complex*> (forwardSpectra[0]), planFlags);
    inversePlan = fftwf_plan_dft_c2r_1d (size, reinterpret_cast<fftwf_complex*> (inverseSpectra[0]), inverseTime, planFlags);

    std::fill_n (forwardTime, size, 0.0f);
    std::fill_n (inverseTime, size, 0.0f);
}

RealFft::~RealFft()
{
    const std::lock_guard<std::mutex> lock (plannerMutex());

    fftwf_destroy_plan (forwardPlan);
    fftwf_destroy_plan (inversePlan);

    for (auto* array : { forwardTime, inverseTime })
        fftwf_free (array);

    for (const auto* spectra : { &forwardSpectra, &inverseSpectra })
        for (auto* spectrum : *spectra)
            fftwf_free (spectrum);
}

void RealFft::performForward (int spectrum) noexcept
{
    fftwf_execute_dft_r2c (forwardPlan, forwardTime, reinterpret_cast<fftwf_complex*> (forwardSpectra[(std::size_t) spectrum]));
}

void RealFft::performInverse (int spectrum) noexcept
{
    fftwf_execute_dft_c2r (inversePlan, reinterpret_cast<fftwf_complex*> (inverseSpectra[(std::size_t) spectrum]), inverseTime);
}
