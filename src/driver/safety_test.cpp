// Users' files in ordinary mistakes: whatever the arguments name and however
// a run ends, no input is changed, a previous image stays until a complete
// one replaces it, and nothing of the run is left behind, neither in the
// project folder nor in the temporary folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testing/processes.h"

namespace {

const char OLD_IMAGE[] = "the image of an earlier run";

// An 8 MBit xmega project of twelve slots: the wake-up pause of a serial
// run is one second.
std::string list_of(const std::string& sound) {
  std::string list = "**4.Generation\n**8MBit\n**XMega\n";
  for (int slot = 0; slot < 12; ++slot) {
    char line[64];
    snprintf(line, sizeof line, "%02d: %s\n", slot, sound.c_str());
    list += line;
  }
  return list;
}

struct Project {
  TempDir dir;
  TempDir temporary;  // the run's TMPDIR, to be empty again afterwards
  PseudoTerminal port;

  Project() {
    dir.write("list.txt", list_of("a.wav"));
    dir.write("cv.txt", "29=6\n");
    dir.write("a.wav", make_wav(11025, 8, 1, std::vector<uint8_t>(3000, 0x40)));
  }

  ProcessOptions options() {
    ProcessOptions options = in_directory(dir);
    options.port = &port;
    options.unset_env = {"ZT_HOME"};
    options.set_env = {"TMPDIR=" + temporary.path()};
    return options;
  }

