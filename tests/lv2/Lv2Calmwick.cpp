#include "Lv2Calmwick.h"
#include "support/AllocationGuard.h"

#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace
{
// Room for every parameter's patch:Set and a burst of MIDI, as the plug-in's
// rsz:minimumSize asks.
constexpr std::size_t atomBufferBytes = 1 << 16;

// An id of "hold" gives the plug-in's URI followed by ":hold". An empty id gives just the prefix,
// which readOutputSequence uses to recognise parameters.
std::string parameterUri (const std::string& id) { return std::string (Lv2Calmwick::uri) + ":" + id; }
} // namespace

//==============================================================================
Lv2Calmwick::World& Lv2Calmwick::World::get()
{
    // Built on the first call and then shared, so URIDs and nodes mean the same to all instances
    // in the process.
    static World world;
    return world;
}

Lv2Calmwick::World::World()
{
    world = lilv_world_new();
    // Reads LV2_PATH, which the test's main points at the build's LV2 folder.
    lilv_world_load_all (world);
    calmwick = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), node (uri));

    // lilv reads a plug-in's data files when first asked about it; questions put to the
    // world itself (its parameters, say) need them read now.
    if (calmwick != nullptr)
        lilv_world_load_resource (world, node (uri));
}

Lv2Calmwick::World::~World()
{
    // Nodes were made from the world, so they are freed before it.
    for (auto& [text, node] : nodes)
        lilv_node_free (node);

    lilv_world_free (world);
}

// Goes through the same function the plug-in is given, so both sides get the same number for a
// URI.
LV2_URID Lv2Calmwick::World::urid (const std::string& text) { return mapUri (this, text.c_str()); }

const LilvNode* Lv2Calmwick::World::node (const std::string& text)
{
    // Indexing adds a null entry for a text not seen before, which is filled just below. Later
    // calls return the same node. It belongs to the cache, so callers must not free it.
    auto& entry = nodes[text];

    if (entry == nullptr)
        entry = lilv_new_uri (world, text.c_str());

    return entry;
}

const LilvPort* Lv2Calmwick::World::port (const std::string& symbol) const
{
    auto* symbolNode = lilv_new_string (world, symbol.c_str());
    const auto* found = lilv_plugin_get_port_by_symbol (calmwick, symbolNode);
    // The symbol node only serves the lookup. The port found belongs to the plug-in and outlives
    // it; an unknown symbol gives null.
    lilv_node_free (symbolNode);
    return found;
}

LV2_URID Lv2Calmwick::World::mapUri (LV2_URID_Map_Handle handle, const char* text)
{
    auto& self = *static_cast<World*> (handle);
    const std::lock_guard<std::mutex> lock (self.mapLock);
    // Numbers start at 1, since LV2 reserves 0 for no URID. With two URIs known, a new one gets 3,
    // while a known one keeps its number because emplace leaves an existing entry alone. The lock
    // must cover both containers, or their sizes could disagree.
    const auto [entry, isNew] = self.urids.emplace (text, (LV2_URID) self.uris.size() + 1);

    // Each string has its own allocation, so the pointers unmapUrid hands out stay valid when the
    // vector grows.
    if (isNew)
        self.uris.push_back (std::make_unique<std::string> (text));

    return entry->second;
}

const char* Lv2Calmwick::World::unmapUrid (LV2_URID_Unmap_Handle handle, LV2_URID urid)
{
    auto& self = *static_cast<World*> (handle);
    const std::lock_guard<std::mutex> lock (self.mapLock);
    return urid >= 1 && urid <= self.uris.size() ? self.uris[urid - 1]->c_str() : nullptr;
}

Lv2Calmwick::Urids::Urids (World& world) :
    atomChunk (world.urid (LV2_ATOM__Chunk)),
    atomSequence (world.urid (LV2_ATOM__Sequence)),
    atomObject (world.urid (LV2_ATOM__Object)),
    atomUrid (world.urid (LV2_ATOM__URID)),
    atomFloat (world.urid (LV2_ATOM__Float)),
    atomString (world.urid (LV2_ATOM__String)),
    patchSet (world.urid (LV2_PATCH__Set)),
    patchGet (world.urid (LV2_PATCH__Get)),
    patchProperty (world.urid (LV2_PATCH__property)),
    patchSubject (world.urid (LV2_PATCH__subject)),
    patchValue (world.urid (LV2_PATCH__value)),
    midiEvent (world.urid (LV2_MIDI__MidiEvent))
{
}

