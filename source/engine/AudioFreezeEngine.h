#pragma once

#include "engine/CaptureAnalysis.h"
#include "engine/RealFft.h"
#include "engine/SpectralKernels.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <complex>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// Captures the audio just before a hold press as a frozen spectrum and
// resynthesises it endlessly, crossfading layers and mixing them with the
// live input. All memory is sized in prepare(); processRange() is real-time safe.
class AudioFreezeEngine
{
public:
    struct Settings
    {
        bool holdOn = false;
        float dryAmount = 1.0f;
        float effectAmount = 1.0f;
        float attackSeconds = 0.02f;
        float releaseSeconds = 0.25f;
    };

    struct SpectralVoice
    {
        std::array<std::vector<float>, 2> magnitudes;
        // The overlap-add kernel adds to what a slot already holds, so a stale sample left there
        // would sound again with the next frame.
        std::array<std::vector<float>, 2> outputRing;
        // Unit-length phase of each bin; magnitude times phasor gives the bin to synthesise. Kept
        // in double because every hop multiplies it again, and rounding errors build up.
        std::array<std::vector<std::complex<double>>, 2> phasors;
        // Unit rotation of each bin per hop, later x conj(earlier) normalised. Without a valid
        // pair of frames it falls back to k quarter turns: bin 5 gets 5 & 3 = 1, so its phasor
        // goes 1, i, -1, -i.
        std::array<std::vector<std::complex<double>>, 2> advances;
        int numChannels = 0;
        int readPosition = 0;
        int samplesUntilFrame = 0;
        // Repeated products let a phasor's length drift from 1, which would change the held level,
        // so the kernels can divide the length out on request.
        int framesSinceRenormalise = 0;
        bool active = false;
    };

    AudioFreezeEngine() = default;

    // The maths default to the fastest build this processor runs.
    void prepare (double rate, int inputChannels, const SpectralKernels& maths = SpectralKernels::forThisProcessor());
    void reset();
    void processRange (juce::AudioBuffer<float>& buffer,
                       int startSample,
                       int numSamples,
                       int numInputChannels,
                       int numOutputChannels,
                       const Settings& settings);

    bool isReady() const noexcept { return ready; }
    int getFftSize() const noexcept { return fftSize; }
    int getHopSize() const noexcept { return hopSize; }

private:
    // Reads and adjusts private state in the unit tests.
    friend struct AudioFreezeEngineProbe;

    struct RingReader;

    // The buffer's channels as one range reads and writes them.
    struct RangeIo
    {
        const float* input[2] = { nullptr, nullptr };
        float* output[2] = { nullptr, nullptr };
        int inputs = 0;
        int outputs = 0;
        bool recordHistory = false;

        std::pair<float, float> read (int i) const noexcept;
        void write (int i, std::pair<float, float> in, std::pair<float, float> held, float dryGain, float heldGain) const noexcept;
    };

    bool isHighRate() const noexcept;
    void processSample (const RangeIo& io, int i);
    int steadyRunLength (int available) const noexcept;
    int processSteadyRun (const RangeIo& io, int first, int length);
    void mixSettledStretch (const RangeIo& io, int first, int length, RingReader& reader, float dryGain, float heldGain);
    void mixStereoChunk (const RangeIo& io,
                         int first,
                         int count,
                         RingReader& current,
                         RingReader* fading,
                         int fadeSample,
                         const float* dryGains,
                         const float* heldGains);
    void layerAt (const RingReader& reader, float* (&rings)[2]) noexcept;
    void recordInput (const RangeIo& io, std::pair<float, float> in) noexcept;
    void applySettings (const Settings& settings);
    void applyHoldTransition (bool holdOn, int rangeChannels);
    void scheduleCapture();
    void startCaptureJob();
    void runCaptureSteps();
    std::pair<float, float> mixVoices();
    std::pair<float, float> crossfadeInto (std::pair<float, float> held, std::pair<float, float> fading) noexcept;
    void updateEnvelope();
    void stopVoices();

    void captureUnit();
    int stepsPerChannel() const noexcept;
    int sweepStepCount() const noexcept;
    void beginCapture();
    void sweepStep (int index, int count);
    void silenceEdgeBins (SpectralVoice& voice, int channel, int from, int to) noexcept;
    void prerollStep();
    void commitCapture();

    static int prerollSpectrum (int channel, int back) noexcept;
    void writePrerollSpectra (SpectralVoice& voice, int channel, int first, int end);
    float* clearedSpectrum (int index) noexcept;
    void addChannelFrame (SpectralVoice& voice, int channel, int back, int spectrum);
    bool countAdvance (SpectralVoice& voice) noexcept;
    void synthesiseFrame (SpectralVoice& voice);
    std::pair<float, float> consumeVoice (SpectralVoice& voice);

    // configuration
    std::unique_ptr<RealFft> fft;
    // Not owned. The built-in kernel sets are function-local statics, so they outlive the engine.
    const SpectralKernels* kernels = &SpectralKernels::portable();
    double sampleRate = 44100.0;
    int fftSize = 0;
    int hopSize = 0;
    int numBins = 0;
    int historyMask = 0;
    int preparedChannels = 1;
    std::vector<float> window;
    // The inverse FFT is unnormalised: a 4096-point round trip returns 4096 times the input unless
    // the gain includes inverseScale().
    double synthesisGain = 0.0;
    bool ready = false;

    // buffers
    std::array<std::vector<float>, 2> history;
    CaptureAnalysis analysis;
    std::array<SpectralVoice, 2> voices;
    std::vector<float> silence; // stands in for a missing layer's ring

    // capture job
    bool capturing = false;
    int captureStep = 0;
    int captureVoice = 0;
    int captureChannels = 1;
    int captureChannel = 0;
    int prerollFrames = 3;
    std::uint64_t captureSourceEnd = 0;
    std::uint64_t captureGeneration = 0;
    std::uint64_t nextStepPosition = 0;
    std::uint64_t plannedStartPosition = 0;

    // press tracking
    std::uint64_t sampleCounter = 0;
    std::uint64_t pressPosition = 0;
    std::uint64_t lastCaptureStart = 0;
    std::uint64_t pressGeneration = 0;
    int pressChannels = 1;
    bool capturePending = false;
    bool captureStarted = false;
    bool holdWasOn = false;

    // voice mixing
    int currentVoice = -1;
    // -1 is no valid index into voices, so test for it before indexing.
    int fadingVoice = -1;
    int crossfadeSample = 0;
    int crossfadeLength = 1;
    double crossfadeStart = 0.0;
    double crossfadeValue = 1.0;
    bool crossfadeShortened = false;

    // levels and fades
    float envelope = 0.0f;
    double attackCoefficient = 0.0;
    double releaseCoefficient = 0.0;
    double levelCoefficient = 0.0;
    float lastAttackSeconds = -1.0f;
    float lastReleaseSeconds = -1.0f;
    float dryTarget = 1.0f;
    float effectTarget = 1.0f;
    float dryGain = 1.0f;
    float effectGain = 1.0f;
    bool levelsInitialised = false;
};
