/*
 * Drives the framing functions directly on a TestRun and compares what reached the fake port as a
 * list of writes, one entry per accepted write. The serial cases check the frame layout: start
 * bytes written one at a time, image bytes held in the page buffer until the frame ends, then the
 * tail as one block. The file-mode cases write a real file in a temporary directory and read it
 * back. A final case shows that a full device ends the run, whether the write or the flush
 * refuses.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/framing.h"
#include "image/image.h"
#include "testing/testing.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One phase of a run with the fake port as its serial link.
struct FramingRun {
  TestRun t;
  // Every serial write goes to the fake port, where writes() reads it back from the event list.
  FramingRun() { t.run().link.port = &t.platform.port; }
  RunState& run() { return t.run(); }

  // The bytes of each accepted write, one entry per write.
  std::vector<Bytes> writes() const {
    std::vector<Bytes> all;
    // Only write_started events count; the port's other event kinds are skipped.
    for (const FakeEvent& event : t.platform.port.events)
      if (event.kind == FakeEvent::write_started) all.push_back(event.bytes);
    return all;
  }
};

// Matches PAGE_TAIL_BYTES in framing.cpp: PAGE_TAIL bytes, all 0xFF.
Bytes tail() { return Bytes(PAGE_TAIL, 0xFF); }

TEST(Framing, SerialFrameIsCommandDataBlockAndTail) {
  FramingRun f;
  begin_page_frame(f.run());
  // sink_byte keeps only the low byte, so 0x1FF lands as 0xFF, yet all three count toward
  // page_byte_count.
  for (int b : {1, 2, 0x1FF}) sink_byte(f.run(), b);
  EXPECT_EQ(f.run().image.page_byte_count, 3);
  // The four writes are the four start bytes, each sent by its own auxout call; the three image
  // bytes still wait in the page buffer.
  EXPECT_EQ(f.writes().size(), 4u) << "nothing but the command before the frame ends";
  end_page_frame(f.run());
  std::vector<Bytes> expected = {{0x76}, {0xFF}, {0xFF}, {0x23}, {1, 2, 0xFF}, tail()};
  EXPECT_EQ(f.writes(), expected);
  // flush_page_buffer resets the count once the block is sent.
  EXPECT_EQ(f.run().image.page_buffer_count, 0u);
}

TEST(Framing, SerialEmptyFrameEndSendsOnlyTheTail) {
  FramingRun f;
  end_page_frame(f.run());
  // The second flush finds an empty buffer and writes nothing, so the tail stays the only write.
  flush_page_buffer(f.run());
  EXPECT_EQ(f.writes(), std::vector<Bytes>{tail()});
}

TEST(Framing, ChecksumSendsLow16BitsAsOneBlock) {
  struct Case {
    uint32_t sum;
    Bytes sent;
  } cases[] = {
      {0x1234FF, {0xFF, 0x34}},
      {0x20DF0, {0xF0, 0x0D}},  // 528 bytes 0xFF
      {0, {0, 0}},
  };
  // Each case takes a fresh run. 0x20DF0 is 528 × 255, and 0x1234FF drops its 0x12.
  for (const Case& c : cases) {
    FramingRun f;
    f.run().image.checksum = c.sum;
    // Both bytes gather in the page buffer, and the flush sends them as one write.
    send_checksum(f.run());
    EXPECT_EQ(f.writes(), std::vector<Bytes>{c.sent}) << std::hex << c.sum;
    EXPECT_EQ(f.run().image.checksum, c.sum) << "its own bytes are not added";
  }
}

TEST(Framing, FileModeWritesPlainBytes) {
  TempDir dir;
  FramingRun f;
  RunState& run = f.run();
  run.file_mode = true;
  run.output_path = "image.bin";
  run.output_file = fopen(dir.file("image.bin").c_str(), "wb");
  run.image.checksum = 0x1234FF;
  // In file mode begin_page_frame and end_page_frame send nothing, and each byte goes straight to
  // write_output.
  begin_page_frame(run);
  sink_byte(run, 0x41);
  sink_byte(run, 0x142);
  end_page_frame(run);
  send_checksum(run);
  EXPECT_EQ(run.image.page_buffer_count, 0u);
  // Two image bytes plus the two checksum bytes.
  EXPECT_EQ(run.image.page_byte_count, 4);
  EXPECT_TRUE(f.writes().empty());
  close_output_file(run);
  EXPECT_EQ(run.output_file, nullptr);
  // 0x142 was cut to 0x42; the checksum's low byte 0xFF comes first, then 0x34.
  EXPECT_EQ(dir.read("image.bin"), std::string("\x41\x42\xFF\x34"));
}

// A full device refuses the bytes; the run must end with the error report
// whether the refusal comes at the write itself or only at the flush.
TEST(Framing, FailedOutputFileEndsTheRun) {
  // Without a buffer, fwrite fails inside sink_byte; with one, the failure only appears at the
  // flush in close_output_file.
  for (bool unbuffered : {true, false}) {
    FramingRun f;
    RunState& run = f.run();
    run.file_mode = true;
    run.output_path = "/dev/full";
    run.output_file = fopen("/dev/full", "wb");
    ASSERT_NE(run.output_file, nullptr);
    if (unbuffered) setvbuf(run.output_file, nullptr, _IONBF, 0);
    int status = f.t.attempt([&] {
      sink_byte(run, 7);
      close_output_file(run);
    });
    EXPECT_EQ(status, STATUS_OUTPUT_FAILED) << unbuffered;
    EXPECT_EQ(f.t.err(), "/dev/full: No space left on device\n") << unbuffered;
    // After a write failure close_output_file is never reached, so the file is still open here.
    if (run.output_file) fclose(run.output_file);
  }
}

}  // namespace
