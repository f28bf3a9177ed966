#include "FuzzTarget.h"

#include <juce_events/juce_events.h>

// Processors start timers, which need the message manager of a running JUCE app. It is never
// shut down: libFuzzer leaves through exit(), after JUCE's own statics are already destroyed.
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    static const auto* juce = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juce);
    return 0;
}
