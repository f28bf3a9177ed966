#include "HostedPlugin.h"

#include "ParameterText.h"
#include "plugin/StateXml.h"

#include <cmath>
#include <cstring>

namespace
{
// JUCE's VST3 wrapper derives a parameter's VST3 ID from the hash of its string ID,
// with the top bit cleared; hosts see only that number.
juce::String vst3IdFor (const juce::String& parameterId) { return juce::String ((juce::uint32) parameterId.hashCode() & 0x7fffffffu); }

juce::String squashed (const juce::String& name) { return name.removeCharacters (" \t").toLowerCase(); }

juce::AudioChannelSet channelSetFor (int numChannels)
{
    return numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
}

// JUCE's host reads each element of a state as "size.base64" and allocates the size before it
// decodes a character: a size past what the text can hold would be allocated as given, and
// one too long for an int throws.
bool elementsHoldTheirSizes (const juce::XmlElement& state)
{
    for (const auto* name : { "IComponent", "IEditController" })
    {
        if (const auto* element = state.getChildByName (name))
        {
            const auto text = element->getAllSubText();
            const auto size = text.upToFirstOccurrenceOf (".", false, false);
            const auto encoded = text.length() - size.length() - 1;

            if (! text.containsChar ('.') || size.length() > 9 || ! size.containsOnly ("0123456789")
                || size.getLargeIntValue() * 4 > (juce::int64) encoded * 3)
                return false;
        }
    }

    return true;
}

// JUCE's VST3 wrapper ends the plug-in's own state with data of its own, its size and then
// "JUCEPrivateData". It reads that size unchecked and the marker as UTF-8 that can run past
// the end, so a state is taken only with both in place and the size within the state.
bool endsWithWrapperData (const juce::XmlElement& state)
{
    juce::MemoryBlock component;

    if (const auto* element = state.getChildByName ("IComponent"))
        component.fromBase64Encoding (element->getAllSubText());

    constexpr char marker[] = "JUCEPrivateData";
    constexpr size_t markerLength = sizeof (marker) - 1;
    const auto* end = static_cast<const char*> (component.getData()) + component.getSize();

    if (component.getSize() < markerLength + 16 || std::memcmp (end - markerLength, marker, markerLength) != 0)
        return false;

    juce::uint64 privateSize = 0;
    std::memcpy (&privateSize, end - markerLength - 8, sizeof (privateSize));
    return juce::ByteOrder::swapIfBigEndian (privateSize) <= component.getSize() - markerLength - 16;
}
} // namespace

HostedPlugin::HostedPlugin (std::unique_ptr<juce::AudioPluginInstance> instanceToUse, const juce::PluginDescription& descriptionToUse) :
    instance (std::move (instanceToUse)),
    description (descriptionToUse)
{
}

HostedPlugin::~HostedPlugin()
{
    if (instance != nullptr)
        instance->releaseResources();
}

std::unique_ptr<HostedPlugin> HostedPlugin::load (const juce::File& bundle, juce::String& error)
{
    if (! bundle.exists())
    {
        error = "plug-in not found: " + bundle.getFullPathName();
        return nullptr;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());

    if (found.isEmpty())
    {
        error = "no VST3 plug-in could be loaded from " + bundle.getFullPathName();
        return nullptr;
    }

    juce::String formatError;
    auto instance = format.createInstanceFromDescription (*found.getFirst(), 48000.0, 512, formatError);

    if (instance == nullptr)
    {
        error = "the plug-in in " + bundle.getFullPathName() + " failed to start" + (formatError.isEmpty() ? "" : ": " + formatError);
        return nullptr;
    }

    // The scan reads the bundle's moduleinfo.json, which carries no channel counts: those come
    // from the running instance.
    auto description = *found.getFirst();
    const auto running = instance->getPluginDescription();
    description.numInputChannels = running.numInputChannels;
    description.numOutputChannels = running.numOutputChannels;

    return std::unique_ptr<HostedPlugin> (new HostedPlugin (std::move (instance), description));
}

