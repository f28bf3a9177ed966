#pragma once

#include "editor/CalmwickAudioProcessorEditor.h"
#include "plugin/CalmwickAudioProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

// For tests that put a window on screen.
void ignoreXErrors();

// A processor with a real editor built through createEditor, as a host would get it.
class EditorTest : public testing::Test
{
protected:
    EditorTest() { openEditor(); }

    void openEditor()
    {
        auto* created = dynamic_cast<CalmwickAudioProcessorEditor*> (processor.createEditor());
        ASSERT_NE (created, nullptr);
        editor.reset (created);
    }

    // A real window under the test's X display, for focus and for showing on screen.
    void putOnScreen()
    {
        ignoreXErrors();
        editor->addToDesktop (0);
        editor->setVisible (true);
    }

    // Looks among the editor's own children only, and insists on exactly one match.
    template <typename ComponentType = juce::Component>
    ComponentType& child (const juce::String& name)
    {
        ComponentType* found = nullptr;
        int matches = 0;

        for (auto* c : editor->getChildren())
        {
            if (c->getName() == name)
            {
                found = dynamic_cast<ComponentType*> (c);
                ++matches;
            }
        }

        EXPECT_EQ (matches, 1) << name;
        if (found == nullptr)
            throw std::runtime_error (("no child named " + name).toStdString());
        return *found;
    }

    // The knob captions have no name, so they are found by their text.
    juce::Label& caption (const juce::String& text)
    {
        juce::Label* found = nullptr;
        int matches = 0;

        for (auto* c : editor->getChildren())
        {
            if (auto* label = dynamic_cast<juce::Label*> (c); label != nullptr && label->getText() == text)
            {
                found = label;
                ++matches;
            }
        }

        EXPECT_EQ (matches, 1) << text;
        if (found == nullptr)
            throw std::runtime_error (("no caption " + text).toStdString());
        return *found;
    }

    float raw (const char* parameterId) const { return processor.parameters.getRawParameterValue (parameterId)->load(); }

    void setRaw (const char* parameterId, float value)
    {
        auto* parameter = processor.parameters.getParameter (parameterId);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    CalmwickAudioProcessor processor;
    std::unique_ptr<CalmwickAudioProcessorEditor> editor;
};

// Largest difference of the red, green and blue channels.
inline int colourDistance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()), std::abs (a.getBlue() - b.getBlue()));
}

inline int countPixels (const juce::Image& image, juce::Rectangle<int> area, const std::function<bool (juce::Colour)>& test)
{
    int count = 0;
    const auto clipped = area.getIntersection (image.getBounds());

    for (int y = clipped.getY(); y < clipped.getBottom(); ++y)
        for (int x = clipped.getX(); x < clipped.getRight(); ++x)
            count += test (image.getPixelAt (x, y)) ? 1 : 0;

    return count;
}

// Renders go to the build tree for a person to look at.
inline void writeSnapshot (const juce::Image& image, const juce::String& name)
{
    const juce::File directory (CALMWICK_EDITOR_SNAPSHOT_DIR);
    ASSERT_TRUE (directory.createDirectory());
    const auto file = directory.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream stream (file);
    ASSERT_TRUE (stream.openedOk());
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, stream));
}

inline juce::MouseEvent
    mouseEventOn (juce::Component& component, juce::ModifierKeys mods, juce::Point<float> position, int numberOfClicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(),
                             position,
                             mods,
                             juce::MouseInputSource::defaultPressure,
                             juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation,
                             juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY,
                             &component,
                             &component,
                             now,
                             position,
                             now,
                             numberOfClicks,
                             false);
}

inline juce::Point<float> centreOf (const juce::Component& component) { return component.getLocalBounds().getCentre().toFloat(); }

inline void pressOn (juce::Component& component, juce::ModifierKeys mods)
{
    component.mouseDown (mouseEventOn (component, mods, centreOf (component)));
}

inline void releaseOn (juce::Component& component, juce::ModifierKeys mods, juce::Point<float> position)
{
    component.mouseUp (mouseEventOn (component, mods, position));
}

// A left click at the component's centre, as the mouse would deliver it.
inline void click (juce::Component& component)
{
    const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
    pressOn (component, left);
    releaseOn (component, left, centreOf (component));
}
