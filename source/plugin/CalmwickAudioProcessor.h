#pragma once

#include "engine/AudioFreezeEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

class CalmwickAudioProcessor : public juce::AudioProcessor, public juce::Timer
{
public:
    // The three states are negative and distinct, so values from zero up stay free in
    // midiLearnState.
    static constexpr int midiLearnIdle = -1;
    static constexpr int midiLearnListening = -2;
    static constexpr int midiLearnApplying = -3;

    CalmwickAudioProcessor();
    ~CalmwickAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    // This override alone would hide the base's double-precision overload; the using declaration
    // after it keeps that one visible.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool lastStateWasRestored() const override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void timerCallback() override;

    // Writes a MIDI assignment captured on the audio thread into the parameters.
    void applyPendingMidiLearn();

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    juce::AudioProcessorValueTreeState parameters;
    AudioFreezeEngine freezeEngine;

    // These pointers are null until assigned, so nothing may read through them before that. They
    // own nothing, and what they point at must outlive their use.
    std::atomic<float>* holdValue = nullptr;
    std::atomic<float>* modeValue = nullptr;
    std::atomic<float>* effectLevelValue = nullptr;
    std::atomic<float>* dryLevelValue = nullptr;
    std::atomic<float>* attackValue = nullptr;
    std::atomic<float>* releaseValue = nullptr;
    std::atomic<float>* holdMidiCcValue = nullptr;
    std::atomic<float>* holdMidiChannelValue = nullptr;
    std::atomic<float>* directMidiEnabledValue = nullptr;

    std::atomic<int> midiLearnState { midiLearnIdle };
    std::atomic<bool> holdEngaged { false };
    std::atomic<int> stateGeneration { 0 };

private:
    // The defaults agree with the initial active fields below: controller 64, channel 0, direct
    // MIDI on.
    struct BlockReadings
    {
        bool holdPressed = false;
        bool latch = false;
        int holdCc = 64;
        int holdChannel = 0;
        bool directMidi = true;
    };

    BlockReadings readParameters() const noexcept;
    AudioFreezeEngine::Settings makeBlockSettings() const noexcept;
    void resetHoldControl (const BlockReadings& readings);
    bool decideHold (bool holdPressed, bool latch) noexcept;
    void captureMidiLearn (int channel, int controller) noexcept;
    void applyHoldEvent (int channel, int controller, int value, bool holdPressed) noexcept;
    void
        processFreezeRange (juce::AudioBuffer<float>& buffer, int startSample, int numSamples, const AudioFreezeEngine::Settings& settings);
    void fillMissingParameters (juce::ValueTree& tree) const;
    void snapDiscreteParametersToTheirSteps();

    int appliedStateGeneration = 0;
    bool stateRestored = true;

    bool midiHoldActive = false;
    std::uint32_t midiHoldChannels = 0;
    int activeMidiCc = 64;
    int activeMidiChannel = 0;
    bool activeDirectMidi = true;
    bool holdWasPressed = false;
    bool latchEngaged = false;
    bool latchModeActive = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CalmwickAudioProcessor)
};
