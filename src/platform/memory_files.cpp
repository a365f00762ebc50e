/*
 * Keeps files as shared byte strings keyed by name and hands out C streams over them, so the
 * platform's file services run without a disk. files_ holds the named files, and open_ holds each
 * stream open now with a copy of its File, so identity and length are answered from the stream.
 * With glibc a stream reads and writes the shared string directly through fopencookie callbacks.
 * Elsewhere it is a staging file loaded with the bytes, and close_replacement reads a
 * replacement's bytes back into the string. A replacement lives under its own name until
 * commit_replacement moves it onto the target's name.
 */
#include "platform/memory_files.h"

#include <cerrno>
#include <cstring>

#include "platform/file_names.h"

// A stream over a file's bytes.  glibc lets the program supply a stream's
// reads, writes and seeks (fopencookie); elsewhere the bytes go through an
// anonymous staging file, and a replacement's bytes are read back from it
// when it is closed.
struct MemoryFiles::Stream {
  MemoryFiles* owner;
  FILE* file = nullptr;
  // Shared with the File the stream came from, so writes show up under that file's name with no
  // copy.
  std::shared_ptr<std::string> bytes;
  // The read and write offset; a seek may put it beyond the end.
  size_t position = 0;
};

#ifdef __GLIBC__
namespace {

ssize_t read_stream(void* cookie, char* buffer, size_t size) {
  auto* stream = static_cast<MemoryFiles::Stream*>(cookie);
  const std::string& bytes = *stream->bytes;
  // A position at or past the end reads 0 bytes, which the stream takes as end of file.
  size_t count = stream->position < bytes.size()
                     ? std::min(size, bytes.size() - stream->position) : 0;
  memcpy(buffer, bytes.data() + stream->position, count);
  stream->position += count;
  return static_cast<ssize_t>(count);
}

ssize_t write_stream(void* cookie, const char* buffer, size_t size) {
  auto* stream = static_cast<MemoryFiles::Stream*>(cookie);
  std::string& bytes = *stream->bytes;
  // Writing past the end grows the string, and a gap left by a seek beyond the end is filled with
  // zero bytes.
  if (bytes.size() < stream->position + size) bytes.resize(stream->position + size);
  memcpy(bytes.data() + stream->position, buffer, size);
  stream->position += size;
  return static_cast<ssize_t>(size);
}

int seek_stream(void* cookie, off64_t* offset, int whence) {
  auto* stream = static_cast<MemoryFiles::Stream*>(cookie);
  // E.g. with 10 bytes held, SEEK_END and offset -4 give position 6; a result below 0 is refused
  // and leaves the position unchanged.
  off64_t base = whence == SEEK_SET ? 0
                 : whence == SEEK_CUR ? static_cast<off64_t>(stream->position)
                                      : static_cast<off64_t>(stream->bytes->size());
  if (base + *offset < 0) {
    errno = EINVAL;
    return -1;
  }
  stream->position = static_cast<size_t>(base + *offset);
  *offset = static_cast<off64_t>(stream->position);
  return 0;
}

}  // namespace
#endif

FILE* MemoryFiles::open_stream(const File& file, bool writable) {
#ifdef __GLIBC__
  auto* stream = new Stream{this, nullptr, file.bytes, 0};
  cookie_io_functions_t functions = {};
  functions.read = read_stream;
  functions.write = writable ? write_stream : nullptr;
  functions.seek = seek_stream;
  // Runs at fclose: drops the stream from open_ and frees its state, so a glibc stream needs no
  // other cleanup.
  functions.close = [](void* cookie) {
    auto* stream = static_cast<Stream*>(cookie);
    stream->owner->open_.erase(stream->file);
    delete stream;
    return 0;
  };
  stream->file = fopencookie(stream, writable ? "w+" : "r", functions);
  if (!stream->file) {
    delete stream;
    return nullptr;
  }
  FILE* opened = stream->file;
#else
  char name[4200];
  FILE* opened = ::create_staging_file(name, sizeof name);
  if (!opened) return nullptr;
  if (!file.bytes->empty() &&
      fwrite(file.bytes->data(), 1, file.bytes->size(), opened) != file.bytes->size()) {
    fclose(opened);
    return nullptr;
  }
  rewind(opened);
  (void)writable;
#endif
  // Recorded for identify_file, file_length and the destructor.
  open_[opened] = file;
  return opened;
}

