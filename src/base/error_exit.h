// Console output and the error exit.  Every fatal error is a Refusal
// (events.h), made where it happens: it is reported to the run's EventSink,
// which prints its message on its stream, and the run ends with the status of
// its place (exit_status.h).  The error exit is a plain signal: the driver,
// where it is caught, flushes the console, waits for a key when there is one,
// and returns the status.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "base/events.h"
#include "base/exit_status.h"

class Platform;

// Thrown by error_exit; the driver returns `status` as the exit status.
struct RunEnded {
  int status;
};

// printf to a console stream; `format` is UTF-8 and reaches the console in
// its own encoding.  Only the console renderer and klangbau-image print.
void say(FILE* stream, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
void vsay(FILE* stream, const char* format, va_list args);

[[noreturn]] void error_exit(int status);

// What a refusal concerns: a file by its role and path, and the line at
// fault (0: none).
struct Concerning {
  FileRole file = FileRole::none;
  const char* path = nullptr;
  int line = 0;
};

// Reports the refusal and ends the run with its status.
[[noreturn]] void refuse(EventSink& events, const Refusal& refusal);

// A refusal whose message is printf of `format` (UTF-8 program text), made
// and not yet reported.
Refusal make_refusal(int status, Stream stream, const Concerning& concerning,
                     const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;
Refusal make_vrefusal(int status, Stream stream, const Concerning& concerning,
                      const char* format, va_list args);

// make_refusal, reported, and the end of the run.
[[noreturn]] void refuse(EventSink& events, int status, Stream stream,
                         const Concerning& concerning, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 5, 6)))
#endif
    ;

// The refusal of a file that cannot be opened, read or written: its error
// report "name: <system text>\n" on stderr, as perror prints it, for the
// current errno.  The name is the concerned path unless given.
[[noreturn]] void refuse_file(EventSink& events, int status,
                              const Concerning& concerning, const char* name = nullptr);

// Opens a file with fopen; one that cannot be opened or created, or a
// directory opened for reading, gets its error report and ends the run with
// STATUS_FILE_NOT_OPENED, as every file of a run and of the conversion does.
FILE* open_or_exit(EventSink& events, FileRole role, const char* path,
                   const char* mode);
// The same for an input of a run, opened through the platform's files.
FILE* open_input_or_exit(Platform& platform, EventSink& events, FileRole role,
                         const char* path);
