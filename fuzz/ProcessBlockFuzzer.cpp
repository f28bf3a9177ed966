// Plays a hostile host: any rate, block size, parameter value, MIDI and samples, with learn,
// timer ticks and state loads in between. The output must stay finite, normal and bounded.
#include "plugin/CalmwickAudioProcessor.h"

#include "FuzzTarget.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace
{
constexpr int maximumOperations = 48;
// Limits the size given to prepareToPlay, not the blocks played: pickBlockSize goes up to four
// times the prepared size, so 8192 samples at most.
constexpr int maximumPreparedBlock = 2048;
constexpr int maximumMidiEvents = 8;
// The top of the range of both level parameters, and so the largest gain the bounds in
// processBlock allow for.
constexpr float maximumLevel = 1.25f;

// A held-layer frame is the inverse transform of one windowed analysis frame with new phases:
// by Parseval each sample is at most sqrt(3N/8) times the input peak. Four frames overlap, the
// Hann windows summing to 2, at a synthesis gain of 1/1.5.
double heldLayerBound (int fftSize) { return 2.0 * std::sqrt (3.0 * fftSize / 8.0) / 1.5; }

// Copies raw bits, so NaNs, infinities and subnormals can all come out. Once the data has run out
// the bits are 0 and the result is 0.0f.
float anyFloat (FuzzedDataProvider& input)
{
    const auto bits = input.ConsumeIntegral<std::uint32_t>();
    float value;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

// Half the picks are raw bits, the other half come from a list of awkward values, which the fuzzer
// would rarely hit by chance. denorm_min and -min / 4 are both subnormal.
float unusualFloat (FuzzedDataProvider& input)
{
    using limits = std::numeric_limits<float>;

    if (input.ConsumeBool())
        return anyFloat (input);

    return input.PickValueInArray<float> ({ limits::quiet_NaN(),
                                            limits::infinity(),
                                            -limits::infinity(),
                                            limits::max(),
                                            -limits::max(),
                                            limits::denorm_min(),
                                            -limits::min() / 4.0f,
                                            1.0e20f,
                                            0.0f,
                                            1.0f });
}

// One processor and the host around it, with every choice drawn from the fuzz data, so the same
// bytes replay the same session. The processor, the sine phase and the input peak carry over from
// one operation to the next, which lets a later block be checked against audio that came in much
// earlier.
class HostileHost
{
public:
    explicit HostileHost (FuzzedDataProvider& data) :
        input (data)
    {
        const auto mono = juce::AudioChannelSet::mono();
        const auto stereo = juce::AudioChannelSet::stereo();
        BusesLayout layout;
        layout.inputBuses.add (input.ConsumeBool() ? mono : stereo);
        layout.outputBuses.add (input.ConsumeBool() ? mono : stereo);
        // The layout is set before prepare, and its result is not used: processBlock asks the
        // processor for its actual channel counts.
        processor.setBusesLayout (layout);
        prepare();
    }

    void run()
    {
        for (int operation = 0; operation < maximumOperations && input.remaining_bytes() > 0; ++operation)
        {
            // The values 8 and 9 both fall to the default, so audio blocks get two of the ten
            // choices.
            switch (input.ConsumeIntegralInRange (0, 9))
            {
                case 0:
                    setParameterAsHost();
                    break;
                case 1:
                    setRawValue();
                    break;
                case 2:
                    processor.midiLearnState.store (CalmwickAudioProcessor::midiLearnListening);
                    break;
                case 3:
                    processor.midiLearnState.store (CalmwickAudioProcessor::midiLearnIdle);
                    break;
                case 4:
                    // Called directly, so ticks come where the data puts them and not by the
                    // clock.
                    processor.timerCallback();
                    break;
                case 5:
                    loadState();
                    break;
                case 6:
                    prepare();
                    break;
                case 7:
                    // Nothing forces a prepare afterwards, so the next operation may well be an
                    // audio block.
                    processor.releaseResources();
                    break;
                default:
                    processBlock();
                    break;
            }
        }
    }

private:
    using BusesLayout = juce::AudioProcessor::BusesLayout;

    void prepare()
    {
        // Either a common rate or any finite double, negative and huge ones included.
        const auto supported = input.ConsumeBool();
        const auto rate =
            supported ? input.PickValueInArray ({ 44100.0, 48000.0, 88200.0, 96000.0 }) : input.ConsumeFloatingPoint<double>();
        preparedBlock = input.ConsumeIntegralInRange (1, maximumPreparedBlock);
        processor.prepareToPlay (rate, preparedBlock);
    }

    float parameterValue() { return input.ConsumeBool() ? input.ConsumeProbability<float>() : unusualFloat (input); }

    juce::RangedAudioParameter& pickParameter()
    {
        const auto& all = processor.getParameters();
        auto* parameter = all[input.ConsumeIntegralInRange (0, all.size() - 1)];
        // Relies on every parameter of the processor being a RangedAudioParameter, since the cast
        // is dereferenced at once.
        return *dynamic_cast<juce::RangedAudioParameter*> (parameter);
    }

    // The VST3 wrapper sets the value, then tells the listeners.
    void setParameterAsHost()
    {
        auto& parameter = pickParameter();
        const auto value = parameterValue();
        parameter.setValue (value);
        parameter.sendValueChangedMessageToListeners (value);
    }

    // Writes the stored value behind the parameter, past its range and its listeners. The bound in
    // processBlock still assumes levels of at most 1.25, so the processor has to limit what it
    // reads here.
    void setRawValue()
    {
        auto& parameter = pickParameter();
        processor.parameters.getRawParameterValue (parameter.paramID)->store (unusualFloat (input));
    }

    void loadState()
    {
        juce::MemoryBlock state;

        // Either the processor's own state goes straight back in, or up to 512 arbitrary bytes do.
        if (input.ConsumeBool())
            processor.getStateInformation (state);
        else
        {
            const auto bytes = input.ConsumeBytes<char> (input.ConsumeIntegralInRange<std::size_t> (0, 512));
            state.append (bytes.data(), bytes.size());
        }

        processor.setStateInformation (state.getData(), (int) state.getSize());
    }

    // With 512 samples prepared, the four cases give 0, 512, 1 to 512, and 512 to 2048.
    int pickBlockSize()
    {
        switch (input.ConsumeIntegralInRange (0, 3))
        {
            case 0:
                return 0;
            case 1:
                return preparedBlock;
            case 2:
                return input.ConsumeIntegralInRange (1, preparedBlock);
            default:
                return input.ConsumeIntegralInRange (preparedBlock, 4 * preparedBlock);
        }
    }

    void fillInput (int numSamples)
    {
        // 0 is a sine, 1 raw bit patterns, 2 silence. The sine's amplitude may itself be NaN or
        // infinite, and its step reaches pi per sample, the Nyquist frequency.
        const auto kind = input.ConsumeIntegralInRange (0, 2);
        const auto amplitude = unusualFloat (input);
        const auto step = input.ConsumeFloatingPointInRange (0.0, juce::MathConstants<double>::pi);

        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            auto* samples = buffer.getWritePointer (c);

            for (int i = 0; i < numSamples; ++i)
            {
                if (kind == 0)
                    samples[i] = amplitude * (float) std::sin (step * (double) (phase + i));
                else
                    samples[i] = kind == 1 ? anyFloat (input) : 0.0f;
            }
        }

        // Overwrites up to four samples with unusual values. An empty block must skip this,
        // because the index range 0 to -1 would make ConsumeIntegralInRange abort.
        for (int specials = input.ConsumeIntegralInRange (0, 4); specials > 0 && numSamples > 0; --specials)
        {
            const auto c = input.ConsumeIntegralInRange (0, buffer.getNumChannels() - 1);
            buffer.setSample (c, input.ConsumeIntegralInRange (0, numSamples - 1), unusualFloat (input));
        }

        phase += numSamples;

        // The peak is never reset, as a held layer can replay input from earlier blocks.
        // Non-finite samples are left out, since an infinite peak would make the bound infinite
        // and the level check meaningless.
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < numSamples; ++i)
                if (std::isfinite (buffer.getSample (c, i)))
                    inputPeak = juce::jmax (inputPeak, (double) std::abs (buffer.getSample (c, i)));
    }

    void fillMidi (int numSamples)
    {
        midi.clear();

        for (int events = input.ConsumeIntegralInRange (0, maximumMidiEvents); events > 0; --events)
        {
            // Positions may fall outside the block: for 64 samples, the near range is -2 to 66,
            // and the other choice is any int at all.
            const auto position = input.ConsumeBool() ? input.ConsumeIntegralInRange (-2, numSamples + 2) : input.ConsumeIntegral<int>();
            auto bytes = input.ConsumeBytes<std::uint8_t> (input.ConsumeIntegralInRange<std::size_t> (1, 4));

            // Lean towards control changes, the messages the hold listens to.
            if (! bytes.empty() && input.ConsumeBool())
                bytes[0] = (std::uint8_t) (0xb0 | (bytes[0] & 0x0f));

            // ConsumeBytes returns fewer bytes than asked for, possibly none, when the data runs
            // out.
            if (! bytes.empty())
                midi.addEvent (bytes.data(), (int) bytes.size(), position);
        }
    }

    void processBlock()
    {
        const auto numSamples = pickBlockSize();
        // With mono in and stereo out the buffer has two channels, and fillInput fills both, so
        // the output-only channel does not start out silent.
        const auto channels = juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
        buffer.setSize (channels, numSamples);
        fillInput (numSamples);
        fillMidi (numSamples);

        processor.processBlock (buffer, midi);

        const auto dryBound = maximumLevel * inputPeak;
        // Dry and held signal may add up at full level. For a peak of 1 and an FFT size of 4096,
        // heldLayerBound is about 52.26, so the bound is 1.25 + 1.25 * 52.26, or about 66.6.
        const auto bound = dryBound + dryBound * heldLayerBound (processor.freezeEngine.getFftSize());

        for (int c = 0; c < processor.getTotalNumOutputChannels(); ++c)
        {
            for (int i = 0; i < numSamples; ++i)
            {
                const auto sample = buffer.getSample (c, i);

                // The factor 1.001 leaves room for rounding. While the input has been pure silence
                // the bound is 0, and the output must be exactly zero.
                if (! std::isfinite (sample) || std::fpclassify (sample) == FP_SUBNORMAL || std::abs (sample) > bound * 1.001)
                    std::abort();
            }
        }
    }

    FuzzedDataProvider& input;
    CalmwickAudioProcessor processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    int preparedBlock = 512;
    std::int64_t phase = 0;
    double inputPeak = 0.0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input (data, size);
    // A new host for each input keeps runs independent. It holds a reference to the data provider,
    // which therefore has to be declared first.
    HostileHost host (input);
    host.run();
    return 0;
}
