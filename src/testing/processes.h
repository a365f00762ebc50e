// Helpers of the tests that run this build's programs as child processes
// (started by tools/support's child-process module), with a
// pseudo-terminal as the serial port or as the terminal.  Linux only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pseudo_terminal.h"
#include "testing/testing.h"

// The path of strace on PATH; empty when it is not installed.
std::string find_strace();

struct ProcessResult {
  int status = -1;     // exit status as the shell sees it (0 to 255)
  std::string out;     // everything the program wrote on stdout
  std::string err;     // and on stderr
  std::string port;    // bytes that arrived at the pseudo-terminal
};

struct ProcessOptions {
  std::string working_directory;          // empty: the current one
  std::vector<std::string> set_env;       // "NAME=value"
  std::vector<std::string> unset_env;     // names
  PseudoTerminal* port = nullptr;         // drained while the program runs
  // A terminal as stdin instead of /dev/null, with `typed` already typed
  // on it.
  PseudoTerminal* terminal = nullptr;
  std::string typed;
  int timeout_seconds = 120;
  // Called in the child before exec, e.g. to set a resource limit.
  void (*before_exec)() = nullptr;
  // Something done to a running program: once `when` holds for what it has
  // printed and sent so far (checked every 20 ms), `act` runs once, for
  // example to hang up the port or to send a signal.
  std::function<bool(const ProcessResult& so_far)> when;
  std::function<void(int pid)> act;
};

// Options that only set the working directory.
ProcessOptions in_directory(const TempDir& dir);

// Runs `program` with `args` (without argv[0]), stdin from /dev/null
// unless a terminal is given.
ProcessResult run_process(const std::string& program,
                          const std::vector<std::string>& args,
                          const ProcessOptions& options = {});

// Runs the klangbau binary of this build.
ProcessResult run_klangbau_binary(const std::vector<std::string>& args,
                                  const ProcessOptions& options = {});
