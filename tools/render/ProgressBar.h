#pragma once

#include <juce_core/juce_core.h>

// A progress bar on stderr, shown only once a render has taken more than a moment.
class ProgressBar
{
public:
    void update (double fraction);
    void finish();

private:
    void draw (int percent);

    const double startedMilliseconds = juce::Time::getMillisecondCounterHiRes();
    int lastPercent = -1;
    bool shown = false;
};
