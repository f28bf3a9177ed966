#pragma once

#include "clap/ClapEditor.h"
#include "clap/ClapMessageLoop.h"
#include "clap/ClapParameters.h"

#include <clap/ext/audio-ports.h>
#include <clap/ext/note-ports.h>
#include <clap/plugin.h>
#include <clap/stream.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// One CLAP instance around the processor: the host's calls turned into the processor's, each
// block cut at the host's parameter changes so that they act at their sample, and MIDI passed
// at its sample as the processor reads it. Everything process touches is sized in activate.
class ClapPlugin
{
public:
    static const clap_plugin_descriptor_t descriptor;

    // A new instance, which the host destroys through its clap_plugin.
    static const clap_plugin_t* create (const clap_host_t& host);

    // The instance behind the host's pointer.
    static ClapPlugin& from (const clap_plugin_t* plugin) { return *static_cast<ClapPlugin*> (plugin->plugin_data); }

    bool init();
    bool activate (double sampleRate, std::uint32_t maxFrames);
    void deactivate();
    void reset();
    clap_process_status process (const clap_process_t& process) noexcept;
    const void* getExtension (const char* id) const;

    static std::uint32_t countAudioPorts (bool isInput);
    bool getAudioPort (std::uint32_t index, bool isInput, clap_audio_port_info_t& info) const;
    static std::uint32_t countNotePorts (bool isInput);
    static bool getNotePort (std::uint32_t index, bool isInput, clap_note_port_info_t& info);
    std::uint32_t getLatency() const;

    bool saveState (const clap_ostream_t& stream);
    bool loadState (const clap_istream_t& stream);

    ClapParameters& getParameters() { return *parameters; }

    // The editor, made on the host's main thread; only where the host's timer can drive it.
    bool isGuiApiSupported (const char* api, bool isFloating) const;
    bool createEditor (const char* api, bool isFloating);
    void destroyEditor() { editor.reset(); }
    ClapEditor* getEditor() const { return editor.get(); }

private:
    explicit ClapPlugin (const clap_host_t& host);

    void processChunk (const clap_process_t& process, std::uint32_t start, std::uint32_t length, std::uint32_t& nextEvent) noexcept;
    void runProcessor (int start, int end) noexcept;
    void addMidi (const clap_event_header_t& event, int position) noexcept;

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    ClapMessageLoop messageLoop;
    const clap_host_t& host;
    std::unique_ptr<juce::AudioProcessor> processor;
    std::unique_ptr<ClapParameters> parameters;
    std::unique_ptr<ClapEditor> editor;

    juce::AudioBuffer<float> scratch;
    juce::MidiBuffer midi;
    int midiEvents = 0;
    std::uint32_t maxFrames = 0;

    clap_plugin_t plugin {};
};
