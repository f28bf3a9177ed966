#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// libFuzzer's entry points: FuzzSetup.cpp starts JUCE once, each target defines the test.
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

// A check of a target's: failing it ends the run, which libFuzzer keeps as a finding.
inline void require (bool condition)
{
    if (! condition)
        std::abort();
}
