/*
 * Checks, byte by byte, the serial stream a programmer sends to a receiver and rebuilds the image
 * it carries. decode_stream walks the stream in a fixed order: the opening packet, an optional
 * reset byte 0x41, an optional run of exactly 600 bytes 0x55, and the wake-up bytes. It then runs
 * the shared frame walk, decode_frames_from, which fills the image and reads the end byte and the
 * checksum. After that it checks the frame count, the flash size, the checksum and the directory.
 * Each failing check returns through refuse, which keeps every flag set so far, so a refused
 * ReceivedStream still shows how far the stream got. format_report and received_json render the
 * same ReceivedStream as text and as a JSON event.
 */
#include "receiver_decode.h"

#include <cstdio>

#include "inspect/image_facts.h"

namespace {

// The first six bytes of every stream. These bytes alone, or followed only by the end byte, mean
// that no page was sent.
const uint8_t OPENING_PACKET[] = {0x24, 0x80, 0x11, 0x17, 0x04, 0xA6};
// Each frame is these 4 start bytes, 528 image bytes and 96 bytes 0xFF, 628 bytes in all. Only the
// 528 reach the image.
const uint8_t FRAME_START[] = {0x76, 0xFF, 0xFF, 0x23};
const size_t FRAME_DATA = 528;
const size_t PAGE_TAIL = 96;
const size_t PAGE = PAGE_SIZE;
// Where a frame start is due, this byte ends the frames. A frame start begins with 0x76, so the
// two never clash.
const uint8_t END_BYTE = 0x33;

// Fills one %zu or %zx with `value`. A text longer than 199 characters is cut short by snprintf.
std::string format(const char* format, size_t value) {
  char text[200];
  snprintf(text, sizeof text, format, value);
  return text;
}

bool starts_with(const std::vector<uint8_t>& s, size_t at, const uint8_t* bytes,
                 size_t count) {
  // The first test keeps s.size() - at from wrapping round when `at` lies past the end. A range
  // that runs past the end never matches.
  if (at > s.size() || s.size() - at < count) return false;
  for (size_t i = 0; i < count; ++i)
    if (s[at + i] != bytes[i]) return false;
  return true;
}

// Takes `r` by value and hands back the changed copy, so callers can write return refuse(r, ...).
// The flags set before the refusal stay as they were.
ReceivedStream refuse(ReceivedStream r, const std::string& why) {
  r.accepted = false;
  r.refusal = why;
  return r;
}

// Drops a zero page that only completes the last frame: the directory says
// where the sounds end.  What is left must read as an image.
bool trim_to_directory(ReceivedStream& r, std::string* why) {
  // An image shorter than IMAGE_FIRST_SAMPLE has no directory to read, so its own size is taken as
  // the end.
  size_t end = r.image.size() < IMAGE_FIRST_SAMPLE ? r.image.size()
                                                   : sound_end_of(read_directory(r.image));
  // Rounds the end up to whole pages. With the 264-byte pages the test pads to, an end of 4852
  // gives 5016; 5280 received bytes then leave 264 bytes past it, one page.
  size_t needed = (end + PAGE - 1) / PAGE * PAGE;
  if (needed > r.image.size()) {
    *why = format("Sounds reichen bis Byte %zu, empfangen wurden nur ", end) +
           format("%zu Bytes", r.image.size());
    return false;
  }
  // Every byte from `needed` on must be zero. The first one that is not names its page as i /
  // PAGE.
  for (size_t i = needed; i < r.image.size(); ++i) {
    if (r.image[i] != 0) {
      *why = format("Seite %zu hinter dem letzten Sound ist nicht leer", i / PAGE);
      return false;
    }
  }
  // At most one zero page may be dropped. Two or more are refused even when all their bytes are
  // zero.
  if (r.image.size() - needed > PAGE) {
    *why = format("%zu Seiten zu viel hinter dem letzten Sound", (r.image.size() - needed) / PAGE);
    return false;
  }
  // The checksum was taken before this and stays valid, since only zero bytes are cut.
  r.image.resize(needed);
  ImageContents contents;
  // Whatever read_image finds wrong becomes the refusal. The parsed contents are not kept.
  return read_image(r.image, &contents, why);
}

// Slot and image_offset are left out of the comparison, so slots that repeat one entry can share a
// report line.
bool same_entry(const DirectoryEntry& a, const DirectoryEntry& b) {
  return a.samples == b.samples && a.flash_address == b.flash_address &&
         a.is22kHz == b.is22kHz && a.ni == b.ni && a.pi == b.pi;
}

// The page frames from `at` on, the end byte and the two checksum bytes,
// with nothing after them.  false, with `r` refused, for a broken frame or
// a broken end.
bool decode_frames_from(const std::vector<uint8_t>& s, size_t at, ReceivedStream& r) {
  // Each refusal is stored in `r` and yields false, so the caller tests one bool and still reads
  // the reason from `r`.
  auto refused = [&r](const std::string& why) {
    r = refuse(r, why);
    return false;
  };
  // At a frame boundary, any byte other than END_BYTE must begin a frame. The end byte is never
  // looked for inside a frame.
  while (at < s.size() && s[at] != END_BYTE) {
    if (!starts_with(s, at, FRAME_START, sizeof FRAME_START))
      return refused(format("fehlerhafter Rahmen: kein Seitenstart bei Byte %zu", at));
    size_t data = at + sizeof FRAME_START;
    // All 528 data bytes and 96 tail bytes must be present. A stream cut mid-frame is refused
    // here, and the frame is named by its zero-based index.
    if (s.size() < data + FRAME_DATA + PAGE_TAIL)
      return refused(format("Rahmen %zu unvollständig", static_cast<size_t>(r.frames)));
    for (size_t i = 0; i < PAGE_TAIL; ++i)
      if (s[data + FRAME_DATA + i] != 0xFF)
        return refused(format("Seitenende von Rahmen %zu ist nicht 96 x 0xFF",
                              static_cast<size_t>(r.frames)));
    // Only the data part is appended, so the image grows by 528 bytes per frame: 10 frames give
    // 5280 bytes.
    r.image.insert(r.image.end(), s.begin() + static_cast<long>(data),
                   s.begin() + static_cast<long>(data + FRAME_DATA));
    ++r.frames;
    at = data + FRAME_DATA + PAGE_TAIL;
  }
  // The stream ran out on a frame boundary without an end byte.
  if (at >= s.size()) return refused("Übertragung unvollständig: kein Endbyte 0x33");
  r.end_byte = true;
  ++at;
  if (s.size() - at < 2) return refused("Übertragung unvollständig: Prüfsumme fehlt");
  // The low byte comes first: 0x34 then 0x12 give 0x1234.
  r.checksum_received = static_cast<uint16_t>(s[at] | s[at + 1] << 8);
  r.complete = true;
  at += 2;
  // Trailing bytes refuse the stream, though end_byte and complete stay true.
  if (at != s.size()) return refused(format("%zu Bytes nach der Prüfsumme", s.size() - at));
  return true;
}

}  // namespace

