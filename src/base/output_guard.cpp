/*
 * Takes the output file's identity before anything is written, so that an input that is that same
 * file can be refused.
 */
#include "base/output_guard.h"

#include "base/error_exit.h"

void guard_output(OutputGuard& guard, Platform& platform, const char* path) {
  guard.platform = &platform;
  guard.path = path;
  guard.existed = platform.identify_path(path, &guard.identity);
}

void refuse_if_output(const OutputGuard& guard, EventSink& events, FILE* input,
                      const char* input_path) {
  FileIdentity identity;
  // If no file existed, or the input cannot be identified, the input passes without a comparison.
  if (guard.existed && guard.platform->identify_file(input, &identity) &&
      same_file(identity, guard.identity))
    refuse(events, STATUS_OUTPUT_IS_INPUT, Stream::err, {FileRole::output, guard.path},
           "Die Ausgabedatei %s ist dieselbe Datei wie %s; nichts geschrieben.\n",
           guard.path, input_path);
}
