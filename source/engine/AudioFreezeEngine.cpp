#include "engine/AudioFreezeEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;

constexpr int standardFftOrder = 12;
constexpr int highRateFftOrder = 13;
constexpr int binsPerCaptureStep = 1024;
constexpr int prerollHops = 3;
static_assert (prerollHops + 1 == SpectralKernels::turnedSpectra, "one turned spectrum per pre-roll frame");

// The synthesis's spectrum, then each channel's pre-roll spectra.
constexpr int synthesisSpectrum = 0;
// Space is reserved for two channels whatever the input: with four spectra each, slots 1 to 4
// serve the first channel and 5 to 8 the second.
constexpr int prerollSpectra = 2 * SpectralKernels::turnedSpectra;
// Counted in frames: 32 hops of 1024 samples are 32768 samples, about 0.68 s at 48 kHz.
constexpr int renormaliseInterval = 32;
// Samples between two capture steps at the high rates, which spreads the larger analysis out
// instead of doing it all within one sample.
constexpr std::uint64_t highRateStepInterval = 64;
constexpr double minimumCrossfadeSeconds = 0.01;
constexpr double levelSmoothingSeconds = 0.01;
// 100 dB below full level. A release of 0.25 s starting at 1 needs about 11.5 time constants to
// get here, roughly 2.9 s.
constexpr double envelopeFloor = 0.00001;
constexpr double rateTolerance = 0.01;

// Samples whose levels are stepped ahead of mixing them.
constexpr int levelChunk = 64;

// Sum of the squared periodic Hann windows overlapping at a hop of a quarter frame.
constexpr double windowOverlapSum = 1.5;

bool isNear (double rate, double target) { return std::abs (rate - target) < rateTolerance; }

// At other rates prepare leaves ready false: the dry signal still passes, but a press starts no
// capture.
bool isSupportedRate (double rate)
{
    return isNear (rate, 44100.0) || isNear (rate, 48000.0) || isNear (rate, 88200.0) || isNear (rate, 96000.0);
}

// Far beyond any audio (+120 dBFS), yet low enough that the levels, transforms and overlapping
// frames of the held layer can never overflow: the output of a finite input stays finite.
constexpr float maximumInputLevel = 1.0e6f;

float finiteOrZero (float x) { return std::isfinite (x) ? x : 0.0f; }

// The finite test comes first, so infinity becomes 0 and not the limit, while 2.0e6 becomes 1.0e6.
float limitInput (float x) { return juce::jlimit (-maximumInputLevel, maximumInputLevel, finiteOrZero (x)); }

// One step of the fade-in towards 1.
float attackStep (float envelope, double coefficient) { return (float) (1.0 + ((double) envelope - 1.0) * coefficient); }

// One step of a level's one-pole smoothing towards its target.
float smoothLevel (float gain, float target, double coefficient) { return (float) (target + (gain - target) * coefficient); }

// Weight of the current layer at a crossfade's given sample: a smoothstep from where it started.
double crossfadeWeight (double start, int sample, int length)
{
    // Halfway through, t is 0.5 and the smoothstep is 0.5: a fade started at 0 has weight 0.5, one
    // restarted at 0.4 has 0.7. The cap at 1 keeps the weight from turning back past the end.
    const double t = juce::jmin ((double) sample / length, 1.0);
    return start + (1.0 - start) * t * t * (3.0 - 2.0 * t);
}

std::pair<float, float> blendLayers (std::pair<float, float> held, std::pair<float, float> fading, double weight)
{
    return { (float) (held.first * weight + fading.first * (1.0 - weight)),
             (float) (held.second * weight + fading.second * (1.0 - weight)) };
}

float clampedOr (float value, float low, float high, float fallback)
{
    // NaN and both infinities take the fallback; only finite values are clamped.
    return std::isfinite (value) ? juce::jlimit (low, high, value) : fallback;
}

} // namespace

// Reads a voice's rings one sample at a time, clearing what it reads. No voice, or
// an inactive one, reads as silence and is left unchanged.
struct AudioFreezeEngine::RingReader
{
    // The reader moves its own copy of the position. The voice keeps the old one until finish, so
    // each reader has to be finished once with the number of samples read; otherwise the next
    // reader starts on slots that are already cleared.
    RingReader (SpectralVoice* voiceToRead, int ringSize) :
        voice (voiceToRead != nullptr && voiceToRead->active ? voiceToRead : nullptr),
        channels (voice != nullptr ? juce::jmin (voice->numChannels, 2) : 0),
        position (voice != nullptr ? voice->readPosition : 0),
        mask (ringSize - 1)
    {
        for (int c = 0; c < channels; ++c)
            rings[c] = voice->outputRing[(size_t) c].data();
    }

    std::pair<float, float> next() noexcept
    {
        float out[2] = { 0.0f, 0.0f };

        for (int c = 0; c < channels; ++c)
        {
            out[c] = finiteOrZero (rings[c][position]);
            // Frames are added into the ring, not written over it, so a slot has to be empty again
            // by the time the ring comes round.
            rings[c][position] = 0.0f;
        }

        position = (position + 1) & mask;
        // A one-channel voice sounds on both sides.
        return { out[0], channels == 1 ? out[0] : out[1] };
    }

