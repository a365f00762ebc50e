// The image, once: its layout in image order, produced page by page into a
// sink.  The source makes the bytes (the header pages, the directory pages,
// the sample pages with their top bit flipped and the last one filled, the
// running checksum); a sink carries them: into the output file, over the
// framed serial link, or into memory.
#pragma once

#include <cstdint>
#include <vector>

#include "run_state.h"

class ImageSink {
 public:
  // `handed_on` counts the bytes the sink has handed on, for the progress
  // shown: read once a page, so it is a counter, not a call.
  explicit ImageSink(const uint64_t* handed_on) : handed_on_(handed_on) {}
  virtual ~ImageSink() = default;
  // The two header pages (HEADER_SIZE bytes).
  virtual void header_pages(const uint8_t* header) = 0;
  // Before the directory's first entry.
  virtual void before_directory() = 0;
  // One 8-byte directory entry; the entries fill the directory's pages in
  // slot order.
  virtual void directory_entry(const uint8_t* entry) = 0;
  // The directory page being filled is complete (its rest is zeros);
  // `last` after the directory's last page.
  virtual void directory_page_end(bool last) = 0;
  // Between the directory and the first sample page.
  virtual void before_sample_pages() = 0;
  // One sample page (PAGE_SIZE bytes, image bytes).
  virtual void sample_page(const uint8_t* page) = 0;
  // After the last sample page.
  virtual void after_sample_pages() = 0;
  // The low 16 bits of the checksum, the image's last two bytes, and
  // whatever the sink has to complete after them.
  virtual void finish(uint32_t checksum) = 0;
  uint64_t bytes_handed_on() const { return *handed_on_; }

 private:
  const uint64_t* handed_on_;
};

// Produces the image of the project read into `run` into `sink`, and tells
// its pages and checksum as events.  Closes the file list and the staging
// file.  A refusal ends the run.
void produce_image(RunState& run, ImageSink& sink);

// The image in memory, checksum bytes included, as the file holds it.
class MemoryImageSink : public ImageSink {
 public:
  MemoryImageSink() : ImageSink(&size_) {}
  void header_pages(const uint8_t* header) override;
  void before_directory() override {}
  void directory_entry(const uint8_t* entry) override;
  void directory_page_end(bool last) override;
  void before_sample_pages() override {}
  void sample_page(const uint8_t* page) override;
  void after_sample_pages() override {}
  void finish(uint32_t checksum) override;

  std::vector<uint8_t> bytes;

 private:
  uint64_t size_ = 0;
};
