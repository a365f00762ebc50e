#include "child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

ChildProcess::~ChildProcess() {
  cancel();
  wait();
}

void ChildProcess::run(std::vector<std::string> argv, std::string directory,
                       LineListener on_line, std::function<void()> on_end,
                       std::promise<bool>* started) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return started->set_value(false);
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return started->set_value(false);
  }
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // Ends with this thread's process, SIGKILL included; a parent that died
    // before the call is caught by the check after it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);  // the server blocks its stop signals
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close_range(3, ~0u, 0);  // the server's sockets and pipes are not the child's
    if (chdir(directory.c_str()) != 0) _exit(127);
    execv(args[0], args.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return started->set_value(false);
  }
  setpgid(pid, pid);  // also here, so that a cancel right away finds the group
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pid_ = pid;
  }
  started->set_value(true);

  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  std::string pending;  // stdout after its last '\n'
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[8192];
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      if (i == 1) {
        std::lock_guard<std::mutex> lock(mutex_);
        err_.append(buffer, static_cast<size_t>(got));
        if (err_.size() > 4096) err_.erase(0, err_.size() - 4096);
        continue;
      }
      pending.append(buffer, static_cast<size_t>(got));
      for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (on_line) on_line(line);
      }
    }
  }
  if (!pending.empty() && on_line) on_line(pending);
  // Marked as ended before it is reaped, so that a cancel never signals a
  // process group whose number was given to another.
  siginfo_t info = {};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
  }
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  }
  if (on_end) on_end();
}

void ChildProcess::cancel() {
  pid_t group;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pid_ < 0 || ended_) return;
    group = static_cast<pid_t>(pid_);
  }
  kill(-group, SIGTERM);
  // A child that ignores SIGTERM is ended for sure; its pipes close with it.
  for (int i = 0; i < 50 && running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (running()) kill(-group, SIGKILL);
}
