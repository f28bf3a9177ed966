#pragma once

#include <cstddef>
#include <cstdint>

// libFuzzer's entry points: FuzzSetup.cpp starts JUCE once, each target defines the test.
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);