// Only the frame layout is checked here: not the wake bytes, the frame count, the flash size, the
// checksum value or the directory. A lone end byte followed by two bytes is therefore accepted
// with zero frames.
ReceivedStream decode_frames(const std::vector<uint8_t>& stream) {
  ReceivedStream r;
  if (decode_frames_from(stream, 0, r)) r.accepted = true;
  return r;
}

ReceivedStream decode_stream(const std::vector<uint8_t>& s, uint32_t flash_size) {
  ReceivedStream r;
  size_t at = 0;
  if (!starts_with(s, 0, OPENING_PACKET, sizeof OPENING_PACKET))
    return refuse(r, "kein Eröffnungspaket (24 80 11 17 04 A6) am Anfang");
  r.opening_packet = true;
  at = sizeof OPENING_PACKET;
  // Nothing follows the opening packet, or only the end byte does.
  if (at == s.size() || (at + 1 == s.size() && s[at] == END_BYTE)) {
    r.file_mode_only = true;
    return refuse(r, "nur das Eröffnungspaket, keine Programmierung (Dateimodus oder Abbruch)");
  }

  if (s[at] == 0x41) {
    r.reset_byte = true;
    ++at;
  }
  // A run of 0x55 of any length must be exactly 600 bytes. A run of 599 or 601 is refused, not
  // trimmed.
  size_t preamble = 0;
  while (at + preamble < s.size() && s[at + preamble] == 0x55) ++preamble;
  if (preamble > 0) {
    if (preamble != 600)
      return refuse(r, format("Reset-Vorspann mit %zu statt 600 Bytes 0x55", preamble));
    r.preamble = true;
    at += preamble;
  }
  // A flagged receiver is woken by 0x17 alone. Otherwise the thirteen bytes F3 through FF must
  // follow in order, and `at` ends just past them.
  if (at < s.size() && s[at] == 0x17) {
    r.wake = WakeKind::flagged;
    ++at;
  } else {
    for (int b = 0xF3; b <= 0xFF; ++b, ++at)
      if (at >= s.size() || s[at] != b)
        return refuse(r, format("Weckbytes fehlen (Byte %zu)", at));
    r.wake = WakeKind::unflagged;
  }

  // On failure decode_frames_from has already refused `r`, so `r` is returned as it is.
  if (!decode_frames_from(s, at, r)) return r;
  if (r.frames == 0) return refuse(r, "keine Seite empfangen");
  // This is checked before trimming, so the completing zero page counts against the flash size.
  if (r.image.size() > flash_size)
    return refuse(r, format("Image mit %zu Bytes ist größer als der Flash", r.image.size()));

  // Sums every received image byte in 32 bits, but only the low 16 bits are compared: a sum of
  // 0x2ABCD matches a received 0xABCD.
  for (uint8_t b : r.image) r.checksum_computed += b;
  r.checksum_compared = true;
  if ((r.checksum_computed & 0xFFFF) != r.checksum_received)
    return refuse(r, format("Prüfsumme falsch: empfangen 0x%04zx", r.checksum_received) +
                         format(", berechnet 0x%04zx", r.checksum_computed & 0xFFFF));
  std::string why;
  if (!trim_to_directory(r, &why)) return refuse(r, why);
  r.accepted = true;
  return r;
}

