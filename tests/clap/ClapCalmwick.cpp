/*
 * Plays the host for a CLAP plug-in. One shared Module opens the library and its factory; create()
 * makes an instance from it, and the plug-in calls back through tables set up in the constructor,
 * which find their object by host_data or ctx. Events wait in time order until process() or
 * flush() has prepareEvents() list them, hands them over and empties the queue. What the plug-in
 * sends collects in sent until takeOutputEvents() takes it. The audio buffers get their size in
 * create(), so no process() call may ask for more than maxFrames.
 */
#include "ClapCalmwick.h"
#include "support/AllocationGuard.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

namespace
{
// Room for every event the plug-in may send between two calls, so that taking one never allocates.
constexpr std::size_t outputCapacity = 4096;

// The stream's ctx is this object's own address, so the object must stay where it was built: a
// copy's stream would still write into the original.
struct OutputStream
{
    std::vector<std::uint8_t> bytes;
    clap_ostream_t stream { this,
                            [] (const clap_ostream_t* self, const void* data, std::uint64_t size) -> std::int64_t
                            {
                                auto& written = static_cast<OutputStream*> (self->ctx)->bytes;
                                const auto* first = static_cast<const std::uint8_t*> (data);
                                // Takes each write whole, so the count returned equals size and
                                // the plug-in sees no short writes.
                                written.insert (written.end(), first, first + size);
                                return (std::int64_t) size;
                            } };
};

struct InputStream
{
    // A reference, so the caller's vector must outlive the stream.
    const std::vector<std::uint8_t>& bytes;
    std::uint64_t readSize;
    bool failAtEnd;
    std::size_t position = 0;
    clap_istream_t stream {
        this,
        [] (const clap_istream_t* self, void* buffer, std::uint64_t size) -> std::int64_t
        {
            auto& input = *static_cast<InputStream*> (self->ctx);
            // The smallest of what is asked, what one read may give and what is left. With 10
            // bytes and a readSize of 4, reads of 100 return 4, 4, 2 and then 0, which makes the
            // plug-in loop until the end.
            const auto count = std::min ({ size, input.readSize, (std::uint64_t) (input.bytes.size() - input.position) });

            // In CLAP 0 means the end of the stream and -1 an error, so failAtEnd delivers all the
            // bytes first and only then fails.
            if (count == 0)
                return input.failAtEnd ? -1 : 0;

            std::memcpy (buffer, input.bytes.data() + input.position, count);
            input.position += count;
            return (std::int64_t) count;
        }
    };
};
} // namespace

//==============================================================================
ClapCalmwick::Module& ClapCalmwick::Module::get()
{
    static Module module;
    return module;
}

ClapCalmwick::Module::Module()
{
    // RTLD_NOW resolves the functions at once, so an undefined symbol fails here and not in the
    // middle of a test; RTLD_LOCAL keeps the module's symbols from those loaded later.
    library = dlopen (CALMWICK_CLAP_PATH, RTLD_NOW | RTLD_LOCAL);

    if (library == nullptr)
    {
        problem = dlerror();
        return;
    }

    // The symbol is the entry structure itself, not a function that returns it, so its address is
    // used as it is.
    pluginEntry = static_cast<const clap_plugin_entry_t*> (dlsym (library, "clap_entry"));

    if (pluginEntry == nullptr)
        problem = "no clap_entry in " CALMWICK_CLAP_PATH;
    else if (! pluginEntry->init (CALMWICK_CLAP_PATH))
        problem = "clap_entry.init failed";
    else
        pluginFactory = static_cast<const clap_plugin_factory_t*> (pluginEntry->get_factory (CLAP_PLUGIN_FACTORY_ID));
}

// Kept open: hosts unload a module only when they quit, and so does the test.
ClapCalmwick::Module::~Module()
{
    // The factory is set only after init succeeded, so a non-null one means that a deinit is due.
    if (pluginFactory != nullptr)
        pluginEntry->deinit();
}

