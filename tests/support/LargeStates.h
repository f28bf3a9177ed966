#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Crafted states megabytes long, built from a valid one: what a hostile preset or project hands
// the readers of outside data, each of which must take it in time linear in its size or refuse it.
namespace LargeStates
{
enum class Shape
{
    attributes, // the root with one distinct attribute after another
    nestedSiblings, // sibling elements nesting 60 levels each
    children, // one child element after another, each with an id of its own
    longAttribute, // one attribute as long as the document
    base64Attribute, // one attribute of binary data, which JUCE's value tree decodes
};

inline constexpr Shape allShapes[] { Shape::attributes,
                                     Shape::nestedSiblings,
                                     Shape::children,
                                     Shape::longAttribute,
                                     Shape::base64Attribute };

const char* nameOf (Shape shape);

// A plug-in state's setting: dryLevel at 0, away from its default.
inline const std::string dryLevelAtZero = "<PARAM id=\"dryLevel\" value=\"0.0\"/>";

// An XML document with this root: the first child, then the shape, the whole about this many
// bytes long. Names come in descending order, each sorting before the last.
std::string
    document (Shape shape, std::size_t bytes, const std::string& root = "PARAMETERS", const std::string& firstChild = dryLevelAtZero);

// JUCE's private data at the end of a VST3 component state, after its type: one distinct
// property after another, about this many bytes in all.
std::vector<std::uint8_t> privateDataProperties (std::size_t bytes);

// A VST3 component state as JUCE's wrapper writes one: the plug-in's block, a zero word, JUCE's
// private data (its type, then the bytes given), their size and "JUCEPrivateData".
std::vector<std::uint8_t> componentState (const std::vector<std::uint8_t>& block, const std::vector<std::uint8_t>& privateDataAfterType);

// The private data JUCE writes after its type: one property, Bypass, false, and no children.
inline const std::vector<std::uint8_t> bypassOff { 1, 1, 'B', 'y', 'p', 'a', 's', 's', 0, 1, 1, 3, 0 };

// A state file of the render tool's, as --save-state writes one: JUCE's host container around
// the component state, in its binary XML block.
std::vector<std::uint8_t> renderStateFile (const std::vector<std::uint8_t>& componentState);

// A mono 16-bit WAV file of 4800 silent samples at 48 kHz with an iXML chunk holding the text.
std::vector<std::uint8_t> wavWithIxml (const std::string& ixml);
} // namespace LargeStates
