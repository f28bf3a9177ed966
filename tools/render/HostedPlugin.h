#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// A VST3 plug-in loaded through JUCE's VST3 host, the way a DAW loads it: found
// in its bundle, given a mono or stereo layout and prepared for offline work.
class HostedPlugin
{
public:
    // The first plug-in in the bundle, or nullptr with the reason in error.
    static std::unique_ptr<HostedPlugin> load (const juce::File& bundle, juce::String& error);

    ~HostedPlugin();

    juce::AudioPluginInstance& getInstance() noexcept { return *instance; }
    const juce::PluginDescription& getDescription() const noexcept { return description; }

    // Mono or stereo in and out alike, prepared for offline rendering.
    bool prepare (double sampleRate, int numChannels, int maximumBlockSize, juce::String& error);

    // Mono or stereo on each side, as a DAW's track and its output may differ.
    bool prepare (double sampleRate, int numInputChannels, int numOutputChannels, int maximumBlockSize, juce::String& error);

    // Whether Calmwick holds at this rate; at any other it passes the audio through dry.
    static bool holdsAt (double sampleRate) noexcept;

    // An automatable parameter, by its ID ("effectLevel") or its name ("Effect Level").
    juce::AudioProcessorParameter* findParameter (const juce::String& key) const;
    juce::StringArray getParameterNames() const;

    // "attack=0.2", "attack=200 ms", "mode=Latch": see ParameterText.
    bool setParameter (const juce::String& key, const juce::String& valueText, juce::String& error);

    // The state as a JUCE-based host keeps it in its projects.
    bool saveState (const juce::File& file, juce::String& error);
    bool loadState (const juce::File& file, juce::String& error);

private:
    HostedPlugin (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::PluginDescription& description);

    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::PluginDescription description;
};
