#pragma once

#include "HoldSchedule.h"
#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <memory>

// The built bundle, loaded through JUCE's VST3 host for each test.
class HostedCalmwickTest : public ::testing::Test
{
protected:
    void SetUp() override;

    // Sets a parameter as the render tool's --set does; fails the test if refused.
    void set (const juce::String& key, const juce::String& value);
    juce::String textOf (const juce::String& key) const;

    // input rendered in place through the plug-in in blocks of blockSize, following schedule.
    juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& input, double sampleRate, const HoldSchedule& schedule, int blockSize);

    std::unique_ptr<HostedPlugin> plugin;
};
