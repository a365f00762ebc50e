// The Windows program itself, under wine, against a pseudo-terminal that
// wine maps as COM12: a table of projects and command lines, each run by the
// Windows program and by this build, must give the same status, messages,
// image and port bytes.  Skipped where wine or the cross-built program is
// missing.  Where wine cannot start 32-bit programs (a kernel without 32-bit
// support), the 64-bit build of the same sources stands in for the 32-bit
// one; the test's output says which of them ran.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cp437.h"
#include "testing/project_variants.h"
#include "testing/processes.h"

namespace {

struct Wine {
  std::string loader;   // runs a Windows program
  std::string server;   // wineserver
  std::string program;  // klangbau.exe
  const char* kind;     // which build of the program
};

bool executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// The first build of the program that this machine's wine can start.
bool find_wine(Wine* wine, std::string* why_not) {
  const std::string build = std::string(KLANGBAU_SOURCE_DIR) + "/build/";
  const Wine candidates[] = {
      {"/usr/lib/wine/wine", "", build + "mingw/klangbau.exe", "the 32-bit Windows program"},
      {"/usr/lib/wine/wine64", "", build + "mingw64/klangbau.exe",
       "the 64-bit build standing in for the 32-bit Windows program"},
  };
  for (const char* server : {"/usr/lib/wine/wineserver", "/usr/lib/wine/wineserver64",
                             "/usr/bin/wineserver"})
    if (wine->server.empty() && executable(server)) wine->server = server;
  if (wine->server.empty()) {
    *why_not = "wine is not installed";
    return false;
  }
  *why_not = "no Windows build that wine can start (cmake --preset mingw / mingw64)";
  for (const Wine& c : candidates) {
    if (!executable(c.loader) || !executable(c.program)) continue;
    if (run_process(c.loader, {"--version"}).status != 0) continue;
    wine->loader = c.loader;
    wine->program = c.program;
    wine->kind = c.kind;
    return true;
  }
  return false;
}

// Wine's helper processes outlive the command that started them and keep
// whatever descriptors it had, so a wine command gets its output in files
// (a child has no other descriptor of the test): a pipe the test waits on
// would stay open for as long as the wine server runs.
ProcessResult shell_run(const std::string& command, const ProcessOptions& options) {
  return run_process("/bin/sh", {"-c", command}, options);
}

int shell(const std::string& command, const ProcessOptions& options) {
  return shell_run(command, options).status;
}

std::string link_target(const std::string& path) {
  char target[4096];
  ssize_t n = readlink(path.c_str(), target, sizeof target);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// A wine prefix of its own in which COM12 is the test's pseudo-terminal.
class WineSession {
 public:
  WineSession(const Wine& wine, const TempDir& dir, const PseudoTerminal& pty)
      : wine_(wine), env_(in_directory(dir)) {
    // C.UTF-8: file names on disk are UTF-8 and the ANSI code page is
    // Windows-1252, as on a German or English Windows.
    env_.set_env = {"WINEPREFIX=" + dir.file("prefix"), "WINEDEBUG=-all",
                    "WINEDLLOVERRIDES=mscoree,mshtml=", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
    env_.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
    // COM12 (a port Windows opens only as \\.\COM12) names a stable path
    // that points at this test's pseudo-terminal.  Wine would map the low
    // port numbers to the machine's own serial devices, one of which may be
    // its console, so the program runs only once COM12 is seen to be ours.
    const std::string port = dir.file("com12");
    if (symlink(pty.slave_path().c_str(), port.c_str()) != 0) return;
    shell(wine_.loader + " wineboot --init >/dev/null 2>&1", env_);
    shell(wine_.loader + " reg add 'HKLM\\Software\\Wine\\Ports' /v COM12 /t REG_SZ /d '" +
              port + "' /f >/dev/null 2>&1",
          env_);
    stop_server();
    shell(wine_.server + " -p >/dev/null 2>&1", env_);
    shell(wine_.loader + " '" + wine_.program + "' --version >/dev/null 2>&1", env_);
    const std::string com12 = dir.file("prefix/dosdevices/com12");
    for (int i = 0; i < 100 && link_target(com12) != port; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    com12_is_ours_ = link_target(com12) == port;
  }
  ~WineSession() { stop_server(); }

  bool com12_is_ours() const { return com12_is_ours_; }

  // Runs the Windows program in `directory`; its output comes as written,
  // in code page 437 with CR LF line ends.
  ProcessResult run(const std::string& directory, const std::vector<std::string>& args,
                    PseudoTerminal* pty) const {
    std::string command = "exec " + wine_.loader + " " + quoted(wine_.program);
    for (const std::string& arg : args) command += " " + quoted(arg);
    ProcessOptions options = env_;
    options.working_directory = directory;
    options.port = pty;
    options.timeout_seconds = 120;
    ProcessResult r = shell_run(command + " >wine-out.txt 2>wine-err.txt", options);
    r.out = read_file(directory + "/wine-out.txt");
    r.err = read_file(directory + "/wine-err.txt");
    return r;
  }

 private:
  void stop_server() const {
    shell(wine_.server + " -k >/dev/null 2>&1; " + wine_.server + " -w", env_);
  }

  const Wine& wine_;
  ProcessOptions env_;
  bool com12_is_ours_ = false;
};

// What this build's output looks like when the Windows program writes it.
std::string as_windows_console(const std::string& text) {
  std::vector<char> buffer(text.size() + 1);
  std::string cp437 = utf8_to_cp437(text.c_str(), buffer.data(), buffer.size());
  std::string crlf;
  for (char c : cp437) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return crlf;
}

struct Case {
  std::string name;
  ProjectVariant project;
  std::string windows_port;  // the first argument under wine
  std::string linux_port;    // "{pty}" stands for the pseudo-terminal's path
  bool file_mode = true;
};

std::vector<Case> cases() {
  std::vector<Case> table;
  for (const ProjectVariant& v : same_image_variants()) table.push_back({v.name, v, "12", "{pty}"});
  for (const RefusedWav& kind : refused_wav_kinds()) {
    ProjectVariant v;
    v.pfiff_file = kind.file;
    table.push_back({std::string("refused: ") + kind.name, v, "12", "{pty}"});
  }
  for (const char* spelling : {"COM12", "com12", "rCOM12", "xcom12"})
    table.push_back({std::string("port ") + spelling, {}, spelling,
                     std::string(spelling).substr(0, spelling[0] == 'r' || spelling[0] == 'x')
                         + "{pty}"});
  // Refused before any port opens; numbers that could name a real port
  // are left out, in case a refusal fails.
  for (const char* refused : {"COM0", "r", "R0", "com-3"})
    table.push_back({std::string("port ") + refused, {}, refused, refused});
  table.push_back({"serial mode", {}, "r12", "r{pty}", false});
  return table;
}

std::string with_pty(const std::string& port, const PseudoTerminal& pty) {
  size_t at = port.find("{pty}");
  return at == std::string::npos ? port : port.substr(0, at) + pty.slave_path();
}

TEST(WindowsProgram, UnderWineGivesTheImagesAndPortBytesOfThisBuild) {
  Wine wine;
  std::string why_not;
  if (!find_wine(&wine, &why_not)) GTEST_SKIP() << why_not;
  printf("[ wine     ] %s: %s under %s\n", wine.kind, wine.program.c_str(), wine.loader.c_str());
  RecordProperty("windows_program", wine.kind);

  TempDir dir;
  PseudoTerminal pty;
  WineSession session(wine, dir, pty);
  ASSERT_TRUE(session.com12_is_ours()) << "COM12 is not mapped to the test's port";

  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"list.txt", "cv.txt"};
    if (c.file_mode) args.push_back("image.bin");
    ProcessResult windows, linux_build;
    {
      TempDir windows_project, linux_project;
      write_project(windows_project, c.project);
      write_project(linux_project, c.project);
      std::vector<std::string> windows_args = args, linux_args = args;
      windows_args.insert(windows_args.begin(), c.windows_port);
      linux_args.insert(linux_args.begin(), with_pty(c.linux_port, pty));
      windows = session.run(windows_project.path(), windows_args, &pty);
      ProcessOptions options = in_directory(linux_project);
      options.port = &pty;
      options.unset_env = {"ZT_HOME"};
      linux_build = run_klangbau_binary(linux_args, options);

      EXPECT_EQ(windows_project.exists("image.bin"), linux_project.exists("image.bin"));
      if (c.file_mode && linux_project.exists("image.bin")) {
        EXPECT_TRUE(windows_project.read("image.bin") == linux_project.read("image.bin"));
      }
    }
    if (c.file_mode) {
      EXPECT_EQ(windows.status, linux_build.status);
    } else {
      // The last line change of a completed serial run is its status: the
      // Windows port takes it, a pseudo-terminal on Linux has no modem lines.
      EXPECT_EQ(windows.status, 1);
      EXPECT_EQ(linux_build.status, 0);
    }
    EXPECT_EQ(windows.out, as_windows_console(linux_build.out));
    EXPECT_EQ(windows.err, as_windows_console(linux_build.err));
    EXPECT_TRUE(windows.port == linux_build.port)
        << hex(windows.port.substr(0, 16)) << "/ " << hex(linux_build.port.substr(0, 16));
    if (linux_build.status == 1 && linux_build.err.empty()) {
      EXPECT_EQ(hex(windows.port.substr(0, 6)), hex("\x24\x80\x11\x17\x04\xa6"));
    }
  }
}

}  // namespace
