#pragma once

// Calmwick's parameters and their ranges in their own units, as the bundles' fuzz targets
// pick them and check what the plug-in reports.
struct FuzzParameter
{
    const char* id;
    float minimum, maximum;
};

inline constexpr FuzzParameter fuzzParameters[] {
    { "hold", 0.0f, 1.0f },
    { "mode", 0.0f, 1.0f },
    { "effectLevel", 0.0f, 1.25f },
    { "dryLevel", 0.0f, 1.25f },
    { "attack", 0.001f, 2.0f },
    { "release", 0.005f, 5.0f },
    { "holdMidiCc", -1.0f, 119.0f },
    { "holdMidiChannel", 0.0f, 16.0f },
    { "directMidiEnabled", 0.0f, 1.0f },
};
