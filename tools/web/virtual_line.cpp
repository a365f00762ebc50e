#include "virtual_line.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

using Clock = std::chrono::steady_clock;

VirtualLine::VirtualLine(int baud) : baud_(baud) {
  try {
    terminal_ = std::make_unique<PseudoTerminal>();
  } catch (const std::runtime_error&) {
    return;  // not ready(): the run says so
  }
  device_path_ = terminal_->slave_path();
  reader_ = std::thread(&VirtualLine::take_bytes, this);
}

VirtualLine::~VirtualLine() {
  stopping_ = true;
  if (reader_.joinable()) reader_.join();
}

// Takes a few bytes at a time, and no faster than the line carries them.
void VirtualLine::take_bytes() {
  Clock::time_point free_at = Clock::now();
  bool idle = true;  // nothing was waiting when the line last became free
  while (!stopping_) {
    auto now = Clock::now();
    if (now < free_at) {
      std::this_thread::sleep_until(std::min(free_at, now + std::chrono::milliseconds(50)));
      continue;
    }
    uint8_t buffer[32];  // under 10 ms of the line at 38400 baud
    ssize_t got = read(terminal_->master(), buffer, sizeof buffer);
    if (got <= 0) {
      struct pollfd fd = {terminal_->master(), POLLIN, 0};
      poll(&fd, 1, 50);
      idle = true;
      continue;
    }
    double seconds = static_cast<double>(got) * terminal_->bits_per_byte() / baud_;
    // A busy line goes on from where it was; an idle one starts now.
    free_at = (idle ? now : free_at) +
              std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    idle = false;
    carried_ += static_cast<uint64_t>(got);
    std::lock_guard<std::mutex> lock(mutex_);
    stream_.insert(stream_.end(), buffer, buffer + got);
  }
}

ReceivedStream VirtualLine::finish(uint32_t flash_size, bool at_line_rate) {
  if (!terminal_) return decode_stream(stream_, flash_size);
  // The programmer has ended; what it wrote last may still wait in the
  // terminal.  The line's pace is kept until none is left.
  while (at_line_rate) {
    struct pollfd fd = {terminal_->master(), POLLIN, 0};
    if (poll(&fd, 1, 0) <= 0 || !(fd.revents & POLLIN)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stopping_ = true;
  if (reader_.joinable()) reader_.join();
  uint8_t buffer[4096];
  for (ssize_t got; (got = read(terminal_->master(), buffer, sizeof buffer)) > 0;)
    stream_.insert(stream_.end(), buffer, buffer + got);
  return decode_stream(stream_, flash_size);
}
