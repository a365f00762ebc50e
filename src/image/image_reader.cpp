/*
 * Turns an image's raw bytes into decoded directory entries and checks that they fit the image.
 * read_image_file splits off the two trailing checksum bytes and hands the rest to read_image.
 * read_image checks the size: header only, or at least header and directory, in whole 264-byte
 * pages. It then decodes the directory, finds the sound end, sums the bytes and, last, checks each
 * used entry's extent. Every refusal returns false and leaves a German reason in why.
 */
#include "image/image_reader.h"

#include <cstdio>

#include "base/formatted.h"

namespace {

// A flash address is the page number shifted left 9 bits, ORed with the byte in the page. Only
// bytes 0 to 263 of the 512 positions are real.
const uint32_t ADDRESS_PAGE_SHIFT = 9;  // page number from bit 9 upward
const uint32_t ADDRESS_BYTE_MASK = 0x1FF;
const uint32_t LENGTH_MASK = 0xFFFFFF;  // 24-bit length field

// Where the sounds of the directory point, against the image's size.
bool check_extents(const ImageContents& contents, std::string* why) {
  // Entries that are not used are skipped. An entry with an address but no samples is still
  // checked.
  for (const DirectoryEntry& e : contents.entries) {
    if (!e.used()) continue;
    uint32_t offset = 0;
    // For example, 0x2508 has byte-in-page 264 and is refused.
    if (!image_offset_of(e.flash_address, &offset)) {
      *why = formatted("Slot %d: Adresse 0x%06x zeigt hinter das Ende einer Seite "
                  "(Byte %u von 264)",
                  e.slot, e.flash_address, e.flash_address & ADDRESS_BYTE_MASK);
      return false;
    }
    // Sounds must lie behind the 4752 bytes of header and directory.
    if (offset < IMAGE_FIRST_SAMPLE) {
      *why = formatted("Slot %d: Sound bei Byte %u überdeckt Header oder Verzeichnis "
                  "(Sounds beginnen bei Byte %u)",
                  e.slot, offset, IMAGE_FIRST_SAMPLE);
      return false;
    }
    // One past the sound's last byte, compared with the image size without the checksum.
    uint64_t end = uint64_t{offset} + e.samples;
    if (end > contents.bytes.size()) {
      *why = formatted("Slot %d: Sound reicht bis Byte %lu, das Image hat nur %lu Bytes",
                  e.slot, static_cast<unsigned long>(end),
                  static_cast<unsigned long>(contents.bytes.size()));
      return false;
    }
  }
  return true;
}

}  // namespace

DirectoryEntry decode_entry(int slot, const uint8_t bytes[8]) {
  DirectoryEntry e;
  e.slot = slot;
  // The length is stored negated, its high byte behind ni.
  uint32_t negated = bytes[0] | bytes[1] << 8 | bytes[6] << 16;
  // Example: EF D4 … FF gives 0xFFD4EF, and 0x1000000 − 0xFFD4EF = 0x2B11 = 11025.
  e.samples = (0u - negated) & LENGTH_MASK;
  e.flash_address = bytes[2] | bytes[3] << 8 | bytes[4] << 16;
  // The result is ignored here; check_extents rejects a bad address later.
  image_offset_of(e.flash_address, &e.image_offset);
  e.ni = bytes[5];
  // A cleared bit 0 means 22 kHz; bits 1 to 7 are pi.
  e.is22kHz = (bytes[7] & 1) == 0;
  e.pi = static_cast<uint8_t>(bytes[7] >> 1);
  return e;
}

bool image_offset_of(uint32_t flash_address, uint32_t* image_offset) {
  uint32_t byte_in_page = flash_address & ADDRESS_BYTE_MASK;
  *image_offset = (flash_address >> ADDRESS_PAGE_SHIFT) * PAGE_SIZE + byte_in_page;
  return byte_in_page < PAGE_SIZE;
}

