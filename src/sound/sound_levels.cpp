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

// Samples measured in blocks of a fixed count, which the compiler turns
// into vector code at -O2: a block's sum fits 16 bits for 8-bit samples and
// 32 bits for 16-bit ones, lanes as narrow as the samples allow.
constexpr uint32_t BLOCK = 64;

template <typename Sample, typename BlockSum>
struct BlockLevels {
  BlockSum sum;
  Sample lowest, highest;
};

template <typename Sample, typename BlockSum>
inline BlockLevels<Sample, BlockSum> measure_block(const Sample* block, uint32_t size) {
  BlockLevels<Sample, BlockSum> levels = {0, block[0], block[0]};
  for (uint32_t k = 0; k < size; ++k) {
    Sample s = block[k];
    levels.sum = static_cast<BlockSum>(levels.sum + s);
    levels.lowest = std::min(levels.lowest, s);
    levels.highest = std::max(levels.highest, s);
  }
  return levels;
}

// The samples of a block from which three in a row are at full scale, in a
// loop without branches; it reads the two samples after the block.
template <typename Sample>
inline uint32_t full_scale_triples(const Sample* block, Sample full_low, Sample full_high) {
  uint8_t triples = 0;  // at most BLOCK
  for (uint32_t k = 0; k < BLOCK; ++k) {
    uint8_t first = (block[k] == full_low) | (block[k] == full_high);
    uint8_t second = (block[k + 1] == full_low) | (block[k + 1] == full_high);
    uint8_t third = (block[k + 2] == full_low) | (block[k + 2] == full_high);
    triples = static_cast<uint8_t>(triples + (first & second & third));
  }
  return triples;
}

// The runs of a block that reaches full scale.  Where no three in a row
// start in it, a run can only go on at its start from the block before and
// begin at its end; only the samples there are walked one by one.  A block
// without two samples after it is walked whole.
template <typename Sample>
void count_block_runs(SampleLevels& levels, const Sample* block, uint32_t size,
                      bool samples_follow, Sample full_low, Sample full_high) {
  if (!samples_follow || full_scale_triples(block, full_low, full_high) > 0) {
    count_runs(levels, block, size, full_low, full_high);
    return;
  }
  auto at_full_scale = [&](uint32_t k) { return block[k] == full_low || block[k] == full_high; };
  uint32_t lead = 0;
  while (lead < size && at_full_scale(lead)) ++lead;
  count_runs(levels, block, lead, full_low, full_high);
  if (lead == size) return;
  uint32_t tail = size;
  while (at_full_scale(tail - 1)) --tail;
  levels.run = 0;
  count_runs(levels, block + tail, size - tail, full_low, full_high);
}

// Sum, lowest and highest of a piece, block by block in loops without
// branches.  Only a block that reaches full scale is looked at for its
// runs, which go on from block to block and piece to piece.  Samples are
// taken as stored and moved by `centre` to be signed.
template <typename Sample, typename BlockSum>
void measure(SampleLevels& levels, const Sample* samples, uint32_t count, int32_t centre,
             Sample full_low, Sample full_high) {
  if (count == 0) return;
  int64_t sum = 0;
  Sample lowest = samples[0], highest = samples[0];
  for (uint32_t i = 0; i < count; i += BLOCK) {
    const Sample* block = samples + i;
    uint32_t size = count - i < BLOCK ? count - i : BLOCK;
    // A whole block's count is a constant the loop is vectorized for.
    BlockLevels<Sample, BlockSum> measured = size == BLOCK
                                                 ? measure_block<Sample, BlockSum>(block, BLOCK)
                                                 : measure_block<Sample, BlockSum>(block, size);
    sum += measured.sum;
    lowest = std::min(lowest, measured.lowest);
    highest = std::max(highest, measured.highest);
    if (measured.lowest == full_low || measured.highest == full_high)
      count_block_runs(levels, block, size, i + BLOCK + 2 <= count, full_low, full_high);
    else
      levels.run = 0;
  }
  int32_t signed_lowest = lowest - centre, signed_highest = highest - centre;
  if (levels.count == 0 || signed_lowest < levels.lowest) levels.lowest = signed_lowest;
  if (levels.count == 0 || signed_highest > levels.highest) levels.highest = signed_highest;
  levels.count += count;
  levels.sum += sum - static_cast<int64_t>(centre) * count;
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
    measure<int16_t, int32_t>(levels, part, count, 0, -32768, 32767);
    input += 2 * count;
    samples -= count;
  }
}

void measure_8_bit(SampleLevels& levels, const uint8_t* input, uint32_t samples) {
  measure<uint8_t, uint16_t>(levels, input, samples, 0x80, 0x00, 0xFF);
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
