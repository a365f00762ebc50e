#include "child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

using Output = ChildOptions::Output;

bool captured(Output mode) {
  return mode == Output::lines || mode == Output::whole || mode == Output::last_4k;
}

// The starter's environment with the options' changes, as "NAME=value".
std::vector<std::string> environment_for(const ChildOptions& options) {
  auto changed = [&options](const std::string& name) {
    for (const std::string& unset : options.unset_env)
      if (unset == name) return true;
    for (const std::string& set : options.set_env)
      if (set.substr(0, set.find('=')) == name) return true;
    return false;
  };
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    if (!changed(text.substr(0, text.find('=')))) entries.push_back(text);
  }
  entries.insert(entries.end(), options.set_env.begin(), options.set_env.end());
  return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Everything a child needs, made before the fork: between fork and exec only
// async-signal-safe calls are made, for the starter may have other threads.
struct Launch {
  const ChildOptions& options;
  char* const* argv;
  char* const* envp;
  pid_t parent;           // for the death signal; 0: none (a detached program)
  int out_pipe = -1;      // write ends of the captured streams
  int err_pipe = -1;
  int failure_pipe = -1;  // gets a Failure when the program cannot be run
};

// Why a child did not run its program, sent to the starter.
struct Failure {
  enum Step { input, folder, program } step;
  int error;
};

[[noreturn]] void fail(const Launch& launch, Failure::Step step) {
  Failure failure = {step, errno};
  if (launch.failure_pipe >= 0) {
    ssize_t ignored = write(launch.failure_pipe, &failure, sizeof failure);
    (void)ignored;
  }
  _exit(127);
}

int open_null(int flags) { return open("/dev/null", flags | O_CLOEXEC); }

// Points `target` (1 or 2) where `mode` says; `pipe_end` is its pipe's.
bool direct_output(Output mode, int pipe_end, int target) {
  if (captured(mode)) return dup2(pipe_end, target) >= 0;
  if (mode == Output::discard) {
    int null_fd = open_null(O_WRONLY);
    return null_fd >= 0 && dup2(null_fd, target) >= 0;
  }
  if (mode == Output::to_stderr && target == STDOUT_FILENO) return dup2(STDERR_FILENO, target) >= 0;
  return true;  // inherited
}

// In the child: its process, its streams and folder, then the program.
[[noreturn]] void run_program(const Launch& launch) {
  const ChildOptions& options = launch.options;
  if (launch.parent) {
    // Ends with the starting thread's process, SIGKILL included; a starter
    // that died before the call is caught by the check after it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != launch.parent) _exit(127);
  }
  if (options.own_group) setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);  // the page's server blocks its stop signals
  if (options.input != ChildOptions::Input::inherit) {
    int input = options.input == ChildOptions::Input::terminal
                    ? open(options.terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)
                    : open_null(O_RDONLY);
    if (input < 0 || dup2(input, STDIN_FILENO) < 0) fail(launch, Failure::input);
  }
  // stdout first: "the starter's stderr" is fd 2 before stderr is pointed
  // elsewhere.
  if (!direct_output(options.out, launch.out_pipe, STDOUT_FILENO) ||
      !direct_output(options.err, launch.err_pipe, STDERR_FILENO))
    fail(launch, Failure::input);
  // The starter's sockets, pipes and files are not the child's; the failure
  // pipe stays open until the program runs.
  close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
  if (!options.directory.empty() && chdir(options.directory.c_str()) != 0)
    fail(launch, Failure::folder);
  if (options.before_exec) options.before_exec();
  if (options.search_path)
    execvpe(launch.argv[0], launch.argv, launch.envp);
  else
    execve(launch.argv[0], launch.argv, launch.envp);
  fail(launch, Failure::program);
}

std::string failure_note(const Failure& failure, const ChildOptions& options, const char* program) {
  const std::string& subject = failure.step == Failure::program  ? program
                               : failure.step == Failure::folder ? options.directory
                                                                 : options.terminal;
  return subject + ": " + strerror(failure.error);
}

}  // namespace

ChildProcess::~ChildProcess() {
  cancel();
  wait();
}

