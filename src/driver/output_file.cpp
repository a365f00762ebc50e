#include "driver/output_file.h"

#include <cerrno>

#include "base/error_exit.h"
#include "image/image.h"

namespace {

[[noreturn]] void refuse(RunState& run, const char* input_path) {
  say(run.err, "Die Ausgabedatei %s ist dieselbe Datei wie %s; nichts geschrieben.\n",
      run.output_path, input_path);
  error_exit(STATUS_OUTPUT_IS_INPUT);
}

}  // namespace

void refuse_output_as_input(RunState& run, FILE* input, const char* path) {
  FileIdentity identity;
  if (run.output_existed && identify_file(input, &identity) &&
      same_file(identity, run.output_identity))
    refuse(run, path);
}

void open_output_file(RunState& run) {
  run.output_existed = identify_path(run.output_path, &run.output_identity);
  if (run.output_existed && run.output_identity.directory) {
    errno = EISDIR;
    error_report(run.err, run.output_path);
    error_exit(STATUS_FILE_NOT_OPENED);
  }
  refuse_output_as_input(run, run.cv_file, run.cv_path);
  FileIdentity list;
  if (run.output_existed && identify_path(run.list_path, &list) &&
      same_file(list, run.output_identity))
    refuse(run, run.list_path);

  // A device or pipe (/dev/stdout, a FIFO) has no content to keep and
  // cannot be replaced by a file: it is written directly.
  if (run.output_existed && !run.output_identity.regular) {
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
