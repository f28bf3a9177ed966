#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// The container that juce::AudioProcessor::copyXmlToBinary writes, read here rather than by
// getXmlFromBinary, because JUCE lets a broken UTF-8 sequence run its decoding past the end
// of the text. The plug-in reads its state with it, and the render tool a state file before
// handing it to the plug-in's host.
class StateXml
{
public:
    // The longest text read. A saved state is under 1 kB and the render tool's file around one
    // under 2 kB; parsing costs time per element and attribute, so a longer text is refused first.
    static constexpr int longestText = 64 * 1024;

    // The document, or nullptr for anything that is not a whole, well-formed container of at
    // most longestText bytes of text.
    static std::unique_ptr<juce::XmlElement> read (const void* data, int sizeInBytes);
};
