#include "support/LargeStates.h"

#include "support/NestedStates.h"

#include <cstdio>

namespace LargeStates
{
namespace
{
    // "a0001234": names of one width, from count down to 1.
    std::string nameNumber (std::size_t number)
    {
        char text[24];
        std::snprintf (text, sizeof (text), "a%07zu", number);
        return text;
    }

    std::string repeated (const std::string& piece, std::size_t times)
    {
        std::string text;
        text.reserve (piece.size() * times);

        for (std::size_t i = 0; i < times; ++i)
            text += piece;

        return text;
    }

    // What comes between the root's name and its end, and what comes inside it.
    struct Parts
    {
        std::string attributes, content;
    };

    Parts partsOf (Shape shape, std::size_t bytes)
    {
        switch (shape)
        {
            case Shape::attributes:
            {
                Parts parts;
                const auto count = bytes / 12;

                for (auto number = count; number > 0; --number)
                    parts.attributes += " " + nameNumber (number) + "=\"\"";

                return parts;
            }
            case Shape::nestedSiblings:
                return { {}, repeated (repeated ("<a>", 60) + repeated ("</a>", 60), bytes / 420) };
            case Shape::children:
            {
                Parts parts;

                for (auto number = bytes / 34; number > 0; --number)
                    parts.content += "<PARAM id=\"" + nameNumber (number) + "\" value=\"0.5\"/>";

                return parts;
            }
            case Shape::longAttribute:
                return { " note=\"" + std::string (bytes, 'x') + "\"", {} };
            case Shape::base64Attribute:
                // JUCE's binary data in XML: "base64:" before the name, the size and a dot before the text.
                return { " base64:note=\"" + std::to_string (bytes * 6 / 8) + "." + std::string (bytes, 'A') + "\"", {} };
        }

        return {};
    }
} // namespace

const char* nameOf (Shape shape)
{
    switch (shape)
    {
        case Shape::attributes:
            return "attributes";
        case Shape::nestedSiblings:
            return "nested siblings";
        case Shape::children:
            return "children";
        case Shape::longAttribute:
            return "long attribute";
        case Shape::base64Attribute:
            return "base64 attribute";
    }

    return "";
}

std::string document (Shape shape, std::size_t bytes, const std::string& root, const std::string& firstChild)
{
    const auto parts = partsOf (shape, bytes);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + parts.attributes + ">" + firstChild + parts.content + "</" + root + ">";
}

std::vector<std::uint8_t> privateDataProperties (std::size_t bytes)
{
    // A count is a length byte and that many bytes, least significant first; each property a
    // name, its value's size and the value, here false.
    const auto count = (std::uint32_t) (bytes / 12);
    std::vector<std::uint8_t> data { 4 };

    for (int shift = 0; shift < 32; shift += 8)
        data.push_back ((std::uint8_t) (count >> shift));

    for (auto number = count; number > 0; --number)
    {
        const auto name = nameNumber (number);
        data.insert (data.end(), name.begin(), name.end());
        data.insert (data.end(), { 0, 1, 1, 3 });
    }

    data.push_back (0); // no children
    return data;
}

std::vector<std::uint8_t> componentState (const std::vector<std::uint8_t>& block, const std::vector<std::uint8_t>& privateDataAfterType)
{
    static constexpr char identifier[] = "JUCEPrivateData";
    std::vector<std::uint8_t> state (block);
    const auto appendWord64 = [&state] (std::uint64_t word)
    {
        for (int shift = 0; shift < 64; shift += 8)
            state.push_back ((std::uint8_t) (word >> shift));
    };

    appendWord64 (0);
    const auto privateStart = state.size();
    state.insert (state.end(), identifier, identifier + sizeof (identifier)); // the type, with its zero
    state.insert (state.end(), privateDataAfterType.begin(), privateDataAfterType.end());
    appendWord64 (state.size() - privateStart);
    state.insert (state.end(), identifier, identifier + sizeof (identifier) - 1);
    return state;
}

std::vector<std::uint8_t> renderStateFile (const std::vector<std::uint8_t>& componentState)
{
    return NestedStates::stateBlock ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VST3PluginState><IComponent>"
                                     + NestedStates::asLv2StateText (componentState) + "</IComponent></VST3PluginState>");
}

std::vector<std::uint8_t> wavWithIxml (const std::string& ixml)
{
    std::vector<std::uint8_t> file;
    const auto appendText = [&file] (const char* text)
    {
        for (int i = 0; i < 4; ++i)
            file.push_back ((std::uint8_t) text[i]);
    };
    const auto appendWord = [&file] (std::uint32_t word, int bytes)
    {
        for (int shift = 0; shift < 8 * bytes; shift += 8)
            file.push_back ((std::uint8_t) (word >> shift));
    };

    constexpr std::uint32_t numSamples = 4800;
    const auto ixmlSize = (std::uint32_t) ixml.size();
    const auto padding = ixmlSize & 1;

    appendText ("RIFF");
    appendWord (4 + 24 + 8 + ixmlSize + padding + 8 + 2 * numSamples, 4);
    appendText ("WAVE");
    appendText ("fmt ");
    appendWord (16, 4);
    appendWord (1, 2); // PCM
    appendWord (1, 2); // mono
    appendWord (48000, 4);
    appendWord (96000, 4);
    appendWord (2, 2);
    appendWord (16, 2);
    appendText ("iXML");
    appendWord (ixmlSize, 4);
    file.insert (file.end(), ixml.begin(), ixml.end());
    file.resize (file.size() + padding);
    appendText ("data");
    appendWord (2 * numSamples, 4);
    file.resize (file.size() + 2 * numSamples);
    return file;
}
} // namespace LargeStates
