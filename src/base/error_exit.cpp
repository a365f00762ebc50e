/*
 * Console printing and the error exit. Each refusal is built as a Refusal record holding both the
 * UTF-8 message and its copy for the console, handed to the run's EventSink and then thrown as
 * RunEnded. Both file openers send every failure through refuse_file, including a directory opened
 * as input, so a failed open never returns to its caller.
 */
#include "base/error_exit.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "base/formatted.h"
#include "platform/files.h"
#include "platform/platform.h"

void vsay(FILE* stream, const char* format, va_list args) {
  char console[1024];
  // Only the format is turned into the console's encoding; the arguments are passed on as they
  // are.
  vfprintf(stream, console_format(format, console, sizeof console), args);
}

void say(FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsay(stream, format, args);
  va_end(args);
}

// A throw rather than exit(), so whoever catches RunEnded decides what to do with the status, and
// a run inside a longer-lived process does not end that process.
void error_exit(int status) { throw RunEnded{status}; }

const char* file_role_name(FileRole role) {
  switch (role) {
    case FileRole::none: return nullptr;
    case FileRole::file_list: return "file_list";
    case FileRole::cv_file: return "cv_file";
    case FileRole::sound: return "sound";
    case FileRole::port: return "port";
    case FileRole::output: return "output";
    case FileRole::staging: return "staging";
  }
  // Reached only for a value outside the named members, such as one cast from a raw byte.
  return nullptr;
}

const char* warning_kind_name(WarningKind kind) {
  switch (kind) {
    case WarningKind::sample_rate: return "sample_rate";
    case WarningKind::clipping: return "clipping";
    case WarningKind::dc_offset: return "dc_offset";
    case WarningKind::quiet_16_bit: return "quiet_16_bit";
    case WarningKind::flash_nearly_full: return "flash_nearly_full";
  }
  return "";
}

const char* pause_reason_name(PauseReason reason) {
  switch (reason) {
    case PauseReason::opening: return "opening";
    case PauseReason::reset: return "reset";
    case PauseReason::wake_up: return "wake_up";
    case PauseReason::pages: return "pages";
    case PauseReason::end: return "end";
    case PauseReason::other: return "other";
  }
  return "other";
}

static Refusal refusal_at(int status, Stream stream, const Concerning& concerning) {
  Refusal refusal;
  refusal.status = status;
  refusal.stream = stream;
  refusal.file = concerning.file;
  // A null path leaves refusal.path empty, because assigning a null char pointer to a std::string
  // would be undefined.
  if (concerning.path) refusal.path = concerning.path;
  refusal.line = concerning.line;
  return refusal;
}

void refuse(EventSink& events, const Refusal& refusal) {
  // The sink gets the refusal before the throw unwinds the run, so its message is out before the
  // status is returned.
  events.refused(refusal);
  error_exit(refusal.status);
}

Refusal make_vrefusal(int status, Stream stream, const Concerning& concerning,
                      const char* format, va_list args) {
  Refusal refusal = refusal_at(status, stream, concerning);
  va_list again;
  // vformatted uses up the va_list it is given, so the second formatting of the same arguments
  // needs its own copy.
  va_copy(again, args);
  refusal.message = vformatted(format, args);
  char console[1024];
  // message comes from the UTF-8 format and console from the converted one; the arguments are the
  // same in both.
  refusal.console = vformatted(console_format(format, console, sizeof console), again);
  va_end(again);
  return refusal;
}

Refusal make_refusal(int status, Stream stream, const Concerning& concerning,
                     const char* format, ...) {
  va_list args;
  va_start(args, format);
  Refusal refusal = make_vrefusal(status, stream, concerning, format, args);
  va_end(args);
  return refusal;
}

void refuse(EventSink& events, int status, Stream stream,
            const Concerning& concerning, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Refusal refusal = make_vrefusal(status, stream, concerning, format, args);
  va_end(args);
  refuse(events, refusal);
}

void refuse_file(EventSink& events, int status, const Concerning& concerning,
                 const char* name) {
  Refusal refusal = refusal_at(status, Stream::err, concerning);
  // errno must still hold the failed call's value here. With no name, path is used: path
  // "list.txt" and ENOENT give "list.txt: " followed by strerror's text for ENOENT. The console
  // copy is the same bytes.
  refusal.message = std::string(name ? name : refusal.path) + ": " + strerror(errno) + "\n";
  refusal.console = refusal.message;
  refuse(events, refusal);
}

namespace {

// A directory opens for reading on POSIX and reads as nothing; it is
// refused like a file that does not open, never read as an empty file.
FILE* refused_if_directory(FILE* file, bool is_directory) {
  if (file && is_directory) {
    fclose(file);
    // EISDIR makes refuse_file's strerror text name the reason for the refusal.
    errno = EISDIR;
    return nullptr;
  }
  return file;
}

}  // namespace

FILE* open_or_exit(EventSink& events, FileRole role, const char* path,
                   const char* mode) {
  // An input never waits on a FIFO or device (open_input_file).
  FILE* file = mode[0] == 'r' ? open_input_file(path) : fopen(path, mode);
  FileIdentity identity;
  // Only read modes are checked. If the file cannot be identified, it is kept as opened.
  if (file && mode[0] == 'r' && identify_file(file, &identity))
    file = refused_if_directory(file, identity.directory);
  if (!file) refuse_file(events, STATUS_FILE_NOT_OPENED, {role, path});
  return file;
}

FILE* open_input_or_exit(Platform& platform, EventSink& events, FileRole role,
                         const char* path) {
  // Same checks as open_or_exit, but opening and identifying go through the platform.
  FILE* file = platform.open_input(path);
  FileIdentity identity;
  if (file && platform.identify_file(file, &identity))
    file = refused_if_directory(file, identity.directory);
  if (!file) refuse_file(events, STATUS_FILE_NOT_OPENED, {role, path});
  return file;
}
