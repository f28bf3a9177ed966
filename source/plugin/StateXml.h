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
    // The document, or nullptr for anything that is not a whole, well-formed container.
    static std::unique_ptr<juce::XmlElement> read (const void* data, int sizeInBytes);
};
