/*
 * Loads a fresh plug-in before each test and gives the tests short ways to set, read and render
 * through it. Settings made before a render shape its output, because both use the same instance.
 */
#include "HostedCalmwickTest.h"

#include "RenderLoop.h"

void HostedCalmwickTest::SetUp()
{
    juce::String error;
    plugin = HostedPlugin::load (juce::File (CALMWICK_DEFAULT_PLUGIN), error);
    ASSERT_NE (plugin, nullptr) << error;
}

void HostedCalmwickTest::set (const juce::String& key, const juce::String& value)
{
    juce::String error;
    // A failed assertion here leaves only this helper: the calling test is marked as failed but
    // runs on.
    ASSERT_TRUE (plugin->setParameter (key, value, error)) << error;
}

juce::String HostedCalmwickTest::textOf (const juce::String& key) const
{
    auto* parameter = plugin->findParameter (key);
    return parameter != nullptr ? parameter->getCurrentValueAsText() : "<missing " + key + ">";
}

juce::AudioBuffer<float>
    HostedCalmwickTest::render (const juce::AudioBuffer<float>& input, double sampleRate, const HoldSchedule& schedule, int blockSize)
{
    juce::String error;
    EXPECT_TRUE (plugin->prepare (sampleRate, input.getNumChannels(), blockSize, error)) << error;

    RenderLoop loop (plugin->getInstance(), schedule.getEvents (sampleRate), plugin->findParameter ("hold"));
    // A copy, so the caller's input stays available for comparison.
    auto output = input;

    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        const auto count = juce::jmin (blockSize, output.getNumSamples() - start);
        // Refers to output's own samples, so processing the block writes straight into the result.
        // The last block may be shorter than blockSize.
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start, count);
        loop.process (block);
    }

    return output;
}