void ChildProcess::run(std::vector<std::string> argv, ChildOptions options, LineListener on_line,
                       std::function<void()> on_end, std::promise<bool>* started) {
  if (argv.empty()) return started->set_value(false);
  std::vector<char*> args = pointers_to(argv);
  std::vector<std::string> environment = environment_for(options);
  std::vector<char*> envp = pointers_to(environment);
  // Read ends first, write ends second; -1 where a stream is not captured.
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, failure_pipe[2] = {-1, -1};
  auto close_all = [&] {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], failure_pipe[0], failure_pipe[1]})
      if (fd >= 0) close(fd);
  };
  if ((captured(options.out) && pipe2(out_pipe, O_CLOEXEC) != 0) ||
      (captured(options.err) && pipe2(err_pipe, O_CLOEXEC) != 0) ||
      pipe2(failure_pipe, O_CLOEXEC) != 0) {
    close_all();
    return started->set_value(false);
  }
  Launch launch = {options, args.data(), envp.data(), getpid(), out_pipe[1], err_pipe[1],
                   failure_pipe[1]};
  pid_t pid = fork();
  if (pid == 0) run_program(launch);
  for (int* write_end : {&out_pipe[1], &err_pipe[1], &failure_pipe[1]}) {
    if (*write_end >= 0) close(*write_end);
    *write_end = -1;
  }
  if (pid < 0) {
    close_all();
    return started->set_value(false);
  }
  // Also here, so that a cancel right away finds the group.
  if (options.own_group) setpgid(pid, pid);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pid_ = pid;
  }
  // Until the program runs (the pipe closes on exec) or the child says why not.
  Failure failure;
  ssize_t got;
  while ((got = read(failure_pipe[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  close(failure_pipe[0]);
  started->set_value(true);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    std::string note = failure_note(failure, options, args[0]);
    if (captured(options.err)) {
      note += '\n';
      std::string no_line;
      take_output(options.err, &err_, &no_line, note.data(), note.size(), on_line);
    } else if (options.err == Output::inherit) {
      fprintf(stderr, "%s: %s\n", program_invocation_short_name, note.c_str());
    }
  }

  struct Stream {
    int fd;
    Output mode;
    std::string* kept;
    std::string pending;  // a line begun
  } streams[2] = {{out_pipe[0], options.out, &out_, {}}, {err_pipe[0], options.err, &err_, {}}};
  for (;;) {
    pollfd fds[2];
    nfds_t count = 0;
    for (Stream& stream : streams)
      if (stream.fd >= 0) fds[count++] = {stream.fd, POLLIN, 0};
    if (count == 0) break;
    if (poll(fds, count, -1) < 0) continue;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      Stream& stream = streams[0].fd == fds[i].fd ? streams[0] : streams[1];
      char buffer[8192];
      ssize_t size = read(stream.fd, buffer, sizeof buffer);
      if (size < 0 && errno == EINTR) continue;
      if (size <= 0) {
        close(stream.fd);
        stream.fd = -1;
        size = 0;
      }
      take_output(stream.mode, stream.kept, &stream.pending, buffer, static_cast<size_t>(size),
                  on_line);
    }
  }
  // Marked as ended before it is reaped, so that a cancel never signals a
  // process (group) whose number was given to another.
  siginfo_t info = {};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
  }
  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signal_ = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
    status_ = signal_ ? 128 + signal_ : WEXITSTATUS(wait_status);
  }
  if (on_end) on_end();
}

void ChildProcess::cancel() {
  pid_t target;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pid_ < 0 || ended_) return;
    target = static_cast<pid_t>(own_group_ ? -pid_ : pid_);
  }
  ::kill(target, SIGTERM);
  // A child that ignores SIGTERM is ended for sure; its pipes close with it.
  for (int i = 0; i < 50 && running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (running()) ::kill(target, SIGKILL);
}

void ChildProcess::kill() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (pid_ < 0 || ended_) return;
  ::kill(static_cast<pid_t>(own_group_ ? -pid_ : pid_), SIGKILL);
}

bool start_detached(const std::vector<std::string>& argv, const ChildOptions& options) {
  if (argv.empty()) return false;
  std::vector<std::string> arg_texts = argv;
  std::vector<char*> args = pointers_to(arg_texts);
  std::vector<std::string> environment = environment_for(options);
  std::vector<char*> envp = pointers_to(environment);
  ChildOptions unread = options;  // nobody is left to read its output
  if (captured(unread.out)) unread.out = Output::discard;
  if (captured(unread.err)) unread.err = Output::discard;
  Launch launch = {unread, args.data(), envp.data(), 0};
  pid_t child = fork();
  if (child == 0) {
    if (fork() == 0) run_program(launch);
    _exit(0);
  }
  if (child < 0) return false;
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}
