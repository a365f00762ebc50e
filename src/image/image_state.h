// The state of the image for one run, as it is sent or written.
#pragma once

#include <cstdint>

#include "filelist/tables.h"

enum : int {
  HEADER_SIZE = 528,
  FRAME_DATA = 528,  // two pages
  PAGE_TAIL = 96,
  STAGED_READ_SIZE = 248 * 264,  // whole pages of the staging file a read takes
};

// The image as it is sent or written.
struct ImageState {
  uint8_t header[HEADER_SIZE] = {};
  uint8_t page_buffer[FRAME_DATA] = {};
  uint32_t page_buffer_count = 0;
  int32_t page_byte_count = 0;
  uint32_t checksum = 0;  // byte sum of the image, modulo 2^32
  bool frame_half = false;  // the frame being filled holds one page
  int page_number = 2;
  int directory_page = 0;
  int sample_pages = 0;  // pages of sample data in the image
  uint8_t staged_pages[STAGED_READ_SIZE] = {};  // as read back
  char output_buffer[65536] = {};  // the output file's stream buffer
  uint64_t output_bytes = 0;  // image bytes written (file mode)
};
