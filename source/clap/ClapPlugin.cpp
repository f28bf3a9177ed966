#include "clap/ClapPlugin.h"

#include <juce_audio_plugin_client/detail/juce_CreatePluginFilter.h>

#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin-features.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Both audio ports are declared with this count and scratch has as many channels. A host buffer
// with fewer gives silence for the missing inputs, and its missing outputs are skipped.
constexpr int numChannels = 2;

// Blocks longer than this are processed in pieces, so that a host's large maximum sizes nothing huge.
constexpr std::uint32_t largestChunk = 8192;

// Room for this many MIDI messages between two parameter changes; more are dropped, never allocated for.
constexpr int midiCapacity = 2048;
// A channel message has at most three bytes, and JUCE's buffer keeps a position and a length
// beside it, so 16 leaves slack: activate reserves 2048 * 16 = 32768 bytes.
constexpr int midiEventBytes = 16;

// A saved state is a few hundred bytes; a stream that goes on and on is no state.
constexpr std::size_t largestState = 1 << 20;

// The closing null is how a host finds the end, as the descriptor carries no count.
const char* features[] { CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_STEREO, nullptr };

const clap_plugin_audio_ports_t audioPorts {
    [] (const clap_plugin_t*, bool isInput) { return ClapPlugin::countAudioPorts (isInput); },
    [] (const clap_plugin_t* plugin, std::uint32_t index, bool isInput, clap_audio_port_info_t* info)
    { return info != nullptr && ClapPlugin::from (plugin).getAudioPort (index, isInput, *info); },
};

const clap_plugin_note_ports_t notePorts {
    [] (const clap_plugin_t*, bool isInput) { return ClapPlugin::countNotePorts (isInput); },
    [] (const clap_plugin_t*, std::uint32_t index, bool isInput, clap_note_port_info_t* info)
    { return info != nullptr && ClapPlugin::getNotePort (index, isInput, *info); },
};

const clap_plugin_latency_t latency { [] (const clap_plugin_t* plugin) { return ClapPlugin::from (plugin).getLatency(); } };

const clap_plugin_params_t params {
    [] (const clap_plugin_t* plugin) { return ClapPlugin::from (plugin).getParameters().count(); },
    [] (const clap_plugin_t* plugin, std::uint32_t index, clap_param_info_t* info)
    { return info != nullptr && ClapPlugin::from (plugin).getParameters().getInfo (index, *info); },
    [] (const clap_plugin_t* plugin, clap_id id, double* value)
    { return value != nullptr && ClapPlugin::from (plugin).getParameters().getValue (id, *value); },
    [] (const clap_plugin_t* plugin, clap_id id, double value, char* text, std::uint32_t size)
    { return ClapPlugin::from (plugin).getParameters().valueToText (id, value, text, size); },
    [] (const clap_plugin_t* plugin, clap_id id, const char* text, double* value)
    { return value != nullptr && ClapPlugin::from (plugin).getParameters().textToValue (id, text, *value); },
    [] (const clap_plugin_t* plugin, const clap_input_events_t* in, const clap_output_events_t* out)
    {
        // Flush takes references, so a host that passes null for a list gets an empty one instead.
        // This one refuses each event pushed to it.
        static const clap_output_events_t nowhere { nullptr,
                                                    [] (const clap_output_events_t*, const clap_event_header_t*) { return false; } };
        // Reports a size of zero, so flush finds nothing to apply.
        static const clap_input_events_t nothing { nullptr,
                                                   [] (const clap_input_events_t*) { return 0u; },
                                                   [] (const clap_input_events_t*, std::uint32_t) -> const clap_event_header_t*
                                                   { return nullptr; } };
        ClapPlugin::from (plugin).getParameters().flush (in != nullptr ? *in : nothing, out != nullptr ? *out : nowhere);
    },
};

const clap_plugin_state_t state {
    [] (const clap_plugin_t* plugin, const clap_ostream_t* stream)
    { return stream != nullptr && ClapPlugin::from (plugin).saveState (*stream); },
    [] (const clap_plugin_t* plugin, const clap_istream_t* stream)
    { return stream != nullptr && ClapPlugin::from (plugin).loadState (*stream); },
};

// Null before createEditor and after destroyEditor, so the callers test it and answer false, or do
// nothing, when there is no editor.
ClapEditor* editorOf (const clap_plugin_t* plugin) { return ClapPlugin::from (plugin).getEditor(); }