//==============================================================================
std::unique_ptr<Lv2Calmwick> Lv2Calmwick::create (double sampleRate, int maxBlockLength, std::string& error, bool activated)
{
    std::unique_ptr<Lv2Calmwick> calmwick (new Lv2Calmwick (sampleRate, maxBlockLength));

    if (! calmwick->instantiate (sampleRate, error) || ! calmwick->connectPorts (error))
        return nullptr;

    if (activated)
        calmwick->activate();

    return calmwick;
}

Lv2Calmwick::Lv2Calmwick (double sampleRate, int maxBlockLength) :
    world (World::get()),
    urids (world),
    atomInput (atomBufferBytes / sizeof (LV2_Atom_Sequence)),
    atomOutput (atomBufferBytes / sizeof (LV2_Atom_Sequence)),
    maxBlock (maxBlockLength),
    rate ((float) sampleRate)
{
    for (auto& buffer : inputBuffers)
        buffer.assign ((std::size_t) maxBlockLength, 0.0f);

    for (auto& buffer : outputBuffers)
        buffer.assign ((std::size_t) maxBlockLength, 0.0f);

    queued.reserve (64);
    lv2_atom_forge_init (&forge, world.map());
}

Lv2Calmwick::~Lv2Calmwick()
{
    if (lilvInstance != nullptr)
    {
        deactivate();
        lilv_instance_free (lilvInstance);
    }
}

void Lv2Calmwick::activate()
{
    lilv_instance_activate (lilvInstance);
    active = true;
}

void Lv2Calmwick::deactivate()
{
    if (active)
        lilv_instance_deactivate (lilvInstance);

    active = false;
}

bool Lv2Calmwick::instantiate (double sampleRate, std::string& error)
{
    if (world.plugin() == nullptr)
    {
        error = std::string ("no plug-in ") + uri + " on LV2_PATH";
        return false;
    }

    const auto intType = world.urid (LV2_ATOM__Int);
    const auto floatType = world.urid (LV2_ATOM__Float);
    // The options hold pointers to minBlock, maxBlock and rate, not their values. These are
    // members, so the pointers stay valid after this method returns.
    options[0] = { LV2_OPTIONS_INSTANCE, 0, world.urid (LV2_BUF_SIZE__minBlockLength), sizeof (minBlock), intType, &minBlock };
    options[1] = { LV2_OPTIONS_INSTANCE, 0, world.urid (LV2_BUF_SIZE__maxBlockLength), sizeof (maxBlock), intType, &maxBlock };
    options[2] = { LV2_OPTIONS_INSTANCE, 0, world.urid (LV2_PARAMETERS__sampleRate), sizeof (rate), floatType, &rate };
    // A zeroed entry ends the list.
    options[3] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };

    const LV2_Feature mapFeature { LV2_URID__map, world.map() };
    const LV2_Feature unmapFeature { LV2_URID__unmap, world.unmap() };
    const LV2_Feature optionsFeature { LV2_OPTIONS__options, options.data() };
    // This feature is a bare promise about block lengths and carries no data. The lengths
    // themselves travel in the options.
    const LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[] { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

    lilvInstance = lilv_plugin_instantiate (world.plugin(), sampleRate, features);

    if (lilvInstance == nullptr)
        error = "lilv could not instantiate the plug-in";

    return lilvInstance != nullptr;
}

bool Lv2Calmwick::connectPorts (std::string& error)
{
    // Ties a port to data only if the symbol exists and the port is of all the classes given. A
    // wrong direction or kind thus becomes an error message instead of a buffer used the wrong
    // way.
    const auto connect = [&] (const std::string& symbol, std::initializer_list<const char*> classes, void* data)
    {
        const auto* port = world.port (symbol);

        for (const auto* portClass : classes)
        {
            if (port == nullptr || ! lilv_port_is_a (world.plugin(), port, world.node (portClass)))
            {
                error = std::string ("no port '") + symbol + "' of class " + portClass;
                return false;
            }
        }

        lilv_instance_connect_port (lilvInstance, lilv_port_get_index (world.plugin(), port), data);
        return true;
    };

    for (int channel = 0; channel < numChannels; ++channel)
    {
        // Port symbols count from 1 and the buffers from 0, so channel 0 is audio_in_1 and
        // audio_out_1.
        const auto number = std::to_string (channel + 1);

        if (! connect ("audio_in_" + number, { LV2_CORE__AudioPort, LV2_CORE__InputPort }, inputBuffers[(std::size_t) channel].data())
            || ! connect ("audio_out_" + number,
                          { LV2_CORE__AudioPort, LV2_CORE__OutputPort },
                          outputBuffers[(std::size_t) channel].data()))
            return false;
    }

    // The chain stops at the first failure, so error names that port. The control ports point at
    // single members, which the plug-in reads or writes during a run.
    return connect ("in", { LV2_ATOM__AtomPort, LV2_CORE__InputPort }, atomInput.data())
           && connect ("out", { LV2_ATOM__AtomPort, LV2_CORE__OutputPort }, atomOutput.data())
           && connect ("latency", { LV2_CORE__ControlPort, LV2_CORE__OutputPort }, &latency)
           && connect ("freeWheeling", { LV2_CORE__ControlPort, LV2_CORE__InputPort }, &freeWheeling)
           && connect ("enabled", { LV2_CORE__ControlPort, LV2_CORE__InputPort }, &enabled);
}

