/*
 * Checks read_wav_header against RIFF files assembled by hand. Small helpers build little-endian
 * fields, chunks whose stated size may differ from their body, and a RIFF file whose size field is
 * exact unless overridden. Each entry of cases() runs twice, once from a memory source and once
 * from a real file whose length comes from the platform. expect_case checks the returned code,
 * whether the reader closed the source, that the next four bytes are the data "SAMP", and the
 * format fields. Two more tests check the six fields of the format record and the sub-format tag
 * taken from an extensible chunk's GUID.
 */
#include "sound/wav_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "testing/testing.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

Bytes text(const char* s) { return Bytes(s, s + strlen(s)); }

// Low byte first: 0x1234 gives {0x34, 0x12}.
Bytes le16(uint16_t x) { return {static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8)}; }

Bytes le32(uint32_t x) {
  // Two 16-bit halves, low half first, so 0x01020304 is laid out as 04 03 02 01.
  Bytes b = le16(static_cast<uint16_t>(x));
  put(b, le16(static_cast<uint16_t>(x >> 16)));
  return b;
}

// A chunk whose header states `size`, whatever the body holds.
Bytes chunk(const char* id, uint32_t size, const Bytes& body) {
  // The id is copied as given and must be exactly four characters, since the reader compares four
  // bytes.
  Bytes c = text(id);
  put(c, le32(size));
  put(c, body);
  return c;
}

Bytes chunk(const char* id, const Bytes& body) {
  return chunk(id, static_cast<uint32_t>(body.size()), body);
}

// 16-bit mono at 22050 Hz, with `extra` bytes beyond the 16 of the record.
Bytes format_body(size_t extra = 0) {
  Bytes b;
  // Tag 1, one channel, 22050 Hz, 44100 bytes per second, block align 2, 16 bits; expect_case
  // checks the rate, align and bits of every successful case against these.
  for (const Bytes& field : {le16(1), le16(1), le32(22050), le32(44100), le16(2), le16(16)})
    put(b, field);
  // Extra bytes are 0xEE, which is nonzero, so a missing pad byte after an odd-sized format chunk
  // is never mistaken for one.
  b.resize(16 + extra, 0xEE);
  return b;
}

const Bytes FMT = chunk("fmt ", format_body());
// Four data bytes, so every successful case with this chunk returns 4.
const Bytes DATA = chunk("data", text("SAMP"));

// A RIFF file of the chunks; the RIFF size is exact unless given.
Bytes riff(std::initializer_list<Bytes> chunks, const char* form = "WAVE",
           int64_t riff_size = -1) {
  Bytes body = text(form);
  for (const Bytes& c : chunks) put(body, c);
  Bytes file = text("RIFF");
  // By default this is the body size, the file length minus 8, which is the largest value the
  // reader accepts.
  put(file, le32(riff_size >= 0 ? static_cast<uint32_t>(riff_size)
                                : static_cast<uint32_t>(body.size())));
  put(file, body);
  return file;
}

Bytes with(Bytes file, const Bytes& tail) {
  put(file, tail);
  return file;
}

// count must not exceed the file's size.
Bytes first(const Bytes& file, size_t count) { return Bytes(file.begin(), file.begin() + count); }

Bytes container_id(Bytes file, const char* id) {
  memcpy(file.data(), id, 4);
  return file;
}

struct Case {
  const char* name;
  Bytes file;
  int32_t result;  // on success the data size; the data then read "SAMP"
};

// 48 bytes: "RIFF", the size 40, and a body of "WAVE" (4), the format chunk (8 + 16) and DATA (8 +
// 4).
const Bytes VALID = riff({FMT, DATA});