  // Runs klangbau; "{port}" in an argument stands for the pseudo-terminal.
  ProcessResult run(std::vector<std::string> args) {
    return run(std::move(args), options());
  }
  ProcessResult run(std::vector<std::string> args, const ProcessOptions& options) {
    for (std::string& arg : args) {
      size_t at = arg.find("{port}");
      if (at != std::string::npos) arg.replace(at, 6, port.slave_path());
      at = arg.find("{dir}");
      if (at != std::string::npos) arg.replace(at, 5, dir.path());
    }
    return run_klangbau_binary(args, options);
  }
};

// The image of the project, as a run with nothing in the way writes it.
std::string good_image() {
  Project p;
  ProcessResult r = p.run({"r{port}", "list.txt", "cv.txt", "image.bin"});
  EXPECT_EQ(r.status, 1) << r.err;
  return p.dir.read("image.bin");
}

// After a run that began with the folder as `before`: nothing in it is
// changed, added or left behind, and nothing in the temporary folder,
// except `image_file` (when named), which now holds `image`.
void expect_only_image_changed(const Project& p, std::map<std::string, std::string> before,
                               const char* image_file, const std::string& image,
                               const char* name) {
  auto after = p.dir.snapshot();
  if (image_file) {
    EXPECT_EQ(p.dir.read(image_file), image) << name;
    before.erase(image_file);
    after.erase(image_file);
  }
  EXPECT_EQ(after, before) << name;
  EXPECT_TRUE(p.temporary.snapshot().empty()) << name;
}

void link(const Project& p, const std::string& target, const std::string& name) {
  std::filesystem::create_symlink(target, p.dir.file(name));
}
void hard_link(const Project& p, const std::string& target, const std::string& name) {
  std::filesystem::create_hard_link(p.dir.file(target), p.dir.file(name));
}

TEST(Safety, RunsThatMustNotHarmAnyFile) {
  const std::string image = good_image();
  ASSERT_GT(image.size(), 4752u);
  struct Case {
    const char* name;
    void (*prepare)(Project& p);
    std::vector<std::string> args;
    int status;
    std::string err;  // "{dir}" stands for the project folder
    // The one change the run may make to the folder: this file holds the
    // project's image (nullptr: the folder stays exactly as it was).
    const char* image_file;
  };
  auto nothing = [](Project&) {};
  auto old_image = [](Project& p) { p.dir.write("image.bin", OLD_IMAGE); };
  const Case cases[] = {
      // The output names an input, in any spelling.
      {"output is the list", nothing, {"r{port}", "list.txt", "cv.txt", "list.txt"}, 80,
       "Die Ausgabedatei list.txt ist dieselbe Datei wie list.txt; nichts geschrieben.\n", nullptr},
      {"output is ./list", nothing, {"r{port}", "list.txt", "cv.txt", "./list.txt"}, 80,
       "Die Ausgabedatei ./list.txt ist dieselbe Datei wie list.txt; nichts geschrieben.\n", nullptr},
      {"output is the list's full path", nothing, {"r{port}", "list.txt", "cv.txt", "{dir}/list.txt"},
       80, "Die Ausgabedatei {dir}/list.txt ist dieselbe Datei wie list.txt; nichts geschrieben.\n",
       nullptr},
      {"output is a link to the list", [](Project& p) { link(p, "list.txt", "out"); },
       {"r{port}", "list.txt", "cv.txt", "out"}, 80,
       "Die Ausgabedatei out ist dieselbe Datei wie list.txt; nichts geschrieben.\n", nullptr},
      {"output is a hard link to the list", [](Project& p) { hard_link(p, "list.txt", "out"); },
       {"r{port}", "list.txt", "cv.txt", "out"}, 80,
       "Die Ausgabedatei out ist dieselbe Datei wie list.txt; nichts geschrieben.\n", nullptr},
      {"output is the CV file", nothing, {"r{port}", "list.txt", "cv.txt", "cv.txt"}, 80,
       "Die Ausgabedatei cv.txt ist dieselbe Datei wie cv.txt; nichts geschrieben.\n", nullptr},
      {"output is a sound", nothing, {"r{port}", "list.txt", "cv.txt", "a.wav"}, 80,
       "Die Ausgabedatei a.wav ist dieselbe Datei wie A.WAV; nichts geschrieben.\n", nullptr},
      {"output is a hard link to a sound", [](Project& p) { hard_link(p, "a.wav", "out"); },
       {"r{port}", "list.txt", "cv.txt", "out"}, 80,
       "Die Ausgabedatei out ist dieselbe Datei wie A.WAV; nichts geschrieben.\n", nullptr},
      // A forgotten port argument: the list is taken for the port.
      {"list as port", nothing, {"{dir}/list.txt", "cv.txt", "image.bin"}, 1,
       "Open {dir}/list.txt: Error 25\nInappropriate ioctl for device (kein serieller Port)\n", nullptr},
      {"FIFO as port", [](Project& p) { mkfifo(p.dir.file("fifo").c_str(), 0600); },
       {"{dir}/fifo", "list.txt", "cv.txt", "image.bin"}, 1,
       "Open {dir}/fifo: Error 25\nInappropriate ioctl for device (kein serieller Port)\n", nullptr},
      {"/dev/null as port", nothing, {"/dev/null", "list.txt", "cv.txt", "image.bin"}, 1,
       "Open /dev/null: Error 25\nInappropriate ioctl for device (kein serieller Port)\n", nullptr},
      // The name the staging file once had in the working folder.
      {"a user's klangtmp.$$$", [](Project& p) { p.dir.write("klangtmp.$$$", "mine"); },
       {"r{port}", "list.txt", "cv.txt", "image.bin"}, 1, "", "image.bin"},
      {"a link named klangtmp.$$$",
       [](Project& p) {
         p.dir.write("precious", "mine");
         link(p, "precious", "klangtmp.$$$");
       },
       {"r{port}", "list.txt", "cv.txt", "image.bin"}, 1, "", "image.bin"},
      // A failed run leaves the previous image as it was.
      {"list missing", old_image, {"r{port}", "nolist.txt", "cv.txt", "image.bin"}, 0,
       "nolist.txt: No such file or directory\n", nullptr},
      {"broken CV file",
       [](Project& p) {
         p.dir.write("image.bin", OLD_IMAGE);
         p.dir.write("cv.txt", "300=1\n");
       },
       {"r{port}", "list.txt", "cv.txt", "image.bin"}, 906 % 256, "", nullptr},
      {"sound missing",
       [](Project& p) {
         p.dir.write("image.bin", OLD_IMAGE);
         p.dir.write("list.txt", list_of("b.wav"));
       },
       {"r{port}", "list.txt", "cv.txt", "image.bin"}, 551 % 256, "B.WAV nicht gefunden!\n", nullptr},
      // Directories are refused as inputs, never read as empty files.
      {"CV file is a directory", [](Project& p) { std::filesystem::create_directory(p.dir.file("cvs")); },
       {"r{port}", "list.txt", "cvs", "image.bin"}, 0, "cvs: Is a directory\n", nullptr},
      {"list is a directory", [](Project& p) { std::filesystem::create_directory(p.dir.file("lists")); },
       {"r{port}", "lists", "cv.txt", "image.bin"}, 0, "lists: Is a directory\n", nullptr},
      {"sound is a directory",
       [](Project& p) {
         std::filesystem::create_directory(p.dir.file("s.wav"));
         p.dir.write("list.txt", list_of("s.wav"));
       },
       {"r{port}", "list.txt", "cv.txt", "image.bin"}, 551 % 256, "S.WAV: Is a directory\n", nullptr},
      {"output is a directory", [](Project& p) { std::filesystem::create_directory(p.dir.file("out")); },
       {"r{port}", "list.txt", "cv.txt", "out"}, 0, "out: Is a directory\n", nullptr},
      // One argument too many is a mistake, not a serial run.
      {"five arguments", nothing, {"r{port}", "list.txt", "cv.txt", "image.bin", "x"}, 9, "", nullptr},
      // Runs that complete: the image replaces an old one, and klangtmp.$$$
      // is an output like any other.
      {"old image replaced", old_image, {"r{port}", "list.txt", "cv.txt", "image.bin"}, 1, "", "image.bin"},
      {"klangtmp.$$$ as the output", nothing, {"r{port}", "list.txt", "cv.txt", "klangtmp.$$$"}, 1,
       "", "klangtmp.$$$"},
  };
  for (const Case& c : cases) {
    Project p;
    c.prepare(p);
    auto before = p.dir.snapshot();
    ProcessResult r = p.run(c.args);
    std::string err = c.err;
    for (size_t at; (at = err.find("{dir}")) != std::string::npos;) err.replace(at, 5, p.dir.path());
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, err) << c.name;
    }
    expect_only_image_changed(p, before, c.image_file, image, c.name);
  }
}

