// The flash image: header, directory, framing, transmission.
#pragma once

#include <cstdint>

#include "run_state.h"

// The file list (directives, sound lines with their samples staged,
// capacity, pairing, chains) and the CV defaults file into the run's tables:
// all that the image is made of.  A refusal ends the run.
void read_project(RunState& run);

// Header: the CV defaults file into run.image.header; closes the file.
void read_cv_defaults(RunState& run);

// Flash address of an image offset: page number x 512 + byte in page.
uint32_t flash_address(uint32_t image_offset);

bool is_group_start(const RunState& run, int slot);
void compute_group_chains(RunState& run);
void compute_step_chains(RunState& run);
void list_chains(RunState& run);
void directory_entry(const RunState& run, int slot, uint8_t entry[8]);

// The longest sound a directory entry's length field holds.
const uint32_t MAX_SLOT_LENGTH = 0xFFFFFF;
// A sound longer than its entry holds: refused (77) with the project's
// checks, before any image byte is made.
void check_sound_lengths(RunState& run);
[[noreturn]] void refuse_sound_too_long(RunState& run, int slot);

// Sends or writes the whole image, ending with the checksum.
void transmit_image(RunState& run);
