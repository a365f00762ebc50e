// Helpers shared by the tests: temporary directories, files and a whole run
// driven in-process over the fake platform, on every platform.  The real
// programs run as child processes are in testing/processes.h.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error_exit.h"
#include "run_state.h"
#include "platform/fake_platform.h"

// The whole content of a file, by path or as an open stream (read from
// its start, after a flush).
std::string read_file(const std::string& path);

std::string contents_of(FILE* stream);

// A fresh directory under /tmp, removed with its contents at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& content) const;
  void write(const std::string& name, const std::vector<uint8_t>& content) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  // Every entry below the directory by its relative name: a file with the
  // size and hash of its content, a folder as "<dir>", a symbolic link as "-> target", a FIFO
  // or device as "<special>".  Equal
  // snapshots mean that nothing was changed, added or left behind.
  std::map<std::string, std::string> snapshot() const;

 private:
  std::string path_;
};

// A whole run inside the test over the fake platform, in `directory`.
struct InProcessRun {
  std::unique_ptr<RunState> run = std::make_unique<RunState>();
  FakePlatform platform;
  int status = -1;
  std::string out;
  std::string err;
};
void run_in_process(InProcessRun* result, const std::string& directory,
                    const std::vector<std::string>& args);
// The same run on files held in memory, its console too: no disk at all.
void run_in_memory(InProcessRun* result, MemoryFiles& files,
                   const std::vector<std::string>& args);

// A RunState over the fake platform with its console streams in files, for
// driving one phase of a run.
class TestRun {
 public:
  TestRun();
  ~TestRun();
  RunState& run() { return *run_; }
  FakePlatform platform;

  // Runs `phase`.  Returns the status of its error exit, or -1 when it
  // returned normally.
  template <typename Phase>
  int attempt(Phase phase) {
    try {
      phase();
      return -1;
    } catch (const RunEnded& ended) {
      return ended.status;
    }
  }
  std::string out();
  std::string err();

 private:
  std::unique_ptr<RunState> run_ = std::make_unique<RunState>();
};

// `utf8` as the console shows the program's messages: as it is on Linux, in
// code page 437 on Windows.
std::string console_text(const std::string& utf8);

// The system's text for an error code of the serial port, as messages give it
// (errno on Linux, GetLastError on Windows).
std::string system_text(long code);

// A temporary file holding `content`, positioned at its start.
FILE* file_with(const std::string& content);

// `text` with the name of each staging file ("/tmp/klangtmp-AbC123") written
// as "{staging}": the name is unique to each run.
std::string with_staging_masked(const std::string& text);

// "24 80 11 " for the bytes 0x24 0x80 0x11: byte strings that compare
// readably in a failed expectation.
std::string hex(const std::string& bytes);

// Little-endian WAV file of the given format with `data` as its data chunk.
std::vector<uint8_t> make_wav(uint32_t sample_rate, uint16_t bits,
                              uint16_t channels,
                              const std::vector<uint8_t>& data);