    // Hands the read position back to the voice after `count` reads.
    void finish (int count) const noexcept
    {
        if (voice == nullptr)
            return;

        voice->readPosition = position;
        voice->samplesUntilFrame -= count;
    }

    SpectralVoice* voice;
    float* rings[2] = { nullptr, nullptr };
    int channels;
    int position;
    int mask;
};

//==============================================================================
void AudioFreezeEngine::prepare (double rate, int inputChannels, const SpectralKernels& maths)
{
    ready = false;
    kernels = &maths;
    sampleRate = (std::isfinite (rate) && rate > 0.0) ? rate : 44100.0;

    const bool highRate = isNear (sampleRate, 88200.0) || isNear (sampleRate, 96000.0);
    const int order = highRate ? highRateFftOrder : standardFftOrder;
    fftSize = 1 << order;
    hopSize = fftSize / 4;
    numBins = fftSize / 2 + 1;
    historyMask = 2 * fftSize - 1;
    preparedChannels = juce::jlimit (1, 2, inputChannels);

    fft = std::make_unique<RealFft> (order, 1 + prerollSpectra, CaptureAnalysis::maxChannels * CaptureAnalysis::framesPerChannel);

    window.resize ((size_t) fftSize);
    for (int i = 0; i < fftSize; ++i)
        window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (twoPi * i / fftSize));

    analysis.prepare (*fft, maths, window.data());

    const auto frameLength = (size_t) fftSize;
    const auto bins = (size_t) numBins;

    for (int c = 0; c < 2; ++c)
    {
        history[(size_t) c].assign (2 * frameLength, 0.0f);

        for (auto& voice : voices)
        {
            voice.magnitudes[(size_t) c].assign (bins, 0.0f);
            voice.phasors[(size_t) c].assign (bins, {});
            voice.advances[(size_t) c].assign (bins, {});
            voice.outputRing[(size_t) c].assign (frameLength, 0.0f);
        }
    }

    silence.assign ((size_t) levelChunk, 0.0f);

    // An impulse must come back unchanged from a forward and inverse transform:
    // the synthesis relies on that layout and scaling.
    auto* probe = fft->forwardInput();
    std::fill (probe, probe + fftSize, 0.0f);
    probe[0] = 1.0f;
    fft->performForward();
    std::copy (fft->forwardOutput(), fft->forwardOutput() + fftSize + 2, fft->inverseInput());
    fft->performInverse();

    const auto* result = fft->inverseOutput();
    const float scale = fft->inverseScale();
    const double impulse = result[0] * scale;
    const bool quiet = std::all_of (result + 1, result + fftSize, [scale] (float x) { return std::abs (x * scale) < 0.0001f; });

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

    // The voices' rings may keep old samples: an inactive voice is not read, and beginCapture
    // clears the rings before the slot plays again.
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
    // Lower than any clamped time, so the next applySettings computes both coefficients afresh.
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
    // A start of 500 with 100 samples in a buffer of 512 leaves 12 to process; negative values
    // count as 0.
    const int start = startSample < 0 ? 0 : juce::jmin (startSample, length);
    const int count = numSamples < 0 ? 0 : juce::jmin (numSamples, length - start);
    const int inputs = numInputChannels < 0 ? 0 : juce::jmin (numInputChannels, channels, 2);
    const int outputs = numOutputChannels < 0 ? 0 : juce::jmin (numOutputChannels, channels);

    // Both calls act at the first sample of the range, and before the early return, so an empty
    // range still registers a press or a release. A hold change lands on an exact sample only if a
    // range begins there.
    applySettings (settings);
    applyHoldTransition (settings.holdOn, inputs == 1 ? 1 : preparedChannels);

    if (count == 0)
        return;

    RangeIo io;
    io.inputs = inputs;
    io.outputs = outputs;
    io.recordHistory = ! history[0].empty();

    for (int c = 0; c < inputs; ++c)
        io.input[c] = buffer.getReadPointer (c);

    for (int c = 0; c < juce::jmin (outputs, 2); ++c)
        io.output[c] = buffer.getWritePointer (c);

    for (int i = start; i < start + count;)
    {
        // Zero means that this sample has capture, frame or crossfade work to do and must go
        // through processSample. A run may also end early when the layers stop, in which case the
        // loop simply measures again from there.
        const int steady = steadyRunLength (start + count - i);

        if (steady > 0)
        {
            i += processSteadyRun (io, i, steady);
        }
        else
        {
            processSample (io, i);
            ++i;
        }
    }

    // Channels past the stereo pair carry nothing; they are never read as input.
    for (int c = 2; c < outputs; ++c)
        juce::FloatVectorOperations::clear (buffer.getWritePointer (c, start), count);
}

std::pair<float, float> AudioFreezeEngine::RangeIo::read (int i) const noexcept
{
    // A single input is copied to both sides, and no input reads as silence.
    const float in0 = inputs > 0 ? limitInput (input[0][i]) : 0.0f;
    const float in1 = inputs > 1 ? limitInput (input[1][i]) : in0;
    return { in0, in1 };
}

