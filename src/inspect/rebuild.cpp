#include "inspect/rebuild.h"

#include <memory>

#include "base/error_exit.h"
#include "run_state.h"
#include "image/image.h"
#include "image/image_reader.h"
#include "image/image_source.h"
#include "sound/sound.h"

namespace {

// The platform of a rebuild: sound files are looked up in the project's
// folder, and nothing waits for a key or touches a port.
class ProjectFolder : public Platform {
 public:
  explicit ProjectFolder(std::string directory)
      : directory_(std::move(directory)), system_(system_platform()) {}

  void device_name(const char*, int, char* name, size_t size) override {
    if (size > 0) name[0] = '\0';
  }
  SerialPort* open_serial(const char*, OpenFailure*) override { return nullptr; }
  void sleep_ms(uint32_t) override {}
  void wait_for_key() override {}
  bool env_present(const char*) override { return false; }
  bool file_length(FILE* file, uint64_t* length) override {
    return system_->file_length(file, length);
  }
  FILE* open_sound_file(const char* path) override {
    return system_->open_sound_file((directory_ + "/" + path).c_str());
  }

 private:
  std::string directory_;
  Platform* system_;
};

std::vector<uint8_t> whole_stream(FILE* file) {
  std::vector<uint8_t> bytes;
  fflush(file);
  rewind(file);
  uint8_t buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  return bytes;
}

void close(FILE** file) {
  if (*file) fclose(*file);
  *file = nullptr;
}

}  // namespace

Rebuild rebuild_image(const std::string& directory, const char* list_name,
                      const char* cv_name) {
  Rebuild result;
  ProjectFolder platform(directory);
  auto run = std::make_unique<RunState>();
  run->platform = &platform;
  run->list_path = list_name;
  run->cv_path = cv_name;
  run->file_list = fopen((directory + "/" + list_name).c_str(), "r");
  run->cv_file = fopen((directory + "/" + cv_name).c_str(), "r");
  // What the passes say goes to an anonymous file, shown only on a refusal.
  char messages_name[320];
  FILE* messages = create_staging_file(messages_name, sizeof messages_name);
  if (!run->file_list || !run->cv_file || !messages) {
    result.refusal = "Dateien im Ordner nicht lesbar\n";
  } else {
    run->out = run->err = messages;
    try {
      create_staging(*run);
      read_project(*run);
      // The program's own image source: the layout exists once.
      MemoryImageSink memory;
      produce_image(*run, memory);
      memory.bytes.resize(memory.bytes.size() - 2);  // the checksum
      result.image = std::move(memory.bytes);
      result.built = true;
    } catch (const RunEnded&) {
      std::vector<uint8_t> said = whole_stream(messages);
      result.refusal.assign(said.begin(), said.end());
    }
  }
  close(&run->file_list);
  close(&run->cv_file);
  close(&run->staging.file);
  close(&messages);
  return result;
}
