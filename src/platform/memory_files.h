// Files held in memory, behind the platform's file services: a project's
// inputs, the staging file and the output's replacement, none of them on a
// disk.  The whole-run fuzz harness and the tests run the program on them,
// and the inspector's rebuild proves a project it has not written yet.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

class MemoryFiles {
 public:
  MemoryFiles() = default;
  // Closes what a run left open (a sound file at a refusal), as the end of
  // a process would.
  ~MemoryFiles();
  MemoryFiles(const MemoryFiles&) = delete;
  MemoryFiles& operator=(const MemoryFiles&) = delete;

  void put(const std::string& name, std::string bytes);
  void put(const std::string& name, const std::vector<uint8_t>& bytes);
  // The file's bytes; nullptr when there is no such file.
  const std::string* get(const std::string& name) const;
  std::vector<std::string> names() const;
  void clear() { files_.clear(); }

  // The services of Platform, over these files.  A name is looked up as it
  // is written, then as a file system without letter case would.
  FILE* open_input(const char* path, std::string* found = nullptr);
  bool identify_file(FILE* file, FileIdentity* identity) const;
  bool identify_path(const char* path, FileIdentity* identity) const;
  bool file_length(FILE* file, uint64_t* length) const;
  FILE* create_staging_file(char* name, size_t name_size);
  FILE* create_replacement(const char* path, char* temporary, size_t temporary_size);
  bool close_replacement(FILE* file);
  bool commit_replacement(const char* temporary, const char* path);
  void discard_replacement(const char* temporary);

  struct Stream;  // an open stream's state (memory_files.cpp)

 private:
  struct File {
    std::shared_ptr<std::string> bytes;
    uint64_t index;  // its identity: one file under every name it has
  };
  FILE* open_stream(const File& file, bool writable);
  const File* find(const std::string& path, std::string* found) const;

  std::map<std::string, File> files_;
  std::map<FILE*, File> open_;  // the streams open now, for identity and length
  uint64_t next_index_ = 1;
  int next_temporary_ = 0;
};

// A platform whose files are MemoryFiles, without a port or a console: the
// inspector's rebuild.
class MemoryPlatform : public Platform {
 public:
  explicit MemoryPlatform(MemoryFiles* files) : files_(files) {}
  void device_name(const char*, int, char* name, size_t size) override {
    if (size > 0) name[0] = '\0';
  }
  SerialPort* open_serial(const char*, OpenFailure*) override { return nullptr; }
  void sleep_ms(uint32_t) override {}
  void wait_for_key() override {}
  bool env_present(const char*) override { return false; }
  bool file_length(FILE* file, uint64_t* length) override {
    return files_->file_length(file, length);
  }
  FILE* open_sound_file(const char* path) override { return files_->open_input(path); }
  FILE* find_sound_file(const char* path, std::string* found) override {
    return files_->open_input(path, found);
  }
  FILE* open_input(const char* path) override { return files_->open_input(path); }
  bool identify_file(FILE* file, FileIdentity* identity) override {
    return files_->identify_file(file, identity);
  }
  bool identify_path(const char* path, FileIdentity* identity) override {
    return files_->identify_path(path, identity);
  }
  FILE* create_staging_file(char* name, size_t name_size) override {
    return files_->create_staging_file(name, name_size);
  }
  FILE* create_replacement(const char* path, char* temporary, size_t temporary_size) override {
    return files_->create_replacement(path, temporary, temporary_size);
  }
  bool close_replacement(FILE* file) override { return files_->close_replacement(file); }
  bool commit_replacement(const char* temporary, const char* path) override {
    return files_->commit_replacement(temporary, path);
  }
  void discard_replacement(const char* temporary) override {
    files_->discard_replacement(temporary);
  }

 private:
  MemoryFiles* files_;
};