void AudioFreezeEngine::RangeIo::write (int i,
                                        std::pair<float, float> in,
                                        std::pair<float, float> held,
                                        float dryGain,
                                        float heldGain) const noexcept
{
    if (outputs == 1)
    {
        // One output gets the average of two inputs, so 0.8 and 0.2 become 0.5. With one input the
        // sample is taken as it is. The held pair is always averaged, which leaves a one-channel
        // voice unchanged.
        const float dry = inputs == 2 ? (in.first + in.second) * 0.5f : in.first;
        output[0][i] = dry * dryGain + ((held.first + held.second) * 0.5f) * heldGain;
    }
    else if (outputs >= 2)
    {
        output[0][i] = in.first * dryGain + held.first * heldGain;
        output[1][i] = in.second * dryGain + held.second * heldGain;
    }
}

void AudioFreezeEngine::recordInput (const RangeIo& io, std::pair<float, float> in) noexcept
{
    // With no history allocated there is nothing to store, but the clock still has to move.
    if (io.recordHistory)
    {
        const auto index = (size_t) (sampleCounter & (std::uint64_t) historyMask);
        history[0][index] = in.first;
        history[1][index] = in.second;
    }

    ++sampleCounter;
}

void AudioFreezeEngine::processSample (const RangeIo& io, int i)
{
    // The input is read before the output is written, since both may share a buffer. It is
    // recorded last, so a capture's source ends just before the press sample. Scheduling precedes
    // mixing, so a voice committed here is heard from this very sample.
    const auto in = io.read (i);

    scheduleCapture();
    const auto held = mixVoices();
    updateEnvelope();

    dryGain = smoothLevel (dryGain, dryTarget, levelCoefficient);
    effectGain = smoothLevel (effectGain, effectTarget, levelCoefficient);

    io.write (i, in, held, dryGain, effectGain * envelope);
    recordInput (io, in);
}

int AudioFreezeEngine::steadyRunLength (int available) const noexcept
{
    // Scheduling has to look at the clock on each sample while a capture waits or runs, so no fast
    // run is allowed then.
    if (capturing || capturePending)
        return 0;

    int length = available;

    // A run stops where a voice needs its next frame. Once processSample has made a frame and used
    // one sample of a 1024-sample hop, 1023 are left for the run; then the count is 0 and
    // processSample takes over again.
    for (const int slot : { currentVoice, fadingVoice })
        if (slot >= 0 && voices[(size_t) slot].active)
            length = juce::jmin (length, voices[(size_t) slot].samplesUntilFrame);

    // The sample that ends a crossfade retires the fading voice.
    if (fadingVoice >= 0)
        length = juce::jmin (length, crossfadeLength - crossfadeSample - 1);

    return juce::jmax (0, length);
}

int AudioFreezeEngine::processSteadyRun (const RangeIo& io, int first, int length)
{
    RingReader currentReader (currentVoice >= 0 ? &voices[(size_t) currentVoice] : nullptr, fftSize);
    RingReader fadingReader (fadingVoice >= 0 ? &voices[(size_t) fadingVoice] : nullptr, fftSize);

    const bool crossfading = fadingVoice >= 0;
    // The same test as in updateEnvelope. The two paths have to agree, or the fade would depend on
    // how the range is split into runs.
    const bool attacking = holdWasOn && currentVoice >= 0;
    const bool stereo = io.inputs == 2 && io.outputs >= 2 && io.recordHistory;
    bool stopping = false;

    // Working copies, so that writing the output cannot make the compiler reload them. A level
    // whose next step returns the same value keeps it for the rest of the range.
    float dry = dryGain, effect = effectGain, fade = envelope;
    bool drySteady = false, effectSteady = false, fadeSteady = false;
    int fadeSample = crossfadeSample;
    double fadeWeight = crossfadeValue;
    std::array<float, levelChunk> dryGains {}, heldGains {};
    int i = first;

    while (i < first + length && ! stopping)
    {
        // Once nothing changes from sample to sample, the rest of the run needs one fixed gain per
        // layer and no chunks.
        if (drySteady && effectSteady && fadeSteady && ! crossfading && stereo)
        {
            mixSettledStretch (io, i, first + length - i, currentReader, dry, effect * fade);
            i = first + length;
            break;
        }

        // The levels' one-pole steps for a chunk of samples first: they form a chain from one
        // sample to the next, and the mixing after them then forms none.
        int count = juce::jmin (levelChunk, first + length - i);

        for (int j = 0; j < count; ++j)
        {
            if (! fadeSteady)
            {
                float next = 0.0f;

                if (attacking)
                {
                    next = attackStep (fade, attackCoefficient);
                }
                else
                {
                    const double decayed = (double) fade * releaseCoefficient;
                    next = decayed >= envelopeFloor ? (float) decayed : 0.0f;
                    // Without a voice there is nothing to stop: the fade just reaches 0 and then
                    // counts as steady.
                    stopping = decayed < envelopeFloor && currentVoice >= 0;
                }

                // Compares the rounded float results. A one-pole step can stall slightly short of
                // its target, and from then on further steps would return the same value.
                fadeSteady = next == fade && ! stopping;
                fade = next;
            }

            if (! drySteady)
            {
                const float next = smoothLevel (dry, dryTarget, levelCoefficient);
                drySteady = next == dry;
                dry = next;
            }

            if (! effectSteady)
            {
                const float next = smoothLevel (effect, effectTarget, levelCoefficient);
                effectSteady = next == effect;
                effect = next;
            }

            dryGains[(size_t) j] = dry;
            heldGains[(size_t) j] = effect * fade;

            // The layers stop after the sample whose fade falls below the floor.
            if (stopping)
                count = j + 1;
        }

        if (stereo)
        {
            mixStereoChunk (io,
                            i,
                            count,
                            currentReader,
                            crossfading ? &fadingReader : nullptr,
                            fadeSample,
                            dryGains.data(),
                            heldGains.data());
            // mixStereoChunk works on a copy of this counter, so it is moved on here. The weight
            // is then recomputed for the last sample mixed, the same value the per-sample branch
            // would have left; a press that shortens the fade continues from it.
            fadeSample += crossfading ? count : 0;
            fadeWeight = crossfading ? crossfadeWeight (crossfadeStart, fadeSample, crossfadeLength) : fadeWeight;
        }
        else
        {
            for (int j = 0; j < count; ++j)
            {
                const auto in = io.read (i + j);
                auto held = currentReader.next();

                if (crossfading)
                {
                    fadeWeight = crossfadeWeight (crossfadeStart, ++fadeSample, crossfadeLength);
                    held = blendLayers (held, fadingReader.next(), fadeWeight);
                }

                io.write (i + j, in, held, dryGains[(size_t) j], heldGains[(size_t) j]);
                recordInput (io, in);
            }
        }

        i += count;
    }

    // The readers are finished before stopVoices below, since finishing writes the old positions
    // into the voices and would undo their reset.
    currentReader.finish (i - first);
    fadingReader.finish (i - first);
    crossfadeSample = fadeSample;
    crossfadeValue = fadeWeight;
    dryGain = dry;
    effectGain = effect;
    envelope = fade;

    if (stopping)
        stopVoices();

    return i - first;
}

