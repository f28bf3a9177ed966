// Arbitrary text typed into every parameter's value field.
#include "plugin/CalmwickAudioProcessor.h"

#include "FuzzTarget.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
float requireNormalised (float value)
{
    if (! std::isfinite (value) || value < 0.0f || value > 1.0f)
        std::abort();

    return value;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static CalmwickAudioProcessor processor;
    // A VST3 host hands the text over in UTF-16, which the wrapper turns into a juce::String.
    std::vector<juce::CharPointer_UTF16::CharType> units (size / 2 + 1, 0);
    std::memcpy (units.data(), data, size / 2 * 2);
    const juce::String text { juce::CharPointer_UTF16 (units.data()) };

    // One round trip settles on a value whose text reads back as itself.
    for (auto* parameter : processor.getParameters())
    {
        const auto shown = parameter->getText (requireNormalised (parameter->getValueForText (text)), 1024);
        const auto settled = requireNormalised (parameter->getValueForText (shown));

        if (parameter->getText (settled, 1024) != shown)
            std::abort();
    }

    return 0;
}
