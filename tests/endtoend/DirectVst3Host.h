#pragma once

#include "Vst3MemoryStream.h"

#include <juce_core/juce_core.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>

#include <array>
#include <memory>
#include <string>

// The bundle's module loaded by hand and its component driven through IAudioProcessor, as a
// host's audio thread drives it: every object a process call reads is made beforehand, so the
// only allocations inside process() are the plug-in's own.
class DirectVst3Host
{
public:
    // One parameter's points within a block, in a fixed-size store.
    class PointQueue : public Steinberg::Vst::IParamValueQueue
    {
    public:
        void reset (Steinberg::Vst::ParamID id) noexcept;

        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID wanted, void** object) override;
        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }

        Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return parameterId; }
        Steinberg::int32 PLUGIN_API getPointCount() override { return count; }
        Steinberg::tresult PLUGIN_API getPoint (Steinberg::int32 index,
                                                Steinberg::int32& offset,
                                                Steinberg::Vst::ParamValue& value) override;
        Steinberg::tresult PLUGIN_API addPoint (Steinberg::int32 offset,
                                                Steinberg::Vst::ParamValue value,
                                                Steinberg::int32& index) override;

    private:
        Steinberg::Vst::ParamID parameterId = 0;
        std::array<std::pair<Steinberg::int32, Steinberg::Vst::ParamValue>, 16> points {};
        Steinberg::int32 count = 0;
    };

    // The parameter changes of one block, points in time order per parameter.
    class ParameterChanges : public Steinberg::Vst::IParameterChanges
    {
    public:
        void clear() noexcept { used = 0; }
        void add (Steinberg::Vst::ParamID id, Steinberg::int32 offset, double value);

        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID wanted, void** object) override;
        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }

        Steinberg::int32 PLUGIN_API getParameterCount() override { return used; }
        Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData (Steinberg::int32 index) override;
        Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData (const Steinberg::Vst::ParamID& id, Steinberg::int32& index) override;

    private:
        std::array<PointQueue, 8> queues;
        Steinberg::int32 used = 0;
    };

    // A host's (empty) list of incoming note events.
    class EventList : public Steinberg::Vst::IEventList
    {
    public:
        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID wanted, void** object) override;
        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }

        Steinberg::int32 PLUGIN_API getEventCount() override { return 0; }
        Steinberg::tresult PLUGIN_API getEvent (Steinberg::int32, Steinberg::Vst::Event&) override { return Steinberg::kResultFalse; }
        Steinberg::tresult PLUGIN_API addEvent (Steinberg::Vst::Event&) override { return Steinberg::kResultFalse; }
    };

    // JUCE's VST3 wrapper: a parameter's VST3 ID is the hash of its string ID, top bit cleared.
    static Steinberg::Vst::ParamID idOf (const char* parameterId);

    // The bundle's first audio effect class, with its edit controller connected; nullptr and the
    // reason in error if any step fails.
    static std::unique_ptr<DirectVst3Host> load (const juce::File& bundle, std::string& error);
    ~DirectVst3Host();

    // The SDK version the factory reports for the effect class ("VST 3.8.0").
    std::string getSdkVersion() const { return sdkVersion; }

    // Stereo in and out, 32-bit, realtime; activated and processing.
    bool prepare (double sampleRate, int maximumBlockSize);

    // The parameter the controller maps a MIDI controller on the first channel to.
    bool findMidiControllerParameter (Steinberg::int16 controller, Steinberg::Vst::ParamID& id) const;

    // The component's state, as a host saves it in a project.
    juce::MemoryBlock getState();
    // A project's bytes loaded as a host loads them: into the component, then, read again from
    // the start, into its edit controller. Returns the component's answer.
    Steinberg::tresult setState (Vst3MemoryStream& stream);
    // The edit controller's value of a parameter, 0 to 1.
    double getNormalizedValue (Steinberg::Vst::ParamID id) const;
    // A value written through the edit controller, as a host's generic editor writes it.
    void setNormalizedValue (Steinberg::Vst::ParamID id, double value);
    // The text the edit controller shows for a parameter's current value.
    juce::String getDisplayText (Steinberg::Vst::ParamID id) const;

    // channels[0..1] processed in place, numSamples long, with these changes.
    Steinberg::tresult process (float* const* channels, int numSamples, ParameterChanges& changes);

private:
    DirectVst3Host() = default;
    bool open (const juce::File& bundle, std::string& error);
    bool createComponent (std::string& error);

    void* module = nullptr;
    Steinberg::IPluginFactory* factory = nullptr;
    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;
    std::string sdkVersion;
    bool processing = false;

    EventList events;
    std::array<float*, 2> inputChannels {};
    std::array<float*, 2> outputChannels {};
    Steinberg::Vst::AudioBusBuffers input, output;
};