namespace
{
// Where one stretch of stereo samples lives: the input and output channels, the layers'
// rings (silence for a missing layer, one ring twice for a one-channel layer) and the history.
struct StereoStretch
{
    const float* input[2];
    float* output[2];
    float* current[2];
    float* fading[2];
    float* history[2];
};

// The input and the output may be the same channels, each sample read before it is written,
// and the rings and history are the engine's own, so no iteration depends on another and
// the loop vectorises.
template <bool crossfade>
void mixStereoSamples (const StereoStretch& at,
                       int count,
                       int fadeSample,
                       double fadeStart,
                       int fadeLength,
                       const float* dryGains,
                       const float* heldGains) noexcept
{
#pragma GCC ivdep
    for (int j = 0; j < count; ++j)
    {
        const float in0 = limitInput (at.input[0][j]);
        const float in1 = limitInput (at.input[1][j]);
        std::pair<float, float> held { finiteOrZero (at.current[0][j]), finiteOrZero (at.current[1][j]) };
        // Both sides are read before either is cleared. For a one-channel layer they point to the
        // same slot, and clearing the first too early would silence the second.
        at.current[0][j] = 0.0f;
        at.current[1][j] = 0.0f;

        if (crossfade)
        {
            const std::pair<float, float> fading { finiteOrZero (at.fading[0][j]), finiteOrZero (at.fading[1][j]) };
            at.fading[0][j] = 0.0f;
            at.fading[1][j] = 0.0f;
            // The extra 1 matches crossfadeInto, which counts a sample before weighing it, so both
            // paths give the same weight at the same sample.
            held = blendLayers (held, fading, crossfadeWeight (fadeStart, fadeSample + j + 1, fadeLength));
        }

        at.output[0][j] = in0 * dryGains[j] + held.first * heldGains[j];
        at.output[1][j] = in1 * dryGains[j] + held.second * heldGains[j];
        at.history[0][j] = in0;
        at.history[1][j] = in1;
    }
}
} // namespace

