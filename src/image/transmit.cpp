// The image's two transports, each a sink of the image source: the output
// file takes the image's bytes as they are; the serial link takes them two
// pages to a frame.
#include <cstdio>
#include <cstring>

#include "base/exit_status.h"
#include "image/framing.h"
#include "image/image.h"
#include "image/image_source.h"
#include "link/link.h"

namespace {

const uint8_t END_BYTE = 0x33;
const uint32_t SAMPLE_PAGE_PAUSE_MS = 120;

// The output file (file mode), or, in a check without an image file, only
// the count of the bytes.
class ImageFileSink : public ImageSink {
 public:
  explicit ImageFileSink(RunState& run) : ImageSink(&run.image.output_bytes), run_(run) {
    // Nothing has been written to the output file yet, so its stream can
    // still be given a larger buffer: fewer, larger writes.
    if (run.output_file)
      setvbuf(run.output_file, run.image.output_buffer, _IOFBF, sizeof run.image.output_buffer);
  }
  void header_pages(const uint8_t* header) override {
    write_output(run_, header, HEADER_SIZE);
  }
  void before_directory() override { run_.image.page_byte_count = 0; }
  void directory_entry(const uint8_t* entry) override { sink_bytes(run_, entry, 8); }
  void directory_page_end(bool) override {
    while (run_.image.page_byte_count < PAGE_SIZE) sink_byte(run_, 0);
    run_.image.page_byte_count = 0;
  }
  void before_sample_pages() override {}
  void sample_page(const uint8_t* page) override { sink_bytes(run_, page, PAGE_SIZE); }
  void after_sample_pages() override {}
  void finish(uint32_t) override {
    send_checksum(run_);
    close_output_file(run_);
  }

 private:
  RunState& run_;
};

// The framed link: two pages to a frame, each frame its start bytes, one
// block of its pages and the tail; the header pages are a frame of their
// own.  The image's blocks, pauses and their order on the port are the
// receiver's protocol: the last two directory pages go out as one block
// before the pause, their tail after it.
class FramedLinkSink : public ImageSink {
 public:
  explicit FramedLinkSink(RunState& run) : ImageSink(&run.link.bytes_sent), run_(run) {}
  void header_pages(const uint8_t* header) override {
    begin_page_frame(run_);
    auxoutblock(run_, header, HEADER_SIZE, true);
    end_page_frame(run_);
  }
  void before_directory() override {
    // The first directory page opens the next frame.
    run_.image.frame_half = true;
    begin_page_frame(run_);
    run_.image.page_byte_count = 0;
  }
  void directory_entry(const uint8_t* entry) override { sink_bytes(run_, entry, 8); }
  void directory_page_end(bool last) override {
    complete_page_with_zeros();
    if (last) {
      flush_page_buffer(run_);
      return;
    }
    frame_step();
    run_.image.page_byte_count = 0;
  }
  void before_sample_pages() override { pause(run_, PauseReason::pages, SAMPLE_PAGE_PAUSE_MS); }
  void sample_page(const uint8_t* page) override {
    frame_step();
    sink_bytes(run_, page, PAGE_SIZE);
  }
  void after_sample_pages() override {
    if (run_.image.frame_half) {
      // An odd last page: a zero page completes its frame.
      run_.image.page_byte_count = 0;
      complete_page_with_zeros();
    }
    end_page_frame(run_);
    auxout(run_, END_BYTE);
  }
  void finish(uint32_t) override { send_checksum(run_); }

 private:
  void complete_page_with_zeros() {
    while (run_.image.page_byte_count < PAGE_SIZE) sink_byte(run_, 0);
  }
  // Every frame holds two pages: the page opens a frame or completes one.
  void frame_step() {
    if (run_.image.frame_half) {
      run_.image.frame_half = false;
      return;
    }
    end_page_frame(run_);
    begin_page_frame(run_);
    run_.image.frame_half = true;
  }

  RunState& run_;
};

}  // namespace

void transmit_image(RunState& run) {
  int earlier_refusal_status = run.link.refused_write_status;
  run.link.refused_write_status = STATUS_PORT_FAILED;
  if (run.file_mode) {
    ImageFileSink file(run);
    produce_image(run, file);
  } else {
    FramedLinkSink link(run);
    produce_image(run, link);
  }
  run.link.refused_write_status = earlier_refusal_status;
}