//==============================================================================
void Lv2Calmwick::setParameter (const std::string& id, float value)
{
    // The value travels as the raw bytes of a float, to match the atom type passed along. It takes
    // effect at frame 0 of the next block.
    std::vector<std::uint8_t> body (sizeof (value));
    std::memcpy (body.data(), &value, sizeof (value));
    sendPatchSet (0, world.urid (parameterUri (id)), urids.atomFloat, std::move (body));
}

void Lv2Calmwick::sendPatchSet (int frame, LV2_URID property, LV2_URID valueType, std::vector<std::uint8_t> valueBody)
{
    queue ({ frame, urids.patchSet, property, valueType, 0, std::move (valueBody) });
}

void Lv2Calmwick::sendPatchGet (LV2_URID property, LV2_URID subject) { queue ({ 0, urids.patchGet, property, 0, subject, {} }); }

void Lv2Calmwick::sendControlChange (int frame, int channel, int controller, int value)
{
    queue ({ frame, 0, 0, 0, 0, { (std::uint8_t) (0xb0 | (channel - 1)), (std::uint8_t) controller, (std::uint8_t) value } });
}

void Lv2Calmwick::queue (const QueuedEvent& event)
{
    // In frame order, events of one frame in the order they came.
    const auto later =
        std::upper_bound (queued.begin(), queued.end(), event, [] (const auto& a, const auto& b) { return a.frame < b.frame; });
    // With frames 0, 64 and 128 queued, a new event at 64 lands just before 128.
    // writeInputSequence relies on this, as it writes the queue as it stands and a sequence must
    // not go back in time.
    queued.insert (later, event);
}

// Processes numFrames frames from start on, and writes the result to the same place in output. A
// long signal can thus be played in pieces by moving start. numFrames must not exceed the maximum
// block length, and both signals must reach start + numFrames.
void Lv2Calmwick::run (const std::vector<std::vector<float>>& input, std::vector<std::vector<float>>& output, int start, int numFrames)
{
    for (std::size_t channel = 0; channel < numChannels; ++channel)
        std::copy_n (input[channel].begin() + start, numFrames, inputBuffers[channel].begin());

    writeInputSequence();
    // The output sequence's size is its capacity until the plug-in writes it.
    atomOutput[0].atom.size = (std::uint32_t) (atomBufferBytes - sizeof (LV2_Atom));
    // The type also serves as a marker: if it is still a chunk after the run, readOutputSequence
    // knows that no sequence was written.
    atomOutput[0].atom.type = urids.atomChunk;

    {
        // The scope holds nothing but the plug-in's run, so the copying and event handling around
        // it don't add to the count. The sum builds up over all blocks.
        AllocationGuard guard;
        lilv_instance_run (lilvInstance, (std::uint32_t) numFrames);
        allocationsInRun += guard.allocations();
    }

    for (std::size_t channel = 0; channel < numChannels; ++channel)
        std::copy_n (outputBuffers[channel].begin(), numFrames, output[channel].begin() + start);

    readOutputSequence();
}

// The null arguments mean that no directories for files are given and no port values are asked
// for, so the state holds what the plug-in itself stores. The result carries lilv_state_free,
// which releases it.
Lv2Calmwick::State Lv2Calmwick::saveState()
{
    const LV2_Feature mapFeature { LV2_URID__map, world.map() };
    const LV2_Feature* features[] { &mapFeature, nullptr };

    return { lilv_state_new_from_instance (world.plugin(),
                                           lilvInstance,
                                           world.map(),
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                                           features),
             lilv_state_free };
}

