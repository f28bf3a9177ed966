#include "EditorSnapshot.h"
#include "RenderCommand.h"

int main (int argc, char* argv[])
{
    EditorSnapshot::prepareX11();
    // Hosting needs the message manager of a running JUCE program.
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray arguments;

    for (int index = 1; index < argc; ++index)
        arguments.add (juce::String::fromUTF8 (argv[index]));

    return RenderCommand::run (arguments);
}
