// The file that an output path names, taken before anything is written, so
// that an input that is the same file under another name (./list.txt, a
// link, a hard link) is refused instead of overwritten.
#pragma once

#include <cstdio>

#include "base/events.h"
#include "platform/platform.h"

struct OutputGuard {
  Platform* platform = nullptr;  // whose files the identities are
  const char* path = nullptr;
  bool existed = false;  // false: no input can be the output
  FileIdentity identity;
};

// Takes the identity of the file at `path`, if there is one.
void guard_output(OutputGuard& guard, Platform& platform, const char* path);

// Ends the run with STATUS_OUTPUT_IS_INPUT when `input`, opened under
// `input_path`, is the guarded output's file.
void refuse_if_output(const OutputGuard& guard, EventSink& events, FILE* input,
                      const char* input_path);