void Lv2Calmwick::restoreState (const LilvState& state)
{
    const LV2_Feature mapFeature { LV2_URID__map, world.map() };
    const LV2_Feature* features[] { &mapFeature, nullptr };
    // No function for setting ports is passed, in keeping with saveState, which stores no port
    // values.
    lilv_state_restore (&state, lilvInstance, nullptr, nullptr, 0, features);
}

LV2_State_Status Lv2Calmwick::restoreStateText (const std::string& text)
{
    struct Stored
    {
        LV2_URID key, type;
        const std::string& text;
    } stored { world.urid (std::string (uri) + ":StateString"), urids.atomString, text };

    const auto retrieve =
        [] (LV2_State_Handle handle, std::uint32_t key, std::size_t* size, std::uint32_t* type, std::uint32_t* flags) -> const void*
    {
        const auto& property = *static_cast<const Stored*> (handle);

        if (key != property.key)
            return nullptr;

        *size = property.text.size() + 1;
        *type = property.type;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        return property.text.c_str();
    };

    const auto* state = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (lilvInstance, LV2_STATE__interface));
    const LV2_Feature mapFeature { LV2_URID__map, world.map() };
    const LV2_Feature* features[] { &mapFeature, nullptr };
    return state->restore (lilv_instance_get_handle (lilvInstance), retrieve, &stored, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
}

void Lv2Calmwick::writeInputSequence()
{
    lv2_atom_forge_set_buffer (&forge, reinterpret_cast<std::uint8_t*> (atomInput.data()), atomBufferBytes);
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head (&forge, &sequence, 0);

    for (const auto& event : queued)
    {
        lv2_atom_forge_frame_time (&forge, event.frame);

        if (event.objectType != 0)
        {
            writePatch (event);
        }
        else
        {
            lv2_atom_forge_atom (&forge, (std::uint32_t) event.body.size(), urids.midiEvent);
            lv2_atom_forge_write (&forge, event.body.data(), (std::uint32_t) event.body.size());
        }
    }

    lv2_atom_forge_pop (&forge, &sequence);
    queued.clear();
}

void Lv2Calmwick::writePatch (const QueuedEvent& event)
{
    LV2_Atom_Forge_Frame object;
    lv2_atom_forge_object (&forge, &object, 0, event.objectType);

    if (event.subject != 0)
    {
        lv2_atom_forge_key (&forge, urids.patchSubject);
        lv2_atom_forge_urid (&forge, event.subject);
    }

    // A patch:Set names a property always, even an unmapped one.
    if (event.objectType == urids.patchSet || event.property != 0)
    {
        lv2_atom_forge_key (&forge, urids.patchProperty);
        lv2_atom_forge_urid (&forge, event.property);
    }

    if (event.objectType == urids.patchSet)
    {
        lv2_atom_forge_key (&forge, urids.patchValue);
        lv2_atom_forge_atom (&forge, (std::uint32_t) event.body.size(), event.valueType);

        if (! event.body.empty())
            lv2_atom_forge_write (&forge, event.body.data(), (std::uint32_t) event.body.size());
    }

    lv2_atom_forge_pop (&forge, &object);
}

void Lv2Calmwick::readOutputSequence()
{
    if (atomOutput[0].atom.type != urids.atomSequence)
        return;

    const auto prefix = parameterUri ("");

    LV2_ATOM_SEQUENCE_FOREACH (atomOutput.data(), event)
    {
        if (event->body.type != urids.atomObject)
            continue;

        const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
        // Both must start as null: the lookup fills in only the keys it finds, and the check below
        // takes null to mean a missing one.
        const LV2_Atom* property = nullptr;
        const LV2_Atom* value = nullptr;
        lv2_atom_object_get (object, urids.patchProperty, &property, urids.patchValue, &value, 0);

        if (object->body.otype != urids.patchSet || property == nullptr || value == nullptr || property->type != urids.atomUrid
            || value->type != urids.atomFloat)
            continue;

        const std::string name = world.unmap()->unmap (world.unmap()->handle, reinterpret_cast<const LV2_Atom_URID*> (property)->body);

        // Matches only at the start of the name. The prefix is then cut off, so the report carries
        // the same id that setParameter takes, such as "hold".
        if (name.rfind (prefix, 0) == 0)
            reports.push_back ({ name.substr (prefix.size()), reinterpret_cast<const LV2_Atom_Float*> (value)->body });
    }
}

// Leaves the list empty, so each report is handed out once, in the order the plug-in sent them.
std::vector<Lv2Calmwick::ParameterReport> Lv2Calmwick::takeParameterReports() { return std::exchange (reports, {}); }
