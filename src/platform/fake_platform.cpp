/*
 * Implements the test platform: a serial port that records every configuration change, write,
 * refusal, completion and pause as a FakeEvent stamped with the platform's virtual clock. The port
 * holds a pointer to FakePlatform::clock_ms, and only sleep_ms advances that clock. A write either
 * is refused at once or stays outstanding until wait_alertable runs its completion routine on the
 * same thread. File services go to the in-memory files when `memory` is set, and otherwise to the
 * real platform.
 */
#include "platform/fake_platform.h"

#include <strings.h>

#include <cstdio>
#include <stdexcept>


void FakeSerialPort::read_config(LineConfig* config) { *config = current; }

// The console is flushed first so that ftell counts what is still buffered. That places each
// message between the events around it.
void FakeSerialPort::record(FakeEvent event) {
  event.time_ms = *clock_;
  if (console) {
    fflush(console);
    event.console_length = ftell(console);
  }
  events.push_back(event);
}

// `current` is updated before the gone check, so later events show the new settings even when this
// write fails.
int FakeSerialPort::write_config(const LineConfig& config) {
  current = config;
  record(FakeEvent{FakeEvent::config_write, *clock_, config, {}});
  size_t index = config_writes_++;
  if (gone_now()) {
    last_error_ = lost_code;
    return 0;
  }
  // Results are looked up by write index, falling back to config_result past the list's end. With
  // {1, 0}, the second write fails and the third returns config_result.
  int result = index < config_results.size() ? config_results[index] : config_result;
  if (result == 0 && failing_config_call) {
    last_error_ = config_error;
    note_config_failure(failing_config_call, config_error);
  }
  return result;
}

bool FakeSerialPort::start_write(const uint8_t* bytes, uint32_t count,
                                 WriteCompletion done, void* context) {
  int index = writes_++;
  // The default of -1 matches no index. From lost_at_ms on, every write is refused.
  bool refused = index == refuse_write || gone_now();
  FakeEvent event{refused ? FakeEvent::write_refused : FakeEvent::write_started,
                  *clock_, current, std::vector<uint8_t>(bytes, bytes + count)};
  record(event);
  if (refused) {
    // When the device is gone, lost_code takes precedence over refuse_code.
    last_error_ = gone_now() ? lost_code : refuse_code;
    return false;
  }
  // One slot holds the outstanding write; a later start_write replaces these fields.
  outstanding_ = true;
  // Only the write whose index equals fail_completion gets the error code.
  outstanding_code_ = index == fail_completion ? completion_code : 0;
  outstanding_count_ = count;
  done_ = done;
  context_ = context;
  return true;
}

void FakeSerialPort::wait_alertable() {
  // The real wait would sleep forever; a test should fail instead.
  if (!outstanding_) throw std::logic_error("alertable wait with no write outstanding");
  // The completion is stamped at the current clock and runs inside this call, so "done" shares the
  // write's time.
  outstanding_ = false;
  FakeEvent event{FakeEvent::completion, *clock_, current, {}};
  event.code = outstanding_code_;
  record(event);
  done_(context_, outstanding_code_, outstanding_count_);
}

void FakeSerialPort::clear_errors() {
  record(FakeEvent{FakeEvent::clear_errors, *clock_, current, {}});
}

// Refused writes are left out.
std::vector<uint8_t> FakeSerialPort::bytes_sent() const {
  std::vector<uint8_t> all;
  for (const FakeEvent& event : events)
    if (event.kind == FakeEvent::write_started)
      all.insert(all.end(), event.bytes.begin(), event.bytes.end());
  return all;
}

void FakePlatform::device_name(const char* port_text, int port_number,
                               char* name, size_t name_size) {
  // A name starting with '/' is used as given; otherwise it is "COM" plus the number, e.g. 3 gives
  // "COM3".
  if (port_text[0] == '/')
    snprintf(name, name_size, "%s", port_text);
  else
    snprintf(name, name_size, "COM%d", port_number);
}

SerialPort* FakePlatform::open_serial(const char* name, OpenFailure* failure) {
  // The name is kept before the outcome is known, so a test sees what was tried even when the open
  // fails.
  opened_name = name;
  if (!port_opens) {
    failure->code = open_error;
    snprintf(failure->explanation, sizeof failure->explanation, "%s",
             open_explanation.c_str());
    return nullptr;
  }
  return &port;
}

void FakePlatform::sleep_ms(uint32_t milliseconds) {
  // The pause is stamped at its start and then the clock advances: a 500 ms pause at @0 puts the
  // next event at @500.
  FakeEvent event{FakeEvent::pause, clock_ms, port.current, {}};
  event.milliseconds = milliseconds;
  port.record(event);
  clock_ms += milliseconds;
}

bool FakePlatform::env_present(const char* name) {
  // The comparison ignores case, so "path" finds "PATH".
  for (const std::string& present : environment)
    if (strcasecmp(present.c_str(), name) == 0) return true;
  return false;
}

bool FakePlatform::file_length(FILE* file, uint64_t* length) {
  if (memory) return memory->file_length(file, length);
  return system_platform()->file_length(file, length);
}

FILE* FakePlatform::open_sound_file(const char* path) {
  std::string found;
  // The name that was found is dropped.
  return find_sound_file(path, &found);
}

FILE* FakePlatform::find_sound_file(const char* path, std::string* found) {
  if (memory) return memory->open_input(path, found);
  return system_platform()->find_sound_file(path, found);
}

FILE* FakePlatform::open_input(const char* path) {
  return memory ? memory->open_input(path) : Platform::open_input(path);
}

bool FakePlatform::identify_file(FILE* file, FileIdentity* identity) {
  return memory ? memory->identify_file(file, identity) : Platform::identify_file(file, identity);
}

bool FakePlatform::identify_path(const char* path, FileIdentity* identity) {
  return memory ? memory->identify_path(path, identity) : Platform::identify_path(path, identity);
}

FILE* FakePlatform::create_staging_file(char* name, size_t name_size) {
  return memory ? memory->create_staging_file(name, name_size)
                : Platform::create_staging_file(name, name_size);
}

FILE* FakePlatform::create_replacement(const char* path, char* temporary,
                                       size_t temporary_size) {
  return memory ? memory->create_replacement(path, temporary, temporary_size)
                : Platform::create_replacement(path, temporary, temporary_size);
}

bool FakePlatform::close_replacement(FILE* file) {
  return memory ? memory->close_replacement(file) : Platform::close_replacement(file);
}

bool FakePlatform::commit_replacement(const char* temporary, const char* path) {
  return memory ? memory->commit_replacement(temporary, path)
                : Platform::commit_replacement(temporary, path);
}

void FakePlatform::discard_replacement(const char* temporary) {
  if (memory) return memory->discard_replacement(temporary);
  Platform::discard_replacement(temporary);
}
