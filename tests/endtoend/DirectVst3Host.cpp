/*
 * Loads a VST3 bundle with dlopen and drives its component, processor and controller directly
 * through the Steinberg interfaces. load opens the module and creates the linked pair; prepare
 * must then succeed before process is called. Parameter changes travel as one queue per parameter,
 * filled by ParameterChanges::add and handed to the processor with each block. State goes to the
 * component first and then to the controller. The destructor undoes the steps in reverse, with the
 * module unloaded last.
 */
#include "DirectVst3Host.h"

#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstmidicontrollers.h>

#include <dlfcn.h>

#include <cstring>

namespace
{
using namespace Steinberg;

// Answers queryInterface for the host's own objects, which each offer one interface besides
// FUnknown. The result pointer is null whenever the answer is kNoInterface.
tresult answerFor (FUnknown* self, const TUID wanted, const TUID own, void** object)
{
    if (FUnknownPrivate::iidEqual (wanted, own) || FUnknownPrivate::iidEqual (wanted, FUnknown::iid))
    {
        *object = self;
        return kResultOk;
    }

    *object = nullptr;
    return kNoInterface;
}

// Accepts a null object and then returns null. A pointer it does return carries a reference of its
// own, which the caller gives back with releaseAndClear.
template <typename Interface>
Interface* queryFrom (FUnknown* object)
{
    void* result = nullptr;
    return object != nullptr && object->queryInterface (Interface::iid, &result) == kResultOk ? static_cast<Interface*> (result) : nullptr;
}

// Takes the pointer by reference and leaves it null, so a second call on the same pointer does
// nothing.
template <typename Interface>
void releaseAndClear (Interface*& object)
{
    if (object != nullptr)
        object->release();

    object = nullptr;
}

// Connects or disconnects the component and its controller both ways, as hosts do.
void linkComponentAndController (Vst::IComponent* component, Vst::IEditController* controller, bool connect)
{
    auto* componentPoint = queryFrom<Vst::IConnectionPoint> (component);
    auto* controllerPoint = queryFrom<Vst::IConnectionPoint> (controller);

    // Both sides must offer a connection point; with only one there is no link, but the one that
    // was found is still released below.
    if (componentPoint != nullptr && controllerPoint != nullptr)
    {
        if (connect)
        {
            componentPoint->connect (controllerPoint);
            controllerPoint->connect (componentPoint);
        }
        else
        {
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
        }
    }

    releaseAndClear (componentPoint);
    releaseAndClear (controllerPoint);
}
} // namespace

//==============================================================================
void DirectVst3Host::PointQueue::reset (Vst::ParamID id) noexcept
{
    parameterId = id;
    // The old points stay in the storage; the count alone decides which ones can be read.
    count = 0;
}

tresult PLUGIN_API DirectVst3Host::PointQueue::queryInterface (const TUID wanted, void** object)
{
    return answerFor (this, wanted, Vst::IParamValueQueue::iid, object);
}

tresult PLUGIN_API DirectVst3Host::PointQueue::getPoint (int32 index, int32& offset, Vst::ParamValue& value)
{
    // Out of range, the offset and value are left untouched, so the caller has to look at the
    // result.
    if (index < 0 || index >= count)
        return kResultFalse;

    offset = points[(size_t) index].first;
    value = points[(size_t) index].second;
    return kResultTrue;
}

tresult PLUGIN_API DirectVst3Host::PointQueue::addPoint (int32 offset, Vst::ParamValue value, int32& index)
{
    // The queue does not grow: once it is full, further points are refused. Points are kept in the
    // order they are added, without sorting, so callers add them by rising offset, as VST3
    // expects.
    if (count == (int32) points.size())
        return kResultFalse;

    index = count++;
    points[(size_t) index] = { offset, value };
    return kResultTrue;
}

//==============================================================================
void DirectVst3Host::ParameterChanges::add (Vst::ParamID id, int32 offset, double value)
{
    int32 index = 0;

    // The index first receives the queue's place and then the point's, and neither is needed here.
    // A change that finds no free queue, or a full one, is dropped without notice.
    if (auto* queue = addParameterData (id, index))
        queue->addPoint (offset, value, index);
}

tresult PLUGIN_API DirectVst3Host::ParameterChanges::queryInterface (const TUID wanted, void** object)
{
    return answerFor (this, wanted, Vst::IParameterChanges::iid, object);
}

Vst::IParamValueQueue* PLUGIN_API DirectVst3Host::ParameterChanges::getParameterData (int32 index)
{
    return index >= 0 && index < used ? &queues[(size_t) index] : nullptr;
}

