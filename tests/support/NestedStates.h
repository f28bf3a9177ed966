#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Crafted plug-in states that nest deeper than any stack, each well-formed in every size it
// declares: what a hostile preset or project hands the plug-in's state readers.
namespace NestedStates
{
// The plug-in's own XML document: a setting, then elements nested this many levels deep.
std::string elementsNested (int levels);
// A document type declaring an entity that names itself, used in the document.
std::string entityInsideItself();
// The plug-in's state block around a document: magic, length, the text and a zero byte.
std::vector<std::uint8_t> stateBlock (const std::string& document);
// Bytes as JUCE's MemoryBlock writes them as text, the way the LV2 state and JUCE's VST3 host
// store a state block: "size.base64", in JUCE's base64 alphabet.
std::string asLv2StateText (const std::vector<std::uint8_t>& block);
} // namespace NestedStates