//==============================================================================
std::unique_ptr<ClapCalmwick> ClapCalmwick::create (double sampleRate, std::uint32_t maxFrames, std::string& error, bool offerTimers)
{
    auto& module = Module::get();

    if (module.factory() == nullptr)
    {
        error = "no plug-in factory: " + module.error();
        return nullptr;
    }

    // The constructor is private, so std::make_unique could not call it. From here on an early
    // return runs the destructor, which destroys an instance already made.
    std::unique_ptr<ClapCalmwick> calmwick (new ClapCalmwick (offerTimers));
    // The plug-in is given the address of the host member, so this object has to stay in place as
    // long as the instance lives.
    calmwick->instance = module.factory()->create_plugin (module.factory(), &calmwick->host, pluginId);

    if (calmwick->instance == nullptr || ! calmwick->instance->init (calmwick->instance))
    {
        error = "the factory's plug-in could not be created and initialised";
        return nullptr;
    }

    // Any block from 1 to maxFrames frames is announced; activation has to come before processing
    // starts.
    if (! calmwick->instance->activate (calmwick->instance, sampleRate, 1, maxFrames)
        || ! calmwick->instance->start_processing (calmwick->instance))
    {
        error = "the plug-in did not activate";
        return nullptr;
    }

    calmwick->activated = true;

    for (auto* buffers : { &calmwick->inputBuffers, &calmwick->outputBuffers })
        buffers->assign (numChannels, std::vector<float> (maxFrames, 0.0f));

    return calmwick;
}

ClapCalmwick::ClapCalmwick (bool offerTimers) :
    offersTimers (offerTimers)
{
    host.clap_version = CLAP_VERSION;
    host.host_data = this;
    host.name = "Calmwick's CLAP test host";
    host.vendor = "Orrindale";
    host.url = "";
    host.version = "1.0.0";
    host.get_extension = getHostExtension;
    host.request_restart = [] (const clap_host_t*) {};
    host.request_process = [] (const clap_host_t*) {};
    host.request_callback = [] (const clap_host_t*) {};

    hostParams.rescan = [] (const clap_host_t* self, clap_param_rescan_flags flags)
    {
        // The flags are a bit mask: a rescan of values together with something else counts, one
        // without values does not.
        if ((flags & CLAP_PARAM_RESCAN_VALUES) != 0)
            ++from (self).valueRescans;
    };
    hostParams.clear = [] (const clap_host_t*, clap_id, clap_param_clear_flags) {};
    // CLAP lets a plug-in ask for a flush from several threads, hence the atomic counter.
    hostParams.request_flush = [] (const clap_host_t* self) { ++from (self).flushesRequested; };

    hostGui.resize_hints_changed = [] (const clap_host_t*) {};
    hostGui.request_resize = [] (const clap_host_t* self, std::uint32_t width, std::uint32_t height)
    {
        auto& calmwick = from (self);
        // Resize requests too may come from another thread than the one that reads them in
        // resizeRequests().
        const std::lock_guard<std::mutex> lock (calmwick.resizeLock);
        calmwick.resizes.emplace_back (width, height);
        return true;
    };
    hostGui.request_show = [] (const clap_host_t*) { return false; };
    hostGui.request_hide = [] (const clap_host_t*) { return false; };
    hostGui.closed = [] (const clap_host_t*, bool) {};

    // Ids count up from 1 and are not used again after a timer is unregistered. The period is only
    // recorded: runTimers() calls each timer whatever its period.
    hostTimers.register_timer = [] (const clap_host_t* self, std::uint32_t periodMs, clap_id* id)
    {
        auto& calmwick = from (self);
        *id = calmwick.nextTimerId++;
        calmwick.timers.push_back ({ *id, periodMs });
        return true;
    };
    hostTimers.unregister_timer = [] (const clap_host_t* self, clap_id id)
    {
        auto& registered = from (self).timers;
        const auto found = std::find_if (registered.begin(), registered.end(), [id] (const Timer& timer) { return timer.id == id; });

        if (found == registered.end())
            return false;

        registered.erase (found);
        return true;
    };

    queued.reserve (256);
    eventPointers.reserve (256);
    // try_push runs inside process(), where allocations are counted, so the room is made here.
    sent.reserve (outputCapacity);

    inputEvents.ctx = this;
    inputEvents.size = [] (const clap_input_events_t* list)
    { return (std::uint32_t) static_cast<ClapCalmwick*> (list->ctx)->eventPointers.size(); };
    inputEvents.get = [] (const clap_input_events_t* list, std::uint32_t index) -> const clap_event_header_t*
    {
        const auto& pointers = static_cast<ClapCalmwick*> (list->ctx)->eventPointers;
        return index < pointers.size() ? pointers[index] : nullptr;
    };

    outputEvents.ctx = this;
    outputEvents.try_push = [] (const clap_output_events_t* list, const clap_event_header_t* event)
    {
        auto& received = static_cast<ClapCalmwick*> (list->ctx)->sent;

        // A full list refuses the event, as growing would allocate and be counted against the
        // plug-in. Events of other spaces are refused because type numbers have a meaning only
        // within their space.
        if (received.size() == received.capacity() || event->space_id != CLAP_CORE_EVENT_SPACE_ID)
            return false;

        if (event->type == CLAP_EVENT_PARAM_VALUE)
        {
            const auto& change = *reinterpret_cast<const clap_event_param_value_t*> (event);
            received.push_back ({ event->type, change.param_id, change.value });
        }
        else if (event->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || event->type == CLAP_EVENT_PARAM_GESTURE_END)
        {
            received.push_back ({ event->type, reinterpret_cast<const clap_event_param_gesture_t*> (event)->param_id, 0.0 });
        }

        // Other core events are accepted but leave no record.
        return true;
    };
}

