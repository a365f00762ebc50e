// What the staging measures of a sound's samples while it converts them,
// and what it then warns of.  The measure is a few sums over each piece the
// staging has read anyway, so that it costs little beside the conversion.
#pragma once

#include <cstdint>

// The samples of one file so far, signed around the centre in the file's
// own scale (-32768..32767 for 16 bits, -128..127 for 8 bits).
struct SampleLevels {
  uint64_t count = 0;
  int64_t sum = 0;
  int32_t lowest = 0, highest = 0;  // over all samples; 0 while there are none
  uint32_t run = 0;                 // samples at full scale in a row at the end so far
  uint32_t longest_run = 0;         // counted exactly from CLIPPED_RUN up
  uint64_t clipped = 0;             // samples in runs of CLIPPED_RUN or more
};

// Samples at full scale (either extreme) in a row from which a sound counts
// as clipped: a lone full-scale sample is a normalised peak, while three in
// a row are a waveform cut flat.
constexpr uint32_t CLIPPED_RUN = 3;
// A mean further from the centre than this share of full scale is a DC
// offset: it costs headroom and clicks where the sound starts and stops.
constexpr double DC_OFFSET_SHARE = 1.0 / 16;
// A 16-bit peak below this (dB of full scale) leaves the high byte that the
// receiver keeps fewer than 8 of its 128 steps each way.
constexpr double QUIET_PEAK_DBFS = -24;
// An image above this share of the flash is nearly full.
constexpr double FLASH_NEARLY_FULL_SHARE = 0.95;

// Adds `samples` little-endian 16-bit samples to `levels`.
void measure_16_bit(SampleLevels& levels, const uint8_t* input, uint32_t samples);
// Adds `samples` unsigned 8-bit samples (centre 0x80) to `levels`.
void measure_8_bit(SampleLevels& levels, const uint8_t* input, uint32_t samples);

// What the levels of a whole file warn of.
struct LevelFindings {
  bool clipped = false;
  bool dc_offset = false;
  double mean_offset = 0;  // signed share of full scale
  bool quiet = false;      // 16 bits only; never for silence
  double peak_dbfs = 0;    // -inf for silence
};
LevelFindings judge_levels(const SampleLevels& levels, int bits);
