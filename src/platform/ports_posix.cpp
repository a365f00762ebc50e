#include "platform/ports.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>

namespace fs = std::filesystem;

static bool starts_with(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// The kernel creates ttyS0..ttyS3 whether or not a UART is there; its serial
// layer reports the UART type in sysfs, 0 meaning none was found.
static bool has_uart(const std::string& root, const std::string& name) {
  std::ifstream type_file(root + "/sys/class/tty/" + name + "/type");
  int type = 0;
  return type_file >> type && type != 0;
}

// device name (ttyUSB0) -> its /dev/serial/by-id link, which names the
// adapter and stays the same when the adapter is plugged in elsewhere.
static std::map<std::string, std::string> by_id_names(const std::string& root) {
  std::map<std::string, std::string> names;
  std::error_code error;
  for (const fs::directory_entry& link :
       fs::directory_iterator(root + "/dev/serial/by-id", error)) {
    std::error_code link_error;
    fs::path target = fs::read_symlink(link.path(), link_error);
    if (link_error) continue;
    names[target.filename().string()] =
        "/dev/serial/by-id/" + link.path().filename().string();
  }
  return names;
}

// Orders ttyACM before ttyS before ttyUSB, and ttyS2 before ttyS10.
static std::tuple<std::string, long> sort_key(const std::string& name) {
  size_t digits = name.find_first_of("0123456789");
  if (digits == std::string::npos) return {name, -1};
  return {name.substr(0, digits), std::stol(name.substr(digits, 9))};
}

std::vector<SerialPortEntry> list_serial_ports(const std::string& root) {
  std::map<std::string, std::string> stable_names = by_id_names(root);
  std::vector<std::string> found;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(root + "/dev", error)) {
    std::string name = entry.path().filename().string();
    bool usb = starts_with(name, "ttyUSB") || starts_with(name, "ttyACM");
    bool numbered = starts_with(name, "ttyS") && name.size() > 4 &&
                    std::isdigit(static_cast<unsigned char>(name[4]));
    if (usb || (numbered && has_uart(root, name))) found.push_back(name);
  }
  std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
    return sort_key(a) < sort_key(b);
  });
  std::vector<SerialPortEntry> ports;
  for (const std::string& name : found) {
    auto stable = stable_names.find(name);
    ports.push_back({"/dev/" + name, stable == stable_names.end() ? "" : stable->second});
  }
  return ports;
}
