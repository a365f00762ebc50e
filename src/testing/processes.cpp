#include "testing/processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>

ProcessOptions in_directory(const TempDir& dir) {
  ProcessOptions options;
  options.working_directory = dir.path();
  return options;
}

ProcessResult run_process(const std::string& program,
                          const std::vector<std::string>& args,
                          const ProcessOptions& options) {
  int out_pipe[2], err_pipe[2];
  // Close-on-exec, so that only the program's own stdout and stderr hold
  // the write ends, and a process it leaves behind cannot keep them open.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  if (options.terminal && !options.typed.empty() &&
      write(options.terminal->master(), options.typed.data(), options.typed.size()) < 0)
    throw std::runtime_error("cannot type on the terminal");
  pid_t child = fork();
  if (child == 0) {
    int input = options.terminal
                    ? open(options.terminal->slave_path().c_str(), O_RDWR | O_NOCTTY)
                    : open("/dev/null", O_RDONLY);
    dup2(input, STDIN_FILENO);
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    close(out_pipe[0]);
    close(err_pipe[0]);
    if (!options.working_directory.empty() &&
        chdir(options.working_directory.c_str()) != 0)
      _exit(127);
    for (const std::string& name : options.unset_env) unsetenv(name.c_str());
    for (const std::string& entry : options.set_env) {
      size_t equals = entry.find('=');
      setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
    if (options.before_exec) options.before_exec();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
  fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);

  ProcessResult result;
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::seconds(options.timeout_seconds);
  bool out_open = true, err_open = true;
  bool acted = false;
  int wait_status = 0;
  bool exited = false;
  while (out_open || err_open || !exited) {
    struct pollfd fds[3];
    int n = 0;
    if (out_open) fds[n++] = {out_pipe[0], POLLIN, 0};
    if (err_open) fds[n++] = {err_pipe[0], POLLIN, 0};
    if (options.port && options.port->master() >= 0)
      fds[n++] = {options.port->master(), POLLIN, 0};
    poll(fds, static_cast<nfds_t>(n), 20);
    char buffer[4096];
    if (out_open) {
      ssize_t got = read(out_pipe[0], buffer, sizeof buffer);
      if (got > 0) result.out.append(buffer, static_cast<size_t>(got));
      else if (got == 0) out_open = false;
    }
    if (err_open) {
      ssize_t got = read(err_pipe[0], buffer, sizeof buffer);
      if (got > 0) result.err.append(buffer, static_cast<size_t>(got));
      else if (got == 0) err_open = false;
    }
    if (options.port) options.port->drain_into(&result.port);
    if (!acted && !exited && options.when && options.when(result)) {
      acted = true;
      options.act(child);
    }
    if (!exited && waitpid(child, &wait_status, WNOHANG) == child) exited = true;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &wait_status, 0);
      close(out_pipe[0]);
      close(err_pipe[0]);
      throw std::runtime_error("child process timed out");
    }
  }
  if (options.port) {
    options.port->drain_into(&result.port);
    options.port->release_exclusive_use();
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                         : 128 + WTERMSIG(wait_status);
  return result;
}

ProcessResult run_klangbau_binary(const std::vector<std::string>& args,
                                  const ProcessOptions& options) {
  return run_process(KLANGBAU_BINARY, args, options);
}

std::string find_strace() {
  const char* path = getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (access((dir + "/strace").c_str(), X_OK) == 0) return dir + "/strace";
  return "";
}
