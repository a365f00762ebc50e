// The serial ports the machine has, found without opening any of them: a
// numbered port may be the machine's console, and opening it could disturb it.
#pragma once

#include <string>
#include <vector>

struct SerialPortEntry {
  std::string name;         // what the command line takes: /dev/ttyUSB0, COM3
  std::string description;  // a stable or friendlier name; may be empty
};

// Sorted by kind and number.  `root` is prefixed to every system path
// (/dev, /sys), so that tests can hand in a fake device tree; "" is the
// machine's own.  Windows reads the registry and ignores it.
std::vector<SerialPortEntry> list_serial_ports(const std::string& root);