const clap_plugin_gui_t gui {
    [] (const clap_plugin_t* plugin, const char* api, bool isFloating)
    { return ClapPlugin::from (plugin).isGuiApiSupported (api, isFloating); },
    [] (const clap_plugin_t* plugin, const char** api, bool* isFloating)
    {
        // Its one window API, preferred only where it is supported.
        if (api == nullptr || isFloating == nullptr || ! ClapPlugin::from (plugin).isGuiApiSupported (CLAP_WINDOW_API_X11, false))
            return false;

        *api = CLAP_WINDOW_API_X11;
        *isFloating = false;
        return true;
    },
    [] (const clap_plugin_t* plugin, const char* api, bool isFloating) { return ClapPlugin::from (plugin).createEditor (api, isFloating); },
    [] (const clap_plugin_t* plugin) { ClapPlugin::from (plugin).destroyEditor(); },
    // X11 sizes are the display's pixels, and JUCE reads the display's scale itself.
    [] (const clap_plugin_t*, double) { return false; },
    [] (const clap_plugin_t* plugin, std::uint32_t* width, std::uint32_t* height)
    { return editorOf (plugin) != nullptr && width != nullptr && height != nullptr && editorOf (plugin)->getSize (*width, *height); },
    [] (const clap_plugin_t* plugin) { return editorOf (plugin) != nullptr && editorOf (plugin)->canResize(); },
    [] (const clap_plugin_t* plugin, clap_gui_resize_hints_t* hints)
    { return editorOf (plugin) != nullptr && hints != nullptr && editorOf (plugin)->getResizeHints (*hints); },
    [] (const clap_plugin_t* plugin, std::uint32_t* width, std::uint32_t* height)
    { return editorOf (plugin) != nullptr && width != nullptr && height != nullptr && editorOf (plugin)->adjustSize (*width, *height); },
    [] (const clap_plugin_t* plugin, std::uint32_t width, std::uint32_t height)
    { return editorOf (plugin) != nullptr && editorOf (plugin)->resize (width, height); },
    [] (const clap_plugin_t* plugin, const clap_window_t* window)
    { return editorOf (plugin) != nullptr && window != nullptr && editorOf (plugin)->setParent (*window); },
    // Embedded only: no floating window to keep above another.
    [] (const clap_plugin_t*, const clap_window_t*) { return false; },
    [] (const clap_plugin_t*, const char*) {},
    [] (const clap_plugin_t* plugin) { return editorOf (plugin) != nullptr && editorOf (plugin)->show(); },
    [] (const clap_plugin_t* plugin) { return editorOf (plugin) != nullptr && editorOf (plugin)->hide(); },
};

const clap_plugin_timer_support_t timerSupport { [] (const clap_plugin_t* plugin, clap_id timer)
                                                 {
                                                     // A tick that arrives with no editor open is
                                                     // dropped.
                                                     if (auto* editor = editorOf (plugin))
                                                         editor->onTimer (timer);
                                                 } };

// Only the first port counts, and only with 32-bit channel pointers. A port that has 64-bit data
// alone gives null, which means silence for an input and nothing to write for an output.
const clap_audio_buffer_t* firstPort (const clap_audio_buffer_t* ports, std::uint32_t count)
{
    return count > 0 && ports != nullptr && ports->data32 != nullptr ? ports : nullptr;
}

// A missing port and a missing channel give the same null: a mono port has a pointer for channel 0
// and null for channel 1.
float* channelOf (const clap_audio_buffer_t* port, int channel)
{
    return port != nullptr && (std::uint32_t) channel < port->channel_count ? port->data32[channel] : nullptr;
}
} // namespace

//==============================================================================
const clap_plugin_descriptor_t ClapPlugin::descriptor {
    CLAP_VERSION_INIT,
    // Reverse-domain style from the vendor and product; hosts keep it in their projects, so it never changes.
    "com.orrindale.calmwick",
    JucePlugin_Name,
    JucePlugin_Manufacturer,
    "",
    "",
    "",
    JucePlugin_VersionString,
    "",
    features,
};

const clap_plugin_t* ClapPlugin::create (const clap_host_t& host)
{
    auto* instance = new ClapPlugin (host);
    return &instance->plugin;
}

