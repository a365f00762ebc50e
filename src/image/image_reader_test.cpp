#include "image/image_reader.h"

#include <gtest/gtest.h>

namespace {

TEST(ImageReader, DecodesDirectoryEntries) {
  struct Case {
    uint8_t bytes[8];
    uint32_t samples, address, offset;
    bool is22kHz, used;
    uint8_t ni, pi;
  } cases[] = {
      // 11025 samples at the first sample offset, page 18 byte 0.
      {{0xEF, 0xD4, 0x00, 0x24, 0x00, 0x06, 0xFF, 0x01}, 11025, 0x2400, 4752, false, true, 6, 0},
      // The same at 22 kHz, pi 0x26 beside the rate bit.
      {{0xEF, 0xD4, 0x00, 0x24, 0x00, 0x06, 0xFF, 0x4C}, 11025, 0x2400, 4752, true, true, 6, 0x26},
      // Page 19 byte 0 is offset 5016; the length's high byte sits behind ni.
      {{0x00, 0x00, 0x00, 0x26, 0x00, 0x80, 0xFF, 0x01}, 0x10000, 0x2600, 5016, false, true, 0x80, 0},
      // An empty WAV file: an address without samples.
      {{0x00, 0x00, 0x01, 0x24, 0x00, 0xFF, 0x00, 0x01}, 0, 0x2401, 4753, false, true, 0xFF, 0},
      // An unused slot of slot block 0.
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x01}, 0, 0, 0, false, false, 0xFF, 0},
  };
  for (const Case& c : cases) {
    DirectoryEntry e = decode_entry(7, c.bytes);
    EXPECT_EQ(e.slot, 7);
    EXPECT_EQ(e.samples, c.samples);
    EXPECT_EQ(e.flash_address, c.address);
    EXPECT_EQ(e.image_offset, c.offset);
    EXPECT_EQ(e.is22kHz, c.is22kHz);
    EXPECT_EQ(e.used(), c.used);
    EXPECT_EQ(e.ni, c.ni);
    EXPECT_EQ(e.pi, c.pi);
  }
  uint32_t offset = 0;
  EXPECT_TRUE(image_offset_of(0x2507, &offset));
  EXPECT_EQ(offset, 5015u);
  EXPECT_FALSE(image_offset_of(0x2508, &offset));
}

}  // namespace