void AudioFreezeEngine::mixStereoChunk (const RangeIo& io,
                                        int first,
                                        int count,
                                        RingReader& current,
                                        RingReader* fading,
                                        int fadeSample,
                                        const float* dryGains,
                                        const float* heldGains)
{
    const int historyLength = historyMask + 1;
    const int ringLength = fftSize;

    for (int done = 0; done < count;)
    {
        const int i = first + done;
        const int historyIndex = (int) (sampleCounter & (std::uint64_t) historyMask);
        // The chunk is cut where a ring wraps, so that the inner loop sees plain arrays. With the
        // clock at 8160 in a history of 8192, a chunk of 64 is mixed as 32 samples and then 32
        // from index 0.
        int stretch = juce::jmin (count - done, historyLength - historyIndex);

        // The two layers read at positions of their own, so each limits the stretch. A missing
        // layer reads the silence buffer from its start and sets no limit.
        for (const auto* reader : { &current, fading })
            if (reader != nullptr && reader->channels > 0)
                stretch = juce::jmin (stretch, ringLength - reader->position);

        StereoStretch at {};
        at.input[0] = io.input[0] + i;
        at.input[1] = io.input[1] + i;
        at.output[0] = io.output[0] + i;
        at.output[1] = io.output[1] + i;
        at.history[0] = history[0].data() + historyIndex;
        at.history[1] = history[1].data() + historyIndex;
        layerAt (current, at.current);

        if (fading != nullptr)
        {
            layerAt (*fading, at.fading);
            mixStereoSamples<true> (at, stretch, fadeSample + done, crossfadeStart, crossfadeLength, dryGains + done, heldGains + done);
        }
        else
        {
            // The fade arguments are placeholders, not read when no layer is fading.
            mixStereoSamples<false> (at, stretch, 0, 0.0, 1, dryGains + done, heldGains + done);
        }

        for (auto* reader : { &current, fading })
            if (reader != nullptr && reader->channels > 0)
                reader->position = (reader->position + stretch) & reader->mask;

        // The loop has stored the history itself, so the clock moves here and recordInput must not
        // be called for these samples.
        sampleCounter += (std::uint64_t) stretch;
        done += stretch;
    }
}

void AudioFreezeEngine::layerAt (const RingReader& reader, float* (&rings)[2]) noexcept
{
    // Silence reads as zeros, and clearing it keeps it so.
    if (reader.channels == 0)
    {
        rings[0] = rings[1] = silence.data();
        return;
    }

    rings[0] = reader.rings[0] + reader.position;
    // With one channel this is index 0 again, so both pointers meet in the same ring.
    rings[1] = reader.rings[reader.channels - 1] + reader.position;
}

namespace
{
// One stretch of stereo samples with fixed gains, contiguous in the rings. The input and the
// output may be the same channels, each sample read before it is written, so no iteration
// depends on another and the loop vectorises.
template <bool withLayer>
void mixStereoStretch (const float* const* input,
                       float* const* output,
                       float* const* layer,
                       float* const* history,
                       int count,
                       float dryGain,
                       float heldGain) noexcept
{
#pragma GCC ivdep
    for (int j = 0; j < count; ++j)
    {
        const float in0 = limitInput (input[0][j]);
        const float in1 = limitInput (input[1][j]);
        float held0 = 0.0f, held1 = 0.0f;

        if (withLayer)
        {
            held0 = finiteOrZero (layer[0][j]);
            held1 = finiteOrZero (layer[1][j]);
            // Cleared after both reads, because a one-channel layer passes the same ring twice.
            layer[0][j] = 0.0f;
            layer[1][j] = 0.0f;
        }

        output[0][j] = in0 * dryGain + held0 * heldGain;
        output[1][j] = in1 * dryGain + held1 * heldGain;
        history[0][j] = in0;
        history[1][j] = in1;
    }
}
} // namespace

void AudioFreezeEngine::mixSettledStretch (const RangeIo& io, int first, int length, RingReader& reader, float dry, float heldGain)
{
    const int historyLength = historyMask + 1;

    for (int done = 0; done < length;)
    {
        const int i = first + done;
        const int historyIndex = (int) (sampleCounter & (std::uint64_t) historyMask);
        // The length may be far more than one level chunk here; only the ring ends divide it.
        int count = juce::jmin (length - done, historyLength - historyIndex);

        if (reader.channels > 0)
            count = juce::jmin (count, reader.mask + 1 - reader.position);

        const float* input[2] = { io.input[0] + i, io.input[1] + i };
        float* output[2] = { io.output[0] + i, io.output[1] + i };
        float* historyAt[2] = { history[0].data() + historyIndex, history[1].data() + historyIndex };

        if (reader.channels > 0)
        {
            // A one-channel layer plays its channel on both sides.
            float* layer[2] = { reader.rings[0] + reader.position, reader.rings[reader.channels - 1] + reader.position };
            mixStereoStretch<true> (input, output, layer, historyAt, count, dry, heldGain);
            reader.position = (reader.position + count) & reader.mask;
        }
        else
        {
            mixStereoStretch<false> (input, output, nullptr, historyAt, count, dry, heldGain);
        }

        sampleCounter += (std::uint64_t) count;
        done += count;
    }
}

// Derived from the frame size, so it follows whatever prepare chose.
bool AudioFreezeEngine::isHighRate() const noexcept { return fftSize == (1 << highRateFftOrder); }

