#pragma once

#include <clap/events.h>
#include <clap/ext/params.h>
#include <clap/host.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// The processor's parameters as CLAP parameters. Switches and choices are stepped, in their own
// units (0 or 1, a choice's index, a controller number); the continuous ones travel as JUCE's
// normalised position, so a host's control moves along the same skewed travel as the editor's knob.
// Changes the plug-in makes itself (the editor, MIDI learn) are queued here and sent to the host
// with their gestures from process or flush.
class ClapParameters : private juce::AudioProcessorListener
{
public:
    ClapParameters (juce::AudioProcessor& processor, const clap_host_t& host);
    ~ClapParameters() override;

    ClapParameters (const ClapParameters&) = delete;
    ClapParameters& operator= (const ClapParameters&) = delete;

    // Finds the host's parameter interface, which a plug-in may ask for from init on. [main thread]
    void connectToHost();

    // The VST3 build's parameter ID, a hash of the string ID: stable for as long as the string ID.
    static clap_id idOf (const juce::String& parameterId);

    std::uint32_t count() const noexcept { return (std::uint32_t) entries.size(); }
    bool getInfo (std::uint32_t index, clap_param_info_t& info) const;
    bool getValue (clap_id id, double& value) const;
    bool valueToText (clap_id id, double value, char* text, std::uint32_t size) const;
    bool textToValue (clap_id id, const char* text, double& value) const;

    // Whether the event is a value change for one of the parameters, which process applies at its sample.
    static bool isValueEvent (const clap_event_header_t& event) noexcept;
    // Sets a parameter from the host's value event; anything else is ignored.
    void applyHostEvent (const clap_event_header_t& event) noexcept;
    // The host's values in, the plug-in's own changes out, outside process.
    void flush (const clap_input_events_t& in, const clap_output_events_t& out) noexcept;
    // The plug-in's own changes since the last call, at the block's first sample.
    void sendPluginChanges (const clap_output_events_t& out) noexcept;

    // Changes made on this thread while it lives are the host's own and are not sent back.
    class HostChangeScope
    {
    public:
        explicit HostChangeScope (ClapParameters& owner) noexcept;
        ~HostChangeScope();

        HostChangeScope (const HostChangeScope&) = delete;
        HostChangeScope& operator= (const HostChangeScope&) = delete;

    private:
        std::atomic<std::thread::id>* slot = nullptr;
    };

    // Asks the host to read every value again, as after a state load. [main thread]
    void rescanValues() const;

private:
    struct Entry
    {
        clap_id id;
        juce::RangedAudioParameter* parameter;
        bool stepped;
    };

    struct PluginChange
    {
        std::uint16_t type;
        clap_id id;
        double value;
    };

    const Entry* find (clap_id id) const noexcept;
    static double toClap (const Entry& entry, float normalised) noexcept;
    static float toNormalised (const Entry& entry, double value) noexcept;
    bool isHostChange() const noexcept;
    void queue (int index, std::uint16_t type, float normalised);

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;

    juce::AudioProcessor& processor;
    const clap_host_t& host;
    std::atomic<const clap_host_params_t*> hostParams { nullptr };
    std::vector<Entry> entries;

    // The audio side and a state load on the main thread may each apply host values at once.
    std::array<std::atomic<std::thread::id>, 2> hostChangeThreads {};

    // Written by the message threads under the lock, read lock-free by process or flush.
    static constexpr int queueSize = 1024;
    juce::AbstractFifo changeFifo { queueSize };
    std::array<PluginChange, queueSize> changes {};
    std::mutex writeLock;
};