std::vector<DirectoryEntry> sounding_slots(const std::vector<uint8_t>& image) {
  std::vector<DirectoryEntry> slots;
  for (const DirectoryEntry& e : read_directory(image))
    if (e.sounds()) slots.push_back(e);
  return slots;
}

std::string format_report(const ReceivedStream& r) {
  std::string report;
  char line[300];
  snprintf(line, sizeof line, "Empfangen: %d Rahmen, %zu Seiten, Endbyte %s, Prüfsumme 0x%04x",
           r.frames, r.image.size() / PAGE, r.end_byte ? "ja" : "nein",
           r.checksum_received);
  report += line;
  // " stimmt" is added only for an accepted stream. A stream refused later, for example by the
  // directory check, gets none even if its checksum matched.
  report += r.accepted ? " stimmt\n" : "\n";
  snprintf(line, sizeof line, "Empfänger: %s, Reset %s\n",
           r.wake == WakeKind::flagged ? "Mega168/XMega (Weckbyte 0x17)"
           : r.wake == WakeKind::unflagged ? "Standard (Weckbytes F3..FF)"
                                           : "nicht geweckt",
           r.reset_byte || r.preamble ? "gesehen" : "ohne Bytes");
  report += line;
  // A refused stream's report ends with the refusal. CVs and slots are read only from accepted
  // images.
  if (!r.accepted) {
    report += "ABGELEHNT: " + r.refusal + "\n";
    return report;
  }

  report += "CVs ungleich 0xFF:";
  std::vector<CvValue> cvs = set_cvs(r.image);
  for (const CvValue& cv : cvs) {
    snprintf(line, sizeof line, " %d=%d", cv.cv, cv.value);
    report += line;
  }
  report += cvs.empty() ? " keine\n" : "\n";

  std::vector<DirectoryEntry> slots = sounding_slots(r.image);
  if (!slots.empty()) {
    // Consecutive slots with the same entry (the repeated slots of a
    // series) share one line.
    report += "Slot       (Blk)  Samples Sekunden  Adresse   Offset  ni pi\n";
    // `i` jumps to last + 1, so each slot is printed once. Slots 5, 6 and 7 with equal entries
    // print as "5-7"; a gap in the numbering or a differing entry starts a new line.
    for (size_t i = 0; i < slots.size();) {
      const DirectoryEntry& s = slots[i];
      size_t last = i;
      while (last + 1 < slots.size() && slots[last + 1].slot == slots[last].slot + 1 &&
             same_entry(slots[last + 1], s))
        ++last;
      char slot_range[32];
      if (last == i)
        snprintf(slot_range, sizeof slot_range, "%d", s.slot);
      else
        snprintf(slot_range, sizeof slot_range, "%d-%d", s.slot, slots[last].slot);
      // The rate comes from the entry's flag: 100 samples at 22050 Hz give 0.0045 seconds, printed
      // as 0.00.
      double seconds = s.samples / (s.is22kHz ? 22050.0 : 11025.0);
      // The (Blk) column shows slot % 132 in hex: slot 140 prints as 8.
      snprintf(line, sizeof line, "%-10s (%2x) %8u %8.2f 0x%06x %8u  %02x %02x%s\n",
               slot_range, s.slot % 132, s.samples, seconds, s.flash_address,
               s.image_offset, s.ni, s.pi, s.is22kHz ? "  22kHz" : "");
      report += line;
      i = last + 1;
    }
  }
  // The sound count is the number of sounding slots, not the number of printed lines.
  snprintf(line, sizeof line, "Ergebnis: Image vollständig und korrekt (%zu Bytes, %zu Sounds)\n",
           r.image.size(), slots.size());
  report += line;
  return report;
}

