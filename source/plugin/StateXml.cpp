#include "plugin/StateXml.h"

std::unique_ptr<juce::XmlElement> StateXml::read (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 xmlMagic = 0x21324356;

    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != xmlMagic)
        return {};

    const auto declaredLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    const auto length = juce::jmin (sizeInBytes - 8, declaredLength);
    const auto* text = static_cast<const char*> (data) + 8;

    // Text that is not UTF-8 is no well-formed XML.
    if (length <= 0 || ! juce::CharPointer_UTF8::isValidString (text, length))
        return {};

    const auto document = juce::String::fromUTF8 (text, length);

    // JUCE's parser loops forever on a processing instruction followed by text inside an
    // element. A saved state has none after its XML declaration, so one there is refused.
    const auto declarationEnd = document.startsWith ("<?xml") ? document.indexOf ("?>") : 0;

    if (document.indexOf (juce::jmax (0, declarationEnd), "<?") >= 0)
        return {};

    return juce::parseXML (document);
}
