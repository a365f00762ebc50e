/*
 * Builds a small image by hand, wraps it with programmer_stream and checks that decode_stream
 * gives back exactly that image for both wake-up styles. It also checks that each kind of damage
 * to a good stream is refused. make_image sets two CVs and one sound, so the report's CV list and
 * the slot values are known in advance. The offsets used assume that programmer_stream places six
 * opening bytes, one reset byte and thirteen wake bytes before the first frame.
 */
#include "receiver_decode.h"
#include "testing/programmer_stream.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// An image of a header (CV 1 = 3, CV 29 = 6), a directory with one sound of
// `samples` samples in slot 5 at the first sample offset, and its pages.
Bytes make_image(uint32_t samples) {
  // A 528-byte header of 0xFF. CV n sits at index n - 1, so only CVs 1 and 29 differ from 0xFF.
  Bytes image(528, 0xFF);
  image[0] = 3;
  image[28] = 6;
  for (int slot = 0; slot < 528; ++slot) {
    // The filler entry used for every slot but 5.
    uint8_t entry[8] = {0, 0, 0, 0, 0, 0xFF, 0, 1};
    if (slot == 5) {
      // The sample count as a 24-bit two's complement: 100 gives 0xFFFF9C, split across entry
      // bytes 0, 1 and 6.
      uint32_t negated = (0u - samples) & 0xFFFFFF;
      uint32_t address = 18 * 512;  // page 18, byte 0
      entry[0] = negated & 0xFF;
      entry[1] = (negated >> 8) & 0xFF;
      entry[2] = address & 0xFF;
      entry[3] = (address >> 8) & 0xFF;
      entry[4] = address >> 16;
      entry[5] = 0x85;
      entry[6] = negated >> 16;
      entry[7] = 0;  // 22 kHz, pi 0
    }
    image.insert(image.end(), entry, entry + 8);
  }
  // Sample bytes follow the header and the 528 eight-byte entries, starting at 4752, the offset
  // checked below. The end is padded to a multiple of 264 bytes.
  for (uint32_t i = 0; i < samples; ++i) image.push_back(static_cast<uint8_t>(i * 7));
  while (image.size() % 264) image.push_back(0);
  return image;
}

TEST(ReceiverDecode, AcceptsAWholeImage) {
  // 4852 bytes are padded to 5016, 19 pages of 264. Ten frames of 528 carry 5280 bytes, so one
  // zero page comes along and must be trimmed.
  Bytes image = make_image(100);  // 19 pages: the last frame gets a zero page
  ReceivedStream r = decode_stream(programmer_stream(image, /*after_reset=*/true), 0x108000);
  ASSERT_TRUE(r.accepted) << r.refusal;
  EXPECT_EQ(r.frames, 10);
  EXPECT_EQ(r.wake, WakeKind::unflagged);
  EXPECT_TRUE(r.reset_byte);
  EXPECT_EQ(r.image, image);  // the completing zero page is not part of it
  std::vector<DirectoryEntry> slots = sounding_slots(r.image);
  ASSERT_EQ(slots.size(), 1u);
  EXPECT_EQ(slots[0].slot, 5);
  EXPECT_EQ(slots[0].samples, 100u);
  EXPECT_EQ(slots[0].image_offset, 4752u);
  EXPECT_TRUE(slots[0].is22kHz);
  EXPECT_EQ(slots[0].ni, 0x85);
  std::string report = format_report(r);
  EXPECT_NE(report.find(" 1=3 29=6\n"), std::string::npos) << report;
  EXPECT_NE(report.find("Ergebnis: Image vollständig und korrekt"), std::string::npos);
}

TEST(ReceiverDecode, FlaggedReceiverWithPreamble) {
  // 5352 bytes are padded to 5544, 21 pages. Eleven frames carry 22 pages, so again one zero page
  // is trimmed.
  Bytes image = make_image(600);
  Bytes s = programmer_stream(image, /*after_reset=*/true);
  // Replace reset byte and wake-up bytes by the preamble and byte 23.
  Bytes flagged(s.begin(), s.begin() + 6);
  flagged.insert(flagged.end(), 600, 0x55);
  flagged.push_back(0x17);
  flagged.insert(flagged.end(), s.begin() + 6 + 1 + 13, s.end());
  ReceivedStream r = decode_stream(flagged, 0x108000);
  ASSERT_TRUE(r.accepted) << r.refusal;
  EXPECT_TRUE(r.preamble);
  EXPECT_EQ(r.wake, WakeKind::flagged);
  EXPECT_EQ(r.image, image);
}

TEST(ReceiverDecode, RefusesWhatAReceiverCouldNotUse) {
  Bytes good = programmer_stream(make_image(100), /*after_reset=*/true);
  // Frame k starts at byte 20 + 628 * k.
  size_t first_frame = 6 + 1 + 13;
  struct Case {
    const char* name;
    Bytes stream;
    uint32_t flash_size;
  };
  std::vector<Case> cases;
  // Four whole frames end at byte 2532, so byte 3000 falls 468 bytes into the fifth frame.
  cases.push_back({"cut inside a frame", Bytes(good.begin(), good.begin() + 3000), 0x108000});
  // Drops the end byte and both checksum bytes.
  cases.push_back({"no end byte", Bytes(good.begin(), good.end() - 3), 0x108000});
  cases.push_back({"checksum cut short", Bytes(good.begin(), good.end() - 1), 0x108000});
  Bytes extra = good;
  extra.push_back(0);
  cases.push_back({"byte after the checksum", extra, 0x108000});
  Bytes wrong_sum = good;
  // The last byte is the checksum's high byte.
  wrong_sum.back() ^= 1;
  cases.push_back({"checksum does not match", wrong_sum, 0x108000});
  Bytes data_flip = good;
  // Byte 172 of the first frame's data, a header byte. Only the checksum can catch this change.
  data_flip[first_frame + 4 + 700 % 528] ^= 0x10;
  cases.push_back({"corrupted data byte", data_flip, 0x108000});
  Bytes tail = good;
  // The 51st tail byte of the first frame.
  tail[first_frame + 4 + 528 + 50] = 0xFE;
  cases.push_back({"page tail not 0xFF", tail, 0x108000});
  Bytes start = good;
  // The last start byte of the second frame, 0x23, becomes 0x24.
  start[first_frame + 628 + 3] = 0x24;
  cases.push_back({"malformed page start", start, 0x108000});
  Bytes no_packet = good;
  no_packet[5] = 0xA7;
  cases.push_back({"no opening packet", no_packet, 0x108000});
  // 4000 is below the 5280 bytes that the frames carry.
  cases.push_back({"larger than the flash", good, 4000});
  cases.push_back({"file-mode run", Bytes(good.begin(), good.begin() + 6), 0x108000});
  for (const Case& c : cases) {
    ReceivedStream r = decode_stream(c.stream, c.flash_size);
    EXPECT_FALSE(r.accepted) << c.name;
    EXPECT_FALSE(r.refusal.empty()) << c.name;
    EXPECT_NE(format_report(r).find("ABGELEHNT: "), std::string::npos) << c.name;
  }
}

}  // namespace