std::vector<Case> cases() {
  // For "RIFF size one beyond", VALID.size() - 7 gives 41, while the reader allows at most 48 - 8
  // = 40.
  return {
      {"empty file", {}, WAV_NO_RIFF_HEADER},
      {"11 bytes", first(VALID, 11), WAV_NO_RIFF_HEADER},
      {"RIFF size = length - 8", VALID, 4},
      {"RIFF size one beyond", riff({FMT, DATA}, "WAVE", static_cast<int64_t>(VALID.size()) - 7),
       WAV_NOT_WAVE},
      {"bytes after the RIFF body", with(VALID, text("trailing junk")), 4},
      {"form type not WAVE", riff({FMT, DATA}, "WAVF"), WAV_NOT_WAVE},
      {"any container id", container_id(VALID, "RIFX"), 4},
      {"no format chunk", riff({chunk("LIST", text("INFO"))}), WAV_NO_FORMAT},
      {"format body cut short", riff({chunk("fmt ", 16, first(format_body(), 10))}),
       WAV_NO_FORMAT},
      {"14-byte format chunk", riff({chunk("fmt ", 14, first(format_body(), 14)), DATA}),
       WAV_SHORT_FORMAT},
      // The 16 bytes are read before the size is looked at.
      {"14-byte format chunk at the end", riff({chunk("fmt ", 14, first(format_body(), 14))}),
       WAV_NO_FORMAT},
      {"format size of 2^31", riff({chunk("fmt ", 0x80000000u, format_body()), DATA}),
       WAV_SHORT_FORMAT},
      {"18-byte format chunk", riff({chunk("fmt ", format_body(2)), DATA}), 4},
      {"LIST between format and data", riff({FMT, chunk("LIST", text("INFOISFT")), DATA}), 4},
      {"chunks before the format chunk", riff({chunk("fact", le32(2)), FMT, DATA}), 4},
      {"format chunk without data chunk", riff({FMT}), WAV_NO_DATA},
      {"data chunk before format chunk", riff({DATA, FMT}), WAV_NO_DATA},
      {"ids compare case and blank", riff({chunk("FMT ", format_body()), DATA}), WAV_NO_FORMAT},
      // RIFF pads odd chunks to an even size; files without the pad byte
      // are read too.
      {"odd chunk with pad byte", riff({FMT, chunk("LIST", 3, {'a', 'b', 'c', 0}), DATA}), 4},
      {"odd chunk without pad byte", riff({FMT, chunk("junk", text("abc")), DATA}), 4},
      {"odd chunk with pad byte before the format", riff({chunk("junk", 1, {'a', 0}), FMT, DATA}), 4},
      {"odd chunk without pad byte before the format", riff({chunk("junk", text("a")), FMT, DATA}), 4},
      {"17-byte format chunk with pad byte", riff({chunk("fmt ", 17, with(format_body(1), {0})), DATA}), 4},
      {"17-byte format chunk without pad byte", riff({chunk("fmt ", format_body(1)), DATA}), 4},
      {"odd chunk padded at the end of the file", riff({FMT, chunk("junk", 1, {'a', 0})}), WAV_NO_DATA},
      {"chunk running past the end", riff({FMT, chunk("LIST", 1000, text("INFO"))}), WAV_NO_DATA},
      // Sizes of 2^31 and more end the walk, whichever way they would move.
      {"huge chunk in the format search", riff({chunk("junk", 0x80000000u, {}), FMT, DATA}),
       WAV_NO_FORMAT},
      {"chunk size pointing back at its header", riff({FMT, chunk("junk", 0xFFFFFFF8u, {}), DATA}),
       WAV_NO_DATA},
      {"empty data chunk", riff({FMT, chunk("data", {})}), 0},
      {"data size of 2^31 comes back negative", riff({FMT, chunk("data", 0x80000000u, text("SAMP"))}),
       INT32_MIN},
  };
}

// The source's next bytes are the sample data.
std::string next_four(WavSource& source) {
  char bytes[4] = {};
  if (source.file) {
    // A short read gives a shorter string, so a failed comparison shows what was there.
    size_t got = fread(bytes, 1, 4, source.file);
    return std::string(bytes, got);
  }
  // A memory source with fewer than four bytes left gives an empty string.
  if (source.position + 4 > source.length) return "";
  // Reads without moving position, so the source is left as the reader left it.
  return std::string(reinterpret_cast<const char*>(source.bytes + source.position), 4);
}

void expect_case(const Case& c, WavSource& source, const char* form) {
  // Zeroed, so fields the reader does not reach stay 0.
  WavFormat format{};
  int32_t result = read_wav_header(source, &format);
  EXPECT_EQ(result, c.result) << c.name << " (" << form << ")";
  // A data size of 2^31 or more is no failure: the source stays open.
  bool failure_code = result >= WAV_NO_DATA && result < 0;
  EXPECT_EQ(source.closed, failure_code) << c.name << " (" << form << ")";
  // Only for data of at least one byte; the empty data chunk returns 0 and has nothing to read.
  if (result > 0) {
    EXPECT_EQ(next_four(source), "SAMP") << c.name << " (" << form << ")";
  }
  if (result >= 0) {
    EXPECT_EQ(format.sample_rate, 22050u) << c.name;
    EXPECT_EQ(format.block_align, 2) << c.name;
    EXPECT_EQ(format.bits_per_sample, 16) << c.name;
  }
}

TEST(WavReader, ShapesAndFailureCodesFromMemory) {
  for (const Case& c : cases()) {
    WavSource source = wav_memory_source(c.file.data(), c.file.size());
    expect_case(c, source, "memory");
  }
}

