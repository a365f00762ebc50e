// The state of the sample staging for one run.
#pragma once

#include <cstdint>
#include <cstdio>

// The sample staging between the second pass and the transmission.
struct StagingState {
  FILE* file = nullptr;              // anonymous, written then read back
  FILE* sound = nullptr;             // the sound file being staged, while it is open
  char name[320] = {};               // its name in messages
  uint32_t first_sample_offset = 0;  // image offset of the first sample byte
  // One past the last staged byte.  64 bits, so that sounds beyond any
  // flash are refused rather than wrapped into it.
  uint64_t image_end = 0;
  uint32_t sample_area = 0;   // bytes of the flash after header and directory
  uint64_t staged_bytes = 0;  // sample bytes converted so far
  double max_seconds = 0;
  uint8_t input[65536] = {};         // one piece of WAV samples
  uint8_t output[32768] = {};        // the same piece as 8-bit samples
};