bool HostedPlugin::holdsAt (double sampleRate) noexcept
{
    // Within the plug-in's own tolerance of a hundredth of a hertz.
    for (const auto rate : { 44100.0, 48000.0, 88200.0, 96000.0 })
        if (std::abs (sampleRate - rate) < 0.01)
            return true;

    return false;
}

bool HostedPlugin::prepare (double sampleRate, int numChannels, int maximumBlockSize, juce::String& error)
{
    return prepare (sampleRate, numChannels, numChannels, maximumBlockSize, error);
}

bool HostedPlugin::prepare (double sampleRate, int numInputChannels, int numOutputChannels, int maximumBlockSize, juce::String& error)
{
    instance->releaseResources();

    auto layout = instance->getBusesLayout();
    layout.inputBuses.resize (1);
    layout.outputBuses.resize (1);
    layout.inputBuses.getReference (0) = channelSetFor (numInputChannels);
    layout.outputBuses.getReference (0) = channelSetFor (numOutputChannels);

    if (! instance->setBusesLayout (layout))
    {
        const auto nameOf = [] (int numChannels) { return juce::String (numChannels == 1 ? "mono" : "stereo"); };
        error = "the plug-in does not accept " + nameOf (numInputChannels)
                + (numInputChannels == numOutputChannels ? "" : " in, " + nameOf (numOutputChannels) + " out") + " audio";
        return false;
    }

    instance->setNonRealtime (true);
    instance->prepareToPlay (sampleRate, maximumBlockSize);
    return true;
}

juce::AudioProcessorParameter* HostedPlugin::findParameter (const juce::String& key) const
{
    const auto wantedId = vst3IdFor (key);

    for (auto* parameter : instance->getParameters())
    {
        if (! parameter->isAutomatable())
            continue;

        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            if (hosted->getParameterID() == wantedId)
                return parameter;

        if (squashed (parameter->getName (256)) == squashed (key))
            return parameter;
    }

    return nullptr;
}

juce::StringArray HostedPlugin::getParameterNames() const
{
    juce::StringArray names;

    for (auto* parameter : instance->getParameters())
        if (parameter->isAutomatable())
            names.add (parameter->getName (256));

    return names;
}

bool HostedPlugin::setParameter (const juce::String& key, const juce::String& valueText, juce::String& error)
{
    auto* parameter = findParameter (key);

    if (parameter == nullptr)
    {
        error = "unknown parameter '" + key + "' (the plug-in has: " + getParameterNames().joinIntoString (", ") + ")";
        return false;
    }

    juce::String valueError;
    const auto normalised = ParameterText::toNormalised (*parameter, valueText, valueError);

    if (! normalised.has_value())
    {
        error = "bad value for " + key + ": " + valueError;
        return false;
    }

    parameter->setValueNotifyingHost (*normalised);
    return true;
}

bool HostedPlugin::saveState (const juce::File& file, juce::String& error)
{
    juce::MemoryBlock state;
    instance->getStateInformation (state);

    if (state.isEmpty() || ! file.replaceWithData (state.getData(), state.getSize()))
    {
        error = "could not write the state to " + file.getFullPathName();
        return false;
    }

    return true;
}

bool HostedPlugin::loadState (const juce::File& file, juce::String& error)
{
    // Read as the plug-in reads its own, since JUCE's reader can run past the end of the text or
    // hang; a file longer than that reader takes (its header and the text's zero around the
    // longest text) is left unread, and refused.
    const auto longest = StateXml::longestText + 9;
    juce::MemoryBlock state;

    if (! file.existsAsFile() || (file.getSize() <= longest && ! file.loadFileAsData (state)))
    {
        error = "could not read the state file " + file.getFullPathName();
        return false;
    }

    // Only the host's own container: anything else would reach the plug-in as garbage.
    const auto xml = StateXml::read (state.getData(), (int) state.getSize());

    if (xml == nullptr || ! xml->hasTagName ("VST3PluginState") || ! elementsHoldTheirSizes (*xml) || ! endsWithWrapperData (*xml))
    {
        error = file.getFullPathName() + " is not a state saved with --save-state";
        return false;
    }

    instance->setStateInformation (state.getData(), (int) state.getSize());
    return true;
}
