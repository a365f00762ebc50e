/*
 * Opens a pseudo-terminal pair in the constructor, keeps both ends open, sets the line raw and
 * makes the controlling side non-blocking. The other methods read through the controlling
 * descriptor, or query and change the line through the kept device-side descriptor. hang_up closes
 * only the controlling side, and master() gives -1 after that.
 */
#include "pseudo_terminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

std::runtime_error failure(const char* call) {
  return std::runtime_error(std::string(call) + ": " + strerror(errno));
}

}  // namespace

PseudoTerminal::PseudoTerminal() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) throw failure("posix_openpt");
  char name[128];
  const char* failed = grantpt(master_) != 0                       ? "grantpt"
                       : unlockpt(master_) != 0                    ? "unlockpt"
                       : ptsname_r(master_, name, sizeof name) != 0 ? "ptsname_r"
                                                                   : nullptr;
  if (!failed) {
    slave_path_ = name;
    slave_keepalive_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_keepalive_ < 0) failed = "open";
  }
  if (failed) {
    // Built before close(), which may change errno.
    std::runtime_error error = failure(failed);
    close(master_);
    throw error;
  }
  struct termios tio;
  if (tcgetattr(slave_keepalive_, &tio) == 0) {
    cfmakeraw(&tio);
    tcsetattr(slave_keepalive_, TCSANOW, &tio);
  }
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PseudoTerminal::~PseudoTerminal() {
  close(slave_keepalive_);
  if (master_ >= 0) close(master_);
}

int PseudoTerminal::bits_per_byte() const {
  struct termios tio;
  // If the attributes cannot be read it counts 10, as for 8 data bits, no parity and one stop bit.
  if (tcgetattr(slave_keepalive_, &tio) != 0) return 10;
  int data = (tio.c_cflag & CSIZE) == CS5   ? 5
             : (tio.c_cflag & CSIZE) == CS6 ? 6
             : (tio.c_cflag & CSIZE) == CS7 ? 7
                                            : 8;
  // For 8N1 that is 1 + 8 + 0 + 1 = 10; for 7E2 it is 1 + 7 + 1 + 2 = 11.
  return 1 + data + ((tio.c_cflag & PARENB) ? 1 : 0) + ((tio.c_cflag & CSTOPB) ? 2 : 1);
}

void PseudoTerminal::drain_into(std::string* received) const {
  char buffer[4096];
  for (;;) {
    ssize_t n = read(master_, buffer, sizeof buffer);
    // On the non-blocking descriptor, having nothing waiting ends the loop with -1 instead of
    // blocking.
    if (n <= 0) return;
    received->append(buffer, static_cast<size_t>(n));
  }
}

void PseudoTerminal::release_exclusive_use() const { ioctl(slave_keepalive_, TIOCNXCL); }

void PseudoTerminal::hang_up() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}
