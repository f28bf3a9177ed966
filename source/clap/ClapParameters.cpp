/*
 * Carries parameter values between the processor and a CLAP host. Host events go through
 * applyHostEvent, which looks up the ID, converts the value and sets the parameter inside a
 * HostChangeScope; that marks the thread, so the resulting listener callback isn't sent back.
 * Other changes and gestures go through queue into a fifo, and sendPluginChanges later turns them
 * into output events. Stepped parameters cross in their own units and the rest as 0 to 1. The
 * listener's index also indexes entries, so their order must match the processor's.
 */
#include "clap/ClapParameters.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// As the VST3 build asks of a parameter's text.
constexpr int textLength = 128;

// The whole buffer is cleared, so no stale bytes follow a short text.
void copyText (const juce::String& text, char* destination, std::size_t size)
{
    std::memset (destination, 0, size);
    text.copyToUTF8 (destination, size);
}
} // namespace

ClapParameters::ClapParameters (juce::AudioProcessor& processorToUse, const clap_host_t& hostToUse) :
    processor (processorToUse),
    host (hostToUse)
{
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        jassert (ranged != nullptr);
        // Whole-number values, the switches, choices and the controller number, are stepped.
        entries.push_back ({ idOf (ranged->paramID), ranged, ranged->getNormalisableRange().interval >= 1.0f });
    }

    // Added last, so a callback finds the entries complete.
    processor.addListener (this);
}

ClapParameters::~ClapParameters() { processor.removeListener (this); }

void ClapParameters::connectToHost()
{
    if (host.get_extension != nullptr)
        hostParams = static_cast<const clap_host_params_t*> (host.get_extension (&host, CLAP_EXT_PARAMS));
}

// Depends on the string ID alone, so reordering parameters leaves it unchanged. Clearing the top
// bit keeps it away from CLAP_INVALID_ID: a hash of -1 gives 0x7fffffff, not 0xffffffff.
clap_id ClapParameters::idOf (const juce::String& parameterId) { return (clap_id) parameterId.hashCode() & 0x7fffffffu; }

const ClapParameters::Entry* ClapParameters::find (clap_id id) const noexcept
{
    const auto found = std::find_if (entries.begin(), entries.end(), [id] (const Entry& entry) { return entry.id == id; });
    return found != entries.end() ? &*found : nullptr;
}

// For a stepped, evenly spaced range of 0 to 4, a normalised 0.5 becomes 2; an unstepped 0.5 stays
// 0.5.
double ClapParameters::toClap (const Entry& entry, float normalised) noexcept
{
    return entry.stepped ? (double) entry.parameter->convertFrom0to1 (normalised) : (double) normalised;
}

// Clamps first, so 9 in a stepped range of 0 to 4 becomes 4 and then 1.0. Callers reject NaN and
// infinities beforehand, since clamping does not catch NaN.
float ClapParameters::toNormalised (const Entry& entry, double value) noexcept
{
    if (! entry.stepped)
        return (float) juce::jlimit (0.0, 1.0, value);

    const auto& range = entry.parameter->getNormalisableRange();
    return entry.parameter->convertTo0to1 ((float) juce::jlimit ((double) range.start, (double) range.end, value));
}

bool ClapParameters::getInfo (std::uint32_t index, clap_param_info_t& info) const
{
    if (index >= entries.size())
        return false;

    const auto& entry = entries[index];
    const auto& range = entry.parameter->getNormalisableRange();
    // Zeroing leaves the cookie null and the module path empty.
    info = {};
    info.id = entry.id;
    info.flags = CLAP_PARAM_IS_AUTOMATABLE | (entry.stepped ? (clap_param_info_flags) CLAP_PARAM_IS_STEPPED : 0u);
    info.min_value = entry.stepped ? range.start : 0.0;
    info.max_value = entry.stepped ? range.end : 1.0;
    info.default_value = toClap (entry, entry.parameter->getDefaultValue());
    copyText (entry.parameter->getName (CLAP_NAME_SIZE - 1), info.name, sizeof (info.name));
    return true;
}

bool ClapParameters::getValue (clap_id id, double& value) const
{
    const auto* entry = find (id);

    if (entry == nullptr)
        return false;

    value = toClap (*entry, entry->parameter->getValue());
    return true;
}

bool ClapParameters::valueToText (clap_id id, double value, char* text, std::uint32_t size) const
{
    const auto* entry = find (id);

    if (entry == nullptr || text == nullptr || size == 0 || ! std::isfinite (value))
        return false;

    copyText (entry->parameter->getText (toNormalised (*entry, value), textLength), text, size);
    return true;
}

bool ClapParameters::textToValue (clap_id id, const char* text, double& value) const
{
    const auto* entry = find (id);

    if (entry == nullptr || text == nullptr)
        return false;

    // The parsed result is already normalised but may lie outside 0 to 1, so it is clamped before
    // conversion.
    const auto normalised = entry->parameter->getValueForText (juce::String::fromUTF8 (text));

    if (! std::isfinite (normalised))
        return false;

    value = toClap (*entry, juce::jlimit (0.0f, 1.0f, normalised));
    return true;
}

