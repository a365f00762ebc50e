// The output file of a file-mode run.  The image is written into a new file
// beside the output path, which replaces the output only when the run has
// completed; on every other exit the file at the output path stays as it
// was.  An output path that names one of the run's inputs is refused.
#pragma once

#include <cstdio>

#include "driver/run_state.h"

// Creates the replacement of run.output_path; the CV file is open and the
// file list's path is known by then.
void open_output_file(RunState& run);

// Ends the run with STATUS_OUTPUT_IS_INPUT when `input` is the output path's file.
void refuse_output_as_input(RunState& run, FILE* input, const char* path);

// The completed image replaces the output path.
void commit_output_file(RunState& run);

// Removes the replacement, if any: every exit but a completed run.
void discard_output_file(RunState& run);
