// The path of the image's bytes, inside the image subsystem: into the output
// file, or through the page buffer in page frames over the serial link.
#pragma once

#include <cstdint>

#include "run_state.h"

// Writes to the output file (file mode); a failure ends the run.
void write_output(RunState& run, const uint8_t* bytes, uint32_t count);
// Flushes and closes the output file; a failure ends the run.
void close_output_file(RunState& run);

// One image byte: into the output file, or into the page buffer.
void sink_byte(RunState& run, int b);
// The same for a run of bytes, handed on as one block.
void sink_bytes(RunState& run, const uint8_t* bytes, uint32_t count);
// The frame's start bytes (serial mode).
void begin_page_frame(RunState& run);
// The page buffer and the frame's tail (serial mode).
void end_page_frame(RunState& run);
void flush_page_buffer(RunState& run);
// The low 16 bits of the checksum, as two image bytes.
void send_checksum(RunState& run);