Vst::IParamValueQueue* PLUGIN_API DirectVst3Host::ParameterChanges::addParameterData (const Vst::ParamID& id, int32& index)
{
    // Counts in the caller's index itself, so it already holds the right place when a queue
    // matches. A second change to the same parameter joins that queue as another point.
    for (index = 0; index < used; ++index)
        if (queues[(size_t) index].getParameterId() == id)
            return &queues[(size_t) index];

    if (used == (int32) queues.size())
        return nullptr;

    index = used++;
    // Clears what an earlier use of this slot may have left before the queue becomes visible.
    queues[(size_t) index].reset (id);
    return &queues[(size_t) index];
}

//==============================================================================
tresult PLUGIN_API DirectVst3Host::EventList::queryInterface (const TUID wanted, void** object)
{
    return answerFor (this, wanted, Vst::IEventList::iid, object);
}

//==============================================================================
Vst::ParamID DirectVst3Host::idOf (const char* parameterId) { return (Vst::ParamID) juce::String (parameterId).hashCode() & 0x7fffffffu; }

std::unique_ptr<DirectVst3Host> DirectVst3Host::load (const juce::File& bundle, std::string& error)
{
    // Owned from the start, so a failure in either step below runs the destructor, which releases
    // whatever had been made by then.
    std::unique_ptr<DirectVst3Host> host (new DirectVst3Host());

    if (! host->open (bundle, error) || ! host->createComponent (error))
        return nullptr;

    return host;
}

DirectVst3Host::~DirectVst3Host()
{
    // Set only when every step of prepare succeeded, so a host that was never prepared skips the
    // stop. Processing ends before the component is made inactive, the reverse of prepare.
    if (processing)
    {
        processor->setProcessing (false);
        component->setActive (false);
    }

    if (component != nullptr && controller != nullptr)
        linkComponentAndController (component, controller, false);

    if (controller != nullptr)
        controller->terminate();

    if (component != nullptr)
        component->terminate();

    // All interfaces must be given up before the module is closed, because their code lives inside
    // it and a later release would call into unmapped memory.
    releaseAndClear (controller);
    releaseAndClear (processor);
    releaseAndClear (component);
    releaseAndClear (factory);

    if (module != nullptr)
    {
        if (auto* moduleExit = reinterpret_cast<bool (*)()> (dlsym (module, "ModuleExit")))
            moduleExit();

        dlclose (module);
    }
}

bool DirectVst3Host::open (const juce::File& bundle, std::string& error)
{
    // A bundle named Foo.vst3 leads to Foo.vst3/Contents/x86_64-linux/Foo.so.
    const auto binary = bundle.getChildFile ("Contents/x86_64-linux").getChildFile (bundle.getFileNameWithoutExtension() + ".so");
    // RTLD_NOW makes an unresolved symbol fail here, with a message from dlerror, rather than at
    // some later call. RTLD_LOCAL keeps the plug-in's symbols from serving libraries loaded
    // afterwards.
    module = dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);

    if (module == nullptr)
    {
        error = "cannot load " + binary.getFullPathName().toStdString() + ": " + dlerror();
        return false;
    }

    auto* moduleEntry = reinterpret_cast<bool (*) (void*)> (dlsym (module, "ModuleEntry"));
    auto* getFactory = reinterpret_cast<IPluginFactory* (*) ()> (dlsym (module, "GetPluginFactory"));

    // The order of the tests matters: ModuleEntry is called only when both functions exist, and
    // the factory is asked for only after the entry has succeeded.
    if (moduleEntry == nullptr || getFactory == nullptr || ! moduleEntry (module))
    {
        error = "the module has no working ModuleEntry or GetPluginFactory";
        return false;
    }

    factory = getFactory();

    if (factory == nullptr)
        error = "GetPluginFactory returned nothing";

    return factory != nullptr;
}

