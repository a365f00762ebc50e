// Port discovery against fake device trees in a temporary directory: what
// the kernel shows in /dev, /sys and /dev/serial/by-id, never a real port.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ports.h"
#include "testing/processes.h"

namespace {

namespace fs = std::filesystem;

// A device node stand-in: a plain file at /dev/NAME.
void add_device(const TempDir& root, const std::string& name) {
  fs::create_directories(root.file("dev"));
  root.write("dev/" + name, "");
}

// A numbered port as the serial layer shows it: /sys/class/tty/NAME/type.
void add_numbered_port(const TempDir& root, const std::string& name, const std::string& type) {
  add_device(root, name);
  fs::create_directories(root.file("sys/class/tty/" + name));
  root.write("sys/class/tty/" + name + "/type", type + "\n");
}

void add_by_id(const TempDir& root, const std::string& link, const std::string& device) {
  fs::create_directories(root.file("dev/serial/by-id"));
  fs::create_symlink("../../" + device, root.file("dev/serial/by-id/" + link));
}

std::vector<std::string> listed(const TempDir& root) {
  std::vector<std::string> lines;
  for (const SerialPortEntry& port : list_serial_ports(root.path()))
    lines.push_back(port.name + (port.description.empty() ? "" : " " + port.description));
  return lines;
}

TEST(SerialPortList, EmptyTreeHasNoPorts) {
  TempDir root;
  EXPECT_TRUE(list_serial_ports(root.path()).empty());
}

TEST(SerialPortList, NumberedPortsOnlyWithAUart) {
  struct Case {
    const char* type;
    bool listed;
  };
  for (const Case& c : {Case{"4", true}, Case{"0", false}, Case{"", false}}) {
    TempDir root;
    add_numbered_port(root, "ttyS0", c.type);
    EXPECT_EQ(listed(root).size(), c.listed ? 1u : 0u) << "type " << c.type;
  }
  TempDir without_sysfs;
  add_device(without_sysfs, "ttyS1");
  EXPECT_TRUE(listed(without_sysfs).empty());
}

TEST(SerialPortList, UsbPortsWithTheirStableNamesInOrder) {
  TempDir root;
  add_numbered_port(root, "ttyS10", "4");
  add_numbered_port(root, "ttyS2", "4");
  add_numbered_port(root, "ttyS3", "0");
  add_device(root, "ttyUSB1");
  add_device(root, "ttyUSB0");
  add_device(root, "ttyACM0");
  // Neither a serial port nor one the program talks to.
  add_device(root, "tty1");
  add_device(root, "ttyprintk");
  add_device(root, "ttySomething");
  add_by_id(root, "usb-Adapter_A-if00-port0", "ttyUSB1");
  add_by_id(root, "usb-Board_B-if00", "ttyACM0");
  EXPECT_EQ(listed(root), (std::vector<std::string>{
                              "/dev/ttyACM0 /dev/serial/by-id/usb-Board_B-if00",
                              "/dev/ttyS2",
                              "/dev/ttyS10",
                              "/dev/ttyUSB0",
                              "/dev/ttyUSB1 /dev/serial/by-id/usb-Adapter_A-if00-port0",
                          }));
}

// The real program on the real tree: it lists and opens nothing, so this is
// safe on any machine; what it lists depends on the machine.
TEST(SerialPortList, ProgramPrintsOnePortALine) {
  TempDir dir;
  ProcessResult result = run_klangbau_binary({"--ports"}, in_directory(dir));
  EXPECT_EQ(result.status, 0);
  std::string expected = "Klangbau Version 7.3, 21.10.2015\n";
  for (const SerialPortEntry& port : list_serial_ports(""))
    expected += port.name + (port.description.empty() ? "" : "\t" + port.description) + "\n";
  EXPECT_EQ(result.out, expected);
  EXPECT_TRUE(dir.snapshot().empty());
}

}  // namespace