ClapCalmwick::~ClapCalmwick()
{
    if (instance == nullptr)
        return;

    // CLAP wants a plug-in inactive before it is destroyed.
    deactivate();
    instance->destroy (instance);
}

void ClapCalmwick::deactivate()
{
    // Makes a second call harmless, so a test may deactivate early and leave the destructor to
    // call this again.
    if (! activated)
        return;

    instance->stop_processing (instance);
    instance->deactivate (instance);
    activated = false;
}

const void* ClapCalmwick::getHostExtension (const clap_host_t* host, const char* id)
{
    auto& calmwick = from (host);

    if (std::strcmp (id, CLAP_EXT_PARAMS) == 0)
        return &calmwick.hostParams;

    if (std::strcmp (id, CLAP_EXT_GUI) == 0)
        return &calmwick.hostGui;

    // A null answer is how the plug-in learns that this host has no timer.
    if (std::strcmp (id, CLAP_EXT_TIMER_SUPPORT) == 0 && calmwick.offersTimers)
        return &calmwick.hostTimers;

    return nullptr;
}

//==============================================================================
clap_id ClapCalmwick::idOf (const std::string& parameterId)
{
    // JUCE's string hash: 31 times the hash so far plus each character.
    std::uint32_t hash = 0;

    // For "hold" the hash goes 104, 3335, 103493, 3208383; longer names wrap modulo 2^32. The cast
    // keeps characters above 127 from being sign-extended.
    for (const auto character : parameterId)
        hash = hash * 31 + (std::uint8_t) character;

    return hash & 0x7fffffffu;
}

