// What a run tells, as values: every phase reports its outcome as an event to
// the run's EventSink, and a refusal is a Refusal record made where it
// happens.  The renderers (report/) turn the events into the console's text
// or into JSON Lines; no phase prints anything itself.
//
// Texts are bytes as the run has them: the program's own words in UTF-8, a
// user's paths and lines as written in the user's files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The console stream a message is printed on.
enum class Stream : uint8_t { out, err };

// The file that a refusal concerns.
enum class FileRole : uint8_t { none, file_list, cv_file, sound, port, output, staging };

// "file_list", "cv_file", ...; nullptr for none.
const char* file_role_name(FileRole role);

struct Refusal {
  int status = 0;  // the whole status, also where a shell sees less
  Stream stream = Stream::err;
  std::string message;  // as printed: program text in UTF-8, user's bytes as they are
  std::string console;  // the same as the console gets it (its code page)
  FileRole file = FileRole::none;
  std::string path;  // the file as the run names it; empty for none
  int line = 0;      // 1-based line of that file at fault; 0: no line
};

// The outcome of the directive pass.
struct DirectivesRead {
  uint32_t flash_size;
  int mega_168, xmega, pad_to_12, generation4, cv_only, auto_anzahl;
};

// A sound slot as the second pass fills it.  `shares` is the earlier slot
// whose data it uses (a repeated file, or a slot repeated to fill a gap);
// -1 for a sound staged anew.
struct SlotFilled {
  int slot;
  int list_line;  // the line of the file list that names the sound
  const char* path;     // as the slot keeps it (upper-cased)
  const char* written;  // as the list writes it
  const char* opened;   // the file found for it; nullptr for shared data
  uint32_t samples;     // samples read; 0 for shared data
  uint32_t length;      // bytes in the image, padding included
  uint32_t offset;      // image offset of the first byte
  bool is22kHz;
  bool is16Bit;
  int shares;
};

// A CV and its value: one the CV file sets, or one an image's header holds.
struct CvValue {
  int cv;
  int value;
};

// Something the check finds doubtful in a sound or in the flash that the
// program accepts all the same: told as a value beside the run, it changes
// no byte of the image, no status and no console line.
enum class WarningKind : uint8_t {
  sample_rate,        // neither 11025 nor 22050 Hz: played at the wrong speed
  clipping,           // samples held at full scale
  dc_offset,          // the samples' mean far from the centre
  quiet_16_bit,       // a 16-bit peak so low that its high byte keeps little
  flash_nearly_full,  // the image fills most of the flash
};
const char* warning_kind_name(WarningKind kind);

// A warning and its figures; only those of its kind are set.
struct SoundWarning {
  WarningKind kind;
  int slot = -1;                  // the slot that staged the sound; -1: the flash
  int list_line = 0;              // the line of the file list that names it; 0: none
  const char* written = nullptr;  // the file as the list writes it
  uint32_t samples = 0;           // the sound's samples
  // sample_rate: the file's rate, and the rate the receiver plays it at.
  uint32_t rate = 0, plays_at = 0;
  // clipping: samples in runs at full scale, and the longest such run.
  uint64_t clipped_samples = 0;
  uint32_t longest_run = 0;
  // dc_offset: the mean's distance from the centre, a signed share of full scale.
  double mean_offset = 0;
  // quiet_16_bit: the peak, in dB below full scale.
  double peak_dbfs = 0;
  // flash_nearly_full: the image's bytes and the flash's.
  uint64_t used_bytes = 0;
  uint32_t max_bytes = 0;
};

struct CapacityReport {
  double used_seconds, max_seconds;
  uint64_t used_bytes;  // image bytes up to the end of the last sound
  uint32_t max_bytes;   // the flash
  bool fits;
};

// Diagnostic listings, made only when ZT_HOME is set.
struct ChainStep {  // one Fahrstufe of the three AUTO slot blocks
  int step;
  const char* path[3];
  uint8_t ni[3], pi[3];
};
struct ChainSlot {  // one slot with a sound
  int slot;
  const char* path;
  uint32_t length, offset;
  uint8_t ni;
};
struct DirectoryPageStarted {
  int slot, page;
};
struct DirectoryListed {  // a directory entry with a sound
  int slot;
  const char* path;
  bool is22kHz;
  uint32_t length, offset, address;
  uint8_t ni, pi;
  bool too_long;  // longer than an entry holds: the run is refused next
};

struct LineSettings {
  uint32_t baud_rate;
  uint8_t byte_size;
  char parity;  // N, O, E, M, S
  int stop_bits;
  bool dtr, rts;
};

enum class PauseReason : uint8_t { opening, reset, wake_up, pages, end, other };
const char* pause_reason_name(PauseReason reason);

struct PageSent {
  int shown;     // the number the console shows for it
  int sent;      // sample pages handed on so far
  int of;        // sample pages of the image
  uint64_t bytes;  // bytes on the line (serial) or in the image (file) so far
  bool last;     // the last, incomplete page
};

class EventSink {
 public:
  virtual ~EventSink() = default;

  virtual void banner() = 0;
  virtual void help(const char* usage) = 0;
  virtual void serial_port(const char* name, const char* description) = 0;
  virtual void conversion_started(const char* list_path) = 0;
  virtual void conversion_done() = 0;

  virtual void directives(const DirectivesRead& read) = 0;
  virtual void slot_filled(const SlotFilled& slot) = 0;
  virtual void capacity(const CapacityReport& report) = 0;
  virtual void sound_warning(const SoundWarning& warning) = 0;
  // Whether this sink tells warnings at all.  Measuring a sound's levels
  // costs about three instructions a sample, which a run whose renderer
  // has no words for warnings (the console) does not pay.
  virtual bool tells_warnings() const { return false; }
  virtual void chain_step(const ChainStep& step) = 0;
  virtual void chain_slot(const ChainSlot& slot) = 0;
  virtual void directory_page(const DirectoryPageStarted& page) = 0;
  virtual void directory_entry(const DirectoryListed& entry) = 0;
  // Each CV the CV file sets, in the order the file first names it, with
  // the last value it gives: the values the image's header carries.
  virtual void cv_defaults(const std::vector<CvValue>& cvs) = 0;

  virtual void port_opened(const char* device) = 0;
  virtual void line_set(const LineSettings& line) = 0;
  virtual void config_failed(const char* call, const char* text) = 0;
  virtual void write_refused(const char* operation, long code) = 0;
  virtual void pause(PauseReason reason, uint32_t milliseconds) = 0;
  virtual void reset_started(uint32_t hold_ms) = 0;
  virtual void reset_released() = 0;
  virtual void woken() = 0;

  virtual void pages_to_send(int pages, int max_pages) = 0;
  virtual void page_sent(const PageSent& page) = 0;
  virtual void checksum(uint32_t sum) = 0;
  virtual void image_written(const char* path) = 0;

  virtual void refused(const Refusal& refusal) = 0;
  virtual void ended(int status) = 0;
};
