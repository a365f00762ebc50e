// Console output and the error exit.  Every fatal error prints its message on
// its stream and ends the run with the status of its place (exit_status.h).
// The error exit is a plain signal: the driver, where it is caught, flushes
// the console, waits for a key when there is one, and returns the status.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "base/exit_status.h"

// Thrown by error_exit; the driver returns `status` as the exit status.
struct RunEnded {
  int status;
};

// printf to a console stream; `format` is UTF-8 and reaches the console in
// its own encoding.
void say(FILE* stream, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
void vsay(FILE* stream, const char* format, va_list args);

// The error report of a file: "name: <system text>\n" on `err`, as perror
// prints it, for the current errno.
void error_report(FILE* err, const char* name);

[[noreturn]] void error_exit(int status);

// say() followed by error_exit().
[[noreturn]] void fail(int status, FILE* stream, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// Opens a file with fopen; one that cannot be opened or created, or a
// directory opened for reading, gets its error report on `err` and ends the
// run with STATUS_FILE_NOT_OPENED, as every file of a run and of the
// conversion does.
FILE* open_or_exit(FILE* err, const char* path, const char* mode);
