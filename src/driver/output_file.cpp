#include "driver/output_file.h"

#include <cerrno>

#include "base/error_exit.h"

void open_output_file(RunState& run) {
  OutputGuard& guard = run.output_guard;
  guard_output(guard, run.output_path);
  if (guard.existed && guard.identity.directory) {
    errno = EISDIR;
    error_report(run.err, run.output_path);
    error_exit(STATUS_FILE_NOT_OPENED);
  }
  refuse_if_output(guard, run.err, run.cv_file, run.cv_path);

  // A device or pipe (/dev/stdout, a FIFO) has no content to keep and
  // cannot be replaced by a file: it is written directly.
  if (guard.existed && !guard.identity.regular) {
    run.output_file = open_or_exit(run.err, run.output_path, "wb");
    return;
  }
  run.output_file = create_replacement(run.output_path, run.output_temporary,
                                       sizeof run.output_temporary);
  if (!run.output_file) {
    run.output_temporary[0] = '\0';
    error_report(run.err, run.output_path);
    error_exit(STATUS_FILE_NOT_OPENED);
  }
}

void commit_output_file(RunState& run) {
  if (!run.output_temporary[0]) return;  // written directly
  if (!commit_replacement(run.output_temporary, run.output_path)) {
    run.output_temporary[0] = '\0';
    error_report(run.err, run.output_path);
    error_exit(STATUS_OUTPUT_FAILED);
  }
  run.output_temporary[0] = '\0';
}

void discard_output_file(RunState& run) {
  if (run.output_file) {
    fclose(run.output_file);
    run.output_file = nullptr;
  }
  if (run.output_temporary[0]) discard_replacement(run.output_temporary);
  run.output_temporary[0] = '\0';
}
