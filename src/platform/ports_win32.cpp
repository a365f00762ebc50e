#include "platform/ports.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>

// The number of "COM12", for ordering COM2 before COM12.
static long com_number(const std::string& name) {
  return name.size() > 3 ? std::atol(name.c_str() + 3) : 0;
}

// Every serial port driver enters its ports under SERIALCOMM: the value's
// name is the kernel device (\Device\Serial0), its data the COM name.
std::vector<SerialPortEntry> list_serial_ports(const std::string& /*root*/) {
  std::vector<SerialPortEntry> ports;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0,
                    KEY_READ, &key) != ERROR_SUCCESS)
    return ports;
  for (DWORD index = 0;; ++index) {
    char device[256];
    DWORD device_size = sizeof device;
    BYTE data[256];
    DWORD data_size = sizeof data - 1;
    DWORD type = 0;
    LONG result = RegEnumValueA(key, index, device, &device_size, nullptr, &type,
                                data, &data_size);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS || type != REG_SZ) continue;
    data[data_size] = 0;
    ports.push_back({reinterpret_cast<char*>(data), device});
  }
  RegCloseKey(key);
  std::sort(ports.begin(), ports.end(), [](const SerialPortEntry& a, const SerialPortEntry& b) {
    return com_number(a.name) < com_number(b.name);
  });
  return ports;
}