MemoryFiles::~MemoryFiles() {
#ifdef __GLIBC__
  // Each fclose runs the close callback, which erases from open_, so the streams are gathered
  // first instead of closed while the map is walked.
  std::vector<FILE*> left_open;
  for (const auto& [file, opened] : open_) left_open.push_back(file);
  for (FILE* file : left_open) fclose(file);
#endif
  // Elsewhere a stream cannot tell that it was closed, so none is closed
  // again here: a run closes its own files (close_run_files).
}

void MemoryFiles::put(const std::string& name, std::string bytes) {
  // Each put takes a new index, so a file put again under the same name counts as a different
  // file.
  files_[name] = File{std::make_shared<std::string>(std::move(bytes)), next_index_++};
}

void MemoryFiles::put(const std::string& name, const std::vector<uint8_t>& bytes) {
  put(name, std::string(bytes.begin(), bytes.end()));
}

const std::string* MemoryFiles::get(const std::string& name) const {
  auto at = files_.find(name);
  return at == files_.end() ? nullptr : at->second.bytes.get();
}

std::vector<std::string> MemoryFiles::names() const {
  std::vector<std::string> all;
  for (const auto& [name, file] : files_) all.push_back(name);
  return all;
}

const MemoryFiles::File* MemoryFiles::find(const std::string& path, std::string* found) const {
  auto at = files_.find(path);
  if (at == files_.end()) {
    // With no exact name, the first entry in name order that names_match accepts is taken.
    at = files_.begin();
    while (at != files_.end() && !names_match(at->first, path)) ++at;
  }
  if (at == files_.end()) return nullptr;
  if (found) *found = at->first;
  return &at->second;
}

FILE* MemoryFiles::open_input(const char* path, std::string* found) {
  const File* file = find(path, found);
  if (!file) {
    if (found) *found = path;
    errno = ENOENT;
    return nullptr;
  }
  return open_stream(*file, false);
}

bool MemoryFiles::identify_file(FILE* file, FileIdentity* identity) const {
  auto at = open_.find(file);
  if (at == open_.end()) return false;
  *identity = FileIdentity{};
  identity->index = at->second.index;
  identity->regular = true;
  return true;
}

bool MemoryFiles::identify_path(const char* path, FileIdentity* identity) const {
  // Only exact names are identified here, unlike open_input.
  auto at = files_.find(path);
  if (at == files_.end()) return false;
  *identity = FileIdentity{};
  identity->index = at->second.index;
  identity->regular = true;
  return true;
}

bool MemoryFiles::file_length(FILE* file, uint64_t* length) const {
  auto at = open_.find(file);
  if (at == open_.end()) return false;
  *length = at->second.bytes->size();
  return true;
}

FILE* MemoryFiles::create_staging_file(char* name, size_t name_size) {
  snprintf(name, name_size, "staging in memory");
  // These bytes get no entry in files_, so they are gone once their stream closes.
  return open_stream(File{std::make_shared<std::string>(), next_index_++}, true);
}

// The replacement is a file of its own name until it is committed, as on a
// disk, so that a run that fails leaves the old file as it was.
FILE* MemoryFiles::create_replacement(const char* path, char* temporary,
                                      size_t temporary_size) {
  // E.g. out.bin with counter 0 gives out.bin.klangbau-0; the counter only rises, so a name is not
  // reused.
  int length = snprintf(temporary, temporary_size, "%s.klangbau-%d", path, next_temporary_++);
  if (length < 0 || static_cast<size_t>(length) >= temporary_size) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  put(temporary, std::string());
  // Opened from the entry in files_, so the stream writes into the bytes that commit later moves.
  return open_stream(files_[temporary], true);
}

bool MemoryFiles::close_replacement(FILE* file) {
  bool flushed = fflush(file) == 0;
#ifndef __GLIBC__
  // The staging file stands in for the bytes: they are read back.
  auto at = open_.find(file);
  if (flushed && at != open_.end()) {
    // The staging file holds what was written; the entry's bytes are replaced by reading it from
    // the start.
    std::string& bytes = *at->second.bytes;
    bytes.clear();
    rewind(file);
    char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
    flushed = !ferror(file);
  }
  // Erased before fclose, since no close callback removes this stream from open_.
  open_.erase(file);
#endif
  bool closed = fclose(file) == 0;
  return flushed && closed;
}

bool MemoryFiles::commit_replacement(const char* temporary, const char* path) {
  auto at = files_.find(temporary);
  if (at == files_.end()) {
    errno = ENOENT;
    return false;
  }
  File replacement = at->second;
  files_.erase(at);
  // Replaces any file already under path; the bytes keep their index, so the target takes on the
  // replacement's identity.
  files_[path] = replacement;
  return true;
}

void MemoryFiles::discard_replacement(const char* temporary) { files_.erase(temporary); }