// The member order in the header matters. The JUCE initialiser and the message loop exist before
// the processor, and the processor before the parameters that refer to it; destruction goes the
// other way, editor first.
ClapPlugin::ClapPlugin (const clap_host_t& hostToUse) :
    host (hostToUse),
    processor (juce::createPluginFilterOfType (juce::AudioProcessor::wrapperType_Undefined)),
    parameters (std::make_unique<ClapParameters> (*processor, hostToUse))
{
    plugin.desc = &descriptor;
    // The functions below find their instance again through this pointer.
    plugin.plugin_data = this;
    plugin.init = [] (const clap_plugin_t* self) { return from (self).init(); };
    // Frees the object that self is part of, so self is dangling afterwards.
    plugin.destroy = [] (const clap_plugin_t* self) { delete &from (self); };
    // The host's minimum block length is ignored; any length up to the maximum is handled alike.
    plugin.activate = [] (const clap_plugin_t* self, double sampleRate, std::uint32_t, std::uint32_t maxFramesCount)
    { return from (self).activate (sampleRate, maxFramesCount); };
    plugin.deactivate = [] (const clap_plugin_t* self) { from (self).deactivate(); };
    // Activate has already prepared the buffers and the processor, so starting always succeeds.
    plugin.start_processing = [] (const clap_plugin_t*) { return true; };
    plugin.stop_processing = [] (const clap_plugin_t*) {};
    plugin.reset = [] (const clap_plugin_t* self) { from (self).reset(); };
    plugin.process = [] (const clap_plugin_t* self, const clap_process_t* process)
    { return process != nullptr ? from (self).process (*process) : CLAP_PROCESS_ERROR; };
    plugin.get_extension = [] (const clap_plugin_t* self, const char* id) { return from (self).getExtension (id); };
    plugin.on_main_thread = [] (const clap_plugin_t*) {};
}

bool ClapPlugin::init()
{
    parameters->connectToHost();
    return true;
}

bool ClapPlugin::activate (double sampleRate, std::uint32_t maxFramesCount)
{
    // NaN needs the isfinite test, because NaN <= 0.0 is false. A maximum of zero would leave
    // maxFrames at 0, which process takes as not activated.
    if (! std::isfinite (sampleRate) || sampleRate <= 0.0 || maxFramesCount == 0)
        return false;

    // The processor is told the chunk size rather than the host's maximum, as no single run is
    // longer. For a maximum of 48000 this is 8192, and a full block becomes five chunks of 8192
    // and one of 7040.
    maxFrames = std::min (maxFramesCount, largestChunk);
    scratch.setSize (numChannels, (int) maxFrames);
    midi.ensureSize ((std::size_t) (midiCapacity * midiEventBytes));
    processor->setRateAndBufferSizeDetails (sampleRate, (int) maxFrames);
    processor->prepareToPlay (sampleRate, (int) maxFrames);
    return true;
}

void ClapPlugin::deactivate()
{
    // Zero doubles as the inactive mark that process checks.
    maxFrames = 0;
    processor->releaseResources();
}

void ClapPlugin::reset() { processor->reset(); }

const void* ClapPlugin::getExtension (const char* id) const
{
    if (id == nullptr)
        return nullptr;

    // The array is local, but the tables it points to live as long as the library, so the result
    // stays valid after the return. Names are compared by content, since the host passes its own
    // string; an unknown one gives null, CLAP's answer for unsupported.
    const std::pair<const char*, const void*> extensions[] {
        { CLAP_EXT_AUDIO_PORTS, &audioPorts },
        { CLAP_EXT_NOTE_PORTS, &notePorts },
        { CLAP_EXT_PARAMS, &params },
        { CLAP_EXT_STATE, &state },
        { CLAP_EXT_LATENCY, &latency },
        { CLAP_EXT_GUI, &gui },
        { CLAP_EXT_TIMER_SUPPORT, &timerSupport },
    };

    for (const auto& [name, extension] : extensions)
        if (std::strcmp (id, name) == 0)
            return extension;

    return nullptr;
}

//==============================================================================
clap_process_status ClapPlugin::process (const clap_process_t& process) noexcept
{
    // Makes the processor treat denormal floats as zero during this call, as a decaying signal
    // could otherwise slow it badly, and restores the host's setting on return.
    juce::ScopedNoDenormals noDenormals;

    // Only between activate and deactivate.
    if (maxFrames == 0)
        return CLAP_PROCESS_ERROR;

    // Without a usable output list the queue is left alone, and its changes wait for a later call.
    if (process.out_events != nullptr && process.out_events->try_push != nullptr)
        parameters->sendPluginChanges (*process.out_events);

    // A call without frames still carries the host's values.
    if (process.frames_count == 0 && process.in_events != nullptr && process.in_events->size != nullptr)
        for (std::uint32_t index = 0; index < process.in_events->size (process.in_events); ++index)
            if (const auto* event = process.in_events->get (process.in_events, index))
                parameters->applyHostEvent (*event);

    // Carried through the chunks, so each goes on at the event where the one before stopped and
    // none is handled twice.
    std::uint32_t nextEvent = 0;

    // With maxFrames 512 and 1200 frames, the chunks start at 0, 512 and 1024 and the last is 176
    // long. The length is never zero, which processChunk relies on when it subtracts one.
    for (std::uint32_t start = 0; start < process.frames_count; start += maxFrames)
        processChunk (process, start, std::min (maxFrames, process.frames_count - start), nextEvent);

    // The tail is endless: a held layer sounds on after the input has stopped.
    return CLAP_PROCESS_CONTINUE;
}

