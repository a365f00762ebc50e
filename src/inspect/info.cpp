// klangbau-image info: everything the image says about itself.
#include "base/error_exit.h"
#include "inspect/image_facts.h"
#include "inspect/inspect.h"

namespace {

void say_size_and_space(FILE* out, const ImageContents& c) {
  size_t pages = c.bytes.size() / PAGE_SIZE;
  const FlashSize* smallest = smallest_flash_for(c.sound_end);
  if (smallest)
    say(out, "Belegt: %u Bytes bis zum Ende des letzten Sounds, passt ab %s\n", c.sound_end,
        smallest->directive);
  else
    say(out, "Belegt: %u Bytes bis zum Ende des letzten Sounds, größer als jeder Flash\n",
        c.sound_end);
  size_t needed_pages = (c.sound_end + PAGE_SIZE - 1) / PAGE_SIZE;
  if (pages > needed_pages)
    say(out, "Hinter dem letzten Sound: %lu Seiten\n",
        static_cast<unsigned long>(pages - needed_pages));
  say(out, "Frei:");
  for (const FlashSize& size : FLASH_SIZES) {
    if (size.bytes < c.sound_end) continue;
    uint32_t free = size.bytes - c.sound_end;
    say(out, " %s %u Bytes = %.1f s%s", size.directive, free, free / CAPACITY_BYTES_PER_SECOND,
        &size == &FLASH_SIZES[2] ? "" : ",");
  }
  say(out, "\n");
}

void say_cvs(FILE* out, const ImageContents& c) {
  say(out, "CVs ungleich 0xFF:");
  bool any = false;
  for (int cv = 1; cv <= CV_COUNT; ++cv) {
    if (cv_value(c, cv) == 0xFF) continue;
    say(out, " %d=%d", cv, cv_value(c, cv));
    any = true;
  }
  say(out, any ? "\n" : " keine\n");
}

void say_programming_times(FILE* out, const ImageContents& c) {
  say(out, "Programmierzeit bei 38400 Baud mit 10 s Reset:\n");
  const struct {
    ReceiverKind kind;
    const char* name;
  } kinds[] = {{ReceiverKind::standard, "Standard"},
               {ReceiverKind::xmega, "XMega"},
               {ReceiverKind::mega168, "Mega168"}};
  for (const auto& k : kinds) {
    ProgrammingTime t = programming_time(c, k.kind);
    say(out, "  %-9s %7.1f s (Übertragung %.1f s, Pausen %.1f s)\n", k.name,
        t.total_seconds(), t.transfer_seconds, t.pause_ms / 1000.0);
  }
}

bool same_entry(const DirectoryEntry& a, const DirectoryEntry& b) {
  return a.samples == b.samples && a.flash_address == b.flash_address &&
         a.is22kHz == b.is22kHz && a.ni == b.ni && a.pi == b.pi && a.used() == b.used();
}

// One line per run of consecutive slots with equal entries.
void say_slots(FILE* out, const ImageContents& c) {
  say(out, "\nSlot      Block  Samples Sekunden  Rate    Adresse  Offset  ni pi  Kette\n");
  const std::vector<DirectoryEntry>& entries = c.entries;
  for (size_t i = 0; i < entries.size();) {
    const DirectoryEntry& e = entries[i];
    if (!e.used()) {
      ++i;
      continue;
    }
    size_t last = i;
    while (last + 1 < entries.size() && block_of(entries[last + 1].slot) == block_of(e.slot) &&
           same_entry(entries[last + 1], e) && chain_targets(entries[last + 1]) == chain_targets(e))
      ++last;
    std::vector<int> run;
    for (size_t k = i; k <= last; ++k) run.push_back(entries[k].slot);
    say(out, "%-9s %5d %8u %8.2f %5s 0x%06x %7u  %02x %02x  ", slot_ranges(run).c_str(),
        block_of(e.slot), e.samples, seconds_of(e), e.is22kHz ? "22kHz" : "11kHz",
        e.flash_address, e.image_offset, e.ni, e.pi);
    say_text(out, chain_words(e, entries[last].slot) + "\n");
    i = last + 1;
  }
}

void say_shared(FILE* out, const std::vector<SoundData>& sounds) {
  bool any = false;
  for (const SoundData& s : sounds) {
    if (s.slots.size() < 2) continue;
    if (!any) say(out, "\nGemeinsame Sounddaten:\n");
    any = true;
    say(out, "  Offset %u, %u Samples: Slots %s\n", s.offset, s.samples,
        slot_ranges(s.slots).c_str());
  }
}

}  // namespace

int inspect_info(const char* image_path, FILE* out, FILE* err) {
  ImageFile image;
  int status = load_image_file(image_path, &image, err);
  if (status != INSPECT_DONE) return status;
  const ImageContents& c = image.contents;

  say(out, "Image %s: %lu Bytes, %lu Seiten und 2 Bytes Prüfsumme\n", image_path,
      static_cast<unsigned long>(c.bytes.size() + IMAGE_CHECKSUM_SIZE),
      static_cast<unsigned long>(c.bytes.size() / PAGE_SIZE));
  say_checksum_verdict(out, image);
  say_size_and_space(out, c);
  say_cvs(out, c);
  if (c.cv_only) {
    say(out, "Nur CVs: kein Verzeichnis, keine Sounds\n");
  } else {
    std::vector<SoundData> sounds = distinct_sounds(c);
    unsigned long used = 0, data = 0;
    for (const SoundData& s : sounds) {
      used += s.slots.size();
      data += s.samples;
    }
    say(out, "Sounds: %lu verschiedene in %lu Slots, %lu Bytes Sounddaten\n",
        static_cast<unsigned long>(sounds.size()), used, data);
  }
  say_programming_times(out, c);
  if (!c.cv_only) {
    say_slots(out, c);
    say_shared(out, distinct_sounds(c));
  }
  return image.checksum_ok() ? INSPECT_DONE : INSPECT_BAD_CHECKSUM;
}
