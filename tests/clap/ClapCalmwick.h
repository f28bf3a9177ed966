#pragma once

#include <clap/entry.h>
#include <clap/ext/gui.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin-factory.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The built Calmwick.clap, loaded and run as a CLAP host runs it: the module opened with dlopen,
// clap_entry initialised, the factory's plug-in created, initialised and activated; parameter
// changes and MIDI passed as timed events in process, the host's side of the plug-in's calls
// (rescans, flush requests, resize requests, timers) recorded for the tests to read.
class ClapCalmwick
{
public:
    static constexpr const char* pluginId = "com.orrindale.calmwick";
    static constexpr int numChannels = 2;
    using Signal = std::vector<std::vector<float>>;

    // The module, opened once per test process and kept open.
    class Module
    {
    public:
        static Module& get();

        void* handle() const noexcept { return library; }
        const clap_plugin_entry_t* entry() const noexcept { return pluginEntry; }
        const clap_plugin_factory_t* factory() const noexcept { return pluginFactory; }
        const std::string& error() const noexcept { return problem; }

    private:
        Module();
        ~Module();

        void* library = nullptr;
        const clap_plugin_entry_t* pluginEntry = nullptr;
        const clap_plugin_factory_t* pluginFactory = nullptr;
        std::string problem;
    };

    // An event the plug-in sent in process or flush.
    struct OutputEvent
    {
        std::uint16_t type;
        clap_id id;
        double value;
    };

    // Created, initialised and activated (and processing), or empty with the reason in error; the
    // host offers its timer unless told not to.
    static std::unique_ptr<ClapCalmwick> create (double sampleRate, std::uint32_t maxFrames, std::string& error, bool offerTimers = true);
    ~ClapCalmwick();

    ClapCalmwick (const ClapCalmwick&) = delete;
    ClapCalmwick& operator= (const ClapCalmwick&) = delete;

    const clap_plugin_t& plugin() const noexcept { return *instance; }

    template <typename Extension>
    const Extension* extension (const char* id) const
    {
        return static_cast<const Extension*> (instance->get_extension (instance, id));
    }

    // The CLAP id of a parameter: the hash of its string ID that the VST3 build uses, top bit cleared.
    static clap_id idOf (const std::string& parameterId);

    // Queued for the next process or flush, at the frame given (within that call).
    void queueValue (std::uint32_t frame, const std::string& parameterId, double value);
    void queueMidi (std::uint32_t frame, std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
    void queueControlChange (std::uint32_t frame, int channel, int controller, int value);

    // Processes numFrames of the input from frame start into the output, with the queued events:
    // in place (the host's output buffers carry the input) or from separate input buffers.
    clap_process_status process (const Signal& input, Signal& output, int start, int numFrames, bool inPlace = false);
    // The queued events through clap.params' flush, as a host sends them while not processing.
    void flush();
    void deactivate();

    double value (const std::string& parameterId) const;

    // Every event the plug-in has sent since the last call.
    std::vector<OutputEvent> takeOutputEvents();

    // The settings as a host saves them, and loads them back; readSize is the most one read returns.
    std::vector<std::uint8_t> saveState() const;
    bool loadState (const std::vector<std::uint8_t>& bytes, std::uint64_t readSize = 1 << 20, bool failAtEnd = false);

    // Heap allocations made inside the plug-in's process() so far, on the calling thread.
    std::uint64_t allocationsInProcess() const noexcept { return allocations; }

    // The host's side of the plug-in's calls.
    int rescansOfValues() const noexcept { return valueRescans; }
    int flushRequests() const noexcept { return flushesRequested.load(); }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> resizeRequests() const;
    // Calls on_timer for every timer the plug-in registered; returns how many there were.
    int runTimers();

private:
    union QueuedEvent
    {
        clap_event_header_t header;
        clap_event_param_value_t value;
        clap_event_midi_t midi;
    };

    struct Timer
    {
        clap_id id;
        std::uint32_t periodMs;
    };

    explicit ClapCalmwick (bool offerTimers);
    void queue (const QueuedEvent& event);
    void prepareEvents();

    static const void* getHostExtension (const clap_host_t* host, const char* id);
    static ClapCalmwick& from (const clap_host_t* host) { return *static_cast<ClapCalmwick*> (host->host_data); }

    const bool offersTimers;
    clap_host_t host {};
    clap_host_params_t hostParams {};
    clap_host_gui_t hostGui {};
    clap_host_timer_support_t hostTimers {};
    const clap_plugin_t* instance = nullptr;
    bool activated = false;

    std::vector<QueuedEvent> queued;
    std::vector<const clap_event_header_t*> eventPointers;
    clap_input_events_t inputEvents {};
    std::vector<OutputEvent> sent;
    clap_output_events_t outputEvents {};

    // Buffers the host hands to process, sized before the first call.
    std::vector<std::vector<float>> inputBuffers, outputBuffers;
    std::vector<float*> inputPointers, outputPointers;
    std::uint64_t allocations = 0;

    int valueRescans = 0;
    std::atomic<int> flushesRequested { 0 };
    mutable std::mutex resizeLock;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> resizes;
    std::vector<Timer> timers;
    clap_id nextTimerId = 1;
};
