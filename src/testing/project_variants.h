// One small sound project in the spellings that editors and Windows give
// it.  Each spelling must give the image of the plain project, on Linux and
// under wine alike; WAV files of the kinds the receiver cannot play must be
// refused on both.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/testing.h"

using WavBytes = std::vector<uint8_t>;

struct ProjectVariant {
  std::string name = "";
  std::string list_start = "";  // before the directives (a byte-order mark)
  std::string list_end = "";    // after the last sound line
  std::string line_end = "\n";
  std::string cv_start = "";
  std::string cv_end = "";
  std::string horn_on_disk = "sub/horn.wav";  // 8-bit, 11025 Hz
  std::string horn_in_list = "sub\\horn.wav";
  std::string pfiff_in_list = "pfiff.wav";
  WavBytes pfiff_file = plain_pfiff();        // 16-bit, 22050 Hz

  static WavBytes plain_pfiff();
};

// Writes list.txt, cv.txt and the two sound files into `dir`.
void write_project(const TempDir& dir, const ProjectVariant& variant);

// The plain project first, then the spellings that must give its image.
std::vector<ProjectVariant> same_image_variants();

// Sound files whose samples the receiver cannot play, with the block align
// and bits per sample that their refusal names.
struct RefusedWav {
  const char* name;
  WavBytes file;
  int align;
  int bits;
};
std::vector<RefusedWav> refused_wav_kinds();

// A RIFF "WAVE" file of `chunks`, and its pieces.
WavBytes wave_file(const std::vector<WavBytes>& chunks);
// A chunk with its header; one of odd size gets its pad byte unless
// `pad` is false.
WavBytes wav_chunk(const char* id, const WavBytes& body, bool pad = true);
// The 16 bytes of a format chunk at 22050 Hz.
WavBytes format_record(uint16_t tag, uint16_t channels, uint16_t align, uint16_t bits);
