/*
 * Starts a program in its own process group, with stdin from /dev/null and stdout and stderr in
 * pipes, and collects both streams on a reader thread. The reader then reaps the child and records
 * its exit status. mutex_ guards the pid, status, output, end flag and listener that this thread
 * and callers share. cancel signals the group and wait joins the reader, which is how the
 * destructor ends and reaps the child.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

ChildProcess::~ChildProcess() {
  cancel();
  wait();
}

bool ChildProcess::start(const std::vector<std::string>& argv,
                         const std::string& directory, ErrorListener on_error) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return false;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return false;
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);  // the server blocks its stop signals
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // A failed chdir or exec exits with 127, so start still returns true and the failure shows
    // only as status 127.
    if (chdir(directory.c_str()) != 0) _exit(127);
    execv(args[0], args.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return false;
  }
  setpgid(pid, pid);  // also here, so that a cancel right away finds the group
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pid_ = pid;
    on_error_ = std::move(on_error);
  }
  reader_ = std::thread(&ChildProcess::read_until_end, this, out_pipe[0], err_pipe[0]);
  return true;
}

void ChildProcess::read_until_end(int out_fd, int err_fd) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_count = 2;
  while (open_count > 0) {
    // A failed poll, as on EINTR, is simply retried.
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      // End of file or a read error retires that pipe; the loop ends only once both close, that is
      // when every holder of the write ends has exited.
      if (got <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      std::string piece(buffer, static_cast<size_t>(got));
      ErrorListener listener;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        (i == 0 ? out_ : err_) += piece;
        // The listener is copied under the lock and called outside it, so it may call out() or
        // err() without deadlocking.
        if (i == 1) listener = on_error_;
      }
      if (listener) listener(piece);
    }
  }
  int wait_status = 0;
  waitpid(pid_, &wait_status, 0);
  std::lock_guard<std::mutex> lock(mutex_);
  // A child ended by SIGTERM (15) gives 128 + 15 = 143.
  status_ = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  ended_ = true;
}

void ChildProcess::cancel() {
  pid_t group;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pid_ < 0 || ended_) return;
    group = pid_;
  }
  kill(-group, SIGTERM);
  // A child that ignores SIGTERM is ended for sure; its pipes close with it.
  for (int i = 0; i < 50 && running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The grace is at most 50 × 20 ms, about one second.
  if (running()) kill(-group, SIGKILL);
}

void ChildProcess::wait() {
  // Only the first call joins; later calls return at once.
  if (reader_.joinable()) reader_.join();
}

bool ChildProcess::running() {
  std::lock_guard<std::mutex> lock(mutex_);
  return pid_ >= 0 && !ended_;
}

int ChildProcess::status() {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

std::string ChildProcess::out() {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_;
}

std::string ChildProcess::err() {
  std::lock_guard<std::mutex> lock(mutex_);
  return err_;
}