void AudioFreezeEngine::applySettings (const Settings& settings)
{
    // Values that are not finite fall back to full dry and no held layer. Gains go up to 1.25, so
    // a level can be raised slightly above unity.
    dryTarget = clampedOr (settings.dryAmount, 0.0f, 1.25f, 1.0f);
    effectTarget = clampedOr (settings.effectAmount, 0.0f, 1.25f, 0.0f);

    // The first settings after a reset are taken over at once; gliding from old gains would be
    // heard as a short fade.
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
        // The time is a time constant, not the full length: after 0.02 s, 960 samples at 48 kHz,
        // the fade has covered about 63 percent of the way to 1. The exponential is recomputed
        // only when the clamped time changes.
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
    // Only the change from off to on counts as a press. If an older voice is still releasing, it
    // fades back up and sounds until the new capture replaces it.
    if (holdOn && ! holdWasOn && ready)
    {
        // A new number outdates any job begun for an earlier press, which commitCapture checks.
        ++pressGeneration;
        capturing = false;
        capturePending = true;
        // The sample at this position has not been recorded yet, so the source consists purely of
        // audio from before the press.
        pressPosition = sampleCounter;
        pressChannels = rangeChannels;

        // The next capture waits for the crossfade, so a press hurries it along, once.
        if (fadingVoice >= 0 && ! crossfadeShortened)
        {
            // Restarting from the weight reached so far avoids a jump. At 48 kHz the new length is
            // 480 samples, and the flag stops repeated presses from restarting it over and over.
            crossfadeStart = crossfadeValue;
            crossfadeSample = 0;
            crossfadeLength = juce::jmax (1, (int) std::ceil (sampleRate * minimumCrossfadeSeconds));
            crossfadeShortened = true;
        }
    }
    else if (! holdOn && (capturePending || capturing))
    {
        // Letting go before the capture is done cancels it. A voice that already sounds is left
        // alone here and fades out through the envelope.
        ++pressGeneration;
        capturing = false;
        capturePending = false;
    }

    holdWasOn = holdOn;
}

void AudioFreezeEngine::scheduleCapture()
{
    // At high rates captures begin and advance only on multiples of 64 samples, which keeps the
    // later steps aligned with nextStepPosition.
    if (isHighRate() && sampleCounter % highRateStepInterval != 0)
        return;

    if (capturing)
    {
        runCaptureSteps();
        return;
    }

    // There are two voice slots, and during a crossfade both are sounding, so the press has to
    // wait for one.
    if (! capturePending || fadingVoice >= 0)
        return;

    // At least one hop lies between two capture starts, which limits how much analysis rapid
    // presses can cause. captureStarted keeps the initial 0 from being taken for a real start.
    if (captureStarted && sampleCounter - lastCaptureStart < (std::uint64_t) hopSize)
        return;

    // Past three hops the history ring no longer holds all the audio before the press.
    if (sampleCounter - pressPosition > 3 * (std::uint64_t) hopSize)
    {
        // With the order 12 sizes, 5120 samples of source plus a wait of 3072 fill the ring of
        // 8192 exactly; any later and the oldest source samples are overwritten. The press then
        // makes no new layer, and a voice that is already sounding goes on.
        capturePending = false;
        return;
    }

    startCaptureJob();
    runCaptureSteps();
}

void AudioFreezeEngine::startCaptureJob()
{
    captureVoice = currentVoice == 0 ? 1 : 0;
    captureStep = 0;
    captureChannels = pressChannels;
    captureChannel = 0;
    prerollFrames = prerollHops;
    captureSourceEnd = pressPosition;
    captureGeneration = pressGeneration;
    nextStepPosition = sampleCounter;

    std::uint64_t delay = 0;

    if (isHighRate())
        delay = (std::uint64_t) (stepsPerChannel() * pressChannels) * highRateStepInterval - highRateStepInterval;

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
        // At the standard rates the whole job runs within one sample. It ends when commitCapture
        // clears the flag, so the voice starts without delay.
        while (capturing)
            captureUnit();

        return;
    }

    // A job whose clock has left its step grid could no longer finish on time and is dropped.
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

    // Both voices are consumed on each sample, so their rings and frame counts keep moving until
    // the fade is over.
    held = crossfadeInto (held, consumeVoice (voices[(size_t) fadingVoice]));

    // The last sample has already been mixed at weight 1, so removing the old voice cannot be
    // heard. This also frees its slot for a waiting press.
    if (crossfadeSample >= crossfadeLength)
    {
        voices[(size_t) fadingVoice].active = false;
        fadingVoice = -1;
        crossfadeValue = 1.0;
        crossfadeShortened = false;
    }

    return held;
}

std::pair<float, float> AudioFreezeEngine::crossfadeInto (std::pair<float, float> held, std::pair<float, float> fading) noexcept
{
    // Counting comes first, so the first sample has a weight just above the start and sample
    // number crossfadeLength reaches 1.
    crossfadeValue = crossfadeWeight (crossfadeStart, ++crossfadeSample, crossfadeLength);
    return blendLayers (held, fading, crossfadeValue);
}

void AudioFreezeEngine::updateEnvelope()
{
    // With hold on but no voice yet, the envelope falls as well; the fade-in begins only once a
    // capture has been committed.
    if (holdWasOn && currentVoice >= 0)
    {
        envelope = attackStep (envelope, attackCoefficient);
        return;
    }

    const double decayed = (double) envelope * releaseCoefficient;

    if (decayed >= envelopeFloor)
    {
        envelope = (float) decayed;
        return;
    }

    envelope = 0.0f;

    // The envelope is 0 by now, so the voices can stop without a click, and their frames need no
    // more computing.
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

    // An unfinished capture is not touched here; reset clears its flags separately.
    currentVoice = -1;
    fadingVoice = -1;
    crossfadeStart = 0.0;
    crossfadeValue = 1.0;
    crossfadeShortened = false;
}

