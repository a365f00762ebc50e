// klangbau-image info: everything the image says about itself.
#include "base/error_exit.h"
#include "inspect/image_facts.h"
#include "inspect/inspect.h"
#include "inspect/image_json.h"

namespace {

void say_size_and_space(FILE* out, const ImageContents& c, const ImageInfo& info) {
  // When no flash fits, free_space is empty and the "Frei:" line stays bare.
  if (info.smallest_flash)
    say(out, "Belegt: %u Bytes bis zum Ende des letzten Sounds, passt ab %s\n", c.sound_end,
        info.smallest_flash->directive);
  else
    say(out, "Belegt: %u Bytes bis zum Ende des letzten Sounds, größer als jeder Flash\n",
        c.sound_end);
  if (info.pages_behind_sounds > 0)
    say(out, "Hinter dem letzten Sound: %lu Seiten\n", info.pages_behind_sounds);
  say(out, "Frei:");
  for (const ImageInfo::FreeSpace& free : info.free_space)
    say(out, " %s %u Bytes = %.1f s%s", free.flash->directive, free.bytes, free.seconds,
        free.flash == &FLASH_SIZES[2] ? "" : ",");
  say(out, "\n");
}

void say_cvs(FILE* out, const std::vector<CvValue>& cvs) {
  say(out, "CVs ungleich 0xFF:");
  for (const CvValue& cv : cvs) say(out, " %d=%d", cv.cv, cv.value);
  // An empty list reads " keine".
  say(out, cvs.empty() ? " keine\n" : "\n");
}

void say_programming_times(FILE* out, const ImageInfo& info) {
  say(out, "Programmierzeit bei 38400 Baud mit 10 s Reset:\n");
  for (const ImageInfo::Timing& timing : info.programming_times) {
    const ProgrammingTime& t = timing.time;
    say(out, "  %-9s %7.1f s (Übertragung %.1f s, Pausen %.1f s)\n", timing.name,
        t.total_seconds(), t.transfer_seconds, t.pause_ms / 1000.0);
  }
}

// Slot and image_offset are not compared, so neighbours that differ only there join one run.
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
    // A run also needs the same block and the same chain text, because equal ni and pi can mean
    // different things. Step index 0 prints "runter: -" where the next step prints a Fahrstufe, so
    // the run breaks there.
    while (last + 1 < entries.size() && block_of(entries[last + 1].slot) == block_of(e.slot) &&
           same_entry(entries[last + 1], e) && chain_targets(entries[last + 1]) == chain_targets(e))
      ++last;
    std::vector<int> run;
    for (size_t k = i; k <= last; ++k) run.push_back(entries[k].slot);
    say(out, "%-9s %5d %8u %8.2f %5s 0x%06x %7u  %02x %02x  ", slot_ranges(run).c_str(),
        block_of(e.slot), e.samples, seconds_of(e), e.is22kHz ? "22kHz" : "11kHz",
        e.flash_address, e.image_offset, e.ni, e.pi);
    // The row shows the first entry, and chain_words gets the run's last slot to print a Fahrstufe
    // range.
    say_text(out, chain_words(e, entries[last].slot) + "\n");
    i = last + 1;
  }
}

