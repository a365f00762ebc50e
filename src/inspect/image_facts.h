// What klangbau-image tells about an image beyond its raw entries: which
// flash holds it, which slots share one sound's data, what the chaining
// bytes mean, and how long programming it takes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/events.h"  // CvValue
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

// The slot's block, 0 to 3.
inline int block_of(int slot) { return slot / SLOT_BLOCK; }

// What a used slot's ni and pi mean: in slot block 0 the next slot of its
// group, or at the group's end the slot it goes back to; in the AUTO blocks
// the next and previous Fahrstufe at which the sound changes.
struct ChainLinks {
  enum class Kind { group, steps, none };
  Kind kind = Kind::none;  // none: a slot behind the AUTO rows
  // group
  int next_slot = 0;
  bool group_end = false;  // next_slot is the group's first slot
  // steps; a Fahrstufe of 0 is none
  int fahrstufe = 0;       // this slot's, 1 to 127
  int up_to = 0;           // 0: the chain ends here
  int down_to = 0;         // 0: none, at Fahrstufe 1
  bool extra_step = false; // Fahrstufe 127: a down chain only
};
ChainLinks chain_links(const DirectoryEntry& entry);

// The links in words.  For a run of slots up to `last_slot` that share
// them, "FS 2-39: ...".
std::string chain_words(const DirectoryEntry& entry, int last_slot);
// The same without the slot's own Fahrstufe.
std::string chain_targets(const DirectoryEntry& entry);

// The CVs of an image's header (its first 256 bytes), in CV order: each
// whose byte is not 0xFF, the erased flash, so one the CV file set.
std::vector<CvValue> set_cvs(const std::vector<uint8_t>& image);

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

// Everything info tells about an image file, computed once: the console
// text and the JSON of info are both printed from it.
struct ImageInfo {
  struct FreeSpace {
    const FlashSize* flash;
    uint32_t bytes;
    double seconds;
  };
  struct Timing {
    ReceiverKind kind;
    const char* name;  // "Standard", "XMega", "Mega168"
    ProgrammingTime time;
  };
  unsigned long file_bytes = 0;  // with the two checksum bytes
  unsigned long pages = 0;
  unsigned long pages_behind_sounds = 0;  // whole pages after the last sound's
  const FlashSize* smallest_flash = nullptr;  // nullptr: larger than any
  std::vector<FreeSpace> free_space;  // in each flash that holds it
  std::vector<CvValue> cvs;
  std::vector<SoundData> sounds;  // none for a CV-only image
  unsigned long used_slots = 0;
  unsigned long sound_bytes = 0;  // of the distinct sounds
  std::vector<Timing> programming_times;
};

ImageInfo image_info(const ImageFile& image);