// A check writes its image under the same rules as file mode: never over an
// input, through a new file that replaces the output only when the check
// has passed, and with nothing of it left behind.
TEST(Safety, ChecksThatMustNotHarmAnyFile) {
  const std::string image = good_image();
  struct Case {
    const char* name;
    void (*prepare)(Project& p);
    std::vector<std::string> args;  // after --check
    int status;
    std::string err;
    const char* image_file;  // as in RunsThatMustNotHarmAnyFile
  };
  auto nothing = [](Project&) {};
  auto old_image = [](Project& p) { p.dir.write("image.bin", OLD_IMAGE); };
  const Case cases[] = {
      {"output is the list", nothing, {"list.txt", "cv.txt", "list.txt"}, 80,
       "Die Ausgabedatei list.txt ist dieselbe Datei wie list.txt; nichts geschrieben.\n", nullptr},
      {"output is a link to the CV file", [](Project& p) { link(p, "cv.txt", "out"); },
       {"list.txt", "cv.txt", "out"}, 80,
       "Die Ausgabedatei out ist dieselbe Datei wie cv.txt; nichts geschrieben.\n", nullptr},
      {"output is a hard link to a sound", [](Project& p) { hard_link(p, "a.wav", "out"); },
       {"list.txt", "cv.txt", "out"}, 80,
       "Die Ausgabedatei out ist dieselbe Datei wie A.WAV; nichts geschrieben.\n", nullptr},
      {"output is a directory", [](Project& p) { std::filesystem::create_directory(p.dir.file("out")); },
       {"list.txt", "cv.txt", "out"}, 0, "out: Is a directory\n", nullptr},
      {"sound missing",
       [](Project& p) {
         p.dir.write("image.bin", OLD_IMAGE);
         p.dir.write("list.txt", list_of("b.wav"));
       },
       {"list.txt", "cv.txt", "image.bin"}, 551 % 256, "B.WAV nicht gefunden!\n", nullptr},
      {"broken CV file, no image named",
       [](Project& p) { p.dir.write("cv.txt", "300=1\n"); },
       {"list.txt", "cv.txt"}, 906 % 256, "", nullptr},
      {"one argument too many", nothing, {"list.txt", "cv.txt", "image.bin", "x"}, 9, "", nullptr},
      {"one argument too few", nothing, {"list.txt"}, 9, "", nullptr},
      {"passes without an image", nothing, {"list.txt", "cv.txt"}, 0, "", nullptr},
      {"passes and replaces an old image", old_image, {"list.txt", "cv.txt", "image.bin"}, 0, "",
       "image.bin"},
  };
  for (const Case& c : cases) {
    Project p;
    c.prepare(p);
    auto before = p.dir.snapshot();
    std::vector<std::string> args = {"--check"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessResult r = p.run(args);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err) << c.name;
    }
    EXPECT_EQ(r.port, "") << c.name;  // no port is opened
    expect_only_image_changed(p, before, c.image_file, image, c.name);
  }
}

