/*
 * Test helpers on the host: temporary directories that can be written, read and snapshotted;
 * console capture through temporary FILE streams; in-process runs of run_klangbau with those
 * streams as its console; and WAV and hex helpers. run_in_process and run_in_memory share
 * run_with_console, which builds argv, runs the program, closes the files the run left open and
 * reads back what it printed. TestRun keeps the same kind of console for tests that drive a
 * RunState step by step.
 */
#include "testing/testing.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "driver/run.h"
#include "platform/files.h"
#include "platform/platform.h"

TempDir::TempDir() {
  // A name no other directory has: creating it is the test.
  std::random_device random;
  // create_directory returns false when the name exists, so a clash only costs another attempt;
  // after 100 attempts the constructor throws.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("klangbau-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(path)) {
      path_ = path.generic_string();
      return;
    }
  }
  throw std::runtime_error("no temporary directory");
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(const std::string& name, const std::string& content) const {
  // Binary mode writes the bytes unchanged, so "\r\n" and a Ctrl-Z reach the file as given.
  std::ofstream(file(name), std::ios::binary) << content;
}

void TempDir::write(const std::string& name,
                    const std::vector<uint8_t>& content) const {
  std::ofstream(file(name), std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()),
             static_cast<std::streamsize>(content.size()));
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string contents_of(FILE* stream) {
  std::string text;
  // Flushed and rewound, the stream is read from its start, so repeated calls return everything
  // printed so far.
  fflush(stream);
  rewind(stream);
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, n);
  return text;
}

std::string TempDir::read(const std::string& name) const { return read_file(file(name)); }

bool TempDir::exists(const std::string& name) const {
  return std::filesystem::exists(file(name));
}

std::map<std::string, std::string> TempDir::snapshot() const {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path_)) {
    std::string name = fs::relative(entry.path(), path_).generic_string();
    // Symlinks are tested first because is_directory and is_regular_file look through a link; a
    // link is recorded by its target instead.
    if (entry.is_symlink())
      entries[name] = "-> " + fs::read_symlink(entry.path()).string();
    else if (entry.is_directory())
      entries[name] = "<dir>";
    else if (!entry.is_regular_file())
      entries[name] = "<special>";  // a FIFO is never read: it would block
    else {
      std::string content = read_file(entry.path().string());
      // Size and hash keep a failed comparison readable.
      entries[name] = std::to_string(content.size()) + " bytes, hash " +
                      std::to_string(std::hash<std::string>()(content));
    }
  }
  return entries;
}

std::string with_staging_masked(const std::string& text) {
  // Masks a staging path, meaning any run of non-blank characters ending in /klangtmp- and six
  // letters or digits. For example, "/tmp/d/klangtmp-Ab12Cd" becomes "{staging}", so expected
  // output need not know the random name.
  static const std::regex staging_name("[^ \n]*/klangtmp-[A-Za-z0-9]{6}");
  return std::regex_replace(text, staging_name, "{staging}");
}

namespace {

// One run of the program over `result`'s platform, with `out` and `err` as
// its console.
void run_with_console(InProcessRun* result, FILE* out, FILE* err,
                      const std::vector<std::string>& args) {
  RunState& run = *result->run;
  run.platform = &result->platform;
  run.out = out;
  run.err = err;
  std::vector<std::string> strings = {"klangbau"};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers point into `strings`, which outlives the call, and argv ends with a null pointer
  // as main's does.
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  result->status = run_klangbau(run, static_cast<int>(strings.size()), argv.data());
  // Files a run leaves open are closed at the end of the process; here, at
  // the end of the run.
  for (FILE** file : {&run.file_list, &run.cv_file, &run.output_file, &run.staging.file})
    if (*file) {
      fclose(*file);
      *file = nullptr;
    }
  // The console is read back before its two streams are closed.
  result->out = contents_of(run.out);
  result->err = contents_of(run.err);
  fclose(run.out);
  fclose(run.err);
}

}  // namespace

void run_in_process(InProcessRun* result, const std::string& directory,
                    const std::vector<std::string>& args) {
  std::filesystem::path previous = std::filesystem::current_path();
  // The working directory is process-wide: relative paths in `args` resolve in `directory`, and
  // the previous directory is restored after the run.
  std::filesystem::current_path(directory);
  run_with_console(result, tmpfile(), tmpfile(), args);
  std::filesystem::current_path(previous);
}

void run_in_memory(InProcessRun* result, MemoryFiles& files,
                   const std::vector<std::string>& args) {
  result->platform.memory = &files;
  char name[64];
  // Both console streams are created in the memory files, and the names written into `name` are
  // not kept.
  FILE* out = files.create_staging_file(name, sizeof name);
  FILE* err = files.create_staging_file(name, sizeof name);
  run_with_console(result, out, err, args);
}

TestRun::TestRun() {
  run_->platform = &platform;
  // The console streams are temporary files that stay open until the destructor, so out() and
  // err() can read them at any time.
  run_->out = tmpfile();
  run_->err = tmpfile();
}

TestRun::~TestRun() {
  fclose(run_->out);
  fclose(run_->err);
}

std::string TestRun::out() { return contents_of(run_->out); }
std::string TestRun::err() { return contents_of(run_->err); }

std::string console_text(const std::string& utf8) {
  std::vector<char> buffer(utf8.size() + 1);
  return console_format(utf8.c_str(), buffer.data(), buffer.size());
}

std::string system_text(long code) {
  char text[256];
  return system_error_text(code, text, sizeof text);
}

FILE* file_with(const std::string& content) {
  FILE* file = tmpfile();
  // Rewound so that the reader starts at the first byte of `content`.
  fwrite(content.data(), 1, content.size(), file);
  rewind(file);
  return file;
}

std::string hex(const std::string& bytes) {
  std::string text;
  char two[4];
  for (unsigned char b : bytes) {
    // Two hex digits and a space per byte, the last one included: "\x01A" gives "01 41 ".
    snprintf(two, sizeof two, "%02x ", b);
    text += two;
  }
  return text;
}

static void put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}

static void put32(std::vector<uint8_t>& v, uint32_t x) {
  put16(v, static_cast<uint16_t>(x));
  put16(v, static_cast<uint16_t>(x >> 16));
}

std::vector<uint8_t> make_wav(uint32_t sample_rate, uint16_t bits,
                              uint16_t channels,
                              const std::vector<uint8_t>& data) {
  // 8-bit mono gives an align of 1 and a byte rate equal to the sample rate; 16-bit mono gives an
  // align of 2.
  uint16_t block_align = static_cast<uint16_t>(channels * bits / 8);
  std::vector<uint8_t> wav = {'R', 'I', 'F', 'F'};
  // The 36 counts "WAVE", the 8-byte fmt header, its 16-byte record and the 8-byte data header; no
  // pad byte is added for odd data.
  put32(wav, static_cast<uint32_t>(36 + data.size()));
  wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(wav, 16);
  put16(wav, 1);
  put16(wav, channels);
  put32(wav, sample_rate);
  put32(wav, sample_rate * block_align);
  put16(wav, block_align);
  put16(wav, bits);
  wav.insert(wav.end(), {'d', 'a', 't', 'a'});
  put32(wav, static_cast<uint32_t>(data.size()));
  wav.insert(wav.end(), data.begin(), data.end());
  return wav;
}
