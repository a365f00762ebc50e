/*
 * Builds WAV files byte by byte, and writes one small sound project (a file list, a CV file and
 * two WAV files) in the spellings that must all give the plain project's image, along with WAV
 * files whose sample formats must be refused. wave_file wraps chunks made by wav_chunk, whose
 * format chunks come from format_record or extensible_format. write_project lays out the list, CV
 * and sound files from one ProjectVariant's fields, so each variant changes only the bytes it
 * names.
 */
#include "testing/project_variants.h"

#include <cstring>
#include <filesystem>

namespace {

// Little-endian, as RIFF stores its numbers: low byte first.
void put16(WavBytes& to, uint16_t x) {
  to.push_back(static_cast<uint8_t>(x));
  to.push_back(static_cast<uint8_t>(x >> 8));
}

void put32(WavBytes& to, uint32_t x) {
  put16(to, static_cast<uint16_t>(x));
  put16(to, static_cast<uint16_t>(x >> 16));
}

void append(WavBytes& to, const WavBytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

WavBytes pfiff_samples() {
  WavBytes data;
  // Forty 16-bit samples, 80 data bytes; the largest, at i = 39, is 64923 and still fits.
  for (int i = 0; i < 40; ++i) put16(data, static_cast<uint16_t>(i * 1657 + 300));
  return data;
}

WavBytes horn_samples() {
  WavBytes data;
  // The cast keeps the low byte: at i = 29 the value 309 is stored as 53.
  for (int i = 0; i < 30; ++i) data.push_back(static_cast<uint8_t>(i * 9 + 0x30));
  return data;
}

// A format chunk of WAVE_FORMAT_EXTENSIBLE whose sub-format stands for `tag`.
WavBytes extensible_format(uint16_t tag, uint16_t align, uint16_t bits) {
  // The 16-byte record with the extensible tag is followed by 24 more bytes: extension size, valid
  // bits, channel mask and a 16-byte sub-format. That gives a 40-byte body whose declared
  // extension of 22 counts everything after its own size field.
  WavBytes body = format_record(0xFFFE, 1, align, bits);
  put16(body, 22);    // extension size
  put16(body, bits);  // valid bits
  put32(body, 4);     // channel mask: front centre
  // The sub-format's first four bytes carry `tag`, and the twelve fixed bytes below complete it.
  put32(body, tag);
  append(body, {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
  return body;
}

// A 16-bit pfiff.wav whose format chunk is `format`, with `before_data`
// between the format and the data.
WavBytes pfiff_with(const WavBytes& format_chunk, const WavBytes& before_data = {}) {
  return wave_file({format_chunk, before_data, wav_chunk("data", pfiff_samples())});
}

WavBytes bytes_of(const char* text) { return WavBytes(text, text + strlen(text)); }

const char BYTE_ORDER_MARK[] = "\xEF\xBB\xBF";

}  // namespace

WavBytes wav_chunk(const char* id, const WavBytes& body, bool pad) {
  WavBytes chunk = bytes_of(id);
  // The size field counts only the body and never the pad byte: the 5-byte "INFOx" gives size 5
  // and a 14-byte chunk.
  put32(chunk, static_cast<uint32_t>(body.size()));
  append(chunk, body);
  if (pad && body.size() % 2 == 1) chunk.push_back(0);
  return chunk;
}

WavBytes format_record(uint16_t tag, uint16_t channels, uint16_t align, uint16_t bits) {
  WavBytes record;
  put16(record, tag);
  put16(record, channels);
  put32(record, 22050);
  // The byte rate is 22050 times the block align, e.g. 44100 for an align of 2.
  put32(record, 22050u * align);
  put16(record, align);
  put16(record, bits);
  return record;
}

WavBytes wave_file(const std::vector<WavBytes>& chunks) {
  WavBytes body = bytes_of("WAVE");
  for (const WavBytes& chunk : chunks) append(body, chunk);
  WavBytes file = bytes_of("RIFF");
  // The RIFF size covers "WAVE" and every chunk but not the 8-byte RIFF header itself.
  put32(file, static_cast<uint32_t>(body.size()));
  append(file, body);
  return file;
}

WavBytes ProjectVariant::plain_pfiff() {
  return pfiff_with(wav_chunk("fmt ", format_record(1, 1, 2, 16)));
}

void write_project(const TempDir& dir, const ProjectVariant& v) {
  std::string list = v.list_start + "**4.Generation" + v.line_end + "**8MBit" + v.line_end;
  // Slots 0 to 11 in threes of the same use: i, i + 4 and i + 8.
  for (int slot = 0; slot < 12; ++slot) {
    const std::string names[] = {v.horn_in_list, v.pfiff_in_list, "---", v.horn_in_list};
    char number[8];
    // A two-digit slot number such as "07: " needs 5 bytes with the terminator.
    snprintf(number, sizeof number, "%02d: ", slot);
    list += number + names[slot % 4] + v.line_end;
  }
  dir.write("list.txt", list + v.list_end);
  dir.write("cv.txt", v.cv_start + "1=3" + v.line_end + "29=6" + v.line_end + v.cv_end);

  // The horn may sit in a subdirectory, which must exist before the file can be written into it;
  // create_directory makes only one level.
  size_t slash = v.horn_on_disk.rfind('/');
  if (slash != std::string::npos)
    std::filesystem::create_directory(dir.file(v.horn_on_disk.substr(0, slash)));
  dir.write(v.horn_on_disk, make_wav(11025, 8, 1, horn_samples()));
  dir.write("pfiff.wav", v.pfiff_file);
}

std::vector<ProjectVariant> same_image_variants() {
  const WavBytes plain_format = wav_chunk("fmt ", format_record(1, 1, 2, 16));
  // A 17-byte record: wav_chunk keeps 17 as the size and adds the pad byte after it.
  WavBytes format_of_17 = format_record(1, 1, 2, 16);
  format_of_17.push_back(0);
  // Fields left out keep ProjectVariant's defaults, so each entry differs from "plain" only in
  // what it names.
  return {
      {.name = "plain"},
      // Windows' text mode ends a file at a Ctrl-Z; what follows would
      // be refused (551, 906).
      {.name = "Ctrl-Z ends the list", .list_end = "\x1A" "12: missing.wav\n"},
      {.name = "Ctrl-Z ends the CV file", .cv_end = "\x1A" "999=1\n"},
      {.name = "byte-order marks", .list_start = BYTE_ORDER_MARK, .cv_start = BYTE_ORDER_MARK},
      {.name = "CR LF and byte-order marks", .list_start = BYTE_ORDER_MARK, .line_end = "\r\n",
       .cv_start = BYTE_ORDER_MARK},
      {.name = "Windows-1252 name",
       .horn_on_disk = "Ümläut/Hörn.wav",
       .horn_in_list = "\xDCml\xE4ut\\H\xF6rn.wav"},
      {.name = "Windows-1252 name in other letter case",
       .horn_on_disk = "Ümläut/Hörn.wav",
       .horn_in_list = "\xFCML\xC4UT\\h\xD6RN.WAV"},
      {.name = "UTF-8 name in other letter case",
       .horn_on_disk = "Ümläut/Hörn.wav",
       .horn_in_list = "ÜMLÄUT\\HÖRN.wav"},
      {.name = "trailing spaces and dots", .horn_in_list = "sub.\\horn.wav  ",
       .pfiff_in_list = "pfiff.wav . "},
      {.name = "odd LIST chunk with its pad byte",
       .pfiff_file = pfiff_with(plain_format, wav_chunk("LIST", bytes_of("INFOx")))},
      {.name = "odd chunk without its pad byte",
       .pfiff_file = pfiff_with(plain_format, wav_chunk("junk", bytes_of("abc"), false))},
      {.name = "17-byte format chunk with its pad byte",
       .pfiff_file = pfiff_with(wav_chunk("fmt ", format_of_17))},
      {.name = "extensible format of PCM samples",
       .pfiff_file = pfiff_with(wav_chunk("fmt ", extensible_format(1, 2, 16)))},
  };
}

std::vector<RefusedWav> refused_wav_kinds() {
  auto with_format = [](const WavBytes& record) {
    // Each file has a valid chunk layout and 40 data bytes, so only its format record is refused;
    // each entry's align and bits repeat those given to the record.
    return wave_file({wav_chunk("fmt ", record), wav_chunk("data", WavBytes(40, 0x55))});
  };
  return {
      {"µ-law", with_format(format_record(7, 1, 1, 8)), 1, 8},
      {"A-law", with_format(format_record(6, 1, 1, 8)), 1, 8},
      {"float", with_format(format_record(3, 1, 4, 32)), 4, 32},
      {"stereo claiming a block align of 1", with_format(format_record(1, 2, 1, 8)), 1, 8},
      {"stereo 16-bit", with_format(format_record(1, 2, 4, 16)), 4, 16},
      {"extensible µ-law", with_format(extensible_format(7, 1, 8)), 1, 8},
      {"extensible without a sub-format", with_format(format_record(0xFFFE, 1, 2, 16)), 2, 16},
  };
}
