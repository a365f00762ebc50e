#include "sound/sound_levels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Adds the full-scale runs of `count` samples to the run carried over from
// before them, sample by sample.
template <typename Sample>
void count_runs(SampleLevels& levels, const Sample* samples, uint32_t count, int32_t full_low,
                int32_t full_high) {
  for (uint32_t i = 0; i < count; ++i) {
    int32_t s = samples[i];
    if (s != full_low && s != full_high) {
      levels.run = 0;
      continue;
    }
    ++levels.run;
    if (levels.run > levels.longest_run) levels.longest_run = levels.run;
    // A run's first samples count once it is long enough.
    if (levels.run == CLIPPED_RUN)
      levels.clipped += CLIPPED_RUN;
    else if (levels.run > CLIPPED_RUN)
      ++levels.clipped;
  }
}

// Samples summed in blocks of a fixed count, which the compiler turns into
// vector code at -O2: a block's sum fits 16 bits for 8-bit samples and 32
// bits for 16-bit ones, its count of places fits a byte.
constexpr uint32_t BLOCK = 64;

// Sum, lowest and highest of a piece, and the places where three samples
// in a row are at full scale, in loops without branches.  Only a piece with
// such a place is walked sample by sample for its runs; otherwise just its
// ends are, where a run may go on from the piece before or into the next.
// Samples are taken as stored and moved by `centre` to be signed.
template <typename Sample, typename BlockSum, typename Flags>
void measure(SampleLevels& levels, const Sample* samples, uint32_t count, int32_t centre,
             int32_t full_low, int32_t full_high) {
  if (count == 0) return;
  auto at_full_scale = [&](uint32_t i) -> uint32_t {
    return (samples[i] == full_low) | (samples[i] == full_high);
  };
  int64_t sum = 0;
  int32_t lowest = samples[0], highest = samples[0];
  uint32_t triples = 0;
  uint32_t i = 0;
  for (; i + BLOCK + 2 <= count; i += BLOCK) {
    const Sample* block = samples + i;
    // Lanes as narrow as the samples allow: more of them in one vector.
    BlockSum block_sum = 0;
    Sample block_lowest = block[0], block_highest = block[0];
    Flags block_triples = 0;
    for (uint32_t k = 0; k < BLOCK; ++k) {
      Sample s = block[k];
      block_sum = static_cast<BlockSum>(block_sum + s);
      block_lowest = std::min(block_lowest, s);
      block_highest = std::max(block_highest, s);
      Flags full = (block[k] == full_low) | (block[k] == full_high);
      Flags next = (block[k + 1] == full_low) | (block[k + 1] == full_high);
      Flags after = (block[k + 2] == full_low) | (block[k + 2] == full_high);
      block_triples = static_cast<Flags>(block_triples + (full & next & after));
    }
    sum += block_sum;
    lowest = std::min<int32_t>(lowest, block_lowest);
    highest = std::max<int32_t>(highest, block_highest);
    triples += block_triples;
  }
  for (; i < count; ++i) {
    int32_t s = samples[i];
    sum += s;
    lowest = s < lowest ? s : lowest;
    highest = s > highest ? s : highest;
    if (i + 2 < count) triples += at_full_scale(i) & at_full_scale(i + 1) & at_full_scale(i + 2);
  }
  lowest -= centre;
  highest -= centre;
  if (levels.count == 0 || lowest < levels.lowest) levels.lowest = lowest;
  if (levels.count == 0 || highest > levels.highest) levels.highest = highest;
  levels.count += count;
  levels.sum += sum - static_cast<int64_t>(centre) * count;

  if (triples > 0) {
    count_runs(levels, samples, count, full_low, full_high);
    return;
  }
  // No run of three inside: only a run from the piece before can go on at
  // its start, and one can begin at its end.
  uint32_t lead = 0;
  while (lead < count && at_full_scale(lead)) ++lead;
  count_runs(levels, samples, lead, full_low, full_high);
  if (lead == count) return;
  uint32_t tail = count;
  while (at_full_scale(tail - 1)) --tail;
  levels.run = 0;
  count_runs(levels, samples + tail, count - tail, full_low, full_high);
}

}  // namespace

void measure_16_bit(SampleLevels& levels, const uint8_t* input, uint32_t samples) {
  // Copied out in parts as 16-bit values: the staging reads its samples as
  // bytes, and reading bytes as another type is not allowed in C++.
  constexpr uint32_t PART = 4096;
  int16_t part[PART];
  while (samples > 0) {
    uint32_t count = samples < PART ? samples : PART;
    memcpy(part, input, 2 * count);
    measure<int16_t, int32_t, uint16_t>(levels, part, count, 0, -32768, 32767);
    input += 2 * count;
    samples -= count;
  }
}

void measure_8_bit(SampleLevels& levels, const uint8_t* input, uint32_t samples) {
  measure<uint8_t, uint16_t, uint8_t>(levels, input, samples, 0x80, 0x00, 0xFF);
}

LevelFindings judge_levels(const SampleLevels& levels, int bits) {
  LevelFindings findings;
  if (levels.count == 0) return findings;
  double full_scale = bits == 16 ? 32768.0 : 128.0;
  findings.clipped = levels.clipped > 0;
  findings.mean_offset = static_cast<double>(levels.sum) / static_cast<double>(levels.count) /
                         full_scale;
  findings.dc_offset = std::fabs(findings.mean_offset) > DC_OFFSET_SHARE;
  int32_t peak = -levels.lowest > levels.highest ? -levels.lowest : levels.highest;
  findings.peak_dbfs = 20 * std::log10(peak / full_scale);
  findings.quiet = bits == 16 && peak > 0 && findings.peak_dbfs < QUIET_PEAK_DBFS;
  return findings;
}
