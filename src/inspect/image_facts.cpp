/*
 * Derives what info reports about a read image: the flash sizes that hold it, which used slots
 * share one sound's data, what each slot's ni and pi mean, the CVs the header sets, and how long a
 * serial programming run takes per receiver kind. image_info gathers all of it once into an
 * ImageInfo, which both the console text and the JSON read. chain_links decodes an entry's links,
 * and chain_targets and chain_words only put that result into words.
 */
#include "inspect/image_facts.h"

#include <cstdio>

const FlashSize FLASH_SIZES[3] = {
    {0x108000, "**8MBit"},
    {0x210000, "**16MBit"},
    {0x420000, "**32MBit"},
};

// An exact size still fits: 0x108000 gives 8MBit and 0x108001 gives 16MBit. FLASH_SIZES must stay
// in ascending order for this first match to be the smallest.
const FlashSize* smallest_flash_for(uint32_t needed) {
  for (const FlashSize& size : FLASH_SIZES)
    if (needed <= size.bytes) return &size;
  return nullptr;
}

double seconds_of(const DirectoryEntry& entry) {
  return entry.samples / (entry.is22kHz ? 22050.0 : 11025.0);
}

bool same_data(const SoundData& sound, const DirectoryEntry& entry) {
  return sound.offset == entry.image_offset && sound.samples == entry.samples &&
         sound.is22kHz == entry.is22kHz;
}

// Sounds keep the order of their first used entry, and each sound's slots keep entry order. Unused
// entries are skipped, so an image with none gives an empty list.
std::vector<SoundData> distinct_sounds(const ImageContents& contents) {
  std::vector<SoundData> sounds;
  for (const DirectoryEntry& e : contents.entries) {
    if (!e.used()) continue;
    SoundData* known = nullptr;
    for (SoundData& s : sounds)
      if (same_data(s, e)) known = &s;
    if (!known) {
      sounds.push_back({e.image_offset, e.samples, e.is22kHz, {}});
      // Taken after push_back, so the reallocation that call may cause cannot leave the pointer
      // dangling.
      known = &sounds.back();
    }
    known->slots.push_back(e.slot);
  }
  return sounds;
}

// Only neighbours that rise by exactly one are joined. The input is not sorted, and an empty list
// gives an empty string.
std::string slot_ranges(const std::vector<int>& slots) {
  std::string text;
  char piece[32];
  for (size_t i = 0; i < slots.size();) {
    size_t last = i;
    while (last + 1 < slots.size() && slots[last + 1] == slots[last] + 1) ++last;
    if (last == i)
      snprintf(piece, sizeof piece, "%d", slots[i]);
    else
      snprintf(piece, sizeof piece, "%d-%d", slots[i], slots[last]);
    if (!text.empty()) text += ", ";
    text += piece;
    i = last + 1;
  }
  return text;
}

