// The output file of a file-mode run.  The image is written into a new file
// beside the output path, which replaces the output only when the run has
// completed; on every other exit the file at the output path stays as it
// was.  An output path that names one of the run's inputs is refused.
#pragma once

#include <cstdio>

#include "run_state.h"

// Creates the replacement of run.output_path, unless the output is the CV
// file.  The file list and the sound files are checked as they are opened.
void open_output_file(RunState& run);

// The completed image replaces the output path.
void commit_output_file(RunState& run);

// Removes the replacement, if any: every exit but a completed run.
void discard_output_file(RunState& run);
