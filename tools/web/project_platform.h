// The platform on which the server runs klangbau's core for a tab's
// project: a check, and the image whose slots the page plays.  The
// project's files are read from the disk as the program reads them (never a
// FIFO or a device), a relative sound name from the project's folder, which
// is not the server's working folder; the staging file is in memory; there
// is no port and no console.  Each file opened is a point where a stop ends
// the run.  A file edited in the page is read from memory instead.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "platform/memory_files.h"
#include "platform/platform.h"
#include "web_text.h"

class ProjectPlatform : public Platform {
 public:
  // `edited`: the bytes of files edited in the page, by their names as the
  // run opens them.
  ProjectPlatform(const std::string& folder, const std::map<std::string, std::string>& edited,
                  std::function<void()> stop_point)
      : folder_(native_name(folder) + "/"), stop_point_(std::move(stop_point)) {
    for (const auto& [path, bytes] : edited) memory_.put(native_name(path), bytes);
  }

  void device_name(const char*, int, char* name, size_t size) override {
    if (size > 0) name[0] = '\0';
  }
  SerialPort* open_serial(const char*, OpenFailure*) override { return nullptr; }
  void sleep_ms(uint32_t) override {}
  void wait_for_key() override {}
  bool env_present(const char* name) override { return system_->env_present(name); }

  bool file_length(FILE* file, uint64_t* length) override {
    return memory_.file_length(file, length) || system_->file_length(file, length);
  }
  FILE* open_input(const char* path) override {
    stop_point_();
    if (memory_.get(path)) return memory_.open_input(path);
    return system_->open_input(path);
  }
  FILE* open_sound_file(const char* path) override {
    std::string found;
    return find_sound_file(path, &found);
  }
  FILE* find_sound_file(const char* path, std::string* found) override;
  bool identify_file(FILE* file, FileIdentity* identity) override {
    return memory_.identify_file(file, identity) || system_->identify_file(file, identity);
  }
  bool identify_path(const char* path, FileIdentity* identity) override {
    return system_->identify_path(path, identity);
  }
  FILE* create_staging_file(char* name, size_t name_size) override {
    return memory_.create_staging_file(name, name_size);
  }
  // A check writes no image; these only keep it in memory if one ever did.
  FILE* create_replacement(const char* path, char* temporary, size_t temporary_size) override {
    return memory_.create_replacement(path, temporary, temporary_size);
  }
  bool close_replacement(FILE* file) override { return memory_.close_replacement(file); }
  bool commit_replacement(const char* temporary, const char* path) override {
    return memory_.commit_replacement(temporary, path);
  }
  void discard_replacement(const char* temporary) override {
    memory_.discard_replacement(temporary);
  }

 private:
  Platform* system_ = system_platform();
  MemoryFiles memory_;
  std::string folder_;
  std::function<void()> stop_point_;
};
