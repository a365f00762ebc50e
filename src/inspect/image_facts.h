// What klangbau-image tells about an image beyond its raw entries: which
// flash holds it, which slots share one sound's data, what the chaining
// bytes mean, and how long programming it takes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/image_reader.h"

struct FlashSize {
  uint32_t bytes;
  const char* directive;  // the file list line that chooses it
};
extern const FlashSize FLASH_SIZES[3];

// The smallest flash that holds `needed` bytes; nullptr when none does.
const FlashSize* smallest_flash_for(uint32_t needed);

// Bytes of sample data per second in every figure of seconds, whatever the
// sounds' rates: the programmer counts this way.
inline constexpr double CAPACITY_BYTES_PER_SECOND = 11025.0;

// The playing time of one slot's sound at its own rate.
double seconds_of(const DirectoryEntry& entry);

// The sample data of one file: the slots whose entries point at the same
// bytes with the same rate share it.
struct SoundData {
  uint32_t offset = 0;
  uint32_t samples = 0;
  bool is22kHz = false;
  std::vector<int> slots;
};

// The sounds of the used slots, in the order of their first slot, which is
// the order in which the programmer stages them.
std::vector<SoundData> distinct_sounds(const ImageContents& contents);

bool same_data(const SoundData& sound, const DirectoryEntry& entry);

// "0, 4, 8" or "132-170, 264-302": slot numbers with runs joined.
std::string slot_ranges(const std::vector<int>& slots);

// The words for a used slot's ni and pi: in slot block 0 the next slot of
// its group or the end of the group, in the AUTO blocks the next and
// previous Fahrstufe at which the sound changes.  For a run of slots up to
// `last_slot` that share these words, "FS 2-39: ...".
std::string chain_words(const DirectoryEntry& entry, int last_slot);
// The same without the slot's own Fahrstufe.
std::string chain_targets(const DirectoryEntry& entry);

// The slot's block, 0 to 3.
inline int block_of(int slot) { return slot / SLOT_BLOCK; }

enum class ReceiverKind { standard, xmega, mega168 };

// A serial-mode run with the long reset, from the opening packet to the
// final line toggles: the pauses the programmer takes and the time the
// bytes need on the line at their baud rates.
struct ProgrammingTime {
  uint64_t pause_ms = 0;
  double transfer_seconds = 0;
  double total_seconds() const { return pause_ms / 1000.0 + transfer_seconds; }
};

ProgrammingTime programming_time(const ImageContents& contents, ReceiverKind kind);
