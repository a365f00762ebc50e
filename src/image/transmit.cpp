// The image in image order: header, directory, sample pages, checksum; in
// serial mode two pages to a frame, in file mode plain bytes.
#include <charconv>
#include <cstdio>
#include <cstring>

#include "base/error_exit.h"
#include "image/framing.h"
#include "image/image.h"
#include "link/link.h"

namespace {

const uint8_t END_BYTE = 0x33;
const uint32_t MAX_SLOT_LENGTH = 0xFFFFFF;  // the entry's length field
const uint32_t SAMPLE_PAGE_PAUSE_MS = 120;

// Every frame holds two pages: the page opens a frame or completes one.
void frame_step(RunState& run) {
  ImageState& image = run.image;
  if (image.frame_half) {
    image.frame_half = false;
    return;
  }
  end_page_frame(run);
  begin_page_frame(run);
  image.frame_half = true;
}

void complete_page_with_zeros(RunState& run) {
  while (run.image.page_byte_count < PAGE_SIZE) sink_byte(run, 0);
}

void directory_page_boundary(RunState& run) {
  complete_page_with_zeros(run);
  frame_step(run);
  ++run.image.page_number;
  run.image.page_byte_count = 0;
}

void list_slot_start(RunState& run, int slot) {
  const SlotTable& s = run.slots;
  say(run.out, "%4d (%2x): %s ", slot, slot % SLOT_BLOCK, s.path[slot]);
  if (s.is22kHz[slot]) say(run.out, "22kHz ");
  say(run.out, "%lx %lx ", static_cast<unsigned long>(s.length[slot]),
      static_cast<unsigned long>(s.offset[slot]));
}

void list_slot_entry(RunState& run, int slot) {
  const SlotTable& s = run.slots;
  say(run.out, " so=0x%lx l=0x%lx ptr=0x%lx ni=%2.2x pi=%2.2x\n",
      static_cast<unsigned long>(s.offset[slot]),
      static_cast<unsigned long>(0u - s.length[slot]),
      static_cast<unsigned long>(flash_address(s.offset[slot])), s.ni[slot], s.pi[slot]);
}

void write_directory(RunState& run) {
  run.image.directory_page = 0;
  for (int i = 0; i < SLOT_COUNT; ++i) {
    if (i != 0 && i % SLOTS_PER_PAGE == 0) {
      ++run.image.directory_page;
      if (run.diagnostic)
        say(run.out, "i=%3d (%2x), page=%d\n", i, i % SLOT_BLOCK, run.image.directory_page);
      directory_page_boundary(run);
    }
    uint32_t length = run.slots.length[i];
    if (length != 0 && run.slots.offset[i] != 0) {
      if (run.diagnostic) list_slot_start(run, i);
      if (length > MAX_SLOT_LENGTH)
        fail(STATUS_SOUND_TOO_LONG, run.out, "%s  Länge zu groß: %ld\n", run.slots.path[i],
             static_cast<long>(length));
      if (run.diagnostic) list_slot_entry(run, i);
    }
    uint8_t entry[8];
    directory_entry(run, i, entry);
    for (uint8_t b : entry) run.image.checksum += b;
    sink_bytes(run, entry, sizeof entry);
  }
}

// A staged page becomes image bytes in place: + 128 modulo 256 flips each
// byte's top bit.  Eight bytes go at a time as one 64-bit word, and the
// checksum adds them up in four 16-bit lanes, which a page cannot overflow
// (33 words add at most 33 x 2 x 255 to a lane).
void sink_sample_page(RunState& run, uint8_t* page) {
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
  sink_bytes(run, page, PAGE_SIZE);
}

// The running page number, as "%4d\r" on stderr.  In serial mode each one
// goes out at once, so that the user watches the pages arrive; in file mode a
// page takes microseconds, so they are collected and written in blocks.
// Formatted here, not by printf, which would cost more than the page itself.
void show_page_number(RunState& run, int page_number) {
  char digits[16];
  auto converted = std::to_chars(digits, digits + sizeof digits, page_number);
  size_t length = static_cast<size_t>(converted.ptr - digits);
  char text[24];
  size_t pad = length < 4 ? 4 - length : 0;
  memset(text, ' ', pad);
  memcpy(text + pad, digits, length);
  text[pad + length] = '\r';
  size_t size = pad + length + 1;

  ImageState& image = run.image;
  if (!run.file_mode) {
    fwrite(text, 1, size, run.err);
    return;
  }
  if (image.progress_count + size > sizeof image.progress) flush_page_progress(run);
  memcpy(image.progress + image.progress_count, text, size);
  image.progress_count += static_cast<uint32_t>(size);
}

// The staging file has no name to remove: closing it is its end.
void close_staging_file(RunState& run) {
  if (run.staging.file) fclose(run.staging.file);
  run.staging.file = nullptr;
}

void rewind_staging_file(RunState& run) {
  if (fseek(run.staging.file, 0, SEEK_SET) != 0) {
    error_report(run.err, run.staging.name);
    error_exit(STATUS_FILE_NOT_OPENED);
  }
}

void send_header(RunState& run) {
  ImageState& image = run.image;
  begin_page_frame(run);
  for (uint8_t b : image.header) image.checksum += b;
  if (run.file_mode)
    write_output(run, image.header, HEADER_SIZE);
  else
    auxoutblock(run, image.header, HEADER_SIZE, true);
  end_page_frame(run);
}

// The staging file is read in blocks of whole pages; a read that comes up
// short has met the end of the data, and its last incomplete page, if any,
// is the image's last page.
void send_sample_pages(RunState& run) {
  ImageState& image = run.image;
  uint8_t* last_page;
  size_t last_bytes;
  for (;;) {
    size_t got = fread(image.staged_pages, 1, sizeof image.staged_pages, run.staging.file);
    size_t full_pages = got / PAGE_SIZE;
    for (size_t p = 0; p < full_pages; ++p) {
      frame_step(run);
      sink_sample_page(run, image.staged_pages + p * PAGE_SIZE);
      show_page_number(run, image.page_number);
      ++image.page_number;
    }
    last_page = image.staged_pages + full_pages * PAGE_SIZE;
    last_bytes = got % PAGE_SIZE;
    if (got < sizeof image.staged_pages) break;
  }
  flush_page_progress(run);
  close_staging_file(run);
  if (last_bytes != 0) {
    // The staged bytes are followed by 0x80 fill, which is sent as 0.
    memset(last_page + last_bytes, 0x80, PAGE_SIZE - last_bytes);
    frame_step(run);
    sink_sample_page(run, last_page);
    say(run.out, "%4d\n", image.page_number - 1);
  }
}

}  // namespace