std::vector<DirectoryEntry> read_directory(const std::vector<uint8_t>& bytes) {
  std::vector<DirectoryEntry> entries;
  for (int slot = 0; slot < SLOT_COUNT; ++slot) {
    size_t at = IMAGE_DIRECTORY_OFFSET + static_cast<size_t>(slot) * 8;
    // A header-only image has no room for the first entry, so the list is empty.
    if (at + 8 > bytes.size()) break;
    entries.push_back(decode_entry(slot, &bytes[at]));
  }
  return entries;
}

uint32_t sound_end_of(const std::vector<DirectoryEntry>& entries) {
  // With no used entry the result is 4752. An entry with an address but no samples counts its
  // offset as its end.
  uint32_t end = IMAGE_FIRST_SAMPLE;
  for (const DirectoryEntry& e : entries)
    if (e.used() && e.image_offset + e.samples > end) end = e.image_offset + e.samples;
  return end;
}

uint32_t byte_sum_of(const std::vector<uint8_t>& bytes) {
  uint32_t sum = 0;
  // Wraps modulo 2^32. The checksum keeps only the low 16 bits.
  for (uint8_t b : bytes) sum += b;
  return sum;
}

bool read_image(std::vector<uint8_t> bytes, ImageContents* contents, std::string* why) {
  // Sizes are printed as unsigned long, which every C library formats.
  unsigned long size = static_cast<unsigned long>(bytes.size());
  if (size < IMAGE_HEADER_SIZE) {
    *why = formatted("zu kurz für ein Image: %lu Bytes, schon der Header hat %u", size,
                IMAGE_HEADER_SIZE);
    return false;
  }
  // Exactly 528 bytes is a CV-only image. Anything between 528 and 4752 has a cut directory.
  if (size > IMAGE_HEADER_SIZE && size < IMAGE_FIRST_SAMPLE) {
    *why = formatted("Verzeichnis unvollständig: nach dem Header folgen %lu von %u Bytes",
                size - IMAGE_HEADER_SIZE, IMAGE_FIRST_SAMPLE - IMAGE_DIRECTORY_OFFSET);
    return false;
  }
  // 528 is 2 pages and 4752 is 18 pages, so a valid image always passes this check.
  if (size % PAGE_SIZE != 0) {
    *why = formatted("keine ganzen Seiten: %lu Bytes sind %lu Seiten und %lu Bytes", size,
                size / PAGE_SIZE, size % PAGE_SIZE);
    return false;
  }
  contents->bytes = std::move(bytes);
  contents->cv_only = size == IMAGE_HEADER_SIZE;
  contents->entries = read_directory(contents->bytes);
  // A CV-only image has no entries, so its end is the end of the header.
  contents->sound_end = contents->cv_only ? IMAGE_HEADER_SIZE : sound_end_of(contents->entries);
  contents->byte_sum = byte_sum_of(contents->bytes);
  // The contents are filled in before the extents are checked, even if the check refuses.
  return check_extents(*contents, why);
}

bool read_image_file(const std::vector<uint8_t>& file, ImageFile* image, std::string* why) {
  // A CV-only image plus its checksum, 530 bytes, is the smallest file accepted.
  if (file.size() < IMAGE_HEADER_SIZE + IMAGE_CHECKSUM_SIZE) {
    *why = formatted("zu kurz für ein Image: %lu Bytes, ein Image hat mindestens %u "
                "(Header und Prüfsumme)",
                static_cast<unsigned long>(file.size()), IMAGE_HEADER_SIZE + IMAGE_CHECKSUM_SIZE);
    return false;
  }
  size_t image_size = file.size() - IMAGE_CHECKSUM_SIZE;
  // Low byte first, the order send_checksum writes.
  image->checksum_stored = static_cast<uint16_t>(file[image_size] | file[image_size + 1] << 8);
  return read_image(std::vector<uint8_t>(file.begin(), file.begin() + static_cast<long>(image_size)),
                    &image->contents, why);
}
