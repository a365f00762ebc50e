// The virtual receiver inside the server: a pseudo-terminal whose device
// side is the port a run programs, read at the rate of a 38400-baud line so
// that a trial run takes the time a receiver would.  Each run that picks the
// virtual receiver gets its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pseudo_terminal.h"
#include "receiver_decode.h"

class VirtualLine {
 public:
  explicit VirtualLine(int baud = 38400);
  ~VirtualLine();
  VirtualLine(const VirtualLine&) = delete;
  VirtualLine& operator=(const VirtualLine&) = delete;

  bool ready() const { return terminal_ != nullptr; }
  const std::string& device() const { return device_path_; }  // the port to program

  // The bytes the line has carried so far.  A programmer's count runs ahead
  // of it by what the terminal's buffer holds (many kilobytes).
  uint64_t carried() const { return carried_; }

  // Once the programmer has ended: takes what is still on its way (at the
  // line's rate, unless the run was cancelled), stops reading and decodes
  // what arrived for a flash of `flash_size` bytes.
  ReceivedStream finish(uint32_t flash_size, bool at_line_rate);

 private:
  void take_bytes();

  int baud_;
  std::unique_ptr<PseudoTerminal> terminal_;  // null when none could be opened
  std::string device_path_;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> carried_{0};
  std::mutex mutex_;
  std::vector<uint8_t> stream_;
  std::thread reader_;
};
