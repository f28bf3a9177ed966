#include "plugin/StateXml.h"

namespace
{
// Well-formed UTF-8 up to the first NUL or maxBytes. JUCE's own check accepts a lead byte followed
// by bytes that are no continuation, and its decoding then runs past the end of the text.
bool isWellFormedUtf8 (const char* text, int maxBytes) noexcept
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (text);

    for (int index = 0; index < maxBytes && bytes[index] != 0;)
    {
        const auto lead = bytes[index];
        const int extra = lead < 0x80 ? 0 : lead < 0xc2 ? -1 : lead < 0xe0 ? 1 : lead < 0xf0 ? 2 : lead < 0xf5 ? 3 : -1;

        if (extra < 0 || extra >= maxBytes - index)
            return false;

        auto codePoint = (juce::uint32) (lead & (0x7f >> extra));

        for (int next = 1; next <= extra; ++next)
        {
            if ((bytes[index + next] & 0xc0) != 0x80)
                return false;

            codePoint = (codePoint << 6) | (bytes[index + next] & 0x3fu);
        }

        // Overlong forms, surrogates and code points past U+10FFFF are no UTF-8.
        const bool shortest = extra < 2 || codePoint >= (extra == 2 ? 0x800u : 0x10000u);

        if (! shortest || (codePoint >= 0xd800 && codePoint <= 0xdfff) || codePoint > 0x10ffff)
            return false;

        index += 1 + extra;
    }

    return true;
}
} // namespace

std::unique_ptr<juce::XmlElement> StateXml::read (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 xmlMagic = 0x21324356;

    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != xmlMagic)
        return {};

    const auto declaredLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    const auto length = juce::jmin (sizeInBytes - 8, declaredLength);
    const auto* text = static_cast<const char*> (data) + 8;

    // Text that is not UTF-8 is no well-formed XML.
    if (length <= 0 || length > longestText || ! isWellFormedUtf8 (text, length))
        return {};

    const auto document = juce::String::fromUTF8 (text, length);

    // JUCE's parser loops forever on a processing instruction followed by text inside an
    // element. A saved state has none after its XML declaration, so one there is refused.
    const auto declarationEnd = document.startsWith ("<?xml") ? document.indexOf ("?>") : 0;

    if (document.indexOf (juce::jmax (0, declarationEnd), "<?") >= 0)
        return {};

    // Nor has a saved state a document type: JUCE's parser expands the entities one declares,
    // entities inside entities, with no bound on the text they grow to.
    if (document.contains ("<!DOCTYPE"))
        return {};

    return juce::parseXML (document);
}