void flush_page_progress(RunState& run) {
  ImageState& image = run.image;
  if (image.progress_count != 0) fwrite(image.progress, 1, image.progress_count, run.err);
  image.progress_count = 0;
}

void transmit_image(RunState& run) {
  int earlier_refusal_status = run.link.refused_write_status;
  run.link.refused_write_status = STATUS_PORT_FAILED;
  ImageState& image = run.image;

  // Nothing has been written to the output file yet, so its stream can still
  // be given a larger buffer: fewer, larger writes.
  if (run.file_mode)
    setvbuf(run.output_file, image.output_buffer, _IOFBF, sizeof image.output_buffer);

  send_header(run);

  if (run.options.cv_only) {
    // The serial link is open in every run, so the end byte goes out in
    // file mode too.
    auxout(run, END_BYTE);
    close_staging_file(run);
  } else {
    image.frame_half = true;
    begin_page_frame(run);
    image.page_byte_count = 0;
    write_directory(run);
    complete_page_with_zeros(run);
    flush_page_buffer(run);  // the last two directory pages, as one block

    fclose(run.file_list);
    run.file_list = nullptr;
    rewind_staging_file(run);
    say(run.out, "%4d von %d Pages werden programmiert\n",
        static_cast<int>(run.staging.image_end / PAGE_SIZE) - 2,
        static_cast<int>(run.options.flash_size / PAGE_SIZE) - 2);
    if (!run.file_mode) run.platform->sleep_ms(SAMPLE_PAGE_PAUSE_MS);

    send_sample_pages(run);

    if (!run.file_mode) {
      if (image.frame_half) {
        // An odd last page: a zero page completes its frame.
        image.page_byte_count = 0;
        complete_page_with_zeros(run);
      }
      end_page_frame(run);
      auxout(run, END_BYTE);
    }
  }

  send_checksum(run);
  if (run.file_mode) close_output_file(run);
  say(run.out, "\nmy checksum:0x%x\n", image.checksum);
  run.link.refused_write_status = earlier_refusal_status;
}
