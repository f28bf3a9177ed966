#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The built LV2 bundle, found by its URI on LV2_PATH and run through lilv as an LV2 host
// runs it: ports found by their class and symbol, the features the plug-in requires
// provided, parameters sent as patch:Set messages and MIDI as events on its atom input.
class Lv2Calmwick
{
public:
    static constexpr const char* uri = "urn:orrindale:calmwick";
    static constexpr int numChannels = 2;

    // The world every instance shares: lilv's model of LV2_PATH and the host's URID map.
    class World
    {
    public:
        static World& get();

        LilvWorld* lilv() const noexcept { return world; }
        const LilvPlugin* plugin() const noexcept { return calmwick; }
        LV2_URID_Map* map() noexcept { return &mapFeature; }
        LV2_URID_Unmap* unmap() noexcept { return &unmapFeature; }
        LV2_URID urid (const std::string& text);

        // A node for the URI, kept as long as the world.
        const LilvNode* node (const std::string& text);

        // The plug-in's port with this symbol, or nullptr.
        const LilvPort* port (const std::string& symbol) const;

    private:
        World();
        ~World();

        static LV2_URID mapUri (LV2_URID_Map_Handle handle, const char* text);
        static const char* unmapUrid (LV2_URID_Unmap_Handle handle, LV2_URID urid);

        LilvWorld* world = nullptr;
        const LilvPlugin* calmwick = nullptr;
        std::mutex mapLock; // the plug-in may map from its own threads
        std::map<std::string, LV2_URID> urids;
        std::vector<std::unique_ptr<std::string>> uris;
        std::map<std::string, LilvNode*> nodes;
        LV2_URID_Map mapFeature { this, mapUri };
        LV2_URID_Unmap unmapFeature { this, unmapUrid };
    };

    // A patch:Set the plug-in sent on its atom output.
    struct ParameterReport
    {
        std::string id;
        float value;
    };

    // Instantiated and, unless told not to, activated; or empty with the reason in error.
    static std::unique_ptr<Lv2Calmwick> create (double sampleRate, int maxBlockLength, std::string& error, bool activated = true);
    ~Lv2Calmwick();

    Lv2Calmwick (const Lv2Calmwick&) = delete;
    Lv2Calmwick& operator= (const Lv2Calmwick&) = delete;

    // Queued for the next run, at its first frame: the value in the parameter's own units.
    void setParameter (const std::string& id, float value);
    // Queued for the next run, at the frame given: a patch:Set of any property to a value of
    // any atom type, with the body given.
    void sendPatchSet (int frame, LV2_URID property, LV2_URID valueType, std::vector<std::uint8_t> valueBody);
    // Queued for the next run, at its first frame: a patch:Get of the property given, or of
    // everything with none (0), of the subject given or of the plug-in implicitly.
    void sendPatchGet (LV2_URID property = 0, LV2_URID subject = 0);
    // Queued for the next run, at the frame given.
    void sendControlChange (int frame, int channel, int controller, int value);

    void activate();
    void deactivate();

    // Runs numFrames (at most the bound) of the two input channels into the two output
    // channels, from the given frame of each.
    void run (const std::vector<std::vector<float>>& input, std::vector<std::vector<float>>& output, int start, int numFrames);

    using State = std::unique_ptr<LilvState, decltype (&lilv_state_free)>;
    // The settings as a host saves them in a session, and restores them, through lilv's state API.
    State saveState();
    void restoreState (const LilvState& state);
    // The plug-in's state property alone, handed over as a host's retrieve function hands it,
    // restored through the plug-in's own state interface; its answer.
    LV2_State_Status restoreStateText (const std::string& text);

    // Every patch:Set the plug-in has sent since the last call.
    std::vector<ParameterReport> takeParameterReports();

    // Heap allocations made inside the plug-in's run() so far, on the calling thread.
    std::uint64_t allocationsInRuns() const noexcept { return allocationsInRun; }

    // What the plug-in last wrote to its latency port, in frames.
    float reportedLatency() const noexcept { return latency; }

    LilvInstance* instance() const noexcept { return lilvInstance; }

private:
    struct QueuedEvent
    {
        int frame;
        LV2_URID objectType; // patch:Set or patch:Get; 0 for MIDI
        LV2_URID property, valueType, subject; // 0 where not given
        std::vector<std::uint8_t> body; // the value's, or the MIDI message
    };

    // The URIDs a run reads and writes, mapped beforehand.
    struct Urids
    {
        explicit Urids (World& world);
        const LV2_URID atomChunk, atomSequence, atomObject, atomUrid, atomFloat, atomString, patchSet, patchGet, patchProperty,
            patchSubject, patchValue, midiEvent;
    };

    Lv2Calmwick (double sampleRate, int maxBlockLength);
    void queue (const QueuedEvent& event);
    bool instantiate (double sampleRate, std::string& error);
    bool connectPorts (std::string& error);
    void writeInputSequence();
    void writePatch (const QueuedEvent& event);
    void readOutputSequence();

    World& world;
    const Urids urids;
    LilvInstance* lilvInstance = nullptr;
    bool active = false;

    std::vector<QueuedEvent> queued;
    std::vector<ParameterReport> reports;
    std::uint64_t allocationsInRun = 0;

    // Port buffers, all sized before the first run.
    std::array<std::vector<float>, numChannels> inputBuffers, outputBuffers;
    std::vector<LV2_Atom_Sequence> atomInput, atomOutput;
    float latency = -1.0f, freeWheeling = 0.0f, enabled = 1.0f;

    LV2_Atom_Forge forge {};
    std::int32_t minBlock = 1, maxBlock = 0;
    float rate = 0.0f;
    std::array<LV2_Options_Option, 4> options {};
};
