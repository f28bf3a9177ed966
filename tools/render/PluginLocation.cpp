/*
 * Lists the places a bundle may be in, nearest to the tool first, and returns the first that
 * really holds one. When none does, the error names each path tried.
 */
#include "PluginLocation.h"

namespace
{
constexpr const char* bundleName = "Calmwick.vst3";

// The folder alone is not enough: without the Linux binary inside, the search moves on.
bool holdsBundle (const juce::File& bundle) { return bundle.getChildFile ("Contents/x86_64-linux/Calmwick.so").existsAsFile(); }
} // namespace

juce::Array<juce::File> PluginLocation::candidates (const juce::File& executable)
{
    // A tool at /opt/x/bin/tool looks in /opt/x/lib/vst3 first.
    return { executable.getParentDirectory().getSiblingFile ("lib").getChildFile ("vst3").getChildFile (bundleName),
             juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3").getChildFile (bundleName),
             juce::File ("/usr/lib/vst3").getChildFile (bundleName),
             juce::File ("/usr/local/lib/vst3").getChildFile (bundleName) };
}

juce::File PluginLocation::find (const juce::File& executable, juce::String& error)
{
    const auto places = candidates (executable);

    for (const auto& place : places)
        if (holdsBundle (place))
            return place;

    juce::StringArray looked;

    for (const auto& place : places)
        looked.add (place.getFullPathName());

    error = "no Calmwick.vst3 found (looked in " + looked.joinIntoString (", ") + "); name one with --plugin";
    return {};
}
