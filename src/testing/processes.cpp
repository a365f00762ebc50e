/*
 * Runs a program of this build as a child process and collects what it printed, its exit status
 * and, when a pseudo-terminal stands in for the serial port, the bytes it sent there. run_process
 * polls every 20 ms until the child ends, drains the port, offers the output so far to an optional
 * `when` test and kills the child at the deadline. run_klangbau_binary only fixes the program, and
 * find_strace searches PATH for an executable strace.
 */
#include "testing/processes.h"

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "child_process.h"

ProcessOptions in_directory(const TempDir& dir) {
  ProcessOptions options;
  options.working_directory = dir.path();
  return options;
}

ProcessResult run_process(const std::string& program,
                          const std::vector<std::string>& args,
                          const ProcessOptions& options) {
  // The typed text is written to the master before the child starts, so it is already in the
  // terminal's input when the program first reads.
  if (options.terminal && !options.typed.empty() &&
      write(options.terminal->master(), options.typed.data(), options.typed.size()) < 0)
    throw std::runtime_error("cannot type on the terminal");
  ChildOptions child_options;
  child_options.directory = options.working_directory;
  child_options.set_env = options.set_env;
  child_options.unset_env = options.unset_env;
  child_options.before_exec = options.before_exec;
  child_options.out = child_options.err = ChildOptions::Output::whole;
  if (options.terminal) {
    child_options.input = ChildOptions::Input::terminal;
    child_options.terminal = options.terminal->slave_path();
  }
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess child;
  if (!child.start(argv, child_options)) throw std::runtime_error("cannot start " + program);

  ProcessResult result;
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::seconds(options.timeout_seconds);
  bool acted = false;
  while (child.running()) {
    if (options.port && options.port->master() >= 0) {
      struct pollfd port = {options.port->master(), POLLIN, 0};
      // Waits at most 20 ms for bytes, then drains what arrived, so result.port grows while the
      // program still runs and `when` can test it.
      poll(&port, 1, 20);
      options.port->drain_into(&result.port);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!acted && options.when) {
      result.out = child.out();
      result.err = child.err();
      if (options.when(result)) {
        acted = true;
        options.act(static_cast<int>(child.pid()));
      }
    }
    // At the deadline the child is killed and the call ends with an exception instead of a result.
    if (std::chrono::steady_clock::now() > deadline) {
      child.kill();
      throw std::runtime_error("child process timed out");
    }
  }
  result.status = child.wait();
  result.out = child.out();
  result.err = child.err();
  // A last drain catches bytes sent between the final poll and the child's exit.
  if (options.port) {
    options.port->drain_into(&result.port);
    options.port->release_exclusive_use();
  }
  return result;
}

ProcessResult run_klangbau_binary(const std::vector<std::string>& args,
                                  const ProcessOptions& options) {
  return run_process(KLANGBAU_BINARY, args, options);
}

std::string find_strace() {
  const char* path = getenv("PATH");
  // Without PATH only /usr/bin and /bin are searched, and the first directory holding an
  // executable strace wins.
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (access((dir + "/strace").c_str(), X_OK) == 0) return dir + "/strace";
  return "";
}
