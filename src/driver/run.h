#pragma once

#include "run_state.h"

// One run of the program with its arguments (argv[0] is the program's
// name).  Returns the exit status.  `run` must be fresh, with its platform
// and console streams set.
int run_klangbau(RunState& run, int argc, char** argv);

// Closes the inputs and the staging file that the run still holds, as the
// end of a process would: after a refusal, and the file list of a CV-only
// run.  run_klangbau does it before it returns, so that a run inside a
// longer-lived program (the page) leaves nothing open.
void close_run_files(RunState& run);
