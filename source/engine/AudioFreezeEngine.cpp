#include "engine/AudioFreezeEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;
constexpr double twoPi = juce::MathConstants<double>::twoPi;

constexpr int standardFftOrder = 12;
constexpr int highRateFftOrder = 13;
constexpr int binsPerCaptureStep = 1024;
constexpr int prerollHops = 3;
constexpr int renormaliseInterval = 32;
constexpr std::uint64_t highRateStepInterval = 64;
constexpr double minimumCrossfadeSeconds = 0.01;
constexpr double levelSmoothingSeconds = 0.01;
constexpr double envelopeFloor = 0.00001;
constexpr double rateTolerance = 0.01;

// Sum of the squared periodic Hann windows overlapping at a hop of a quarter frame.
constexpr double windowOverlapSum = 1.5;

bool isNear (double rate, double target) { return std::abs (rate - target) < rateTolerance; }

bool isSupportedRate (double rate)
{
    return isNear (rate, 44100.0) || isNear (rate, 48000.0) || isNear (rate, 88200.0) || isNear (rate, 96000.0);
}

// Maps any phase into [-pi, pi).
double wrapPhase (double x) { return x - twoPi * std::floor ((x + pi) / twoPi); }

// Far beyond any audio (+120 dBFS), yet low enough that the levels, transforms and overlapping
// frames of the held layer can never overflow: the output of a finite input stays finite.
constexpr float maximumInputLevel = 1.0e6f;

float finiteOrZero (float x) { return std::isfinite (x) ? x : 0.0f; }

float limitInput (float x) { return juce::jlimit (-maximumInputLevel, maximumInputLevel, finiteOrZero (x)); }

float clampedOr (float value, float low, float high, float fallback)
{
    return std::isfinite (value) ? juce::jlimit (low, high, value) : fallback;
}
} // namespace

//==============================================================================
void AudioFreezeEngine::prepare (double rate, int inputChannels)
{
    ready = false;
    sampleRate = (std::isfinite (rate) && rate > 0.0) ? rate : 44100.0;

    const bool highRate = isNear (sampleRate, 88200.0) || isNear (sampleRate, 96000.0);
    const int order = highRate ? highRateFftOrder : standardFftOrder;
    fftSize = 1 << order;
    hopSize = fftSize / 4;
    numBins = fftSize / 2 + 1;
    historyMask = 2 * fftSize - 1;
    preparedChannels = juce::jlimit (1, 2, inputChannels);

    fft = std::make_unique<juce::dsp::FFT> (order);

    window.resize ((size_t) fftSize);
    for (int i = 0; i < fftSize; ++i)
        window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (twoPi * i / fftSize));

    const auto frameLength = (size_t) fftSize;
    const auto bins = (size_t) numBins;

    for (int c = 0; c < 2; ++c)
    {
        history[(size_t) c].assign (2 * frameLength, 0.0f);
        synthesisBuffers[(size_t) c].assign (2 * frameLength, 0.0f);
        previousPhases[(size_t) c].assign (bins, 0.0);
        currentPhases[(size_t) c].assign (bins, 0.0);
        phaseValid[(size_t) c].assign (bins, 0);
        captureSnapshot[(size_t) c].assign (frameLength + (size_t) hopSize, 0.0f);

        for (auto& voice : voices)
        {
            voice.magnitudes[(size_t) c].assign (bins, 0.0f);
            voice.phasors[(size_t) c].assign (bins, {});
            voice.advances[(size_t) c].assign (bins, {});
            voice.outputRing[(size_t) c].assign (frameLength, 0.0f);
        }
    }

    analysisBuffer.assign (2 * frameLength, 0.0f);

    // An impulse must come back unchanged from a forward and inverse transform:
    // the synthesis relies on that layout and scaling.
    auto& probe = synthesisBuffers[0];
    std::fill (probe.begin(), probe.end(), 0.0f);
    probe[0] = 1.0f;
    fft->performRealOnlyForwardTransform (probe.data(), true);
    fft->performRealOnlyInverseTransform (probe.data());

    const double impulse = probe[0];
    const bool quiet = std::all_of (probe.begin() + 1, probe.begin() + fftSize, [] (float x) { return std::abs (x) < 0.0001f; });

    if (isSupportedRate (sampleRate) && std::isfinite (impulse) && std::abs (impulse - 1.0) < 0.0001)
    {
        ready = quiet;
        synthesisGain = quiet ? 1.0 / (windowOverlapSum * impulse) : 0.0;
    }
    else
    {
        ready = false;
        synthesisGain = 0.0;
    }

    levelCoefficient = std::exp (-1.0 / (sampleRate * levelSmoothingSeconds));

    reset();
}