// Sounds that add up to more than 4 GiB (three names of one sparse WAV
// file) are refused by the capacity check: the sum must not wrap into the
// flash's size.  Beyond the flash nothing is staged, so the run does not
// fill the disk first.
TEST(Safety, SoundsBeyondFourGibibytesAreTooLong) {
  Project p;
  const uint32_t data = 0x7FFFF000;
  std::vector<uint8_t> header = make_wav(11025, 8, 1, {});
  uint32_t riff = data + 36;  // RIFF and data sizes for `data` bytes of samples
  memcpy(&header[4], &riff, 4);
  memcpy(&header[40], &data, 4);
  p.dir.write("big.wav", header);
  std::filesystem::resize_file(p.dir.file("big.wav"), header.size() + data);
  hard_link(p, "big.wav", "big2.wav");
  hard_link(p, "big.wav", "big3.wav");
  // 4752 + 2 x 0x7FFFF000 + 0x2000 + 3000 wraps to 7752 bytes in 32 bits.
  p.dir.write("small.wav", make_wav(11025, 8, 1, std::vector<uint8_t>(0x2000, 0x40)));
  p.dir.write("list.txt",
              "**4.Generation\n**8MBit\n00: big.wav\n01: big2.wav\n02: small.wav\n"
              "03: a.wav\n04: a.wav\n05: a.wav\n06: a.wav\n07: a.wav\n08: a.wav\n"
              "09: a.wav\n10: a.wav\n11: a.wav\n");
  ProcessResult r = p.run({"r{port}", "list.txt", "cv.txt", "image.bin"});
  EXPECT_EQ(r.status, 740 % 256) << r.out << r.err;
  EXPECT_NE(r.out.find("Files zu groß!"), std::string::npos) << r.out;
  EXPECT_FALSE(p.dir.exists("image.bin"));
  EXPECT_TRUE(p.temporary.snapshot().empty());
}

// An image written through a link replaces the file the link names; the
// link stays a link.
TEST(Safety, ImageThroughALinkReplacesItsTarget) {
  Project p;
  std::filesystem::create_directory(p.dir.file("images"));
  p.dir.write("images/old.bin", OLD_IMAGE);
  link(p, "images/old.bin", "image.bin");
  ProcessResult r = p.run({"r{port}", "list.txt", "cv.txt", "image.bin"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(std::filesystem::is_symlink(p.dir.file("image.bin")));
  EXPECT_EQ(p.dir.read("images/old.bin"), good_image());
}

// The new image is on the disk before it replaces the old one, and the
// folder's entry after: a crash right after the run said "written" cannot
// leave an empty or partial image.  The calls on the replacement and its
// folder as strace shows them, in order.
TEST(Safety, ImageReachesTheDiskBeforeItReplacesTheOutput) {
  std::string strace = find_strace();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  if (run_process(strace, {"-o", "/dev/null", "/bin/true"}).status != 0)
    GTEST_SKIP() << "strace cannot trace here";
  Project p;
  p.dir.write("image.bin", OLD_IMAGE);
  TempDir traces;
  std::string trace_file = traces.file("trace");
  ProcessResult r = run_process(
      strace,
      {"-o", trace_file, "-qq", "-s", "4096", "-e",
       "trace=openat,write,fsync,fdatasync,close,rename,renameat,renameat2", KLANGBAU_BINARY,
       "r" + p.port.slave_path(), "list.txt", "cv.txt", "image.bin"},
      p.options());
  ASSERT_EQ(r.status, 1) << r.err;
  std::string trace = traces.read("trace");

  static const std::regex opened(R"re(^openat\(AT_FDCWD, "([^"]*)".* = (\d+)$)re");
  static const std::regex on_fd(R"re(^(write|fsync|fdatasync|close)\((\d+))re");
  static const std::regex renamed(R"re(^rename(?:at2?)?\(.*"([^"]*image\.bin\.klangbau-[^"]*)")re");
  std::string replacement_fd, folder_fd;
  std::vector<std::string> calls;
  std::istringstream lines(trace);
  std::string line;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_search(line, m, opened)) {
      if (m[1].str().find("image.bin.klangbau-") != std::string::npos) {
        replacement_fd = m[2];
        calls.push_back("open replacement");
      } else if (m[1] == "." || m[1] == p.dir.path()) {
        folder_fd = m[2];
        calls.push_back("open folder");
      }
    } else if (std::regex_search(line, m, on_fd)) {
      std::string call = m[1];
      if (m[2] == replacement_fd) {
        if (call != "write" || calls.back() != "write replacement")
          calls.push_back(call + " replacement");
        if (call == "close") replacement_fd.clear();
      } else if (m[2] == folder_fd) {
        calls.push_back(call + " folder");
        if (call == "close") folder_fd.clear();
      }
    } else if (std::regex_search(line, m, renamed)) {
      calls.push_back("rename");
    }
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"open replacement", "write replacement",
                                             "fsync replacement", "close replacement",
                                             "rename", "open folder", "fsync folder",
                                             "close folder"}));
  EXPECT_EQ(p.dir.read("image.bin"), good_image());
}

