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

// Sends or writes the whole image, ending with the checksum.
void transmit_image(RunState& run);
