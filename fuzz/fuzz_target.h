// The entry point every harness defines: libFuzzer calls it with each
// generated input, and the replay driver with each saved one.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