// Renders length samples from start. A value event closes the segment before it, so the old value
// holds up to its sample and the new one from there: in a chunk of 512 with a change at 100,
// samples 0 to 99 run first, then the value is applied, then 100 to 511 run.
void ClapPlugin::processChunk (const clap_process_t& process, std::uint32_t start, std::uint32_t length, std::uint32_t& nextEvent) noexcept
{
    const auto* input = firstPort (process.audio_inputs, process.audio_inputs_count);
    const auto* output = firstPort (process.audio_outputs, process.audio_outputs_count);

    // A scratch copy, so that in place or not, and however the host's channels alias, reads come before writes.
    for (int channel = 0; channel < numChannels; ++channel)
    {
        // Scratch is filled from 0 in each chunk, while the host's buffers are addressed from
        // start.
        if (const auto* source = channelOf (input, channel))
            scratch.copyFrom (channel, 0, source + start, (int) length);
        else
            scratch.clear (channel, 0, (int) length);
    }

    const auto* events = process.in_events;
    const auto eventCount = events != nullptr && events->size != nullptr ? events->size (events) : 0u;
    // The last chunk also takes events stamped past the block's end. Nothing would handle them
    // later, as nextEvent does not outlive the call.
    const bool lastChunk = start + length >= process.frames_count;
    int segmentStart = 0;
    midi.clear();
    midiEvents = 0;

    for (; nextEvent < eventCount; ++nextEvent)
    {
        const auto* event = events->get (events, nextEvent);

        if (event == nullptr)
            continue;

        // Leaves nextEvent on this event for the next chunk; those listed behind it wait too.
        if (event->time >= start + length && ! lastChunk)
            break;

        // Events late or out of order act as early as they still can.
        const auto offset = event->time > start ? event->time - start : 0u;
        // Never before segmentStart, as those samples are already rendered, nor past the chunk.
        // With start and length 512 and segmentStart 100, time 600 gives offset 88 and so position
        // 100; time 2000 in the last chunk gives 511.
        const auto position = std::max (segmentStart, (int) std::min (offset, length - 1));

        if (ClapParameters::isValueEvent (*event))
        {
            // Several changes at one sample are applied together, without a run between them.
            if (position > segmentStart)
            {
                runProcessor (segmentStart, position);
                segmentStart = position;
            }

            parameters->applyHostEvent (*event);
        }
        else
        {
            // Counted from the segment's start, since runProcessor passes a buffer that begins
            // there: position 300 in a segment from 100 becomes 200.
            addMidi (*event, position - segmentStart);
        }
    }

    // The stretch after the last value event, or the whole chunk without one. Positions stop at
    // length - 1, so at least one sample remains.
    runProcessor (segmentStart, (int) length);

    for (int channel = 0; channel < numChannels; ++channel)
        if (auto* destination = channelOf (output, channel))
            std::copy_n (scratch.getReadPointer (channel), length, destination + start);
}

void ClapPlugin::runProcessor (int start, int end) noexcept
{
    // Returns before the MIDI is cleared, so waiting messages are kept for the next run.
    if (end <= start)
        return;

    // Refers to scratch's own samples, so the processor renders in place and nothing needs copying
    // back.
    juce::AudioBuffer<float> range (scratch.getArrayOfWritePointers(), numChannels, start, end - start);
    processor->processBlock (range, midi);
    // Left in, these messages would reach the processor again in the next segment, at positions
    // meant for this one.
    midi.clear();
    midiEvents = 0;
}

void ClapPlugin::addMidi (const clap_event_header_t& event, int position) noexcept
{
    // The size is tested before the cast, so that a shorter event is not read beyond its end.
    if (event.space_id != CLAP_CORE_EVENT_SPACE_ID || event.type != CLAP_EVENT_MIDI || event.size < sizeof (clap_event_midi_t))
        return;

    const auto& message = reinterpret_cast<const clap_event_midi_t&> (event);
    const auto status = message.data[0];

    // Channel messages only: a system message is no pedal, and a lone data byte no message at all.
    if (message.port_index != 0 || status < 0x80 || status >= 0xf0 || midiEvents >= midiCapacity)
        return;

    // The status byte gives the length: a controller (0xb0) has three bytes, a program change
    // (0xc0) two, and the unused third is not passed on.
    midi.addEvent (message.data, juce::MidiMessage::getMessageLengthFromFirstByte (status), position);
    ++midiEvents;
}