void say_shared(FILE* out, const std::vector<SoundData>& sounds) {
  bool any = false;
  for (const SoundData& s : sounds) {
    if (s.slots.size() < 2) continue;
    // The heading appears once, and only if some sound has two or more slots.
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
  // A failed load ends here with its status and prints nothing to out.
  if (status != INSPECT_DONE) return status;
  const ImageContents& c = image.contents;
  ImageInfo info = image_info(image);

  say(out, "Image %s: %lu Bytes, %lu Seiten und 2 Bytes Prüfsumme\n", image_path,
      info.file_bytes, info.pages);
  say_checksum_verdict(out, image);
  say_size_and_space(out, c, info);
  say_cvs(out, info.cvs);
  if (c.cv_only)
    say(out, "Nur CVs: kein Verzeichnis, keine Sounds\n");
  else
    say(out, "Sounds: %lu verschiedene in %lu Slots, %lu Bytes Sounddaten\n",
        static_cast<unsigned long>(info.sounds.size()), info.used_slots, info.sound_bytes);
  say_programming_times(out, info);
  if (!c.cv_only) {
    say_slots(out, c);
    say_shared(out, info.sounds);
  }
  // A wrong checksum still prints everything above, with the verdict, and changes only the status.
  return image.checksum_ok() ? INSPECT_DONE : INSPECT_BAD_CHECKSUM;
}

namespace {

const char* receiver_key(ReceiverKind kind) {
  switch (kind) {
    case ReceiverKind::xmega: return "xmega";
    case ReceiverKind::mega168: return "mega168";
    case ReceiverKind::standard: break;
  }
  // Standard leaves the switch, so every kind gets a key.
  return "standard";
}

// One "image" event. smallest_flash is null when no flash fits, and slots lists only the used
// entries, each through slot_json.
Json image_json(const char* image_path, const ImageFile& image, const ImageInfo& info) {
  const ImageContents& c = image.contents;
  Json event = json_event("image");
  event["path"] = utf8_text(image_path);
  event["file_bytes"] = info.file_bytes;
  event["pages"] = info.pages;
  event["checksum"] = {{"stored", image.checksum_stored},
                       {"byte_sum", c.byte_sum},
                       {"ok", image.checksum_ok()}};
  event["sound_end"] = c.sound_end;
  event["smallest_flash"] = info.smallest_flash ? Json(info.smallest_flash->directive) : Json();
  event["pages_behind_sounds"] = info.pages_behind_sounds;
  Json free = Json::array();
  for (const ImageInfo::FreeSpace& f : info.free_space)
    free.push_back({{"flash", f.flash->directive},
                    {"flash_bytes", f.flash->bytes},
                    {"free_bytes", f.bytes},
                    {"seconds", f.seconds}});
  event["free"] = free;
  event["cvs"] = cvs_json(info.cvs);
  event["cv_only"] = c.cv_only;
  event["used_slots"] = info.used_slots;
  event["sound_bytes"] = info.sound_bytes;
  Json sounds = Json::array();
  for (const SoundData& s : info.sounds)
    sounds.push_back({{"offset", s.offset},
                      {"samples", s.samples},
                      {"rate_hz", s.is22kHz ? 22050 : 11025},
                      {"slots", s.slots}});
  event["sounds"] = sounds;
  Json times = Json::array();
  for (const ImageInfo::Timing& t : info.programming_times)
    times.push_back({{"receiver", receiver_key(t.kind)},
                     {"seconds", t.time.total_seconds()},
                     {"transfer_seconds", t.time.transfer_seconds},
                     {"pause_seconds", t.time.pause_ms / 1000.0}});
  event["programming_times"] = times;
  Json slots = Json::array();
  for (const DirectoryEntry& e : c.entries)
    if (e.used()) slots.push_back(slot_json(e));
  event["slots"] = slots;
  return event;
}

}  // namespace

int inspect_info_json(const char* image_path, FILE* out) {
  JsonLines lines(out);
  ImageFile image;
  std::string reason;
  // read_image_path returns the reason instead of printing it, so a failure becomes one error
  // event carrying that reason, followed by the end event.
  int status = read_image_path(image_path, &image, &reason);
  if (status != INSPECT_DONE) {
    Json error = json_event("error");
    error["path"] = utf8_text(image_path);
    error["message"] = utf8_text(reason);
    lines.emit(error);
    return lines.end(status);
  }
  lines.emit(image_json(image_path, image, image_info(image)));
  // Same status rule as the console: a wrong checksum still emits the full event.
  return lines.end(image.checksum_ok() ? INSPECT_DONE : INSPECT_BAD_CHECKSUM);
}