void AudioFreezeEngine::reset()
{
    for (auto& ring : history)
        std::fill (ring.begin(), ring.end(), 0.0f);

    stopVoices();

    capturing = false;
    capturePending = false;
    captureStarted = false;
    holdWasOn = false;
    levelsInitialised = false;

    sampleCounter = 0;
    pressPosition = 0;
    lastCaptureStart = 0;
    pressGeneration = 0;

    envelope = 0.0f;
    lastAttackSeconds = -1.0f;
    lastReleaseSeconds = -1.0f;
}

//==============================================================================
void AudioFreezeEngine::processRange (juce::AudioBuffer<float>& buffer,
                                      int startSample,
                                      int numSamples,
                                      int numInputChannels,
                                      int numOutputChannels,
                                      const Settings& settings)
{
    juce::ScopedNoDenormals noDenormals;

    const int length = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    const int start = startSample < 0 ? 0 : juce::jmin (startSample, length);
    const int count = numSamples < 0 ? 0 : juce::jmin (numSamples, length - start);
    const int inputs = numInputChannels < 0 ? 0 : juce::jmin (numInputChannels, channels, 2);
    const int outputs = numOutputChannels < 0 ? 0 : juce::jmin (numOutputChannels, channels);

    applySettings (settings);
    applyHoldTransition (settings.holdOn, inputs == 1 ? 1 : preparedChannels);

    if (count == 0)
        return;

    const float* input[2] = { nullptr, nullptr };
    for (int c = 0; c < inputs; ++c)
        input[c] = buffer.getReadPointer (c);

    float* output[2] = { nullptr, nullptr };
    for (int c = 0; c < juce::jmin (outputs, 2); ++c)
        output[c] = buffer.getWritePointer (c);

    const bool recordHistory = ! history[0].empty();

    for (int i = start; i < start + count; ++i)
    {
        const float in0 = inputs > 0 ? limitInput (input[0][i]) : 0.0f;
        const float in1 = inputs > 1 ? limitInput (input[1][i]) : in0;

        scheduleCapture();
        const auto held = mixVoices();
        updateEnvelope();

        dryGain = (float) (dryTarget + (dryGain - dryTarget) * levelCoefficient);
        effectGain = (float) (effectTarget + (effectGain - effectTarget) * levelCoefficient);
        const float heldGain = effectGain * envelope;

        if (outputs == 1)
        {
            const float dry = inputs == 2 ? (in0 + in1) * 0.5f : in0;
            output[0][i] = dry * dryGain + ((held.first + held.second) * 0.5f) * heldGain;
        }
        else if (outputs >= 2)
        {
            output[0][i] = in0 * dryGain + held.first * heldGain;
            output[1][i] = in1 * dryGain + held.second * heldGain;
        }

        if (recordHistory)
        {
            const auto index = (size_t) (sampleCounter & (std::uint64_t) historyMask);
            history[0][index] = in0;
            history[1][index] = in1;
        }

        ++sampleCounter;
    }

    // Channels past the stereo pair carry nothing; they are never read as input.
    for (int c = 2; c < outputs; ++c)
        juce::FloatVectorOperations::clear (buffer.getWritePointer (c, start), count);
}

