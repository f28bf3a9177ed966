/*
 * Drives one long-lived LV2 instance through the cycle a fuzz target needs: back to the saved
 * fresh state, hostile input, then a checked block. The state captured at construction is what
 * every later reset restores, so no target should skip the reset, or one input's settings would
 * leak into the next. Failed checks abort the process.
 */
#include "Lv2FuzzHost.h"

#include "FuzzParameters.h"
#include "FuzzTarget.h"
#include "support/SmallStack.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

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
    // Reports from the reset are taken and dropped, so that runAndCheck judges those that follow
    // the fuzzed input.
    instance->takeParameterReports();
}

void Lv2FuzzHost::restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
{
    const auto* state =
        static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance->instance(), LV2_STATE__interface));
    require (state != nullptr);

    auto& world = Lv2Calmwick::World::get();
    const LV2_Feature mapFeature { LV2_URID__map, world.map() };
    // LV2 feature lists end with a null pointer. The map is the shared World's, so the plug-in's
    // keys match the URIDs a target's retrieve callback compares.
    const LV2_Feature* features[] { &mapFeature, nullptr };
    // As a host with a small stack on its worker thread restores it.
    runOnSmallStack ([&] { state->restore (lilv_instance_get_handle (instance->instance()), retrieve, handle, 0, features); });
}

void Lv2FuzzHost::runAndCheck()
{
    instance->run (input, output, 0, blockSize);

    for (const auto& channel : output)
        for (const auto sample : channel)
            require (std::isfinite (sample) && std::abs (sample) < 10.0f);

    for (const auto& report : instance->takeParameterReports())
    {
        const auto* parameter = std::find_if (std::begin (fuzzParameters),
                                              std::end (fuzzParameters),
                                              [&] (const auto& candidate) { return report.id == candidate.id; });
        // A report with an id outside the table passes unchecked. Both limits are inclusive, and a
        // NaN fails the comparisons and aborts.
        require (parameter == std::end (fuzzParameters) || (report.value >= parameter->minimum && report.value <= parameter->maximum));
    }
}
