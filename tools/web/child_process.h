// A child program with its stdout and stderr read into memory while it runs,
// in its own process group so that cancelling ends it with its children.
#pragma once

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ChildProcess {
 public:
  // Called with each piece of stderr as it arrives, on the reading thread.
  using ErrorListener = std::function<void(const std::string& piece)>;

  ~ChildProcess();  // cancels and waits: no child outlives its owner

  // false when the program could not be started.
  bool start(const std::vector<std::string>& argv, const std::string& directory,
             ErrorListener on_error = nullptr);
  void cancel();  // SIGTERM to the group, SIGKILL after a grace period
  void wait();    // until the child ended and its output is read
  bool running();

  int status();  // exit status, 128 + signal when killed, -1 while running
  std::string out();
  std::string err();

 private:
  void read_until_end(int out_fd, int err_fd);

  std::mutex mutex_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = -1;
  std::string out_;
  std::string err_;
  ErrorListener on_error_;
  std::thread reader_;
};