bool AudioFreezeEngine::isHighRate() const noexcept { return fftSize == (1 << highRateFftOrder); }

void AudioFreezeEngine::applySettings (const Settings& settings)
{
    dryTarget = clampedOr (settings.dryAmount, 0.0f, 1.25f, 1.0f);
    effectTarget = clampedOr (settings.effectAmount, 0.0f, 1.25f, 0.0f);

    if (! levelsInitialised)
    {
        dryGain = dryTarget;
        effectGain = effectTarget;
        levelsInitialised = true;
    }

    const float attack = clampedOr (settings.attackSeconds, 0.001f, 2.0f, 0.02f);
    const float release = clampedOr (settings.releaseSeconds, 0.001f, 5.0f, 0.25f);

    if (attack != lastAttackSeconds)
    {
        lastAttackSeconds = attack;
        attackCoefficient = std::exp (-1.0 / (attack * sampleRate));
    }

    if (release != lastReleaseSeconds)
    {
        lastReleaseSeconds = release;
        releaseCoefficient = std::exp (-1.0 / (release * sampleRate));
    }
}

void AudioFreezeEngine::applyHoldTransition (bool holdOn, int rangeChannels)
{
    if (holdOn && ! holdWasOn && ready)
    {
        ++pressGeneration;
        capturing = false;
        capturePending = true;
        pressPosition = sampleCounter;
        pressChannels = rangeChannels;

        // The next capture waits for the crossfade, so a press hurries it along, once.
        if (fadingVoice >= 0 && ! crossfadeShortened)
        {
            crossfadeStart = crossfadeValue;
            crossfadeSample = 0;
            crossfadeLength = juce::jmax (1, (int) std::ceil (sampleRate * minimumCrossfadeSeconds));
            crossfadeShortened = true;
        }
    }
    else if (! holdOn && (capturePending || capturing))
    {
        ++pressGeneration;
        capturing = false;
        capturePending = false;
    }

    holdWasOn = holdOn;
}

void AudioFreezeEngine::scheduleCapture()
{
    if (isHighRate() && sampleCounter % highRateStepInterval != 0)
        return;

    if (capturing)
    {
        runCaptureSteps();
        return;
    }

    if (! capturePending || fadingVoice >= 0)
        return;

    if (captureStarted && sampleCounter - lastCaptureStart < (std::uint64_t) hopSize)
        return;

    // Past three hops the history ring no longer holds all the audio before the press.
    if (sampleCounter - pressPosition > 3 * (std::uint64_t) hopSize)
    {
        capturePending = false;
        return;
    }

    startCaptureJob();
    runCaptureSteps();
}

void AudioFreezeEngine::startCaptureJob()
{
    captureVoice = currentVoice == 0 ? 1 : 0;
    captureState = 0;
    captureChannels = pressChannels;
    captureChannel = 0;
    captureBin = 1;
    prerollFrames = prerollHops;
    captureSourceEnd = pressPosition;
    captureGeneration = pressGeneration;
    nextStepPosition = sampleCounter;

    std::uint64_t delay = 0;

    if (isHighRate())
    {
        const int stepsPerChannel = ((numBins + 1021) / binsPerCaptureStep) * 2 + 6;
        delay = (std::uint64_t) (stepsPerChannel * pressChannels) * highRateStepInterval - highRateStepInterval;
    }

    plannedStartPosition = sampleCounter + delay;
    capturing = true;
    capturePending = false;
    captureStarted = true;
    lastCaptureStart = sampleCounter;
}

void AudioFreezeEngine::runCaptureSteps()
{
    if (! isHighRate())
    {
        while (capturing)
            captureUnit();

        return;
    }

    if (sampleCounter == nextStepPosition)
    {
        captureUnit();
        nextStepPosition += highRateStepInterval;
    }
    else
    {
        capturing = false;
    }
}