//==============================================================================
std::uint32_t ClapPlugin::countAudioPorts (bool) { return 1; }

bool ClapPlugin::getAudioPort (std::uint32_t index, bool isInput, clap_audio_port_info_t& info) const
{
    if (index != 0)
        return false;

    const auto* bus = processor->getBus (isInput, 0);
    info = {};
    info.id = 0;
    (bus != nullptr ? bus->getName() : juce::String (isInput ? "Input" : "Output")).copyToUTF8 (info.name, sizeof (info.name));
    info.flags = CLAP_AUDIO_PORT_IS_MAIN;
    info.channel_count = numChannels;
    info.port_type = CLAP_PORT_STEREO;
    // Both ports have ID 0, so each names the other as its partner and the host may give them one
    // buffer.
    info.in_place_pair = 0;
    return true;
}

std::uint32_t ClapPlugin::countNotePorts (bool isInput) { return isInput ? 1 : 0; }

bool ClapPlugin::getNotePort (std::uint32_t index, bool isInput, clap_note_port_info_t& info)
{
    if (index != 0 || ! isInput)
        return false;

    info = {};
    info.id = 0;
    info.supported_dialects = CLAP_NOTE_DIALECT_MIDI;
    info.preferred_dialect = CLAP_NOTE_DIALECT_MIDI;
    // With info zeroed and the last byte kept back, the name is terminated whatever its length.
    std::strncpy (info.name, "MIDI In", sizeof (info.name) - 1);
    return true;
}

// The result is unsigned, so a negative latency would wrap to billions of samples.
std::uint32_t ClapPlugin::getLatency() const { return (std::uint32_t) std::max (0, processor->getLatencySamples()); }

//==============================================================================
bool ClapPlugin::saveState (const clap_ostream_t& stream)
{
    juce::MemoryBlock block;
    processor->getStateInformation (block);

    const auto* data = static_cast<const char*> (block.getData());
    auto remaining = (std::uint64_t) block.getSize();

    // A stream may take less than it is offered. If 200 of 300 bytes are written, the next round
    // offers the other 100.
    while (remaining > 0)
    {
        const auto written = stream.write (&stream, data, remaining);

        // Zero counts as failure, or the loop would never end; a count above the offer would wrap
        // remaining.
        if (written <= 0 || (std::uint64_t) written > remaining)
            return false;

        data += written;
        remaining -= (std::uint64_t) written;
    }

    // A processor that gave no state at all has not been saved.
    return ! block.isEmpty();
}

bool ClapPlugin::loadState (const clap_istream_t& stream)
{
    // Grows by half its size at a time: a host may hand the state over a byte per read.
    juce::MemoryOutputStream block;
    char buffer[4096];

    for (;;)
    {
        const auto read = stream.read (&stream, buffer, sizeof (buffer));

        if (read == 0)
            break;

        if (read < 0 || (std::uint64_t) read > sizeof (buffer) || block.getDataSize() + (std::size_t) read > largestState)
            return false;

        block.write (buffer, (std::size_t) read);
    }

    {
        // The restored values reach the host by its rescan, not as changes of the plug-in's.
        const ClapParameters::HostChangeScope fromHost (*parameters);
        processor->setStateInformation (block.getData(), (int) block.getDataSize());
    }

    parameters->rescanValues();
    // CLAP's load answers true only for a state it restored.
    return processor->lastStateWasRestored();
}

//==============================================================================
bool ClapPlugin::isGuiApiSupported (const char* api, bool isFloating) const
{
    return api != nullptr && std::strcmp (api, CLAP_WINDOW_API_X11) == 0 && ! isFloating && ClapEditor::canRunWith (host);
}

bool ClapPlugin::createEditor (const char* api, bool isFloating)
{
    // One editor at a time: a second request fails until the host has destroyed the first.
    if (editor != nullptr || ! isGuiApiSupported (api, isFloating))
        return false;

    editor = std::make_unique<ClapEditor> (*processor, host);

    // An editor that did not start is dropped again, so the gui calls see none and a later attempt
    // is possible.
    if (! editor->isRunning())
        editor.reset();

    return editor != nullptr;
}
