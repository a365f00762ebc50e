// Reading an image back: the header's CVs, the 528 directory entries, where
// each sound lies and the checksum.  The virtual receiver and klangbau-image
// both read images through here, so the two never disagree about one.  It
// looks at bytes only and knows nothing of a programming run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "filelist/tables.h"

enum : uint32_t {
  IMAGE_HEADER_SIZE = 528,    // two pages of CV defaults
  IMAGE_DIRECTORY_OFFSET = 528,
  IMAGE_FIRST_SAMPLE = 4752,  // behind the header and 16 directory pages
  IMAGE_CHECKSUM_SIZE = 2,
};
enum : int { CV_COUNT = 256 };

// One directory entry, decoded.
struct DirectoryEntry {
  int slot = 0;
  uint32_t samples = 0;        // bytes of 8-bit samples
  uint32_t flash_address = 0;  // page x 512 + byte in page
  uint32_t image_offset = 0;   // the same place counted in image bytes
  bool is22kHz = false;
  uint8_t ni = 0;
  uint8_t pi = 0;

  // A slot whose line named a file: its entry has a length or an address
  // (an empty WAV file gives an address without samples).
  bool used() const { return samples != 0 || flash_address != 0; }
  // What the receiver plays and what the chains count as a sound.
  bool sounds() const { return samples != 0; }
};

DirectoryEntry decode_entry(int slot, const uint8_t bytes[8]);

// Image offset of a flash address; false when its byte-in-page part lies
// beyond the page's 264 bytes.
bool image_offset_of(uint32_t flash_address, uint32_t* image_offset);

// An image's bytes, without the two checksum bytes of an image file.
struct ImageContents {
  std::vector<uint8_t> bytes;
  bool cv_only = false;                 // the header and nothing else
  std::vector<DirectoryEntry> entries;  // all 528 slots; none when cv_only
  uint32_t sound_end = 0;  // one past the last sound byte (the image end offset)
  uint32_t byte_sum = 0;   // of all image bytes, modulo 2^32
};

// Decodes the directory of `bytes` (an image of at least header and
// directory) without checking where its entries point.
std::vector<DirectoryEntry> read_directory(const std::vector<uint8_t>& bytes);

// One past the last byte of the sounds of `entries`; the first sample
// offset when there is none.
uint32_t sound_end_of(const std::vector<DirectoryEntry>& entries);

uint32_t byte_sum_of(const std::vector<uint8_t>& bytes);

// Checks that `bytes` has the layout of an image and decodes it.  A refusal
// leaves the reason in `why`, in German, for the user.
bool read_image(std::vector<uint8_t> bytes, ImageContents* contents, std::string* why);

// An image file as file mode writes it: the image, then the low 16 bits of
// its byte sum.
struct ImageFile {
  ImageContents contents;
  uint16_t checksum_stored = 0;
  bool checksum_ok() const {
    return checksum_stored == (contents.byte_sum & 0xFFFF);
  }
};

bool read_image_file(const std::vector<uint8_t>& file, ImageFile* image, std::string* why);

// The value of CV `cv` (1 to 256) in the header.
inline uint8_t cv_value(const ImageContents& contents, int cv) {
  return contents.bytes[static_cast<size_t>(cv - 1)];
}
