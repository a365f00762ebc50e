/*
 * Builds an image from an in-memory file list and CV file by running the program's own passes on a
 * MemoryPlatform over the given files. Everything the passes print goes to a staging file. A pass
 * that ends the run throws RunEnded, and that file's text becomes the refusal. The run's files and
 * the message file are closed on both paths.
 */
#include "inspect/rebuild.h"

#include <memory>

#include "base/error_exit.h"
#include "run_state.h"
#include "image/image.h"
#include "image/image_source.h"
#include "sound/sound.h"

namespace {

// Flushes before rewinding so that text still buffered is read too, then appends 64 KiB chunks
// until fread returns zero.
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

Rebuild rebuild_image(MemoryFiles& files, const char* list_name, const char* cv_name) {
  Rebuild result;
  MemoryPlatform platform(&files);
  auto run = std::make_unique<RunState>();
  run->platform = &platform;
  run->list_path = list_name;
  run->cv_path = cv_name;
  run->file_list = platform.open_input(list_name);
  run->cv_file = platform.open_input(cv_name);
  // What the passes say goes to a file of its own, shown only on a refusal.
  char messages_name[320];
  FILE* messages = platform.create_staging_file(messages_name, sizeof messages_name);
  if (!run->file_list || !run->cv_file || !messages) {
    // Any one of the three files failing to open gives this refusal, and no pass runs.
    result.refusal = "Dateien nicht lesbar\n";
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
      // Reached when a pass ends the run; built stays false and the image stays empty.
      std::vector<uint8_t> said = whole_stream(messages);
      result.refusal.assign(said.begin(), said.end());
    }
  }
  close_run_files(*run);
  close(&messages);
  return result;
}
