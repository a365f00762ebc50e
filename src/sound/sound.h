// WAV files and the staging of their samples.
#pragma once

#include <cstdint>
#include <cstdio>

#include "run_state.h"

enum : uint16_t { WAVE_FORMAT_PCM = 1, WAVE_FORMAT_EXTENSIBLE = 0xFFFE };

// The first 16 bytes of a "fmt " chunk, as stored (little-endian), and what
// an extensible format chunk says its samples are.
struct WavFormat {
  uint16_t format_tag;
  uint16_t channels;
  uint32_t sample_rate;
  uint32_t bytes_per_second;
  uint16_t block_align;
  uint16_t bits_per_sample;
  // With WAVE_FORMAT_EXTENSIBLE: the format tag that its sub-format stands
  // for (WAVE_FORMAT_PCM for plain samples); 0 when there is none.
  uint16_t subformat_tag;
};

// Creates the run's staging file; one that cannot be created ends the run
// with its error report and status 0.
void create_staging(RunState& run);

// Start of the second pass: the first sample offset, the empty staging
// area and the seconds the flash can hold.
void begin_staging(RunState& run);

// Gives slot `slot` (the current count) the sound of `path`, upper-cased: the
// data of an earlier slot with the same path, or the file's samples converted
// and appended to the staging file.  Advances the count.  The file is opened
// under `path_as_written`, the path as the file list spells it; the 3-argument
// form opens it under `path`.
void stage_sound_file(RunState& run, int slot, const char* path);
void stage_sound_file(RunState& run, int slot, const char* path,
                      const char* path_as_written);

// After the second pass: refuses data beyond the flash, otherwise reports
// the seconds used.
void report_capacity(RunState& run);