Json received_json(const ReceivedStream& r) {
  Json event = json_event("received");
  event["accepted"] = r.accepted;
  // For an accepted stream `refusal` is null, not an empty text.
  event["refusal"] = r.accepted ? Json() : Json(utf8_text(r.refusal));
  event["opening_packet"] = r.opening_packet;
  event["file_mode_only"] = r.file_mode_only;
  event["reset_byte"] = r.reset_byte;
  event["preamble"] = r.preamble;
  event["wake"] = r.wake == WakeKind::flagged     ? "flagged"
                  : r.wake == WakeKind::unflagged ? "unflagged"
                                                  : "none";
  event["frames"] = r.frames;
  // Counts the image as `r` holds it, which is trimmed only once the directory checks have passed.
  event["pages"] = r.image.size() / PAGE;
  event["end_byte"] = r.end_byte;
  event["complete"] = r.complete;
  // Null where the stream ended before the checksum or was refused before
  // the sum was taken.
  event["checksum"] = {
      {"received", r.complete ? Json(r.checksum_received) : Json()},
      {"byte_sum", r.checksum_compared ? Json(r.checksum_computed) : Json()},
      {"ok", r.checksum_compared ? Json((r.checksum_computed & 0xFFFF) == r.checksum_received)
                                 : Json()}};
  // Image size, CVs and slots are given only for an accepted stream.
  if (!r.accepted) return event;
  event["image_bytes"] = r.image.size();
  event["cvs"] = cvs_json(set_cvs(r.image));
  Json slots = Json::array();
  for (const DirectoryEntry& e : sounding_slots(r.image)) slots.push_back(slot_json(e));
  event["slots"] = slots;
  return event;
}
