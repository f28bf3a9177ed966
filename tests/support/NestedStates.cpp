/*
 * Builds deeply nested XML text and wraps documents in the binary and text forms of a saved state.
 * A document goes through stateBlock first, and the resulting bytes can then go through
 * asLv2StateText.
 */
#include "support/NestedStates.h"

namespace NestedStates
{
std::string elementsNested (int levels)
{
    std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PARAMETERS><PARAM id=\"dryLevel\" value=\"0.0\"/>";
    // Each level adds 7 characters, 3 for the opening tag and 4 for the closing one.
    document.reserve (document.size() + (size_t) levels * 7 + 16);

    for (int level = 0; level < levels; ++level)
        document += "<a>";

    for (int level = 0; level < levels; ++level)
        document += "</a>";

    return document + "</PARAMETERS>";
}

std::string entityInsideItself()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE PARAMETERS [<!ENTITY e \"&xe;\">]>\n"
           "<PARAMETERS><PARAM id=\"dryLevel\" value=\"0.0\"/>&e;</PARAMETERS>";
}

std::vector<std::uint8_t> stateBlock (const std::string& document)
{
    std::vector<std::uint8_t> block;
    const auto appendWord = [&block] (std::uint32_t word)
    {
        // Lowest byte first, whatever the machine's byte order: a length of 300 (0x12C) is stored
        // as 2C 01 00 00.
        for (int shift = 0; shift < 32; shift += 8)
            block.push_back ((std::uint8_t) (word >> shift));
    };

    appendWord (0x21324356);
    // The length leaves out the closing zero byte, so the block is 9 bytes longer than the
    // document.
    appendWord ((std::uint32_t) document.size());
    block.insert (block.end(), document.begin(), document.end());
    block.push_back (0);
    return block;
}

std::string asLv2StateText (const std::vector<std::uint8_t>& block)
{
    // Six bits at a time, least significant bit of each byte first.
    static constexpr char alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    const auto numBits = block.size() * 8;
    std::string text = std::to_string (block.size()) + ".";

    for (size_t start = 0; start < numBits; start += 6)
    {
        unsigned digit = 0;

        // The last group may run past the data, and its missing bits stay 0. The single byte 0x41
        // gives the digits 1 and 1, hence "1.AA".
        for (size_t bit = 0; bit < 6 && start + bit < numBits; ++bit)
            digit |= ((block[(start + bit) / 8] >> ((start + bit) % 8)) & 1u) << bit;

        text += alphabet[digit];
    }

    return text;
}
} // namespace NestedStates
