#include "DirectVst3Host.h"
#include "RenderToolRun.h"
#include "fixtures/SavedSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <map>
#include <vector>

// Projects saved with earlier builds open with the settings they were saved with: component
// states a VST3 host stored, loaded into today's bundle as a host loads them, and states the
// render tool saved, loaded by today's tool.
namespace
{
using SavedSettings::Setting;

juce::File fixture (const juce::String& name) { return juce::File (CALMWICK_FIXTURES_DIR).getChildFile (name); }

// The values in the plug-in's own state, the block a VST3 component state starts with.
std::map<juce::String, double> valuesIn (const juce::MemoryBlock& componentState)
{
    std::map<juce::String, double> values;

    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (componentState.getData(), (int) componentState.getSize()))
        for (const auto* parameter : xml->getChildWithTagNameIterator ("PARAM"))
            values[parameter->getStringAttribute ("id")] = parameter->getDoubleAttribute ("value");

    return values;
}

// The component state inside the render tool's state file, JUCE's host container.
juce::MemoryBlock componentStateIn (const juce::File& toolState)
{
    juce::MemoryBlock container, component;

    if (toolState.loadFileAsData (container))
        if (const auto xml = juce::AudioProcessor::getXmlFromBinary (container.getData(), (int) container.getSize()))
            if (const auto* element = xml->getChildByName ("IComponent"))
                component.fromBase64Encoding (element->getAllSubText());

    return component;
}

void expectSettings (const std::map<juce::String, double>& values, const std::vector<Setting>& settings)
{
    EXPECT_EQ (values.size(), settings.size());

    for (const auto& setting : settings)
    {
        SCOPED_TRACE (setting.id);
        ASSERT_EQ (values.count (setting.id), 1u);
        EXPECT_NEAR (values.at (setting.id), setting.value, 1.0e-6);
    }
}
} // namespace

TEST (SavedState, Vst3StatesOfEarlierBuildsLoadWithTheirSettings)
{
    for (const auto& saved : SavedSettings::all)
    {
        SCOPED_TRACE (saved.name);
        juce::MemoryBlock bytes;
        ASSERT_TRUE (fixture ("vst3-juce8-" + juce::String (saved.name) + ".vststate").loadFileAsData (bytes));

        std::string error;
        const auto host = DirectVst3Host::load (juce::File (CALMWICK_DEFAULT_PLUGIN), error);
        ASSERT_NE (host, nullptr) << error;

        Vst3MemoryStream stream (bytes);
        ASSERT_EQ (host->setState (stream), Steinberg::kResultTrue);
        expectSettings (valuesIn (host->getState()), saved.settings);

        for (const auto& setting : saved.settings)
            EXPECT_EQ (host->getDisplayText (DirectVst3Host::idOf (setting.id)), setting.text) << setting.id;
    }
}

TEST (SavedState, RenderToolStatesOfEarlierBuildsLoadWithTheirSettings)
{
    const auto saved = juce::File::createTempFile (".state");

    for (const auto& settings : SavedSettings::all)
    {
        SCOPED_TRACE (settings.name);
        const auto state = fixture ("render-juce8-" + juce::String (settings.name) + ".state");
        const auto run = RenderToolRun::run ({ "--state",
                                               state.getFullPathName(),
                                               "--save-state",
                                               saved.getFullPathName(),
                                               "--out-dir",
                                               saved.getParentDirectory().getChildFile ("calmwick-saved-state-render").getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        expectSettings (valuesIn (componentStateIn (saved)), settings.settings);
    }

    saved.deleteFile();
    saved.getParentDirectory().getChildFile ("calmwick-saved-state-render").deleteRecursively();
}