//==============================================================================
void AudioFreezeEngine::captureUnit()
{
    // A job's steps: each channel's frames transformed, then sweeps over the bins of every
    // channel together, then each channel's pre-roll frames, one frame a step.
    const int transforms = CaptureAnalysis::framesPerChannel * captureChannels;
    const int sweeps = sweepStepCount();

    if (captureStep < transforms)
    {
        if (captureStep == 0)
            beginCapture();

        analysis.transformFrame (captureStep / CaptureAnalysis::framesPerChannel, captureStep % CaptureAnalysis::framesPerChannel);
    }
    else if (captureStep < transforms + sweeps)
    {
        sweepStep (captureStep - transforms, sweeps);
    }
    else
    {
        prerollStep();
    }

    ++captureStep;
}

int AudioFreezeEngine::stepsPerChannel() const noexcept
{
    // Two analysis frames, two passes over the bins of at most binsPerCaptureStep bins a step, and
    // the pre-roll frames: the pacing the layers' start times follow at the high rates.
    const int binPasses = (numBins - 2 + binsPerCaptureStep - 1) / binsPerCaptureStep;
    return 2 + 2 * binPasses + prerollHops + 1;
}

int AudioFreezeEngine::sweepStepCount() const noexcept
{
    // The steps the transforms and the pre-roll leave.
    return captureChannels * (stepsPerChannel() - CaptureAnalysis::framesPerChannel - (prerollHops + 1));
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
    // Positions before the last reset (or not yet recorded) read as silence.
    const auto snapshotLength = (std::int64_t) (fftSize + hopSize);
    const auto firstPosition = (std::int64_t) captureSourceEnd - snapshotLength;
    const auto recordedFrom = juce::jlimit ((std::int64_t) 0, snapshotLength, -firstPosition);
    const auto recordedTo = juce::jlimit (recordedFrom, snapshotLength, (std::int64_t) sampleCounter - firstPosition);

    for (int c = 0; c < captureChannels; ++c)
        analysis.takeSnapshot (c, { history[(size_t) c].data(), historyMask, firstPosition, recordedFrom, recordedTo });

    // The latest frame starts N samples before the press; the voice's first frame sounds at the planned start.
    analysis.begin (captureChannels, (double) (plannedStartPosition - captureSourceEnd + (std::uint64_t) fftSize) / hopSize);
}

void AudioFreezeEngine::sweepStep (int index, int count)
{
    auto& voice = voices[(size_t) captureVoice];
    const int span = (numBins - 2 + count - 1) / count;
    const int first = 1 + index * span;
    const int end = index == count - 1 ? numBins - 1 : juce::jmin (numBins - 1, first + span);

    CaptureAnalysis::HeldBins held[CaptureAnalysis::maxChannels];

    for (size_t c = 0; c < (size_t) captureChannels; ++c)
        held[c] = { voice.magnitudes[c].data(), voice.advances[c].data(), voice.phasors[c].data() };

    const auto [from, to] = analysis.sweep (first, end, held);

    for (int c = 0; c < captureChannels; ++c)
    {
        silenceEdgeBins (voice, c, from, to);
        writePrerollSpectra (voice, c, from, to);
    }
}

void AudioFreezeEngine::silenceEdgeBins (SpectralVoice& voice, int channel, int from, int to) noexcept
{
    // DC and Nyquist are never resynthesised. The Hann window spreads each into its
    // neighbour bin as well, which would otherwise bring a third of them back.
    // Zeroed as soon as the sweep writes them, before the pre-roll spectra take them in.
    auto& magnitudes = voice.magnitudes[(size_t) channel];

    for (const int neighbour : { 1, numBins - 2 })
    {
        if (neighbour >= from && neighbour < to)
        {
            const int edge = neighbour == 1 ? 0 : numBins - 1;
            magnitudes[(size_t) neighbour] = magnitudes[(size_t) edge] = 0.0f;
        }
    }
}

void AudioFreezeEngine::prerollStep()
{
    auto& voice = voices[(size_t) captureVoice];
    addChannelFrame (voice, captureChannel, prerollFrames, prerollSpectrum (captureChannel, prerollFrames));

    if (++captureChannel < captureChannels)
        return;

    captureChannel = 0;
    const int offset = prerollFrames;
    prerollFrames = offset - 1;

    if (offset > 0)
        return;

    // The pre-roll spectra's pass advanced the phasors to the next frame: the first advance of
    // the voice, which never renormalises.
    countAdvance (voice);
    commitCapture();
}

void AudioFreezeEngine::commitCapture()
{
    // All three must hold: no newer press or release, hold still on, and the clock at the sample
    // the phases were computed for. Otherwise the finished voice stays inactive and whatever is
    // playing continues.
    const bool current = captureGeneration == pressGeneration && holdWasOn && sampleCounter == plannedStartPosition;

    if (current)
    {
        // When a voice is already sounding, the crossfade alone brings in the new one and the
        // envelope carries on from its level. Without one, the envelope provides the fade-in.
        if (currentVoice >= 0)
        {
            fadingVoice = currentVoice;
            crossfadeSample = 0;
            crossfadeStart = 0.0;
            crossfadeValue = 0.0;
            crossfadeShortened = false;
            // An attack of 0.02 s at 48 kHz gives 960 samples; one of 0.001 s is raised to 0.01 s,
            // which is 480.
            const double seconds = juce::jmax ((double) lastAttackSeconds, minimumCrossfadeSeconds);
            crossfadeLength = juce::jmax (1, (int) std::ceil (seconds * sampleRate));
        }

        currentVoice = captureVoice;
        voices[(size_t) captureVoice].active = true;
    }

    capturing = false;
}

