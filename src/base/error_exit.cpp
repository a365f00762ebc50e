#include "base/error_exit.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "platform/files.h"
#include "platform/platform.h"

void vsay(FILE* stream, const char* format, va_list args) {
  char console[1024];
  vfprintf(stream, console_format(format, console, sizeof console), args);
}

void say(FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsay(stream, format, args);
  va_end(args);
}

void error_report(FILE* err, const char* name) {
  fprintf(err, "%s: %s\n", name, strerror(errno));
}

void error_exit(int status) { throw RunEnded{status}; }

void fail(int status, FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsay(stream, format, args);
  va_end(args);
  error_exit(status);
}

FILE* open_or_exit(FILE* err, const char* path, const char* mode) {
  FILE* file = fopen(path, mode);
  // A directory opens for reading on POSIX and reads as nothing; it is
  // refused like a file that does not open, never read as an empty file.
  FileIdentity identity;
  if (file && mode[0] == 'r' && identify_file(file, &identity) &&
      identity.directory) {
    fclose(file);
    file = nullptr;
    errno = EISDIR;
  }
  if (!file) {
    error_report(err, path);
    error_exit(STATUS_FILE_NOT_OPENED);
  }
  return file;
}
