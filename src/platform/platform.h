// The few operating-system services the program needs, behind one small
// interface: the serial port, pauses, the console key wait, the environment
// and the files a run reads and writes; files.h keeps the user's files safe.
// Everything above this layer is portable.
//
// Implementations: platform_posix.cpp (termios), platform_win32.cpp (the
// Windows communications API) and, for tests, fake_platform.h, which records
// every line change, byte and pause on a virtual clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/files.h"

enum class Parity : uint8_t { none, odd, even, mark, space };
enum class StopBits : uint8_t { one, one_and_a_half, two };

// The port settings the program edits.
struct LineConfig {
  uint32_t baud_rate = 0;
  uint8_t byte_size = 0;
  Parity parity = Parity::none;
  StopBits stop_bits = StopBits::one;
  bool cts_flow = false;  // CTS output flow control
  bool dtr = false;
  bool rts = false;
};

// Completion routine of a serial write.  It runs on the program's own thread,
// only inside SerialPort::wait_alertable, once for every accepted write.
using WriteCompletion = void (*)(void* context, uint32_t error_code,
                                 uint32_t bytes_transferred);

class SerialPort {
 public:
  virtual ~SerialPort() = default;

  // Read-edit-write of the line settings.  write_config returns non-zero on
  // success (the system's own result, passed on as the run's exit status).
  virtual void read_config(LineConfig* config) = 0;
  virtual int write_config(const LineConfig& config) = 0;

  // Issues a write.  true: accepted, `done` will be called once for it inside
  // a later wait_alertable.  false: refused, last_error() tells why and no
  // completion will come.  The bytes must stay untouched until `done` ran.
  virtual bool start_write(const uint8_t* bytes, uint32_t count,
                           WriteCompletion done, void* context) = 0;

  // Sleeps without time limit until a completion routine has run.
  virtual void wait_alertable() = 0;

  virtual long last_error() = 0;

  // Clears the port's error state so that it accepts writes again.
  virtual void clear_errors() = 0;

  // Whether the device has gone away (cable pulled, adapter reset): a write,
  // configuration or completion failed with an error that says so, and
  // last_error() holds it.  Nothing sent from then on reaches a receiver.
  virtual bool gone() = 0;

  // The first configuration call that failed ("tcsetattr", "SetCommConfig",
  // ...) since the last question, with its error code; nullptr when none did.
  const char* take_config_failure(long* code) {
    const char* call = config_failure_;
    *code = config_error_;
    config_failure_ = nullptr;
    return call;
  }

  // Gives up the exclusive use of the port and closes it.  The modem lines
  // keep their levels.
  virtual void release() = 0;

 protected:
  // For the implementations: reading or writing the line settings failed.  A
  // refused modem-line change is no such failure (a pseudo-terminal has no
  // modem lines).
  void note_config_failure(const char* call, long code) {
    if (config_failure_) return;
    config_failure_ = call;
    config_error_ = code;
  }

 private:
  const char* config_failure_ = nullptr;
  long config_error_ = 0;
};

// Why a port did not open: the code printed in "Open %s: Error %ld" and an
// optional second line that explains it to the user (empty when none).
struct OpenFailure {
  long code = 0;
  char explanation[256] = {};
};

class Platform {
 public:
  virtual ~Platform() = default;

  // The device that the port text of the command line names.  `port_text` is
  // the first argument without its reset letter, `port_number` the number it
  // gives (3 for 3 or COM3), 0 for a device's path.  Writes the name used in
  // messages into `name`.
  virtual void device_name(const char* port_text, int port_number, char* name,
                           size_t name_size) = 0;

  // Opens the device for exclusive writing.  nullptr on failure.  The port is
  // owned by the platform and lives until the process ends.
  virtual SerialPort* open_serial(const char* name, OpenFailure* failure) = 0;

  // Pauses the thread.  Bytes already written reach the line first.
  virtual void sleep_ms(uint32_t milliseconds) = 0;

  // Waits for one key press and echoes it, when there is a console to read;
  // KEY_WAIT_PROMPT on stderr first says so.
  virtual void wait_for_key() = 0;

  // Whether the environment variable exists, its name compared without
  // regard to case.
  virtual bool env_present(const char* name) = 0;

  // Length of an open file in bytes, without moving its stream.
  virtual bool file_length(FILE* file, uint64_t* length) = 0;

  // Opens a sound file for binary reading, as open_input_file does (never a
  // FIFO or device).  Where the file system tells letter case apart, a path
  // written for one that does not still opens.
  virtual FILE* open_sound_file(const char* path) = 0;

  // open_sound_file, which also tells the path under which the file was
  // found; where the platform looks nothing up, that is `path` itself.
  virtual FILE* find_sound_file(const char* path, std::string* found) {
    *found = path;
    return open_sound_file(path);
  }

  // The files a run reads and writes, as files.h describes them: an input
  // opened for binary reading, a file's identity, the staging file and the
  // output's replacement.  By default they are the system's files, with
  // every safety rule of files.h; a platform may serve them otherwise (from
  // memory), as the tests and the inspector's rebuild do.
  virtual FILE* open_input(const char* path) { return ::open_input_file(path); }
  virtual bool identify_file(FILE* file, FileIdentity* identity) {
    return ::identify_file(file, identity);
  }
  virtual bool identify_path(const char* path, FileIdentity* identity) {
    return ::identify_path(path, identity);
  }
  virtual FILE* create_staging_file(char* name, size_t name_size) {
    return ::create_staging_file(name, name_size);
  }
  virtual FILE* create_replacement(const char* path, char* temporary, size_t temporary_size) {
    return ::create_replacement(path, temporary, temporary_size);
  }
  virtual bool close_replacement(FILE* file) { return ::close_replacement(file); }
  virtual bool commit_replacement(const char* temporary, const char* path) {
    return ::commit_replacement(temporary, path);
  }
  virtual void discard_replacement(const char* temporary) { ::discard_replacement(temporary); }
};

// Without it an error exit on a terminal would look like a hang.
inline constexpr const char* KEY_WAIT_PROMPT = "Weiter mit einer beliebigen Taste ... ";

// The platform the program runs on.
Platform* system_platform();

// The program's message texts are written in UTF-8.  Returns `format` as the
// console expects it: unchanged on POSIX, code page 437 on Windows.  Only
// format strings pass through here, never user data such as paths.
const char* console_format(const char* format, char* buffer, size_t size);
