#include "Lv2FuzzHost.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>

namespace
{
void require (bool condition)
{
    if (! condition)
        std::abort();
}

// Each parameter's range, in its own units.
const std::map<std::string, std::pair<float, float>> ranges {
    { "hold", { 0.0f, 1.0f } },
    { "mode", { 0.0f, 1.0f } },
    { "effectLevel", { 0.0f, 1.25f } },
    { "dryLevel", { 0.0f, 1.25f } },
    { "attack", { 0.001f, 2.0f } },
    { "release", { 0.005f, 5.0f } },
    { "holdMidiCc", { -1.0f, 119.0f } },
    { "holdMidiChannel", { 0.0f, 16.0f } },
    { "directMidiEnabled", { 0.0f, 1.0f } },
};
} // namespace

Lv2FuzzHost& Lv2FuzzHost::get()
{
    // Made once and never destroyed: libFuzzer leaves through exit().
    static auto* host = new Lv2FuzzHost();
    return *host;
}

Lv2FuzzHost::Lv2FuzzHost() :
    input (Lv2Calmwick::numChannels, std::vector<float> (blockSize, 0.25f)),
    output (input)
{
    // The bundle under test is the one just built, whatever the environment names.
    setenv ("LV2_PATH", CALMWICK_LV2_PATH, 1);

    std::string error;
    instance = Lv2Calmwick::create (48000.0, blockSize, error);
    require (instance != nullptr);
    freshState = instance->saveState();
    require (freshState != nullptr);
}

void Lv2FuzzHost::restoreFreshState()
{
    instance->restoreState (*freshState);
    instance->run (input, output, 0, blockSize);
    instance->takeParameterReports();
}

void Lv2FuzzHost::restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
{
    const auto* state =
        static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance->instance(), LV2_STATE__interface));
    require (state != nullptr);

    auto& world = Lv2Calmwick::World::get();
    const LV2_Feature mapFeature { LV2_URID__map, world.map() };
    const LV2_Feature* features[] { &mapFeature, nullptr };
    state->restore (lilv_instance_get_handle (instance->instance()), retrieve, handle, 0, features);
}

void Lv2FuzzHost::runAndCheck()
{
    instance->run (input, output, 0, blockSize);

    for (const auto& channel : output)
        for (const auto sample : channel)
            require (std::isfinite (sample) && std::abs (sample) < 10.0f);

    for (const auto& report : instance->takeParameterReports())
    {
        const auto range = ranges.find (report.id);
        require (range == ranges.end() || (report.value >= range->second.first && report.value <= range->second.second));
    }
}
