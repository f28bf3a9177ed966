// Arbitrary bytes as a project's component state, handed to the built VST3 bundle as a host
// hands them: IComponent::setState, then the edit controller's setComponentState. The first
// byte chooses the stream: whether it tells its size, and how many bytes one read returns.
// The plug-in must come out of it with its parameters in range and its audio finite.
#include "DirectVst3Host.h"

#include "FuzzParameters.h"
#include "FuzzTarget.h"
#include "support/SmallStack.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace
{
constexpr int blockSize = 64;
constexpr int readSizes[] { 0, 1, 3, 7, 64, 1000, 0, 0 };

struct Bundle
{
    std::unique_ptr<DirectVst3Host> host;
    juce::MemoryBlock freshState;
};

// Loaded and prepared once and never unloaded, as JUCE itself is in FuzzSetup.cpp.
Bundle& getBundle()
{
    static auto* bundle = []
    {
        std::string error;
        auto* loaded = new Bundle { DirectVst3Host::load (juce::File (CALMWICK_DEFAULT_PLUGIN), error), {} };
        require (loaded->host != nullptr && loaded->host->prepare (48000.0, blockSize));
        loaded->freshState = loaded->host->getState();
        return loaded;
    }();
    return *bundle;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;

    auto& bundle = getBundle();
    auto& host = *bundle.host;

    // Every input starts from a fresh instance's settings.
    Vst3MemoryStream fresh (bundle.freshState);
    require (host.setState (fresh) == Steinberg::kResultTrue);

    Vst3MemoryStream stream (juce::MemoryBlock (data + 1, size - 1), (data[0] & 1) != 0, readSizes[(data[0] >> 1) & 7]);
    // Restored as a host with a small stack on its worker thread restores it.
    runOnSmallStack ([&] { host.setState (stream); });

    for (const auto& parameter : fuzzParameters)
    {
        const auto value = host.getNormalizedValue (DirectVst3Host::idOf (parameter.id));
        require (std::isfinite (value) && value >= 0.0 && value <= 1.0);
    }

    require (! host.getState().isEmpty());

    std::vector<float> left (blockSize, 0.25f), right (blockSize, -0.25f);
    float* channels[] { left.data(), right.data() };
    DirectVst3Host::ParameterChanges noChanges;
    require (host.process (channels, blockSize, noChanges) == Steinberg::kResultOk);

    for (const auto* channel : channels)
        for (int sample = 0; sample < blockSize; ++sample)
            require (std::isfinite (channel[sample]) && std::abs (channel[sample]) < 10.0f);

    return 0;
}
