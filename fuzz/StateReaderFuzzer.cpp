// Arbitrary bytes as a saved state: whatever loads must save, reload and save again unchanged.
#include "plugin/CalmwickAudioProcessor.h"

#include "FuzzTarget.h"
#include "support/SmallStack.h"

#include <cmath>
#include <cstdlib>
#include <memory>

namespace
{
juce::MemoryBlock saveState (CalmwickAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// Aborts, which the fuzzer reports as a crash, unless every parameter's plain value is finite and
// within its own range, both ends included.
void requireSettingsInRange (CalmwickAudioProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        const auto& range = ranged->getNormalisableRange();
        const auto raw = processor.parameters.getRawParameterValue (ranged->paramID)->load();

        // Both comparisons are false for NaN, so only the finiteness test catches it.
        if (! std::isfinite (raw) || raw < range.start || raw > range.end)
            std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Restored as a host with a small stack on its worker thread restores it.
    auto loaded = std::make_unique<CalmwickAudioProcessor>();
    runOnSmallStack ([&] { loaded->setStateInformation (data, (int) size); });
    requireSettingsInRange (*loaded);
    const auto first = saveState (*loaded);

    // A second, fresh processor, so that nothing the first one holds beyond its saved bytes can
    // reach the comparison.
    auto reloaded = std::make_unique<CalmwickAudioProcessor>();
    reloaded->setStateInformation (first.getData(), (int) first.getSize());
    requireSettingsInRange (*reloaded);

    if (saveState (*reloaded) != first)
        std::abort();

    // Equal bytes don't prove equal settings: a value the saved state leaves out or rounds would
    // show only here, where normalised values are compared exactly.
    for (auto* parameter : loaded->getParameters())
        if (parameter->getValue() != reloaded->getParameters()[parameter->getParameterIndex()]->getValue())
            std::abort();

    return 0;
}