std::pair<float, float> AudioFreezeEngine::mixVoices()
{
    auto held = currentVoice >= 0 ? consumeVoice (voices[(size_t) currentVoice]) : std::pair<float, float> {};

    if (fadingVoice < 0)
        return held;

    const auto fading = consumeVoice (voices[(size_t) fadingVoice]);

    ++crossfadeSample;
    const double t = juce::jmin ((double) crossfadeSample / crossfadeLength, 1.0);
    crossfadeValue = crossfadeStart + (1.0 - crossfadeStart) * t * t * (3.0 - 2.0 * t);

    held.first = (float) (held.first * crossfadeValue + fading.first * (1.0 - crossfadeValue));
    held.second = (float) (held.second * crossfadeValue + fading.second * (1.0 - crossfadeValue));

    if (t == 1.0)
    {
        voices[(size_t) fadingVoice].active = false;
        fadingVoice = -1;
        crossfadeValue = 1.0;
        crossfadeShortened = false;
    }

    return held;
}

void AudioFreezeEngine::updateEnvelope()
{
    if (holdWasOn && currentVoice >= 0)
    {
        envelope = (float) (1.0 + ((double) envelope - 1.0) * attackCoefficient);
        return;
    }

    const double decayed = (double) envelope * releaseCoefficient;

    if (decayed >= envelopeFloor)
    {
        envelope = (float) decayed;
        return;
    }

    envelope = 0.0f;

    if (currentVoice >= 0)
        stopVoices();
}

void AudioFreezeEngine::stopVoices()
{
    for (auto& voice : voices)
    {
        voice.readPosition = 0;
        voice.samplesUntilFrame = 0;
        voice.framesSinceRenormalise = 0;
        voice.active = false;
    }

    currentVoice = -1;
    fadingVoice = -1;
    crossfadeStart = 0.0;
    crossfadeValue = 1.0;
    crossfadeShortened = false;
}

//==============================================================================
void AudioFreezeEngine::captureUnit()
{
    switch (captureState)
    {
        case 0:
            if (captureChannel == 0)
                beginCapture();

            analyseFrame (0);
            captureBin = 1;
            captureState = 1;
            break;

        case 1:
            storeEarlierPhases();
            break;

        case 2:
            analyseFrame (hopSize);
            captureBin = 1;
            captureState = 3;
            break;

        case 3:
            storeLaterBins();
            break;

        case 4:
            prerollStep();
            break;

        default:
            break;
    }
}

void AudioFreezeEngine::beginCapture()
{
    auto& voice = voices[(size_t) captureVoice];
    voice.active = false;
    voice.numChannels = captureChannels;
    voice.readPosition = 0;
    voice.samplesUntilFrame = hopSize;
    voice.framesSinceRenormalise = 0;

    for (auto& ring : voice.outputRing)
        std::fill (ring.begin(), ring.end(), 0.0f);

    // Everything the job analyses is copied now, so later steps never read the live history.
    const auto snapshotLength = (std::int64_t) (fftSize + hopSize);
    const auto firstPosition = (std::int64_t) captureSourceEnd - snapshotLength;

    for (int c = 0; c < captureChannels; ++c)
    {
        for (std::int64_t j = 0; j < snapshotLength; ++j)
        {
            const auto position = firstPosition + j;
            const bool recorded = position >= 0 && (std::uint64_t) position < sampleCounter;
            captureSnapshot[(size_t) c][(size_t) j] = recorded ? history[(size_t) c][(size_t) (position & historyMask)] : 0.0f;
        }
    }
}

void AudioFreezeEngine::analyseFrame (int offset)
{
    std::fill (analysisBuffer.begin(), analysisBuffer.end(), 0.0f);

    const auto& snapshot = captureSnapshot[(size_t) captureChannel];
    for (int i = 0; i < fftSize; ++i)
        analysisBuffer[(size_t) i] = snapshot[(size_t) (offset + i)] * window[(size_t) i];

    fft->performRealOnlyForwardTransform (analysisBuffer.data(), true);
}

