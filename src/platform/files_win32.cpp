/*
 * Opens inputs only when they are files on a disk, and tells files apart by volume serial number
 * and file index. It writes an output through a replacement file beside the target.
 * create_replacement creates that file under a unique name, records the name for a console control
 * handler and arms it. close_replacement flushes the file to disk, then commit_replacement moves
 * it over the target or discard_replacement deletes it, and both disarm the handler. Staging files
 * go in the temporary folder and the system deletes them when their handle closes. Failures reach
 * callers through errno, translated from GetLastError.
 */
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace {

// The 64-bit index joins the two halves, e.g. high 1 and low 2 give 0x100000002; anything that is
// not a directory counts as regular.
bool identity_of_handle(HANDLE handle, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  identity->volume = info.dwVolumeSerialNumber;
  identity->index =
      (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity->directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  identity->regular = !identity->directory;
  return true;
}

// Every code not listed here becomes EIO, so callers only ever see these few errno values.
void set_errno_from_last_error() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: errno = ENOENT; break;
    case ERROR_ACCESS_DENIED: errno = EACCES; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: errno = EEXIST; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
    case ERROR_FILENAME_EXCED_RANGE: errno = ENAMETOOLONG; break;
    default: errno = EIO; break;
  }
}

// A new file of a name made from `prefix`, the process id and a counter,
// never one that exists already.
HANDLE create_unique(const char* prefix, DWORD flags, char* name,
                     size_t name_size) {
  static std::atomic<unsigned> counter{0};  // checks run on several threads
  // The counter is shared by all calls and never reset, and the process id keeps processes apart:
  // prefix C:\Temp\klangtmp-, process 1234 and counter 7 give C:\Temp\klangtmp-1234-7.tmp.
  for (int attempt = 0; attempt < 100; ++attempt) {
    int length = snprintf(name, name_size, "%s%lu-%u.tmp", prefix,
                          static_cast<unsigned long>(GetCurrentProcessId()),
                          counter++);
    if (length < 0 || static_cast<size_t>(length) >= name_size) {
      errno = ENAMETOOLONG;
      return INVALID_HANDLE_VALUE;
    }
    // CREATE_NEW fails on an existing name instead of opening it; only that failure moves on to
    // the next number, up to 100 tries, while any other error ends the search with errno set from
    // it.
    HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_DELETE, nullptr, CREATE_NEW, flags,
                                nullptr);
    if (handle != INVALID_HANDLE_VALUE) return handle;
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  set_errno_from_last_error();
  return INVALID_HANDLE_VALUE;
}

FILE* stream_of(HANDLE handle, const char* mode) {
  // Once _open_osfhandle succeeds the descriptor owns the handle, so _close releases both; on
  // either failure nothing is left open for the caller.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    errno = EIO;
    return nullptr;
  }
  FILE* file = _fdopen(fd, mode);
  if (!file) _close(fd);
  return file;
}

// The replacement that an interruption must not leave behind.  The console
// handler runs on a thread of its own, so the name lives here.
char interrupted_replacement[MAX_PATH + 64];
// Nonzero while interrupted_replacement names a file not yet committed; the handler reads it from
// another thread, so it is changed with InterlockedExchange.
volatile LONG replacement_pending = 0;

BOOL WINAPI remove_replacement(DWORD) {
  if (replacement_pending) DeleteFileA(interrupted_replacement);
  // Returning FALSE passes the event on to the next handler, so the process still ends once the
  // file is deleted.
  return FALSE;  // the default handler ends the process
}

// Only a file on a disk is an input: a console, NUL, a pipe or a port named
// in its place is refused as a file that does not open.
FILE* disk_file_only(FILE* file) {
  if (!file) return nullptr;
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) {
    fclose(file);
    errno = EINVAL;
    return nullptr;
  }
  return file;
}

}  // namespace

FILE* open_input_file(const char* path) { return disk_file_only(fopen(path, "rb")); }

FILE* open_input_file_wide(const wchar_t* path) { return disk_file_only(_wfopen(path, L"rb")); }

bool identify_file(FILE* file, FileIdentity* identity) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  return handle != INVALID_HANDLE_VALUE && identity_of_handle(handle, identity);
}

bool identify_path(const char* path, FileIdentity* identity) {
  // Access 0 with backup semantics asks only for attributes and also opens a directory, so a
  // folder gets an identity too.
  HANDLE handle = CreateFileA(
      path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool known = identity_of_handle(handle, identity);
  CloseHandle(handle);
  return known;
}

bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.volume == b.volume && a.index == b.index;
}

FILE* create_staging_file(char* name, size_t name_size) {
  char directory[MAX_PATH + 1];
  DWORD length = GetTempPathA(sizeof directory, directory);
  // GetTempPathA returns the length without the terminator, or the size it needs when the buffer
  // is too small, so anything above MAX_PATH means the path did not fit.
  if (length == 0 || length > MAX_PATH) {
    set_errno_from_last_error();
    return nullptr;
  }
  char prefix[MAX_PATH + 16];
  snprintf(prefix, sizeof prefix, "%sklangtmp-", directory);
  // Deleted by the system when its last handle closes, which the end of the
  // process does however it ends.
  HANDLE handle = create_unique(
      prefix, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, name,
      name_size);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  return stream_of(handle, "w+b");
}

FILE* create_replacement(const char* path, char* temporary,
                         size_t temporary_size) {
  char prefix[MAX_PATH + 16];
  snprintf(prefix, sizeof prefix, "%s.klangbau-", path);
  HANDLE handle =
      create_unique(prefix, FILE_ATTRIBUTE_NORMAL, temporary, temporary_size);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  // The name is copied before pending is set, so the handler never pairs pending with a stale
  // name.
  snprintf(interrupted_replacement, sizeof interrupted_replacement, "%s",
           temporary);
  InterlockedExchange(&replacement_pending, 1);
  static bool installed = false;
  if (!installed) installed = SetConsoleCtrlHandler(remove_replacement, TRUE);
  FILE* file = stream_of(handle, "wb");
  if (!file) discard_replacement(temporary);
  return file;
}

bool close_replacement(FILE* file) {
  // fflush hands the stream's buffer to the system and FlushFileBuffers puts it on disk; errno
  // from a failed flush is kept across fclose.
  bool flushed = fflush(file) == 0;
  if (flushed) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    flushed = handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle);
    if (!flushed) set_errno_from_last_error();
  }
  int error = errno;
  bool closed = fclose(file) == 0;
  if (!flushed) errno = error;
  return flushed && closed;
}

// MOVEFILE_WRITE_THROUGH returns only once the move is on the disk: the
// folder needs no flush of its own.
bool commit_replacement(const char* temporary, const char* path) {
  if (!MoveFileExA(temporary, path,
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    set_errno_from_last_error();
    int error = errno;
    // A failed move deletes the replacement, with errno saved around it so the move's error
    // survives.
    discard_replacement(temporary);
    errno = error;
    return false;
  }
  // After the move the temporary name names nothing, so the handler stops trying to delete it.
  InterlockedExchange(&replacement_pending, 0);
  return true;
}

void discard_replacement(const char* temporary) {
  InterlockedExchange(&replacement_pending, 0);
  DeleteFileA(temporary);
}

const char* system_error_text(long code, char* text, size_t text_size) {
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text,
      static_cast<DWORD>(text_size), nullptr);
  if (length == 0) {
    snprintf(text, text_size, "Error %ld", code);
    return text;
  }
  // System texts end with a line break, which is cut away along with spaces; when no text is found
  // the code alone is shown, as Error 5.
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                        text[length - 1] == ' '))
    text[--length] = '\0';
  return text;
}