TEST(WavReader, ShapesAndFailureCodesFromAFile) {
  TempDir dir;
  for (const Case& c : cases()) {
    // The same name is overwritten for each case.
    dir.write("t.wav", c.file);
    FILE* file = fopen(dir.file("t.wav").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    uint64_t length = 0;
    // The reader needs the length for its RIFF size check.
    ASSERT_TRUE(system_platform()->file_length(file, &length));
    WavSource source = wav_file_source(file, length);
    expect_case(c, source, "file");
    // The reader closed the stream itself on failure.
    EXPECT_EQ(source.file == nullptr, source.closed) << c.name;
    // Closes only what the reader left open; a second fclose would act on a closed stream.
    if (source.file) fclose(source.file);
  }
}

TEST(WavReader, FormatRecordHoldsTheFirstSixteenBytes) {
  Bytes body;
  // Every field has a different value, so a field read from the wrong offset shows up.
  for (const Bytes& field : {le16(0x1234), le16(3), le32(0x00ABCDEF), le32(0x01020304),
                             le16(0x0506), le16(0x0708)})
    put(body, field);
  // Two bytes beyond the 16-byte record, which the reader must skip to reach the data chunk.
  put(body, {0xAA, 0xBB});  // beyond the record
  Bytes file = riff({chunk("fmt ", body), DATA});
  WavSource source = wav_memory_source(file.data(), file.size());
  WavFormat format{};
  ASSERT_EQ(read_wav_header(source, &format), 4);
  EXPECT_EQ(format.format_tag, 0x1234);
  EXPECT_EQ(format.channels, 3);
  EXPECT_EQ(format.sample_rate, 0x00ABCDEFu);
  EXPECT_EQ(format.bytes_per_second, 0x01020304u);
  EXPECT_EQ(format.block_align, 0x0506);
  EXPECT_EQ(format.bits_per_sample, 0x0708);
}

// An extensible format chunk names its samples by a sub-format GUID; the
// classic tags' GUIDs carry the tag in front of a fixed tail.
TEST(WavReader, ExtensibleFormatTellsItsSubformatTag) {
  // The same twelve bytes that the reader compares the GUID's tail against.
  const Bytes tail = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  // Record, extension size, valid bits, channel mask, GUID.
  auto extensible_body = [&](uint32_t guid_start, const Bytes& guid_tail) {
    Bytes body;
    // Extension size 22, 16 valid bits, channel mask 4, then the GUID's first four bytes as
    // guid_start. The GUID's low 16 bits become the tag, and its next 16 bits must be zero, so
    // 0x10001 yields 0. With the tail this makes 40 bytes.
    for (const Bytes& field : {le16(WAVE_FORMAT_EXTENSIBLE), le16(1), le32(22050), le32(44100),
                               le16(2), le16(16), le16(22), le16(16), le32(4), le32(guid_start)})
      put(body, field);
    put(body, guid_tail);
    return body;
  };
  auto extensible = [&](uint32_t guid_start, const Bytes& guid_tail, size_t extra = 0) {
    // extra zero bytes follow the GUID; the reader skips whatever lies past the 40 it reads.
    return riff({chunk("fmt ", with(extensible_body(guid_start, guid_tail), Bytes(extra, 0))), DATA});
  };
  Bytes other_tail = tail;
  // With one tail byte changed, the tail no longer matches and the tag is 0.
  other_tail[11] = 0x72;
  // A chunk of 18 bytes is shorter than 40, so no sub-format is read. A plain PCM chunk's 24
  // trailing bytes are skipped unread, because only the extensible tag looks for a GUID.
  struct Case {
    const char* name;
    Bytes file;
    uint16_t format_tag;
    uint16_t subformat_tag;
  } cases[] = {
      {"PCM", extensible(WAVE_FORMAT_PCM, tail), WAVE_FORMAT_EXTENSIBLE, WAVE_FORMAT_PCM},
      {"float", extensible(3, tail), WAVE_FORMAT_EXTENSIBLE, 3},
      {"µ-law, chunk longer than 40 bytes", extensible(7, tail, 6), WAVE_FORMAT_EXTENSIBLE, 7},
      {"a GUID of another family", extensible(WAVE_FORMAT_PCM, other_tail), WAVE_FORMAT_EXTENSIBLE, 0},
      {"a GUID beyond 16 bits", extensible(0x10001, tail), WAVE_FORMAT_EXTENSIBLE, 0},
      {"no room for a sub-format", riff({chunk("fmt ", first(extensible_body(1, tail), 18)), DATA}),
       WAVE_FORMAT_EXTENSIBLE, 0},
      {"a plain PCM chunk of 40 bytes", riff({chunk("fmt ", with(format_body(), Bytes(24, 0))), DATA}),
       WAVE_FORMAT_PCM, 0},
  };
  for (const Case& c : cases) {
    WavSource source = wav_memory_source(c.file.data(), c.file.size());
    WavFormat format{};
    // The data chunk is found after the 40 bytes, or after the skipped remainder, in every case.
    ASSERT_EQ(read_wav_header(source, &format), 4) << c.name;
    EXPECT_EQ(next_four(source), "SAMP") << c.name;
    EXPECT_EQ(format.format_tag, c.format_tag) << c.name;
    EXPECT_EQ(format.subformat_tag, c.subformat_tag) << c.name;
  }
}

}  // namespace