AudioFreezeEngine::AnalysisBin AudioFreezeEngine::readAnalysisBin (int bin) const noexcept
{
    AnalysisBin result;
    result.re = analysisBuffer[(size_t) (2 * bin)];
    result.im = analysisBuffer[(size_t) (2 * bin + 1)];
    result.valid = std::isfinite (result.re) && std::isfinite (result.im) && (result.re != 0.0 || result.im != 0.0);
    result.phase = result.valid ? std::atan2 (result.im, result.re) : 0.0;
    return result;
}

int AudioFreezeEngine::binPassEnd() const noexcept { return juce::jmin (captureBin + binsPerCaptureStep, numBins - 1); }

void AudioFreezeEngine::storeEarlierPhases()
{
    const auto c = (size_t) captureChannel;
    const int end = binPassEnd();

    for (int k = captureBin; k < end; ++k)
    {
        const auto bin = readAnalysisBin (k);
        previousPhases[c][(size_t) k] = bin.phase;
        phaseValid[c][(size_t) k] = bin.valid ? 1 : 0;
    }

    captureBin = end;

    if (end == numBins - 1)
        captureState = 2;
}

void AudioFreezeEngine::storeLaterBins()
{
    const auto c = (size_t) captureChannel;
    auto& voice = voices[(size_t) captureVoice];
    const int end = binPassEnd();

    // The later frame starts N samples before the press; the voice's first frame sounds at the planned start.
    const double framesAhead = (double) (plannedStartPosition - captureSourceEnd + (std::uint64_t) fftSize) / hopSize;

    for (int k = captureBin; k < end; ++k)
    {
        const auto index = (size_t) k;
        const auto bin = readAnalysisBin (k);

        const auto magnitude = bin.valid ? (float) std::hypot (bin.re, bin.im) : 0.0f;
        voice.magnitudes[c][index] = std::isfinite (magnitude) ? magnitude : 0.0f;

        currentPhases[c][index] = bin.phase;
        const bool both = phaseValid[c][index] != 0 && bin.valid;
        phaseValid[c][index] = both ? 1 : 0;

        // The phase difference between the frames refines the bin's frequency.
        const double expected = twoPi * k * hopSize / fftSize;
        double advance = expected;
        if (both)
            advance = expected + wrapPhase (bin.phase - previousPhases[c][index] - expected);

        const double rotation = wrapPhase (advance);
        const double cosine = std::cos (rotation);
        const double sine = std::sin (rotation);
        voice.advances[c][index] = std::complex<double> (cosine, sine) / std::hypot (cosine, sine);

        const double startPhase = wrapPhase (advance * framesAhead + bin.phase);
        voice.phasors[c][index] = { std::cos (startPhase), std::sin (startPhase) };
    }

    captureBin = end;

    if (end != numBins - 1)
        return;

    // DC and Nyquist are never resynthesised. The Hann window spreads each into its
    // neighbour bin as well, which would otherwise bring a third of them back.
    voice.magnitudes[c][0] = 0.0f;
    voice.magnitudes[c][1] = 0.0f;
    voice.magnitudes[c][(size_t) (numBins - 2)] = 0.0f;
    voice.magnitudes[c][(size_t) (numBins - 1)] = 0.0f;

    ++captureChannel;

    if (captureChannel < captureChannels)
    {
        captureState = 0;
        return;
    }

    captureChannel = 0;
    captureState = 4;
}

void AudioFreezeEngine::prerollStep()
{
    auto& voice = voices[(size_t) captureVoice];
    addChannelFrame (voice, captureChannel, prerollFrames);

    if (++captureChannel < captureChannels)
        return;

    captureChannel = 0;
    const int offset = prerollFrames;
    prerollFrames = offset - 1;

    if (offset > 0)
        return;

    advancePhase (voice);
    commitCapture();
}

