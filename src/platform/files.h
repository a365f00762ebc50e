// File services that keep the user's files safe: the identity of a file
// under any of its names, the anonymous staging file, and an output file
// that replaces the old one only when it is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Two names are one file when volume and index agree (device and inode on
// POSIX, volume serial number and file index on Windows).
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool directory = false;
  bool regular = false;  // a plain file, not a device, pipe or directory
};

// Opens an existing file for binary reading without ever waiting.  Only a
// regular file or a directory opens (a directory for the caller to refuse);
// a FIFO, device or socket is refused with EINVAL, as a file that does not
// open: a FIFO's open waits for a writer and a device's reads may never
// end, so a run would hang on a wrong name.
FILE* open_input_file(const char* path);
#ifdef _WIN32
FILE* open_input_file_wide(const wchar_t* path);  // the same for a UTF-16 name
#endif

bool identify_file(FILE* file, FileIdentity* identity);
bool identify_path(const char* path, FileIdentity* identity);
bool same_file(const FileIdentity& a, const FileIdentity& b);

// A new file of a unique name in the system's temporary directory, open for
// writing and reading.  It never replaces or follows an existing file or
// link, and it is gone once it is closed or the process ends, however it
// ends.  Writes its name, for messages, into `name`.  nullptr with errno set
// when it cannot be created.
FILE* create_staging_file(char* name, size_t name_size);

// A new file beside `path` (same folder, so that it can be renamed over it)
// that stands in for `path` until commit_replacement.  Its name goes into
// `temporary`.  Until then it is removed if the process is interrupted
// (Ctrl+C, SIGTERM, SIGHUP).  nullptr with errno set on failure.
FILE* create_replacement(const char* path, char* temporary,
                         size_t temporary_size);

// Writes out the replacement's buffered bytes, flushes them to the disk and
// closes it.  The data must be on the disk before the rename makes it the
// output: a file system that does not order data before a rename could
// otherwise show an empty or partial image after a crash.  false with errno
// set when any of it fails; the file is closed all the same.
bool close_replacement(FILE* file);

// Renames the closed replacement over `path` and, where the system allows,
// flushes the folder so that the rename itself survives a crash.  false with
// errno set on failure; a replacement that was not renamed is then removed.
bool commit_replacement(const char* temporary, const char* path);

// Removes the replacement (any exit other than a completed run).
void discard_replacement(const char* temporary);

// The system's text for an error code of the serial port (errno on POSIX,
// GetLastError on Windows).
const char* system_error_text(long code, char* text, size_t text_size);