//==============================================================================
bool ClapParameters::isValueEvent (const clap_event_header_t& event) noexcept
{
    // The size test must come before the cast in applyHostEvent, which reads fields past the
    // header.
    return event.space_id == CLAP_CORE_EVENT_SPACE_ID && event.type == CLAP_EVENT_PARAM_VALUE
           && event.size >= sizeof (clap_event_param_value_t);
}

void ClapParameters::applyHostEvent (const clap_event_header_t& event) noexcept
{
    if (! isValueEvent (event))
        return;

    // The cookie is the host's word: the ID alone finds the parameter.
    const auto& change = reinterpret_cast<const clap_event_param_value_t&> (event);
    const auto* entry = find (change.param_id);

    if (entry == nullptr || ! std::isfinite (change.value))
        return;

    const auto normalised = toNormalised (*entry, change.value);

    // An equal value ends here, without notifying listeners.
    if (entry->parameter->getValue() == normalised)
        return;

    // Must outlive the next call: setValueNotifyingHost runs the listener callbacks on this thread
    // before it returns.
    const HostChangeScope scope (*this);
    entry->parameter->setValueNotifyingHost (normalised);
}

// Host events are applied first, then the queue is emptied, also when the host brings no events.
void ClapParameters::flush (const clap_input_events_t& in, const clap_output_events_t& out) noexcept
{
    const auto size = in.size != nullptr ? in.size (&in) : 0u;

    for (std::uint32_t index = 0; index < size; ++index)
        if (const auto* event = in.get (&in, index))
            applyHostEvent (*event);

    sendPluginChanges (out);
}

void ClapParameters::sendPluginChanges (const clap_output_events_t& out) noexcept
{
    // Claims what is ready now; the slots return to the writer when this object is destroyed,
    // after the events are pushed.
    const auto reading = changeFifo.read (changeFifo.getNumReady());

    reading.forEach (
        [&] (int index)
        {
            const auto& change = changes[(std::size_t) index];

            if (change.type == CLAP_EVENT_PARAM_VALUE)
            {
                clap_event_param_value_t event {};
                event.header = { sizeof (event), 0, CLAP_CORE_EVENT_SPACE_ID, change.type, 0 };
                event.param_id = change.id;
                // In these four fields -1 is CLAP's wildcard: the change applies to the whole
                // parameter, not to one note.
                event.note_id = -1;
                event.port_index = -1;
                event.channel = -1;
                event.key = -1;
                event.value = change.value;
                out.try_push (&out, &event.header);
            }
            else
            {
                clap_event_param_gesture_t event {};
                event.header = { sizeof (event), 0, CLAP_CORE_EVENT_SPACE_ID, change.type, 0 };
                event.param_id = change.id;
                out.try_push (&out, &event.header);
            }
        });
}

void ClapParameters::rescanValues() const
{
    if (const auto* params = hostParams.load(); params != nullptr && params->rescan != nullptr)
        params->rescan (&host, CLAP_PARAM_RESCAN_VALUES);
}

//==============================================================================
ClapParameters::HostChangeScope::HostChangeScope (ClapParameters& owner) noexcept
{
    for (auto& candidate : owner.hostChangeThreads)
    {
        // Set anew each time round, because a failed exchange overwrites it with the slot's
        // current owner.
        auto free = std::thread::id();

        if (candidate.compare_exchange_strong (free, std::this_thread::get_id()))
        {
            slot = &candidate;
            return;
        }
    }
}

ClapParameters::HostChangeScope::~HostChangeScope()
{
    if (slot != nullptr)
        slot->store (std::thread::id());
}

bool ClapParameters::isHostChange() const noexcept
{
    const auto self = std::this_thread::get_id();
    // Free slots hold the default ID, which matches no running thread.
    return std::any_of (hostChangeThreads.begin(), hostChangeThreads.end(), [self] (const auto& thread) { return thread.load() == self; });
}

void ClapParameters::queue (int index, std::uint16_t type, float normalised)
{
    if (index < 0 || index >= (int) entries.size() || isHostChange())
        return;

    const auto& entry = entries[(std::size_t) index];

    {
        // The fifo allows one writer at a time, and listener callbacks may come from several
        // threads; the reader takes no lock.
        const std::lock_guard<std::mutex> lock (writeLock);
        // With the fifo full, this holds no slot and the change isn't stored.
        const auto writing = changeFifo.write (1);
        writing.forEach ([&] (int slot) { changes[(std::size_t) slot] = { type, entry.id, toClap (entry, normalised) }; });
    }

    // Called after the lock is released, so the host can call back in without meeting it.
    if (const auto* params = hostParams.load(); params != nullptr && params->request_flush != nullptr)
        params->request_flush (&host);
}

void ClapParameters::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue)
{
    queue (index, CLAP_EVENT_PARAM_VALUE, newValue);
}

void ClapParameters::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    // The value is unused for gestures: their output event has no field for one.
    queue (index, CLAP_EVENT_PARAM_GESTURE_BEGIN, 0.0f);
}

void ClapParameters::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    queue (index, CLAP_EVENT_PARAM_GESTURE_END, 0.0f);
}