void AudioFreezeEngine::commitCapture()
{
    const bool current = captureGeneration == pressGeneration && holdWasOn && sampleCounter == plannedStartPosition;

    if (current)
    {
        if (currentVoice >= 0)
        {
            fadingVoice = currentVoice;
            crossfadeSample = 0;
            crossfadeStart = 0.0;
            crossfadeValue = 0.0;
            crossfadeShortened = false;
            const double seconds = juce::jmax ((double) lastAttackSeconds, minimumCrossfadeSeconds);
            crossfadeLength = juce::jmax (1, (int) std::ceil (seconds * sampleRate));
        }

        currentVoice = captureVoice;
        voices[(size_t) captureVoice].active = true;
    }

    capturing = false;
}

//==============================================================================
void AudioFreezeEngine::addChannelFrame (SpectralVoice& voice, int channel, int back)
{
    const auto c = (size_t) channel;
    auto& frame = synthesisBuffers[c];
    std::fill (frame.begin(), frame.end(), 0.0f);

    const auto& magnitudes = voice.magnitudes[c];
    const auto& phasors = voice.phasors[c];
    const auto& advances = voice.advances[c];

    for (int k = 1; k < numBins - 1; ++k)
    {
        const auto index = (size_t) k;
        auto z = phasors[index];

        // Turn the phase back to that of the frame starting `back` hops earlier.
        for (int hop = 0; hop < back; ++hop)
            z *= std::conj (advances[index]);

        frame[2 * index] = (float) (magnitudes[index] * z.real());
        frame[2 * index + 1] = (float) (magnitudes[index] * z.imag());
    }

    fft->performRealOnlyInverseTransform (frame.data());

    // A frame started before the voice contributes only its tail.
    const int offset = back * hopSize;
    const int ringMask = fftSize - 1;
    auto& ring = voice.outputRing[c];

    for (int j = 0; j < fftSize - offset; ++j)
    {
        const auto n = (size_t) (offset + j);
        const auto sample = (float) ((double) (frame[n] * window[n]) * synthesisGain);

        if (std::isfinite (sample))
            ring[(size_t) ((voice.readPosition + j) & ringMask)] += sample;
    }
}

void AudioFreezeEngine::advancePhase (SpectralVoice& voice)
{
    const bool renormalise = ++voice.framesSinceRenormalise >= renormaliseInterval;
    if (renormalise)
        voice.framesSinceRenormalise = 0;

    if (voice.numChannels < 1 || numBins < 3)
        return;

    for (int c = 0; c < juce::jmin (voice.numChannels, 2); ++c)
    {
        auto& phasors = voice.phasors[(size_t) c];
        const auto& advances = voice.advances[(size_t) c];

        for (int k = 1; k < numBins - 1; ++k)
        {
            auto z = phasors[(size_t) k] * advances[(size_t) k];

            // Keeps rounding drift from changing the held level over a long hold.
            if (renormalise)
                z /= std::hypot (z.real(), z.imag());

            phasors[(size_t) k] = z;
        }
    }
}

std::pair<float, float> AudioFreezeEngine::consumeVoice (SpectralVoice& voice)
{
    if (! voice.active)
        return {};

    const int channels = juce::jmin (voice.numChannels, 2);

    if (voice.samplesUntilFrame == 0)
    {
        for (int c = 0; c < channels; ++c)
            addChannelFrame (voice, c, 0);

        advancePhase (voice);
        voice.samplesUntilFrame = hopSize;
    }

    float out[2] = { 0.0f, 0.0f };

    for (int c = 0; c < channels; ++c)
    {
        auto& value = voice.outputRing[(size_t) c][(size_t) voice.readPosition];
        out[c] = finiteOrZero (value);
        value = 0.0f;
    }

    voice.readPosition = (voice.readPosition + 1) & (fftSize - 1);
    --voice.samplesUntilFrame;

    if (channels == 1)
        return { out[0], out[0] };

    return { out[0], out[1] };
}