bool DirectVst3Host::createComponent (std::string& error)
{
    auto* factory2 = queryFrom<IPluginFactory2> (factory);

    if (factory2 == nullptr)
    {
        error = "the factory has no IPluginFactory2";
        return false;
    }

    // Stops at the first audio effect class that can be instantiated. Classes of other categories,
    // such as the edit controller, are passed over, and a class whose creation fails leaves
    // component null, so the search goes on.
    for (int32 index = 0; index < factory2->countClasses() && component == nullptr; ++index)
    {
        PClassInfo2 info;

        if (factory2->getClassInfo2 (index, &info) != kResultOk || std::strcmp (info.category, kVstAudioEffectClass) != 0)
            continue;

        sdkVersion = info.sdkVersion;
        void* created = nullptr;

        if (factory->createInstance (info.cid, Vst::IComponent::iid, &created) == kResultOk)
            component = static_cast<Vst::IComponent*> (created);
    }

    releaseAndClear (factory2);

    if (component == nullptr || component->initialize (nullptr) != kResultOk)
    {
        error = "no audio effect component could be made";
        return false;
    }

    // Another interface of the same component, with its own reference. A missing one is reported
    // below, together with a missing controller.
    processor = queryFrom<Vst::IAudioProcessor> (component);
    TUID controllerId {};
    void* created = nullptr;

    // The controller is expected as a class of its own, made from the ID the component names. A
    // component that names none ends in the error below.
    if (component->getControllerClassId (controllerId) == kResultOk
        && factory->createInstance (controllerId, Vst::IEditController::iid, &created) == kResultOk)
        controller = static_cast<Vst::IEditController*> (created);

    if (processor == nullptr || controller == nullptr || controller->initialize (nullptr) != kResultOk)
    {
        error = "the component has no IAudioProcessor or edit controller";
        return false;
    }

    // Linked only once both sides are initialized, as the connection may start messages between
    // them.
    linkComponentAndController (component, controller, true);
    return true;
}

bool DirectVst3Host::prepare (double sampleRate, int maximumBlockSize)
{
    Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maximumBlockSize, sampleRate };

    // The steps run in the order VST3 asks for: bus arrangement and setup while inactive, then the
    // buses, then activation. The chain stops at the first refusal, so nothing after it is called.
    const auto ok = processor->setBusArrangements (&stereo, 1, &stereo, 1) == kResultTrue
                    && processor->setupProcessing (setup) == kResultTrue
                    && component->activateBus (Vst::kAudio, Vst::kInput, 0, true) == kResultOk
                    && component->activateBus (Vst::kAudio, Vst::kOutput, 0, true) == kResultOk
                    && component->activateBus (Vst::kEvent, Vst::kInput, 0, true) == kResultOk && component->setActive (true) == kResultOk;

    processing = ok && processor->setProcessing (true) == kResultOk;
    return processing;
}

// Asks for bus 0 and channel 0 only. The id is meaningful just when the result is true.
bool DirectVst3Host::findMidiControllerParameter (int16 controllerNumber, Vst::ParamID& id) const
{
    auto* mapping = queryFrom<Vst::IMidiMapping> (controller);
    const auto found = mapping != nullptr && mapping->getMidiControllerAssignment (0, 0, controllerNumber, id) == kResultTrue;
    releaseAndClear (mapping);
    return found;
}

juce::MemoryBlock DirectVst3Host::getState()
{
    Vst3MemoryStream stream;
    component->getState (&stream);
    return stream.getBytes();
}

tresult DirectVst3Host::setState (Vst3MemoryStream& stream)
{
    // Rewound before each reader: the stream may stand at its end after being filled, and the
    // component's reading moves it again before the controller's turn.
    stream.rewind();
    const auto result = component->setState (&stream);
    stream.rewind();
    // The controller keeps its own copy of the values, so without this it would go on showing the
    // old ones. Only the component's result is returned.
    controller->setComponentState (&stream);
    return result;
}

double DirectVst3Host::getNormalizedValue (Vst::ParamID id) const { return controller->getParamNormalized (id); }

// Reaches the controller alone; the processor learns of a change through the changes given to
// process.
void DirectVst3Host::setNormalizedValue (Vst::ParamID id, double value) { controller->setParamNormalized (id, value); }

juce::String DirectVst3Host::getDisplayText (Vst::ParamID id) const
{
    Vst::String128 text {};

    if (controller->getParamStringByValue (id, controller->getParamNormalized (id), text) != kResultOk)
        return {};

    // String128 holds zero-terminated UTF-16, which the cast presents in JUCE's own character
    // type.
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
}

tresult DirectVst3Host::process (float* const* channels, int numSamples, ParameterChanges& changes)
{
    // Input and output share the same pointers, so the plug-in works in place and the caller's
    // samples are overwritten. The caller supplies two channels of at least numSamples each.
    for (size_t channel = 0; channel < 2; ++channel)
        inputChannels[channel] = outputChannels[channel] = channels[channel];

    input.numChannels = output.numChannels = 2;
    // Cleared for every block, since the plug-in may have written to the output's flags during the
    // last one.
    input.silenceFlags = output.silenceFlags = 0;
    input.channelBuffers32 = inputChannels.data();
    output.channelBuffers32 = outputChannels.data();

    // Fields not set below keep the null pointers of the constructor, so the plug-in is given no
    // process context and no place for output parameters or events.
    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = numSamples;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &input;
    data.outputs = &output;
    data.inputParameterChanges = &changes;
    // Neither the events nor the changes are emptied here; whatever is still queued goes out again
    // with the next call.
    data.inputEvents = &events;

    return processor->process (data);
}
