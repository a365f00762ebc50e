// Everything one programming run knows, in one record of fixed size: each
// subsystem's own state record, combined.  The program makes one for the
// whole process; a test can make its own and drive a run, or any phase of
// it, inside the test.
#pragma once

#include <cstdio>
#include <initializer_list>

#include "base/events.h"
#include "base/output_guard.h"
#include "base/text_line.h"
#include "filelist/tables.h"
#include "image/image_state.h"
#include "link/link_state.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "report/console_renderer.h"
#include "sound/staging_state.h"

struct RunState {
  Platform* platform = nullptr;
  FILE* out = stdout;  // the console's two streams
  FILE* err = stderr;
  // Where the run tells what happens: the console, or another renderer
  // (--json) that the driver sets.
  ConsoleRenderer console{this};
  EventSink* events = &console;
  bool key_wait = true;  // false when no person reads the output (--json)

  bool diagnostic = false;  // ZT_HOME is set
  ResetMode reset_mode = ResetMode::long_reset;
  const char* port_text = "";  // first argument without its reset letter
  int port_number = 0;
  bool file_mode = false;  // an image file instead of the port

  const char* list_path = nullptr;
  const char* cv_path = nullptr;
  const char* output_path = nullptr;
  FILE* file_list = nullptr;
  FILE* cv_file = nullptr;
  FILE* output_file = nullptr;       // the replacement of the output path
  char output_temporary[4200] = {};  // its name until it replaces the output
  OutputGuard output_guard;          // what the output path was before

  char line[LINE_BUFFER] = {};  // the line buffer of the file list and CV file
  LineCount list_lines;         // the line of the file list last read
  LineCount cv_lines;           // and of the CV file

  ListOptions options;
  SlotTable slots;
  AutoTable autos;
  LinkState link;
  StagingState staging;
  ImageState image;
};

// Closes the inputs and the staging file that the run still holds, as the
// end of a process would: after a refusal, and the file list of a CV-only
// run.  run_klangbau and the inspector's rebuild do it before they return,
// so that a run inside a longer-lived program (the page) leaves nothing open.
inline void close_run_files(RunState& run) {
  for (FILE** file : {&run.staging.sound, &run.file_list, &run.cv_file, &run.staging.file}) {
    if (*file) fclose(*file);
    *file = nullptr;
  }
}
