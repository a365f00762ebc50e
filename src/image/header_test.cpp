/*
 * Runs read_cv_defaults on CV text held in a file and collects the status, the full header and the
 * console output in an Outcome. The accepted cases compare the header with header_with. The
 * refused cases put a valid line first, so the refusal comes after an assignment has already been
 * made. flash_address is checked at page boundaries.
 */
#include <gtest/gtest.h>

#include <vector>

#include "image/image.h"
#include "testing/image_expectation.h"
#include "testing/testing.h"

namespace {

struct Outcome {
  int status;
  std::vector<uint8_t> header;
  std::string out;
};

Outcome read_cvs(const std::string& content) {
  TestRun t;
  t.run().cv_file = file_with(content);
  t.run().cv_path = "cv.txt";
  Outcome outcome;
  // In these tests, -1 means the run was not ended.
  outcome.status = t.attempt([&] { read_cv_defaults(t.run()); });
  // The header is copied even after a refusal, showing how far reading got.
  outcome.header.assign(t.run().image.header, t.run().image.header + HEADER_SIZE);
  outcome.out = t.out();
  return outcome;
}

using image_expectation::header_with;

TEST(CvDefaults, Assignments) {
  struct Case {
    const char* content;
    std::vector<uint8_t> header;
  } cases[] = {
      {"", header_with({})},
      {"; no assignments here\n\n", header_with({})},
      {"1=3\n256=0\n", header_with({{1, 3}, {256, 0}})},
      {"29=255\n", header_with({{29, 255}})},
      {"0x1d=0x06\n010=1\n", header_with({{29, 6}, {8, 1}})},
      {"  29 = 6 ; remark\r\n", header_with({{29, 6}})},
      {"29=6=7\n", header_with({{29, 6}})},
      {"29=1\n29=2\n", header_with({{29, 2}})},
      {"29=6", header_with({{29, 6}})},  // no line end at the end of the file
  };
  // Per the cases: hex and leading-zero octal numbers are read, spaces and text after a number are
  // tolerated, a repeated CV keeps the later value, and a last line without a line end still
  // counts.
  for (const Case& c : cases) {
    Outcome o = read_cvs(c.content);
    EXPECT_EQ(o.status, -1) << c.content;
    EXPECT_EQ(o.header, c.header) << c.content;
  }
}

TEST(CvDefaults, Refusals) {
  struct Case {
    const char* content;
    int status;
    const char* message;
  } cases[] = {
      {"257=1\n", 906, "ungültige Zeile 257=1 in cv.txt: CV > 256 oder CV < 1\n"},
      {"0=1\n", 906, "ungültige Zeile 0=1 in cv.txt: CV > 256 oder CV < 1\n"},
      {"-3=1\n", 906, "ungültige Zeile -3=1 in cv.txt: CV > 256 oder CV < 1\n"},
      {"08=1\n", 906, "ungültige Zeile 08=1 in cv.txt: CV > 256 oder CV < 1\n"},
      {"29=256\n", 913, "ungültige Zeile 29=256 in cv.txt: WERT > 255\n"},
      {"29=-1\r\n", 913, "ungültige Zeile 29=-1 in cv.txt: WERT > 255\n"},
      {"0=999\n", 906, "ungültige Zeile 0=999 in cv.txt: CV > 256 oder CV < 1\n"},
      // A side without a number is refused, never guessed.
      {"CV29=6\n", 906, "ungültige Zeile CV29=6 in cv.txt: CV > 256 oder CV < 1\n"},
      {"; a=b\n", 906, "ungültige Zeile ; a=b in cv.txt: CV > 256 oder CV < 1\n"},
      {"29=\n", 913, "ungültige Zeile 29= in cv.txt: WERT > 255\n"},
      {"29=six\n", 913, "ungültige Zeile 29=six in cv.txt: WERT > 255\n"},
  };
  // "08" is refused because it is not a valid octal number. In "0=999" both sides are out of
  // range, and the CV check runs first, so the status is 906. "; a=b" is refused because only
  // lines without '=' are skipped.
  for (const Case& c : cases) {
    Outcome o = read_cvs(std::string("1=1\n") + c.content);
    EXPECT_EQ(o.status, c.status) << c.content;
    EXPECT_EQ(o.out, console_text(c.message));
  }
}

TEST(FlashAddress, PageNumberAndByteInPage) {
  struct Case {
    uint32_t offset, address;
  } cases[] = {{0, 0}, {263, 263}, {264, 512}, {4752, 0x2400}, {4753, 0x2401},
               {5015, 0x2507}, {5016, 0x2600}, {0x420000 - 1, 16383 * 512 + 263}};
  // offset / 264 × 512 + offset % 264. For example, 4752 is page 18 byte 0, so 18 × 512 = 0x2400.
  // 0x420000 − 1 is the last byte of page 16383.
  for (const Case& c : cases) EXPECT_EQ(flash_address(c.offset), c.address) << c.offset;
}

}  // namespace
