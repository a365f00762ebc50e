// klangbau-image diff: what changed from image A to image B, in CVs and
// slots, and whether the two are byte-identical.
#include <cstring>
#include <string>
#include <vector>

#include "base/error_exit.h"
#include "inspect/image_facts.h"
#include "inspect/inspect.h"

namespace {

// Callers with one number pass 0 as the second, and snprintf ignores the unused argument; the text
// is cut at 119 characters.
std::string text(const char* format, uint32_t a, uint32_t b) {
  char buffer[120];
  snprintf(buffer, sizeof buffer, format, a, b);
  return buffer;
}

// The lengths must match and the bytes at each image's own offset must match, so a sound that
// moved unchanged counts as the same.
bool same_samples(const ImageContents& a, const DirectoryEntry& ea, const ImageContents& b,
                  const DirectoryEntry& eb) {
  return ea.samples == eb.samples &&
         memcmp(a.bytes.data() + ea.image_offset, b.bytes.data() + eb.image_offset, ea.samples) == 0;
}

// The change of one slot in words; empty when its entry means the same.
std::string slot_change(const ImageContents& a, const DirectoryEntry& ea, const ImageContents& b,
                        const DirectoryEntry& eb) {
  // Unused on both sides means no change, whatever else the two entries hold.
  if (!ea.used() && !eb.used()) return "";
  if (!ea.used()) return text("Sound hinzu (%u Samples)", eb.samples, 0);
  if (!eb.used()) return text("Sound entfernt (%u Samples)", ea.samples, 0);
  std::string change;
  // Replacement wins over a move: a sound that both changed and moved is reported only as
  // replaced.
  if (!same_samples(a, ea, b, eb))
    change = text("Sound ersetzt (%u -> %u Samples)", ea.samples, eb.samples);
  else if (ea.image_offset != eb.image_offset)
    change = text("Sound verschoben (Offset %u -> %u)", ea.image_offset, eb.image_offset);
  // Rate and chain changes are added to the sound change, e.g. "Sound verschoben (Offset 4752 ->
  // 5280), jetzt 22kHz".
  if (ea.is22kHz != eb.is22kHz) {
    if (!change.empty()) change += ", ";
    change += eb.is22kHz ? "jetzt 22kHz" : "jetzt 11kHz";
  }
  if (ea.ni != eb.ni || ea.pi != eb.pi) {
    if (!change.empty()) change += ", ";
    change += "Kette geändert: " + chain_targets(ea) + " -> " + chain_targets(eb);
  }
  return change;
}

// Used for each slot of a cv_only image, which has no entries to read.
DirectoryEntry unused_entry(int slot) {
  DirectoryEntry e;
  e.slot = slot;
  return e;
}

// One line per run of consecutive slots with the same change.
void say_slot_changes(FILE* out, const ImageContents& a, const ImageContents& b, bool* differ) {
  std::vector<std::string> changes;
  for (int slot = 0; slot < SLOT_COUNT; ++slot) {
    size_t i = static_cast<size_t>(slot);
    DirectoryEntry ea = a.cv_only ? unused_entry(slot) : a.entries[i];
    DirectoryEntry eb = b.cv_only ? unused_entry(slot) : b.entries[i];
    changes.push_back(slot_change(a, ea, b, eb));
  }
  for (int slot = 0; slot < SLOT_COUNT;) {
    const std::string& change = changes[static_cast<size_t>(slot)];
    int last = slot;
    // A run grows while the text repeats within one slot block; slots 5 to 9 all "Sound entfernt
    // (600 Samples)" give a single "Slots" line.
    while (last + 1 < SLOT_COUNT && changes[static_cast<size_t>(last + 1)] == change &&
           block_of(last + 1) == block_of(slot))
      ++last;
    if (!change.empty()) {
      std::vector<int> run;
      for (int s = slot; s <= last; ++s) run.push_back(s);
      say(out, "%s %s: ", run.size() == 1 ? "Slot" : "Slots", slot_ranges(run).c_str());
      say_text(out, change + "\n");
      *differ = true;
    }
    slot = last + 1;
  }
}

}  // namespace

int inspect_diff(const char* path_a, const char* path_b, FILE* out, FILE* err) {
  ImageFile image_a, image_b;
  int status = load_image_file(path_a, &image_a, err);
  // B is loaded only if A loaded, so the first failing status is returned and nothing goes to out.
  if (status == INSPECT_DONE) status = load_image_file(path_b, &image_b, err);
  if (status != INSPECT_DONE) return status;
  const ImageContents& a = image_a.contents;
  const ImageContents& b = image_b.contents;

  say(out, "A: %s\nB: %s\n", path_a, path_b);
  bool differ = false;
  for (int cv = 1; cv <= CV_COUNT; ++cv) {
    if (cv_value(a, cv) == cv_value(b, cv)) continue;
    say(out, "CV %d: %d -> %d\n", cv, cv_value(a, cv), cv_value(b, cv));
    differ = true;
  }
  if (memcmp(&a.bytes[CV_COUNT], &b.bytes[CV_COUNT], IMAGE_HEADER_SIZE - size_t{CV_COUNT}) != 0) {
    say(out, "Header hinter den CVs verschieden\n");
    differ = true;
  }
  if (a.cv_only != b.cv_only) say(out, "%s hat nur CVs, kein Verzeichnis\n", a.cv_only ? "A" : "B");
  say_slot_changes(out, a, b, &differ);
  // A wrong checksum is reported but not counted in differ; the stored checksums are compared
  // separately below.
  for (const ImageFile* image : {&image_a, &image_b})
    if (!image->checksum_ok()) say(out, "Prüfsumme von %s falsch\n", image == &image_a ? "A" : "B");

  // bytes leaves out the checksum, hence the second test; identical images return INSPECT_DONE
  // even when a bad checksum was reported above.
  bool identical = a.bytes == b.bytes && image_a.checksum_stored == image_b.checksum_stored;
  if (identical) {
    say(out, "Byte für Byte gleich\n");
    return INSPECT_DONE;
  }
  // Also reached when only the stored checksums differ.
  if (!differ) say(out, "Gleiche CVs und Slots, andere Bytes (Sounddaten oder Seiten)\n");
  say(out, "Verschieden: A hat %lu Bytes, B %lu Bytes\n",
      static_cast<unsigned long>(a.bytes.size() + IMAGE_CHECKSUM_SIZE),
      static_cast<unsigned long>(b.bytes.size() + IMAGE_CHECKSUM_SIZE));
  return INSPECT_DIFFERENT;
}
