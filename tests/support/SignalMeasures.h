#pragma once

// Measures of a stretch of one channel, shared by suites that link no JUCE.

// The root mean square of count samples.
double rmsOf (const float* samples, int count);

// The largest magnitude among count samples.
float peakOf (const float* samples, int count);

// From the rising zero crossings, placed between samples by linear interpolation; 0 with fewer than two.
double frequencyOf (const float* samples, int count, double sampleRate);

// An amplitude ratio in decibels.
double amplitudeDecibels (double ratio);
