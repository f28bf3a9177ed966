#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// The input of the validation and soak tests, and the most the plug-in may make of it.
//
// Each channel plays three partials that sit on the bins of the frame a capture
// analyses (4096 samples, 8192 at 88.2 and 96 kHz), so the input never exceeds the
// sum of their amplitudes, 0.6. A Hann-windowed frame of a partial of amplitude a
// holds a·N/4 on its bin and a·N/8 on both neighbours, wherever the frame starts,
// so every capture of the steady input has the same magnitudes, a·N/2 in all per
// partial. A resynthesised frame peaks at most at 2/N times the sum of its
// magnitudes, the sum of the amplitudes; the overlap-add weighs four frames by
// windows that sum to 2, with a gain of 1/1.5. A held layer thus never exceeds 4/3
// of the input's peak. Crossfades and the envelope only mix and scale layers down,
// and the dry and effect levels are at most 1.25 each, so a sample never exceeds
// 1.25·|dry input| + 1.25·4/3·0.6.
class SteadyPartials
{
public:
    // A press before this many samples would capture the silence before the input began.
    static constexpr int warmUpSamples = 10240;

    // Channels beyond numInputChannels stay silent, as a host leaves them.
    static juce::AudioBuffer<float> create (double sampleRate, int numInputChannels, int numChannels, int numSamples);

    // The first output sample that is not finite, is subnormal or exceeds the bound,
    // described; empty when there is none. holds is false at rates without a held layer.
    static juce::String findFault (const juce::AudioBuffer<float>& input,
                                   const juce::AudioBuffer<float>& output,
                                   int numInputChannels,
                                   int numOutputChannels,
                                   bool holds);
};
