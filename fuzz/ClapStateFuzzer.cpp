// Arbitrary bytes as a saved CLAP state, handed to the built Calmwick.clap through clap.state's
// load as a host hands a project's state. The first byte chooses how many bytes one read of the
// stream returns, and whether the stream ends in an error. The plug-in must come out of it with
// its parameters in range and its audio finite.
#include "ClapCalmwick.h"

#include "FuzzParameters.h"
#include "FuzzTarget.h"
#include "support/SmallStack.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace
{
constexpr int blockSize = 64;
constexpr std::uint64_t readSizes[] { 1, 3, 7, 64, 1000, 1 << 20, 1 << 20, 1 << 20 };

struct Instance
{
    std::unique_ptr<ClapCalmwick> calmwick;
    std::vector<std::uint8_t> freshState;
};

// Created and activated once and never unloaded, as JUCE itself is in FuzzSetup.cpp.
Instance& getInstance()
{
    static auto* instance = []
    {
        std::string error;
        auto* created = new Instance { ClapCalmwick::create (48000.0, blockSize, error), {} };
        require (created->calmwick != nullptr);
        created->freshState = created->calmwick->saveState();
        return created;
    }();
    return *instance;
}

bool inRange (ClapCalmwick& calmwick, const FuzzParameter& parameter)
{
    const auto* params = calmwick.extension<clap_plugin_params_t> (CLAP_EXT_PARAMS);
    clap_param_info_t info {};

    for (std::uint32_t index = 0; index < params->count (&calmwick.plugin()); ++index)
        if (params->get_info (&calmwick.plugin(), index, &info) && info.id == ClapCalmwick::idOf (parameter.id))
        {
            const auto value = calmwick.value (parameter.id);
            return std::isfinite (value) && value >= info.min_value && value <= info.max_value;
        }

    return false;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;

    auto& instance = getInstance();
    auto& calmwick = *instance.calmwick;

    // Every input starts from a fresh instance's settings.
    require (calmwick.loadState (instance.freshState));

    // Loaded as a host with a small stack on its worker thread loads it.
    const std::vector<std::uint8_t> state (data + 1, data + size);
    runOnSmallStack ([&] { calmwick.loadState (state, readSizes[data[0] & 7], (data[0] & 8) != 0); });

    for (const auto& parameter : fuzzParameters)
        require (inRange (calmwick, parameter));

    require (! calmwick.saveState().empty());

    ClapCalmwick::Signal input { std::vector<float> (blockSize, 0.25f), std::vector<float> (blockSize, -0.25f) }, output = input;
    require (calmwick.process (input, output, 0, blockSize) == CLAP_PROCESS_CONTINUE);

    for (const auto& channel : output)
        for (const auto sample : channel)
            require (std::isfinite (sample) && std::abs (sample) < 10.0f);

    calmwick.takeOutputEvents();
    return 0;
}
