#include "virtual_line.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// Start bit, data bits, parity bit and stop bits, as the port is set now.
int bits_per_byte(int device) {
  struct termios tio;
  if (tcgetattr(device, &tio) != 0) return 10;
  int data = (tio.c_cflag & CSIZE) == CS5   ? 5
             : (tio.c_cflag & CSIZE) == CS6 ? 6
             : (tio.c_cflag & CSIZE) == CS7 ? 7
                                            : 8;
  return 1 + data + ((tio.c_cflag & PARENB) ? 1 : 0) + ((tio.c_cflag & CSTOPB) ? 2 : 1);
}

}  // namespace

VirtualLine::VirtualLine(int baud) : baud_(baud) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) return;
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
    close(master_);
    master_ = -1;
    return;
  }
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) {
    close(master_);
    master_ = -1;
    return;
  }
  device_path_ = name;
  device_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  struct termios tio;
  if (device_ >= 0 && tcgetattr(device_, &tio) == 0) {
    cfmakeraw(&tio);
    tcsetattr(device_, TCSANOW, &tio);
  }
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  reader_ = std::thread(&VirtualLine::take_bytes, this);
}

VirtualLine::~VirtualLine() {
  stopping_ = true;
  if (reader_.joinable()) reader_.join();
  if (device_ >= 0) close(device_);
  if (master_ >= 0) close(master_);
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
    ssize_t got = read(master_, buffer, sizeof buffer);
    if (got <= 0) {
      struct pollfd fd = {master_, POLLIN, 0};
      poll(&fd, 1, 50);
      idle = true;
      continue;
    }
    double seconds = static_cast<double>(got) * bits_per_byte(device_) / baud_;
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
  // The programmer has ended; what it wrote last may still wait in the
  // terminal.  The line's pace is kept until none is left.
  while (at_line_rate) {
    struct pollfd fd = {master_, POLLIN, 0};
    if (poll(&fd, 1, 0) <= 0 || !(fd.revents & POLLIN)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stopping_ = true;
  if (reader_.joinable()) reader_.join();
  uint8_t buffer[4096];
  for (ssize_t got; (got = read(master_, buffer, sizeof buffer)) > 0;)
    stream_.insert(stream_.end(), buffer, buffer + got);
  return decode_stream(stream_, flash_size);
}