namespace {

const uint8_t END_OF_GROUP = 0x80;
const int LAST_UP_STEP = AUTO_STEPS - 1;  // step index 125, Fahrstufe 126
const int EXTRA_ROW = AUTO_ROWS - 1;      // step index 126: a down chain only

std::string words(const char* format, int value) {
  char text[80];
  snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

ChainLinks chain_links(const DirectoryEntry& e) {
  ChainLinks links;
  if (block_of(e.slot) == 0) {
    links.kind = ChainLinks::Kind::group;
    // Example: ni 0x8C gives next_slot 12 with group_end true, and ni 0x01 gives slot 1, not the
    // end.
    links.next_slot = e.ni & ~END_OF_GROUP;
    links.group_end = (e.ni & END_OF_GROUP) != 0;
    return links;
  }
  // Step index k is Fahrstufe k + 1; ni and pi name step indexes.
  int step = e.slot % SLOT_BLOCK;
  if (step > EXTRA_ROW) return links;
  links.kind = ChainLinks::Kind::steps;
  links.fahrstufe = step + 1;
  links.extra_step = step > LAST_UP_STEP;
  // The extra step has no up link, and ni 0 ends the chain. Otherwise ni is a step index, so ni 39
  // gives up_to 40.
  links.up_to = links.extra_step || e.ni == 0 ? 0 : e.ni + 1;
  // Step index 0 is Fahrstufe 1 and has nothing below it, so its pi is ignored.
  links.down_to = step == 0 ? 0 : e.pi + 1;
  return links;
}

std::string chain_targets(const DirectoryEntry& e) {
  ChainLinks links = chain_links(e);
  if (links.kind == ChainLinks::Kind::group)
    return words(links.group_end ? "Gruppenende, zurück zu Slot %d" : "weiter zu Slot %d",
                 links.next_slot);
  if (links.kind == ChainLinks::Kind::none) return "keine Kette";
  std::string up = links.extra_step ? std::string("Zusatzstufe")
                   : links.up_to == 0 ? std::string("hoch: Kettenende")
                                      : words("hoch zu FS %d", links.up_to);
  std::string down =
      links.down_to == 0 ? std::string("runter: -") : words("runter zu FS %d", links.down_to);
  return up + ", " + down;
}

std::string chain_words(const DirectoryEntry& e, int last_slot) {
  ChainLinks links = chain_links(e);
  if (links.kind != ChainLinks::Kind::steps) return chain_targets(e);
  // Only the step within a block is taken, so last_slot must lie in the entry's own block, as
  // say_slots keeps it.
  int last_fahrstufe = last_slot % SLOT_BLOCK + 1;
  std::string steps = words("FS %d", links.fahrstufe);
  if (last_fahrstufe > links.fahrstufe) steps += words("-%d", last_fahrstufe);
  return steps + ": " + chain_targets(e);
}

std::vector<CvValue> set_cvs(const std::vector<uint8_t>& image) {
  std::vector<CvValue> cvs;
  // CV n is byte n - 1, so byte 47 holding 16 gives CV 48 = 16. A shorter image yields only the
  // CVs it has.
  for (int cv = 1; cv <= CV_COUNT && static_cast<size_t>(cv) <= image.size(); ++cv)
    if (image[static_cast<size_t>(cv - 1)] != 0xFF)
      cvs.push_back({cv, image[static_cast<size_t>(cv - 1)]});
  return cvs;
}

namespace {

// The line's timing: 8 data bits, one start bit, and one or two stop bits.
double line_seconds(uint64_t bytes, uint32_t baud, int stop_bits) {
  return static_cast<double>(bytes) * (9 + stop_bits) / baud;
}

const uint32_t OPENING_BAUD = 57600;
const uint32_t WORKING_BAUD = 38400;
const uint64_t OPENING_PACKET = 6;
const uint64_t FRAME = 4 + 528 + 96;  // page-start command, two pages, tail
const uint64_t END_AND_CHECKSUM = 3;

}  // namespace

ProgrammingTime programming_time(const ImageContents& contents, ReceiverKind kind) {
  // XMega and Mega168 both take the flagged path and differ only in the final pause.
  bool flagged = kind != ReceiverKind::standard;
  uint64_t sample_pages =
      contents.cv_only ? 0 : (contents.bytes.size() - IMAGE_FIRST_SAMPLE) / PAGE_SIZE;
  // Each frame carries two sample pages, rounded up: 5 sample pages give 1 + 8 + 3 = 12 frames and
  // 12 × 628 + 3 = 7539 image bytes.
  uint64_t frames = contents.cv_only ? 1 : 1 + 8 + (sample_pages + 1) / 2;
  uint64_t image_bytes = frames * FRAME + END_AND_CHECKSUM;

  ProgrammingTime t;
  // Opening packet, then 10 ms before the switch to the working rate.
  t.transfer_seconds = line_seconds(OPENING_PACKET, OPENING_BAUD, 1);
  t.pause_ms = 10;
  if (flagged) {
    // The 10 s hold, two preambles of 300 bytes 0x55, 100 ms; from here on
    // two stop bits.  Then one wake-up byte.
    t.pause_ms += 10000 + 100;
    t.transfer_seconds += line_seconds(600, WORKING_BAUD, 1);
    // Two stop bits make 11 bits per byte instead of 10.
    t.transfer_seconds += line_seconds(1 + image_bytes, WORKING_BAUD, 2);
    t.pause_ms += kind == ReceiverKind::xmega ? 1000 : 6000;
  } else {
    // 0x41 between 500 and 200 ms, the 10 s hold, 500 ms after the release;
    // thirteen wake-up bytes 20 ms apart, then 6 s for the beep.
    t.pause_ms += 500 + 200 + 10000 + 500 + 13 * 20 + 6000;
    t.transfer_seconds += line_seconds(1 + 13 + image_bytes, WORKING_BAUD, 1);
  }
  if (!contents.cv_only) t.pause_ms += 120;  // between directory and samples
  // Totals for a sound image: standard 10 + 17460 + 120 + 5000 = 22590 ms, XMega 16230 ms, Mega168
  // 21230 ms.
  t.pause_ms += 5000;                          // before the final line toggles
  return t;
}

ImageInfo image_info(const ImageFile& image) {
  const ImageContents& c = image.contents;
  ImageInfo info;
  info.file_bytes = static_cast<unsigned long>(c.bytes.size() + IMAGE_CHECKSUM_SIZE);
  info.pages = static_cast<unsigned long>(c.bytes.size() / PAGE_SIZE);
  // Rounded up, so a page that the last sound only starts counts as needed. pages_behind_sounds
  // stays 0 unless more whole pages follow it.
  unsigned long needed_pages = (c.sound_end + PAGE_SIZE - 1) / PAGE_SIZE;
  if (info.pages > needed_pages) info.pages_behind_sounds = info.pages - needed_pages;
  info.smallest_flash = smallest_flash_for(c.sound_end);
  for (const FlashSize& size : FLASH_SIZES) {
    if (size.bytes < c.sound_end) continue;
    uint32_t free = size.bytes - c.sound_end;
    // Seconds use CAPACITY_BYTES_PER_SECOND whatever the rates, so 32768 free bytes read as about
    // 2.97 s.
    info.free_space.push_back({&size, free, free / CAPACITY_BYTES_PER_SECOND});
  }
  info.cvs = set_cvs(c.bytes);
  // used_slots counts every slot while sound_bytes counts shared data once. Both stay 0 for a
  // CV-only image.
  if (!c.cv_only) info.sounds = distinct_sounds(c);
  for (const SoundData& s : info.sounds) {
    info.used_slots += s.slots.size();
    info.sound_bytes += s.samples;
  }
  const std::pair<ReceiverKind, const char*> kinds[] = {{ReceiverKind::standard, "Standard"},
                                                        {ReceiverKind::xmega, "XMega"},
                                                        {ReceiverKind::mega168, "Mega168"}};
  for (const auto& [kind, name] : kinds)
    info.programming_times.push_back({kind, name, programming_time(c, kind)});
  return info;
}
