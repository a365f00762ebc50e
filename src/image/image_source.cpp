#include "image/image_source.h"

#include <cstdio>
#include <cstring>

#include "base/error_exit.h"
#include "image/image.h"
#include "link/link.h"

namespace {

const uint8_t END_BYTE = 0x33;

void add_to_checksum(RunState& run, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) run.image.checksum += bytes[i];
}

void produce_directory(RunState& run, ImageSink& sink) {
  run.image.directory_page = 0;
  sink.before_directory();
  for (int i = 0; i < SLOT_COUNT; ++i) {
    if (i != 0 && i % SLOTS_PER_PAGE == 0) {
      ++run.image.directory_page;
      if (run.diagnostic) run.events->directory_page({i, run.image.directory_page});
      sink.directory_page_end(false);
      ++run.image.page_number;
    }
    const SlotTable& s = run.slots;
    uint32_t length = s.length[i];
    if (length != 0 && s.offset[i] != 0) {
      bool too_long = length > MAX_SLOT_LENGTH;
      if (run.diagnostic)
        run.events->directory_entry({i, s.path[i], s.is22kHz[i] != 0, length, s.offset[i],
                                     flash_address(s.offset[i]), s.ni[i], s.pi[i], too_long});
      // The project's checks refuse such a sound before any image byte; a
      // table that bypassed them must still never become an entry.
      if (too_long) refuse_sound_too_long(run, i);
    }
    uint8_t entry[8];
    directory_entry(run, i, entry);
    add_to_checksum(run, entry, sizeof entry);
    sink.directory_entry(entry);
  }
  sink.directory_page_end(true);
}

// A staged page becomes image bytes in place: + 128 modulo 256 flips each
// byte's top bit.  Eight bytes go at a time as one 64-bit word, and the
// checksum adds them up in four 16-bit lanes, which a page cannot overflow
// (33 words add at most 33 x 2 x 255 to a lane).
void make_sample_page(RunState& run, uint8_t* page) {
  static_assert(PAGE_SIZE % 8 == 0);
  const uint64_t even_bytes = 0x00FF00FF00FF00FFu;
  uint64_t lanes = 0;
  for (int i = 0; i < PAGE_SIZE; i += 8) {
    uint64_t word;
    memcpy(&word, page + i, 8);
    word ^= 0x8080808080808080u;
    memcpy(page + i, &word, 8);
    lanes += (word & even_bytes) + ((word >> 8) & even_bytes);
  }
  run.image.checksum += static_cast<uint32_t>((lanes & 0xFFFF) + (lanes >> 16 & 0xFFFF) +
                                              (lanes >> 32 & 0xFFFF) + (lanes >> 48));
}

// The page just handed on, for the progress shown.
inline void tell_page(RunState& run, const ImageSink& sink, int shown, int sent, bool last) {
  run.events->page_sent({shown, sent, run.image.sample_pages, sink.bytes_handed_on(), last});
}

// The staging file has no name to remove: closing it is its end.
void close_staging_file(RunState& run) {
  if (run.staging.file) fclose(run.staging.file);
  run.staging.file = nullptr;
}

void rewind_staging_file(RunState& run) {
  if (fseek(run.staging.file, 0, SEEK_SET) != 0)
    refuse_file(*run.events, STATUS_FILE_NOT_OPENED, {FileRole::staging, run.staging.name});
}

// The staging file is read in blocks of whole pages; a read that comes up
// short has met the end of the data, and its last incomplete page, if any,
// is the image's last page, filled with 0x80 (image byte 0).
void produce_sample_pages(RunState& run, ImageSink& sink) {
  ImageState& image = run.image;
  uint8_t* last_page;
  size_t last_bytes;
  int sent = 0;
  for (;;) {
    size_t got = fread(image.staged_pages, 1, sizeof image.staged_pages, run.staging.file);
    size_t full_pages = got / PAGE_SIZE;
    for (size_t p = 0; p < full_pages; ++p) {
      uint8_t* page = image.staged_pages + p * PAGE_SIZE;
      make_sample_page(run, page);
      sink.sample_page(page);
      tell_page(run, sink, image.page_number, ++sent, false);
      ++image.page_number;
    }
    last_page = image.staged_pages + full_pages * PAGE_SIZE;
    last_bytes = got % PAGE_SIZE;
    if (got < sizeof image.staged_pages) break;
  }
  close_staging_file(run);
  if (last_bytes != 0) {
    memset(last_page + last_bytes, 0x80, PAGE_SIZE - last_bytes);
    make_sample_page(run, last_page);
    sink.sample_page(last_page);
    tell_page(run, sink, image.page_number - 1, ++sent, true);
  }
}

}  // namespace

void produce_image(RunState& run, ImageSink& sink) {
  ImageState& image = run.image;
  add_to_checksum(run, image.header, HEADER_SIZE);
  sink.header_pages(image.header);

  if (run.options.cv_only) {
    // The serial link is open in every run but a check, so the end byte
    // goes out in file mode too.
    if (run.link.port) auxout(run, END_BYTE);
    close_staging_file(run);
  } else {
    produce_directory(run, sink);
    fclose(run.file_list);
    run.file_list = nullptr;
    rewind_staging_file(run);
    uint64_t staged = run.staging.image_end - run.staging.first_sample_offset;
    image.sample_pages = static_cast<int>((staged + PAGE_SIZE - 1) / PAGE_SIZE);
    run.events->pages_to_send(static_cast<int>(run.staging.image_end / PAGE_SIZE) - 2,
                              static_cast<int>(run.options.flash_size / PAGE_SIZE) - 2);
    sink.before_sample_pages();
    produce_sample_pages(run, sink);
    sink.after_sample_pages();
  }

  sink.finish(image.checksum);
  run.events->checksum(image.checksum);
}

void MemoryImageSink::header_pages(const uint8_t* header) {
  bytes.insert(bytes.end(), header, header + HEADER_SIZE);
  size_ = bytes.size();
}

void MemoryImageSink::directory_entry(const uint8_t* entry) {
  bytes.insert(bytes.end(), entry, entry + 8);
  size_ = bytes.size();
}

void MemoryImageSink::directory_page_end(bool) {
  bytes.resize((bytes.size() + PAGE_SIZE - 1) / PAGE_SIZE * PAGE_SIZE, 0);
  size_ = bytes.size();
}

void MemoryImageSink::sample_page(const uint8_t* page) {
  bytes.insert(bytes.end(), page, page + PAGE_SIZE);
  size_ = bytes.size();
}

void MemoryImageSink::finish(uint32_t checksum) {
  bytes.push_back(static_cast<uint8_t>(checksum));
  bytes.push_back(static_cast<uint8_t>(checksum >> 8));
  size_ = bytes.size();
}
