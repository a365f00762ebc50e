// A pseudo-terminal whose device side stands in for a serial port: the
// tests' port, the virtual receiver's and the page's.  Raw, its controlling
// side non-blocking, and its device side held open for as long as it lives,
// so that the line stays up between a programmer's open and close and no
// byte is lost when it ends.  Linux only.
#pragma once

#include <string>

class PseudoTerminal {
 public:
  // Throws std::runtime_error, naming the call that failed and why
  // ("posix_openpt: No such device").
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  int master() const { return master_; }        // -1 once hung up
  const std::string& slave_path() const { return slave_path_; }  // the port

  // Start bit, data bits, parity bit and stop bits of one byte, as the
  // program at the device side has set the line.
  int bits_per_byte() const;
  // Reads whatever is waiting, without blocking.
  void drain_into(std::string* received) const;
  // Lifts the exclusive use that a program set on the port, so that the
  // next program can open it too.
  void release_exclusive_use() const;
  // Closes the controlling side, as a pulled cable does: the port is gone.
  void hang_up();

 private:
  int master_ = -1;
  int slave_keepalive_ = -1;
  std::string slave_path_;
};
