#include "engine/AudioFreezeEngine.h"

void AudioFreezeEngine::prepare (double rate, int inputChannels)
{
    sampleRate = (std::isfinite (rate) && rate > 0.0) ? rate : 44100.0;
    preparedChannels = juce::jlimit (1, 2, inputChannels);
    reset();
}

void AudioFreezeEngine::reset() { sampleCounter = 0; }

void AudioFreezeEngine::processRange (juce::AudioBuffer<float>&, int, int numSamples, int, int, const Settings&)
{
    sampleCounter += (std::uint64_t) juce::jmax (0, numSamples);
}

void AudioFreezeEngine::captureUnit() {}
void AudioFreezeEngine::addChannelFrame (SpectralVoice&, int, int) {}
void AudioFreezeEngine::advancePhase (SpectralVoice&) {}
std::pair<float, float> AudioFreezeEngine::consumeVoice (SpectralVoice&) { return { 0.0f, 0.0f }; }