//==============================================================================
int AudioFreezeEngine::prerollSpectrum (int channel, int back) noexcept
{
    // Channel 1 at two hops back gives 0 + 1 + 4 + 2 = 7.
    return synthesisSpectrum + 1 + channel * SpectralKernels::turnedSpectra + back;
}

void AudioFreezeEngine::writePrerollSpectra (SpectralVoice& voice, int channel, int first, int end)
{
    // All of a channel's pre-roll frames in one pass over the bins just analysed, so the pass
    // is spread over the analysis steps, which also advances the bins' phasors to the frame after
    // the pre-roll's; the frames' transforms follow in steps of their own.
    float* spectra[SpectralKernels::turnedSpectra];

    for (int back = 0; back < SpectralKernels::turnedSpectra; ++back)
        spectra[back] = clearedSpectrum (prerollSpectrum (channel, back));

    const auto c = (size_t) channel;
    kernels
        ->writeTurnedSpectraAndAdvance (voice.magnitudes[c].data(), voice.phasors[c].data(), voice.advances[c].data(), first, end, spectra);
}

float* AudioFreezeEngine::clearedSpectrum (int index) noexcept
{
    // DC and Nyquist stay silent; every other bin is written before each transform.
    auto* spectrum = fft->inverseInput (index);
    spectrum[0] = spectrum[1] = 0.0f;
    spectrum[fftSize] = spectrum[fftSize + 1] = 0.0f;
    return spectrum;
}

void AudioFreezeEngine::addChannelFrame (SpectralVoice& voice, int channel, int back, int spectrum)
{
    // The result has to be added to the ring before the next inverse transform, because all slots
    // share one output.
    fft->performInverse (spectrum);

    // A frame started before the voice contributes only its tail, which may wrap around the ring.
    const int offset = back * hopSize;
    // For order 12, a frame three hops back adds its last 1024 samples, two back 2048, one back
    // 3072, and the voice's own frame all 4096. The ring's first hop thus receives all four
    // overlapping parts.
    const int length = fftSize - offset;

    if (length <= 0)
        return;

    // The transform's own scale is a power of two, so folding it into the gain changes no rounding.
    const double gain = synthesisGain * fft->inverseScale();
    const auto* frame = fft->inverseOutput() + offset;
    const auto* frameWindow = window.data() + offset;
    auto* ring = voice.outputRing[(size_t) channel].data();
    // A ring holds exactly one frame. With a read position of 3072, 1024 samples go to the end of
    // the ring and the other 3072 start at index 0.
    const int beforeWrap = juce::jmin (length, fftSize - voice.readPosition);

    kernels->overlapAdd (frame, frameWindow, gain, beforeWrap, ring + voice.readPosition);
    kernels->overlapAdd (frame + beforeWrap, frameWindow + beforeWrap, gain, length - beforeWrap, ring);
}

bool AudioFreezeEngine::countAdvance (SpectralVoice& voice) noexcept
{
    // Called once per frame, not per channel, so both channels renormalise on the same frame.
    const bool renormalise = ++voice.framesSinceRenormalise >= renormaliseInterval;
    if (renormalise)
        voice.framesSinceRenormalise = 0;

    return renormalise;
}

void AudioFreezeEngine::synthesiseFrame (SpectralVoice& voice)
{
    // Each channel's frame, then its phasors' advance to the next frame, in one pass over the bins.
    const bool renormalise = countAdvance (voice);

    // The channels take turns with the one synthesis spectrum, so each must be transformed and
    // added before the next one is written. Unlike advancePhase, the kernel call here also moves
    // the phasors on, so advancePhase must not follow it.
    for (int c = 0; c < juce::jmin (voice.numChannels, 2); ++c)
    {
        const auto channel = (size_t) c;
        kernels->writeSpectrumAndAdvance (voice.magnitudes[channel].data(),
                                          voice.phasors[channel].data(),
                                          voice.advances[channel].data(),
                                          1,
                                          numBins - 1,
                                          renormalise,
                                          clearedSpectrum (synthesisSpectrum));
        addChannelFrame (voice, c, 0, synthesisSpectrum);
    }

    // One hop of the ring is now complete; the samples beyond it still lack the frames to come.
    voice.samplesUntilFrame = hopSize;
}

std::pair<float, float> AudioFreezeEngine::consumeVoice (SpectralVoice& voice)
{
    if (! voice.active)
        return {};

    // The frame is made just before its first sample is read. The steady path never gets here,
    // because steadyRunLength stops when this count runs out.
    if (voice.samplesUntilFrame == 0)
        synthesiseFrame (voice);

    RingReader reader (&voice, fftSize);
    const auto sample = reader.next();
    reader.finish (1);
    return sample;
}
