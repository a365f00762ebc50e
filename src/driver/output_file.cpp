#include "driver/output_file.h"

#include <cerrno>

#include "base/error_exit.h"

void open_output_file(RunState& run) {
  OutputGuard& guard = run.output_guard;
  guard_output(guard, *run.platform, run.output_path);
  const Concerning output = {FileRole::output, run.output_path};
  if (guard.existed && guard.identity.directory) {
    errno = EISDIR;
    refuse_file(*run.events, STATUS_FILE_NOT_OPENED, output);
  }
  refuse_if_output(guard, *run.events, run.cv_file, run.cv_path);

  // A device or pipe (/dev/stdout, a FIFO) has no content to keep and
  // cannot be replaced by a file: it is written directly.
  if (guard.existed && !guard.identity.regular) {
    run.output_file = open_or_exit(*run.events, FileRole::output, run.output_path, "wb");
    return;
  }
  run.output_file = run.platform->create_replacement(run.output_path, run.output_temporary,
                                                     sizeof run.output_temporary);
  if (!run.output_file) {
    run.output_temporary[0] = '\0';
    refuse_file(*run.events, STATUS_FILE_NOT_OPENED, output);
  }
}

void commit_output_file(RunState& run) {
  // An output written directly has nothing to replace.
  if (run.output_temporary[0] && !run.platform->commit_replacement(run.output_temporary, run.output_path)) {
    run.output_temporary[0] = '\0';
    refuse_file(*run.events, STATUS_OUTPUT_FAILED, {FileRole::output, run.output_path});
  }
  run.output_temporary[0] = '\0';
  run.events->image_written(run.output_path);
}

void discard_output_file(RunState& run) {
  if (run.output_file) {
    fclose(run.output_file);
    run.output_file = nullptr;
  }
  if (run.output_temporary[0]) run.platform->discard_replacement(run.output_temporary);
  run.output_temporary[0] = '\0';
}
