/*
 * Checks the figures of image_facts. programming_time is checked against the pauses and write
 * times that a whole serial run records on the fake platform, for each receiver kind and for a
 * CV-only image. smallest_flash_for and slot_ranges are checked at their edges. The contents
 * passed to programming_time come from the image that a file-mode run of the same project writes
 * and that is then read back.
 */
#include "inspect/image_facts.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/testing.h"

namespace {

// The pauses and line time that a whole serial-mode run of the program
// takes, on the fake platform's virtual clock, against the figures info
// gives for the image the same project writes in file mode.
TEST(ProgrammingTime, MatchesAWholeSerialRun) {
  struct Case {
    const char* name;
    const char* directives;
    ReceiverKind kind;
  } cases[] = {
      {"standard", "", ReceiverKind::standard},
      {"xmega", "**XMega\n", ReceiverKind::xmega},
      {"mega168", "**Mega168\n", ReceiverKind::mega168},
      {"CV-only", "**nurCVs\n", ReceiverKind::standard},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("list.txt", std::string("**4.Generation\n**8MBit\n") + c.directives +
                              "1000: a.wav\n1001: b.wav\n");
    dir.write("cv.txt", std::string("1=3\n"));
    dir.write("a.wav", make_wav(11025, 8, 1, std::vector<uint8_t>(3000, 0x40)));
    dir.write("b.wav", make_wav(22050, 8, 1, std::vector<uint8_t>(700, 0x90)));

    InProcessRun file_run;
    run_in_process(&file_run, dir.path(), {"r1", "list.txt", "cv.txt", "image.bin"});
    // A finished file-mode run ends with status 1.
    ASSERT_EQ(file_run.status, 1) << file_run.out << file_run.err;
    std::string file = dir.read("image.bin");
    ImageFile image;
    std::string why;
    ASSERT_TRUE(read_image_file(std::vector<uint8_t>(file.begin(), file.end()), &image, &why))
        << why;

    InProcessRun serial_run;  // "1": the long reset
    run_in_process(&serial_run, dir.path(), {"1", "list.txt", "cv.txt"});
    uint64_t pauses = 0;
    double line_seconds = 0;
    for (const FakeEvent& e : serial_run.platform.port.events) {
      if (e.kind == FakeEvent::pause) pauses += e.milliseconds;
      if (e.kind != FakeEvent::write_started) continue;
      int stop_bits = e.line.stop_bits == StopBits::two ? 2 : 1;
      // The same bits-per-byte rule as line_seconds, applied at each write's own baud rate and
      // stop bits.
      line_seconds += e.bytes.size() * (9.0 + stop_bits) / e.line.baud_rate;
    }
    ProgrammingTime t = programming_time(image.contents, c.kind);
    EXPECT_EQ(t.pause_ms, pauses);
    // Pauses must match exactly, and line time only up to rounding from the order of the sums.
    EXPECT_NEAR(t.transfer_seconds, line_seconds, 1e-9);
  }
}

TEST(ImageFacts, SmallestFlashAndSlotRanges) {
  EXPECT_STREQ(smallest_flash_for(0x108000)->directive, "**8MBit");
  EXPECT_STREQ(smallest_flash_for(0x108001)->directive, "**16MBit");
  EXPECT_STREQ(smallest_flash_for(0x420000)->directive, "**32MBit");
  // Beyond the largest flash there is no fit.
  EXPECT_EQ(smallest_flash_for(0x420001), nullptr);
  EXPECT_EQ(slot_ranges({0, 4, 8, 132, 133, 134, 200}), "0, 4, 8, 132-134, 200");
}

}  // namespace