void ClapCalmwick::queueValue (std::uint32_t frame, const std::string& parameterId, double value)
{
    QueuedEvent event {};
    event.value.header = { sizeof (clap_event_param_value_t), frame, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
    event.value.param_id = idOf (parameterId);
    // -1 matches any note, port, channel and key, so the change is for the parameter as a whole.
    event.value.note_id = -1;
    event.value.port_index = -1;
    event.value.channel = -1;
    event.value.key = -1;
    event.value.value = value;
    queue (event);
}

void ClapCalmwick::queueMidi (std::uint32_t frame, std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    QueuedEvent event {};
    event.midi.header = { sizeof (clap_event_midi_t), frame, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0 };
    event.midi.port_index = 0;
    event.midi.data[0] = status;
    event.midi.data[1] = data1;
    event.midi.data[2] = data2;
    queue (event);
}

void ClapCalmwick::queueControlChange (std::uint32_t frame, int channel, int controller, int value)
{
    // Channels count from 1 to 16 here but from 0 in the status byte: channel 3 gives 0xb2.
    queueMidi (frame, (std::uint8_t) (0xb0 | (channel - 1)), (std::uint8_t) controller, (std::uint8_t) value);
}

void ClapCalmwick::queue (const QueuedEvent& event)
{
    // In time order, events of one time in the order they came, as CLAP asks of a host.
    const auto later = std::upper_bound (queued.begin(),
                                         queued.end(),
                                         event,
                                         [] (const QueuedEvent& a, const QueuedEvent& b) { return a.header.time < b.header.time; });
    // With times 0, 100 and 100 queued, a new 100 goes last and a new 50 second.
    queued.insert (later, event);
}

void ClapCalmwick::prepareEvents()
{
    eventPointers.clear();

    // By reference, as the pointers must lead into queued itself. Queuing another event may move
    // the elements, so the list is built anew just before each call.
    for (const auto& event : queued)
        eventPointers.push_back (&event.header);
}

clap_process_status ClapCalmwick::process (const Signal& input, Signal& output, int start, int numFrames, bool inPlace)
{
    prepareEvents();
    inputPointers.clear();
    outputPointers.clear();

    for (std::size_t channel = 0; channel < numChannels; ++channel)
    {
        std::copy_n (input[channel].begin() + start, numFrames, inputBuffers[channel].begin());
        // Clears the whole buffer, so that samples left from an earlier call cannot pass for new
        // output.
        std::fill (outputBuffers[channel].begin(), outputBuffers[channel].end(), 0.0f);

        if (inPlace)
            std::copy_n (input[channel].begin() + start, numFrames, outputBuffers[channel].begin());

        // In place, input and output point to the same buffer, which already holds the input.
        inputPointers.push_back ((inPlace ? outputBuffers : inputBuffers)[channel].data());
        outputPointers.push_back (outputBuffers[channel].data());
    }

    const clap_audio_buffer_t audioIn { inputPointers.data(), nullptr, numChannels, 0, 0 };
    clap_audio_buffer_t audioOut { outputPointers.data(), nullptr, numChannels, 0, 0 };
    // A steady time of -1 means none is available, and a null transport means the host runs free.
    const clap_process_t call { -1, (std::uint32_t) numFrames, nullptr, &audioIn, &audioOut, 1, 1, &inputEvents, &outputEvents };

    clap_process_status status;

    {
        // The guard spans the plug-in's call alone, so the host's own copying and event lists are
        // not counted.
        AllocationGuard guard;
        status = instance->process (instance, &call);
        allocations += guard.allocations();
    }

    for (std::size_t channel = 0; channel < numChannels; ++channel)
        std::copy_n (outputBuffers[channel].begin(), numFrames, output[channel].begin() + start);

    queued.clear();
    return status;
}

void ClapCalmwick::flush()
{
    prepareEvents();
    extension<clap_plugin_params_t> (CLAP_EXT_PARAMS)->flush (instance, &inputEvents, &outputEvents);
    queued.clear();
}

double ClapCalmwick::value (const std::string& parameterId) const
{
    // Comes back if the plug-in leaves the result untouched, in place of an indeterminate number.
    double result = -1000.0;
    extension<clap_plugin_params_t> (CLAP_EXT_PARAMS)->get_value (instance, idOf (parameterId), &result);
    return result;
}

std::vector<ClapCalmwick::OutputEvent> ClapCalmwick::takeOutputEvents()
{
    // Copied and not moved: clear() keeps the reserved room, whereas a moved-from vector would
    // normally have none and try_push would refuse every event.
    auto events = sent;
    sent.clear();
    return events;
}

std::vector<std::uint8_t> ClapCalmwick::saveState() const
{
    OutputStream output;

    if (! extension<clap_plugin_state_t> (CLAP_EXT_STATE)->save (instance, &output.stream))
        return {};

    return output.bytes;
}

bool ClapCalmwick::loadState (const std::vector<std::uint8_t>& bytes, std::uint64_t readSize, bool failAtEnd)
{
    InputStream input { bytes, readSize, failAtEnd };
    return extension<clap_plugin_state_t> (CLAP_EXT_STATE)->load (instance, &input.stream);
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> ClapCalmwick::resizeRequests() const
{
    const std::lock_guard<std::mutex> lock (resizeLock);
    return resizes;
}

int ClapCalmwick::runTimers()
{
    // A copy, since on_timer may register or unregister timers and so change the list during the
    // loop.
    const auto current = timers;

    for (const auto& timer : current)
        extension<clap_plugin_timer_support_t> (CLAP_EXT_TIMER_SUPPORT)->on_timer (instance, timer.id);

    return (int) current.size();
}
