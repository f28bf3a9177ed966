#pragma once

#include <vector>

// Stereo signals as plain vectors, a channel each, for the suites that host a built plug-in
// without JUCE on their side.
using StereoSignal = std::vector<std::vector<float>>;

// A 440 Hz sine on the left and a 660 Hz one on the right, at amplitude 0.5 for toneSeconds, then
// silence up to totalSeconds.
StereoSignal twoTones (double sampleRate, double toneSeconds, double totalSeconds);

// The largest difference between the two signals' samples, count frames from start, on any channel.
float largestDifference (const StereoSignal& a, const StereoSignal& b, int start, int count);

// Checks, with the test's expectations, that the two tones' held layer (held from before the tones
// stop at 1 s) sounds at each tone's level and frequency from 1.5 s, and that its release at
// releaseAt fades with the default 0.35 s time constant and is silent 4.5 s later.
void expectTwoTonesHeldThenReleased (const StereoSignal& output, double sampleRate, int releaseAt);