// Interrupted while the new image is begun: the half-made image goes, the
// old one stays.
TEST(Safety, InterruptedFileModeRunLeavesNothing) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    Project p;
    p.dir.write("image.bin", OLD_IMAGE);
    // A missing sound's error exit waits for a key on a terminal before it
    // removes the new image: the run is held there, with the image begun.
    p.dir.write("list.txt", list_of("fehlt.wav"));
    auto before = p.dir.snapshot();
    PseudoTerminal terminal;
    ProcessOptions options = p.options();
    options.terminal = &terminal;
    const TempDir& dir = p.dir;
    options.when = [&dir](const ProcessResult&) {
      for (const auto& [name, content] : dir.snapshot())
        if (name.starts_with("image.bin.")) return true;  // the run's new image
      return false;
    };
    options.act = [signal_number](int pid) { kill(pid, signal_number); };
    ProcessResult r = p.run({"r{port}", "list.txt", "cv.txt", "image.bin"}, options);
    EXPECT_EQ(r.status, 128 + signal_number);
    EXPECT_EQ(p.dir.snapshot(), before) << signal_number;
    EXPECT_TRUE(p.temporary.snapshot().empty());
  }
}

// Terminated during the wake-up pause of a serial run: nothing is left,
// the staging file included.
TEST(Safety, TerminatedSerialRunLeavesNothing) {
  Project p;
  auto before = p.dir.snapshot();
  ProcessOptions options = p.options();
  options.when = [](const ProcessResult& so_far) {
    return so_far.out.find("hupen") != std::string::npos;
  };
  options.act = [](int pid) { kill(pid, SIGTERM); };
  ProcessResult r = p.run({"r{port}", "list.txt", "cv.txt"}, options);
  EXPECT_EQ(r.status, 128 + SIGTERM);
  EXPECT_EQ(p.dir.snapshot(), before);
  EXPECT_TRUE(p.temporary.snapshot().empty());
}

// The port goes away (the far side of the pseudo-terminal closes, as when a
// cable is pulled): the run ends at once with one message and status 79.
TEST(Safety, PortThatGoesAwayEndsTheRun) {
  struct Case {
    const char* name;
    std::string list;
    size_t bytes_before_hang_up;  // bytes that have arrived by then
  } cases[] = {
      // An unflagged receiver gets 13 wake-up bytes, 20 ms apart.
      {"during the wake-up", "**4.Generation\n**8MBit\n00: a.wav\n01: a.wav\n02: a.wav\n"
       "03: a.wav\n04: a.wav\n05: a.wav\n06: a.wav\n07: a.wav\n08: a.wav\n09: a.wav\n"
       "10: a.wav\n11: a.wav\n", 6 + 3},
      {"during the image", list_of("a.wav"), 6 + 1 + 2000},
  };
  for (const Case& c : cases) {
    Project p;
    p.dir.write("list.txt", c.list);
    auto before = p.dir.snapshot();
    ProcessOptions options = p.options();
    size_t bytes = c.bytes_before_hang_up;
    PseudoTerminal* port = &p.port;
    options.when = [bytes](const ProcessResult& so_far) { return so_far.port.size() >= bytes; };
    options.act = [port](int) { port->hang_up(); };
    ProcessResult r = p.run({"r{port}", "list.txt", "cv.txt"}, options);
    EXPECT_EQ(r.status, 79) << c.name << "\n" << r.err;
    EXPECT_EQ(r.err, "Verbindung zum Port " + p.port.slave_path() +
                         " verloren: Input/output error\n")
        << c.name;
    EXPECT_EQ(r.out.find("my checksum"), std::string::npos) << c.name;
    EXPECT_EQ(p.dir.snapshot(), before) << c.name;
    EXPECT_TRUE(p.temporary.snapshot().empty()) << c.name;
  }
}

}  // namespace
