// The image in image order: header, directory, sample pages, checksum; in
// serial mode two pages to a frame, in file mode plain bytes.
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

void write_directory(RunState& run) {
  run.image.directory_page = 0;
  for (int i = 0; i < SLOT_COUNT; ++i) {
    if (i != 0 && i % SLOTS_PER_PAGE == 0) {
      ++run.image.directory_page;
      if (run.diagnostic) run.events->directory_page({i, run.image.directory_page});
      directory_page_boundary(run);
    }
    const SlotTable& s = run.slots;
    uint32_t length = s.length[i];
    if (length != 0 && s.offset[i] != 0) {
      bool too_long = length > MAX_SLOT_LENGTH;
      if (run.diagnostic)
        run.events->directory_entry({i, s.path[i], s.is22kHz[i] != 0, length, s.offset[i],
                                     flash_address(s.offset[i]), s.ni[i], s.pi[i], too_long});
      if (too_long)
        refuse(*run.events, STATUS_SOUND_TOO_LONG, Stream::out,
               {FileRole::sound, s.path[i], s.list_line[i]}, "%s  Länge zu groß: %ld\n",
               s.path[i], static_cast<long>(length));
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

// The page just handed on, for the progress shown.
void tell_page(RunState& run, int shown, int sent, bool last) {
  ImageState& image = run.image;
  uint64_t bytes = run.file_mode ? image.output_bytes : run.link.bytes_sent;
  run.events->page_sent({shown, sent, image.sample_pages, bytes, last});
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
  int sent = 0;
  for (;;) {
    size_t got = fread(image.staged_pages, 1, sizeof image.staged_pages, run.staging.file);
    size_t full_pages = got / PAGE_SIZE;
    for (size_t p = 0; p < full_pages; ++p) {
      frame_step(run);
      sink_sample_page(run, image.staged_pages + p * PAGE_SIZE);
      tell_page(run, image.page_number, ++sent, false);
      ++image.page_number;
    }
    last_page = image.staged_pages + full_pages * PAGE_SIZE;
    last_bytes = got % PAGE_SIZE;
    if (got < sizeof image.staged_pages) break;
  }
  close_staging_file(run);
  if (last_bytes != 0) {
    // The staged bytes are followed by 0x80 fill, which is sent as 0.
    memset(last_page + last_bytes, 0x80, PAGE_SIZE - last_bytes);
    frame_step(run);
    sink_sample_page(run, last_page);
    tell_page(run, image.page_number - 1, ++sent, true);
  }
}

}  // namespace

void transmit_image(RunState& run) {
  int earlier_refusal_status = run.link.refused_write_status;
  run.link.refused_write_status = STATUS_PORT_FAILED;
  ImageState& image = run.image;

  // Nothing has been written to the output file yet, so its stream can still
  // be given a larger buffer: fewer, larger writes.
  if (run.output_file)
    setvbuf(run.output_file, image.output_buffer, _IOFBF, sizeof image.output_buffer);

  send_header(run);

  if (run.options.cv_only) {
    // The serial link is open in every run but a check, so the end byte
    // goes out in file mode too.
    if (run.link.port) auxout(run, END_BYTE);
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
    uint64_t staged = run.staging.image_end - run.staging.first_sample_offset;
    image.sample_pages = static_cast<int>((staged + PAGE_SIZE - 1) / PAGE_SIZE);
    run.events->pages_to_send(static_cast<int>(run.staging.image_end / PAGE_SIZE) - 2,
                              static_cast<int>(run.options.flash_size / PAGE_SIZE) - 2);
    if (!run.file_mode) pause(run, PauseReason::pages, SAMPLE_PAGE_PAUSE_MS);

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
  run.events->checksum(image.checksum);
  run.link.refused_write_status = earlier_refusal_status;
}
